// The program's side of the plug-in host, with the real library loaded from a program folder of the
// test's own and a loopback plug-in service that serves the test plug-in, which writes down each call
// it gets: the start parameters, the user, the events, the stop; the second file name; a missing
// library; an unconfigured service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "LocalPlugService.h"
#include "QuenletTestSupport.h"
#include "app/account/ServiceAddress.h"
#include "app/online/QuenletClient.h"
#include "app/shell/ScriptedAccount.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kKey[] = "K1234567890abcdefghi";

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool WaitForLines(const std::string& path, size_t count) {
    for (int i = 0; i < 2000 && ReadLines(path).size() < count; ++i) std::this_thread::sleep_for(10ms);
    return ReadLines(path).size() >= count;
}

class QuenletClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUENLET_TEST_PLUG_LOG", log.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        fs::create_directories(programFolder);
        account.identity[kIdentityModuleId] = L"mod-7";
        account.identity[kIdentityVersion] = L"959";
        account.identity[kIdentityAppKey] = Utf8ToWideString(kKey);
        account.settings[L"package_name"] = L"corvane";
        account.texts[L"resource_document"] = L"{\"res\":[1,\"two\"]}";
        account.userId = L"user-1";
    }
    void TearDown() override { UnloadQuenlet(slot); }

    // The program folder holds the library under `name`.
    void PlaceLibrary(const std::string& name) { fs::copy_file(QUENLET_LIBRARY, programFolder + "/" + name); }

    // The service serves the test plug-in as the one package of its list.
    void ServePlugin() {
        const std::string zip = MakeZip({{"plugmain.so", ReadFileBytes(QUENLET_TEST_PLUGIN)}});
        service.AddPackage("/pkg/plug.zip", zip);
        const nlohmann::json item = {{"name", "plug.zip"},      {"url", "/pkg/plug.zip"},
                                     {"md5", Md5Hex(zip)},      {"file_size", zip.size()},
                                     {"platform", "linux_x64"}, {"version", "3"}};
        service.SetListReply(nlohmann::json({{"code", 200}, {"msg", ""}, {"data", {item}}}).dump());
        account.settings[service_key::kPlugins] = Utf8ToWideString(service.Base());
    }

    // Starts the host and sends event 0 while the service holds the plug-in list back: the event waits
    // for the load, and the plug-in gets its user, its start and the event replayed. (An event that comes
    // after the load goes to the plug-in live, without a start.)
    void StartWithEventZeroPending() {
        service.HoldListReply();
        StartQuenlet(slot, configPath, programFolder);
        NotifyQuenletEvent(slot, 0);
        service.ReleaseListReply();
    }

    TempFolder dir;
    const std::string log = dir / "calls.log";
    const std::string programFolder = dir / "program";
    const std::wstring configPath = Utf8ToWideString(dir / "config.ini");
    LocalPlugService service{kKey};
    ScriptedAccount account;
    QuenletLoader* slot = nullptr;
};

TEST_F(QuenletClientTest, HostGetsProductUserAndEventsAndItsPluginRunsUntilUnload) {
    PlaceLibrary("libQuenlet.so");
    ServePlugin();
    StartWithEventZeroPending();
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->IsLoaded());
    // Init, plug-in info, load info, main window, the host's user so far, start, event 0.
    ASSERT_TRUE(WaitForLines(log, 7)) << ReadFileBytes(log);
    SetQuenletUserInfo(slot);
    NotifyQuenletEvent(slot, 6);
    UnloadQuenlet(slot);
    EXPECT_EQ(slot, nullptr);

    EXPECT_TRUE(service.LastSignatureValid());
    const auto query = service.LastQuery();
    EXPECT_EQ(query.at("m_id"), "mod-7");
    EXPECT_EQ(query.at("package_name"), "corvane");
    EXPECT_EQ(query.at("u_id"), "user-1");
    EXPECT_EQ(query.at("version_information"), "959");
    // The plug-in folder is "Plug" beside the settings file.
    EXPECT_TRUE(Exists(dir / "Plug/plug.zip_dir/plugmain.so"));

    const std::vector<std::string> lines = ReadLines(log);
    ASSERT_EQ(lines.size(), 10u) << ReadFileBytes(log);
    EXPECT_EQ(lines[0], "Init");
    const nlohmann::json info = nlohmann::json::parse(lines[1].substr(lines[1].find(' ') + 1));
    EXPECT_EQ(info["proinfo"]["cmsdomain"], service.Base());
    EXPECT_EQ(info["proinfo"]["key"], kKey);
    const std::vector<std::string> rest(lines.begin() + 2, lines.end());
    EXPECT_EQ(rest,
              (std::vector<std::string>{"SetLoadInfo [1,\"two\"]", "SetMainWindow 0", "SetUserInfo ", "Start",
                                        "OnWorkingEnv 0  replayed", "SetUserInfo {\"u_id\":\"user-1\"}",
                                        "OnWorkingEnv 6  live", "Stop"}));
}

// The user data the host hands its plug-ins: the account record, or the detail record when there is one,
// with "u_id" always the user id; a record that is no JSON object is passed over.
TEST_F(QuenletClientTest, PluginsGetTheUsersRecordWithItsId) {
    PlaceLibrary("libQuenlet.so");
    ServePlugin();
    StartWithEventZeroPending();
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(WaitForLines(log, 7)) << ReadFileBytes(log);
    struct Case {
        const wchar_t* account;
        const wchar_t* detail;
        const char* given;
    };
    const Case cases[] = {
        {L"", L"", R"({"u_id":"user-1"})"},
        {LR"({"name":"A","u_id":"someone else"})", L"", R"({"name":"A","u_id":"user-1"})"},
        {LR"({"name":"A"})", LR"({"vip":1})", R"({"u_id":"user-1","vip":1})"},
        {LR"({"name":"A"})", L"not json", R"({"name":"A","u_id":"user-1"})"},
        {L"[1,2]", LR"("text")", R"({"u_id":"user-1"})"},
    };
    size_t lines = 7;
    for (const Case& c : cases) {
        account.accountRecord = c.account;
        account.detailRecord = c.detail;
        SetQuenletUserInfo(slot);
        ASSERT_TRUE(WaitForLines(log, ++lines)) << ReadFileBytes(log);
        EXPECT_EQ(ReadLines(log).back(), std::string("SetUserInfo ") + c.given);
    }
    UnloadQuenlet(slot);
}

// A resource document without "res", or no JSON object at all, gives the host no load info; the second
// library name is tried when the first is missing. One process per case: the host keeps its parameters
// for the life of the process.
class QuenletResourceDocumentTest : public QuenletClientTest,
                                    public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(QuenletResourceDocumentTest, SecondNameLoadsAndTheHostGetsNoLoadInfo) {
    PlaceLibrary("Quenlet.node");
    ServePlugin();
    account.texts[L"resource_document"] = GetParam();
    StartQuenlet(slot, configPath, programFolder);
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->IsLoaded());
    ASSERT_TRUE(WaitForLines(log, 4)) << ReadFileBytes(log);
    UnloadQuenlet(slot);
    EXPECT_EQ(ReadLines(log)[2], "SetLoadInfo ") << ReadFileBytes(log);
}

INSTANTIATE_TEST_SUITE_P(Documents, QuenletResourceDocumentTest,
                         ::testing::Values(L"{\"other\":1}", L"not json", L"[{\"res\":1}]"));

TEST_F(QuenletClientTest, WithoutTheLibraryEveryCallDoesNothingAndTheProgramRunsOn) {
    ServePlugin();
    StartQuenlet(slot, configPath, programFolder);
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->IsLoaded());
    NotifyQuenletEvent(slot, 0);
    SetQuenletUserInfo(slot);
    UnloadQuenlet(slot);
    EXPECT_EQ(slot, nullptr);
    UnloadQuenlet(slot);
    NotifyQuenletEvent(slot, 6);
    EXPECT_EQ(service.Requests("/api/plugin"), 0);
    EXPECT_FALSE(Exists(log));
}

// No plug-in service configured (or one that is refused): the library is not even loaded.
TEST_F(QuenletClientTest, UnconfiguredOrRefusedServiceLoadsNothing) {
    PlaceLibrary("libQuenlet.so");
    ServePlugin();
    for (const wchar_t* base : {L"", L"http://example.com/"}) {
        account.settings[service_key::kPlugins] = base;
        StartQuenlet(slot, configPath, programFolder);
        EXPECT_EQ(slot, nullptr);
    }
    EXPECT_EQ(service.Requests("/api/plugin"), 0);
}

}  // namespace
