// The caption bar and the bottom bar in the real main window with the program's resources and a
// scripted account component: the end of start-up as the start-up animation hears it, the first-start
// mark, the updater asking to close, the menu with its language sub-menu, the language choice and the
// restart it asks for, the menu's place below its button, the addresses the menu opens, the version
// and the upgrade button, and the share link with its toast. Pictures of both bars are kept.
#include <poll.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "MainDlg.h"
#include "PartBottom.h"
#include "ProgramStart.h"
#include "ScriptedAccount.h"
#include "StartupAnimationChannel.h"
#include "UiResources.h"
#include "app/ui/controls/SMenuEx2.h"
#include "app/ui/dialogs/DlgToast.h"
#include "app/ui/dialogs/MainDlgMessage.h"
#include "ipc/LocalSocket.h"
#include "text/TextConvert.h"
#include "win/Clipboard.h"
#include "win/Window.h"
#include "window/UiThread.h"

using namespace SOUI;
using namespace win;

namespace {

// The scripted component with the product's addresses in its identity.
class CaptionAccount : public ScriptedAccount {
public:
    std::wstring webBase = L"https://account.example/", productSite = L"https://www.product.example/";
    std::vector<std::wstring> calls;  // SetMainWindow, Initialize, SetValue key=value

    ProductIdentity GetConfiguredIdentity(const std::wstring& settingsPath) const override {
        ProductIdentity configured = ScriptedAccount::GetConfiguredIdentity(settingsPath);
        configured[kIdentityWebBase] = webBase;
        configured[kIdentityProductPage] = productSite;
        return configured;
    }
    bool Initialize(const ProductIdentity& given) override {
        calls.push_back(L"Initialize");
        return ScriptedAccount::Initialize(given);
    }
    void SetMainWindow(win::HWND window) override {
        calls.push_back(L"SetMainWindow");
        ScriptedAccount::SetMainWindow(window);
    }
    bool SetValue(const std::wstring& key, const std::wstring& value) override {
        calls.push_back(L"SetValue " + key + L"=" + value);
        return ScriptedAccount::SetValue(key, value);
    }
};

int CountTrace(const std::string& line) {
    auto lines = ShellTraceLines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The start-up animation channel is made once per process, in the runtime folder of its first use:
// every test of this program shares that folder.
const std::string& ChannelFolder() {
    static TempFolder folder;
    return folder.Path();
}

}  // namespace

class CaptionBarTest : public ProgramStartTest {
protected:
    void SetUp() override {}
    void TearDown() override {
        if (client_ >= 0) ipc::CloseFd(client_);
        globals_.reset();
        DestroyMainDlg();
        PumpUiMessages();
        MSG msg;
        while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        account_.reset();
        setenv("PATH", path_.c_str(), 1);
        ShellTest::TearDown();
    }

    // The program's resources and language, a scripted account component set up by `script`, the
    // animation's client listening and a browser that writes down what it is asked to open; then the
    // main window (whose caption starts the account component at once).
    void Start(const char* lang, const std::function<void(CaptionAccount&)>& script = {}) {
        StartLikeTheProgram(lang);
        globals_ = std::make_unique<GlobalUiResources>();
        LoadGlobalUiResources(*globals_, L"default");
        account_ = std::make_unique<CaptionAccount>();
        if (script) script(*account_);
        Listen();
        FakeBrowser();
        dlg_ = GetMainDlg();
        ASSERT_NE(dlg_, nullptr);
        dlg_->SetAskFunction([this](const CMainDlg::Question& q) {
            questions_.push_back(q);
            return 0;
        });
        hwnd_ = dlg_->GetHwnd();
    }
    void Listen() {
        setenv("XDG_RUNTIME_DIR", ChannelFolder().c_str(), 1);
        StartupAnimationChannel& channel = GetStartupAnimationChannel();
        channel.SendProgress(0);  // lets go of the client of an earlier test
        client_ = ipc::ConnectSameUser(channel.Path());
        ASSERT_GE(client_, 0);
    }
    void FakeBrowser() {
        path_ = getenv("PATH") ? getenv("PATH") : "";
        const std::string bin = data_.Path() + "/bin";
        std::filesystem::create_directories(bin);
        std::ofstream(bin + "/xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << data_.Path() << "/opened\n";
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        setenv("PATH", (bin + ":" + path_).c_str(), 1);
    }
    // The addresses opened so far, waiting a little for the browser to write them down.
    std::string Opened(size_t lines) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::string text;
        while (std::chrono::steady_clock::now() < end) {
            text = ReadFile(data_.Path() + "/opened");
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text;
    }
    // What the animation heard until now.
    std::string Heard() {
        std::string out;
        char buf[256];
        while (poll(std::array<pollfd, 1>{pollfd{client_, POLLIN, 0}}.data(), 1, 50) > 0) {
            const ssize_t n = read(client_, buf, sizeof(buf));
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    void PumpUntilReady() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!dlg_->IsReady() && std::chrono::steady_clock::now() < end) PumpUiMessages();
        PumpUiMessages();
    }
    // Handles the window's messages until `done` says so (the page's listings of places come in
    // between the test's own messages at any time), for a minute at most; whether it did.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done() && std::chrono::steady_clock::now() < end) PumpUiMessages();
        return done();
    }
    SPartCaptionOvs* Caption() { return dlg_->GetCaptionHandler(); }
    SWindow* Find(const wchar_t* name) { return dlg_->FindChildByName(name); }

    std::unique_ptr<GlobalUiResources> globals_;
    std::unique_ptr<CaptionAccount> account_;
    CMainDlg* dlg_ = nullptr;
    HWND hwnd_ = nullptr;
    int client_ = -1;
    std::string path_;
    std::vector<CMainDlg::Question> questions_;
};

TEST_F(CaptionBarTest, StartupThroughAReadyComponentStoresTheFirstStartAtItsEnd) {
    Start("Simplified");
    // The caption has started the component; its readiness is handled from the message loop.
    EXPECT_EQ(account_->calls, (std::vector<std::wstring>{L"SetMainWindow", L"Initialize"}));
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    EXPECT_TRUE(Caption()->IsFirstStart());
    EXPECT_FALSE(account_->GetValue(L"first_start"));
    PumpUntilReady();
    EXPECT_EQ(Heard(), "state:加载中...\nprogress:30\nprogress:60\nprogress:80\nprogress:100\nexit:\n");
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    EXPECT_EQ(CountTrace("main window ready"), 1);
    EXPECT_TRUE(Caption()->GetStartupGates().IsOpen(SPartCaption::kUpdateGate));
    EXPECT_EQ(account_->GetValue(L"first_start"), L"1");
    EXPECT_EQ(GetWindowTextW(hwnd_), L"Delvora Data Recovery");
    // Every check that finds the gates open tells the window again.
    Caption()->CheckStartupGates();
    EXPECT_TRUE(PumpUntil([&] { return CountTrace("main window ready") == 2; }));
}

TEST_F(CaptionBarTest, AComponentThatDoesNotStartEndsStartupAtOnce) {
    Start("Simplified", [](CaptionAccount& a) { a.initializeAnswer = false; });
    PumpUntilReady();
    EXPECT_EQ(Heard(), "state:加载中...\nprogress:30\nprogress:60\nprogress:100\nexit:\n");
    EXPECT_TRUE(dlg_->IsReady());
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    EXPECT_EQ(CountTrace("main window ready"), 1);
    EXPECT_EQ(CountTrace("start-up gates open"), 0);
    // Start-up never finished through the component: the next run is a first start again.
    EXPECT_FALSE(account_->GetValue(L"first_start"));
}

TEST_F(CaptionBarTest, AStoredFirstStartMarkIsLeftAsItIs) {
    Start("Simplified", [](CaptionAccount& a) { a.settings[L"first_start"] = L"1"; });
    PumpUntilReady();
    EXPECT_FALSE(Caption()->IsFirstStart());
    EXPECT_EQ(std::count(account_->calls.begin(), account_->calls.end(), L"SetValue first_start=1"), 0);
}

TEST_F(CaptionBarTest, TheUpdaterAskingToCloseEndsTheProgramWithoutQuestions) {
    Start("Simplified");
    std::vector<int> asked;  // force, remind
    Caption()->SetUpdateLauncher([&](HWND, const std::wstring& base, int force, int remind) {
        EXPECT_EQ(base, L"https://account.example/");
        asked.push_back(force * 10 + remind);
        return true;
    });
    for (int i = 0; i < 20 && !dlg_->IsQuitRequested(); ++i) PumpUiMessages();
    EXPECT_EQ(asked, std::vector<int>{1});  // the start-up check: force 0, remind 1
    EXPECT_TRUE(Caption()->IsClosingForUpdate());
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    EXPECT_FALSE(dlg_->IsReady());
    EXPECT_FALSE(Caption()->GetStartupGates().IsOpen(SPartCaption::kUpdateGate));
    EXPECT_TRUE(dlg_->IsQuitRequested());
    EXPECT_TRUE(questions_.empty());
    EXPECT_EQ(Caption()->OnBeforeClose(), 1);
}

TEST_F(CaptionBarTest, CheckForUpdatesFromTheMenuAndFromTheBottomBar) {
    Start("Simplified");
    PumpUntilReady();
    std::vector<int> asked;
    bool close = false;
    Caption()->SetUpdateLauncher([&](HWND, const std::wstring&, int force, int remind) {
        asked.push_back(force * 10 + remind);
        return close;
    });
    SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(kMenuCheckUpdate, 1), 0);  // not a menu command
    SendMessageW(hwnd_, WM_COMMAND, kMenuCheckUpdate, 0);
    EXPECT_EQ(asked, std::vector<int>{10});
    EXPECT_FALSE(Caption()->IsClosingForUpdate());
    close = true;
    Find(L"btn_update")->FireCommand();  // posts the menu command
    PumpUntil([&] { return dlg_->IsQuitRequested(); });
    EXPECT_EQ(asked, (std::vector<int>{10, 10}));
    EXPECT_TRUE(Caption()->IsClosingForUpdate());
    EXPECT_TRUE(dlg_->IsQuitRequested());
    EXPECT_TRUE(questions_.empty());
}

TEST_F(CaptionBarTest, TheLanguageSubMenuListsEveryLanguageUnderItsOwnName) {
    Start("English");
    std::unique_ptr<SMenuEx2> menu = Caption()->LoadMenu();
    ASSERT_NE(menu, nullptr);
    std::vector<int> ids;
    for (int pos = 0; SMenuExItem2* item = menu->GetMenuItem(pos, MENU2_BYPOSITION); ++pos)
        ids.push_back(item->GetID());
    EXPECT_EQ(ids, (std::vector<int>{1, 4, 50}));
    EXPECT_EQ(menu->GetMenuItem(50, 0)->GetWindowText(true), L"Language");
    SMenuEx2* sub = menu->GetSubMenu(menu->GetMenuItem(50, 0));
    ASSERT_NE(sub, nullptr);
    std::vector<std::pair<int, std::wstring>> rows;
    for (int pos = 0; SMenuExItem2* item = sub->GetMenuItem(pos, MENU2_BYPOSITION); ++pos)
        rows.emplace_back(item->GetID(), item->GetWindowText(true).c_str());
    const std::vector<std::pair<int, std::wstring>> want = {
        {53, L"简体中文"}, {54, L"繁體中文"}, {55, L"English"}, {56, L"Español"},  {57, L"Français"},
        {58, L"Italiano"}, {51, L"日本語"},   {52, L"한국어"},  {59, L"Português"}};
    EXPECT_EQ(rows, want);
}

TEST_F(CaptionBarTest, ALanguageChoiceIsStoredAndAsksForTheRestart) {
    Start("Simplified");
    PumpUntilReady();
    const std::string config = ConfigFile();
    auto stored = [] {
        CFileIni ini;
        ini.SetFile(GetConfigIniPath().c_str());
        ini.SetSection(L"App");
        return ini.GetString(L"lang", L"");
    };
    struct Case {
        const char* before;  // nullptr: no settings file at all
        int id;
        const wchar_t* after;
        bool restart;
    };
    const Case cases[] = {
        {"Simplified", 53, L"Simplified", false},  // the language in use: nothing written, no restart
        {"Simplified", 55, L"English", true},
        {"english", 55, L"English", true},  // letter case counts
        {nullptr, 51, L"Japanese", true},   // the folder and the file are made
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(data_.Path() + "/Corvane");
        if (c.before) {
            std::filesystem::create_directories(data_.Path() + "/Corvane");
            std::ofstream(config, std::ios::binary) << "\xFF\xFE";
            CFileIni ini;
            ini.SetFile(GetConfigIniPath().c_str());
            ini.SetSection(L"App");
            ini.SetString(L"lang", Utf8ToW(c.before));
        }
        const std::string bytesBefore = ReadFile(config);
        questions_.clear();
        SendMessageW(hwnd_, WM_COMMAND, c.id, 0);
        PumpUntil([&] { return questions_.size() == (c.restart ? 1u : 0u); });
        EXPECT_EQ(stored(), c.after) << c.id;
        EXPECT_EQ(ReadFile(config).substr(0, 2), "\xFF\xFE");
        if (!c.restart) {
            EXPECT_EQ(ReadFile(config), bytesBefore);
        }
        // The main window asks the user before it restarts.
        ASSERT_EQ(questions_.size(), c.restart ? 1u : 0u) << c.id;
        if (c.restart) {
            EXPECT_EQ(questions_[0].okText, L"重启客户端");
        }
    }
    // The running program keeps its language.
    EXPECT_EQ(GetCurrentLanguage(), L"Simplified");
}

TEST_F(CaptionBarTest, TheMenuOpensATenthOfTheScaleBelowItsButton) {
    EXPECT_EQ(SPartCaption::MenuGap(100), 10);
    EXPECT_EQ(SPartCaption::MenuGap(125), 13);
    EXPECT_EQ(SPartCaption::MenuGap(150), 15);
    Start("Simplified");
    PumpUntilReady();
    for (int scale : {100, 125, 150}) {
        dlg_->SetScale(scale);
        PumpUiMessages();
        SWindow* button = Find(L"btn_menu");
        POINT bottomLeft{button->GetWindowRect().left, button->GetWindowRect().bottom};
        ClientToScreen(hwnd_, &bottomLeft);
        RECT menuRect{};
        QTimer::singleShot(50, [&] {
            SMenuExRunData* run = SMenuEx2::RunData();
            if (run && !run->openMenus.empty()) GetWindowRect(run->openMenus.front()->GetHwnd(), &menuRect);
            SMenuEx2::EndMenu(0);
        });
        button->FireCommand();
        // Sideways the menu keeps to the screen, which is narrower than the window here.
        EXPECT_LE(menuRect.left, bottomLeft.x) << scale;
        EXPECT_EQ(menuRect.top, bottomLeft.y + SPartCaption::MenuGap(scale)) << scale;
    }
}

TEST_F(CaptionBarTest, MenuAddressesGoThroughTheAddressOpener) {
    Start("Simplified", [](CaptionAccount& a) {
        a.userId = L"u\"1";
        a.texts[L"jcurl"] = L"file:///etc/passwd";  // not a web address: never opened
    });
    PumpUntilReady();
    SendMessageW(hwnd_, WM_COMMAND, kMenuGuide, 0);
    SendMessageW(hwnd_, WM_COMMAND, kMenuFeedback, 0);  // the community page for a signed-in user
    account_->texts[L"jcurl"] = L"";
    SendMessageW(hwnd_, WM_COMMAND, kMenuGuide, 0);  // the product site's help page
    // The browsers run side by side: their order is their own.
    std::string opened = Opened(2);
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = opened.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(opened.substr(at, nl - at));
    std::sort(lines.begin(), lines.end());
    // The user id's quote stays inside its JSON string.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "https://account.example/Index/UserLogin/brimtask?{\"u_id\":\"u\\\"1\",\"url\":"
                         "\"https://www.product.example/community\"}",
                         "https://www.product.example/data-recovery/help.html"}));
}

// Where no browser can be started, the tutorials, the official website and the online support each tell
// the user so, with their address shown to be copied, however late xdg-open finds that out (seconds, on
// a busy machine). Here it says so only once the test lets it, after every click has returned: the window
// waits for none of them.
TEST_F(CaptionBarTest, ALinkThatNoBrowserOpensIsShownToBeCopiedHoweverLateTheOpenerFails) {
    Start("Simplified");
    PumpUntilReady();
    const std::string release = data_.Path() + "/release";
    std::ofstream(data_.Path() + "/bin/xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << data_.Path() << "/opened\n"
        << "i=0; while [ ! -e '" << release << "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
        << "echo 'xdg-open: no method available for opening' >&2\nexit 3\n";
    SendMessageW(hwnd_, WM_COMMAND, kMenuGuide, 0);
    Find(L"btn_web")->FireCommand();
    Find(L"btn_customer")->FireCommand();
    // The three openers run, each waiting, and the window goes on meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string opened;
    while (std::count(opened.begin(), opened.end(), '\n') < 3 && std::chrono::steady_clock::now() < end) {
        PumpUiMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        opened = ReadFile(data_.Path() + "/opened");
    }
    ASSERT_EQ(std::count(opened.begin(), opened.end(), '\n'), 3) << opened;
    EXPECT_TRUE(questions_.empty());
    std::ofstream(release).close();
    while (questions_.size() < 3 && std::chrono::steady_clock::now() < end) {
        PumpUiMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(questions_.size(), 3u);
    std::vector<std::wstring> addresses;
    for (const CMainDlg::Question& q : questions_) {
        ASSERT_EQ(q.lines.size(), 3u);
        EXPECT_EQ(q.lines[0], L"无法打开网址：没有能启动的浏览器。");
        EXPECT_EQ(q.lines[1], L"请复制下面的网址，在浏览器中打开。");
        EXPECT_TRUE(q.selectable);
        addresses.push_back(q.lines[2].c_str());
        EXPECT_NE(opened.find(WideToUtf8(addresses.back()) + "\n"), std::string::npos) << opened;
    }
    EXPECT_NE(
        std::find(addresses.begin(), addresses.end(), L"https://www.product.example/data-recovery/help.html"),
        addresses.end());
}

TEST_F(CaptionBarTest, TheVersionIsTheProgramsOwnAndTheUpgradeFollowsTheOnlineVersion) {
    struct Case {
        const wchar_t* online;
        bool newer;
    };
    const Case cases[] = {
        {L"959", false}, {L"960", true},  {L"1000", true},  {L"0959", false},
        {L"", false},    {L"96a", false}, {L" 960", false}, {L"99999999999999999999999", true}};
    for (const Case& c : cases) EXPECT_EQ(IsNewerOnlineVersion(c.online, L"959"), c.newer) << c.online;

    for (const char* lang : {"Simplified", "English"}) {
        Start(lang, [](CaptionAccount& a) { a.onlineVersion = L"1000"; });
        EXPECT_EQ(Find(L"version")->GetWindowText(true),
                  lang[0] == 'S' ? L"版本号：v9.5.9" : L"Version: v9.5.9");
        EXPECT_TRUE(Find(L"btn_update")->IsVisible());
        EXPECT_EQ(Find(L"btn_share"), nullptr);
        TearDown();
    }
    Start("English", [](CaptionAccount& a) { a.onlineVersion = L""; });
    EXPECT_FALSE(Find(L"btn_update")->IsVisible());
}

TEST_F(CaptionBarTest, TheShareLinkGoesToTheClipboardWithAToast) {
    Start("English", [](CaptionAccount& a) { a.userId = L"u1"; });
    PumpUntilReady();
    // The full bar, which has the share button, on the main window's bottom part.
    auto* part = dynamic_cast<SCtrlPart*>(Find(L"part_bottom"));
    ASSERT_NE(part, nullptr);
    part->SetAttribute(L"src", L"LAYOUTGLOBAL:part_main_bottom");
    SPartBottom full(dlg_, part);
    part->SetHandler(&full);
    SWindow* share = part->FindChildByName(L"btn_share");
    ASSERT_NE(share, nullptr);
    SetClipboardUnicodeText(L"before");
    share->FireCommand();
    EXPECT_EQ(GetClipboardUnicodeText(), L"https://www.product.example/?id=u1");
    SDlgToast& toast = GetToastInstance();
    EXPECT_EQ(toast.GetLines(), std::vector<SStringW>{L"Share link copied to the clipboard!"});
    EXPECT_TRUE(IsWindowVisible(toast.GetHwnd()));
    ShowWindow(toast.GetHwnd(), SW_HIDE);
    part->SetHandler(dlg_->GetBottomHandler());
}

// Pictures of the caption with its menu and language sub-menu open, for each kind of user, and of the
// bottom bar, in Chinese and English at 100 % and 150 %.
TEST_F(CaptionBarTest, Pictures) {
    struct User {
        const char* name;
        bool signedIn;
        const wchar_t* loginType;
    };
    const User users[] = {{"signed_out", false, L"1"}, {"signed_in", true, L"1"}, {"device", true, L"8"}};
    const QString out = QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR) + "/");
    for (const char* lang : {"Simplified", "English"}) {
        for (int scale : {100, 150}) {
            const QString suffix = QString("_%1_%2.png").arg(lang[0] == 'S' ? "zh" : "en").arg(scale);
            for (const User& user : users) {
                Start(lang, [&](CaptionAccount& a) {
                    a.userId = L"u1";
                    a.signedIn = user.signedIn;
                    a.loginType = user.loginType;
                    a.onlineVersion = L"1000";
                });
                PumpUntilReady();
                // The component's news of the sign-in state redraws the account area.
                SendMessageW(hwnd_, LoginStateChanged, user.signedIn ? kSignedIn : kSignedOut, 0);
                dlg_->SetScale(scale);
                PumpUiMessages();
                RECT window{}, top{}, sub{};
                GetWindowRect(hwnd_, &window);
                QImage frame, topImg, subImg;
                QTimer::singleShot(50, [&] {
                    SMenuExRunData* run = SMenuEx2::RunData();
                    if (run && !run->openMenus.empty()) {
                        SMenuEx2* menu = run->openMenus.front();
                        SMenuExItem2* language = menu->GetMenuItem(50, 0);
                        menu->PopupSubMenu(language, false);
                        PumpUiMessages();
                        frame = dlg_->RenderToImage();
                        topImg = menu->RenderToImage();
                        GetWindowRect(menu->GetHwnd(), &top);
                        if (SMenuEx2* s = menu->GetSubMenu(language)) {
                            subImg = s->RenderToImage();
                            GetWindowRect(s->GetHwnd(), &sub);
                        }
                    }
                    SMenuEx2::EndMenu(0);
                });
                Find(L"btn_menu")->FireCommand();
                ASSERT_FALSE(frame.isNull());
                ASSERT_FALSE(subImg.isNull());
                // The window's top with both menus where they sit on the screen, all of them in view.
                QRect all = QRect(0, 0, frame.width(), frame.height() / 3);
                all = all.united(QRect(top.left - window.left, top.top - window.top, topImg.width(),
                                       topImg.height()))
                          .united(QRect(sub.left - window.left, sub.top - window.top, subImg.width(),
                                        subImg.height()));
                QImage picture(all.size(), QImage::Format_ARGB32);
                picture.fill(QColor(0xE0, 0xE4, 0xEA));
                QPainter p(&picture);
                p.drawImage(-all.left(), -all.top(), frame);
                p.drawImage(top.left - window.left - all.left(), top.top - window.top - all.top(), topImg);
                p.drawImage(sub.left - window.left - all.left(), sub.top - window.top - all.top(), subImg);
                p.end();
                EXPECT_TRUE(picture.save(out + "caption_" + user.name + suffix));
                if (user.name == std::string("device")) {
                    SWindow* bottom = Find(L"part_bottom");
                    const CRect rc = bottom->GetWindowRect();
                    EXPECT_TRUE(frame.copy(rc.left, rc.top, rc.Width(), rc.Height())
                                    .save(out + "bottom_bar" + suffix));
                }
                TearDown();
            }
        }
    }
}
