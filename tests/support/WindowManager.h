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

// The window the window manager has given the keyboard; 0 when none.
inline unsigned long ActiveWindow() {
    return WindowProperty("", "_NET_ACTIVE_WINDOW");
}

// Whether X shows `window`: it is mapped, and so are the windows it lies in (under a window manager, its
// frame: the window manager has taken it).
inline bool Viewable(unsigned long window) {
    return Output("xwininfo -id " + std::to_string(window) + " 2>/dev/null").find("Map State: IsViewable") !=
           std::string::npos;
}

// Starts a program with its output going nowhere; its process id, 0 when it did not start.
inline pid_t SpawnQuiet(const char* const argv[]) {
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline void EndProcess(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

class WindowManager {
public:
    WindowManager() = default;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    ~WindowManager() { Stop(); }

    // Starts openbox and waits until it manages the screen and answers what comes; false when it is
    // missing or did not.
    bool Start() {
        const char* const argv[] = {"openbox", "--sm-disable", nullptr};
        pid_ = SpawnQuiet(argv);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && !Running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Running() && Answers(deadline);
    }
    void Stop() {
        if (pid_ <= 0) return;
        EndProcess(pid_);
        pid_ = 0;
    }
    // Whether a window manager runs: it names a check window of its own on the root window, which names
    // itself (a window manager that ended leaves the root's property behind).
    static bool Running() {
        const unsigned long check = WindowProperty("", "_NET_SUPPORTING_WM_CHECK");
        return check != 0 && WindowProperty(std::to_string(check), "_NET_SUPPORTING_WM_CHECK") == check;
    }

private:
    // Openbox takes the screen before its event loop runs, and reads what comes in between (the map of a
    // window a test shows at once, say) into a queue of its own, which the loop looks at only when more
    // comes from the X server: that window would wait, unmanaged, for some unrelated event. So a window
    // that never takes the keyboard (xmessage's, without input) is shown and the root window touched,
    // each touch an event for openbox, until openbox has taken the window and, once it has closed, let
    // it go: then the loop runs and has nothing left over.
    static bool Answers(std::chrono::steady_clock::time_point deadline) {
        const char* const argv[] = {"xmessage", "-name", kProbe,  "-xrm", "*input: false",
                                    "-timeout", "60",    "probe", nullptr};
        const pid_t probe = SpawnQuiet(argv);
        if (probe <= 0) return false;
        const auto poke = [&] {
            Output("xprop -root -f _CORVANE_WM_POKE 32c -set _CORVANE_WM_POKE 1 2>/dev/null");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return std::chrono::steady_clock::now() < deadline;
        };
        unsigned long window = ManagedProbe();
        while (!window && poke()) window = ManagedProbe();
        EndProcess(probe);
        while (window && ManagedProbe() == window)
            if (!poke()) return false;
        return window != 0;
    }
    // The probe window among the windows the window manager manages; 0 when it is not.
    static unsigned long ManagedProbe() {
        const std::string list = Output("xprop -root _NET_CLIENT_LIST 2>/dev/null");
        for (size_t at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 2)) {
            const unsigned long window = std::stoul(list.substr(at), nullptr, 16);
            if (Output("xprop -id " + std::to_string(window) + " WM_CLASS 2>/dev/null").find(kProbe) !=
                std::string::npos)
                return window;
        }
        return 0;
    }

    static constexpr const char* kProbe = "corvane-wm-probe";
    pid_t pid_ = 0;
};

}  // namespace x11
