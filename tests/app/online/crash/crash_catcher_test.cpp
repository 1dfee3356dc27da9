// The crash catcher end to end: a child program arms it as the program does and crashes; the report in
// the data folder's crash/, the signal the child ends by, and the crash-report program's POST to a
// server on the loopback host, its answer, the switch that keeps reports local, and a stalled server.
// The children run with the address sanitizer's own signal handlers off, as the catcher's must act.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "app/online/OnlineTestSupport.h"
#include "app/online/http/LoopbackHttpServer.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Runs a program with the data home of the test, the sanitizer's handlers off and no screen (the reporter
// tells its answer on standard output only); its wait status.
int RunProgram(const std::vector<std::string>& args, const std::string& dataHome, const std::string& out) {
    const pid_t pid = SpawnProgram(
        args, {"ASAN_OPTIONS=", "XDG_DATA_HOME=", "DISPLAY=", "WAYLAND_DISPLAY="},
        {"ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:detect_leaks=0",
         "XDG_DATA_HOME=" + dataHome},
        out);
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    return status;
}

struct CrashRun {
    TempFolder home;
    std::string Data() const { return home.Path() + "/Corvane"; }
    std::string ConfigIni() const { return Data() + "/config.ini"; }
    std::string Out() const { return home.Path() + "/out.txt"; }

    void Configure(const std::string& crashBase, bool switchOn) {
        fs::create_directories(Data());
        std::ofstream(Data() + "/account.json")
            << R"({"crash_base":")" << crashBase
            << R"(","device_user_id":"U1234567890123456789012345678901"})";
        std::ofstream(ConfigIni()) << (switchOn ? "[App]\r\n" : "[App]\r\ncrash_report=0\r\n");
    }
    int Crash(const std::string& mode) {
        return RunProgram({CORVANE_CRASH_CHILD, mode, CORVANE_PROGRAM_DIR, ConfigIni()}, home.Path(), Out());
    }
    std::vector<fs::path> Reports() const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Data() + "/crash", ec)) found.push_back(e.path());
        return found;
    }
};

TEST(CrashCatcherTest, EachCrashEndsByItsSignalWithOneLocalReport) {
    struct Case {
        const char* mode;
        int signal;
        const char* code;
    };
    const Case cases[] = {{"null", SIGSEGV, "0xc0000005"},
                          {"abort", SIGABRT, "0xc0000409"},
                          {"divide", SIGFPE, "0xc0000094"},
                          {"terminate", SIGABRT, "0xe06d7363"},
                          {"threads", SIGSEGV, "0xc0000005"}};
    for (const Case& c : cases) {
        CrashRun run;
        run.Configure("", true);  // no crash service: the report stays here
        const int status = run.Crash(c.mode);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.mode << " status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.mode;
        const auto reports = run.Reports();
        ASSERT_EQ(reports.size(), 1u) << c.mode;
        const std::string report = ReadFile(reports[0].string());
        EXPECT_EQ(Count(report, "Corvane crash report\n"), 1) << c.mode;  // one report, also for two threads
        EXPECT_NE(report.find(std::string("ExceptionCode:") + c.code), std::string::npos) << c.mode << report;
        EXPECT_NE(report.find("ExceptionFlags:0x00000000"), std::string::npos) << c.mode;
        EXPECT_NE(report.find("vform=959\n"), std::string::npos) << c.mode;
        EXPECT_NE(report.find("uid=U1234567890123456789012345678901\n"), std::string::npos) << c.mode;
        EXPECT_NE(report.find("\nBacktrace:\n"), std::string::npos) << c.mode;
        EXPECT_NE(report.find("\nMemory map:\n"), std::string::npos) << c.mode;
        EXPECT_NE(report.find("[stack]"), std::string::npos) << c.mode;
        if (std::string(c.mode) != "terminate") {
            EXPECT_NE(report.find("\nrip=0x"), std::string::npos) << c.mode;  // registers of a signal
        }
        EXPECT_EQ(fs::status(reports[0]).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(ReadFile(run.Out()), "") << c.mode;  // no reporter ran
    }

    // A run that ends without a crash leaves no report behind: normally, at once as a restart ends, or by
    // SIGTERM.
    for (const char* mode : {"none", "exit", "term"}) {
        CrashRun quiet;
        quiet.Configure("", true);
        const int status = quiet.Crash(mode);
        EXPECT_TRUE(std::string(mode) == "term" ? WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM
                                                : WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << mode << " status " << status;
        EXPECT_TRUE(quiet.Reports().empty()) << mode;
    }
}

std::map<std::string, std::string> FormPairs(const std::string& body) {
    std::map<std::string, std::string> pairs;
    std::stringstream in(body);
    std::string pair;
    while (std::getline(in, pair, '&'))
        pairs[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
    return pairs;
}

TEST(CrashCatcherTest, TheReportIsPostedOnceEncodedAndTheAnswerShown) {
    struct Case {
        int status;
        const char* shown;
    };
    for (const Case& c : {Case{200, "提示\nthanks <b>&</b>\n"}, Case{500, "错误\nHTTP 500\n"}}) {
        LoopbackHttpServer srv;
        srv.Set("/DoLoadLog.php", LoopbackHttpServer::Answer(c.status, "text/html", "thanks <b>&</b>"));
        CrashRun run;
        run.Configure(srv.Url("/"), true);
        const int status = run.Crash("null");
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        EXPECT_EQ(srv.Hits("/DoLoadLog.php"), 1);
        const std::string request = srv.LastRequest("/DoLoadLog.php");
        const auto pairs = FormPairs(request.substr(request.find("\r\n\r\n") + 4));
        ASSERT_EQ(pairs.size(), 4u) << request;  // no "=" or line break of the report splits the form
        const std::string& exception = pairs.at("exception");
        EXPECT_EQ(exception.find_first_of("=\n :"), std::string::npos);
        EXPECT_NE(exception.find("%0Avform%3D959%0A"), std::string::npos);
        EXPECT_NE(exception.find("ExceptionCode%3A0xc0000005%2CExceptionFlags%3A0x00000000"),
                  std::string::npos);
        EXPECT_EQ(pairs.at("uid"), "U1234567890123456789012345678901");
        EXPECT_EQ(pairs.at("vform"), "959");
        EXPECT_EQ(pairs.at("mcode").size(), 32u);
        EXPECT_EQ(ReadFile(run.Out()), c.shown);
    }
}

TEST(CrashCatcherTest, AReportAfterASignInNamesTheUserSignedInThen) {
    LoopbackHttpServer srv;
    srv.Set("/DoLoadLog.php", LoopbackHttpServer::Answer(200, "text/plain", "thanks"));
    CrashRun run;
    run.Configure(srv.Url("/"), true);  // armed with the device user U1234...
    const int status = run.Crash("signin");
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto reports = run.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(ReadFile(reports[0].string()).find("\nuid=U2SIGNEDIN000000000000000000000\n"),
              std::string::npos);
    const std::string request = srv.LastRequest("/DoLoadLog.php");
    const auto pairs = FormPairs(request.substr(request.find("\r\n\r\n") + 4));
    ASSERT_EQ(pairs.count("uid"), 1u) << request;
    EXPECT_EQ(pairs.at("uid"), "U2SIGNEDIN000000000000000000000");
    EXPECT_EQ(pairs.at("vform"), "959");
}

TEST(CrashCatcherTest, SwitchedOffNothingIsPosted) {
    LoopbackHttpServer srv;
    srv.Set("/DoLoadLog.php", LoopbackHttpServer::Answer(200, "text/plain", "thanks"));
    CrashRun run;
    run.Configure(srv.Url("/"), false);
    const int status = run.Crash("null");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(srv.Hits("/DoLoadLog.php"), 0);
    EXPECT_EQ(run.Reports().size(), 1u);
    EXPECT_EQ(ReadFile(run.Out()), "");
}

// Runs the crash-report program on a report of its own against `url`; its wait status.
int Report(const CrashRun& run, const std::string& url) {
    const std::string report = run.home.Path() + "/report.txt";
    std::ofstream(report) << "Corvane crash report\nvform=959\nuid=u\nmcode=m\nExceptionCode:0xc0000005\n"
                             "ExceptionFlags:0x00000000\nExceptionAddress:0x0000000000001234\n"
                             "NumberParameters:0x00000000\nSignal:11\n";
    return RunProgram({std::string(CORVANE_PROGRAM_DIR) + "/CrashReport", "--report", report, "--url", url},
                      run.home.Path(), run.Out());
}

// A report that cannot be read is not sent, whatever stands in its place: nothing is posted and the exit
// status says so. A FIFO with a writer that never writes does not hold the reporter.
TEST(CrashCatcherTest, AReportThatCannotBeReadIsNotSent) {
    LoopbackHttpServer srv;
    srv.Set("/DoLoadLog.php", LoopbackHttpServer::Answer(200, "text/plain", "thanks"));
    CrashRun run;
    const std::string missing = run.home.Path() + "/missing.txt", empty = run.home.Path() + "/empty.txt",
                      fifo = run.home.Path() + "/fifo", folder = run.home.Path() + "/folder";
    std::ofstream{empty};
    fs::create_directory(folder);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // keeps a read of it waiting
    ASSERT_GE(writer, 0);
    for (const std::string& report : {missing, empty, fifo, folder}) {
        const pid_t pid = SpawnProgram({std::string(CORVANE_PROGRAM_DIR) + "/CrashReport", "--report", report,
                                        "--url", srv.Url("/DoLoadLog.php")},
                                       {"XDG_DATA_HOME=", "DISPLAY=", "WAYLAND_DISPLAY="},
                                       {"XDG_DATA_HOME=" + run.home.Path()}, run.Out());
        ASSERT_GT(pid, 0);
        int status = -1;
        // A reporter held by the FIFO would never end: it is given a minute, then ended and failed.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << report << ": the reporter did not end";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << report << ": status " << status;
    }
    close(writer);
    EXPECT_EQ(srv.Hits("/DoLoadLog.php"), 0);
}

TEST(CrashCatcherTest, TheReporterEndsWhenTheServerStalls) {
    LoopbackHttpServer srv;
    srv.Set("/DoLoadLog.php", LoopbackHttpServer::Stall());
    CrashRun run;
    const auto start = std::chrono::steady_clock::now();
    const int status = Report(run, srv.Url("/DoLoadLog.php"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(run.Out()).rfind("错误\n", 0), 0u) << ReadFile(run.Out());
    EXPECT_EQ(srv.Hits("/DoLoadLog.php"), 1);
}

// An answer that names two addresses to go to is refused whichever comes first: the report goes neither to
// another host nor again to its own.
TEST(CrashCatcherTest, ARedirectNamingTwoAddressesIsRefused) {
    LoopbackHttpServer srv;
    LoopbackHttpServer far("127.0.0.2");  // the loopback network, but not the loopback host
    srv.Set("/DoLoadLog.php", LoopbackHttpServer::Answer(200, "text/plain", "thanks"));
    far.Set("/DoLoadLog.php", LoopbackHttpServer::Answer(200, "text/plain", "thanks"));
    const std::string own = srv.Url("/DoLoadLog.php"), foreign = far.Url("/DoLoadLog.php");
    for (const int code : {307, 302})
        for (const auto& order :
             {std::vector<std::string>{foreign, own}, std::vector<std::string>{own, foreign}}) {
            srv.Set("/twice", LoopbackHttpServer::Redirect(order, code));
            CrashRun run;
            const int status = Report(run, srv.Url("/twice"));
            ASSERT_TRUE(WIFEXITED(status)) << code << " " << order[0];
            EXPECT_EQ(WEXITSTATUS(status), 1) << code << " " << order[0];
            EXPECT_EQ(ReadFile(run.Out()).rfind("错误\n", 0), 0u) << ReadFile(run.Out());
        }
    EXPECT_EQ(srv.Hits("/twice"), 4);
    EXPECT_EQ(srv.Hits("/DoLoadLog.php"), 0);
    EXPECT_EQ(far.Hits("/DoLoadLog.php"), 0);
}

}  // namespace
