// The local account component over a temporary data folder: its settings over the product's defaults,
// the device login's user id, its notifications, page addresses and the usage log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "app/account/LocalAccountComponent.h"
#include "app/account/PageAddress.h"
#include "app/account/ServiceAddress.h"
#include "json/JsonDoc.h"
#include "support/TempFolder.h"
#include "text/TextConvert.h"

namespace {

using Post = std::tuple<win::HWND, win::UINT, win::WPARAM, win::LPARAM>;
// An arbitrary non-null handle. The tests only compare it with what the post callback recorded, so
// no real window has to exist.
const auto kMainWindow = reinterpret_cast<win::HWND>(0x1234);

// Builds the component over a folder and stands in for the desktop: the first callback records the
// addresses to open, the second the window messages. Both lambdas capture this, so a Harness has
// to stay where it was built.
struct Harness {
    explicit Harness(const std::string& folder)
        : component(
              folder,
              [this](const std::wstring& address) {
                  // Success is reported for every address, so a false from OpenPage in these tests
                  // comes from the component and not from this callback.
                  opened.push_back(address);
                  return true;
              },
              [this](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
                  posts.emplace_back(w, m, wp, lp);
              }) {}

    // Both records are declared ahead of component because members are built in declaration order
    // and destroyed in reverse. The callbacks therefore find live vectors even while the component
    // is being built or torn down.
    std::vector<std::wstring> opened;
    std::vector<Post> posts;
    LocalAccountComponent component;
};

// Reads the bytes unchanged. A file that can't be opened gives an empty string, so a caller that
// must tell a missing file from an empty one needs another check, such as FileMode.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next line builds a Harness. It makes no folders and reports no failure.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the permission bits alone: a regular file with st_mode 0100600 gives 0600. A file that
// can't be examined gives -1, which equals no mode, so a missing file fails the comparison.
int FileMode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Takes a snapshot of the identity from the current settings. A value stored later shows only in a
// new call, which is why tests call this again after SetValue.
ProductIdentity Identity(AccountComponent& component) {
    return component.Product()->GetConfiguredIdentity(L"\\home\\u\\.local\\share\\Corvane\\config.ini");
}

}  // namespace

TEST(AccountSettingsTest, StoredValuesOverrideTheDefaultsAndOutliveTheComponent) {
    TempFolder data;
    const std::string folder = data.Path() + "/Corvane";  // made when the first value is stored
    {
        // The inner scope destroys the first component before the file is examined, so the values
        // read further down can only have come from disk.
        Harness h(folder);
        AccountSettingsService& settings = *h.component.Settings();
        // An empty text means the key has a default that is empty, while nullopt means the key has
        // neither a stored value nor a default. Callers can tell the two apart.
        EXPECT_EQ(settings.GetValue(L"web_base"), L"");  // unconfigured: no service address
        EXPECT_EQ(settings.GetValue(L"account_enabled"), L"0");
        EXPECT_EQ(settings.GetValue(L"first_start"), std::nullopt);
        EXPECT_EQ(settings.GetValue(L"jcurl"), std::nullopt);
        EXPECT_TRUE(settings.SetValue(L"first_start", L"1"));
        EXPECT_TRUE(settings.SetValue(L"web_base", L"https://account.example/"));
        // Quotes and non-ASCII characters make the value depend on both JSON escaping and the wide
        // to UTF-8 conversion, in each direction.
        EXPECT_TRUE(settings.SetValue(L"kfurl", L"https://help.example/客服?a=\"1\""));
    }
    EXPECT_EQ(FileMode(folder + "/account.json"), 0600);
    Harness again(folder);
    AccountSettingsService& settings = *again.component.Settings();
    EXPECT_EQ(settings.GetValue(L"first_start"), L"1");
    EXPECT_EQ(settings.GetValue(L"kfurl"), L"https://help.example/客服?a=\"1\"");
    EXPECT_EQ(again.component.Resources()->GetText(L"kfurl"), L"https://help.example/客服?a=\"1\"");
    EXPECT_EQ(Identity(again.component)[kIdentityWebBase], L"https://account.example/");
}

TEST(AccountSettingsTest, AFileThatIsNotOursGivesTheDefaultsAndIsReplacedOnTheNextStore) {
    // The four files are a root that is not an object, members whose values are not strings, a
    // syntax error, and 2,097,152 spaces before an empty object. The last is valid JSON but holds
    // no values, so the defaults are expected there too.
    for (const std::string& text : {std::string("[1,2]"),
                                    std::string("{\"first_start\": 1, \"online_version\": "
                                                "[\"960\"]}"),
                                    std::string("{broken"), std::string(2 << 20, ' ') + "{}"}) {
        TempFolder data;
        WriteFile(data.Path() + "/account.json", text);
        Harness h(data.Path());
        AccountSettingsService& settings = *h.component.Settings();
        // The cut to 40 characters keeps a failure message readable for the two-megabyte case.
        EXPECT_EQ(settings.GetValue(L"first_start"), std::nullopt) << text.substr(0, 40);
        EXPECT_EQ(settings.GetValue(L"online_version"), L"");
        EXPECT_TRUE(settings.SetValue(L"first_start", L"1"));
        // The file is parsed here directly, not through the component, to show that the store left
        // well-formed JSON on disk with the value as a string.
        CJsonDoc stored;
        ASSERT_TRUE(stored.Parse(ReadFile(data.Path() + "/account.json")));
        EXPECT_EQ(stored.GetString("first_start", ""), "1");
    }
}

TEST(AccountSettingsTest, AStoreKeepsWhatAnotherInstanceStoredMeanwhile) {
    TempFolder data;
    // Both components are built before either stores anything, so first starts without lang_seen.
    // If its store wrote back only what it had loaded, the value stored by second would be lost.
    Harness first(data.Path());
    Harness second(data.Path());
    ASSERT_TRUE(second.component.Settings()->SetValue(L"lang_seen", L"1"));
    ASSERT_TRUE(first.component.Settings()->SetValue(L"first_start", L"1"));
    Harness third(data.Path());
    EXPECT_EQ(third.component.Settings()->GetValue(L"lang_seen"), L"1");
    EXPECT_EQ(third.component.Settings()->GetValue(L"first_start"), L"1");
}

TEST(AccountIdentityTest, FourteenTextsFromTheSettingsWithTheGivenSettingsPath) {
    TempFolder data;
    Harness h(data.Path());
    const ProductIdentity identity = Identity(h.component);
    ASSERT_EQ(identity.size(), size_t{kIdentityTextCount});
    EXPECT_EQ(identity[kIdentityProductName], L"Corvane");
    EXPECT_EQ(identity[kIdentitySettingsPath], L"\\home\\u\\.local\\share\\Corvane\\config.ini");
    EXPECT_EQ(identity[kIdentityVersion], L"959");
    EXPECT_EQ(identity[kIdentityModuleId], L"102959000");
    EXPECT_THAT(WideToUtf8(identity[kIdentityAppKey]), testing::MatchesRegex("[A-Za-z0-9]{20}"));
    EXPECT_EQ(identity[kIdentityAppKeyAgain], identity[kIdentityAppKey]);
    EXPECT_EQ(identity[kIdentityWebBase], L"");
    EXPECT_EQ(identity[kIdentityServiceBase], L"");
    // The last three of the fourteen texts, indexes 11 to 13, are present but empty.
    for (size_t i = 11; i < 14; ++i) EXPECT_EQ(identity[i], L"");

    EXPECT_EQ(h.component.Product()->GetIdentityText(kIdentityWebBase), L"");
    // The new address has to pass through three steps: stored in the settings, gathered into a
    // fresh identity, and handed to Initialize. GetIdentityText is expected to return it after
    // that.
    ASSERT_TRUE(h.component.Settings()->SetValue(L"web_base", L"https://account.example/"));
    ASSERT_TRUE(h.component.Initialize(Identity(h.component)));
    EXPECT_EQ(h.component.Product()->GetIdentityText(kIdentityWebBase), L"https://account.example/");
}

TEST(AccountUserTest, TheDeviceUserIdAndTheInstallationIdAreMadeOncePerInstallation) {
    TempFolder data;
    std::wstring id, machine;
    {
        Harness h(data.Path());
        id = h.component.User()->GetUserId();
        machine = h.component.Product()->GetMachineId();
    }
    // MatchesRegex has to match the whole text, so this fixes the length at 32 as well as the
    // alphabet.
    EXPECT_THAT(WideToUtf8(id), testing::MatchesRegex("[A-Za-z0-9]{32}"));
    EXPECT_THAT(WideToUtf8(machine), testing::MatchesRegex("[A-Za-z0-9]{32}"));
    EXPECT_NE(machine, id);
    Harness again(data.Path());
    EXPECT_EQ(again.component.User()->GetUserId(), id);
    EXPECT_EQ(again.component.Product()->GetMachineId(), machine);
    EXPECT_EQ(again.component.Settings()->GetValue(LocalAccountComponent::kDeviceUserIdKey), id);

    // A stored id that is not one of ours is replaced by a new one.
    ASSERT_TRUE(again.component.Settings()->SetValue(LocalAccountComponent::kDeviceUserIdKey, L"../x&y"));
    // A new component is built because the altered id has to be met as a stored value at start,
    // the way a damaged settings file would present it.
    Harness replaced(data.Path());
    EXPECT_THAT(WideToUtf8(replaced.component.User()->GetUserId()), testing::MatchesRegex("[A-Za-z0-9]{32}"));
    EXPECT_NE(replaced.component.User()->GetUserId(), id);
}

TEST(AccountUserTest, InitializeSignsTheDeviceLoginInAndTellsTheMainWindow) {
    TempFolder data;
    Harness h(data.Path());
    AccountUserService& user = *h.component.User();
    EXPECT_FALSE(user.IsSignedIn());
    h.component.SetMainWindow(kMainWindow);
    // Three texts instead of fourteen are refused. The refusal must leave no trace: no message is
    // posted and the user stays signed out, so a later call with a full identity can still
    // succeed.
    EXPECT_FALSE(h.component.Initialize(ProductIdentity(3, L"x")));
    EXPECT_TRUE(h.posts.empty());
    EXPECT_FALSE(user.IsSignedIn());

    ASSERT_TRUE(h.component.Initialize(Identity(h.component)));
    // ElementsAre demands exactly this one message, so a second notification or an error message
    // alongside it would fail the test.
    EXPECT_THAT(h.posts, testing::ElementsAre(Post{kMainWindow, LoginStateChanged, kSignedIn, 0}));
    EXPECT_TRUE(user.IsSignedIn());
    EXPECT_EQ(user.GetLoginType(), L"8");
    EXPECT_FALSE(user.GetUserId().empty());
    // The records hold the id and the login type only: no profile, nothing of the machine or its user.
    EXPECT_EQ(user.GetAccountRecord(), L"{\"login_type\":\"8\",\"u_id\":\"" + user.GetUserId() + L"\"}");
    EXPECT_EQ(user.GetDetailRecord(), L"");
    int code = 0;
    EXPECT_FALSE(user.GetErrorCode(code));
    user.SignOut();
    EXPECT_FALSE(user.GetUserId().empty());  // the device login stays
}

TEST(AccountUserTest, AUserIdThatCannotBeKeptServesTheRunAndIsReportedAsAnAccountError) {
    TempFolder data;
    // A plain file takes the place of a parent folder. Making a folder below it fails whatever
    // rights the user has, which a read-only folder would not ensure for root.
    WriteFile(data.Path() + "/file", "");
    Harness h(data.Path() + "/file/Corvane");  // no folder can be made there
    h.component.SetMainWindow(kMainWindow);
    ASSERT_TRUE(h.component.Initialize(Identity(h.component)));
    EXPECT_THAT(WideToUtf8(h.component.User()->GetUserId()), testing::MatchesRegex("[A-Za-z0-9]{32}"));
    // The order matters: the sign-in is announced first and the error follows, with its code in
    // the last parameter. GetErrorCode then returns the same code until SignOut clears it.
    EXPECT_THAT(h.posts, testing::ElementsAre(Post{kMainWindow, LoginStateChanged, kSignedIn, 0},
                                              Post{kMainWindow, AccountError, 0, -10006}));
    int code = 0;
    ASSERT_TRUE(h.component.User()->GetErrorCode(code));
    EXPECT_EQ(code, -10006);
    h.component.User()->SignOut();
    EXPECT_FALSE(h.component.User()->GetErrorCode(code));
}

TEST(AccountResourcesTest, AccountAreaAdvertsAndOnlineVersionFollowTheSettings) {
    TempFolder data;
    Harness h(data.Path());
    AccountResourceService& resources = *h.component.Resources();
    EXPECT_FALSE(resources.IsAccountEnabled());
    // Only the low byte of the answer is compared, here and below, so the higher bits may hold
    // anything.
    EXPECT_EQ(resources.IsAdvertEnabled() & 0xFF, 0);
    EXPECT_EQ(resources.GetOnlineVersion(), L"");
    EXPECT_THAT(WideToUtf8(resources.GetSiteAddress()), testing::StartsWith("https://"));
    AccountSettingsService& settings = *h.component.Settings();
    // The same resources object is asked again after these stores, so the answers have to follow
    // the settings without a new component or a call to Initialize.
    settings.SetValue(L"account_enabled", L"1");
    settings.SetValue(L"advert_enabled", L"1");
    settings.SetValue(L"online_version", L"1000");
    EXPECT_TRUE(resources.IsAccountEnabled());
    EXPECT_NE(resources.IsAdvertEnabled() & 0xFF, 0);
    EXPECT_EQ(resources.GetOnlineVersion(), L"1000");
}

TEST(PageAddressTest, ValuesAreEscapedWhateverTheyHold) {
    struct Case {
        std::wstring parameters, path, base, address;
    };
    // Parameters come out sorted by name, whatever their order in the JSON: url, u_id becomes
    // u_id, url because '_' sorts before 'r'. Base and path are joined by exactly one slash
    // whether neither or both bring one. The question mark is added when the path lacks it, and
    // left out when there are no parameters. Escaping works on UTF-8 bytes, so 深 becomes
    // %E6%B7%B1.
    const Case cases[] = {
        {LR"({"url":"https://x.example/a?b=1&c=2#d","u_id":"id\" x"})", L"Index/UserLogin/brimtask?",
         L"https://account.example",
         L"https://account.example/Index/UserLogin/"
         L"brimtask?u_id=id%22%20x&url=https%3A%2F%2Fx.example%2Fa%3Fb%"
         L"3D1%26c%3D2%23d"},
        {LR"({"theme":"深色","dev":"soui","n":3})", L"/Index/Ad/newClientAd?", L"https://a.example/base/",
         L"https://a.example/base/Index/Ad/newClientAd?dev=soui&n=3&theme=%E6%B7%B1%E8%89%B2"},
        {LR"({"a":"line\nbreak+plus"})", L"p", L"https://a.example",
         L"https://a.example/p?a=line%0Abreak%2Bplus"},
        {L"{}", L"page", L"https://a.example", L"https://a.example/page"},
        {LR"({"a":"1"})", L"page?", L"", L""},               // unconfigured service: no page
        {L"not json", L"page?", L"https://a.example", L""},  // no parameters to build from
        {L"[1]", L"page?", L"https://a.example", L""},
    };
    TempFolder data;
    Harness h(data.Path());
    for (const Case& c : cases)
        EXPECT_EQ(h.component.Web()->BuildUrl(c.parameters, c.path, c.base), c.address)
            << WideToUtf8(c.parameters);
}

TEST(PageAddressTest, PagesOpenInTheBrowserOrFallBackWithoutAService) {
    TempFolder data;
    Harness h(data.Path());
    ASSERT_TRUE(h.component.Initialize(Identity(h.component)));
    AccountWebService& web = *h.component.Web();
    const std::string id = WideToUtf8(h.component.User()->GetUserId());

    // With an empty page address the fallback is returned as it is, without the product, source,
    // user id or version added.
    EXPECT_EQ(web.GetPageAddress(L"Delvora Data Recovery", L"pc_button", 0, L"", L"https://contact.example/"),
              L"https://contact.example/");
    // The address already has a query, so the added parameters continue it with an ampersand. The
    // '#' in the source must become %23, or the rest of the address would turn into a fragment and
    // never reach the server.
    const std::wstring address =
        web.GetPageAddress(L"Delvora & \"Data\"", L"pc_button#x", 0, L"https://account.example/p?q=1", L"");
    EXPECT_EQ(WideToUtf8(address),
              "https://account.example/p?q=1&product=Delvora%20%26%20%22Data%22&source=pc_"
              "button%23x&u_id=" +
                  id + "&version=959");

    EXPECT_TRUE(
        web.OpenPage(L"Delvora & \"Data\"", L"pc_button#x", 0, L"https://account.example/p?q=1", nullptr));
    EXPECT_FALSE(web.OpenPage(L"Delvora", L"pc_login", 0, L"", nullptr));  // nothing to open
    EXPECT_TRUE(web.OpenPage(L"Delvora", L"pc_menu", 0, L"", L"https://www.site.example/"));
    // Two entries for three OpenPage calls: the one that returned false must not have reached the
    // browser callback. The first entry also shows that OpenPage opens the same address
    // GetPageAddress builds.
    EXPECT_THAT(h.opened, testing::ElementsAre(address, L"https://www.site.example/"));
}

TEST(UsageLogTest, EachEventIsOneJsonLine) {
    TempFolder data;
    Harness h(data.Path());
    AccountLogService& log = *h.component.Log();
    EXPECT_TRUE(log.Send(L"1", LR"({"button":"","ext_data":{"function_module":"视频"},"type":"click"})"));
    // The line breaks and quotes in both arguments have to be escaped in the log. A raw line break
    // would split the event in two, and the line-by-line reading below would fail to parse it.
    EXPECT_TRUE(log.Send(L"3\"\n", L"plain \"text\"\nsecond line"));
    // A null event name is refused and must add no line, which the count of two events confirms.
    EXPECT_FALSE(log.Send(nullptr, L"{}"));

    const std::string file = data.Path() + "/usage.log";
    EXPECT_EQ(FileMode(file), 0600);
    std::istringstream lines(ReadFile(file));
    std::vector<CJsonDoc> events;
    for (std::string line; std::getline(lines, line);) {
        CJsonDoc event;
        ASSERT_TRUE(event.Parse(line)) << line;
        events.push_back(event);
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].GetString("event", ""), "1");
    // Data that is itself JSON is stored as a nested object, so its members can be reached
    // directly. Data that doesn't parse is kept as one string, as the second event shows.
    EXPECT_EQ(events[0].GetMember("data").GetMember("ext_data").GetString("function_module", ""), "视频");
    EXPECT_THAT(events[0].GetString("time", ""), testing::MatchesRegex("....-..-..T..:..:..Z"));
    EXPECT_EQ(events[1].GetString("event", ""), "3\"\n");
    EXPECT_EQ(events[1].GetString("data", ""), "plain \"text\"\nsecond line");
}

TEST(UsageLogTest, AFullLogMovesAsideAndANewOneStarts) {
    TempFolder data;
    const std::string file = data.Path() + "/usage.log";
    // The log starts at 1,048,576 bytes. The next Send has to move it whole to usage.log.1, then
    // write its event to a fresh file.
    WriteFile(file, std::string(1 << 20, 'x'));
    Harness h(data.Path());
    EXPECT_TRUE(h.component.Log()->Send(L"1", L"{}"));
    EXPECT_EQ(ReadFile(file + ".1").size(), size_t{1} << 20);
    // The line break inside the raw string belongs to the pattern. As the whole file must match,
    // it holds exactly one event ended by a newline.
    EXPECT_THAT(ReadFile(file), testing::MatchesRegex(R"(\{"data":\{\},"event":"1","time":"[^"]+"\}
)"));
}

TEST(ServiceAddressTest, OnlyHttpsOrLoopbackHttpIsTaken) {
    struct Case {
        const wchar_t* address;
        bool taken;
    };
    // Scheme and host are compared without regard to case, and a port, path or query is allowed. A
    // user part is refused even with https, as are spaces, control characters, a missing host and
    // an unclosed bracket.
    const Case cases[] = {
        {L"https://log.example/", true},
        {L"HTTPS://log.example:8443/api?x=1", true},
        {L"http://127.0.0.1:8080/usage", true},
        {L"http://[::1]:99/", true},
        {L"http://LOCALHOST/", true},
        {L"", false},
        {L"http://log.example/", false},             // user data in the clear
        {L"http://127.0.0.1.evil.example/", false},  // not the loopback host
        {L"http://127.0.0.1@evil.example/", false},  // a user part hiding the real host
        {L"https://user@log.example/", false},
        {L"ftp://127.0.0.1/", false},
        {L"file:///etc/passwd", false},
        {L"https://", false},
        {L"https://log.example/a b", false},
        {L"https://log.example/\n", false},
        {L"http://[::1/", false},
        {L"log.example", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAcceptedServiceAddress(c.address), c.taken) << WideToUtf8(c.address);
}

TEST(ServiceAddressTest, EveryServiceIsOffUntilConfigured) {
    TempFolder data;
    Harness h(data.Path());
    AccountSettingsService& settings = *h.component.Settings();
    for (const wchar_t* key : {service_key::kWeb, service_key::kCrash, service_key::kUsage,
                               service_key::kUpdate, service_key::kPlugins}) {
        EXPECT_EQ(settings.GetValue(key), L"") << WideToUtf8(key);  // present in the defaults, empty
        EXPECT_EQ(GetServiceAddress(settings, key), L"");
    }
    // Storing a refused address succeeds, since SetValue does not judge it. The check happens when
    // GetServiceAddress reads the key, so code that uses GetValue directly would get the unchecked
    // text.
    ASSERT_TRUE(settings.SetValue(service_key::kCrash, L"http://crash.example/"));
    EXPECT_EQ(GetServiceAddress(settings, service_key::kCrash), L"");
    ASSERT_TRUE(settings.SetValue(service_key::kCrash, L"https://crash.example/"));
    EXPECT_EQ(GetServiceAddress(settings, service_key::kCrash), L"https://crash.example/");
    // The web base reaches the identity only when it is taken.
    ASSERT_TRUE(settings.SetValue(service_key::kWeb, L"http://account.example/"));
    EXPECT_EQ(Identity(h.component)[kIdentityWebBase], L"");
}
