#include "app/preview/OfficePreviewHelper.h"

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "common/ProgramModule.h"
#include "ipc/NamedPipeServer.h"
#include "officepreview/OfficePreviewProtocol.h"
#include "process/ChildProcess.h"
#include "text/TextConvert.h"

namespace {

// Makes every pipe name unique within the process, whichever thread starts a program; the process id
// keeps two processes that start a program in the same second apart.
std::atomic<int32_t> g_pipeCounter{1};

constexpr int kConnectStepMs = 300;
// A program that sees its pipe close ends within milliseconds (after ending its LibreOffice).
constexpr std::chrono::milliseconds kProgramEndWait{1000};
// Whether the program closed its end of the pipe: it finished serving, rather than hanging.
bool PeerHungUp(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}
// The probe's program only looks for LibreOffice.
constexpr std::chrono::seconds kProbeWait{10};

}  // namespace

std::string GetOfficeHelperPath() {
    const std::string folder = ProgramFolder();
    if (folder.empty()) return {};
    const std::filesystem::path helper = std::filesystem::path(folder) / officepreview::kProgramName;
    std::error_code ec;
    return std::filesystem::is_regular_file(helper, ec) ? helper.string() : std::string();
}

int32_t ProbeOfficeHelper(const std::string& helper) {
    static std::mutex lock;
    static std::map<std::string, int32_t> results;
    std::lock_guard guard(lock);
    if (auto it = results.find(helper); it != results.end()) return it->second;
    int32_t result = kOfficeHelperNotStarted;
    CChildProcess process;
    if (!helper.empty() && process.Launch(Utf8ToWideString(helper), {}) == CChildProcess::kStarted) {
        uint32_t exitCode = 0;
        if (process.WaitFor(kProbeWait, &exitCode))
            result =
                exitCode == officepreview::kUnusableExitStatus ? kOfficeHelperUnusable : kOfficeHelperUsable;
        else
            process.Terminate();
    }
    results.emplace(helper, result);
    return result;
}

std::chrono::milliseconds OfficePreviewHelper::DefaultReplyWait() {
    return officepreview::kConversionTimeLimit + officepreview::kTransferTimeout;
}

OfficePreviewHelper::OfficePreviewHelper(std::string helperPath, std::chrono::milliseconds replyWait)
    : helperPath_(std::move(helperPath)), replyWait_(replyWait) {}

OfficePreviewHelper::~OfficePreviewHelper() {
    stopping_ = true;
    std::lock_guard lock(processLock_);
    EndProgramLocked();
}

void OfficePreviewHelper::EndProgramLocked() {
    // The pipe closes first: the program then ends the LibreOffice it keeps, a process group of its
    // own that killing the program would leave behind. A program that does not end soon is killed.
    pipe_.reset();
    if (process_) {
        uint32_t exitCode = 0;
        if (!process_->WaitFor(kProgramEndWait, &exitCode)) process_->Terminate();
        process_->SetEndWait(std::chrono::milliseconds(0));
        process_.reset();
    }
}

int OfficePreviewHelper::RunningPid() {
    std::lock_guard lock(processLock_);
    uint32_t exitCode = 0;
    return process_ && !process_->Poll(&exitCode) ? int(process_->Pid()) : -1;
}

bool OfficePreviewHelper::EnsureRunning() {
    {
        std::lock_guard lock(processLock_);
        uint32_t exitCode = 0;
        if (process_ && pipe_ && process_->Pid() > 0 && !process_->Poll(&exitCode)) return true;
        EndProgramLocked();
    }
    stopping_ = false;
    if (helperPath_.empty()) return false;

    const int32_t counter = g_pipeCounter.fetch_add(1);
    const std::string id = std::to_string(int64_t(time(nullptr))) + "_" + std::to_string(getpid()) + "_" +
                           std::to_string(counter);
    auto pipe = std::make_unique<CNamedPipeServer>();
    pipe->Create(Utf8ToWideString("\\\\.\\pipe\\" + id).c_str());
    if (pipe->GetPipe() < 0) return false;
    CNamedPipeServer* server = pipe.get();
    {
        std::lock_guard lock(processLock_);
        pipe_ = std::move(pipe);
        process_ = std::make_unique<CChildProcess>();
        // It starts LibreOffice: ending it ends that too.
        process_->SetOwnProcessGroup(true);
        if (process_->Launch(Utf8ToWideString(helperPath_), {L"-i", Utf8ToWideString(id)}) !=
            CChildProcess::kStarted) {
            EndProgramLocked();
            return false;
        }
    }
    for (int waited = 0; waited < kConnectWaitMs; waited += kConnectStepMs) {
        if (stopping_) return false;
        if (server->WaitForClient(kConnectStepMs) >= 0) return true;
        std::lock_guard lock(processLock_);
        uint32_t exitCode = 0;
        if (!process_ || process_->Poll(&exitCode)) break;  // it ended without connecting
    }
    std::lock_guard lock(processLock_);
    EndProgramLocked();
    return false;
}

bool OfficePreviewHelper::Convert(int32_t code, const std::vector<uint8_t>& bytes,
                                  std::vector<uint8_t>& out) {
    out.clear();
    if (bytes.empty() || bytes.size() > officepreview::kMaxDocumentBytes) return false;
    std::lock_guard request(requestLock_);
    // A kept program may have ended just as the request went out: then the request goes once more
    // to a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!EnsureRunning()) return false;
        int fd = -1;
        {
            std::lock_guard lock(processLock_);
            if (pipe_) fd = pipe_->WaitForClient(3000);
        }
        if (fd >= 0 &&
            officepreview::WriteRequest(fd, uint32_t(code), bytes, officepreview::kTransferTimeout) &&
            officepreview::ReadReply(fd, out, replyWait_))
            return true;
        out.clear();
        // A program that broke the exchange, refused it or stopped answering is out of step with the
        // pipe: it is ended, and the next request starts a new one.
        const bool hungUp = fd >= 0 && PeerHungUp(fd);
        std::lock_guard lock(processLock_);
        EndProgramLocked();
        if (!hungUp || stopping_) return false;
    }
    return false;
}
