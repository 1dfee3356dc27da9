/*
 * Runs modal dialogs whose content is a web page: SDlgWke for the program's account pages,
 * SDlgQQLogin for a sign-in provider's page. A dialog shows a small loading box, sets the web
 * control's address, and resizes itself or shows an error box when the load message arrives. In
 * SDlgWke, pageKind_ selects the address, the functions the page may call and the final look.
 * Those functions can post action codes, which OnPageAction turns into a dialog result, another
 * page or a feedback dialog.
 */
#include "app/online/WebDialog.h"

#include <QSysInfo>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "app/account/AccountComponent.h"
#include "app/online/QuenletClient.h"
#include "app/online/SWkeWebkit.h"
#include "app/online/UsageEvents.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "names/TranslateText.h"
#include "process/OpenUrl.h"
#include "soui/SQtBridge.h"
#include "text/TextConvert.h"
#include "win/Clipboard.h"
#include "win/Window.h"

namespace SOUI {

using namespace win;
using ordered_json = nlohmann::ordered_json;

namespace {

// One hook for the whole process; until SetWebPageRegionParams fills it, AddRegion adds nothing.
WebPageRegionParams& RegionParams() {
    static WebPageRegionParams add;
    return add;
}

void AddRegion(ordered_json& params) {
    if (!RegionParams()) return;
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    RegionParams()(pairs);
    // Assigning by name overwrites a member already present, so the place of the AddRegion call
    // decides who wins.
    for (const auto& [name, value] : pairs) params[WideToUtf8(name)] = WideToUtf8(value);
}

std::string UserId() {
    AccountUserService* user = GetAccountComponent().User();
    return user ? WideToUtf8(user->GetUserId()) : std::string();
}

std::string Theme() {
    return WideToUtf8(GetWebThemeName());
}

// Without a web service the address is empty, which OpenPage answers with the error box.
SStringW MakeAddress(const std::string& params, const SStringW& path, const SStringW& base) {
    AccountWebService* web = GetAccountComponent().Web();
    return web ? web->BuildUrl(Utf8ToWideString(params), path, base) : SStringW();
}

// What the pages learn of the machine: the system and its architecture, never a host or user name.
QString SystemInfoText() {
    return QSysInfo::prettyProductName() + QStringLiteral("; ") + QSysInfo::kernelType() +
           QStringLiteral(" ") + QSysInfo::kernelVersion() + QStringLiteral("; ") +
           QSysInfo::currentCpuArchitecture();
}

// A registration path a page may give: a path below the web base, nothing that leaves it (no scheme,
// no host, no absolute path, no step up).
bool IsRelativePagePath(const SStringW& path) {
    if (path.empty() || path.find(L':') != SStringW::npos || path[0] == L'/' || path[0] == L'\\')
        return false;
    size_t start = 0;
    // Compares whole segments between slashes of either kind: "a/../b" is refused at its second
    // segment, while "a..b/c" passes. After the last segment start is one past the size, which
    // ends the loop.
    while (start <= path.size()) {
        size_t end = path.find_first_of(L"/\\", start);
        if (end == SStringW::npos) end = path.size();
        if (path.compare(start, end - start, L"..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// A page's log request: a JSON object with "log_type" and "log_content"; anything else is dropped.
void PassPageLog(const QString& text) {
    // With exceptions turned off, broken text gives a discarded value, which is no object and so
    // is dropped on the next line.
    ordered_json log = ordered_json::parse(text.toStdString(), nullptr, false);
    if (!log.is_object()) return;
    // The event name stays "1" when "log_type" is missing or is no string.
    std::string name = "1", content;
    if (auto t = log.find("log_type"); t != log.end() && t->is_string()) name = t->get<std::string>();
    if (auto c = log.find("log_content"); c != log.end()) {
        // A string is taken as it is and an object as its JSON text; a number or an array leaves
        // content empty, and the request is dropped.
        if (c->is_string())
            content = c->get<std::string>();
        else if (c->is_object())
            content = c->dump();
    }
    if (content.empty()) return;
    SendUsageEventText(Utf8ToWideString(name), Utf8ToWideString(content));
}

int ArgInt(const QVariantList& args, int i) {
    // The page chooses how many arguments it passes, so an index past the end, like text that is
    // no number, gives 0.
    return i < args.size() ? args[i].toInt() : 0;
}
SStringW ArgText(const QVariantList& args, int i) {
    return i < args.size() ? W(args[i].toString()) : SStringW();
}

// Page area by page kind, as width and height before scaling; Reload applies Px and adds the frame
// margins.
const std::map<int, std::pair<int, int>>& ReloadSizes() {
    static const std::map<int, std::pair<int, int>> sizes = {
        {1, {400, 480}}, {4, {460, 560}}, {5, {750, 470}}, {10, {568, 622}}};
    return sizes;
}

}  // namespace

void SetWebPageRegionParams(WebPageRegionParams add) {
    RegionParams() = std::move(add);
}

std::string LoginPageParameters(int loginMethod) {
    static const char* const kFlags[] = {"wechat", "phone", "email", "qq"};
    ordered_json p = ordered_json::object();
    p["u_id"] = UserId();
    p["theme"] = Theme();
    p["dev"] = "soui";
    // Method 1 gives "wechat" and 4 gives "qq"; a number outside 1 to 4 leaves the member out,
    // which also keeps the index in range.
    if (loginMethod >= 1 && loginMethod <= 4) p["loginFlag"] = kFlags[loginMethod - 1];
    AddRegion(p);
    return p.dump();
}

std::string UserCenterPageParameters() {
    ordered_json p = ordered_json::object();
    p["theme"] = Theme();
    p["dev"] = "soui";
    AddRegion(p);
    // Written after the region pairs, so a pair named "u_id" cannot replace the user's id here.
    p["u_id"] = UserId();
    AccountUserService* user = GetAccountComponent().User();
    // The login type is compared without regard to case; with no user service the page is told
    // "0".
    const bool device =
        user && QString::fromStdWString(user->GetLoginType())
                        .compare(QString::fromWCharArray(kDeviceLoginType), Qt::CaseInsensitive) == 0;
    p["device_login"] = device ? "1" : "0";
    return p.dump();
}

std::string AboutPageParameters() {
    ordered_json p = ordered_json::object();
    p["u_id"] = UserId();
    p["theme"] = Theme();
    p["dev"] = "soui";
    AddRegion(p);
    return p.dump();
}

// Unlike the other three parameter texts, this one takes no region pairs.
std::string RegistrationPageParameters() {
    ordered_json p = ordered_json::object();
    p["u_id"] = "";
    p["theme"] = Theme();
    p["dev"] = "soui";
    return p.dump();
}

SStringW BuildLoginPageUrl(int loginMethod, const SStringW& base) {
    return MakeAddress(LoginPageParameters(loginMethod), L"Index/UserLogin/DoMergeLogin?", base);
}

SStringW BuildUserCenterPageUrl(const SStringW& base) {
    return MakeAddress(UserCenterPageParameters(), L"Index/UserLogin/UserCenterMid?", base);
}

SStringW BuildAboutPageUrl(const SStringW& base) {
    return MakeAddress(AboutPageParameters(), L"Index/UserLogin/About?", base);
}

// The path is shared by the whole process: once a page has given another one, later dialogs use it
// too.
SStringW& SDlgWke::RegistrationPath() {
    static SStringW path = L"Index/UserLogin/DoRegister?";
    return path;
}

HWND SWebPageDialog::ParentWindow() const {
    return GetOwnerWindow(m_hWnd);
}

// Each side is the larger of the minimum and the measured box plus 16 and the margins. At 100 %
// with margins of 10, a box of 300 by 100 gives 336 wide, but 136 is below the minimum, so the
// height is 160.
CSize SWebPageDialog::ErrorWindowSize(SWindow* error) const {
    // The box grows with its texts, which are longer in some languages than in Chinese.
    CSize size(Px(160), Px(160));
    if (SWindow* box = error ? error->FindChildByName(L"wnd_error_box") : nullptr) {
        const CSize want = box->GetDesiredSize(-1, -1);
        const CRect m = RootMargins();
        size.cx = std::max(size.cx, want.cx + Px(16) + m.left + m.right);
        size.cy = std::max(size.cy, want.cy + Px(16) + m.top + m.bottom);
    }
    return size;
}

bool SWebPageDialog::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_INITDIALOG:
            OnInitDialog();
            result = TRUE;
            return true;
        case kWebPageLoadedMessage:
            // The casts undo those of the sender and bring back negative states such as -9999.
            OnPageLoaded(static_cast<int>(static_cast<intptr_t>(wp)));
            return true;
        case WM_CLOSE:
            EndDialog(CloseResult());
            return true;
        case WM_DPICHANGED: {
            // The base adapts the dialog to the new scale first; then the last load state is
            // played again, so the window size is worked out anew in the new pixels. initialised_
            // holds this back until OnInitDialog has found the controls and opened the page.
            const bool handled = SDlgBase::ProcessWindowMessage(hwnd, msg, wp, lp, result);
            if (initialised_)
                SendMessageW(m_hWnd, kWebPageLoadedMessage,
                             static_cast<WPARAM>(static_cast<intptr_t>(loadState_)), 0);
            return handled;
        }
        default:
            return SDlgBase::ProcessWindowMessage(hwnd, msg, wp, lp, result);
    }
}

bool SWebPageDialog::OnEvent(EventArgs* e) {
    // Names are compared letter for letter, so these strings must equal the control names in the
    // layout. Other commands go on to the base.
    if (e->id == EVT_CMD && e->sender) {
        const SStringW& name = e->sender->GetName();
        if (name == L"btn_close") {
            EndDialog(CloseResult());
            return true;
        }
        if (name == L"btn_flush") {
            Refresh();
            return true;
        }
        if (name == L"btn_fail_cutomer") {
            OpenCustomerService();
            return true;
        }
    }
    return SDlgBase::OnEvent(e);
}

SDlgWke::SDlgWke() : SWebPageDialog(L"LAYOUTGLOBAL:XML_WKEDLG"), webBase_(ProgramWebBase()) {
    themeName_ = L"ovrane";
}

// Has to be called before the dialog is initialised: OnInitDialog takes the control's home origin
// from webBase_ once, and later addresses are built on the same base.
void SDlgWke::SetProductAndSite(const SStringW& product, const SStringW& webBase) {
    product_ = product;
    webBase_ = webBase;
}

// Posted so that a page function returns to the engine first; ending the dialog or loading another
// page inside the page's own call would take the view away beneath it.
void SDlgWke::PostAction(int code) {
    PostMessageW(m_hWnd, kWebPageActionMessage, static_cast<WPARAM>(static_cast<intptr_t>(code)), 0);
}

void SDlgWke::OnInitDialog() {
    error_ = FindChildByName(L"wnd_error");
    root_ = FindChildByName(L"wnd_root");
    caption_ = FindChildByName(L"caption_wke");
    loading_ = FindChildByName(L"wnd_loading");
    webView_ = dynamic_cast<SWkeWebkit*>(FindChildByName(L"wke_test"));
    title_ = FindChildByName(L"title_name");
    LRESULT ignored = 0;
    // Goes straight to SDlgBase, because SWebPageDialog's handler would answer WM_INITDIALOG by
    // calling OnInitDialog again.
    SDlgBase::ProcessWindowMessage(m_hWnd, WM_INITDIALOG, 0, 0, ignored);
    // Must come before OpenPage: SetPageFunctions would otherwise make the program's web base the
    // home, whatever site the owner chose.
    if (webView_) webView_->SetHomeAddress(webBase_);
    ShowError(false);
    HideCaption();
    SetCorner(4);
    ShowLoading(true);
    OpenPage(pageKind_);
    initialised_ = true;
    AccountSettingsService* settings = GetAccountComponent().Settings();
    const SStringW devTools = settings ? settings->GetValue(L"DevToolPath").value_or(L"") : SStringW();
    std::error_code ec;
    // The inspector opens only when the setting names an existing regular file; a missing path is
    // no error.
    if (webView_ && !devTools.empty() && std::filesystem::is_regular_file(WideToUtf8(devTools), ec))
        webView_->ShowDevTools();
}

// Puts together the functions common to all kinds and those of the present kind. The list replaces
// the former one whole, so a page cannot go on using the functions of the kind shown before it.
// webView_ must not be null, which OpenPage checks first.
void SDlgWke::BindPageFunctions() {
    using Fn = SWkeWebkit::PageFunction;
    std::vector<std::pair<QString, Fn>> fns = {
        {"jsCopyTextData",
         [](SWkeWebkit&, const QVariantList& a) {
             SetClipboardUnicodeText(ArgText(a, 0));
             return QVariant();
         }},
        {"jsCommonTipDlg",
         [this](SWkeWebkit&, const QVariantList&) {
             PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
             return QVariant();
         }},
        {"jsGetSystemInfo", [](SWkeWebkit&, const QVariantList&) { return QVariant(SystemInfoText()); }},
        {"ShowFeedbackWindow",
         [this](SWkeWebkit&, const QVariantList&) {
             PostAction(kActionFeedback);
             return QVariant();
         }},
        {"jsLogMessage",
         [](SWkeWebkit&, const QVariantList& a) {
             if (!a.isEmpty()) PassPageLog(a[0].toString());
             return QVariant();
         }},
    };
    // Handles the sign-in pages' notifications: a link goes to the browser and the dialog stays, a
    // registration request may bring its own path, and any other code is posted on to
    // OnPageAction.
    const Fn loginNotify = [this](SWkeWebkit&, const QVariantList& a) {
        const int code = ArgInt(a, 0);
        const SStringW text = ArgText(a, 1);
        if (code == kLoginOpenLink) {
            OpenUrlInBrowser(m_hWnd, text, SStringW());
        } else if (code == kActionRegistration) {
            // A refused path does not stop the request: the registration page opens with the path
            // held so far. An accepted "Index/X" is stored as "Index/X?", ready for the
            // parameters.
            if (IsRelativePagePath(text)) RegistrationPath() = text + L"?";
            PostAction(kActionRegistration);
        } else {
            PostAction(code);
        }
        return QVariant();
    };
    switch (pageKind_) {
        case kLoginPage:
            fns.emplace_back("jsLoginDlgNotify", loginNotify);
            fns.emplace_back("jsQQLoginClick", [this](SWkeWebkit&, const QVariantList& a) {
                // The address stays in the dialog and the main window receives a pointer to the
                // dialog, so that pointer is good only while the dialog lives.
                providerLoginUrl_ = ArgText(a, 0);
                PostMessageW(CDlgModalRegistry::Instance().GetMainHwnd(), kWebProviderLoginMessage,
                             reinterpret_cast<WPARAM>(this), 0);
                return QVariant();
            });
            break;
        case kUserCenterPage:
        case kOverseasUserCenterPage:
            fns.emplace_back("UserinfoDlgNotify", [this](SWkeWebkit&, const QVariantList& a) {
                if (ArgInt(a, 0) == kPageOpenLink)
                    OpenUrlInBrowser(m_hWnd, ArgText(a, 1), SStringW());
                else
                    PostAction(ArgInt(a, 0));
                return QVariant();
            });
            fns.emplace_back("wc_UserLogin", [this](SWkeWebkit&, const QVariantList&) {
                // Both messages are posted, the close first; the main window then learns from
                // wParam which kind of page reported the sign-in.
                PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
                PostMessageW(CDlgModalRegistry::Instance().GetMainHwnd(), kWebSignedInMessage,
                             static_cast<WPARAM>(pageKind_), 0);
                return QVariant();
            });
            break;
        case kAboutPage:
            fns.emplace_back("jsAboutDlgNotify", [this](SWkeWebkit&, const QVariantList& a) {
                // Only these two codes count here; others are dropped, so the about page cannot
                // choose a dialog result of its own.
                if (ArgInt(a, 0) == kActionClose) PostAction(kActionClose);
                if (ArgInt(a, 0) == kPageOpenLink) OpenUrlInBrowser(m_hWnd, ArgText(a, 1), SStringW());
                return QVariant();
            });
            break;
        case kTitledLoginPage:
        case kRegistrationPage:
            fns.emplace_back("jsLoginDlgNotify", loginNotify);
            break;
        case kFeedbackPage:
            fns.emplace_back("fb_close", [this](SWkeWebkit&, const QVariantList&) {
                PostAction(kActionClose);
                return QVariant();
            });
            fns.emplace_back("fb_OpenUrl", [](SWkeWebkit&, const QVariantList& a) {
                OpenUrlInBrowser(nullptr, ArgText(a, 0), SStringW());
                return QVariant();
            });
            break;
        default:
            break;
    }
    webView_->SetPageFunctions(std::move(fns), SystemInfoText());
}

void SDlgWke::OpenPage(int kind) {
    pageKind_ = kind;
    // The page counts as failed until OnPageLoaded reports success.
    loadState_ = -9999;
    if (!webView_) return;
    // Binding comes before the address is set below, since functions are offered only to pages
    // loaded afterwards.
    BindPageFunctions();
    switch (kind) {
        case kLoginPage:
            url_ = BuildLoginPageUrl(loginMethod_, webBase_);
            break;
        case kUserCenterPage:
        case kOverseasUserCenterPage:
            // Tells the plug-in host that a user page opens; with an empty loader slot this does
            // nothing.
            NotifyQuenletEvent(GetQuenletLoader(), kQuenletUserCenterOpens);
            url_ = BuildUserCenterPageUrl(webBase_);
            break;
        case kAboutPage:
            url_ = BuildAboutPageUrl(webBase_);
            break;
        case kTitledLoginPage:
            if (title_) title_->SetWindowText(TranslateText(L"登录"));
            // Method 0 lies outside 1 to 4, so the address carries no "loginFlag".
            url_ = BuildLoginPageUrl(0, webBase_);
            break;
        case kRegistrationPage:
            url_ = MakeAddress(RegistrationPageParameters(), RegistrationPath(), webBase_);
            break;
        case kFeedbackPage:
            url_.clear();
            break;
        default:
            break;
    }
    webView_->SetAttribute(L"url", url_);
    // The control starts no load for an empty address, so no load message would come to end the
    // loading box; the error is shown directly.
    if (url_.empty()) {
        ShowLoading(false);
        HideCaption();
        ShowError(true);
    }
}

// Gives the distance on each side between the root and its layout area: an outer span of 0 to 200
// and an inner one of 8 to 192 give 8 left and 200 - 192 = 8 right.
CRect SWebPageDialog::RootMargins() const {
    SWindow* root = const_cast<SWebPageDialog*>(this)->GetRoot();
    // The root's padding (its shadow) belongs to the frame too: the page area is what the root lays out.
    CRect outer = root->GetWindowRect(), inner = root->GetChildrenLayoutRect();
    return CRect(inner.left - outer.left, inner.top - outer.top, outer.right - inner.right,
                 outer.bottom - inner.bottom);
}

void SDlgWke::ResizeKeepingTopLeft(int width, int height) {
    RECT r;
    GetWindowRect(m_hWnd, &r);
    SetWindowPos(m_hWnd, nullptr, r.left, r.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // Lays out at once, so rectangles read after this call fit the new size.
    UpdateLayout();
}

void SDlgWke::ShowLoading(bool show) {
    loadingShown_ = show;
    if (loading_) loading_->SetVisible(show, true);
    if (!webView_) return;
    if (show) {
        const CRect m = RootMargins();
        ResizeKeepingTopLeft(Px(140) + m.left + m.right, Px(140) + m.top + m.bottom);
        // The control is shrunk rather than hidden, so the page keeps loading while only the
        // loading box is seen.
        webView_->SetAttribute(L"size", L"0,0");
    } else {
        webView_->SetAttribute(L"size", L"-2,-2");
    }
}

void SDlgWke::ShowError(bool show) {
    if (error_) error_->SetVisible(show, true);
    if (webView_) webView_->SetVisible(!show, true);
    // Hiding the error only swaps what is visible; the window keeps its size until the caller sets
    // another.
    if (!show) return;
    const CSize size = ErrorWindowSize(error_);
    ResizeKeepingTopLeft(size.cx, size.cy);
    // Centring depends on the window's size, so it follows the resize.
    CenterWindow(ParentWindow());
    SetCorner(4);
}

void SDlgWke::HideCaption() {
    if (!caption_) return;
    caption_->SetAttribute(L"pos", L"0,0,0,0");
    caption_->SetVisible(false, true);
    // The parent has to lay out again to give the caption's space to its other children.
    if (SWindow* parent = caption_->GetParent()) parent->RequestRelayout();
}

// Any value but 0 selects the round classes and the shadow skin; the radius itself goes to the web
// control alone.
void SDlgWke::SetCorner(int corner) {
    if (webView_) {
        webView_->SetAttribute(L"corner", std::to_wstring(corner));
        webView_->SetAttribute(L"class", L"gts_wke_bkgnd_page");
    }
    if (root_) root_->SetAttribute(L"class", corner ? L"gts_wke_bkgnd_round" : L"gts_wke_bkgnd_normal");
    GetRoot()->SetAttribute(L"skin", corner ? L"gs_bg_round_shadow" : L"gs_bg_border_shadow");
}

void SDlgWke::OnPageLoaded(int state) {
    // The load message is posted, so the window may be gone by the time it is handled.
    if (!m_hWnd || !IsWindow(m_hWnd)) return;
    if (state == kPageLoaded) {
        loadState_ = 0;
        ShowError(false);
        const CSize content = webView_ ? webView_->GetContentSize() : CSize();
        const CRect m = RootMargins();
        // The window is the page's measured content plus the frame: 400 by 480 with margins of 8
        // gives 416 by 496, before any caption height is added.
        int width = content.cx + m.left + m.right, height = content.cy + m.top + m.bottom;
        const bool signInKind = pageKind_ == kTitledLoginPage || pageKind_ == kRegistrationPage ||
                                pageKind_ == kOverseasUserCenterPage;
        if (!signInKind && caption_) height += caption_->GetWindowRect().Height();
        SetCorner(signInKind ? 17 : 0);
        HideCaption();
        ResizeKeepingTopLeft(width, height);
        CenterWindow(ParentWindow());
        ShowLoading(false);
        CenterWindow(ParentWindow());
        // Gives the keyboard to the page, so the user can type without clicking into it first.
        if (webView_) webView_->SetFocus();
    } else if (state == kPageFailed || state == kPageTimedOut) {
        // A time-out is stored as the plain failure code too, so a replay after a scale change
        // takes the same path for both.
        loadState_ = -9999;
        HideCaption();
        ShowError(true);
        SendLoadWebPageFailEvent(url_);
    }
}

// The five literal codes become the dialog's result unchanged, while the OK and close actions are
// translated into the dialog's own results. Unknown codes are ignored, so a page cannot end the
// dialog with an arbitrary number.
void SDlgWke::OnPageAction(int code) {
    switch (code) {
        case 0:
        case 1:
        case -2:
        case -4:
        case -5:
            EndDialog(code);
            break;
        case kActionOk:
            EndDialog(kDlgOk);
            break;
        case kActionClose:
            EndDialog(kDlgClose);
            break;
        case kActionRegistration:
        case kActionTitledLogin:
            // The same window goes on with another kind of page: it returns to the loading box
            // first, and OpenPage then binds the new kind's functions and loads its address.
            pageKind_ = code == kActionRegistration ? kRegistrationPage : kTitledLoginPage;
            ShowError(false);
            HideCaption();
            ShowLoading(true);
            CenterWindow(ParentWindow());
            OpenPage(pageKind_);
            break;
        case kActionFeedback: {
            // The feedback dialog can live on the stack because DoModal returns only after it has
            // ended; this dialog stays open meanwhile.
            SDlgWke feedback;
            feedback.SetPageKind(kFeedbackPage);
            feedback.DoModal(CDlgModalRegistry::Instance().GetOwnerWindow());
            break;
        }
        default:
            break;
    }
}

// Shows the page area at once in a size fixed by kind, without the small loading box: kind 5 gets
// 750 by 470 plus margins, an unlisted kind 400 by 400.
void SDlgWke::Reload() {
    auto it = ReloadSizes().find(pageKind_);
    const auto [w, h] = it == ReloadSizes().end() ? std::pair{400, 400} : it->second;
    const CRect m = RootMargins();
    ResizeKeepingTopLeft(Px(w) + m.left + m.right, Px(h) + m.top + m.bottom);
    // A page asked for again may take as long as it needs; the time-out stays off for the life of
    // this control.
    if (webView_) webView_->DisableLoadTimeout();
    ShowError(false);
    HideCaption();
    if (loading_) loading_->SetVisible(false, true);
    loadingShown_ = false;
    CenterWindow(ParentWindow());
    OpenPage(pageKind_);
}

void SDlgWke::OpenCustomerService() {
    if (AccountWebService* web = GetAccountComponent().Web())
        web->OpenPage(product_, L"pc_button", 0, webBase_, nullptr);
}

bool SDlgWke::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    // Action codes are taken here and everything else goes to the shared handler. The casts keep
    // negative codes such as -2 intact.
    if (msg == kWebPageActionMessage) {
        OnPageAction(static_cast<int>(static_cast<intptr_t>(wp)));
        return true;
    }
    return SWebPageDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

SDlgQQLogin::SDlgQQLogin() : SWebPageDialog(L"LAYOUTGLOBAL:XML_DLG_QQ_LOGIN") {}

void SDlgQQLogin::OnInitDialog() {
    if (SWindow* title = FindChildByName(L"text_title")) title->SetWindowText(L"Delvora Data Recovery");
    main_ = FindChildByName(L"dlg_main");
    loading_ = FindChildByName(L"wnd_loading");
    error_ = FindChildByName(L"wnd_error");
    webView_ = dynamic_cast<SWkeWebkit*>(FindChildByName(L"wke_login"));
    LRESULT ignored = 0;
    SDlgBase::ProcessWindowMessage(m_hWnd, WM_INITDIALOG, 0, 0, ignored);
    if (error_) error_->SetVisible(false, true);
    ShowLoading(true);
    CenterWindow(ParentWindow());
    // The provider's own https page loads in place; it gets no page functions.
    if (webView_) webView_->AllowOrigin(url_);
    // Follows AllowOrigin, because navigation on the provider's site would otherwise be sent to
    // the browser as foreign to the home origin.
    Load();
    initialised_ = true;
}

void SDlgQQLogin::Load() {
    if (webView_ && !url_.empty())
        webView_->SetAttribute(L"url", url_);
    else
        OnPageLoaded(kPageFailed);  // nothing to load: the error box at once, not a loading box for ever
}

// Swaps the whole main area for the loading box, where SDlgWke shrinks its web control instead.
void SDlgQQLogin::ShowLoading(bool show) {
    loadingShown_ = show;
    if (main_) main_->SetVisible(!show, true);
    if (loading_) loading_->SetVisible(show, true);
    // Hiding leaves the window size alone; OnPageLoaded has already set it by then.
    if (!show) return;
    const CRect m = RootMargins();
    RECT r;
    GetWindowRect(m_hWnd, &r);
    SetWindowPos(m_hWnd, nullptr, r.left, r.top, Px(140) + m.left + m.right, Px(140) + m.top + m.bottom,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateLayout();
}

void SDlgQQLogin::ShowError() {
    if (error_) error_->SetVisible(true, true);
    if (main_) main_->SetVisible(false, true);
    if (loading_) loading_->SetVisible(false, true);
    RECT r;
    GetWindowRect(m_hWnd, &r);
    // Measured after the error area is made visible; without that area the result is the minimum
    // size.
    const CSize size = ErrorWindowSize(error_);
    SetWindowPos(m_hWnd, nullptr, r.left, r.top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateLayout();
    CenterWindow(ParentWindow());
}

void SDlgQQLogin::OnPageLoaded(int state) {
    if (state == kPageLoaded) {
        loadState_ = 0;
        // Never reset, not even by Refresh: after one success later failures are ignored, so a
        // failed step inside the provider's sign-in does not replace the page with the error box.
        loadedOnce_ = true;
        if (error_) error_->SetVisible(false, true);
        RECT r;
        GetWindowRect(m_hWnd, &r);
        // The whole window gets a fixed scaled size, margins included; the page's measured content
        // is not used here.
        SetWindowPos(m_hWnd, nullptr, r.left, r.top, Px(460), Px(560), SWP_NOZORDER | SWP_NOACTIVATE);
        UpdateLayout();
        CenterWindow(ParentWindow());
        ShowLoading(false);
        if (loading_) loading_->SetVisible(false, true);
        if (webView_) webView_->SetFocus();
    } else if ((state == kPageFailed || state == kPageTimedOut) && !loadedOnce_) {
        // Keeps the exact code, so a replay after a scale change repeats the failure or the
        // time-out as it was.
        loadState_ = state;
        ShowError();
    }
}

// Repeats the opening sequence. Setting the unchanged address loads it again as long as the
// control's "url_changeload" is off.
void SDlgQQLogin::Refresh() {
    if (error_) error_->SetVisible(false, true);
    ShowLoading(true);
    CenterWindow(ParentWindow());
    Load();
}

// Uses the program's own web base, since url_ here belongs to the sign-in provider.
void SDlgQQLogin::OpenCustomerService() {
    if (AccountWebService* web = GetAccountComponent().Web())
        web->OpenPage(L"Delvora Data Recovery", L"pc_button", 0, ProgramWebBase(), nullptr);
}

}  // namespace SOUI
