// An HTTP POST of a prepared body over libcurl (see CCurlHttpBase for the transfer rules). The body is
// sent whole by its length, so bytes after a NUL go too.
#pragma once

#include "CurlHttpBase.h"

class CCurlHttpPost : public CCurlHttpBase {
public:
    CCurlHttpPost(std::string url, std::string certFile, long connectTimeoutMs, long totalTimeoutMs,
                  int verbose)
        : CCurlHttpBase(std::move(url), std::move(certFile), connectTimeoutMs, totalTimeoutMs, verbose) {}

    const std::string& GetPostFields() const { return postFields_; }
    // The body of the next requests; a form text ("a=1&b=2") unless a Content-Type header says else.
    void SetPostFields(std::string body) { postFields_ = std::move(body); }

protected:
    bool PrepareRequest(const Libcurl& api, CURL* curl) override;
    bool SendsBody() const override { return true; }

private:
    std::string postFields_;
};
