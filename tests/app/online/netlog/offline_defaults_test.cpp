// Unconfigured, nothing leaves the machine: the real program's start-up (with its advert decision), every
// web dialog, a crash of a program armed as the program arms itself and the update check reach no network
// address and look no host name up, as a preloaded shim that notes connect and getaddrinfo shows. The shim is
// first shown to note a crash report that is configured to go to the loopback host.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/online/OnlineTestSupport.h"
#include "app/online/http/LoopbackHttpServer.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

class Sandbox {
public:
    Sandbox() {
        std::filesystem::create_directories(Data());
        chmod(root_.Path().c_str(), 0700);
        std::ofstream(Data() + "/config.ini") << "[App]\r\n";
    }
    std::string Data() const { return root_.Path() + "/Corvane"; }
    std::string NetLog() const { return root_.Path() + "/net.log"; }
    std::string Trace() const { return root_.Path() + "/trace.log"; }

    // Starts a program under the shim with this sandbox as its home, data and runtime folder; its output
    // goes to `out`. The web engine, when something starts it, runs without its sandbox (the tests run as
    // root, where the engine refuses it) and with the sanitizer's options of the web tests.
    pid_t Start(const std::vector<std::string>& args, const std::string& out = "/dev/null") const {
        return SpawnProgram(
            args,
            {"ASAN_OPTIONS=", "XDG_",
             "HOME=", "LD_PRELOAD=", "DISPLAY=", "WAYLAND_DISPLAY=", "QTWEBENGINE_DISABLE_SANDBOX="},
            {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0:handle_segv=0:new_delete_type_mismatch=0",
             "LD_PRELOAD=" CORVANE_NETLOG_SHIM, "CORVANE_NETLOG=" + NetLog(), "CORVANE_TRACE=" + Trace(),
             "HOME=" + root_.Path(), "XDG_DATA_HOME=" + root_.Path(), "XDG_RUNTIME_DIR=" + root_.Path(),
             "QT_QPA_PLATFORM=offscreen", "QTWEBENGINE_DISABLE_SANDBOX=1"},
            out);
    }
    bool WaitForTrace(const std::string& line, std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ReadFile(Trace()).find(line + "\n") != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    TempFolder root_;
};

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(OfflineDefaultsTest, TheShimNotesAConfiguredCrashReport) {
    LoopbackHttpServer srv;
    srv.Set("/DoLoadLog.php", LoopbackHttpServer::Answer(200, "text/plain", "ok"));
    Sandbox box;
    std::ofstream(box.Data() + "/account.json") << R"({"crash_base":")" << srv.Url("/") << R"("})";
    const pid_t child =
        box.Start({CORVANE_CRASH_CHILD, "null", CORVANE_PROGRAM_DIR, box.Data() + "/config.ini"});
    ASSERT_GT(child, 0);
    const int status = Wait(child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(srv.Hits("/DoLoadLog.php"), 1);
    EXPECT_NE(ReadFile(box.NetLog()).find("connect 127.0.0.1 "), std::string::npos) << ReadFile(box.NetLog());
}

TEST(OfflineDefaultsTest, StartUpAndACrashReachNothing) {
    Sandbox box;
    const pid_t program = box.Start({CORVANE_PROGRAM});
    ASSERT_GT(program, 0);
    const bool ready = box.WaitForTrace("main window ready", 60s);
    std::this_thread::sleep_for(1s);  // what runs after the window shows
    kill(program, SIGTERM);
    Wait(program);
    EXPECT_TRUE(ready) << ReadFile(box.Trace());

    const pid_t child =
        box.Start({CORVANE_CRASH_CHILD, "null", CORVANE_PROGRAM_DIR, box.Data() + "/config.ini"});
    ASSERT_GT(child, 0);
    const int status = Wait(child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(std::filesystem::is_empty(box.Data() + "/crash"));  // the report stays here

    // The update check the user asks for: the updater says that no update service is set.
    const pid_t updater = box.Start({CORVANE_PROGRAM_DIR "/UpdateEx", "/appfile=" CORVANE_PROGRAM, "/force=1",
                                     "/curver=959", "/msghandle=" + box.Data() + "/none"});
    ASSERT_GT(updater, 0);
    const int updaterStatus = Wait(updater);
    EXPECT_TRUE(WIFEXITED(updaterStatus));
    EXPECT_EQ(ReadFile(box.NetLog()), "");
}

// Every web dialog opened with the program's own account component over default settings, and again
// with an inspector file named in "DevToolPath": each shows its error box, nothing is connected to or
// looked up, and the web engine never starts (no profile folder is made). With a web base on the loopback
// host the same dialogs start the engine and the shim notes their connections.
TEST(OfflineDefaultsTest, WebDialogsReachNothing) {
    LoopbackHttpServer web;
    struct Case {
        std::string settings;
        bool reaches;
    };
    const Case cases[] = {{"", false},
                          {R"({"DevToolPath": "/etc/hostname"})", false},
                          {R"({"web_base": ")" + web.Url("/") + R"("})", true}};
    for (const Case& c : cases) {
        Sandbox box;
        if (!c.settings.empty()) std::ofstream(box.Data() + "/account.json") << c.settings;
        const std::string out = box.Data() + "/dialogs.txt";
        const pid_t child = box.Start({CORVANE_WEB_DIALOGS_CHILD, box.Data() + "/config.ini"}, out);
        ASSERT_GT(child, 0);
        const int status = Wait(child);
        const std::string shown = ReadFile(out), net = ReadFile(box.NetLog());
        EXPECT_EQ(std::filesystem::exists(box.Data() + "/web"), c.reaches) << c.settings;
        if (c.reaches) {
            EXPECT_NE(net.find("connect 127.0.0.1 "), std::string::npos) << net;
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << shown;
        for (const char* line : {"page 1 shown", "page 4 shown", "page 5 shown", "page 7 shown",
                                 "page 8 shown", "page 9 shown", "page 10 shown", "provider sign-in shown"})
            EXPECT_NE(shown.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << shown;
        EXPECT_EQ(net, "") << c.settings;
    }
}

}  // namespace
