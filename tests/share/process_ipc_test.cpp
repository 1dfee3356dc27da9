#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "UtilTestSupport.h"
#include "WinTestSupport.h"
#include "ipc/LocalSocket.h"
#include "ipc/NamedPipeServer.h"
#include "process/ChildProcess.h"
#include "process/OpenUrl.h"
#include "text/TextConvert.h"
#include "window/HookServer.h"
#include "window/SingleExe.h"
#include "window/WindowProcess.h"
#include "window/WndHookBridge.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr uid_t kOtherUid = 65534;  // nobody

// Every test gets a runtime folder of its own.
class Ipc : public testing::Test {
protected:
    // Lets an unprivileged peer reach (and make) sockets in the folder.
    void OpenFolder() { chmod(folder_.Host().c_str(), 0777); }
    void SetUp() override { setenv("XDG_RUNTIME_DIR", folder_.Host().c_str(), 1); }
    TempFolder folder_;
};

// Reads one line from fd within `limit`; empty on time-out or end.
std::string ReadLine(int fd, std::chrono::milliseconds limit = 10s) {
    std::string line;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return {};
        char c;
        if (read(fd, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line += c;
    }
}

struct Helper {
    CChildProcess process;
    int out = -1;
    explicit Helper(const std::vector<std::wstring>& args) {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        process.SetStdOutput(fds[1]);
        EXPECT_EQ(process.Launch(L"" PEER_HELPER, args), CChildProcess::kStarted);
        close(fds[1]);
        out = fds[0];
    }
    ~Helper() {
        process.Terminate();
        close(out);
    }
};

// Runs `body` in a forked child as another user; the child's exit code is the result.
int AsOtherUser(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0) _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// ---- child processes

TEST(ChildProcess, LaunchResults) {
    CChildProcess missing;
    EXPECT_EQ(missing.Launch(L"/nonexistent/program", {L"-i"}), CChildProcess::kNotFound);
    CChildProcess tooLong;
    EXPECT_EQ(tooLong.Launch(L"/bin/true", {std::wstring(0x8000, L'x')}), CChildProcess::kFailed);
    CChildProcess never;
    EXPECT_TRUE(never.Terminate());
}

TEST(ChildProcess, ArgumentsArriveOneByOneUnsplit) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    CChildProcess child;
    child.SetStdOutput(fds[1]);
    ASSERT_EQ(child.Launch(L"/bin/sh", {L"-c", L"printf '%s|' \"$@\"", L"sh", L"a b", L"c'd;e", L"$(id)"}),
              0);
    close(fds[1]);
    uint32_t code = 7;
    ASSERT_TRUE(child.Wait(&code));
    EXPECT_EQ(code, 0u);
    char buf[128] = {};
    ASSERT_GT(read(fds[0], buf, sizeof(buf) - 1), 0);
    close(fds[0]);
    EXPECT_STREQ(buf, "a b|c'd;e|$(id)|");
}

TEST(ChildProcess, PollWhileRunningAndBoundedEndOfAHungChild) {
    const auto start = Clock::now();
    {
        CChildProcess child;
        child.SetEndWait(200ms);
        ASSERT_EQ(child.Launch(L"sleep", {L"30"}), 0);
        uint32_t code = 77;
        EXPECT_FALSE(child.Poll(&code));
        EXPECT_EQ(code, 77u);
    }  // the destructor does not wait for ever: it kills the child after the end wait
    EXPECT_LT(Clock::now() - start, 5s);
}

// A program that starts programs of its own (LibreOffice's start script) is ended with all of them.
TEST(ChildProcess, TerminateEndsTheWholeGroupOfAChildThatLeadsOne) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    CChildProcess child;
    child.SetOwnProcessGroup(true);
    child.SetStdOutput(fds[1]);
    ASSERT_EQ(child.Launch(L"/bin/sh", {L"-c", L"sleep 30 & echo $!; wait"}), 0);
    close(fds[1]);
    char buf[32] = {};
    ASSERT_GT(read(fds[0], buf, sizeof(buf) - 1), 0);
    close(fds[0]);
    const std::string stat = "/proc/" + std::to_string(std::atoi(buf)) + "/stat";
    ASSERT_TRUE(child.Terminate());
    uint32_t code = 0;
    ASSERT_TRUE(child.Wait(&code));
    EXPECT_EQ(code, 128u + SIGKILL);
    // The grandchild is gone, or a zombie that nobody has reaped yet.
    const auto deadline = Clock::now() + 5s;
    for (;;) {
        std::ifstream in(stat);
        std::string line;
        if (!std::getline(in, line)) break;
        const size_t close = line.rfind(')');
        if (close != std::string::npos && line.compare(close + 2, 1, "Z") == 0) break;
        ASSERT_LT(Clock::now(), deadline) << "the grandchild still runs";
        std::this_thread::sleep_for(20ms);
    }
}

// ---- opening addresses and folders in the desktop

// A stand-in xdg-open on PATH that notes its argument in "started", then waits until the test creates
// "release" (a busy machine's slow xdg-open), notes "ended" and exits with the code in "code".
class Opener : public testing::Test {
protected:
    void SetUp() override {
        path_ = getenv("PATH") ? getenv("PATH") : "";
        const std::string bin = dir_.Host("bin");
        std::filesystem::create_directory(bin);
        const std::string d = dir_.Host();
        std::ofstream(bin + "/xdg-open") << "#!/bin/sh\ncode=$(cat '" << d << "/code')\n"
                                         << "printf '%s\\n' \"$1\" > '" << d << "/started'\n"
                                         << "i=0; while [ ! -e '" << d << "/release' ] && [ $i -lt 600 ]; do "
                                         << "sleep 0.05; i=$((i+1)); done\n"
                                         << "touch '" << d << "/ended'\nexit $code\n";
        chmod((bin + "/xdg-open").c_str(), 0755);
        setenv("PATH", (bin + ":" + path_).c_str(), 1);
        if (!CMainThreadDispatcher::Instance().GetMainWnd()) RegisterMainWindow();
        SetOpenFailureNotice([this](OpenTarget kind, const std::wstring& target) {
            notices_.emplace_back(kind, target);
            EXPECT_EQ(std::this_thread::get_id(), uiThread_);
        });
    }
    void TearDown() override {
        SetOpenFailureNotice(nullptr);
        setenv("PATH", path_.c_str(), 1);
    }
    bool Exists(const char* name) const { return std::filesystem::exists(dir_.Host(name)); }
    // Starts afresh for the next opener, which exits with `code`.
    void Prepare(int code) {
        for (const char* name : {"started", "release", "ended"}) std::filesystem::remove(dir_.Host(name));
        dir_.WriteFile("code", std::to_string(code));
    }

    TempFolder dir_;
    std::string path_;
    const std::thread::id uiThread_ = std::this_thread::get_id();
    std::vector<std::pair<OpenTarget, std::wstring>> notices_;
};

// The caller never waits for xdg-open: each open returns while it still runs. One that fails, however
// late, reaches the failure notice on the UI thread with what it was to open; one that succeeds does not.
TEST_F(Opener, ALateFailureIsStillToldAndNobodyWaitsForTheOpener) {
    const struct {
        const char* name;
        std::function<bool()> open;
        int code;
        OpenTarget kind;
        std::wstring target;
    } cases[] = {
        {"a web address that opens", [] { return OpenUrlInBrowser(nullptr, L"", L"https://example.org/ok"); },
         0, OpenTarget::kWebAddress, L"https://example.org/ok"},
        {"a web address that fails late", [] { return OpenUrlInBrowser(L"https://example.org/late"); }, 3,
         OpenTarget::kWebAddress, L"https://example.org/late"},
        {"a folder that fails late", [] { return OpenFolderInFileManager(L"/media/backup/Recovered files"); },
         4, OpenTarget::kFolder, L"/media/backup/Recovered files"},
    };
    std::vector<std::pair<OpenTarget, std::wstring>> failures;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.code);
        ASSERT_TRUE(c.open());
        EXPECT_FALSE(Exists("ended"));  // returned before xdg-open could end
        ASSERT_TRUE(PumpUntil([&] { return dir_.ReadFile("started").find('\n') != std::string::npos; }, 30s));
        EXPECT_EQ(dir_.ReadFile("started"), WideToUtf8(c.target) + "\n");
        EXPECT_EQ(notices_.size(), failures.size());
        dir_.WriteFile("release", "");
        if (c.code == 0) {
            ASSERT_TRUE(PumpUntil([&] { return Exists("ended"); }, 30s));
            continue;  // a notice it brought would come before the next case's
        }
        failures.emplace_back(c.kind, c.target);
        ASSERT_TRUE(PumpUntil([&] { return notices_.size() == failures.size(); }, 30s));
    }
    EXPECT_EQ(notices_, failures);
}

// No xdg-open at all: the open says so at once, and the user is told all the same. What is no web
// address or no absolute folder is refused without a word.
TEST_F(Opener, NoXdgOpenIsToldAndWhatIsNoAddressIsRefused) {
    setenv("PATH", dir_.Host().c_str(), 1);  // a folder without xdg-open
    EXPECT_FALSE(OpenUrlInBrowser(L"https://example.org/"));
    EXPECT_FALSE(OpenFolderInFileManager(L"/media/backup"));
    for (const wchar_t* refused : {L"file:///etc/passwd", L"-help"}) EXPECT_FALSE(OpenUrlInBrowser(refused));
    for (const wchar_t* refused : {L"relative/folder", L"-help", L""})
        EXPECT_FALSE(OpenFolderInFileManager(refused));
    ASSERT_TRUE(PumpUntil([&] { return notices_.size() == 2; }, 30s));
    EXPECT_EQ(notices_, (std::vector<std::pair<OpenTarget, std::wstring>>{
                            {OpenTarget::kWebAddress, L"https://example.org/"},
                            {OpenTarget::kFolder, L"/media/backup"}}));
}

// ---- pipes

TEST_F(Ipc, PipeServerAcceptsOneClientOfThisUser) {
    CNamedPipeServer server, rival;
    server.Create(L"\\\\.\\pipe\\preview_1");
    ASSERT_GE(server.GetPipe(), 0);
    EXPECT_EQ(server.Path(), folder_.Host("preview_1"));
    struct stat st {};
    ASSERT_EQ(stat(server.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    rival.Create(L"\\\\.\\pipe\\preview_1");
    EXPECT_EQ(rival.GetPipe(), -1);  // the name is served already
    EXPECT_EQ(server.WaitForClient(50), -1);
    int client = ipc::ConnectSameUser(server.Path());
    ASSERT_GE(client, 0);
    const int connected = server.WaitForClient(1000);
    EXPECT_GE(connected, 0);
    EXPECT_EQ(server.WaitForClient(0), connected);
    close(client);
}

TEST_F(Ipc, PipeServerRefusesAClientOfAnotherUser) {
    OpenFolder();
    CNamedPipeServer server;
    server.Create(L"\\\\.\\pipe\\preview_2");
    ASSERT_GE(server.GetPipe(), 0);
    chmod(server.Path().c_str(), 0666);  // as if the folder let others in: the peer check still refuses
    std::atomic<int> accepted{-2};
    std::thread waiter([&] { accepted = server.WaitForClient(3000); });
    const std::string path = server.Path();
    const int rc = AsOtherUser([&] {
        int fd = ipc::ConnectSameUser(path);  // the server runs as root: refused on this side too
        if (fd >= 0) return 1;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 2;
        char c;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1 || read(fd, &c, 1) != 0) return 3;  // closed by the server
        return 0;
    });
    EXPECT_EQ(rc, 0);
    waiter.join();
    EXPECT_EQ(accepted, -1);
}

TEST_F(Ipc, HookClientRefusesAServerOfAnotherUserAndGivesUpInTime) {
    OpenFolder();
    const std::string path = ipc::PipeSocketPath(HookPipeName(4242));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0) _exit(99);
        int fd = ipc::Listen(path);
        chmod(path.c_str(), 0666);
        [[maybe_unused]] auto n = write(ready[1], fd >= 0 ? "y" : "n", 1);
        for (;;) {
            int c = accept(fd, nullptr, nullptr);
            if (c >= 0) close(c);
        }
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(ipc::ConnectSameUser(path), -1);
    CHookActive client;
    client.SetLimits(300ms, 300ms);
    const auto start = Clock::now();
    EXPECT_FALSE(client.Connect(nullptr, HookPipeName(4242).c_str()));
    EXPECT_LT(Clock::now() - start, 2s);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(Ipc, HookRequestToAHungServerFailsInTime) {
    const int listener = ipc::Listen(ipc::PipeSocketPath(HookPipeName(4243)));  // never answers
    ASSERT_GE(listener, 0);
    CHookActive client;
    client.SetLimits(300ms, 300ms);
    ASSERT_TRUE(client.Connect(nullptr, HookPipeName(4243).c_str()));
    HookPipeRecord hook;
    hook.window = 0x1234;
    const auto start = Clock::now();
    EXPECT_TRUE(client.Request(hook, {}, {}));  // true: the hook failed
    EXPECT_LT(Clock::now() - start, 2s);
    client.Close();
    close(listener);
}

// ---- hook server, in this process, with raw clients

struct RawClient {
    int fd;
    explicit RawClient(const std::wstring& pipe) : fd(ipc::ConnectSameUser(ipc::PipeSocketPath(pipe))) {}
    ~RawClient() { ipc::CloseFd(fd); }
    void Send(int32_t type, win::HWND hwnd) {
        HookPipeRecord r;
        r.type = type;
        r.window = reinterpret_cast<uint64_t>(hwnd);
        ASSERT_TRUE(OverlappedWrite(fd, r));
    }
    bool Next(HookPipeRecord* r, std::chrono::milliseconds limit = 2s) {
        // Reading waits on this thread; the UI thread's messages are not needed for it.
        return ipc::ReadAll(fd, r, sizeof(*r), limit);
    }
};

TEST_F(Ipc, HookServerRelaysToSubscribersAndAnswersOnlyTheAsker) {
    win::HWND target = win::CreateWindowExW(0, L"Target", L"", 0, 0, 0, 0, 0, win::HWND_MESSAGE, {});
    CHookPassive server;
    EXPECT_FALSE(server.Start(nullptr));
    const std::wstring pipe = HookPipeName(777);
    ASSERT_TRUE(server.Start(pipe.c_str()));
    CHookPassive rival;
    EXPECT_FALSE(rival.Start(pipe.c_str()));  // the name is served already

    RawClient a(pipe), b(pipe);
    HookPipeRecord r;
    a.Send(kHookRecordHook, target);
    ASSERT_TRUE(a.Next(&r));
    EXPECT_EQ(decltype(r.type){r.type}, kHookRecordHook);
    EXPECT_EQ(decltype(r.result){r.result}, 0);
    EXPECT_TRUE(PumpUntil([&] { return HookRegistry::IsHooked(target); }));
    win::SendMessageW(target, win::WM_USER + 1, 5, 6);
    ASSERT_TRUE(a.Next(&r));
    EXPECT_EQ(decltype(r.type){r.type}, kHookRecordMessage);
    EXPECT_EQ(decltype(r.message){r.message}, win::WM_USER + 1);
    EXPECT_EQ(decltype(r.wParam){r.wParam}, 5u);
    EXPECT_EQ(decltype(r.lParam){r.lParam}, 6u);

    b.Send(kHookRecordHook, target);
    ASSERT_TRUE(b.Next(&r));
    EXPECT_EQ(decltype(r.type){r.type}, kHookRecordHook);
    EXPECT_EQ(HookRegistry::PairCount(target), 1u);  // one queueing handler for both
    win::SendMessageW(target, win::WM_USER + 2, 0, 0);
    ASSERT_TRUE(a.Next(&r));
    EXPECT_EQ(decltype(r.type){r.type}, kHookRecordMessage);  // not b's answer
    EXPECT_EQ(decltype(r.message){r.message}, win::WM_USER + 2);
    ASSERT_TRUE(b.Next(&r));
    EXPECT_EQ(decltype(r.message){r.message}, win::WM_USER + 2);

    a.Send(kHookRecordUnhook, target);
    ASSERT_TRUE(a.Next(&r));
    EXPECT_EQ(decltype(r.type){r.type}, kHookRecordUnhook);
    win::SendMessageW(target, win::WM_USER + 3, 0, 0);
    ASSERT_TRUE(b.Next(&r));
    EXPECT_EQ(decltype(r.message){r.message}, win::WM_USER + 3);
    EXPECT_FALSE(a.Next(&r, 200ms));

    // The connections end: the last one releases the window, whose procedure is restored.
    ipc::CloseFd(a.fd);
    ipc::CloseFd(b.fd);
    EXPECT_TRUE(PumpUntil([&] { return !HookRegistry::IsHooked(target) && server.ConnectionCount() == 0; }));
    server.Stop();
    win::DestroyWindow(target);
}

TEST_F(Ipc, HookServerRefusesAClientOfAnotherUser) {
    OpenFolder();
    CHookPassive server;
    const std::wstring pipe = HookPipeName(778);
    ASSERT_TRUE(server.Start(pipe.c_str()));
    const std::string path = ipc::PipeSocketPath(pipe);
    chmod(path.c_str(), 0666);
    const int rc = AsOtherUser([&] {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 2;
        HookPipeRecord r;
        r.window = 0x10000;
        if (send(fd, &r, sizeof(r), MSG_NOSIGNAL) < 0) return 0;  // already closed
        char c;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1 || read(fd, &c, 1) > 0) return 3;  // no answer, just the end
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

// ---- two real processes

TEST_F(Ipc, BridgeHooksAWindowOfAnotherProcess) {
    Helper helper({L"hookserver"});
    const std::string line = ReadLine(helper.out);
    ASSERT_FALSE(line.empty());
    const uint32_t pid = static_cast<uint32_t>(std::stoul(line));
    const auto hwnd = reinterpret_cast<win::HWND>(std::stoull(line.substr(line.find(' ') + 1)));
    RegisterMainWindow();
    NoteForeignWindow(hwnd, pid);
    std::atomic<int> before{0}, after{0}, closes{0};
    std::atomic<bool> offUi{false};
    const auto ui = std::this_thread::get_id();
    CWndHookBridge bridge;
    auto handler = [&](std::atomic<int>& count) {
        return [&, ui](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
            if (std::this_thread::get_id() != ui) offUi = true;
            if (m == win::WM_CLOSE && !h) ++closes;
            if (m == win::WM_USER + 5 && h == hwnd && w == 42 && l == 7) ++count;
            return 1;
        };
    };
    ASSERT_EQ(bridge.Hook(hwnd, handler(before), handler(after)), 0);
    EXPECT_TRUE(PumpUntil([&] { return before >= 3 && after >= 3; }));
    EXPECT_FALSE(offUi);
    // The other process goes away: the handlers hear WM_CLOSE with no window.
    helper.process.Terminate();
    EXPECT_TRUE(PumpUntil([&] { return closes == 2; }));
    NoteForeignWindow(hwnd, 0);
}

TEST_F(Ipc, SecondInstanceRaisesTheFirstAndHandsItsCommandOver) {
    Helper first({L"instance", L"MainClsQvDataRecoveryV2"});
    ASSERT_EQ(ReadLine(first.out), "first");
    ASSERT_EQ(ReadLine(first.out), "ready");

    CSingleExe second(L"MUTEX_CORVANE_PROJECT", L"MainClsQvDataRecoveryV2", L"Corvane");
    second.SetFindTimeout(3000);
    EXPECT_FALSE(second.Lock());
    EXPECT_GE(second.GetMutexHandle(), 0);
    EXPECT_EQ(ReadLine(first.out), "restored");

    CSingleExe quiet(L"MUTEX_CORVANE_PROJECT", L"MainClsQvDataRecoveryV2", L"Corvane");
    quiet.SetActivate(false);
    const auto start = Clock::now();
    EXPECT_FALSE(quiet.Lock());
    EXPECT_LT(Clock::now() - start, 500ms);

    // A longer text travels by value; an address placed in the record is never passed on.
    CopyDataPayload status;
    status.code = kCopyDataAdvertStatus;
    status.value = 0xdeadbeef;
    EXPECT_TRUE(SendCopyData536ToInstance(L"MainClsQvDataRecoveryV2", status, 3s, u"status text"));
    EXPECT_EQ(ReadLine(first.out), "copydata 20002 536 |status text");

    CopyDataPayload refused;
    refused.code = 12345;  // the receiver answers 0
    EXPECT_FALSE(SendCopyData536ToInstance(L"MainClsQvDataRecoveryV2", refused, 3s));
    EXPECT_EQ(ReadLine(first.out), "copydata 12345 536 |");

    CopyDataPayload scan;
    scan.code = kCopyDataScanFolder;
    SetCopyDataText(&scan, u"/home/user/Pictures");
    EXPECT_TRUE(SendCopyData536ToInstance(L"MainClsQvDataRecoveryV2", scan, 3s));
    EXPECT_EQ(ReadLine(first.out), "copydata 30001 536 /home/user/Pictures|");
    uint32_t code = 1;
    EXPECT_TRUE(first.process.WaitFor(5s, &code));
    EXPECT_EQ(code, 0u);

    // The first instance is gone: the name is free again. Reset lets go of the handle it held.
    second.Reset();
    EXPECT_EQ(second.GetMutexHandle(), -1);
    quiet.Unlock();
    CSingleExe next(L"MUTEX_CORVANE_PROJECT", L"MainClsQvDataRecoveryV2", L"Corvane");
    EXPECT_TRUE(next.Lock());
}

TEST_F(Ipc, AHungFirstInstanceDoesNotHangTheSecond) {
    CSingleExe first(L"MUTEX_CORVANE_PROJECT", L"HungCls", L"");
    ASSERT_TRUE(first.Lock());
    const int hung = ipc::Listen(ipc::PipeSocketPath(L"HungCls.instance"));  // accepts, never answers
    ASSERT_GE(hung, 0);
    CopyDataPayload scan;
    scan.code = kCopyDataScanRecycleBin;
    auto start = Clock::now();
    EXPECT_FALSE(SendCopyData536ToInstance(L"HungCls", scan, 300ms));
    EXPECT_LT(Clock::now() - start, 2s);

    CSingleExe second(L"MUTEX_CORVANE_PROJECT", L"HungCls", L"");
    second.SetFindTimeout(300);
    start = Clock::now();
    EXPECT_FALSE(second.Lock());
    EXPECT_LT(Clock::now() - start, 3s);

    // Once earlier starts have filled its queue, a connection is refused at once rather than awaited.
    std::vector<int> queued;
    for (int fd;
         queued.size() < 64 && (fd = ipc::ConnectSameUser(ipc::PipeSocketPath(L"HungCls.instance"))) >= 0;)
        queued.push_back(fd);
    EXPECT_LT(queued.size(), 64u);
    start = Clock::now();
    EXPECT_FALSE(second.Lock());
    EXPECT_LT(Clock::now() - start, 3s);
    for (int fd : queued) close(fd);
    close(hung);
}

// Runs `body` in a child process with a /tmp of its own (a mount namespace with a fresh tmpfs there, so
// that the machine's /tmp is never touched) and without XDG_RUNTIME_DIR; what it returned. False when
// the child could not make its /tmp (not root).
bool InPrivateTmp(const std::function<std::string()>& body, std::string& result) {
    int out[2];
    if (pipe(out) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // The mounts are made private first: the tmpfs must not show in the machine's namespace.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
            _exit(77);
        unsetenv("XDG_RUNTIME_DIR");
        const std::string text = body();
        const bool sent = write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(sent ? 0 : 1);
    }
    close(out[1]);
    result.clear();
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Without XDG_RUNTIME_DIR the program's folder under /tmp holds its instance lock and sockets only when it
// belongs to this user and is closed to others: a folder that another user made first, or opened to
// everyone, is not used, and nothing is made in it.
TEST(RuntimeFolder, TheFolderUnderTmpIsUsedOnlyWhenItIsPrivate) {
    const std::string dir = "/tmp/corvane-" + std::to_string(geteuid());
    const std::string made = "/MUTEX_CORVANE_PROJECT.lock/Probe/Probe.lock";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string outcome;  // the folder or why not | locked | listening | files in the folder | its mode
    };
    const std::string refused = "|" + dir + " ";
    const std::string advice = "; set XDG_RUNTIME_DIR to a folder of this user's own|-|-|";
    const Case cases[] = {
        {"missing", [] {}, dir + "||locked|listening|" + made + "|0700"},
        {"ours", [&] { mkdir(dir.c_str(), 0700); }, dir + "||locked|listening|" + made + "|0700"},
        {"another user's",
         [&] {
             mkdir(dir.c_str(), 0700);
             chown(dir.c_str(), kOtherUid, kOtherUid);
         },
         refused + "belongs to another user (65534)" + advice + "|0700"},
        {"another user's, closed to this one",  // root without the right to pass file modes
         [&] {
             mkdir(dir.c_str(), 0700);
             chown(dir.c_str(), kOtherUid, kOtherUid);
             __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
             __user_cap_data_struct caps[2]{};
             syscall(SYS_capget, &header, caps);
             caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
             syscall(SYS_capset, &header, caps);
         },
         refused + "belongs to another user (65534)" + advice + "|0700"},
        {"open to all, holding a lock file",
         [&] {
             mkdir(dir.c_str(), 0700);
             chmod(dir.c_str(), 0777);
             std::ofstream(dir + "/MUTEX_CORVANE_PROJECT.lock");
         },
         refused + "is open to other users (mode 0777)" + advice + "/MUTEX_CORVANE_PROJECT.lock|0777"},
        {"a link to a folder of ours",
         [&] {
             mkdir("/tmp/mine", 0700);
             symlink("/tmp/mine", dir.c_str());
         },
         refused + "is a symbolic link" + advice + "|0777"},
    };
    for (const Case& c : cases) {
        std::string result;
        const bool ran = InPrivateTmp(
            [&] {
                c.make();
                std::string why;
                const std::string folder = ipc::RuntimeFolder(&why);
                CSingleExe single(L"MUTEX_CORVANE_PROJECT", L"RuntimeCls", L"");
                single.SetActivate(false);
                const bool locked = single.Lock();
                const int listener = ipc::Listen(ipc::PipeSocketPath(L"\\\\.\\pipe\\Probe"));
                std::string files;
                for (const char* name : {"/MUTEX_CORVANE_PROJECT.lock", "/Probe", "/Probe.lock"})
                    if (access((dir + name).c_str(), F_OK) == 0) files += name;
                struct stat st {};
                lstat(dir.c_str(), &st);
                char mode[8];
                std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
                return folder + "|" + why + "|" + (locked ? "locked" : "-") + "|" +
                       (listener >= 0 ? "listening" : "-") + "|" + files + "|" + mode;
            },
            result);
        if (!ran && result.empty()) GTEST_SKIP() << "no private /tmp can be made here (needs root)";
        EXPECT_EQ(result, c.outcome) << c.what;
    }
}

TEST(CopyData, LocalSendReportsTheReceiversAnswer) {
    int calls = 0;
    win::HWND hwnd =
        win::CreateWindowExW(0, L"Recv", L"", 0, 0, 0, 0, 0, win::HWND_MESSAGE,
                             [&](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
                                 if (m != win::WM_COPYDATA) return win::DefWindowProcW(h, m, w, l);
                                 ++calls;
                                 auto* cds = reinterpret_cast<const win::COPYDATASTRUCT*>(l);
                                 return static_cast<const CopyDataPayload*>(cds->lpData)->code == 1;
                             });
    CopyDataPayload p;
    p.code = 1;
    EXPECT_TRUE(SendCopyData536(p, hwnd));
    p.code = 2;
    EXPECT_FALSE(SendCopyData536(p, hwnd));  // delivered, answered 0
    EXPECT_FALSE(SendCopyData536(p, nullptr));
    EXPECT_EQ(calls, 2);
    win::DestroyWindow(hwnd);
}

}  // namespace
