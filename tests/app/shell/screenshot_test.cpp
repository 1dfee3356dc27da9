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

// Runs a program with its output thrown away, or its standard error written to `errors`.
pid_t Spawn(const std::vector<std::string>& args, const std::string& errors = "/dev/null") {
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

// The real program on an Xvfb display of its own (1300 x 800), optionally under a compositing manager.
// Skips (through Ready()) where Xvfb is missing.
class RealDisplay {
public:
    explicit RealDisplay(const std::string& runtime)
        : trace_(runtime + "/trace"), errors_(runtime + "/stderr") {
        if (!OnPath("Xvfb")) return;
        // A free display number: its socket does not exist yet.
        int display = 57;
        struct stat st {};
        while (display < 99 && stat(Socket(display).c_str(), &st) == 0) ++display;
        name_ = ":" + std::to_string(display);
        xvfb_ = Spawn({"Xvfb", name_, "-screen", "0", "1300x800x24", "-nolisten", "tcp"});
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (stat(Socket(display).c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        setenv("DISPLAY", name_.c_str(), 1);
    }
    ~RealDisplay() {
        End(program_);
        End(compositor_);
        End(xvfb_);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    bool Ready() const { return xvfb_ > 0; }

    bool StartCompositor() {
        if (!OnPath("xcompmgr")) return false;
        compositor_ = Spawn({"xcompmgr"});
        std::this_thread::sleep_for(700ms);  // it takes the selection, then the program's mask follows
        return compositor_ > 0;
    }
    // Starts the program and waits for its first painted frame.
    bool StartProgram() {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unlink(trace_.c_str());  // a trace of an earlier run in the same test
        setenv("CORVANE_TRACE", trace_.c_str(), 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // ended by a signal
        program_ = Spawn({CORVANE_PROGRAM}, errors_);
        unsetenv("CORVANE_TRACE");
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (program_ > 0 && !HasLine(trace_, "main window painted") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(500ms);  // the last paints of the first frame
        return HasLine(trace_, "main window painted");
    }
    void Run(const std::vector<std::string>& args) {
        int status = 0;
        waitpid(Spawn(args), &status, 0);
    }
    // What a command prints on its standard output.
    static std::string Output(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0) return "";
        std::vector<std::string> all = args;
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        close(fds[0]);
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        return out;
    }
    // The X window of the program's main window.
    static std::string MainWindowId() {
        std::string id = Output({"xdotool", "search", "--onlyvisible", "--name", "Delvora Data Recovery"});
        return id.substr(0, id.find('\n'));
    }
    QImage Grab(const std::string& file) {
        const std::string out = std::string(CORVANE_TEST_OUT_DIR) + "/" + file;
        pid_t grab = Spawn({SCREEN_GRAB_PROGRAM, out});
        int status = 0;
        waitpid(grab, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return QImage();
        return QImage(QString::fromStdString(out));
    }

    // Waits up to `limit` for the program to end; true when it did.
    bool WaitForExit(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(program_, &status, WNOHANG) == program_) {
                program_ = -1;
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // What the program wrote on its standard error.
    std::string Errors() const {
        std::ifstream in(errors_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static std::string Socket(int display) { return "/tmp/.X11-unix/X" + std::to_string(display); }

    std::string trace_, errors_, name_;
    pid_t xvfb_ = -1, compositor_ = -1, program_ = -1;
};

// The share of near-black pixels and the mean brightness (0-255) inside a rectangle of a screenshot.
struct Shade {
    double black = 0, mean = 0;
};
Shade ShadeOf(const QImage& shot, const QRect& area) {
    long dark = 0, sum = 0, n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            QRgb p = shot.pixel(x, y);
            int v = (qRed(p) + qGreen(p) + qBlue(p)) / 3;
            dark += v < 16;
            sum += v;
            ++n;
        }
    return n ? Shade{double(dark) / n, double(sum) / n} : Shade{};
}

}  // namespace

class ScreenshotTest : public ShellTest {};

TEST_F(ScreenshotTest, TheRealProgramPaintsItsMainWindow) {
    RealDisplay x(runtime_.Path());
    if (!x.Ready()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.StartProgram());
    QImage shot = x.Grab("main_window_xvfb.png");
    ASSERT_EQ(shot.size(), QSize(1300, 800));
    // The window covers the middle of the screen, whose background is black.
    EXPECT_NE(shot.pixel(650, 400) & 0xFFFFFF, 0u);
}

// The close reminder over the main window: the main window (centred: 1214 x 734 at 43,33) is dimmed, not
// blacked out, and nothing round the dialog turns into a black frame, with and without a compositor.
TEST_F(ScreenshotTest, TheModalMaskDimsTheOwnerWithAndWithoutACompositor) {
    for (bool compositor : {false, true}) {
        SCOPED_TRACE(compositor ? "with a compositor" : "without a compositor");
        RealDisplay x(runtime_.Path());
        if (!x.Ready()) GTEST_SKIP() << "Xvfb is not installed";
        if (compositor && !x.StartCompositor()) GTEST_SKIP() << "xcompmgr is not installed";
        ASSERT_TRUE(x.StartProgram());
        const QRect window(43, 33, 1214, 734);
        x.Run({"xdotool", "mousemove", "1233", "57", "click", "1"});  // the close button
        std::this_thread::sleep_for(1500ms);
        QImage shot = x.Grab(compositor ? "close_reminder_composited_xvfb.png" : "close_reminder_xvfb.png");
        ASSERT_EQ(shot.size(), QSize(1300, 800));
        Shade owner = ShadeOf(shot, window);
        EXPECT_LT(owner.black, 0.002);  // a black mask or a 7-pixel black frame would be far more
        EXPECT_GT(owner.mean, 100);
        // Dimmed: the white caption bar is no longer white.
        EXPECT_LT(ShadeOf(shot, QRect(300, 40, 400, 30)).mean, 240);
        // Confirming ends the program; an ordinary start and close print nothing on the terminal.
        x.Run({"xdotool", "mousemove", "876", "455", "click", "1"});  // OK
        EXPECT_TRUE(x.WaitForExit(20s));
        EXPECT_EQ(x.Errors(), "");
    }
}

// The window manager learns the layout's minimum size; a window made smaller from outside (no window
// manager here to refuse it) grows back, so its caption buttons stay inside.
TEST_F(ScreenshotTest, TheMainWindowKeepsItsMinimumSize) {
    RealDisplay x(runtime_.Path());
    if (!x.Ready()) GTEST_SKIP() << "Xvfb is not installed";
    if (!OnPath("xprop") || !OnPath("xdotool")) GTEST_SKIP() << "xprop or xdotool is not installed";
    ASSERT_TRUE(x.StartProgram());
    const std::string id = RealDisplay::MainWindowId();
    ASSERT_FALSE(id.empty());
    EXPECT_NE(RealDisplay::Output({"xprop", "-id", id, "WM_NORMAL_HINTS"})
                  .find("program specified minimum size: 1020 by 670"),
              std::string::npos);
    x.Run({"xdotool", "windowsize", id, "300", "200"});
    std::this_thread::sleep_for(1s);
    const std::string geometry = RealDisplay::Output({"xdotool", "getwindowgeometry", id});
    EXPECT_NE(geometry.find("Geometry: 1020x670"), std::string::npos) << geometry;
    QImage shot = x.Grab("min_size_xvfb.png");
    ASSERT_EQ(shot.size(), QSize(1300, 800));
    // The close button's cross, 24 pixels in from the right edge of the caption bar, is drawn.
    EXPECT_LT(ShadeOf(shot, QRect(43 + 1020 - 34, 33 + 14, 20, 20)).mean, 250);
    EXPECT_GT(ShadeOf(shot, QRect(43 + 1020 - 34, 33 + 14, 20, 20)).mean, 16);
}
