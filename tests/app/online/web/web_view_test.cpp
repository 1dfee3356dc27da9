// The web view and the web dialogs over the real engine, on an Xvfb display of the test's own, with
// pages served by loopback servers the tests start.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QOpenGLContext>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/account/PageAddress.h"
#include "app/online/AdvertiseUI.h"
#include "app/online/OnlineTestSupport.h"
#include "app/online/SWkeWebkit.h"
#include "app/online/WebDialog.h"
#include "app/online/http/LoopbackHttpServer.h"
#include "app/online/web/WebTestEnvironment.h"
#include "app/shell/ScriptedAccount.h"
#include "app/ui/LanguagePacks.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "platform/qt/Pump.h"
#include "soui/SApplication.h"
#include "text/TextConvert.h"
#include "win/Window.h"
#include "window/SingleExe.h"

extern char** environ;

using namespace SOUI;

namespace {

// The script stands after the body's content, so the elements exist when it runs. The zero margin
// keeps the page as large as its content, which the tests on sizes rely on.
std::string Html(const std::string& body, const std::string& script = "") {
    return "<html><head><meta charset='utf-8'></head><body style='margin:0'>" + body + "<script>" + script +
           "</script></body></html>";
}
const std::string kFixedBox = "<div style='width:300px;height:200px;background:#0a6'>page</div>";

// A left click at a point of the screen, as the user makes it.
void ClickAt(int x, int y) {
    // The strings are named variables because argv holds pointers into them until the process has
    // been spawned.
    const std::string sx = std::to_string(x), sy = std::to_string(y);
    const char* argv[] = {"xdotool", "mousemove", sx.c_str(), sy.c_str(), "click", "1", nullptr};
    pid_t pid = 0;
    // The child inherits DISPLAY through environ, so the click lands on the test's own screen.
    // Waiting for it to exit means the press has been sent on return, but the caller still has to
    // pump events to see its effect. If the tool cannot be started, nothing is clicked and the
    // caller's wait runs out.
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
        waitpid(pid, nullptr, 0);
}

class WebViewTest : public testing::Test {
protected:
    void SetUp() override {
        // googletest runs TearDown even after a skip, with owner_ still null and both pointers
        // empty, which is why TearDown checks the window before destroying it.
        if (!WebTestDisplayReady()) GTEST_SKIP() << "no Xvfb display";
        app_ = MakeWebTestApplication(L"WebViewTest");
        // The base ends in a slash because WebAccount::BuildUrl simply joins it with a relative
        // path and drops a trailing question mark: Index/UserLogin/DoRegister? is requested from
        // the server as /Index/UserLogin/DoRegister.
        account_.identity[kIdentityWebBase] = Utf8ToW(web_.Url("/"));
        owner_ = win::CreateWindowExW(0, L"T", L"", win::WS_POPUP, 100, 100, 900, 700, nullptr, nullptr);
        win::ShowWindow(owner_, win::SW_SHOW);
        CDlgModalRegistry::Instance().RegisterOwner(owner_);
        CDlgModalRegistry::Instance().SetMainHwnd(owner_);
    }
    void TearDown() override {
        // The host and its view go first, while the application whose window classes they were
        // built from still exists.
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
        // Assigning here destroys the host of an earlier call together with its view, so a loop
        // may call MakeView for each row. The recorded states are kept, and such a loop has to
        // clear them itself.
        host_ = std::make_unique<SHostWnd>();
        host_->_InitFromXml(doc.first_child(), 0, 0);
        host_->Create(nullptr);
        const win::HWND hwnd = host_->GetHwnd();
        win::SetWindowPos(hwnd, nullptr, 0, 0, 400, 300, win::SWP_NOZORDER);
        win::WndProc old = win::GetWindowProc(hwnd);
        // The recorder forwards each message to the former procedure, so it observes without
        // changing what the window does. It captures this, so the window must not outlive the
        // fixture; TearDown sees to that by resetting host_.
        win::SetWindowProc(hwnd, [this, old](win::HWND h, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
            // The message's wParam carries the outcome of the load, compared in the tests with
            // kPageLoaded, kPageFailed and kPageTimedOut.
            if (msg == kWebPageLoadedMessage) states_.push_back(static_cast<int>(static_cast<intptr_t>(wp)));
            if (msg == win::WM_SYSCOMMAND) ++dragMoves_;
            return win::CallWindowProcW(old, h, msg, wp, lp);
        });
        win::ShowWindow(hwnd, win::SW_SHOW);
        host_->UpdateLayout();
        // The result is null when there is no child of that name or it is not a web view, so tests
        // check it before relying on it.
        return dynamic_cast<SWkeWebkit*>(host_->FindChildByName(L"web"));
    }
    // The count covers all reports since states_ was last empty: after one finished load, the next
    // is awaited with 2. On a time-out the result is false and the reports so far stay readable.
    bool WaitStates(size_t count, int ms = 20000) {
        return PumpUntil([&] { return states_.size() >= count; }, ms);
    }
    // Puts the language pack `code` in place over the Chinese source texts.
    void UseLanguage(const char* code) { InstallLanguagePacks(*app_, code); }
    // Runs the dialog until its page ends it, or gives up after a while with 777.
    int RunDialog(SDlgWke& dialog) {
        // DoModal runs an event loop, which is what lets this timer fire. Being local, the timer
        // is gone once the dialog has ended, so it cannot end a later one, and 777 differs from
        // the results that the tests expect.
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
    // Setting the attribute on the finished view starts a second load, whose report is added
    // behind the first one in states_.
    view->SetAttribute(L"url", Utf8ToW(closed));
    ASSERT_TRUE(WaitStates(2));
    EXPECT_EQ(states_[1], kPageFailed);
}

// The program's start makes no OpenGL context; the engine, loaded with the first view, finds the one its
// views share made by then (else it warns and draws without the graphics card).
TEST_F(WebViewTest, EngineFindsTheSharedOpenGLContextMadeWithTheFirstView) {
    web_.Set("/page", LoopbackHttpServer::Answer(200, "text/html", Html(kFixedBox)));
    ASSERT_NE(MakeView("url=\"" + web_.Url("/page") + "\""), nullptr);
    ASSERT_TRUE(WaitStates(1));
    EXPECT_EQ(states_[0], kPageLoaded);
    ASSERT_NE(QOpenGLContext::globalShareContext(), nullptr);
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    // The list is not cleared between tests, so the warnings are found even when an earlier test
    // was the one that loaded the engine.
    for (const std::string& message : WebTestQtMessages()) {
        EXPECT_EQ(message.find("initialized from a plugin"), std::string::npos) << message;
        EXPECT_EQ(message.find("used before QtWebEngineCore::initialize"), std::string::npos) << message;
    }
}

TEST_F(WebViewTest, StalledPageTimesOutOnceAfter31Seconds) {
    web_.Set("/stall", LoopbackHttpServer::Stall());
    // The load's clock starts as the view takes its address, which may be seconds before the view is
    // made when the engine starts slowly (a loaded machine).
    const auto start = std::chrono::steady_clock::now();
    MakeView("url=\"" + web_.Url("/stall") + "\"");
    const auto made =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The time already spent on making the view is taken off. If that took 3000 ms, 26000 ms are
    // pumped and the check falls 29 s after the start, 2 s ahead of the time-out; after more than
    // 29 s nothing is pumped.
    PumpFor(std::max(0, 29000 - int(made.count())));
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
    // Each row has a path of its own because the server counts hits by path. Flag 0 loads the same
    // address again and gives 2 hits; flag 1 ignores it and leaves 1.
    for (const Case& c : cases) {
        const std::string path = std::string("/again") + c.flag;
        web_.Set(path, LoopbackHttpServer::Answer(200, "text/html", Html(kFixedBox)));
        states_.clear();
        SWkeWebkit* view =
            MakeView(std::string("url_changeLoad=\"") + c.flag + "\" url=\"" + web_.Url(path) + "\"");
        ASSERT_TRUE(WaitStates(1));
        view->SetAttribute(L"url", Utf8ToW(web_.Url(path)));
        // The result is ignored on purpose: with flag 1 no second report comes, and the full 3 s
        // then give an unwanted reload the time to show up in the hits.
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
    // The page answers a press by changing its own address, for example to a hash of y150, so a
    // URL change tells the test that the press got through to the page.
    view->SubscribeEvent(EventWkeNotify::kId, Subscriber([&](EventArgs* e) {
                             if (static_cast<EventWkeNotify*>(e)->code == EventWkeNotify::kUrlChanged)
                                 ++urlChanges;
                             return false;
                         }));
    ASSERT_TRUE(WaitStates(1));
    PumpFor(300);
    // The host window sits at the screen's origin, so screen and view coordinates agree: y = 10
    // lies inside the 40 pixel strip, y = 150 below it.
    ClickAt(100, 10);
    ASSERT_TRUE(PumpUntil([&] { return dragMoves_ == 1; }));
    // Loading may already have raised URL changes, so the press is judged by an increase over this
    // value and not by a fixed count.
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
    // Both servers run at the same time on the loopback host, so their ports differ, and a
    // different port already makes a different origin. The foreign page comes first; the single
    // call expected at the end has to come from the home page.
    for (const std::string& url : {other.Url("/f"), web_.Url("/f")}) {
        states_.clear();
        // The view starts without an address because the page calls the function as it loads. The
        // functions have to be set first, or the home page's call would find nothing.
        SWkeWebkit* view = MakeView("");
        view->SetPageFunctions({{"jsLogMessage",
                                 [&](SWkeWebkit&, const QVariantList&) {
                                     ++called;
                                     return QVariant();
                                 }}},
                               QString());
        view->SetAttribute(L"url", Utf8ToW(url));
        ASSERT_TRUE(WaitStates(1));
        // A call may arrive after the load has been reported. The pause also gives the foreign
        // page's call a chance to come through, without which its absence would prove little.
        PumpFor(1000);
    }
    EXPECT_EQ(called, 1) << "the other origin's page reached the function";
}

TEST_F(WebViewTest, HostileStatusTextsReachThePageAsStrings) {
    // The page's adStatus joins its two arguments with a bar and sends them back through
    // jsLogMessage, so the test sees exactly what the script received.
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
    // Pasted into a script without escaping, the first text would close its string and run
    // jsLogMessage('pwned') as a call of its own. The second holds a quote, a closing script tag
    // and a backslash, which could each break a script in another way.
    view->CallPageFunction("adStatus", {hostile, "\"</script>\\"});
    view->CallPageFunction("adStatus(1);jsLogMessage", {"x"});  // not a function name: nothing runs
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    // Leaves time for a second call to arrive, so that the size check below means that exactly one
    // was made.
    PumpFor(500);
    ASSERT_EQ(seen.size(), 1u);
    // This is the text as JSON.stringify writes it, so the quote and the backslash of the second
    // argument each come back with one more backslash in front.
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
    // The table pairs the page's code with the dialog's result: -3 gives 1, -1 gives 8, and 0 and
    // -4 pass through. Code 99 must leave the dialog open; had it ended the dialog, the -4 sent
    // 500 ms later could not be the result.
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
    // The page makes five log requests and then ends the dialog with -1, which gives 8. Plain
    // text, an array and an object with empty content are dropped.
    SDlgWke dialog;
    dialog.SetPageKind(SDlgWke::kAboutPage);
    EXPECT_EQ(RunDialog(dialog), 8);
    // The two accepted requests arrive in call order. Content that is an object is passed on as
    // its JSON text, and a request without a log_type gets the type 1.
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {{L"t", L"{\"a\":1}"}, {L"1", L"c"}};
    EXPECT_EQ(account_.events, expected);
}

TEST_F(WebViewTest, RegistrationPathFromAPageStaysBelowTheWebBase) {
    // RegistrationPath returns a reference to state shared by all dialogs, so the test sets a
    // known start here and puts the same value back at the end.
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
    // Three pages follow each other in one dialog. The sign-in page sends code 12 with an absolute
    // address, which is refused, so the registration page opens at the path set above. That page
    // sends code 12 with a relative path, which is taken, and the page found there ends the dialog
    // with 1.
    EXPECT_EQ(RunDialog(dialog), 1);
    EXPECT_EQ(web_.Hits("/Index/UserLogin/DoRegister"), 1);
    EXPECT_EQ(web_.Hits("/Index/Reg/New"), 1);
    // The accepted path is stored with a question mark added, the same form as the path set at the
    // start.
    EXPECT_EQ(SDlgWke::RegistrationPath(), L"Index/Reg/New?");
    SDlgWke::RegistrationPath() = L"Index/UserLogin/DoRegister?";
}

TEST_F(WebViewTest, WithoutWebBaseTheDialogFailsWithoutStartingALoad) {
    // With an empty base, WebAccount::BuildUrl returns an empty address, so the dialog has nothing
    // to load.
    account_.identity[kIdentityWebBase].clear();
    SDlgWke dialog;
    dialog.SetPageKind(SDlgWke::kUserCenterPage);
    bool errorShown = false, noView = false;
    // The checks run inside the dialog's event loop, while its window is still up. The results go
    // into locals of the test, which stay alive because DoModal returns after this callback has
    // ended the dialog.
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
// sign-in dialog loading, loaded and failed, and the provider sign-in dialog loading, loaded and without
// an address, at 100 % and 150 %.
TEST_F(WebViewTest, ScreensOfTheWebDialogs) {
    // The screen around the dialog: the owner's rectangle, grown to hold a dialog larger than it.
    auto grab = [this](const std::string& name, win::HWND dialog) {
        // Pumping lets pending paints reach the screen before it is captured.
        PumpFor(700);
        win::RECT r, d;
        win::GetWindowRect(owner_, &r);
        if (win::GetWindowRect(dialog, &d)) {
            // The crop starts as the owner's rectangle, 900x700+100+100, and grows to leave 20
            // pixels around a dialog that reaches beyond it. A dialog whose left edge is at 50
            // moves the crop's left to 30; the lower bound of 0 keeps the offset on the screen.
            r.left = std::max(0, std::min(r.left, d.left - 20));
            r.top = std::max(0, std::min(r.top, d.top - 20));
            r.right = std::max(r.right, d.right + 20);
            r.bottom = std::max(r.bottom, d.bottom + 20);
        }
        const std::string crop = std::to_string(r.Width()) + "x" + std::to_string(r.Height()) + "+" +
                                 std::to_string(r.left) + "+" + std::to_string(r.top);
        const std::string file = CORVANE_TEST_OUT_DIR "/" + name + ".png";
        // Capturing the root window and cropping it gives what the screen really shows, including
        // the owner behind the dialog and anything drawn over it.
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
    // Chinese first: a translator once installed stays.
    for (const char* lang : {"zh", "en"}) {
        if (std::string(lang) == "en") UseLanguage(lang);
        for (int scale : {100, 150}) {
            const std::string suffix = (std::string(lang) == "en" ? "_en_" : "_") + std::to_string(scale);
            web_.Set("/Index/UserLogin/DoMergeLogin",
                     LoopbackHttpServer::Answer(200, "text/html", page, 2500));
            {
                SDlgWke dialog;
                dialog.SetPageKind(SDlgWke::kLoginPage);
                // Queued with no delay, so it runs once the modal loop turns and rescales a dialog
                // that has already been made.
                QTimer::singleShot(0, [&] { dialog.SetScale(scale); });
                QTimer::singleShot(1200, [&] {
                    grab("web_dialog_loading" + suffix, dialog.GetHwnd());
                    // The waits here add up to less than the 20 s guard of RunDialog: 1200 ms
                    // until the timer, 700 in the first grab, at most 15000 for the page, 1000 for
                    // painting and 700 in the second grab make 18600 ms.
                    PumpUntil([&] { return dialog.IsPageLoaded(); }, 15000);
                    PumpFor(1000);  // the engine paints the page a moment after the load
                    grab("web_dialog_loaded" + suffix, dialog.GetHwnd());
                    dialog.EndDialog(0);
                });
                RunDialog(dialog);
            }
            {
                SDlgWke dialog;
                // The site is the address of a server that is gone, so the load fails, and the 3 s
                // before the picture leave time for the error to appear.
                dialog.SetProductAndSite(L"Delvora Data Recovery", Utf8ToW(closed));
                QTimer::singleShot(0, [&] { dialog.SetScale(scale); });
                QTimer::singleShot(3000, [&] {
                    grab("web_dialog_failed" + suffix, dialog.GetHwnd());
                    dialog.EndDialog(0);
                });
                RunDialog(dialog);
            }
            {
                web_.Set("/provider", LoopbackHttpServer::Answer(200, "text/html", page, 2500));
                SDlgQQLogin login;
                login.SetUrl(Utf8ToW(web_.Url("/provider")));
                login.SetScale(scale);  // as a screen's scale is taken: before the dialog sizes its boxes
                // This dialog runs without the guard of RunDialog. It still ends, because the wait
                // inside the callback is bounded and EndDialog follows whether or not the page has
                // loaded.
                QTimer::singleShot(1200, [&] {
                    grab("provider_login_loading" + suffix, login.GetHwnd());
                    PumpUntil([&] { return login.GetLoadState() == 0; }, 15000);
                    PumpFor(1000);  // the engine paints the page a moment after the load
                    grab("provider_login_dialog" + suffix, login.GetHwnd());
                    login.EndDialog(8);
                });
                login.DoModal(owner_);
            }
            {
                SDlgQQLogin login;  // no address: the error box at once, at the scale it is made with
                login.SetScale(scale);
                QTimer::singleShot(1500, [&] {
                    grab("provider_login_failed" + suffix, login.GetHwnd());
                    login.EndDialog(8);
                });
                login.DoModal(owner_);
            }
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
    // The texts are compared whole, so the order of the keys counts. Method 2 adds loginFlag and
    // method 0 does not; login type 1 gives device_login 0 and type 8 gives 1. The region's pairs
    // follow dev in both objects, ahead of the user centre's u_id.
    for (const Case& c : cases) {
        account_.loginType = c.loginType;
        // The region hook is global. A row without a region installs an empty one, so nothing
        // carries over from the row before, and the hook is cleared again after the loop.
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

namespace {

// Counts the clicks that reach the bottom bar's side of the adverts.
struct AdvertHost : IBLLAdvertiseUI {
    // The component asks for the user id once for each click, so counting the requests counts the
    // clicks, also those whose link is not opened.
    void SupplyUserId(CBLLAdvertiseUI* advert) override {
        ++clicks;
        advert->SetUserId(L"user-1");
    }
    int clicks = 0;
};

// A stand-in xdg-open on PATH that appends its arguments, one a line, to a file.
class RecordingOpener {
public:
    RecordingOpener() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/advert-opener-XXXXXX";
        dir_ = mkdtemp(pattern);
        const std::string script = dir_ + "/xdg-open";
        // The temporary stream closes the script at the end of the statement, before it is made
        // executable. Quoting "$@" keeps an argument with blanks in one piece, on one line of the
        // output.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" << dir_
                              << "/args\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        // The value is copied into a string because setenv below may invalidate the pointer that
        // getenv returned.
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The folder goes to the front, so a search of PATH finds this xdg-open before an
        // installed one, while other programs are still found behind it.
        setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
    }
    ~RecordingOpener() {
        setenv("PATH", oldPath_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    // When nothing was opened the file does not exist, and the unopened stream reads as an empty
    // string.
    std::string Arguments() const {
        std::ifstream in(dir_ + "/args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string dir_, oldPath_;
};

}  // namespace

// The advert page's clicks go through the host to the component, whose link opens through the
// address opener (web addresses only) and whose status comes back to the page as one string.
TEST_F(WebViewTest, AdvertClicksOpenLinksAndStatusesReachThePageAsStrings) {
    // Made before the page loads, because the page clicks its adverts as soon as its script runs.
    RecordingOpener opener;
    // The script makes three clicks. The first has no address and brings no status. The second is
    // opened, and its status is posted to /status/0. Since that text contains :opened, adStatus
    // then clicks a file address, whose refusal is posted to /status/1.
    web_.Set("/ad", LoopbackHttpServer::Answer(
                        200, "text/html",
                        Html(kFixedBox,
                             "var n = 0;"
                             "window.adStatus = function (s) {"
                             "  fetch('/status/' + n++, {method: 'POST', body: s});"
                             "  if (s.indexOf(':opened') > 0) adClick('file:///etc/passwd', 'f', '');"
                             "};"
                             "adClick('', 'empty', 'bottom');"
                             "adClick('https://ads.example/a?b=1', \"7'); adStatus('pwned\", 'bottom');")));
    SWkeWebkit* view = MakeView("");
    // The bottom bar's part: a status record goes to the page's adStatus as its one argument.
    const win::HWND bar = host_->GetHwnd();
    const win::WndProc barProc = win::GetWindowProc(bar);
    // This wraps the procedure that MakeView installed and passes each message on to it, so the
    // load reports that WaitStates needs are still recorded.
    win::SetWindowProc(bar, [view, barProc](win::HWND h, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
        CopyDataPayload record;
        if (msg == win::WM_COPYDATA &&
            ReadCopyData536(reinterpret_cast<const win::COPYDATASTRUCT*>(lp), &record) &&
            record.code == kCopyDataAdvertStatus)
            view->CallPageFunction(QStringLiteral("adStatus"),
                                   {QString::fromStdWString(GetCopyDataText(record))});
        return win::CallWindowProcW(barProc, h, msg, wp, lp);
    });
    AdvertHost host;
    CBLLAdvertiseUI advert;
    ASSERT_TRUE(advert.Load(CORVANE_ADV_DIR));
    advert.SetWebView(view);
    advert.SetHwnd(bar);
    advert.SetHost(&host);
    // The click function is bound before the view gets its address; the page's first clicks would
    // otherwise find no function to call.
    EXPECT_TRUE(advert.BindAdClick(nullptr));
    view->SetAttribute(L"url", Utf8ToW(web_.Url("/ad")));
    ASSERT_TRUE(WaitStates(1));
    ASSERT_TRUE(PumpUntil([&] { return web_.Hits("/status/1") == 1; }));
    // The refusal is the last status expected. Half a second more lets a further one arrive, which
    // the check on /status/2 would then catch.
    PumpFor(500);
    EXPECT_EQ(host.clicks, 3);
    // The quote and the bracket in the advert's id come back as plain text. Had they ended the
    // string, adStatus would have run with another argument and posted something else.
    EXPECT_EQ(BodyOf(web_.LastRequest("/status/0")), "7'); adStatus('pwned:opened");
    EXPECT_EQ(BodyOf(web_.LastRequest("/status/1")), "f:refused");
    EXPECT_EQ(web_.Hits("/status/2"), 0);
    EXPECT_EQ(opener.Arguments(), "https://ads.example/a?b=1\n");
}

// A missing component, or a library that lacks its entries: no adverts, and clicks still do no harm.
TEST(AdvertComponent, MissingOrIncompleteComponentMeansNoAdverts) {
    char pattern[] = "/tmp/advert-folder-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    // This is a real shared library without the advert entries, so its rejection does not rest on
    // the file being unreadable.
    const std::string incomplete = std::string(CORVANE_WEBENGINE_MODULE_DIR) + "/libCorvaneWebEngine.so";
    // The folder is empty in the first round and holds the unsuitable library in the second; both
    // have to end in the same state.
    for (bool withLibrary : {false, true}) {
        if (withLibrary) std::filesystem::copy_file(incomplete, folder + "/libadv.so");
        AdvertHost host;
        CBLLAdvertiseUI advert;
        EXPECT_FALSE(advert.Load(folder)) << withLibrary;
        EXPECT_FALSE(advert.IsLoaded());
        advert.SetHost(&host);
        // Without a component the click still reaches the host, which counts it once, but nothing
        // is there to act on it. The status below has no effect on that count.
        advert.OnAdClick(L"https://ads.example/", L"1", L"");
        advert.OnAdStatus(L"ok");
        EXPECT_EQ(host.clicks, 1);
    }
    std::filesystem::remove_all(folder);
}

// The loaded dialog is as large as its page: the page sees a viewport of exactly its own size, so
// no scroll bar shows, also at 150 % and for sizes that do not scale to whole pixels.
TEST_F(WebViewTest, LoadedDialogFitsItsPageWithoutScrollBars) {
    struct Case {
        int scale, width, height;
    } cases[] = {{100, 400, 480}, {150, 400, 480}, {150, 333, 211}};
    // At 150 % the first size becomes 600 x 720, while 333 x 211 becomes 499.5 x 316.5, so the
    // dialog has to round without leaving the page a viewport of another size.
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(std::to_string(c.scale) + "% " + size);
        // The page polls every 200 ms and reports after five repeats of the same size. The first
        // poll has nothing to compare with, so the report comes after 1200 ms at the earliest, and
        // each change of size starts the count again. Ending the dialog comes after the report, so
        // the event is there when it returns.
        web_.Set("/Index/UserLogin/About",
                 LoopbackHttpServer::Answer(
                     200, "text/html",
                     Html("<div style='width:" + std::to_string(c.width) +
                              "px;height:" + std::to_string(c.height) + "px;background:#0a6'></div>",
                          // Reported once the viewport has kept one non-empty size for a while.
                          "var last = '', same = 0, poll = setInterval(function () {"
                          "  var d = document.documentElement, now = innerWidth + 'x' + innerHeight;"
                          "  same = now === last && innerWidth > 0 ? same + 1 : 0;"
                          "  last = now;"
                          "  if (same < 5) return;"
                          "  clearInterval(poll);"
                          "  jsLogMessage(JSON.stringify({log_type: 'size', log_content: now + ' ' +"
                          "    d.scrollWidth + 'x' + d.scrollHeight}));"
                          "  jsAboutDlgNotify(-1, '');"
                          "}, 200);")));
        // The rows share one account, and clearing it makes the single event below belong to this
        // row.
        account_.events.clear();
        SDlgWke dialog;
        dialog.SetPageKind(SDlgWke::kAboutPage);
        QTimer::singleShot(0, [&] { dialog.SetScale(c.scale); });
        EXPECT_EQ(RunDialog(dialog), 8);
        ASSERT_EQ(account_.events.size(), 1u);
        // The first pair is the viewport, the second the document's full extent. For a page of 400
        // x 480 both must read 400x480: a dialog of the wrong size changes the first, and content
        // that overflows changes the second.
        EXPECT_EQ(WideToUtf8(account_.events[0].second), size + " " + size);
    }
}
