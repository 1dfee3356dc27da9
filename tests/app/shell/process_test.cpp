// Real processes of the program: a second start hands its action to the first and ends with 0, and
// after a restart exactly one instance runs (the new one, which takes the next hand-over).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "CommandLine.h"
#include "MainDlg.h"
#include "app/ui/dialogs/MainDlgMessage.h"
#include "ShellFixture.h"
#include "Startup.h"
#include "win/Window.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::vector<std::string> ReadLines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool WaitForLine(const std::string& file, const std::string& prefix, std::string* found = nullptr,
                 std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& line : ReadLines(file))
            if (line.rfind(prefix, 0) == 0) {
                if (found) *found = line;
                return true;
            }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Starts the program with `args`, its record going to `trace` (and its standard error to `errors` when
// one is named); through `wrapper` (a command that runs the program named by its last argument) when
// one is given.
pid_t StartProgram(const std::vector<std::string>& args, const std::string& trace,
                   const std::string& errors = {}, const std::vector<std::string>& wrapper = {}) {
    setenv("CORVANE_TRACE", trace.c_str(), 1);
    std::vector<std::string> all = wrapper;
    all.push_back(CORVANE_PROGRAM);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errors.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    unsetenv("CORVANE_TRACE");
    return pid;
}

int WaitExit(pid_t pid, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

class ProcessTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the first instance is ended by a signal
    }
    std::string Trace(const char* name) const { return runtime_.Path() + "/" + name; }
};

}  // namespace

TEST_F(ProcessTest, ASecondStartHandsItsFolderToTheFirstAndEndsWithZero) {
    pid_t first = StartProgram({}, Trace("first"));
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForLine(Trace("first"), "main window ready"));
    const std::string dir = data_.Path() + "/My Photos";
    pid_t second = StartProgram({"-action", "recovery_dir", "-filepath", dir}, Trace("second"));
    EXPECT_EQ(WaitExit(second), 0);
    EXPECT_TRUE(WaitForLine(Trace("first"), "hand-over 30001 " + dir, nullptr, 5s));
    auto lines = ReadLines(Trace("second"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "second instance"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "action handed over"), lines.end());

    // A path longer than the record holds is not handed over as nothing: the start fails and says why.
    const std::string longDir = data_.Path() + "/" + std::string(300, 'p');
    pid_t third = StartProgram({"-action", "recovery_dir", "-filepath", longDir}, Trace("third"),
                               Trace("third-errors"));
    EXPECT_EQ(WaitExit(third), 1);
    std::string refusal;
    EXPECT_TRUE(WaitForLine(Trace("third"), "hand-over refused: path too long", &refusal, 1s));
    EXPECT_NE(refusal.find(longDir), std::string::npos);
    const auto errors = ReadLines(Trace("third-errors"));
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Corvane: " + refusal), errors.end());
    lines = ReadLines(Trace("first"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("hand-over", 0) == 0; }),
              1);
    Stop(first);
}

TEST_F(ProcessTest, AfterARestartOneInstanceRuns) {
    // This process is the first instance; its restart starts the real program.
    SetProcessArguments({L"Corvane"});
    setenv("CORVANE_TRACE", Trace("new").c_str(), 1);
    StartupConfig config;
    config.resourceFolders = {SOUI::Utf8ToW(ShellTestResources()), SOUI::Utf8ToW(CORVANE_SOUI_SYSRES_DIR)};
    config.programFile = CORVANE_PROGRAM;
    config.onMainWindow = [](CMainDlg* dlg) {
        dlg->SetAskFunction([](const CMainDlg::Question&) { return SOUI::kDlgOk; });
        win::PostMessageW(dlg->GetHwnd(), RestartProgram, 0, 0);
    };
    config.exitProcess = [](int code) { win::PostQuitMessage(code); };
    EXPECT_EQ(CorvaneMain(config), 0);
    unsetenv("CORVANE_TRACE");

    // The new process took the single-instance lock and its window is ready. (This process wrote its
    // own record to the same file.)
    pid_t restarted = -1;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (restarted < 0 && std::chrono::steady_clock::now() < end) {
        for (const auto& line : ReadLines(Trace("new")))
            if (line.rfind("pid ", 0) == 0 && std::stoi(line.substr(4)) != getpid())
                restarted = std::stoi(line.substr(4));
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(restarted, 0);
    struct Reaper {
        pid_t pid;
        ~Reaper() { kill(pid, SIGTERM); }
    } reaper{restarted};
    // The in-process run ended before the new process started writing: its readiness comes last.
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < end + 30s) {
        auto lines = ReadLines(Trace("new"));
        auto pidAt = std::find(lines.begin(), lines.end(), "pid " + std::to_string(restarted));
        ready = std::find(pidAt, lines.end(), "main window ready") != lines.end();
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(ready);
    // A further start hands over to it and ends.
    pid_t third = StartProgram({"-action", "recovery_recylebin"}, Trace("third"));
    EXPECT_EQ(WaitExit(third), 0);
    EXPECT_TRUE(WaitForLine(Trace("new"), "hand-over 30000", nullptr, 5s));
}

// Without XDG_RUNTIME_DIR, a folder under /tmp that another user made first keeps the program from
// starting, and it says why. The program runs with a /tmp of its own (a private mount namespace), so
// the machine's is not touched; its standard error is opened before that. When the program's build
// lies under /tmp, its top folder there is bound back from the machine's /tmp, which the shell still
// reaches as its working folder (the mount must not resolve that relative source to the new /tmp).
TEST_F(ProcessTest, WithoutARuntimeFolderOfItsOwnTheProgramSaysWhyItDoesNotStart) {
    if (std::system("unshare --mount --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "no private /tmp can be made here (needs root)";
    const std::string dir = "/tmp/corvane-" + std::to_string(geteuid());
    const std::string script =
        "program=$(realpath \"$0\") && cd /tmp && mount -t tmpfs tmpfs /tmp && "
        "case $program in /tmp/*/*) top=${program#/tmp/} && top=${top%%/*} && mkdir \"/tmp/$top\" && "
        "mount --no-canonicalize --bind \"./$top\" \"/tmp/$top\";; esac && "
        "mkdir -m 0777 " +
        dir + " && chown 65534 " + dir + " && unset XDG_RUNTIME_DIR && exec \"$program\"";
    const std::vector<std::string> privateTmp = {"unshare", "--mount", "--propagation", "private",
                                                 "sh",      "-c",      script};
    const pid_t pid = StartProgram({}, Trace("refused"), Trace("refused-errors"), privateTmp);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 1);
    const auto errors = ReadLines(Trace("refused-errors"));
    const std::string refusal =
        "Corvane: " + dir +
        " belongs to another user (65534); set XDG_RUNTIME_DIR to a folder of this user's own";
    EXPECT_NE(std::find(errors.begin(), errors.end(), refusal), errors.end())
        << (errors.empty() ? "" : errors.back());
}
