// Script records made inside the process reach the page they are for, over the real engine on an Xvfb
// display of the test's own with pages served by a loopback server: the caption runs a script record's
// text in its open login page, the bottom bar hands an advert status to its advert page's adStatus. A
// text runs as the text it is, never spliced into other script. The bottom bar shows its advert view
// once the page has loaded and hides it when a load fails.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <memory>
#include <string>

#include "PartBottom.h"
#include "PartCaption.h"
#include "app/online/SWkeWebkit.h"
#include "app/online/WebDialog.h"
#include "app/online/http/LoopbackHttpServer.h"
#include "app/online/web/WebTestEnvironment.h"
#include "app/ui/dialogs/CtrlPart.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "platform/qt/Pump.h"
#include "soui/SApplication.h"
#include "text/TextConvert.h"
#include "win/Window.h"
#include "window/SingleExe.h"

using namespace SOUI;

namespace {

// A page whose function `name` keeps each call's first argument and posts all it kept so far to
// "/ran" as a JSON array, one request at a time.
std::string RecordingPage(const std::string& name) {
    return "<html><head><meta charset='utf-8'></head><body><script>var seen = []; window." + name +
           " = function (t) { seen.push(String(t)); var x = new XMLHttpRequest();"
           " x.open('POST', '/ran', false); x.send(JSON.stringify(seen)); };</script></body></html>";
}

struct Caption : SPartCaption {
    using SPartCaption::SPartCaption;
    SDlgWke* WebDialog() const { return m_pWebDlg; }
};

struct Bottom : SPartBottom {
    using SPartBottom::SPartBottom;
    CBLLAdvertiseUI& Advert() { return m_advertUI; }
};

// Makes `host` a window whose part "part_bottom" holds the advert view "ui_ad", hidden as the bar's
// layouts have it; the part, null when it could not be made.
SCtrlPart* MakeAdvertPart(SHostWnd& host) {
    pugi::xml_document doc;
    if (!doc.load_string(
            "<SOUI width=\"400\" height=\"300\"><root><part name=\"part_bottom\" pos=\"0,0,-0,-0\">"
            "<wkeWebkit name=\"ui_ad\" pos=\"0,0,-0,-0\" visible=\"0\"/></part></root></SOUI>"))
        return nullptr;
    host._InitFromXml(doc.first_child(), 0, 0);
    host.Create(nullptr);
    return dynamic_cast<SCtrlPart*>(host.FindChildByName(L"part_bottom"));
}

// The record a sender in this process hands over, as WM_COPYDATA carries it.
void Deliver(ISCtrlPartHandler& part, int32_t code, const std::u16string& text) {
    CopyDataPayload record;
    record.code = code;
    EXPECT_TRUE(SetCopyDataWholeText(&record, text));
    win::COPYDATASTRUCT cds = MakeCopyData536(&record);
    part.OnCopyData(nullptr, reinterpret_cast<win::LPARAM>(&cds));
}

class WebScriptTest : public testing::Test {
protected:
    void SetUp() override {
        if (!WebTestDisplayReady()) GTEST_SKIP() << "no Xvfb display";
        app_ = MakeWebTestApplication(L"WebScriptTest");
        app_->RegisterWindowClass<SCtrlPart>();
        account_.identity[kIdentityWebBase] = Utf8ToW(web_.Url("/"));
        web_.Set("/ran", LoopbackHttpServer::Answer(200, "text/plain", "ok"));
        owner_ = win::CreateWindowExW(0, L"T", L"", win::WS_POPUP, 100, 100, 900, 700, nullptr, nullptr);
        win::ShowWindow(owner_, win::SW_SHOW);
        CDlgModalRegistry::Instance().RegisterOwner(owner_);
        CDlgModalRegistry::Instance().SetMainHwnd(owner_);
    }
    void TearDown() override {
        if (owner_) win::DestroyWindow(owner_);
        app_.reset();
    }
    // The texts the page was given, in order.
    std::vector<std::wstring> Ran() const {
        const std::string request = web_.LastRequest("/ran");
        const size_t body = request.find("\r\n\r\n");
        std::vector<std::wstring> texts;
        if (body == std::string::npos) return texts;
        for (const QJsonValue& v :
             QJsonDocument::fromJson(QByteArray::fromStdString(request.substr(body + 4))).array())
            texts.push_back(v.toString().toStdWString());
        return texts;
    }

    LoopbackHttpServer web_;
    WebAccount account_;
    std::unique_ptr<SApplication> app_;
    win::HWND owner_ = nullptr;
};

TEST_F(WebScriptTest, AScriptRecordRunsItsTextInTheOpenLoginPage) {
    web_.Set("/Index/UserLogin/DoMergeLogin",
             LoopbackHttpServer::Answer(200, "text/html", RecordingPage("ran")));
    SHostWnd host;
    Caption caption(&host, nullptr);
    Deliver(caption, kCopyDataWebScript, u"ran('no dialog')");  // nothing open: nothing runs

    // Each text runs as it stands: quotes and backslashes stay inside the literal that the script
    // itself wrote, and a text that is no script runs nothing, whatever it would make of a wrapper.
    const std::u16string scripts[] = {
        u"ran('plain')",
        u"ran(\"a\\\"); ran(\\\"b\")",
        u"'); ran('spliced",
        u"ran(document.location.pathname)",
    };
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(
            PumpUntil([&] { return caption.WebDialog() && caption.WebDialog()->IsPageLoaded(); }, 20000));
        Deliver(caption, 30000, u"ran('other code')");
        for (const std::u16string& script : scripts) Deliver(caption, kCopyDataWebScript, script);
        PumpUntil([&] { return Ran().size() >= 3; }, 10000);
        PumpFor(500);
        caption.WebDialog()->EndDialog(0);
    });
    caption.ShowLoginPage(0);
    EXPECT_EQ(Ran(),
              (std::vector<std::wstring>{L"plain", L"a\"); ran(\"b", L"/Index/UserLogin/DoMergeLogin"}));
}

TEST_F(WebScriptTest, WithoutAWebBaseAScriptRecordStartsNoEngine) {
    account_.identity[kIdentityWebBase].clear();
    SHostWnd host;
    Caption caption(&host, nullptr);
    bool noView = false;
    QTimer::singleShot(500, [&] {
        Deliver(caption, kCopyDataWebScript, u"ran('x')");
        PumpFor(300);
        SWkeWebkit* view = caption.WebDialog()->GetWebView();
        noView = view && !view->GetView();
        caption.WebDialog()->EndDialog(0);
    });
    caption.ShowLoginPage(0);
    EXPECT_TRUE(noView);
    EXPECT_TRUE(Ran().empty());
}

TEST_F(WebScriptTest, TheAdvertViewShowsALoadedPageAndHidesAFailedOne) {
    account_.advert = 1;
    auto adServer = std::make_unique<LoopbackHttpServer>();
    account_.identity[kIdentityWebBase] = Utf8ToW(adServer->Url("/"));
    adServer->Set("/Index/Ad/newClientAd", LoopbackHttpServer::Answer(200, "text/html", "<p>advert</p>"));
    SHostWnd host;
    SCtrlPart* part = MakeAdvertPart(host);
    ASSERT_NE(part, nullptr);
    auto* view = dynamic_cast<SWkeWebkit*>(part->FindChildByName(L"ui_ad"));
    ASSERT_NE(view, nullptr);
    Bottom bottom(&host, part);
    win::ShowWindow(host.GetHwnd(), win::SW_SHOW);
    part->SetHandler(&bottom);
    host.UpdateLayout();
    EXPECT_TRUE(PumpUntil([&] { return view->IsVisible(); }, 20000)) << "a loaded advert page is shown";
    EXPECT_EQ(adServer->Hits("/Index/Ad/newClientAd"), 1);

    adServer.reset();  // the service is gone: the next load fails
    view->LoadUrl();
    EXPECT_TRUE(PumpUntil([&] { return !view->IsVisible(); }, 20000)) << "a failed load hides the view";
    part->SetHandler(nullptr);
}

TEST_F(WebScriptTest, AnAdvertStatusReachesThePageAsOneArgument) {
    account_.advert = 1;
    web_.Set("/Index/Ad/newClientAd",
             LoopbackHttpServer::Answer(200, "text/html", RecordingPage("adStatus")));
    SHostWnd host;
    SCtrlPart* part = MakeAdvertPart(host);
    ASSERT_NE(part, nullptr);
    auto* view = dynamic_cast<SWkeWebkit*>(part->FindChildByName(L"ui_ad"));
    ASSERT_NE(view, nullptr);
    Bottom bottom(&host, part);
    // The sender's record reaches the bar as the main window hands it on.
    win::WndProc old = win::GetWindowProc(host.GetHwnd());
    win::SetWindowProc(host.GetHwnd(), [&, old](win::HWND h, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
        if (msg == win::WM_COPYDATA) bottom.OnCopyData(reinterpret_cast<win::HWND>(wp), lp);
        return win::CallWindowProcW(old, h, msg, wp, lp);
    });
    win::ShowWindow(host.GetHwnd(), win::SW_SHOW);
    part->SetHandler(&bottom);
    host.UpdateLayout();
    // The bar shows the view once the page has loaded, and with it the page's adStatus.
    ASSERT_TRUE(PumpUntil([&] { return view->IsVisible(); }, 20000));

    const std::wstring hostile = L"'); adStatus('pwned'); ('\\\"</script>";
    bottom.Advert().OnAdStatus(L"ok");
    bottom.Advert().OnAdStatus(hostile.c_str());
    bottom.Advert().OnAdStatus(std::wstring(260, L'x').c_str());  // does not fit whole: not sent
    ASSERT_TRUE(PumpUntil([&] { return Ran().size() >= 2; }, 10000));
    PumpFor(500);
    EXPECT_EQ(Ran(), (std::vector<std::wstring>{L"ok", hostile}));
    part->SetHandler(nullptr);
}

}  // namespace
