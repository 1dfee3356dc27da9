#include "CurlHttpDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Libcurl.h"

bool CCurlHttpDownload::PrepareRequest(const Libcurl& api, CURL* curl) {
    return api.easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
           api.easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
           api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CCurlHttpDownload::OnData) == CURLE_OK &&
           api.easy_setopt(curl, CURLOPT_WRITEDATA, this) == CURLE_OK &&
           api.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes_)) == CURLE_OK;
}

size_t CCurlHttpDownload::OnData(char* data, size_t size, size_t count, void* self) {
    auto* me = static_cast<CCurlHttpDownload*>(self);
    const size_t n = size * count;
    if (me->IsAborted() || n > me->maxBytes_ - me->written_) {
        me->tooLarge_ = !me->IsAborted();
        return 0;  // ends the transfer with a write error
    }
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(me->fd_, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            me->writeFailed_ = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    me->written_ += n;
    return n;
}

bool CCurlHttpDownload::DownloadTo(const std::string& path) {
    const std::string temp = path + ".part";
    written_ = 0;
    tooLarge_ = writeFailed_ = false;
    unlink(temp.c_str());  // a leftover of an earlier run; O_EXCL below refuses anything planted since
    fd_ = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        SetErrText("the download file cannot be written: " + temp);
        return false;
    }
    bool ok = Request();
    if (tooLarge_) SetErrText("the download is larger than allowed");
    if (writeFailed_) SetErrText("the download file cannot be written: " + temp);
    ok = ok && fsync(fd_) == 0;
    ok = close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}
