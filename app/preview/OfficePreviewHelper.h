// The Office preview program as the preview uses it: started from the program folder, kept running
// between requests, one document and one picture at a time over a local pipe. A program that stops
// answering is ended, and the next request starts a new one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CChildProcess;
class CNamedPipeServer;

// The Office preview program's path in the program folder (empty when it is not there: the program is
// never looked up elsewhere).
std::string GetOfficeHelperPath();

enum OfficeHelperProbe : int32_t {
    kOfficeHelperUsable = 0,
    kOfficeHelperUnusable = 2,
    kOfficeHelperNotStarted = 3
};
// Whether the Office preview program at `helper` can work here: started once per path and process
// without arguments; its exit code says whether LibreOffice is installed. Safe from any thread.
int32_t ProbeOfficeHelper(const std::string& helper = GetOfficeHelperPath());

class OfficePreviewHelper {
public:
    // How long a started program has to connect.
    static constexpr int kConnectWaitMs = 5000;

    // How long a reply may take: the program's time limit for a conversion and the transfer.
    static std::chrono::milliseconds DefaultReplyWait();

    explicit OfficePreviewHelper(std::string helperPath = GetOfficeHelperPath(),
                                 std::chrono::milliseconds replyWait = DefaultReplyWait());
    ~OfficePreviewHelper();
    OfficePreviewHelper(const OfficePreviewHelper&) = delete;
    OfficePreviewHelper& operator=(const OfficePreviewHelper&) = delete;

    // One exchange: the document with its Office code, the picture of its first page into `out`.
    // False (out empty) when the program cannot be started or reached, or fails, refuses or does not
    // answer in time; a program that failed the exchange is ended.
    bool Convert(int32_t code, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out);
    // Makes sure a program runs and is connected.
    bool EnsureRunning();
    // The process id of the program now running; -1 when none (for tests).
    int RunningPid();

private:
    void EndProgramLocked();

    const std::string helperPath_;
    const std::chrono::milliseconds replyWait_;
    std::unique_ptr<CNamedPipeServer> pipe_;
    std::unique_ptr<CChildProcess> process_;
    std::mutex requestLock_;
    std::mutex processLock_;
    std::atomic<bool> stopping_{false};
};
