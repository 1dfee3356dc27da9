// An HTTP GET whose body goes to a file, with a size limit (see CCurlHttpBase for the transfer rules).
// The file is written under a temporary name beside the target, readable by the user only, and takes
// the target's name only when a complete 2xx answer within the limit has arrived: a failed, cut or
// oversized download, or an error page, leaves the target as it was and no temporary file behind.
#pragma once

#include <cstdint>

#include "CurlHttpBase.h"

class CCurlHttpDownload : public CCurlHttpBase {
public:
    CCurlHttpDownload(std::string url, std::string certFile, long connectTimeoutMs, long totalTimeoutMs,
                      uint64_t maxBytes)
        : CCurlHttpBase(std::move(url), std::move(certFile), connectTimeoutMs, totalTimeoutMs, 0),
          maxBytes_(maxBytes) {}

    // Downloads to `path`; false with the error text kept on any failure.
    bool DownloadTo(const std::string& path);
    // Bytes written by the last download.
    uint64_t GetWrittenSize() const { return written_; }

protected:
    bool PrepareRequest(const Libcurl& api, CURL* curl) override;
    bool TakeBody(const char* data, size_t length) override;

private:
    uint64_t maxBytes_;
    uint64_t written_ = 0;
    int fd_ = -1;
    bool tooLarge_ = false, writeFailed_ = false;
};
