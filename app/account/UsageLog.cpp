/*
 * Turns each event into one JSON line and appends it to a log file, moving a full file aside
 * first. The line is built before the lock is taken; the size check, the move and the write happen
 * under it, so two threads sharing the object cannot both move the file.
 */
#include "app/account/UsageLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "json/JsonDoc.h"
#include "text/TextConvert.h"

namespace {

constexpr off_t kRotateBytes = 1 << 20;

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

UsageLog::UsageLog(std::string folder)
    : folder_(std::move(folder)), file_(folder_.empty() ? std::string() : folder_ + "/usage.log") {}

bool UsageLog::Send(const wchar_t* eventName, const wchar_t* text) {
    if (file_.empty() || !eventName || !text) return false;
    CJsonDoc line("{}");
    line.SetString("event", WideToUtf8(eventName));
    line.SetString("time", UtcNow());
    CJsonDoc data;
    if (data.Parse(WideToUtf8(text)) && data.Value().is_object())
        line.SetMember("data", data);
    else
        line.SetString("data", WideToUtf8(text));
    std::string bytes;
    line.Dump(bytes);  // compact: no line break inside
    bytes += '\n';

    std::lock_guard<std::mutex> hold(lock_);
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    struct stat st {};
    // The check runs before the write, so a file of 1,048,575 bytes still takes one more whole
    // line; at 1,048,576 it moves and replaces an earlier "usage.log.1". A symbolic link is not
    // moved, and the open below refuses it.
    if (lstat(file_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kRotateBytes)
        rename(file_.c_str(), (file_ + ".1").c_str());
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ssize_t n;
    // An interrupted write has stored nothing, so repeating it cannot double the line.
    do {
        n = write(fd, bytes.data(), bytes.size());  // one write: a line never mixes with another's
    } while (n < 0 && errno == EINTR);
    close(fd);
    return n == static_cast<ssize_t>(bytes.size());
}
