/*
 * Streams the answer to a GET into a temporary file and renames it over the target once everything
 * has succeeded. DownloadTo opens the file and resets the counters before it calls Request;
 * TakeBody then writes through fd_ and reports back through written_, tooLarge_ and writeFailed_.
 */
#include "CurlHttpDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Libcurl.h"

bool CCurlHttpDownload::PrepareRequest(const Libcurl& api, CURL* curl) {
    // FAILONERROR makes a status of 400 or above fail the transfer. MAXFILESIZE_LARGE refuses a
    // size the server announces up front; TakeBody covers an answer that announces none.
    return api.easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
           api.easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
           api.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes_)) == CURLE_OK;
}

bool CCurlHttpDownload::TakeBody(const char* data, size_t length) {
    // written_ never exceeds maxBytes_, so the subtraction cannot wrap, as adding length to
    // written_ could. With a limit of 100 and 90 written, a block of 10 passes and one of 11 is
    // refused whole.
    if (length > maxBytes_ - written_) {
        tooLarge_ = true;
        return false;
    }
    size_t done = 0;
    while (done < length) {
        // write may take only part of the block, so the loop goes on from done.
        const ssize_t w = write(fd_, data + done, length - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            writeFailed_ = true;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    written_ += length;
    return true;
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
    // The data is flushed before the rename, so that a crash cannot leave the target's name on a
    // file whose contents never reached the disk.
    ok = ok && fsync(fd_) == 0;
    // close stands first in the condition so that it runs even when ok is already false.
    ok = close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}
