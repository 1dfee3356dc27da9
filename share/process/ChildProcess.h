// Starting another program and waiting for it. The program gets its arguments as a vector, one by one,
// never through a shell, so blanks and quotes in them stay what they are.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class CChildProcess {
public:
    enum : int { kStarted = 0, kNotFound = 233, kFailed = 234 };
    // How long the destructor waits for a child before it kills it.
    static constexpr std::chrono::milliseconds kEndWait{5000};
    void SetEndWait(std::chrono::milliseconds wait) { endWait_ = wait; }

    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // The child leads a process group of its own, and Terminate (and the destructor's kill) ends the
    // whole group: for a program that starts programs of its own.
    void SetOwnProcessGroup(bool own) { ownGroup_ = own; }
    // Descriptors for the child's standard input and output (the output serves as standard error too).
    void SetStdInput(int fd) { stdIn_ = fd; }
    void SetStdOutput(int fd) { stdOut_ = fd; }

    // Starts `program` (a path, or a name looked up in PATH) with the arguments.
    int Launch(const std::wstring& program, const std::vector<std::wstring>& arguments);
    // Opens a file the way the desktop does: an executable runs with the arguments, anything else
    // (a document, a web address) goes to xdg-open.
    int LaunchShell(const std::wstring& file, const std::vector<std::wstring>& arguments);

    // Waits for the child; false when there is none. The exit code of a killed child is 128 + signal.
    bool Wait(uint32_t* exitCode);
    // The same without waiting: false while the child runs.
    bool Poll(uint32_t* exitCode);
    // Waits up to `timeout`; false when the child still runs then.
    bool WaitFor(std::chrono::milliseconds timeout, uint32_t* exitCode);
    bool Terminate();
    // Gives up the child without waiting for it (it is reaped when it has ended).
    void CloseProcess();
    // Hands the child over to the caller, who reaps it: neither this object nor its destructor waits
    // for it or ends it. -1 when there is none.
    pid_t Detach();

    pid_t Pid() const { return pid_; }
    // The program and arguments as last passed to the system, blanks between (for diagnostics only).
    const std::wstring& CommandLine() const { return commandLine_; }

private:
    int Spawn(const std::vector<std::string>& argv, bool searchPath);
    bool Reap(int options, uint32_t* exitCode);

    std::wstring commandLine_;
    int stdIn_ = -1, stdOut_ = -1;
    pid_t pid_ = -1;
    bool ownGroup_ = false;
    std::chrono::milliseconds endWait_ = kEndWait;
};
