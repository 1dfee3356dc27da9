// CrashReport: started by the crash catcher after a crash, on the report it wrote:
//   CrashReport --report FILE --url ADDRESS
// It reads the report (at most 4 MiB), posts it once through the uploader and tells the answer: the
// caption and the text on standard output and, when there is a screen, in the program's box, in the
// user's language. Its exit code is 0 when the server took the report, 1 when it did not, 2 for a wrong
// command line and 3 when the report could not be read: then nothing is sent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "ProgramUiSession.h"
#include "app/online/CrashAnswerBox.h"
#include "app/online/DumpCatchUpload.h"

namespace {

constexpr size_t kMaxReportBytes = 4 << 20;

enum ExitCode : int { kTaken = 0, kNotTaken = 1, kUsage = 2, kUnreadable = 3 };

// The report the catcher wrote: a regular file, read to at most kMaxReportBytes. Nothing when it cannot
// be read, is no regular file (a FIFO would hold the read for ever) or holds nothing, with the reason.
std::optional<std::string> ReadReport(const char* path, std::string& why) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
    } else {
        char buf[65536];
        ssize_t n = 0;
        while (bytes.size() < kMaxReportBytes && (n = read(fd, buf, sizeof buf)) > 0)
            bytes.append(buf, std::min<size_t>(static_cast<size_t>(n), kMaxReportBytes - bytes.size()));
        if (n < 0) why = std::strerror(errno);
        else if (bytes.empty()) why = "it is empty";
    }
    close(fd);
    if (!why.empty()) return std::nullopt;
    return bytes;
}

// The value of the line that starts with `key` in the report's head; empty when there is none.
std::string HeadValue(const std::string& report, const std::string& key) {
    const size_t head = report.find("\nSignal:");
    for (size_t at = 0; at < head && at < report.size();) {
        const size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

unsigned long long HexValue(const std::string& text) {
    return std::strtoull(text.c_str(), nullptr, 16);
}

// The answer in the program's box, over the program's resources and language, when a screen is there.
void ShowAnswerBox(int argc, char** argv, const std::string& caption, const std::string& text) {
    ProgramUiSession ui(argc, argv, L"CorvaneCrashReport");
    if (ui.Ready()) MakeCrashAnswerBox(caption, text)->DoModal(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const char* reportPath = nullptr;
    const char* url = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--report") == 0) reportPath = argv[i + 1];
        if (std::strcmp(argv[i], "--url") == 0) url = argv[i + 1];
    }
    if (!reportPath || !url) {
        std::fprintf(stderr, "usage: CrashReport --report FILE --url ADDRESS\n");
        return kUsage;
    }
    std::string why;
    const std::optional<std::string> read = ReadReport(reportPath, why);
    if (!read) {
        std::fprintf(stderr, "CrashReport: cannot read the report %s (%s); nothing was sent\n", reportPath,
                     why.c_str());
        return kUnreadable;
    }
    const std::string& report = *read;

    DumpExceptionRecord record;
    record.code = static_cast<unsigned>(HexValue(HeadValue(report, "ExceptionCode:")));
    record.flags = static_cast<unsigned>(HexValue(HeadValue(report, "ExceptionFlags:")));
    record.address = HexValue(HeadValue(report, "ExceptionAddress:"));
    record.parameterCount = static_cast<unsigned>(HexValue(HeadValue(report, "NumberParameters:")));
    DumpExceptionPointers info;
    info.record = HeadValue(report, "ExceptionCode:").empty() ? nullptr : &record;

    bool taken = false;
    CBLLDumpCatchUpload upload(url, [&](const std::string& caption, const std::string& text) {
        taken = caption == "提示";
        std::printf("%s\n%s\n", caption.c_str(), text.c_str());
        std::fflush(stdout);
        ShowAnswerBox(argc, argv, caption, text);
    });
    upload.SetFormFields(HeadValue(report, "vform=").c_str(), HeadValue(report, "uid=").c_str(),
                         HeadValue(report, "mcode=").c_str());
    upload.OnDumpCaught(&info, report.c_str());
    return taken ? kTaken : kNotTaken;
}
