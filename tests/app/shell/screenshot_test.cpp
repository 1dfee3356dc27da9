// The real program on a real (virtual) X display: it starts, shows and paints its main window, and a
// picture of the screen is saved beside the test's build (copied under tests/app/shell/png when looked
// at). Skipped where Xvfb is missing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <fstream>
#include <thread>

#include "ShellFixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void End(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

bool HasLine(const std::string& file, const std::string& prefix) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

bool OnPath(const char* program) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

class ScreenshotTest : public ShellTest {};

TEST_F(ScreenshotTest, TheRealProgramPaintsItsMainWindow) {
    if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    // A free display number: its socket does not exist yet.
    int display = 57;
    struct stat st {};
    while (display < 99 && stat(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), &st) == 0) ++display;
    const std::string name = ":" + std::to_string(display);
    pid_t xvfb = Spawn({"Xvfb", name, "-screen", "0", "1300x800x24", "-nolisten", "tcp"});
    ASSERT_GT(xvfb, 0);
    struct Ender {
        pid_t pid;
        ~Ender() { End(pid); }
    } endXvfb{xvfb};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (stat(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), &st) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);

    const std::string trace = runtime_.Path() + "/trace";
    setenv("DISPLAY", name.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("CORVANE_TRACE", trace.c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // ended by a signal
    pid_t program = Spawn({CORVANE_PROGRAM});
    unsetenv("CORVANE_TRACE");
    ASSERT_GT(program, 0);
    Ender endProgram{program};
    while (!HasLine(trace, "main window painted") && std::chrono::steady_clock::now() < deadline + 40s)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(HasLine(trace, "main window painted"));
    std::this_thread::sleep_for(500ms);  // the last paints of the first frame

    const std::string out = std::string(CORVANE_TEST_OUT_DIR) + "/main_window_xvfb.png";
    pid_t grab = Spawn({SCREEN_GRAB_PROGRAM, out});
    int status = 0;
    waitpid(grab, &status, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QImage shot(QString::fromStdString(out));
    ASSERT_EQ(shot.size(), QSize(1300, 800));
    // The window covers the middle of the screen, whose background is black.
    EXPECT_NE(shot.pixel(650, 400) & 0xFFFFFF, 0u);
}
