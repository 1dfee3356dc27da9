// libcatchhelper.so: the crash catcher (DumpCatch.h). Everything the handlers touch is made when the
// catcher is armed; the handlers themselves call only async-signal-safe functions (write, open, read,
// close, fsync, _Fork, execve, waitpid, sigaction, raise, nanosleep) and glibc's backtrace, primed at
// arming so that it loads nothing during a crash.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>

#include "DumpCatch.h"

extern char** environ;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr unsigned kCppExceptionCode = 0xE06D7363;  // std::terminate: an exception nobody caught
constexpr size_t kMaxMapsBytes = 1 << 20;
constexpr int kMaxFrames = 64;

// Fixed text buffers filled at arming: nothing is allocated during a crash.
char g_reportPath[4096];
char g_reporter[4096];
char g_url[2048];
char g_reportArg[] = "--report";
char g_urlArg[] = "--url";
char* g_reporterArgv[6];
char g_fields[3][128];  // vform, uid, mcode
int g_reportFd = -1;    // the report, once a crash has made it
int g_spareFd = -1;     // held while armed, and given up for the report: a crash may have used up the rest
bool g_runReporter = false;
alignas(16) char g_altStack[64 * 1024];
std::terminate_handler g_previousTerminate = nullptr;
std::atomic<pid_t> g_crashingThread{0};

// Async-signal-safe text output to the report file.
void Put(const char* text, size_t length) {
    while (length > 0 && g_reportFd >= 0) {
        const ssize_t n = write(g_reportFd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}
void Put(const char* text) {
    Put(text, strlen(text));
}
void PutHex(unsigned long long value, int digits) {
    char text[20];
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[i] = "0123456789abcdef"[value & 15];
    Put("0x", 2);
    Put(text, static_cast<size_t>(digits));
}
void PutDec(long long value) {
    char text[24];
    int i = sizeof(text);
    const bool negative = value < 0;
    unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(value) : value;
    do {
        text[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    if (negative) text[--i] = '-';
    Put(text + i, sizeof(text) - static_cast<size_t>(i));
}

void CopyText(char* out, size_t size, const char* text) {
    size_t n = 0;
    for (; text && text[n] && n + 1 < size; ++n) out[n] = text[n];
    out[n] = 0;
}

unsigned ExceptionCode(int sig, const siginfo_t* info) {
    switch (sig) {
        case SIGSEGV:
            return 0xC0000005;  // access violation
        case SIGBUS:
            return 0xC0000006;  // in-page error
        case SIGILL:
            return 0xC000001D;  // illegal instruction
        case SIGFPE:
            if (info && info->si_code == FPE_INTDIV) return 0xC0000094;
            if (info && info->si_code == FPE_INTOVF) return 0xC0000095;
            if (info && info->si_code == FPE_FLTDIV) return 0xC000008E;
            return 0xC0000090;
        case SIGABRT:
            return 0xC0000409;  // the program ended itself
        case SIGTRAP:
            return 0x80000003;  // breakpoint
        default:
            return 0xC000001E;
    }
}

void PutRegisters(const ucontext_t* context) {
#if defined(__x86_64__)
    static const struct {
        const char* name;
        int index;
    } kRegisters[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},
                      {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},
                      {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
                      {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15},
                      {"rip", REG_RIP}, {"efl", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO}};
    Put("Registers:\n");
    for (const auto& r : kRegisters) {
        Put(r.name);
        Put("=");
        PutHex(static_cast<unsigned long long>(context->uc_mcontext.gregs[r.index]), 16);
        Put("\n");
    }
#else
    (void)context;
#endif
}

unsigned long long InstructionAddress(const ucontext_t* context) {
#if defined(__x86_64__)
    return context ? static_cast<unsigned long long>(context->uc_mcontext.gregs[REG_RIP]) : 0;
#else
    (void)context;
    return 0;
#endif
}

void PutMemoryMap() {
    Put("Memory map:\n");
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[4096];
    size_t total = 0;
    ssize_t n;
    while (total < kMaxMapsBytes && ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) {
            Put(buf, static_cast<size_t>(n));
            total += static_cast<size_t>(n);
        }
    close(fd);
}

// Makes the report file. Only a crash does, so that a run that ends in any other way (normally, by a
// signal that ends it, by a restart that starts a new process) leaves no empty report behind.
void OpenReport() {
    close(g_spareFd);
    g_spareFd = -1;
    g_reportFd = open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void WriteReport(int sig, const siginfo_t* info, const ucontext_t* context, unsigned code,
                 unsigned long long address) {
    OpenReport();
    Put("Corvane crash report\n");
    Put("vform=");
    Put(g_fields[0]);
    Put("\nuid=");
    Put(g_fields[1]);
    Put("\nmcode=");
    Put(g_fields[2]);
    Put("\nExceptionCode:");
    PutHex(code, 8);
    Put("\nExceptionFlags:");
    PutHex(0, 8);
    Put("\nExceptionAddress:");
    PutHex(address, 16);
    const bool fault = info && (sig == SIGSEGV || sig == SIGBUS);
    Put("\nNumberParameters:");
    PutHex(fault ? 2 : 0, 8);
    Put("\n");
    if (fault) {
#if defined(__x86_64__)
        const bool wrote = context && (context->uc_mcontext.gregs[REG_ERR] & 2);
#else
        const bool wrote = false;
#endif
        Put("Parameter0:");
        PutHex(wrote ? 1 : 0, 16);
        Put("\nParameter1:");
        PutHex(reinterpret_cast<unsigned long long>(info->si_addr), 16);
        Put("\n");
    }
    Put("Signal:");
    PutDec(sig);
    Put(" Code:");
    PutDec(info ? info->si_code : 0);
    Put(" Process:");
    PutDec(getpid());
    Put(" Thread:");
    PutDec(static_cast<long long>(syscall(SYS_gettid)));
    Put("\n");
    if (context) PutRegisters(context);
    Put("Backtrace:\n");
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    if (g_reportFd >= 0) backtrace_symbols_fd(frames, count, g_reportFd);
    PutMemoryMap();
    if (g_reportFd >= 0) fsync(g_reportFd);
}

// Starts the crash-report program on the written report and waits for it to end.
void RunReporter() {
    if (!g_runReporter || g_reportFd < 0) return;
    const pid_t child = _Fork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);  // the handler's blocked signal is not the reporter's
        execve(g_reporter, g_reporterArgv, environ);
        _exit(127);
    }
    if (child < 0) return;
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// True for the first crash of the process. A crash in another thread meanwhile waits here for the
// first one to end the process; a crash inside the handler itself falls through to the default action.
bool FirstCrash() {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t none = 0;
    if (g_crashingThread.compare_exchange_strong(none, self)) return true;
    if (none == self) return false;
    for (;;) {
        timespec second{1, 0};
        nanosleep(&second, nullptr);
    }
}

void ResetToDefault(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void OnSignal(int sig, siginfo_t* info, void* raw) {
    const auto* context = static_cast<const ucontext_t*>(raw);
    if (FirstCrash()) {
        WriteReport(sig, info, context, ExceptionCode(sig, info), InstructionAddress(context));
        RunReporter();
    }
    // Ends the process by the same signal: raised now, it is delivered when the handler returns (a fault
    // that returns runs into itself again, now with the default action).
    ResetToDefault(sig);
    raise(sig);
}

[[noreturn]] void OnTerminate() {
    if (FirstCrash()) {
        WriteReport(SIGABRT, nullptr, nullptr, kCppExceptionCode,
                    reinterpret_cast<unsigned long long>(__builtin_return_address(0)));
        RunReporter();
    }
    ResetToDefault(SIGABRT);
    abort();
}

class DumpCatchMgr final : public IBLLDumpCatchMgr, public IBLLDumpCatchMgrExport {
public:
    IBLLDumpCatchMgr* GetManager() override { return this; }

    bool Arm(const DumpCatchSetup& setup) override {
        Disarm();
        if (!setup.crashFolder || !*setup.crashFolder) return false;
        mkdir(setup.crashFolder, 0700);
        struct stat folder {};
        if (stat(setup.crashFolder, &folder) != 0 || !S_ISDIR(folder.st_mode) ||
            access(setup.crashFolder, W_OK | X_OK) != 0)
            return false;
        char stamp[32];
        const time_t now = time(nullptr);
        tm parts{};
        localtime_r(&now, &parts);
        strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
        const int written = snprintf(g_reportPath, sizeof g_reportPath, "%s/crash-%s-%d.txt",
                                     setup.crashFolder, stamp, static_cast<int>(getpid()));
        if (written <= 0 || static_cast<size_t>(written) >= sizeof g_reportPath) return false;
        g_spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (g_spareFd < 0) {
            g_reportPath[0] = 0;
            return false;
        }
        CopyText(g_reporter, sizeof g_reporter, setup.reporter);
        CopyText(g_url, sizeof g_url, setup.uploadUrl);
        g_runReporter = g_reporter[0] == '/' && g_url[0] != 0;
        g_reporterArgv[0] = g_reporter;
        g_reporterArgv[1] = g_reportArg;
        g_reporterArgv[2] = g_reportPath;
        g_reporterArgv[3] = g_urlArg;
        g_reporterArgv[4] = g_url;
        g_reporterArgv[5] = nullptr;

        void* frames[4];
        backtrace(frames, 4);  // loads the unwinder now, not during a crash

        stack_t stack{};
        stack.ss_sp = g_altStack;
        stack.ss_size = sizeof g_altStack;
        sigaltstack(&stack, nullptr);
        struct sigaction action {};
        action.sa_sigaction = OnSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int sig : kSignals) sigaction(sig, &action, nullptr);
        g_previousTerminate = std::set_terminate(OnTerminate);
        return true;
    }

    void SetFormFields(const char* vform, const char* uid, const char* mcode) override {
        const char* values[] = {vform, uid, mcode};
        for (int i = 0; i < 3; ++i) {
            CopyText(g_fields[i], sizeof g_fields[i], values[i]);
            for (char* c = g_fields[i]; *c; ++c)
                if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) *c = '?';
        }
    }

    void Disarm() override {
        if (g_spareFd < 0) return;  // not armed
        for (int sig : kSignals) ResetToDefault(sig);
        std::set_terminate(g_previousTerminate);
        close(g_spareFd);
        g_spareFd = -1;
        g_reportPath[0] = 0;
        g_runReporter = false;
    }

    const char* GetReportPath() const override { return g_reportPath; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IBLLDumpCatchMgrExport*
getBLLDumpCatchMgrExportInterface() {
    static DumpCatchMgr manager;
    return &manager;
}
