// Path joining, HTTP client helpers, text helpers, signing, names, unpacking and the property block.

#include <gtest/gtest.h>

#include <set>

#include "BLLPlugDownLoadMgr.h"
#include "LocalPlugService.h"
#include "PackageHelpers.h"
#include "PlugLoader.h"
#include "QuenletTestSupport.h"
#include "WorkingEnvBlock.h"
#include "async_http_client/AsyncHttpClient.h"
#include "common/PathJoin.h"

using namespace async_http_client;

// At most one slash is taken from each side of the seam and one is put in, so "a//" and "b" keep a
// double slash. An empty side adds no separator, and a backslash does not count as one.
TEST(PathJoin, JoinsWithExactlyOneSeparator) {
    struct Case {
        std::wstring a, b, joined;
    } cases[] = {
        {L"a", L"b", L"a/b"},    {L"a/", L"/b", L"a/b"},  {L"", L"b", L"b"},        {L"a/", L"", L"a/"},
        {L"a//", L"b", L"a//b"}, {L"a", L"//b", L"a//b"}, {L"a\\", L"b", L"a\\/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(JoinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
    EXPECT_EQ(JoinPaths(L"/home", L"Data", L"Plug"), L"/home/Data/Plug");
    // The parent is what stands before the last slash: nothing for a bare name, and "/a/b" for
    // "/a/b/", whose last slash is at its end.
    EXPECT_EQ(GetParentDirectory(L"/var/lib/Corvane/config.ini"), L"/var/lib/Corvane");
    EXPECT_EQ(GetParentDirectory(L"config.ini"), L"");
    EXPECT_EQ(GetParentDirectory(L"/a/b/"), L"/a/b");
}

TEST(HttpHelpers, QueryEncodingAndAddresses) {
    // Encoding goes byte by byte, so the two UTF-8 bytes of one accented letter become two
    // escapes.
    EXPECT_EQ(UrlEncode(" &=/\xC3\xA9"), "%20%26%3D%2F%C3%A9");
    EXPECT_EQ(UrlEncode("-_.!~*'()"), "-_.!~*'()");
    EXPECT_EQ(BuildRequestUrl("http://h/x", {}), "http://h/x");
    // An address that already has a query is continued with "&" instead of a second "?".
    // Parameters come out sorted by name, as the next case shows, not in the order given.
    EXPECT_EQ(BuildRequestUrl("http://h/x?a=1", {{"b", "2"}}), "http://h/x?a=1&b=2");
    EXPECT_EQ(BuildRequestUrl("http://h/x", {{"z", "1"}, {"a", "2"}}), "http://h/x?a=2&z=1");
    // Apart from the empty one, each address here ends in a character that may not be the last: a
    // separator, a percent sign or white space.
    for (const char* bad :
         {"", "http://h/?", "http://h/&", "http://h/#", "http://h/%", "http://h/ ", "http://h/\n"}) {
        EXPECT_FALSE(IsValidUrl(bad)) << bad;
    }
    EXPECT_TRUE(IsValidUrl("http://h/x"));
}

// Header names are looked up without regard to case and repeated ones are kept, so "X-A" and "x-a"
// count as two under "x-A". A line without a blank after its colon is not taken as a header.
TEST(HttpHelpers, HeadersComeFromTheFinalStatusLine) {
    Response response;
    ParseResponseHeaders("HTTP/1.1 302 Found\r\nlocation: /x\r\nX-A: 1\r\nx-a: 2\r\nFoo:bar\r\n\r\n",
                         response);
    EXPECT_EQ(response.version, "HTTP/1.1");
    EXPECT_EQ(response.statusCode, 302);
    EXPECT_EQ(response.location, "/x");
    EXPECT_EQ(response.headers.count("x-A"), 2u);
    EXPECT_EQ(response.headers.count("Foo"), 0u);

    // The location field is filled from "location" but not from the all-capitals spelling.
    Response capitals;
    ParseResponseHeaders("HTTP/1.1 200 OK\r\nLOCATION: /x\r\n\r\n", capitals);
    EXPECT_EQ(capitals.location, "");

    // An interim 100 Continue must not stand for the response.
    Response interim;
    ParseResponseHeaders("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nA: b\r\n\r\n", interim);
    EXPECT_EQ(interim.statusCode, 404);
    EXPECT_EQ(interim.headers.count("A"), 1u);
}

// Nothing is expected to listen on port 1, so the connection fails before any status line arrives
// and the status code stays at -1. The callback must come all the same, or a caller would wait for
// it forever.
TEST(HttpClient, UnreachableHostStillCompletes) {
    CurlMulti multi;
    bool completed = false;
    auto client = std::make_shared<AsyncHttpClient>(multi, "http://127.0.0.1:1/x");
    client->OnComplete = [&](const std::shared_ptr<AsyncHttpClient>&, const Result& result) {
        completed = true;
        EXPECT_NE(result.code, CURLE_OK);
        EXPECT_EQ(result.response->statusCode, -1);
    };
    client->Get({}, {}, {});
    // The test gives up its own reference before Run, so the pending transfer itself has to keep
    // the client alive until OnComplete.
    client.reset();
    multi.Run();
    EXPECT_TRUE(completed);
    // An address that IsValidUrl refuses already throws in the constructor.
    EXPECT_THROW(AsyncHttpClient(multi, "http://h/?"), RuntimeError);
}

TEST(HttpClient, TlsPeersAreVerified) {
    // A loopback TLS server whose certificate nobody vouches for: with verification on the transfer
    // fails with a verification error instead of fetching the page.
    TempFolder dir;
    const std::string cert = dir / "cert.pem", key = dir / "key.pem";
    // The subject is the host name requested below, so the failure comes from the unknown issuer
    // rather than from a wrong name.
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " + key + " -out " +
        cert + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a certificate";
    const int port = FreeLoopbackPort();
    const pid_t server = SpawnProcess({"openssl", "s_server", "-quiet", "-www", "-accept",
                                       "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key});
    ASSERT_GT(server, 0);
    // The server process needs time to open its port; connecting sooner would give a connection
    // error instead of a verification error.
    ASSERT_TRUE(WaitForPort(port));
    CurlMulti multi;
    // Starting from CURLE_OK makes the test fail also when the callback never comes.
    CURLcode code = CURLE_OK;
    auto client = std::make_shared<AsyncHttpClient>(multi, "https://localhost:" + std::to_string(port) + "/");
    client->OnComplete = [&](const std::shared_ptr<AsyncHttpClient>&, const Result& result) {
        code = result.code;
    };
    client->Get({}, {}, {});
    client.reset();
    multi.Run();
    StopProcess(server);
    EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION);
}

// The package takes about 5 seconds (100 bytes at 50 ms each), so returning within 2 shows that a
// stop requested before Run is not forgotten when Run starts.
TEST(HttpClient, StopBeforeRunIsKept) {
    LocalPlugService service("k");
    service.AddPackage("/slow", std::string(100, 'x'), LocalPlugService::Mode::Slow);
    CurlMulti multi;
    auto client = std::make_shared<AsyncHttpClient>(multi, service.Base() + "/slow");
    client->Download({}, [](const char*, size_t) { return true; }, {});
    multi.RequestStop();
    const auto start = std::chrono::steady_clock::now();
    multi.Run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The transfer is still counted, so a stop ends Run without taking the transfer off the list.
    EXPECT_EQ(multi.TransferCount(), 1u);
}

// Only the part after the last slash is searched for an extension, and only its last dot counts:
// "x.tar.gz" gives "gz", while the dot in a host name gives nothing.
TEST(TextHelpers, ExtensionsKeyValuesAndEscaping) {
    EXPECT_EQ(GetExtension(L"plugmain"), L"");
    EXPECT_EQ(GetExtension(L"x.tar.gz"), L"gz");
    EXPECT_EQ(GetExtension(L"/a/b.so"), L"so");
    // A dot in a folder name is no extension.
    EXPECT_EQ(GetExtension(L"/opt/v1.so/plugmain"), L"");
    EXPECT_EQ(GetExtension(L"http://host.example/pkg"), L"");
    EXPECT_EQ(JoinKeyValues({{"b", "2"}, {"a", "1"}}), "a=1&b=2");
    // With true the text is treated as a finished address: its separators and the valid escape %41
    // stay, but the lone percent sign at the end becomes %25. With false, below, everything
    // special is escaped, so "%41" turns into "%2541".
    EXPECT_EQ(EscapeUrl("a b+c%41%", true), "a%20b%2Bc%41%25");
    EXPECT_EQ(EscapeUrl("%41/x", false), "%2541%2Fx");
    EXPECT_EQ(EscapeUrl("http://h/p?a=1&b=2", true), "http://h/p?a=1&b=2");
}

// A good name stays inside its folder on its own: no slash or backslash, no leading dot, no
// control characters. U+009B is a control character beyond ASCII, so a check for codes below 32
// alone would let it through.
TEST(TextHelpers, PlainNamesOnly) {
    for (const wchar_t* good : {L"a.zip", L"plug one.so", L"x_dir"})
        EXPECT_TRUE(IsPlugFolderFileName(good)) << good;
    for (const wchar_t* bad : {L"", L".", L"..", L"../x", L"..\\..\\x", L"a/b", L"/etc/passwd", L".hidden",
                               L"a\nb", L"a\u009bb"}) {
        EXPECT_FALSE(IsPlugFolderFileName(bad)) << bad;
    }
    // Common Linux file systems allow 255 bytes in a name; this is one more.
    EXPECT_FALSE(IsPlugFolderFileName(std::wstring(256, L'a')));
}

TEST(TextHelpers, PlainLibraryOrPackage) {
    struct Case {
        std::wstring name, url;
        bool plain;
    } cases[] = {
        {L"a.so", L"", true},
        {L"a.SO", L"http://h/a", false},
        {L"a", L"http://h/a.so", true},
        {L"a", L"http://h/a.so?x=1", true},
        {L"a.zip", L"http://h/a.json", false},
        {L"a", L"http://h.so/pkg", false},
    };
    for (const Case& c : cases) {
        PlugInfo info;
        info.name = c.name;
        info.url = c.url;
        EXPECT_EQ(IsPlainLibrary(info), c.plain) << c.name << " " << c.url;
    }
}

TEST(Signing, NonceAndSignature) {
    const std::string a = MakeNonceStr(), b = MakeNonceStr();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    // The key is appended as a last pair and an empty value such as "u_id=" stays in the text.
    // LocalPlugService builds the same text for its own check, so both must change together.
    const std::string sign = SignPluginQuery("m_id=1&u_id=", "KEY");
    EXPECT_EQ(sign, Md5Hex("m_id=1&u_id=&key=KEY"));
    EXPECT_EQ(sign.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Reading stops at the first character that is no digit, after skipping leading blanks;
    // without digits the result is 0.
    EXPECT_EQ(LeadingInteger(L"2.5"), 2);
    EXPECT_EQ(LeadingInteger(L"abc"), 0);
    EXPECT_EQ(LeadingInteger(L" 101"), 101);
}

// A missing archive and one without entries both count as failure, so a caller cannot mistake an
// empty result for an unpacked package.
TEST(Unpacking, ExtractsFoldersAndFiles) {
    TempFolder dir;
    WriteFileBytes(dir / "p.zip", MakeZip({{"sub/", ""}, {"sub/a.txt", "alpha"}, {"b.txt", "beta"}}));
    EXPECT_TRUE(ExtractAll(dir.WPath() + L"/p.zip", dir.WPath() + L"/out"));
    EXPECT_EQ(ReadFileBytes(dir / "out/sub/a.txt"), "alpha");
    EXPECT_EQ(ReadFileBytes(dir / "out/b.txt"), "beta");
    EXPECT_FALSE(ExtractAll(dir.WPath() + L"/missing.zip", dir.WPath() + L"/out2"));
    WriteFileBytes(dir / "empty.zip", MakeZip({}));
    EXPECT_FALSE(ExtractAll(dir.WPath() + L"/empty.zip", dir.WPath() + L"/out3"));
}

// The three bad names reach the same file by a plain climb, by a climb hidden behind a folder
// ("a/../.." ends one level above the target) and by an absolute path. They are skipped one by
// one: the result is false, yet ok.txt is still written.
TEST(Unpacking, EntriesThatClimbOutAreRefused) {
    TempFolder dir;
    const std::string victim = dir / "victim.txt";
    WriteFileBytes(dir / "evil.zip", MakeZip({{"../victim.txt", "owned"},
                                              {"a/../../victim.txt", "owned"},
                                              {victim, "owned"},
                                              {"ok.txt", "fine"}}));
    WriteFileBytes(victim, "original");
    EXPECT_FALSE(ExtractAll(dir.WPath() + L"/evil.zip", dir.WPath() + L"/out"));
    EXPECT_EQ(ReadFileBytes(victim), "original");
    EXPECT_EQ(ReadFileBytes(dir / "out/ok.txt"), "fine");
    // The absolute name must not be re-created below the target folder either.
    EXPECT_FALSE(Exists(dir / "out" + victim));
}

// The limits are total bytes and number of entries. The first archive holds 5 + 1000 = 1005 bytes
// against 1000, the second 4 entries against 3. The first entry of each would fit by itself, so
// its absence shows that the sums are checked before anything is written. A total of exactly 1005
// is allowed at the end.
TEST(Unpacking, OversizedArchiveWritesNothing) {
    TempFolder dir;
    // Highly compressible: a small archive that would unpack beyond the limit.
    const UnpackLimits limits{1000, 3};
    WriteFileBytes(dir / "bomb.zip", MakeZip({{"a.txt", "small"}, {"b.bin", std::string(1000, '\0')}}));
    EXPECT_FALSE(ExtractAll(dir.WPath() + L"/bomb.zip", dir.WPath() + L"/out", limits));
    EXPECT_FALSE(Exists(dir / "out/a.txt"));
    WriteFileBytes(dir / "many.zip", MakeZip({{"f0", ""}, {"f1", ""}, {"f2", ""}, {"f3", ""}}));
    EXPECT_FALSE(ExtractAll(dir.WPath() + L"/many.zip", dir.WPath() + L"/out", limits));
    EXPECT_FALSE(Exists(dir / "out/f0"));
    // Within the limits the same archives unpack.
    EXPECT_TRUE(ExtractAll(dir.WPath() + L"/bomb.zip", dir.WPath() + L"/out", UnpackLimits{1005, 3}));
}

TEST(Unpacking, DamagedFolderIsUnpackedAgain) {
    TempFolder dir;
    WriteFileBytes(dir / "p.zip", MakeZip({{"a.txt", "alpha"}, {"b.txt", "beta"}}));
    const std::wstring archive = dir.WPath() + L"/p.zip", out = dir.WPath() + L"/out";
    ASSERT_TRUE(ExtractAll(archive, out));
    // The damaged text has the same four-byte length, so comparing sizes alone would not find it.
    WriteFileBytes(dir / "out/b.txt", "BETA");
    EXPECT_TRUE(ExtractAndVerify(archive, out));
    EXPECT_EQ(ReadFileBytes(dir / "out/b.txt"), "beta");
    // The folder is intact here, but without an archive there is nothing to verify it against.
    EXPECT_FALSE(ExtractAndVerify(dir.WPath() + L"/missing.zip", out));
}

TEST(Folders, CreateListDelete) {
    TempFolder dir;
    const std::wstring deep = dir.WPath() + L"/a/b/c";
    EXPECT_TRUE(CreateDirectoryRecursive(deep));
    // A folder that already exists counts as success.
    EXPECT_TRUE(CreateDirectoryRecursive(deep));
    WriteFileBytes(dir / "f", "x");
    std::vector<std::wstring> listing = ListDirectory(dir.WPath());
    // The listing's order is not part of the contract, hence the set. It holds full paths of
    // direct children only, so "a/b" is absent.
    std::set<std::wstring> names(listing.begin(), listing.end());
    EXPECT_EQ(names, (std::set<std::wstring>{dir.WPath() + L"/a", dir.WPath() + L"/f"}));
    EXPECT_TRUE(DeleteDirectory(dir.WPath() + L"/a"));
    EXPECT_FALSE(Exists(dir / "a"));
    EXPECT_TRUE(ListDirectory(dir.WPath() + L"/none").empty());
}

// The listener gets the old and the new value, and Get already returns the new one inside it.
// Setting "a" twice gives one call; going back to empty gives the second.
TEST(WorkingEnv, PropertiesCallTheirListenerOnChangeOnly) {
    ObservableProperty<std::wstring> property;
    std::vector<std::pair<std::wstring, std::wstring>> calls;
    property.SetListener([&](const std::wstring& o, const std::wstring& n) {
        calls.emplace_back(o, n);
        EXPECT_EQ(property.Get(), n);
    });
    property.Set(L"a");
    property.Set(L"a");
    property.Set(L"");
    EXPECT_EQ(calls, (std::vector<std::pair<std::wstring, std::wstring>>{{L"", L"a"}, {L"a", L""}}));
}
