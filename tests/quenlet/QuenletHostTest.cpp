// The event runner's ordering and release of waiting callers, and the library through its two
// exports: parameters, the test plug-in's call order with replayed events, and prompt stops.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "BLLEventRunner.h"
#include "IOvQuenletExport.h"
#include "LocalPlugService.h"
#include "QuenletTestSupport.h"
#include "WorkingEnvBlock.h"

using namespace std::chrono_literals;

namespace {

// Shared by the service and Params; with differing keys the list request would be answered with
// "bad sign".
const char kKey[] = "K1234567890abcdefghi";

// A successful reply that leaves nothing to download.
std::string EmptyList() {
    return R"({"code":200,"msg":"","data":[]})";
}

// A missing file gives no lines, which the tests below read as "the plug-in was never called".
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The condition is tested before the clock, so one that already holds returns at once. It runs
// repeatedly and must bear that.
template <typename F>
bool WaitFor(F&& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

// A waiting push from the runner's own thread has to run at once, because queueing it would make
// the thread wait for itself. A push without waiting goes to the end of the queue, so B-later
// comes after C although B pushed it before C ran.
TEST(EventRunner, JobsRunInOrderAndNestedWaitsRunInline) {
    BLLEventRunner runner;
    std::vector<std::string> order;
    std::promise<void> done;
    // A holds the runner until every job below is queued, so that B finds C waiting whatever the threads'
    // timing.
    std::promise<void> queued;
    // The future is shared because a std::function needs a copyable callable, and a plain future
    // cannot be copied.
    runner.PushEvent(
        [&, all = queued.get_future().share()] {
            all.wait();
            order.push_back("A");
        },
        false);
    runner.PushEvent(
        [&] {
            order.push_back("B");
            runner.PushEvent([&] { order.push_back("B-later"); }, false);
            runner.PushEvent([&] { order.push_back("B-inline"); }, true);
            order.push_back("B-end");
        },
        false);
    runner.PushEvent([&] { order.push_back("C"); }, false);
    // Queued behind B-later, which B pushed while C was already waiting.
    runner.PushEvent([&] { runner.PushEvent([&] { done.set_value(); }, false); }, false);
    queued.set_value();
    done.get_future().wait();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "B-inline", "B-end", "C", "B-later"}));
}

// The return value tells whether the job ran to its end. The second push shows that the exception
// did not end the runner's thread.
TEST(EventRunner, WaitingCallerIsReleasedWhenItsJobThrows) {
    BLLEventRunner runner;
    EXPECT_FALSE(runner.PushEvent([] { throw std::runtime_error("x"); }, true));
    bool ran = false;
    EXPECT_TRUE(runner.PushEvent([&] { ran = true; }, true));
    EXPECT_TRUE(ran);
}

// The first job occupies the runner, the waiter's job is queued behind it, and then the runner is
// destroyed. The queued job must be dropped and its caller woken with false; otherwise the caller
// would wait for a job that never runs.
TEST(EventRunner, WaitingCallerIsReleasedWhenItsJobIsDropped) {
    auto runner = std::make_unique<BLLEventRunner>();
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    runner->PushEvent(
        [&] {
            entered.set_value();
            released.wait();
        },
        false);
    entered.get_future().wait();
    std::atomic<bool> ran{false};
    // The waiter uses a plain pointer because the unique_ptr itself is reset on another thread.
    BLLEventRunner* raw = runner.get();
    auto waiter = std::async(std::launch::async, [&] { return raw->PushEvent([&] { ran = true; }, true); });
    // The pauses give the waiter time to queue its job and the destructor time to begin before the
    // first job is let go.
    std::this_thread::sleep_for(100ms);
    auto destroyer = std::async(std::launch::async, [&] { runner.reset(); });
    std::this_thread::sleep_for(100ms);
    release.set_value();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    EXPECT_FALSE(ran);
    // The destructor must have finished before the Set below, which would otherwise still find the
    // listener in place.
    destroyer.wait();
    // The user-information listener went with the runner.
    GetWorkingEnvBlock().m_strUserInfo.Set(L"after the runner");
}

TEST(EventRunner, StopWhileTheTransferThreadAsksForLoadingDoesNotDeadlock) {
    LocalPlugService service(kKey);
    service.SetListReply(EmptyList());
    TempFolder dir;
    WorkingEnvBlock& env = GetWorkingEnvBlock();
    env.m_strServerBase.Set(Utf8ToWideString(service.Base()));
    env.m_strSaveDir.Set(dir.WPath());
    // The pause cycles through 0 to 4 ms, so that over 20 rounds the stop meets the list request
    // at different stages. Stopping on another thread turns a deadlock into a failed wait.
    for (int round = 0; round < 20; ++round) {
        BLLEventRunner runner;
        runner.StartPlugServer(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        auto stop = std::async(std::launch::async, [&] { runner.StopPlugServer(); });
        ASSERT_EQ(stop.wait_for(10s), std::future_status::ready) << "round " << round;
    }
}

// Loads the host library at run time and reaches it only through its two exported functions, as a
// real host program would. Each test gets its own folder for the call log, the data and the
// downloads.
class HostLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables are set before the library is loaded: the test plug-in logs its calls to
        // the first, and the second moves the host's default data folder into the test's own.
        setenv("QUENLET_TEST_PLUG_LOG", (dir / "calls.log").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        // RTLD_NOW makes an unresolved symbol fail here instead of at some later call. RTLD_LOCAL
        // keeps the library's symbols from serving libraries loaded afterwards.
        module = dlopen(QUENLET_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        get = reinterpret_cast<IOvQuenletExport* (*)()>(dlsym(module, "GetQuenletExport"));
        free = reinterpret_cast<void (*)()>(dlsym(module, "FreeQuenletExport"));
        ASSERT_TRUE(get && free);
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed, and then the pointer may still be null.
        if (free) free();
        // The library stays loaded: its logger map lives as long as the module by design, and once
        // unloaded it would only show up as a leak.
    }

    // An empty saveDir leaves "savedir" out altogether. Entries in extra replace those of the same
    // name. The values of doloadinfo and mainhwnd turn up again in the plug-in's log.
    std::wstring Params(const std::string& saveDir, const nlohmann::json& extra = nlohmann::json::object()) {
        nlohmann::json params = {
            {"m_id", "mid"}, {"package_name", "corvane"}, {"u_id", "u1"},  {"version_information", "1"},
            {"key", kKey},   {"doloadinfo", {{"a", 1}}},  {"mainhwnd", 77}};
        if (!saveDir.empty()) params["savedir"] = saveDir;
        params.update(extra);
        return Utf8ToWideString(params.dump());
    }

    // Serves the test plug-in as an archive package "plug.zip".
    std::string ServePluginPackage(LocalPlugService& service, LocalPlugService::Mode mode) {
        const std::string zip = MakeZip({{"plugmain.so", ReadFileBytes(QUENLET_TEST_PLUGIN)}});
        service.AddPackage("/pkg/plug.zip", zip, mode);
        // Hash and size are taken from the whole archive, so in the cut-short or slow modes they
        // still describe the complete file. The caller has to pass the returned list reply to the
        // service itself.
        nlohmann::json item = {{"name", "plug.zip"},      {"url", "/pkg/plug.zip"},  {"md5", Md5Hex(zip)},
                               {"file_size", zip.size()}, {"platform", "linux_x64"}, {"version", "3"}};
        return nlohmann::json({{"code", 200}, {"msg", ""}, {"data", {item}}}).dump();
    }

    TempFolder dir;
    void* module = nullptr;
    IOvQuenletExport* (*get)() = nullptr;
    void (*free)() = nullptr;
};

// What is set before the start is kept and handed to the plug-in once it is loaded: the user
// information before Start, the two events after it and marked as replayed. Later events arrive
// marked as live.
TEST_F(HostLibraryTest, PluginSeesItsCallsInOrderWithReplayedEvents) {
    LocalPlugService service(kKey);
    service.SetListReply(ServePluginPackage(service, LocalPlugService::Mode::Normal));
    IOvQuenletExport* host = get();
    ASSERT_EQ(host, get());
    host->SetUserInfo(L"user-1");
    host->NotifyWorkingEnv(0, L"");
    host->NotifyWorkingEnv(6, L"x");
    ASSERT_EQ(
        host->StartPlugServer(Utf8ToWideString(service.Base()).c_str(), Params(dir / "Plug").c_str(), false),
        0);
    const std::string log = dir / "calls.log";
    // Eight lines are Init, four Set calls, Start and two replayed events. Sending the live event
    // sooner could get it replayed as well. The live event, the new user and Stop then make 11.
    ASSERT_TRUE(WaitFor([&] { return ReadLines(log).size() >= 8; })) << ReadFileBytes(log);
    host->NotifyWorkingEnv(2, L"live");
    host->SetUserInfo(L"user-2");
    // An unchanged value is not passed on, so this adds no line to the log.
    host->SetUserInfo(L"user-2");
    host->StopPlugServer();
    std::vector<std::string> lines = ReadLines(log);
    ASSERT_EQ(lines.size(), 11u) << ReadFileBytes(log);
    EXPECT_EQ(lines[0], "Init");
    EXPECT_EQ(lines[1].rfind("SetPlugInfo {", 0), 0u);
    EXPECT_NE(lines[1].find("\"proinfo\":{\"cmsdomain\""), std::string::npos);
    const std::vector<std::string> rest(lines.begin() + 2, lines.end());
    EXPECT_EQ(rest,
              (std::vector<std::string>{"SetLoadInfo {\"a\":1}", "SetMainWindow 77", "SetUserInfo user-1",
                                        "Start", "OnWorkingEnv 0  replayed", "OnWorkingEnv 6 x replayed",
                                        "OnWorkingEnv 2 live live", "SetUserInfo user-2", "Stop"}));
    EXPECT_TRUE(Exists(dir / "Plug/plug.zip_dir/plugmain.so"));
}

// The bad parameters are text that is no JSON, JSON that is no object, and two fields of the wrong
// type.
TEST_F(HostLibraryTest, BadParametersGiveMinusOneAndNoFolderMeansTheHostsOwn) {
    LocalPlugService service(kKey);
    service.SetListReply(EmptyList());
    IOvQuenletExport* host = get();
    const std::wstring base = Utf8ToWideString(service.Base());
    for (const wchar_t* bad : {L"abc", L"[1,2]", L"{\"m_id\":5}", L"{\"mainhwnd\":\"x\"}"}) {
        EXPECT_EQ(host->StartPlugServer(base.c_str(), bad, false), -1) << bad;
    }
    EXPECT_EQ(host->StartPlugServer(base.c_str(), Params("").c_str(), false), 0);
    // This lies below XDG_DATA_HOME, which SetUp pointed at the test's folder.
    EXPECT_TRUE(Exists(dir / "data/Corvane/Quenlet"));
    host->StopPlugServer();
    // Freeing twice must be harmless, and a later get has to give an export again. TearDown frees
    // once more after that.
    free();
    free();
    EXPECT_NE(get(), nullptr);
}

TEST_F(HostLibraryTest, StopDuringSlowDownloadReturnsPromptly) {
    LocalPlugService service(kKey);
    service.SetListReply(ServePluginPackage(service, LocalPlugService::Mode::Slow));
    IOvQuenletExport* host = get();
    ASSERT_EQ(
        host->StartPlugServer(Utf8ToWideString(service.Base()).c_str(), Params(dir / "Plug").c_str(), false),
        0);
    // The request is counted before the answer begins, so the pause below lets some bytes arrive
    // and the stop falls into the transfer.
    ASSERT_TRUE(WaitFor([&] { return service.Requests("/pkg/plug.zip") == 1; }));
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    host->StopPlugServer();
    // At 50 ms a byte only about 40 bytes pass in 2 seconds, far fewer than the package has, so
    // the download cannot simply have finished.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // A partial download must not stay under the final name, where it could pass for a complete
    // package.
    EXPECT_FALSE(Exists(dir / "Plug/plug.zip"));
    EXPECT_TRUE(ReadLines(dir / "calls.log").empty());
}

// Hash and size are right, so the package passes the download checks and is refused only when
// unpacked. From "Plug/evil.zip_dir" the entry would land in the test's own folder.
TEST_F(HostLibraryTest, ZipSlipPackageWritesNothingOutsideAndIsNotLoaded) {
    LocalPlugService service(kKey);
    const std::string zip =
        MakeZip({{"../../escaped.txt", "owned"}, {"plugmain.so", ReadFileBytes(QUENLET_TEST_PLUGIN)}});
    service.AddPackage("/pkg/evil.zip", zip);
    nlohmann::json item = {{"name", "evil.zip"},
                           {"url", "/pkg/evil.zip"},
                           {"md5", Md5Hex(zip)},
                           {"file_size", zip.size()},
                           {"platform", "linux_x64"}};
    service.SetListReply(nlohmann::json({{"code", 200}, {"msg", ""}, {"data", {item}}}).dump());
    IOvQuenletExport* host = get();
    ASSERT_EQ(
        host->StartPlugServer(Utf8ToWideString(service.Base()).c_str(), Params(dir / "Plug").c_str(), false),
        0);
    ASSERT_TRUE(WaitFor([&] { return Exists(dir / "Plug/evil.zip"); }));
    // That something does not happen cannot be waited for, so unpacking and loading get a fixed
    // time in which they would have shown.
    std::this_thread::sleep_for(500ms);
    host->StopPlugServer();
    EXPECT_FALSE(Exists(dir / "escaped.txt"));
    EXPECT_FALSE(Exists(dir / "Plug/escaped.txt"));
    // One bad entry condemns the whole package: the folder is not left behind, although
    // plugmain.so itself is a working plug-in.
    EXPECT_FALSE(Exists(dir / "Plug/evil.zip_dir"));
    EXPECT_TRUE(ReadLines(dir / "calls.log").empty());
}
