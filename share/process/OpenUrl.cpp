#include "process/OpenUrl.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <mutex>
#include <thread>
#include <vector>

#include "process/ChildProcess.h"
#include "task/MainThreadTask.h"
#include "text/TextConvert.h"

namespace {

bool IsWebAddress(const std::wstring& address) {
    std::wstring scheme;
    for (wchar_t c : address.substr(0, address.find(L':')))
        scheme += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (address.find(L':') == std::wstring::npos || (scheme != L"http" && scheme != L"https")) return false;
    if (address.compare(scheme.size(), 3, L"://") != 0) return false;
    // A control character has no place in an address and could pass for something else on the way.
    for (wchar_t c : address)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// An xdg-open under watch.
struct Opening {
    pid_t pid = -1;
    int pidfd = -1;  // -1 where the kernel gives none: the child is then looked at every kRecheckMs
    OpenTarget kind = OpenTarget::kWebAddress;
    std::wstring target;
};

constexpr int kRecheckMs = 100;

// The xdg-open processes, watched on a thread of their own: each is reaped when it ends, and each that
// failed has the failure notice posted to the UI thread. The thread starts with the first opener and
// ends with the program.
class OpenerWatch {
public:
    static OpenerWatch& Instance() {
        static OpenerWatch watch;
        return watch;
    }

    void SetNotice(OpenFailureNotice notice) {
        std::lock_guard hold(lock_);
        notice_ = std::move(notice);
    }

    void Watch(pid_t pid, OpenTarget kind, const std::wstring& target) {
        Opening opening{pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)), kind, target};
        std::lock_guard hold(lock_);
        added_.push_back(std::move(opening));
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        Wake();
    }

    // Tells the user, from any thread.
    void Failed(OpenTarget kind, const std::wstring& target) {
        {
            std::lock_guard hold(lock_);
            if (!notice_) {
                std::fprintf(stderr, "%s: xdg-open could not open %s\n", program_invocation_short_name,
                             WideToUtf8(target).c_str());
                return;
            }
        }
        task_.PostFunction(
            [this, kind, target](win::UINT, win::WPARAM, win::LPARAM) {
                OpenFailureNotice notice;
                {
                    std::lock_guard hold(lock_);
                    notice = notice_;
                }
                if (notice) notice(kind, target);
                return 0;
            },
            0, 0, 0, false);
    }

    ~OpenerWatch() {
        {
            std::lock_guard hold(lock_);
            stop_ = true;
            Wake();
        }
        if (thread_.joinable()) thread_.join();
        for (const Opening& opening : added_)
            if (opening.pidfd >= 0) ::close(opening.pidfd);
        task_.ClearItems();  // notices not shown by now are not shown at the end
        if (wake_ >= 0) ::close(wake_);
    }

private:
    OpenerWatch() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void Wake() {
        const uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    }

    void Run() {
        std::vector<Opening> watched;
        for (;;) {
            {
                std::lock_guard hold(lock_);
                if (stop_) break;
                for (Opening& opening : added_) watched.push_back(std::move(opening));
                added_.clear();
            }
            for (auto it = watched.begin(); it != watched.end();) {
                int status = 0;
                const pid_t ended = ::waitpid(it->pid, &status, WNOHANG);
                if (ended == 0 || (ended < 0 && errno == EINTR)) {
                    ++it;
                    continue;
                }
                if (ended > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                    Failed(it->kind, it->target);
                if (it->pidfd >= 0) ::close(it->pidfd);
                it = watched.erase(it);
            }
            std::vector<pollfd> fds{{wake_, POLLIN, 0}};
            bool recheck = false;
            for (const Opening& opening : watched) {
                if (opening.pidfd >= 0)
                    fds.push_back({opening.pidfd, POLLIN, 0});
                else
                    recheck = true;
            }
            ::poll(fds.data(), fds.size(), recheck ? kRecheckMs : -1);
            uint64_t count = 0;
            if (fds[0].revents & POLLIN) (void)!::read(wake_, &count, sizeof count);
        }
        // The program ends: xdg-open and what it started go on without us.
        for (const Opening& opening : watched)
            if (opening.pidfd >= 0) ::close(opening.pidfd);
    }

    std::mutex lock_;
    OpenFailureNotice notice_;
    std::vector<Opening> added_;
    bool stop_ = false;
    const int wake_;
    CMgrMainThreadTask task_;
    std::thread thread_;  // last: it ends before the members it uses
};

// Starts xdg-open on the target and has it watched.
bool StartOpener(OpenTarget kind, const std::wstring& target) {
    OpenerWatch& watch = OpenerWatch::Instance();
    CChildProcess opener;
    if (opener.Launch(L"xdg-open", {target}) != CChildProcess::kStarted) {
        watch.Failed(kind, target);
        return false;
    }
    watch.Watch(opener.Detach(), kind, target);
    return true;
}

}  // namespace

void SetOpenFailureNotice(OpenFailureNotice notice) {
    OpenerWatch::Instance().SetNotice(std::move(notice));
}

bool OpenUrlInBrowser(win::HWND, const std::wstring& url, const std::wstring& fallback) {
    return OpenUrlInBrowser(url.empty() ? fallback : url);
}

bool OpenUrlInBrowser(const std::wstring& address) {
    return IsWebAddress(address) && StartOpener(OpenTarget::kWebAddress, address);
}

bool OpenFolderInFileManager(const std::wstring& folder) {
    return !folder.empty() && folder[0] == L'/' && StartOpener(OpenTarget::kFolder, folder);
}
