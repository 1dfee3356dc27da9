// Unconfigured, nothing leaves the machine: the real program's start-up and a crash of a program armed
// as the program arms itself reach no network address and look no host name up, as a preloaded shim
// that notes connect and getaddrinfo shows. The shim is first shown to note a crash report that is
// configured to go to the loopback host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "app/online/http/LoopbackHttpServer.h"
#include "support/TempFolder.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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

    // Starts a program under the shim with this sandbox as its home, data and runtime folder.
    pid_t Start(const std::vector<std::string>& args) const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("ASAN_OPTIONS=", 0) && v.rfind("XDG_", 0) && v.rfind("HOME=", 0) &&
                v.rfind("LD_PRELOAD=", 0))
                env.push_back(v);
        }
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0:handle_segv=0");
        env.push_back("LD_PRELOAD=" CORVANE_NETLOG_SHIM);
        env.push_back("CORVANE_NETLOG=" + NetLog());
        env.push_back("CORVANE_TRACE=" + Trace());
        env.push_back("HOME=" + root_.Path());
        env.push_back("XDG_DATA_HOME=" + root_.Path());
        env.push_back("XDG_RUNTIME_DIR=" + root_.Path());
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&files);
        return pid;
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
    EXPECT_EQ(ReadFile(box.NetLog()), "");
}

}  // namespace
