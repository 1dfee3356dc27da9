#include "CurlHttpPost.h"

#include <curl/curl.h>

bool CCurlHttpPost::PrepareRequest(CURL* curl) {
    return curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postFields_.size())) ==
               CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postFields_.data()) == CURLE_OK;
}
