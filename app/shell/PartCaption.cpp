/*
 * Carries start-up from the caption's initialisation to the ready main window, and answers the
 * menu and the private messages. OnInit calls StartAccount, which posts AppReady on success;
 * ProcessWindowMessage passes that to OnAppReady, which shows the window, runs the updater and
 * opens the update gate. If the account component does not start, ActivateAndRunAction is posted
 * directly and the gates are not consulted. Both update paths, at start-up and from the menu, set
 * m_bClosingForUpdate before posting WM_CLOSE, and OnBeforeClose reads that flag.
 */
#include "PartCaption.h"

#include <cmath>

#include "AccountAccess.h"
#include "ConfigPath.h"
#include "MainDlg.h"
#include "ShellTrace.h"
#include "Startup.h"
#include "StartupAnimationChannel.h"
#include "app/account/AccountComponent.h"
#include "app/online/AppUpdate.h"
#include "app/online/QuenletClient.h"
#include "app/online/SWkeWebkit.h"
#include "app/online/WebDialog.h"
#include "app/ui/controls/SImageWndEx.h"
#include "app/ui/controls/SMenuEx2.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "app/ui/dialogs/MainDlgMessage.h"
#include "json/JsonDoc.h"
#include "process/OpenUrl.h"
#include "task/MainThreadTask.h"
#include "win/Window.h"
#include "window/SingleExe.h"

using namespace SOUI;
using namespace win;

namespace {

// The sign-in address of a page for a signed-in user: the account web service's address with the
// page and the user as a JSON object.
std::wstring SignedInAddress(const std::wstring& url, const std::wstring& userId) {
    AccountWebService* web = GetAccountComponent().Web();
    // Without the web service the page still opens, only without the sign-in.
    if (!web) return url;
    // Built by the JSON writer: a quote or backslash in either text stays inside its string.
    const std::wstring params = BuildJsonObjectText({{L"url", url}, {L"u_id", userId}});
    return web->BuildUrl(params, L"Index/UserLogin/brimtask?", GetAccountWebBase());
}

}  // namespace

SPartCaption::SPartCaption(SHostWnd* host, SCtrlPart* part) : SPartCaptionSignIn(host, part) {}

SPartCaption::~SPartCaption() {
    // The plug-in host lives as long as the caption.
    UnloadQuenlet(GetQuenletLoader());
}

int SPartCaption::MenuGap(int scale) {
    // Dividing by 100.0 keeps the fraction for the rounding: a scale of 100 gives 10, and 125
    // gives 12.5, which becomes 13.
    return static_cast<int>(std::floor(scale * 10 / 100.0 + 0.5));
}

void SPartCaption::OnInit() {
    const HWND main = MainWindow();
    // The main window is registered before anything below is started, because the dialogs opened
    // from this class take their owner from this registry.
    CDlgModalRegistry::Instance().RegisterOwner(main);
    CDlgModalRegistry::Instance().SetMainHwnd(main);
    CMainThreadDispatcher::Instance().SetMainWnd(main);
    if (SCtrlPart* part = GetPart()) {
        m_pImgHead = part->FindChildByName(L"img_head");
        m_pBtnSign = part->FindChildByName(L"btn_sign");
        m_pBtnMenu = part->FindChildByName(L"btn_menu");
        m_pTextTitle = part->FindChildByName(L"text_title");
        if (m_pBtnSign) {
            m_pBtnSign->SubscribeEvent(EVT_CMD, Subscriber([this](EventArgs* e) { return OnSignButton(e); }));
            m_pBtnSign->SubscribeEvent(EVT_MOUSE_HOVER,
                                       Subscriber([this](EventArgs* e) { return OnSignButtonHover(e); }));
        }
        if (m_pBtnMenu) m_pBtnMenu->SubscribeEvent(EVT_CMD, Subscriber(&SPartCaption::OnMenuButton, this));
        if (m_pTextTitle) m_pTextTitle->SetWindowText(kMainWindowTitle);
        // Set apart from the text control, which only draws inside the bar, and therefore also
        // when the layout has no "text_title".
        SetWindowTextW(main, kMainWindowTitle);
    }
    GetStartupAnimationChannel().SendState("加载中...");
    GetStartupAnimationChannel().SendProgress(30);
    ShellTrace("caption init");
    // Handed over before StartAccount, so that the component knows the window when it is
    // initialised.
    GetAccountComponent().SetMainWindow(main);
    StartAccount();
    StartQuenlet(GetQuenletLoader(), GetConfigIniPath());
    // Sent only after StartQuenlet, since the notice is meant for the host started there.
    NotifyQuenletEvent(GetQuenletLoader(), kQuenletCaptionReady);
}

void SPartCaption::StartAccount() {
    const HWND main = MainWindow();
    AccountComponent& component = GetAccountComponent();
    AccountProductService* product = component.Product();
    // Without a product service the component is not initialised at all, and start-up takes the
    // failure path below.
    const bool ready = product && component.Initialize(product->GetConfiguredIdentity(GetConfigIniPath()));
    GetStartupAnimationChannel().SendProgress(60);
    if (ready) {
        // Posted rather than called, so that OnInit can go on to start the plug-in host before
        // OnAppReady runs.
        PostMessageW(main, AppReady, 0, 0);
        return;
    }
    ShellTrace("account component not started");
    // Nothing further will report progress on this path, so the animation is completed and ended
    // here. The update check in OnAppReady is skipped as well.
    GetStartupAnimationChannel().SendProgress(100);
    GetStartupAnimationChannel().Exit();
    PostMessageW(main, ActivateAndRunAction, 0, 0);
}

void SPartCaption::OnAppReady() {
    const HWND main = MainWindow();
    // Closed before the updater runs, so that a CheckStartupGates call made in the meantime cannot
    // announce the program as ready.
    m_mapStartupGates.Set(kUpdateGate, false);
    GetStartupAnimationChannel().SendProgress(80);
    GetStartupAnimationChannel().SendProgress(100);
    GetStartupAnimationChannel().Exit();
    ShowWindow(main, SW_SHOWNORMAL);
    // Not forced and bound to the reminder (0, 1), unlike the menu's check, which passes 1, 0.
    if (LaunchUpdater(GetDesktopWindow(), 0, 1)) {
        // The gate stays closed: the program ends for the update and never becomes ready.
        m_bClosingForUpdate = true;
        PostMessageW(main, WM_CLOSE, 0, 0);
    } else {
        m_mapStartupGates.Set(kUpdateGate, true);
        CheckStartupGates();
    }
    // Dialogs opened meanwhile stay above the window that has just been shown, the newest on top.
    const auto& dialogs = CDlgModalRegistry::Instance().GetDialogList();
    // Each call puts its window above those placed before it, so the list is walked from the back:
    // {C, B, A} is placed as A, B, C and C ends on top.
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
        if (HWND hwnd = (*it)->GetHwnd())
            SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void SPartCaption::CheckStartupGates() {
    if (!m_mapStartupGates.AllOpen()) return;
    ShellTrace("start-up gates open");
    PostMessageW(MainWindow(), ActivateAndRunAction, 0, 0);
}

bool SPartCaption::LaunchUpdater(HWND owner, int force, int remind) {
    // An empty std::function tests as false, so the online services' launcher is used unless a
    // replacement is set.
    if (m_updateLauncher) return m_updateLauncher(owner, GetAccountWebBase(), force, remind);
    return CBLLAppUpdate().LaunchUpdater(owner, GetAccountWebBase(), force, remind);
}

int SPartCaption::OnBeforeClose() {
    // A close for an update sends the plug-in host no closing notice.
    if (m_bClosingForUpdate) return kMayClose;
    NotifyQuenletEvent(GetQuenletLoader(), kQuenletMainClosing);
    return kMayClose;
}

bool SPartCaption::MenuPosition(SWindow* button, CPoint& at) const {
    const CRect rc = button->GetWindowRect();
    POINT topLeft{rc.left, rc.top};
    POINT bottomRight{rc.right, rc.bottom};
    if (!ClientToScreen(MainWindow(), &topLeft)) return false;
    ClientToScreen(MainWindow(), &bottomRight);
    // The left edge comes from one corner and the lower edge from the other. With the client area
    // at screen (100, 200), a button whose left is 20 and bottom 30, and a scale of 150, the menu
    // opens at (120, 245).
    at = CPoint(topLeft.x, bottomRight.y + MenuGap(button->GetScale()));
    return true;
}

bool SPartCaption::OnMenuButton(EventArgs* e) {
    SWindow* button = e ? e->sender : nullptr;
    if (!button) return true;
    CPoint at;
    if (!MenuPosition(button, at)) return true;
    std::unique_ptr<SMenuEx2> menu = LoadMenu();
    if (!menu) return true;
    // Flag 0 does not ask for the choice as a return value; it arrives as WM_COMMAND at the main
    // window and ends up in OnMenuCommand.
    menu->TrackPopupMenu(0, at.x, at.y, MainWindow(), GetPart() ? GetPart()->GetScale() : 100);
    return true;
}

std::unique_ptr<SMenuEx2> SPartCaption::LoadMenu() {
    auto menu = std::make_unique<SMenuEx2>();
    if (!menu->LoadMenu(m_strMenuRes)) return nullptr;
    return menu;
}

void SPartCaption::OnMenuCommand(UINT notifyCode, UINT id, HWND) {
    // Menu choices carry the notify code 0; other codes come from other sources, whose ids could
    // coincide with the menu's.
    if (notifyCode != 0) return;
    switch (id) {
        case kMenuGuide: {
            std::wstring help = GetAccountText(L"jcurl");
            if (help.empty()) help = GetProductSitePage(L"data-recovery/help.html");
            OpenUrlInBrowser(help);
            break;
        }
        case kMenuProductPage:
            OpenAccountPage(kMainWindowTitle, L"pc_menu", GetAccountProductSite());
            break;
        case kMenuFeedback:
            OpenCommunityPage(GetAccountText(L"squrl"));
            break;
        case kMenuCheckUpdate:
            if (LaunchUpdater(CDlgModalRegistry::Instance().GetOwnerWindow(), 1, 0)) {
                // Set before the close is posted, so that OnBeforeClose already sees it.
                m_bClosingForUpdate = true;
                PostMessageW(MainWindow(), WM_CLOSE, 0, 0);
            }
            break;
        case kMenuAbout: {
            SDlgWke about;
            about.SetPageKind(SDlgWke::kAboutPage);
            about.DoModal(CDlgModalRegistry::Instance().GetOwnerWindow());
            break;
        }
        // The language ids that SPartCaptionOvs has handled before calling this method also end
        // here, without effect.
        default:
            break;
    }
}

void SPartCaption::OpenCommunityPage(const std::wstring& address) {
    const std::wstring userId = GetAccountUserId();
    std::wstring url = address.empty() ? GetProductSitePage(L"community") : address;
    // The fallback is chosen before this, so the sign-in address wraps it too.
    if (!userId.empty()) url = SignedInAddress(url, userId);
    OpenUrlInBrowser(url);
}

LRESULT SPartCaption::ProcessWindowMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case AppReady:
            OnAppReady();
            break;
        case kWebSignedInMessage:
            ShowLoginPage(static_cast<int>(lp));
            // Reached once ShowLoginPage has returned. ShowUserCenter is virtual, so the derived
            // caption opens its own page.
            if (wp == SDlgWke::kUserCenterPage) ShowUserCenter();
            break;
        case kWebProviderLoginMessage:
            RunThirdPartyLogin();
            break;
        case UM_IMAGE_LOADED:
            // The head image's picture arrived: the control repaints with it.
            if (m_pImgHead) m_pImgHead->SSendMessage(UM_IMAGE_LOADED, wp, lp);
            break;
        default:
            HandleAccountNotify(msg, wp, lp);
            break;
    }
    return 0;
}

void SPartCaption::OnCopyData(HWND, LPARAM copyData) {
    // Records of other processes never come this far (the main window takes only scans from them):
    // this one was made here, and its script travels in it as text.
    CopyDataPayload record;
    if (!ReadCopyData536(reinterpret_cast<const COPYDATASTRUCT*>(copyData), &record)) return;
    // A script is meant for the page open now; without a web dialog it is dropped, not kept for
    // the next one.
    if (record.code != kCopyDataWebScript || !m_pWebDlg) return;
    if (SWkeWebkit* view = m_pWebDlg->GetWebView()) view->RunScript(GetCopyDataText(record));
}

void SPartCaption::RunThirdPartyLogin() {
    if (!m_pWebDlg) return;
    SDlgQQLogin login;
    login.SetUrl(m_pWebDlg->GetProviderLoginUrl());
    // The dialog lives on this stack frame, so the pointer may be set only while DoModal runs and
    // must be null again before the return.
    m_pLoginDlg = &login;
    login.DoModal(CDlgModalRegistry::Instance().GetOwnerWindow());
    m_pLoginDlg = nullptr;
}
