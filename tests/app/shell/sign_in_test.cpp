// The caption's account area over a scripted account component: the sign button's texts and classes
// for signed out, signed in and the device login; the sign button's click; the account-error table, the
// one open tip and the sign-out that follows it; the component's notifications.
#include <gtest/gtest.h>

#include <QTimer>

#include "CaptionSignIn.h"
#include "ScriptedAccount.h"
#include "app/ui/dialogs/DlgBase.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "soui/SResProvider.h"
#include "soui/controls/StockControls.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

// The caption's part of the account area, as the caption bar wires it.
struct Caption : SPartCaptionSignIn {
    using SPartCaptionSignIn::SPartCaptionSignIn;
    void OnInit() override {
        m_pImgHead = GetPart()->FindChildByName(L"img_head");
        m_pBtnSign = GetPart()->FindChildByName(L"btn_sign");
    }
    win::LRESULT ProcessWindowMessage(win::UINT msg, win::WPARAM wp, win::LPARAM lp) override {
        if (msg == kAccountChangedMessage) ++accountChanged;
        if (msg == LoginStateChanged) stateChanges.emplace_back(wp, lp);
        HandleAccountNotify(msg, wp, lp);
        return 0;
    }
    // The web dialogs wait for their page or the user: the dialog registry recalls them at once.
    int ShowLoginPage(int flag) override {
        loginPages.push_back(flag);
        QTimer::singleShot(0, [] { CDlgModalRegistry::Instance().RecallAll(); });
        return SPartCaptionSignIn::ShowLoginPage(flag);
    }
    void ShowUserCenter() override {
        ++userCentres;
        QTimer::singleShot(0, [] { CDlgModalRegistry::Instance().RecallAll(); });
        SPartCaptionSignIn::ShowUserCenter();
    }
    SWindow* Head() const { return m_pImgHead; }
    SWindow* Sign() const { return m_pBtnSign; }

    int accountChanged = 0;
    int userCentres = 0;
    std::vector<int> loginPages;
    std::vector<std::pair<win::WPARAM, win::LPARAM>> stateChanges;
};

// Whether a second error was refused while the tip was open.
struct TipSeen {
    bool secondRefused = false;
};

// The next account-error tip is answered by clicking `button`; meanwhile a second error is tried.
void AnswerNextTip(const wchar_t* button, TipSeen& seen, Caption& caption) {
    QTimer::singleShot(0, [button, &seen, &caption] {
        SDlgTipChina* tip = SPartCaptionSignIn::OpenAccountErrorTip();
        ASSERT_NE(tip, nullptr);
        tip->UpdateLayout();
        seen.secondRefused = !caption.ShowAccountError(-10001);
        SWindow* w = tip->FindChildByName(button);
        ASSERT_NE(w, nullptr);
        const CRect r = w->GetWindowRect();
        const win::LPARAM at = win::MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        win::SendMessageW(tip->GetHwnd(), win::WM_MOUSEMOVE, 0, at);
        win::SendMessageW(tip->GetHwnd(), win::WM_LBUTTONDOWN, win::MK_LBUTTON, at);
        win::SendMessageW(tip->GetHwnd(), win::WM_LBUTTONUP, 0, at);
    });
}

class SignInTest : public testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<SApplication>(L"SignInTest");
        app_->AddResProvider(std::make_shared<SResProviderFiles>(L"resources/global"));
        app_->LoadUiDef(L"UIDEF:XML_INIT");
        RegisterStockControls(*app_);
        RegisterPartControls(*app_);
        __SetThemeNameV2(L"web", L"ovrane");
        auto res = std::make_shared<SResProviderMemory>();
        res->Add(L"LAYOUTGLOBAL", L"caption_account",
                 R"(<include><window name="img_head" class="gcls_md_head_show" size="20,20"/>
                     <window name="btn_sign" class="gts_md_btn_sign" size="60,20" tip="点击登录">登录</window>
                     </include>)");
        app_->AddResProvider(res);
        pugi::xml_document doc;
        doc.load_string(R"(<SOUI width="400" height="40"><root>
            <part name="caption" pos="0,0,-0,-0" layout="hbox" src="LAYOUTGLOBAL:caption_account"/></root></SOUI>)");
        host_ = std::make_unique<SDlgBaseWnd>();
        host_->_InitFromXml(doc.first_child(), 0, 0);
        host_->Create(nullptr, win::WS_POPUP, 0, 0, 0, 0, 0);
        win::ShowWindow(host_->GetHwnd(), win::SW_SHOW);
        auto* part = static_cast<SCtrlPart*>(host_->FindChildByName(L"caption"));
        caption_ = std::make_unique<Caption>(host_.get(), part);
        part->SetHandler(caption_.get());
        host_->AddMessageReceiver(part);
        CDlgModalRegistry::Instance().RegisterOwner(host_->GetHwnd());
        CDlgModalRegistry::Instance().SetMainHwnd(host_->GetHwnd());
    }
    void TearDown() override {
        CDlgModalRegistry::Instance().UnregisterOwner(host_->GetHwnd());
        caption_.reset();
        host_.reset();
        app_.reset();
    }

    ScriptedAccount account_;
    std::unique_ptr<SApplication> app_;
    std::unique_ptr<SDlgBaseWnd> host_;
    std::unique_ptr<Caption> caption_;
};

}  // namespace

TEST_F(SignInTest, TheSignButtonShowsTheStateOfTheAccount) {
    struct Case {
        const char* name;
        bool enabled, signedIn;
        const wchar_t* loginType;
        bool signVisible;
        const wchar_t *text, *tip, *signClass;
        bool headVisible;
        const wchar_t* headClass;
    } cases[] = {
        {"signed out", true, false, L"1", true, L"登录", L"点击登录", L"gts_md_btn_sign", false,
         L"gcls_md_head_hide"},
        {"signed in", true, true, L"1", true, L"个人中心", L"个人中心", L"gts_md_btn_sign", true,
         L"gcls_md_head_show"},
        {"device login", true, true, L"8", true, L"登录", L"登录", L"gts_md_btn_sign", true,
         L"gcls_md_head_show"},
        {"area disabled", false, true, L"1", false, nullptr, nullptr, nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        account_.accountEnabled = c.enabled;
        account_.signedIn = c.signedIn;
        account_.loginType = c.loginType;
        caption_->Sign()->SetVisible(true);
        caption_->UpdateUserInfo();
        EXPECT_EQ(caption_->Sign()->IsVisible(), c.signVisible);
        EXPECT_EQ(caption_->Head()->IsVisible(), c.headVisible);
        if (!c.signVisible) continue;
        EXPECT_EQ(caption_->Sign()->GetWindowText(true), c.text);
        EXPECT_EQ(caption_->Sign()->GetToolTipText(), c.tip);
        EXPECT_EQ(caption_->Sign()->GetStyleClass(), c.signClass);
        EXPECT_EQ(caption_->Head()->GetStyleClass(), c.headClass);
    }
}

TEST_F(SignInTest, AStateChangeRedrawsTheAreaAndTellsTheMainWindow) {
    account_.signedIn = true;
    win::SendMessageW(host_->GetHwnd(), LoginStateChanged, kSignedIn, 0);
    EXPECT_EQ(caption_->Sign()->GetWindowText(true), L"个人中心");
    EXPECT_EQ(caption_->accountChanged, 1);
    EXPECT_TRUE(caption_->loginPages.empty());
    EXPECT_EQ(account_.signOuts, 0);
}

TEST_F(SignInTest, TheErrorTableAndItsFallback) {
    const std::pair<int, const wchar_t*> cases[] = {
        {-10001, L"网络异常，请重新登录"},
        {-10002, L"服务器json解析异常，请重新登录"},
        {-10003, L"用户信息返回异常，请重新登录"},
        {-1, L"用户信息返回异常，请重新登录"},
        {-10, L"当前账号已达到最大的同时登录设备数"},
        {500, L"当前账号已达到最大的同时登录设备数"},
        {-10005, L"获取用户信息出现未知错误"},
        {-10006, L"无法同步用户信息"},
        {42, L"未知的错误，请联系客服"},
        {0, L"未知的错误，请联系客服"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(SPartCaptionSignIn::AccountErrorText(code), text) << code;
}

TEST_F(SignInTest, OneErrorTipAtATimeAndASignOutWhicheverButton) {
    struct Case {
        const wchar_t* button;
        bool again;
    } cases[] = {{L"btn_ok", true}, {L"btn_no", false}, {L"btn_close", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.button);
        account_.signOuts = 0;
        caption_->stateChanges.clear();
        TipSeen seen;
        AnswerNextTip(c.button, seen, *caption_);
        EXPECT_EQ(caption_->ShowAccountError(500), c.again);
        EXPECT_TRUE(seen.secondRefused);
        EXPECT_EQ(SPartCaptionSignIn::OpenAccountErrorTip(), nullptr);
        EXPECT_EQ(account_.signOuts, 1);  // the refused second error signed nobody out
        // The sign-out is handled before ShowAccountError returns, and shows no tip of its own.
        EXPECT_EQ(caption_->stateChanges, (std::vector<std::pair<win::WPARAM, win::LPARAM>>{{0, 0}}));
    }
    // No error: no tip, no sign-out.
    EXPECT_FALSE(caption_->ShowAccountError(1));
    EXPECT_EQ(account_.signOuts, 1);
}

TEST_F(SignInTest, TheSignButtonsClick) {
    // The device login opens the user centre without asking for an error.
    account_.loginType = L"8";
    account_.errorCode = -10;
    caption_->OnSignButton(nullptr);
    EXPECT_EQ(caption_->userCentres, 1);
    EXPECT_TRUE(caption_->loginPages.empty());

    // A personal account without an error: the user centre.
    account_.loginType = L"1";
    account_.errorCode.reset();
    caption_->OnSignButton(nullptr);
    EXPECT_EQ(caption_->userCentres, 2);

    // With an error: its tip, and the login page when the user asks to log in again.
    account_.errorCode = -10003;
    TipSeen seen;
    AnswerNextTip(L"btn_ok", seen, *caption_);
    caption_->OnSignButton(nullptr);
    EXPECT_EQ(caption_->userCentres, 2);
    EXPECT_EQ(caption_->loginPages, std::vector<int>{0});
    EXPECT_EQ(account_.pageModes, std::vector<std::wstring>{L"0"});
}

TEST_F(SignInTest, TheComponentsNotifications) {
    account_.identity[kIdentityWebBase] = L"https://account.example/";
    // An error that came with a sign-out: its tip, then the login page on "log in again".
    TipSeen seen;
    AnswerNextTip(L"btn_ok", seen, *caption_);
    win::SendMessageW(host_->GetHwnd(), LoginStateChanged, kSignedOut, -10006);
    EXPECT_EQ(caption_->loginPages, std::vector<int>{0});
    EXPECT_EQ(account_.signOuts, 1);

    // An account error on its own: the tip; "cancel" opens no login page.
    AnswerNextTip(L"btn_no", seen, *caption_);
    win::SendMessageW(host_->GetHwnd(), AccountError, 0, -10005);
    EXPECT_EQ(caption_->loginPages, std::vector<int>{0});
    EXPECT_EQ(account_.signOuts, 2);

    win::SendMessageW(host_->GetHwnd(), OpenLoginPage, 0, 0);
    EXPECT_EQ(account_.opened,
              std::vector<std::wstring>{L"Delvora Data Recovery|pc_login|https://account.example/|"});
}

TEST_F(SignInTest, NoUserAtAllEndsTheProgramAfterTheNetworkTip) {
    account_.userId.clear();
    QTimer::singleShot(0, [] { CDlgModalRegistry::Instance().RecallAll(); });  // the tip closes
    caption_->OnSignButton(nullptr);
    win::MSG msg{};
    EXPECT_TRUE(win::PeekMessageW(&msg, host_->GetHwnd(), win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
    EXPECT_EQ(caption_->userCentres, 0);
}
