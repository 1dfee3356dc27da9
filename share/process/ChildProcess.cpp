/*
 * Starts programs with posix_spawn and follows each child through pid_, which is positive only
 * while this object is responsible for one. Launch and LaunchShell prepare the arguments and meet
 * in Spawn, which sets pid_; the descriptors and the process group must be set before that. Wait,
 * Poll and WaitFor all collect the child through Reap, which clears pid_ again. A child still held
 * at destruction is given endWait_ to finish and is then killed.
 */
#include "process/ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "text/TextConvert.h"

extern char** environ;

namespace {

// The longest command line accepted, in characters, as the program has always had.
constexpr size_t kMaxCommandLine = 0x8000;
constexpr size_t kMaxShellParameters = 8192;

std::string Utf8(const std::wstring& text) {
    return WideToUtf8(text);
}

// Parts are joined without quoting, so the line cannot be split back into arguments. It serves the
// length checks and CommandLine, while the child gets the separate parts.
std::wstring Joined(const std::vector<std::wstring>& parts) {
    std::wstring line;
    for (const auto& part : parts) {
        if (!line.empty()) line += L' ';
        line += part;
    }
    return line;
}

}  // namespace

CChildProcess::~CChildProcess() {
    if (pid_ <= 0) return;
    uint32_t code = 0;
    if (!WaitFor(endWait_, &code)) {
        Terminate();
        // SIGKILL only ends the child; this blocking wait collects it so that no zombie stays
        // behind.
        Reap(0, &code);
    }
}

int CChildProcess::Spawn(const std::vector<std::string>& argv, bool searchPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplication happens in the child. This object does not close stdIn_ or stdOut_ in the
    // parent; they remain the caller's.
    if (stdIn_ >= 0) posix_spawn_file_actions_adddup2(&actions, stdIn_, STDIN_FILENO);
    if (stdOut_ >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdOut_, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, stdOut_, STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup_) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child's own pid the group id, which is what lets Terminate signal
        // -pid_.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> args;
    // The pointers borrow from argv, which must stay unchanged until the spawn call returns.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = searchPath ? posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ)
                              : posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn functions return the error number itself and do not report through errno. pid_ is
    // set only on success.
    if (rc != 0) return rc == ENOENT ? kNotFound : kFailed;
    pid_ = pid;
    return kStarted;
}

int CChildProcess::Launch(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::vector<std::wstring> parts{program};
    parts.insert(parts.end(), arguments.begin(), arguments.end());
    const std::wstring line = Joined(parts);
    if (line.size() >= kMaxCommandLine || program.empty()) return kFailed;
    commandLine_ = line;
    std::vector<std::string> argv;
    for (const auto& part : parts) argv.push_back(Utf8(part));
    // A name without "/" is looked up in PATH; anything else is taken as a path.
    return Spawn(argv, program.find(L'/') == std::wstring::npos);
}

int CChildProcess::LaunchShell(const std::wstring& file, const std::vector<std::wstring>& arguments) {
    const std::wstring parameters = Joined(arguments);
    if (parameters.size() > kMaxShellParameters || file.empty()) return kFailed;
    commandLine_ = parameters;
    const std::string path = Utf8(file);
    if (access(path.c_str(), X_OK) == 0 && path.find("://") == std::string::npos) {
        std::vector<std::string> argv{path};
        for (const auto& arg : arguments) argv.push_back(Utf8(arg));
        return Spawn(argv, false);
    }
    // An address cannot be tested on disk, so only plain paths can be reported as not found. The
    // arguments are not passed on to xdg-open.
    if (file.find(L"://") == std::wstring::npos && access(path.c_str(), F_OK) != 0) return kNotFound;
    return Spawn({"xdg-open", path}, true);
}

bool CChildProcess::Reap(int options, uint32_t* exitCode) {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, options);
    } while (r < 0 && errno == EINTR);
    // Zero comes only with WNOHANG and means the child still runs, so pid_ is kept.
    if (r == 0) return false;
    // Cleared before the error check: a collected pid may be given to another process, which must
    // not be waited for or killed through this object.
    pid_ = -1;
    if (r < 0) return false;
    if (exitCode) {
        if (WIFEXITED(status))
            *exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            *exitCode = 128u + static_cast<uint32_t>(WTERMSIG(status));
    }
    return true;
}

bool CChildProcess::Wait(uint32_t* exitCode) {
    return Reap(0, exitCode);
}

bool CChildProcess::Poll(uint32_t* exitCode) {
    return Reap(WNOHANG, exitCode);
}

bool CChildProcess::WaitFor(std::chrono::milliseconds timeout, uint32_t* exitCode) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (Reap(WNOHANG, exitCode)) return true;
        // The check comes after a Reap, so a zero timeout still looks once. pid_ is tested too
        // because a failed waitpid clears it, and waiting on would be pointless.
        if (pid_ <= 0 || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool CChildProcess::Terminate() {
    if (pid_ <= 0) return true;
    // This only sends the signal; pid_ stays set until a wait collects the child.
    return kill(ownGroup_ ? -pid_ : pid_, SIGKILL) == 0;
}

void CChildProcess::CloseProcess() {
    if (pid_ > 0 && !Reap(WNOHANG, nullptr)) {
        // Reaped in the background so that it leaves no zombie.
        std::thread([pid = pid_] {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    pid_ = -1;
}

pid_t CChildProcess::Detach() {
    const pid_t pid = pid_;
    pid_ = -1;
    return pid;
}
