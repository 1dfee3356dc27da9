// The download manager against the loopback plug-in service: the signed list request, the filtered
// list, bringing the plug-in folder in line, downloads good and bad, hostile names and stopping.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "BLLPlugDownLoadMgr.h"
#include "HostFolder.h"
#include "LocalPlugService.h"
#include "PackageHelpers.h"
#include "QuenletTestSupport.h"
#include "WorkingEnvBlock.h"

namespace {

// The service is built with this key and SetUp puts the same one into the working environment, so
// a request signed there verifies here. The list test also expects to find it in the plug-in info
// JSON.
const char kKey[] = "K1234567890abcdefghi";

// An aggregate filled by position: name, url, md5, platform, version, size. The tests depend on
// that order, and the defaults for platform and version describe an item that passes the list
// filter.
struct PackageItem {
    std::string name, url, md5, platform = "linux_x64", version = "1";
    uint64_t size = 0;
};

// An empty name leaves the "name" key out altogether rather than sending an empty string, which is
// how a test gets an item known by its URL alone. With no items the reply still carries an empty
// "data" array, not null.
std::string ListReply(const std::vector<PackageItem>& items) {
    nlohmann::json data = nlohmann::json::array();
    for (const PackageItem& item : items) {
        nlohmann::json j = {{"url", item.url},
                            {"md5", item.md5},
                            {"file_size", item.size},
                            {"platform", item.platform},
                            {"version", item.version}};
        if (!item.name.empty()) j["name"] = item.name;
        data.push_back(j);
    }
    return nlohmann::json({{"code", 200}, {"msg", ""}, {"data", data}}).dump();
}

// The working environment is shared by all tests of the process and some tests overwrite its key
// or server base, so SetUp writes every value they rely on again. The service is declared after
// the folder and is therefore destroyed before the folder is deleted.
class PackagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        WorkingEnvBlock& env = GetWorkingEnvBlock();
        env.m_strServerBase.Set(Utf8ToWideString(service.Base()));
        env.m_strKey.Set(Utf8ToWideString(kKey));
        env.m_strMid.Set(L"mid-1");
        env.m_strPackageName.Set(L"corvane");
        env.m_strUid.Set(L"");
        env.m_strVersionInfo.Set(L"1.0 beta");
        env.m_strSaveDir.Set(plugDir());
        // The folder has to exist before a test plants files in it, since several do so before a
        // manager is started.
        CreateDirectoryRecursive(plugDir());
    }

    std::wstring plugDir() const { return root.WPath() + L"/Plug"; }
    std::string plugPath(const std::string& name) const { return root / "Plug/" + name; }

    // One start of the manager until its transfers are done; returns whether the load callback ran.
    bool RunOnce(BLLPlugDownLoadMgr& manager, bool downloads) {
        // The callback holds a reference to this local promise and may fulfil it only once: a
        // second set_value would throw. So a passing run also means that the callback did not come
        // twice.
        std::promise<void> done;
        manager.StartQuery([&done] { done.set_value(); }, downloads);
        // The limit turns a callback that never comes into a false return, and so into a failed
        // assertion, instead of a hung test run.
        const bool finished =
            done.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // Stop is called on the timeout path too, before the promise that the callback refers to
        // goes out of scope.
        manager.Stop();
        return finished;
    }

    // The order of the manager's list is kept, so comparisons with a vector check order as well as
    // content.
    std::vector<std::wstring> Names(const BLLPlugDownLoadMgr& manager) {
        std::vector<std::wstring> names;
        for (const PlugInfo& info : manager.PlugList()) names.push_back(info.name);
        return names;
    }

    // A package the service serves, and its list item.
    PackageItem Serve(const std::string& name, const std::string& bytes,
                      LocalPlugService::Mode mode = LocalPlugService::Mode::Normal) {
        // The MD5 and size in the returned item describe the full bytes whatever the mode is. A
        // truncated or missing package is therefore announced as if it were whole, and the manager
        // has to notice the difference itself. Tests that need a wrong announcement change the
        // returned item afterwards.
        service.AddPackage("/pkg/" + name, bytes, mode);
        return PackageItem{name,        service.Base() + "/pkg/" + name, Md5Hex(bytes), "linux_x64", "1",
                           bytes.size()};
    }

    TempFolder root;
    LocalPlugService service{kKey};
};

}  // namespace

TEST_F(PackagesTest, ListRequestIsSignedAsTheServiceChecksIt) {
    // An empty list is enough here, because only the request is examined. It also gives the "data
    // is empty" error checked below, and the load callback must come despite that error.
    service.SetListReply(ListReply({}));
    BLLPlugDownLoadMgr manager;
    ASSERT_TRUE(RunOnce(manager, false));
    EXPECT_TRUE(service.LastSignatureValid());
    const auto query = service.LastQuery();
    std::set<std::string> keys;
    for (const auto& entry : query) keys.insert(entry.first);
    // Comparing whole sets makes an additional parameter fail just as a missing one does.
    EXPECT_EQ(keys, (std::set<std::string>{"m_id", "nonce_str", "package_name", "server", "sign", "u_id",
                                           "version_information"}));
    EXPECT_EQ(query.at("version_information"), "1.0 beta");
    EXPECT_EQ(query.at("server"), "1");
    // The user id is empty in the environment, and the parameter must still be sent with an empty
    // value instead of being dropped.
    EXPECT_EQ(query.at("u_id"), "");
    EXPECT_EQ(manager.LastError(), L"Data数据为空");

    // Another key: the service refuses the signature and the refusal text is kept.
    GetWorkingEnvBlock().m_strKey.Set(L"wrong");
    BLLPlugDownLoadMgr refused;
    // A refused list still has to end in the load callback; otherwise RunOnce would wait out its
    // limit and return false.
    ASSERT_TRUE(RunOnce(refused, false));
    EXPECT_FALSE(service.LastSignatureValid());
    EXPECT_EQ(refused.LastError(), L"bad sign");
    EXPECT_TRUE(refused.PlugList().empty());
}

TEST_F(PackagesTest, ListIsFilteredAndHostileNamesRefused) {
    // Three of the nine items may pass. Items 0 and 2 put the version limit for "1.0 beta" between
    // 100 and 101, and item 3 shows that a version without digits is no reason to refuse. Item 1
    // differs from the platform name only in case and must go. Items 5 to 7 carry path parts or
    // the manifest's own name, and item 8 is one byte over the size limit.
    std::vector<PackageItem> items(9);
    items[0] = {"good.zip", "/pkg/good.zip", "", "linux_x64", "100", 1};
    items[1] = {"case.zip", "/pkg/case.zip", "", "Linux_x64", "1", 1};
    items[2] = {"new.zip", "/pkg/new.zip", "", "linux_x64", "101", 1};
    items[3] = {"nodigits.zip", "/pkg/n.zip", "", "linux_x64", "beta", 1};
    items[4] = {"", "/pkg/x.so", "", "linux_x64", "1", 1};
    items[5] = {"../escape.zip", "/pkg/e.zip", "", "linux_x64", "1", 1};
    items[6] = {"..\\..\\x.zip", "/pkg/e.zip", "", "linux_x64", "1", 1};
    items[7] = {".quenlet-manifest", "/pkg/e.zip", "", "linux_x64", "1", 1};
    items[8] = {"huge.zip", "/pkg/h.zip", "", "linux_x64", "1", kMaxPackageBytes + 1};
    service.SetListReply(ListReply(items));
    BLLPlugDownLoadMgr manager;
    ASSERT_TRUE(RunOnce(manager, false));
    // The second-last item of this expectation has no digits in its version; the last comes from
    // the nameless item, whose name is made from its URL /pkg/x.so and is expected as xxx.so.
    EXPECT_EQ(Names(manager), (std::vector<std::wstring>{L"good.zip", L"nodigits.zip", L"xxx.so"}));
    const std::wstring info = manager.PlugList()[0].infoJson;
    EXPECT_NE(info.find(L"\"proinfo\":{"), std::wstring::npos);
    EXPECT_NE(info.find(L"\"uninstall\":false"), std::wstring::npos);
    EXPECT_NE(info.find(L"\"key\":\"K1234567890abcdefghi\""), std::wstring::npos);
}

TEST_F(PackagesTest, BadRepliesSetTheLastError) {
    struct Case {
        std::string body;
        std::wstring error;
        // How many items must stay in the list although an error is reported. In the last case the
        // first item is well formed and the second has a text as its size, so one item remains and
        // the error is set as well.
        size_t listed;
    } cases[] = {
        {"not json", L"返回数据异常", 0},
        {"[1,2]", L"数据异常", 0},
        {R"({"code":200,"msg":""})", L"返回数据异常", 0},
        {R"({"code":403,"msg":"denied","data":null})", L"denied", 0},
        {R"({"code":200,"msg":"","data":[]})", L"Data数据为空", 0},
        {R"({"code":200,"msg":"","data":[{"name":"a.zip","url":"/a.zip","platform":"linux_x64","file_size":1},)"
         R"({"name":"b.zip","platform":"linux_x64","file_size":"big"}]})",
         L"数据异常", 1},
    };
    for (const Case& c : cases) {
        service.SetListReply(c.body);
        // A new manager for each body keeps an error or a list left by the previous case from
        // satisfying this one.
        BLLPlugDownLoadMgr manager;
        ASSERT_TRUE(RunOnce(manager, false));
        EXPECT_EQ(manager.LastError(), c.error) << c.body;
        EXPECT_EQ(manager.PlugList().size(), c.listed) << c.body;
    }
}

// Downloads are off, so whatever changes in the folder comes from the sync alone, and a package
// that it removes is not fetched again to hide the removal.
TEST_F(PackagesTest, FolderSyncKeepsRepairsAndDeletesOnlyWhatTheHostMade) {
    const std::string zipBytes = MakeZip({{"plugmain.so", "library bytes"}, {"data.txt", "data"}});
    PackageItem kept = Serve("kept.zip", zipBytes);
    PackageItem repaired = Serve("repaired.zip", zipBytes);
    PackageItem changed = Serve("changed.zip", zipBytes);
    // Each package is laid out as a finished earlier run would leave it: the archive, its
    // extraction in a folder named after it with "_dir" added, and both names in the manifest. The
    // manifest entries are what mark them as the host's own.
    for (const char* name : {"kept.zip", "repaired.zip", "changed.zip"}) {
        WriteFileBytes(plugPath(name), zipBytes);
        ASSERT_TRUE(ExtractAll(plugDir() + L"/" + Utf8ToWideString(name),
                               plugDir() + L"/" + Utf8ToWideString(name) + L"_dir"));
        ManifestAdd(plugDir(), Utf8ToWideString(name));
        ManifestAdd(plugDir(), Utf8ToWideString(name) + L"_dir");
    }
    // The archive stays intact and only the extracted copy is damaged, so the data can be restored
    // from the archive on disk.
    WriteFileBytes(plugPath("repaired.zip_dir/data.txt"), "DAMAGED");
    // One extra byte is enough to break both the listed MD5 and the listed size. The archive can
    // no longer vouch for its extraction, so both must disappear.
    WriteFileBytes(plugPath("changed.zip"), zipBytes + "x");
    // Left by the host earlier, no longer listed.
    WriteFileBytes(plugPath("stale.so"), "old");
    ManifestAdd(plugDir(), L"stale.so");
    // Not the host's: never touched.
    WriteFileBytes(plugPath("users-notes.txt"), "mine");
    CreateDirectoryRecursive(plugDir() + L"/users-folder");

    service.SetListReply(ListReply({kept, repaired, changed}));
    BLLPlugDownLoadMgr manager;
    ASSERT_TRUE(RunOnce(manager, false));

    EXPECT_EQ(ReadFileBytes(plugPath("kept.zip_dir/data.txt")), "data");
    // This must read "data" again and not "DAMAGED", which shows that an existing extraction is
    // compared with its archive or renewed, not just found to be there.
    EXPECT_EQ(ReadFileBytes(plugPath("repaired.zip_dir/data.txt")), "data");
    EXPECT_TRUE(Exists(plugPath("kept.zip")));
    EXPECT_FALSE(Exists(plugPath("changed.zip")));
    EXPECT_FALSE(Exists(plugPath("changed.zip_dir")));
    EXPECT_FALSE(Exists(plugPath("stale.so")));
    EXPECT_TRUE(Exists(plugPath("users-notes.txt")));
    EXPECT_TRUE(Exists(plugPath("users-folder")));
    const auto manifest = ManifestNames(plugDir());
    // The manifest has to follow the folder: a deleted file loses its entry, while a kept
    // extraction retains its own. Otherwise a later file of the user's with the old name would
    // count as the host's.
    EXPECT_EQ(manifest.count(L"stale.so"), 0u);
    EXPECT_EQ(manifest.count(L"kept.zip_dir"), 1u);
}

TEST_F(PackagesTest, DownloadsAreVerifiedBeforeTheyReplaceAnything) {
    const std::string good = MakeZip({{"plugmain.so", "good"}});
    PackageItem fresh = Serve("fresh.zip", good);
    fresh.url = "/pkg/fresh.zip";  // relative to the service base
    PackageItem wrongMd5 = Serve("wrongmd5.zip", good);
    // The bytes arrive complete and only the announced hash is wrong, so the MD5 comparison alone
    // has to refuse this one.
    wrongMd5.md5 = Md5Hex("something else");
    PackageItem truncated = Serve("truncated.zip", good, LocalPlugService::Mode::Truncated);
    PackageItem missing = Serve("missing.zip", good, LocalPlugService::Mode::NotFound);
    PackageItem tooLong = Serve("toolong.zip", good);
    // The MD5 is right here and the service sends one byte more than announced, so the refusal
    // must come from the size.
    tooLong.size = good.size() - 1;
    // A verified package that is already there survives a failed fetch.
    PackageItem working = Serve("working.zip", good, LocalPlugService::Mode::NotFound);
    WriteFileBytes(plugPath("working.zip"), good);
    ManifestAdd(plugDir(), L"working.zip");

    service.SetListReply(ListReply({fresh, wrongMd5, truncated, missing, tooLong, working}));
    BLLPlugDownLoadMgr manager;
    ASSERT_TRUE(RunOnce(manager, true));

    EXPECT_EQ(ReadFileBytes(plugPath("fresh.zip")), good);
    EXPECT_EQ(ReadFileBytes(plugPath("working.zip")), good);
    // Neither the final name nor the ".part" file may remain after a failure; a leftover partial
    // file would be clutter that nobody owns.
    for (const char* name : {"wrongmd5.zip", "truncated.zip", "missing.zip", "toolong.zip"}) {
        EXPECT_FALSE(Exists(plugPath(name))) << name;
        EXPECT_FALSE(Exists(plugPath(std::string(name) + ".part"))) << name;
    }
    // Exactly one request: a transfer that succeeded is not repeated.
    EXPECT_EQ(service.Requests("/pkg/fresh.zip"), 1);
    const auto manifest = ManifestNames(plugDir());
    // The whole set is compared, so an entry for any of the four failed packages would fail here
    // too.
    EXPECT_EQ(manifest, (std::set<std::wstring>{L"fresh.zip", L"working.zip"}));
}

TEST_F(PackagesTest, OnlyAddressesOfTheRuleAreFetched) {
    const std::string bytes = MakeZip({{"plugmain.so", "x"}});
    // The same package over plain http elsewhere on the loopback network, which is not the loopback host.
    LocalPlugService other(kKey, "127.0.0.2");
    other.AddPackage("/pkg/far.zip", bytes);
    const PackageItem far{"far.zip",   other.Base() + "/pkg/far.zip", Md5Hex(bytes), "linux_x64", "1",
                          bytes.size()};
    // A local file: a FIFO, whose reader a writer sees (and then lets go on).
    const std::string fifo = root / "fifo";
    // This assertion comes before the writer thread exists, so leaving the test here is harmless;
    // a later one has to wait until the thread is joined.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const PackageItem file{"file.zip", "file://" + fifo, Md5Hex(bytes), "linux_x64", "1", bytes.size()};
    // Both flags are shared between the writer thread and the test thread and so must be atomic.
    std::atomic<bool> done{false}, opened{false};
    std::thread writer([&] {
        while (!done) {
            // Opening a FIFO for writing without blocking fails as long as nobody has it open for
            // reading. A valid descriptor therefore proves that the manager opened the file
            // address. Closing it at once gives such a reader its end of file, so even a failing
            // run does not hang.
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                opened = true;
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The control item: it shows that the manager did work through the list and that the other two
    // were passed over by choice.
    const PackageItem near = Serve("near.zip", bytes);
    service.SetListReply(ListReply({far, file, near}));
    BLLPlugDownLoadMgr manager;
    const bool ran = RunOnce(manager, true);
    // The thread is ended and joined before the result is asserted. ASSERT_TRUE returns from the
    // test on failure, and destroying a thread that is still joinable would terminate the whole
    // process.
    done = true;
    writer.join();
    ASSERT_TRUE(ran);
    EXPECT_FALSE(opened);
    EXPECT_EQ(Names(manager), std::vector<std::wstring>{L"near.zip"});
    EXPECT_EQ(other.Requests("/pkg/far.zip"), 0);
    EXPECT_FALSE(Exists(plugPath("far.zip")));
    EXPECT_FALSE(Exists(plugPath("file.zip")));
    EXPECT_EQ(ReadFileBytes(plugPath("near.zip")), bytes);

    // A service base of that kind: not even the list is asked for.
    other.SetListReply(ListReply({far}));
    GetWorkingEnvBlock().m_strServerBase.Set(Utf8ToWideString(other.Base()));
    BLLPlugDownLoadMgr refused;
    ASSERT_TRUE(RunOnce(refused, true));
    EXPECT_EQ(other.Requests("/api/plugin"), 0);
    EXPECT_TRUE(refused.PlugList().empty());
}

TEST_F(PackagesTest, HostileNamesWriteNothingOutsideTheFolder) {
    const std::string bytes = MakeZip({{"plugmain.so", "x"}});
    PackageItem escape = Serve("escape.zip", bytes);
    escape.name = "../escape.zip";
    PackageItem absolute = Serve("abs.zip", bytes);
    // An absolute path inside the temporary folder but outside the plug-in folder, so a stray
    // write would show up in the listing of the root below.
    absolute.name = root / "abs.zip";
    service.SetListReply(ListReply({escape, absolute}));
    BLLPlugDownLoadMgr manager;
    ASSERT_TRUE(RunOnce(manager, true));
    std::vector<std::wstring> outside = ListDirectory(root.WPath());
    // The plug-in folder must be the only entry of the root, which catches a stray file under any
    // name and not just the two that were tried.
    EXPECT_EQ(outside, (std::vector<std::wstring>{plugDir()}));
    EXPECT_TRUE(ListDirectory(plugDir()).empty());
    EXPECT_EQ(service.Requests("/pkg/escape.zip"), 0);
}

TEST_F(PackagesTest, StopDuringSlowDownloadReturnsPromptly) {
    const std::string bytes(400, 'z');
    service.SetListReply(ListReply({Serve("slow.zip", bytes, LocalPlugService::Mode::Slow)}));
    BLLPlugDownLoadMgr manager;
    bool loaded = false;
    manager.StartQuery([&loaded] { loaded = true; }, true);
    // Waits up to four seconds, 400 rounds of 10 ms, for the partial file to appear. Without this,
    // Stop could come before the transfer began and the test would not cover a running download.
    for (int i = 0; i < 400 && !Exists(plugPath("slow.zip.part")); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    manager.Stop();
    // Two seconds is the margin for giving up a transfer that is under way; waiting for the slow
    // body to end is not allowed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // A stopped run must not report itself as loaded.
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(Exists(plugPath("slow.zip")));
}

TEST_F(PackagesTest, StopBeforeTheLoopStartsIsNotLost) {
    service.SetListReply(ListReply({Serve("slow.zip", std::string(400, 'z'), LocalPlugService::Mode::Slow)}));
    BLLPlugDownLoadMgr manager;
    bool loaded = false;
    // Stop with nothing started must return as well, and StartQuery must still be usable after it.
    manager.Stop();
    manager.StartQuery([&loaded] { loaded = true; }, true);
    const auto start = std::chrono::steady_clock::now();
    // No wait separates this from StartQuery, so the stop may arrive before the manager's loop
    // runs. If that request were forgotten, the slow download would go on and the two-second limit
    // would be missed.
    manager.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(loaded);
}

TEST_F(PackagesTest, PackageFileThatCannotBeCreatedIsSkippedWithoutBlocking) {
    const std::string bytes = MakeZip({{"plugmain.so", "x"}});
    PackageItem blocked = Serve("blocked.zip", bytes);
    PackageItem fine = Serve("fine.zip", bytes);
    CreateDirectoryRecursive(plugDir() + L"/blocked.zip.part");  // not a file: cannot be opened for writing
    service.SetListReply(ListReply({blocked, fine}));
    BLLPlugDownLoadMgr manager;
    ASSERT_TRUE(RunOnce(manager, true));
    // The failure is recorded, yet the package after it must still be fetched: one bad target does
    // not end the run.
    EXPECT_EQ(manager.LastError(), L"文件下载异常");
    EXPECT_FALSE(Exists(plugPath("blocked.zip")));
    EXPECT_EQ(ReadFileBytes(plugPath("fine.zip")), bytes);
    // No request at all means that the target file is opened before the transfer starts.
    EXPECT_EQ(service.Requests("/pkg/blocked.zip"), 0);
    // The directory in the way was not made by the host, so it must not be entered in the
    // manifest, where a later sync could take it for its own and delete it.
    EXPECT_EQ(ManifestNames(plugDir()).count(L"blocked.zip.part"), 0u);
}
