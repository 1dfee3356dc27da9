#pragma once
// A window manager (openbox) on the test's X display ($DISPLAY), for what only a window manager does:
// stacking owned windows above their owners, placing and maximizing windows. Ended with the object.
// Also the commands the tests read the X server's view with (xprop, xwininfo).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace x11 {

// What a command prints on its standard output.
inline std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

inline bool Installed(const std::string& program) {
    return !Output("command -v " + program).empty();
}

// The window a property of the root window or of `window` (a number) names, 0 when it names none:
// xprop prints "NAME(WINDOW): window id # 0x...".
inline unsigned long WindowProperty(const std::string& window, const std::string& property) {
    const std::string out = Output("xprop " + (window.empty() ? std::string("-root") : "-id " + window) +
                                   " " + property + " 2>/dev/null");
    const size_t hash = out.find("window id # ");
    return hash == std::string::npos ? 0 : std::stoul(out.substr(hash + 12), nullptr, 16);
}

// Where X shows a window: its absolute position and its size (xwininfo).
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};
inline Geometry GeometryOf(unsigned long window) {
    const std::string out = Output("xwininfo -id " + std::to_string(window) + " 2>/dev/null");
    Geometry g;
    const auto field = [&](const char* name) {
        const size_t at = out.find(name);
        return at == std::string::npos ? -1 : std::stoi(out.substr(at + std::string(name).size()));
    };
    g.x = field("Absolute upper-left X:");
    g.y = field("Absolute upper-left Y:");
    g.width = field("Width:");
    g.height = field("Height:");
    return g;
}

// Whether the window manager has made `window` the active one; while it has not, asks it to, as a pager
// or a click would, at most each half second: a window manager need not activate a new window by itself,
// and an ask that comes before the window is mapped is lost.
inline bool ActiveElseAsk(unsigned long window) {
    if (WindowProperty("", "_NET_ACTIVE_WINDOW") == window) return true;
    static std::chrono::steady_clock::time_point asked;
    const auto now = std::chrono::steady_clock::now();
    if (now - asked > std::chrono::milliseconds(500)) {
        Output("xdotool windowactivate " + std::to_string(window) + " 2>/dev/null");
        asked = now;
    }
    return false;
}

class WindowManager {
public:
    WindowManager() = default;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    ~WindowManager() { Stop(); }

    // Starts openbox and waits until it manages the screen; false when it is missing or did not.
    bool Start() {
        const char* argv[] = {"openbox", "--sm-disable", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "openbox", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && !Running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Running();
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    // Whether a window manager runs: it names a check window of its own on the root window, which names
    // itself (a window manager that ended leaves the root's property behind).
    static bool Running() {
        const unsigned long check = WindowProperty("", "_NET_SUPPORTING_WM_CHECK");
        return check != 0 && WindowProperty(std::to_string(check), "_NET_SUPPORTING_WM_CHECK") == check;
    }

private:
    pid_t pid_ = 0;
};

}  // namespace x11
