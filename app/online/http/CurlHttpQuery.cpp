#include "CurlHttpQuery.h"

#include <curl/curl.h>

bool CCurlHttpQuery::PrepareRequest(CURL* curl) {
    return curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
}
