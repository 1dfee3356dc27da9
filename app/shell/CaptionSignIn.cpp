/*
 * Shows the account's state in the caption bar and runs the dialogs for logging in, the user
 * centre and account errors. Component notifications enter through HandleAccountNotify; a state
 * change redraws the area, closes or reloads an open login page, and then passes the news to the
 * online client, the crash report fields and the main window. Signing out sends a state change
 * synchronously, so these methods can be entered again before the first call has returned. Two
 * pointers tell what is open: a member for the login page and a file-wide one for the error tip.
 */
#include "CaptionSignIn.h"

#include <map>
#include <memory>

#include "Startup.h"
#include "app/account/AccountComponent.h"
#include "app/online/DumpCatchUpload.h"
#include "app/online/QuenletClient.h"
#include "app/online/WebDialog.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "names/TranslateText.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

constexpr int kNoAccountError = 1;

// The one account-error tip open now.
SDlgTipChina* g_openErrorTip = nullptr;

win::HWND OwnerWindow() {
    return CDlgModalRegistry::Instance().GetOwnerWindow();
}

}  // namespace

std::wstring SPartCaptionSignIn::AccountErrorText(int code) {
    // Built on the first call, so the texts keep the language in force at that moment. Codes can
    // share a message: -10003 and -1 give the user-information text, -10 and 500 the device-limit
    // text.
    static const std::map<int, std::wstring> table = [] {
        const std::wstring network = TranslateText(L"网络异常，请重新登录");
        const std::wstring json = TranslateText(L"服务器json解析异常，请重新登录");
        const std::wstring userInfo = TranslateText(L"用户信息返回异常，请重新登录");
        const std::wstring devices = TranslateText(L"当前账号已达到最大的同时登录设备数");
        const std::wstring unknown = TranslateText(L"获取用户信息出现未知错误");
        const std::wstring sync = TranslateText(L"无法同步用户信息");
        return std::map<int, std::wstring>{{-10001, network}, {-10002, json}, {-10003, userInfo},
                                           {-1, userInfo},    {-10, devices}, {500, devices},
                                           {-10005, unknown}, {-10006, sync}};
    }();
    const auto it = table.find(code);
    // No translation carries this one: it shows as written in every language.
    return it != table.end() ? it->second : std::wstring(L"未知的错误，请联系客服");
}

SDlgTipChina* SPartCaptionSignIn::OpenAccountErrorTip() {
    return g_openErrorTip;
}

win::HWND SPartCaptionSignIn::MainWindow() const {
    return GetHost() ? GetHost()->GetHwnd() : nullptr;
}

void SPartCaptionSignIn::UpdateUserInfo() {
    SCtrlPart* part = GetPart();
    if (!part) return;
    AccountComponent& account = GetAccountComponent();
    AccountResourceService* resources = account.Resources();
    AccountUserService* user = account.User();
    // Only the signed-in branch sets this, so the head image is hidden both when accounts are
    // disabled and when nobody is signed in.
    bool showHead = false;
    if (!resources || !resources->IsAccountEnabled()) {
        if (m_pBtnSign) {
            m_pBtnSign->SetVisible(false);
            m_pBtnSign->RequestRelayout();
        }
    } else if (user && user->IsSignedIn()) {
        if (m_pBtnSign) {
            // An earlier pass may have hidden the button while accounts were disabled.
            if (!m_pBtnSign->IsVisible()) m_pBtnSign->SetVisible(true);
            // The device login has no personal account: the button keeps offering to log in.
            const std::wstring text =
                TranslateText(user->GetLoginType() == kDeviceLoginType ? L"登录" : L"个人中心");
            m_pBtnSign->SetWindowText(text);
            m_pBtnSign->SetToolTipText(text);
        }
        if (m_pImgHead) m_pImgHead->SetAttribute(L"class", L"gcls_md_head_show");
        showHead = true;
    } else {
        if (m_pBtnSign) {
            m_pBtnSign->SetAttribute(L"class", L"gts_md_btn_sign");
            m_pBtnSign->SetWindowText(TranslateText(L"登录"));
            m_pBtnSign->SetToolTipText(TranslateText(L"点击登录"));
        }
        if (m_pImgHead) m_pImgHead->SetAttribute(L"class", L"gcls_md_head_hide");
    }
    if (m_pImgHead) {
        m_pImgHead->SetVisible(showHead);
        m_pImgHead->RequestRelayout();
    }
    // The button's text and the head's visibility may have changed, so the whole part is laid out
    // again.
    part->RequestRelayout();
}

// The kind of login picks the dialog. A device login goes straight to the user centre, without a
// look at the error code. For other logins, a code reported by GetErrorCode is explained first,
// and the login page opens only if the user asks for it in that tip.
bool SPartCaptionSignIn::OnSignButton(EventArgs*) {
    AccountUserService* user = GetAccountComponent().User();
    if (!user || user->GetUserId().empty()) {
        // Without any user the account component is broken: the program cannot go on.
        SDlgTipChina tip(kMainWindowTitle, TranslateText(L"确定"), L"");
        tip.AddTextLine(TranslateText(L"网络异常，请重启软件后重试！"));
        tip.DoModal(nullptr);
        // Posted after the tip has closed, so this handler can return before the message loop sees
        // the quit.
        win::PostMessageW(MainWindow(), win::WM_QUIT, 0, 0);
        return true;
    }
    if (user->GetLoginType() == kDeviceLoginType) {
        ShowUserCenter();
        return true;
    }
    int code = 0;
    if (!user->GetErrorCode(code))
        ShowUserCenter();
    else if (ShowAccountError(code))
        ShowLoginPage(0);
    return true;
}

bool SPartCaptionSignIn::OnSignButtonHover(EventArgs*) {
    return false;
}

int SPartCaptionSignIn::ShowLoginPage(int loginFlag) {
    auto dialog = std::make_unique<SDlgWke>();
    // Set before DoModal because OnLoginStateChanged, arriving while the modal loop runs, uses
    // this pointer to close the page or load it again. It is cleared before the dialog is freed on
    // return.
    m_pWebDlg = dialog.get();
    dialog->SetLoginMethod(loginFlag);
    dialog->SetPageKind(SDlgWke::kLoginPage);
    if (AccountUserService* user = GetAccountComponent().User()) user->SetPageMode(L"0");
    const int result = dialog->DoModal(OwnerWindow());
    m_pWebDlg = nullptr;
    return result;
}

void SPartCaptionSignIn::ShowUserCenter() {
    SDlgWke dialog;
    dialog.SetPageKind(SDlgWke::kUserCenterPage);
    // Any other result leaves the account signed in.
    if (dialog.DoModal(OwnerWindow()) == SDlgWke::kSignedOut) SignOut();
}

void SPartCaptionSignIn::SignOut() {
    if (AccountUserService* user = GetAccountComponent().User()) user->SignOut();
    // The zeros mean no sign-in and no error, so OnLoginStateChanged redraws the area but shows no
    // tip. A non-zero lParam here would lead back into ShowAccountError, which itself calls
    // SignOut.
    win::SendMessageW(MainWindow(), LoginStateChanged, 0, 0);
}

void SPartCaptionSignIn::OnLoginStateChanged(win::WPARAM wp, win::LPARAM lp) {
    // Done first, so that the caption already has the new look while the error tip below blocks.
    UpdateUserInfo();
    AccountUserService* user = GetAccountComponent().User();
    if (wp == 1 && user && user->GetLoginType() != kDeviceLoginType) {
        // A login page that is open has done its work.
        if (m_pWebDlg && m_pWebDlg->GetPageKind() == SDlgWke::kLoginPage) {
            // A web login still running is ended before the login page. The 1 given to the page
            // becomes the result of the ShowLoginPage call waiting on it.
            if (m_pLoginDlg) m_pLoginDlg->EndDialog(1);
            m_pWebDlg->EndDialog(1);
        }
    }
    if (wp != 1 && lp != 0) {
        // With lp -10002, for example, the tip shows the JSON message. The sign-out at its end
        // enters this function again with 0, 0 before the call returns. A web dialog that is open
        // then loads the login page whatever the user chose; the choice counts only when there is
        // none.
        const bool again = ShowAccountError(static_cast<int>(lp));
        if (m_pWebDlg)
            m_pWebDlg->OpenPage(SDlgWke::kLoginPage);
        else if (again)
            ShowLoginPage(0);
    }
    SetQuenletUserInfo(GetQuenletLoader());
    CBLLDumpCatchUpload::UpdateFormFields();  // a crash report from now on names this user
    win::SendMessageW(MainWindow(), kAccountChangedMessage, 0, 0);
}

bool SPartCaptionSignIn::ShowAccountError(int code) {
    // The tip's modal loop keeps delivering messages, so a second error can arrive while it is
    // open. That one is dropped, with neither a tip nor a sign-out.
    if (g_openErrorTip || code == kNoAccountError) return false;
    SDlgTipChina tip(TranslateText(L"提示"), TranslateText(L"重新登录"), TranslateText(L"取消"));
    tip.AddTextLine(AccountErrorText(code));
    bool again = false;
    // Only the confirm button sets `again`; leaving the tip another way keeps it false, and no
    // login page follows.
    tip.SetOkCallback([&again] {
        again = true;
        return true;
    });
    g_openErrorTip = &tip;
    tip.DoModal(OwnerWindow());
    g_openErrorTip = nullptr;
    // The user is signed out whichever button was pressed. The tip pointer is cleared before this,
    // so an error raised during the state change can show a tip of its own.
    SignOut();
    return again;
}

bool SPartCaptionSignIn::HandleAccountNotify(win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
    switch (msg) {
        case LoginStateChanged:
            OnLoginStateChanged(wp, lp);
            return true;
        case OpenLoginPage: {
            AccountComponent& account = GetAccountComponent();
            if (AccountWebService* web = account.Web()) {
                AccountProductService* product = account.Product();
                web->OpenPage(kMainWindowTitle, L"pc_login", 0,
                              product ? product->GetIdentityText(kIdentityWebBase) : std::wstring(), nullptr);
            }
            return true;
        }
        case AccountError:
            // An lParam of 0 carries no error: the message still counts as handled, but nothing is
            // shown.
            if (lp != 0 && ShowAccountError(static_cast<int>(lp))) ShowLoginPage(0);
            return true;
        default:
            return false;
    }
}
