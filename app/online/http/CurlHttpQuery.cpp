/*
 * Makes the base class's transfer a plain GET.
 */
#include "CurlHttpQuery.h"

#include "Libcurl.h"

bool CCurlHttpQuery::PrepareRequest(const Libcurl& api, CURL* curl) {
    return api.easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
}
