/*
 * Turns the base class's transfer into a POST of postFields_.
 */
#include "CurlHttpPost.h"

#include "Libcurl.h"

bool CCurlHttpPost::PrepareRequest(const Libcurl& api, CURL* curl) {
    // libcurl keeps the body's pointer without copying, so postFields_ must stay unchanged until
    // the transfer ends.
    return api.easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
           api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postFields_.size())) ==
               CURLE_OK &&
           api.easy_setopt(curl, CURLOPT_POSTFIELDS, postFields_.data()) == CURLE_OK;
}
