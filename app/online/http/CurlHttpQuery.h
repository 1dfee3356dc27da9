// An HTTP GET request over libcurl (see CCurlHttpBase for the transfer rules).
#pragma once

#include "CurlHttpBase.h"

class CCurlHttpQuery : public CCurlHttpBase {
public:
    CCurlHttpQuery(std::string url, std::string certFile, long connectTimeoutMs, long totalTimeoutMs,
                   int verbose)
        : CCurlHttpBase(std::move(url), std::move(certFile), connectTimeoutMs, totalTimeoutMs, verbose) {}

protected:
    bool PrepareRequest(const Libcurl& api, CURL* curl) override;
};
