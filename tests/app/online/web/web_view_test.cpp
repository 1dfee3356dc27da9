// The web view and the web dialogs over the real engine, on an Xvfb display of the test's own, with
// pages served by loopback servers the tests start.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QTimer>
#include <memory>
#include <string>

#include "app/account/PageAddress.h"
#include "app/online/SWkeWebkit.h"
#include "app/online/WebDialog.h"
#include "app/online/http/LoopbackHttpServer.h"
#include "app/online/web/WebTestEnvironment.h"
#include "app/shell/ScriptedAccount.h"
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "platform/qt/Pump.h"
#include "soui/SApplication.h"
#include "soui/controls/StockControls.h"
#include "support/ProgramUiResources.h"
#include "text/TextConvert.h"
#include "win/Window.h"

extern char** environ;

using namespace SOUI;

namespace {

// The web service's pages are served at their paths without the query; the parameters are checked
// where they are made.
class WebAccount : public ScriptedAccount {
public:
    std::wstring BuildUrl(const std::wstring&, const std::wstring& path,
                          const std::wstring& base) const override {
        if (base.empty()) return {};
        std::wstring page = path;
        if (!page.empty() && page.back() == L'?') page.pop_back();
        return base + page;
    }
};

std::string Html(const std::string& body, const std::string& script = "") {
    return "<html><head><meta charset='utf-8'></head><body style='margin:0'>" + body + "<script>" + script +
           "</script></body></html>";
}
const std::string kFixedBox = "<div style='width:300px;height:200px;background:#0a6'>page</div>";

// A left click at a point of the screen, as the user makes it.
void ClickAt(int x, int y) {
    const std::string sx = std::to_string(x), sy = std::to_string(y);
    const char* argv[] = {"xdotool", "mousemove", sx.c_str(), sy.c_str(), "click", "1", nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
        waitpid(pid, nullptr, 0);
}

class WebViewTest : public testing::Test {
protected:
    void SetUp() override {
        if (!WebTestDisplayReady()) GTEST_SKIP() << "no Xvfb display";
        app_ = std::make_unique<SApplication>(L"WebViewTest");
        __SetThemeNameV2(L"web", L"ovrane");
        RegisterStockControls(*app_);
        RegisterProgramControls(*app_);
        app_->RegisterWindowClass<SWkeWebkit>();
        ASSERT_TRUE(LoadProgramUiResources(*app_));
        account_.identity[kIdentityWebBase] = Utf8ToW(web_.Url("/"));
        owner_ = win::CreateWindowExW(0, L"T", L"", win::WS_POPUP, 100, 100, 900, 700, nullptr, nullptr);
        win::ShowWindow(owner_, win::SW_SHOW);
        CDlgModalRegistry::Instance().RegisterOwner(owner_);
        CDlgModalRegistry::Instance().SetMainHwnd(owner_);
    }
    void TearDown() override {
        host_.reset();
        if (owner_) win::DestroyWindow(owner_);
        app_.reset();
    }

    // A host window of 400 x 300 at the screen's top-left filled by one web view; its 1158 messages and
    // window commands are recorded.
    SWkeWebkit* MakeView(const std::string& attributes) {
        const std::string xml =
            "<SOUI width=\"400\" height=\"300\"><root><wkeWebkit name=\"web\" pos=\"0,0,-0,-0\" " +
            attributes + "/></root></SOUI>";
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        host_ = std::make_unique<SHostWnd>();
        host_->_InitFromXml(doc.first_child(), 0, 0);
        host_->Create(nullptr);
        const win::HWND hwnd = host_->GetHwnd();
        win::SetWindowPos(hwnd, nullptr, 0, 0, 400, 300, win::SWP_NOZORDER);
        win::WndProc old = win::GetWindowProc(hwnd);
        win::SetWindowProc(hwnd, [this, old](win::HWND h, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
            if (msg == kWebPageLoadedMessage) states_.push_back(static_cast<int>(static_cast<intptr_t>(wp)));
            if (msg == win::WM_SYSCOMMAND) ++dragMoves_;
            return win::CallWindowProcW(old, h, msg, wp, lp);
        });
        win::ShowWindow(hwnd, win::SW_SHOW);
        host_->UpdateLayout();
        return dynamic_cast<SWkeWebkit*>(host_->FindChildByName(L"web"));
    }
    bool WaitStates(size_t count, int ms = 20000) {
        return PumpUntil([&] { return states_.size() >= count; }, ms);
    }
    // Runs the dialog until its page ends it, or gives up after a while with 777.
    int RunDialog(SDlgWke& dialog) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] { dialog.EndDialog(777); });
        guard.start(20000);
        return dialog.DoModal(owner_);
    }

    LoopbackHttpServer web_;
    WebAccount account_;
    std::unique_ptr<SApplication> app_;
    std::unique_ptr<SHostWnd> host_;
    win::HWND owner_ = nullptr;
    std::vector<int> states_;
    int dragMoves_ = 0;
};

TEST_F(WebViewTest, ReportsLoadedAndFailedLoads) {
    web_.Set("/page", LoopbackHttpServer::Answer(200, "text/html", Html(kFixedBox)));
    SWkeWebkit* view = MakeView("url=\"" + web_.Url("/page") + "\"");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitStates(1));
    EXPECT_EQ(states_[0], kPageLoaded);
    EXPECT_EQ(view->GetContentSize(), CSize(400, 300)) << "the page fills the view; its box is smaller";

    // Nobody listens on the port of a server that is gone: the load fails.
    std::string closed;
    {
        LoopbackHttpServer gone;
        closed = gone.Url("/page");
    }
    view->SetAttribute(L"url", Utf8ToW(closed));
    ASSERT_TRUE(WaitStates(2));
    EXPECT_EQ(states_[1], kPageFailed);
}

TEST_F(WebViewTest, StalledPageTimesOutOnceAfter31Seconds) {
    web_.Set("/stall", LoopbackHttpServer::Stall());
    MakeView("url=\"" + web_.Url("/stall") + "\"");
    PumpFor(29000);
    EXPECT_TRUE(states_.empty()) << "no report before the time-out";
    ASSERT_TRUE(WaitStates(1, 15000));
    EXPECT_EQ(states_[0], kPageTimedOut);
    // The engine's own report of the stopped load is swallowed.
    PumpFor(2000);
    EXPECT_EQ(states_.size(), 1u);
}

TEST_F(WebViewTest, SameUrlAgainReloadsUnlessUrlChangeLoadIsSet) {
    struct Case {
        const char* flag;
        int hits;
    } cases[] = {{"0", 2}, {"1", 1}};
    for (const Case& c : cases) {
        const std::string path = std::string("/again") + c.flag;
        web_.Set(path, LoopbackHttpServer::Answer(200, "text/html", Html(kFixedBox)));
        states_.clear();
        SWkeWebkit* view =
            MakeView(std::string("url_changeLoad=\"") + c.flag + "\" url=\"" + web_.Url(path) + "\"");
        ASSERT_TRUE(WaitStates(1));
        view->SetAttribute(L"url", Utf8ToW(web_.Url(path)));
        PumpUntil([&] { return states_.size() >= 2; }, 3000);
        EXPECT_EQ(web_.Hits(path), c.hits) << "url_changeLoad " << c.flag;
    }
}

TEST_F(WebViewTest, PressInTheDragStripMovesTheWindowAndBelowReachesThePage) {
    web_.Set("/drag", LoopbackHttpServer::Answer(
                          200, "text/html",
                          Html("<div style='height:300px'></div>",
                               "document.onmousedown = function (e) { location.hash = 'y' + e.clientY; };")));
    SWkeWebkit* view = MakeView("caption_height=\"40\" url=\"" + web_.Url("/drag") + "\"");
    int urlChanges = 0;
    view->SubscribeEvent(EventWkeNotify::kId, Subscriber([&](EventArgs* e) {
                             if (static_cast<EventWkeNotify*>(e)->code == EventWkeNotify::kUrlChanged)
                                 ++urlChanges;
                             return false;
                         }));
    ASSERT_TRUE(WaitStates(1));
    PumpFor(300);
    ClickAt(100, 10);
    ASSERT_TRUE(PumpUntil([&] { return dragMoves_ == 1; }));
    const int before = urlChanges;
    ClickAt(100, 150);
    ASSERT_TRUE(PumpUntil([&] { return urlChanges > before; }));
    EXPECT_EQ(dragMoves_, 1) << "a press below the strip is the page's alone";
}

TEST_F(WebViewTest, PageFunctionsAnswerOnlyTheHomeOrigin) {
    LoopbackHttpServer other;
    const std::string calls =
        "jsLogMessage('{\"log_type\":\"t\",\"log_content\":\"' + location.port + '\"}');";
    web_.Set("/f", LoopbackHttpServer::Answer(200, "text/html", Html(kFixedBox, calls)));
    other.Set("/f", LoopbackHttpServer::Answer(200, "text/html", Html(kFixedBox, calls)));
    int called = 0;
    for (const std::string& url : {other.Url("/f"), web_.Url("/f")}) {
        states_.clear();
        SWkeWebkit* view = MakeView("");
        view->SetPageFunctions({{"jsLogMessage",
                                 [&](SWkeWebkit&, const QVariantList&) {
                                     ++called;
                                     return QVariant();
                                 }}},
                               QString());
        view->SetAttribute(L"url", Utf8ToW(url));
        ASSERT_TRUE(WaitStates(1));
        PumpFor(1000);
    }
    EXPECT_EQ(called, 1) << "the other origin's page reached the function";
}

TEST_F(WebViewTest, HostileStatusTextsReachThePageAsStrings) {
    web_.Set("/s", LoopbackHttpServer::Answer(
                       200, "text/html",
                       Html(kFixedBox,
                            "window.adStatus = function (a, b) { jsLogMessage(JSON.stringify("
                            "{log_type: 'status', log_content: a + '|' + b})); };")));
    SWkeWebkit* view = MakeView("");
    std::vector<QString> seen;
    view->SetPageFunctions({{"jsLogMessage",
                             [&](SWkeWebkit&, const QVariantList& a) {
                                 seen.push_back(a.value(0).toString());
                                 return QVariant();
                             }}},
                           QString());
    view->SetAttribute(L"url", Utf8ToW(web_.Url("/s")));
    ASSERT_TRUE(WaitStates(1));
    const QString hostile = "'); jsLogMessage('pwned'); ('";
    view->CallPageFunction("adStatus", {hostile, "\"</script>\\"});
    view->CallPageFunction("adStatus(1);jsLogMessage", {"x"});  // not a function name: nothing runs
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    PumpFor(500);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0],
              QString("{\"log_type\":\"status\",\"log_content\":\"'); jsLogMessage('pwned'); ('|\\\"</"
                      "script>\\\\\"}"));
}

TEST_F(WebViewTest, PageActionsEndTheDialog) {
    struct Case {
        const char* script;
        int result;
    } cases[] = {
        {"jsLoginDlgNotify(-3, '');", 1},
        {"jsLoginDlgNotify(-1, '');", 8},
        {"jsLoginDlgNotify(0, '');", 0},
        {"jsLoginDlgNotify(99, ''); setTimeout(function () { jsLoginDlgNotify(-4, ''); }, 500);", -4},
        {"jsCommonTipDlg(0);", SDlgWke::kClosed},
    };
    for (const Case& c : cases) {
        web_.Set("/Index/UserLogin/DoMergeLogin",
                 LoopbackHttpServer::Answer(200, "text/html", Html(kFixedBox, c.script)));
        SDlgWke dialog;
        dialog.SetPageKind(SDlgWke::kLoginPage);
        EXPECT_EQ(RunDialog(dialog), c.result) << c.script;
    }
}

TEST_F(WebViewTest, LogRequestsThatAreNoJsonObjectAreDropped) {
    web_.Set("/Index/UserLogin/About",
             LoopbackHttpServer::Answer(
                 200, "text/html",
                 Html(kFixedBox,
                      "jsLogMessage('not json'); jsLogMessage('[1]'); jsLogMessage('{\"log_content\":\"\"}');"
                      "jsLogMessage('{\"log_type\":\"t\",\"log_content\":{\"a\":1}}');"
                      "jsLogMessage('{\"log_content\":\"c\"}'); jsAboutDlgNotify(-1, '');")));
    SDlgWke dialog;
    dialog.SetPageKind(SDlgWke::kAboutPage);
    EXPECT_EQ(RunDialog(dialog), 8);
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {{L"t", L"{\"a\":1}"}, {L"1", L"c"}};
    EXPECT_EQ(account_.events, expected);
}

TEST_F(WebViewTest, RegistrationPathFromAPageStaysBelowTheWebBase) {
    SDlgWke::RegistrationPath() = L"Index/UserLogin/DoRegister?";
    web_.Set("/Index/UserLogin/DoMergeLogin",
             LoopbackHttpServer::Answer(200, "text/html",
                                        Html(kFixedBox, "jsLoginDlgNotify(12, 'https://evil.example/r');")));
    web_.Set("/Index/UserLogin/DoRegister",
             LoopbackHttpServer::Answer(200, "text/html",
                                        Html(kFixedBox, "jsLoginDlgNotify(12, 'Index/Reg/New');")));
    web_.Set("/Index/Reg/New",
             LoopbackHttpServer::Answer(200, "text/html", Html(kFixedBox, "jsLoginDlgNotify(1, '');")));
    SDlgWke dialog;
    dialog.SetPageKind(SDlgWke::kLoginPage);
    EXPECT_EQ(RunDialog(dialog), 1);
    EXPECT_EQ(web_.Hits("/Index/UserLogin/DoRegister"), 1);
    EXPECT_EQ(web_.Hits("/Index/Reg/New"), 1);
    EXPECT_EQ(SDlgWke::RegistrationPath(), L"Index/Reg/New?");
    SDlgWke::RegistrationPath() = L"Index/UserLogin/DoRegister?";
}

TEST_F(WebViewTest, WithoutWebBaseTheDialogFailsWithoutStartingALoad) {
    account_.identity[kIdentityWebBase].clear();
    SDlgWke dialog;
    dialog.SetPageKind(SDlgWke::kUserCenterPage);
    bool errorShown = false, noView = false;
    QTimer::singleShot(1500, [&] {
        SWindow* error = dialog.FindChildByName(L"wnd_error");
        errorShown = error && error->IsVisible(true);
        noView = dialog.GetWebView() && !dialog.GetWebView()->GetView();
        dialog.EndDialog(5);
    });
    EXPECT_EQ(dialog.DoModal(owner_), 5);
    EXPECT_TRUE(errorShown);
    EXPECT_TRUE(noView) << "an address-less page needs no engine";
    EXPECT_TRUE(dialog.GetUrl().empty());
}

// Pictures of the dialogs as the screen shows them (in the test's build folder, looked at by hand): the
// sign-in dialog loading, loaded and failed, and the provider sign-in dialog, at 100 % and 150 %.
TEST_F(WebViewTest, ScreensOfTheWebDialogs) {
    auto grab = [this](const std::string& name) {
        PumpFor(700);
        win::RECT r;
        win::GetWindowRect(owner_, &r);
        const std::string crop = std::to_string(r.Width()) + "x" + std::to_string(r.Height()) + "+" +
                                 std::to_string(r.left) + "+" + std::to_string(r.top);
        const std::string file = CORVANE_TEST_OUT_DIR "/" + name + ".png";
        const char* argv[] = {"import", "-window", "root", "-crop", crop.c_str(), file.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "import", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
            waitpid(pid, nullptr, 0);
    };
    const std::string page = Html(
        "<div style='width:400px;height:480px;background:#f4f8ff;font:16px sans-serif'>"
        "<h2 style='margin:0;padding:24px'>登录 Sign in</h2></div>");
    std::string closed;
    {
        LoopbackHttpServer gone;
        closed = gone.Url("/");
    }
    for (int scale : {100, 150}) {
        const std::string suffix = "_" + std::to_string(scale);
        web_.Set("/Index/UserLogin/DoMergeLogin", LoopbackHttpServer::Answer(200, "text/html", page, 2500));
        {
            SDlgWke dialog;
            dialog.SetPageKind(SDlgWke::kLoginPage);
            QTimer::singleShot(0, [&] { dialog.SetScale(scale); });
            QTimer::singleShot(1200, [&] {
                grab("web_dialog_loading" + suffix);
                PumpUntil([&] { return dialog.IsPageLoaded(); }, 15000);
                grab("web_dialog_loaded" + suffix);
                dialog.EndDialog(0);
            });
            RunDialog(dialog);
        }
        {
            SDlgWke dialog;
            dialog.SetProductAndSite(L"Delvora Data Recovery", Utf8ToW(closed));
            QTimer::singleShot(0, [&] { dialog.SetScale(scale); });
            QTimer::singleShot(3000, [&] {
                grab("web_dialog_failed" + suffix);
                dialog.EndDialog(0);
            });
            RunDialog(dialog);
        }
        {
            web_.Set("/provider", LoopbackHttpServer::Answer(200, "text/html", page));
            SDlgQQLogin login;
            login.SetUrl(Utf8ToW(web_.Url("/provider")));
            QTimer::singleShot(0, [&] { login.SetScale(scale); });
            QTimer::singleShot(4000, [&] {
                grab("provider_login_dialog" + suffix);
                login.EndDialog(8);
            });
            login.DoModal(owner_);
        }
    }
}

TEST_F(WebViewTest, ParameterObjects) {
    struct Case {
        std::wstring loginType;
        bool region;
        int method;
        std::string login, userCenter;
    } cases[] = {
        {L"1", false, 2, R"({"u_id":"user-1","theme":"web","dev":"soui","loginFlag":"phone"})",
         R"({"theme":"web","dev":"soui","u_id":"user-1","device_login":"0"})"},
        {L"8", true, 0, R"({"u_id":"user-1","theme":"web","dev":"soui","from_where":"CNY","show_lang":"zh"})",
         R"({"theme":"web","dev":"soui","from_where":"CNY","show_lang":"zh","u_id":"user-1","device_login":"1"})"},
    };
    for (const Case& c : cases) {
        account_.loginType = c.loginType;
        SetWebPageRegionParams(c.region ? WebPageRegionParams([](auto& p) {
            p.emplace_back(L"from_where", L"CNY");
            p.emplace_back(L"show_lang", L"zh");
        })
                                        : WebPageRegionParams());
        EXPECT_EQ(LoginPageParameters(c.method), c.login);
        EXPECT_EQ(UserCenterPageParameters(), c.userCenter);
    }
    SetWebPageRegionParams({});
    EXPECT_EQ(RegistrationPageParameters(), R"({"u_id":"","theme":"web","dev":"soui"})");
}

}  // namespace
