#include "DlgBase.h"

#include <QImage>
#include <algorithm>
#include <stdexcept>
#include <string>

#include "MgrTooltip.h"
#include "ThemeStyle.h"
#include "task/MainThreadTask.h"
#include "win/Compositor.h"
#include "win/Window.h"

using namespace win;

namespace SOUI {

namespace {

SStringW& WebTheme() {
    static SStringW name;
    return name;
}
SStringW& BrandTheme() {
    static SStringW name;
    return name;
}

}  // namespace

void __SetThemeNameV2(const SStringW& webTheme, const SStringW& brandTheme) {
    WebTheme() = webTheme;
    BrandTheme() = brandTheme;
}

SStringW GetBrandThemeName() {
    return BrandTheme();
}

SStringW GetWebThemeName() {
    return WebTheme();
}

void SLayoutStyles::Release() {
    SApplication* app = SApplication::getSingletonPtr();
    if (app && styles_) app->PopStylePool(styles_);
    if (app && skins_) app->PopSkinPool(skins_);
    styles_.reset();
    skins_.reset();
}

void SLayoutStyles::Load(const pugi::xml_node& xmlRoot, const SStringW& theme) {
    Release();
    SApplication& app = SApplication::getSingleton();
    // The layout's own skins and plain styles (an override may have added them), then the brand's group.
    if (pugi::xml_node skins = xmlRoot.child("skin")) {
        skins_ = std::make_shared<SSkinPool>();
        skins_->LoadSkins(skins);
        app.PushSkinPool(skins_);
    }
    auto styles = std::make_shared<SStylePool>();
    if (pugi::xml_node plain = xmlRoot.child("style")) styles->LoadStyles(plain);
    ApplyThemeStyle(xmlRoot.child("themeStyle"), theme, styles.get());
    if (styles->GetCount() > 0) {
        styles_ = std::move(styles);
        app.PushStylePool(styles_);
    }
}

void RemoveReceiver(std::vector<SWindow*>& receivers, SWindow* w) {
    auto it = std::find(receivers.begin(), receivers.end(), w);
    if (it != receivers.end()) receivers.erase(it);
}

bool ForwardToReceivers(const std::vector<SWindow*>& receivers, UINT msg, WPARAM wp, LPARAM lp,
                        LRESULT& result) {
    for (SWindow* w : std::vector<SWindow*>(receivers)) {
        bool handled = false;
        LRESULT r = w->SSendMessage(msg, wp, lp, &handled);
        if (handled) {
            result = msg >= WM_USER ? r : 0;
            return true;
        }
    }
    return false;
}

namespace {

SStringW RequireBrandTheme() {
    SStringW theme = GetBrandThemeName();
    if (theme.empty())
        throw std::runtime_error("no brand theme set: call SOUI::__SetThemeNameV2 before creating a window");
    return theme;
}

// Makes the window's tooltip the program's tooltip manager. The application's tooltip factory already
// gives one to every host, which is kept; any other tooltip goes back to the factory and a manager
// takes its place in the same loop's filters.
void TakeManagedTooltip(SHostWnd& host) {
    IToolTip* tip = host.GetToolTip();
    if (!tip || dynamic_cast<SMgrTooltip*>(tip)) return;
    win::MessageLoop* loop = host.GetMsgLoop();
    loop->RemoveMessageFilter(tip);
    if (IToolTipFactory* f = SApplication::getSingleton().GetToolTipFactory()) f->DestroyToolTip(tip);
    auto* mgr = new SMgrTooltip();
    host.SetToolTip(mgr);
    loop->AddMessageFilter(mgr);
}

// The manager goes with the window, whoever made it.
void DropManagedTooltip(SHostWnd& host) {
    auto* mgr = dynamic_cast<SMgrTooltip*>(host.GetToolTip());
    if (!mgr) return;
    host.GetMsgLoop()->RemoveMessageFilter(mgr);
    host.SetToolTip(nullptr);
    delete mgr;
}

}  // namespace

SDlgBase::SDlgBase(const SStringW& layoutId) : SHostDialog(layoutId), themeName_(RequireBrandTheme()) {}

SDlgBase::~SDlgBase() {
    // A dialog destroyed while still listed (its loop never ran to the end) must not stay registered.
    CDlgModalRegistry::Instance().UnregisterDialogWithMode(this, 1);
}

SMgrTooltip* SDlgBase::GetManagedTooltip() const {
    return dynamic_cast<SMgrTooltip*>(GetToolTip());
}

win::MessageLoop* SDlgBase::GetMsgLoop() {
    return inModal_ ? &modalLoop_ : &SApplication::getSingleton().GetMsgLoop();
}

LRESULT SDlgBase::OnCreate() {
    LRESULT r = SHostDialog::OnCreate();
    if (ownTooltip_) TakeManagedTooltip(*this);
    return r;
}

bool SDlgBase::_InitFromXml(const pugi::xml_node& xmlRoot, int width, int height) {
    styles_.Load(xmlRoot, themeName_);
    return SHostDialog::_InitFromXml(xmlRoot, width, height);
}

CRect ComputeMaskRect(HWND owner, int32_t corner[2]) {
    bool layered = (GetWindowLongPtrW(owner, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
    bool noMargin = false;
    MaskFrameInfo info;
    SendMessageW(owner, UM_QUERY_FRAME, reinterpret_cast<WPARAM>(&noMargin), reinterpret_cast<LPARAM>(&info));
    corner[0] = info.corner[0];
    corner[1] = info.corner[1];
    RECT wr{};
    GetWindowRect(owner, &wr);
    CRect r(wr);
    if (info.hasMargins) {
        r.left -= info.left;
        r.top -= info.top;
        r.right += info.right;
        r.bottom += info.bottom;
    } else if (!layered && !noMargin) {
        r.InflateRect(7, 7, 7, 7);
    }
    return r;
}

void GrowToMinSize(CSize minSize, CSize maxSize, CRect& rect) {
    if (rect.Width() < minSize.cx) rect.right = rect.left + std::min(minSize.cx, maxSize.cx);
    if (rect.Height() < minSize.cy) rect.bottom = rect.top + std::min(minSize.cy, maxSize.cy);
}

void OnDisplayChange(SHostWnd& host, LPARAM lp) {
    CSize minSize = host.GetMinSize();
    if (minSize.cx == 0 || minSize.cy == 0) return;
    RECT wr{};
    GetWindowRect(host.GetHwnd(), &wr);
    CRect r(wr);
    if (r.Height() >= minSize.cy) return;
    GrowToMinSize(minSize, CSize(LOWORD(lp), HIWORD(lp)), r);
    MoveWindow(host.GetHwnd(), r.left, r.top, r.Width(), r.Height(), TRUE);
}

HWND SDlgBase::ShowMask(HWND owner) {
    if (!maskEnabled_ || !owner || owner == GetDesktopWindow() || !IsWindow(owner) || !IsWindowVisible(owner))
        return owner;
    maskOwner_ = owner;
    int32_t corner[2];
    CRect r = ComputeMaskRect(owner, corner);
    auto mask = std::make_shared<SDlgBaseWnd>(maskLayout_);
    if (!mask->Create(owner, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, r.left, r.top, r.Width(),
                      r.Height()))
        return owner;
    mask_ = std::move(mask);
    if (corner[0] != -1 || corner[1] != -1) {
        if (SWindow* bg = mask_->FindChildByName(L"bg_mask"))
            bg->SetAttribute(L"round", std::to_wstring(corner[0]) + L"," + std::to_wstring(corner[1]));
    }
    HWND maskHwnd = mask_->GetHwnd();
    ShowMaskAs(win::IsCompositing());
    // A registered owner is already disabled by the registry, which alone enables it again; any other
    // owner (an outer dialog) is disabled here and enabled again when the mask goes.
    maskDisabledOwner_ = IsWindowEnabled(owner) != FALSE;
    if (maskDisabledOwner_) EnableWindow(owner, FALSE);
    EnableWindow(maskHwnd, FALSE);
    return maskOverlay_ ? owner : maskHwnd;
}

void SDlgBase::ShowMaskAs(bool window) {
    HWND maskHwnd = mask_->GetHwnd();
    maskOverlay_ = !window;
    if (window) {
        win::SetWindowOverlay(maskOwner_, QImage());
        ShowWindow(maskHwnd, SW_SHOWNOACTIVATE);
        return;
    }
    // No compositor: a translucent window would show black, so the mask's picture is painted into the
    // owner's own window instead, where it dims the owner's pixels.
    ShowWindow(maskHwnd, SW_HIDE);
    RECT maskRect{}, ownerRect{};
    GetWindowRect(maskHwnd, &maskRect);
    GetWindowRect(maskOwner_, &ownerRect);
    win::SetWindowOverlay(maskOwner_, mask_->RenderToImage(),
                          POINT{maskRect.left - ownerRect.left, maskRect.top - ownerRect.top});
}

void SDlgBase::RemoveMask() {
    if (!mask_) return;
    HWND maskHwnd = mask_->GetHwnd();
    if (IsWindow(maskHwnd)) {
        ShowWindow(maskHwnd, SW_HIDE);
        DestroyWindow(maskHwnd);
    }
    mask_.reset();
    HWND owner = maskOwner_;
    maskOwner_ = nullptr;
    if (!IsWindow(owner)) return;
    if (maskOverlay_) win::SetWindowOverlay(owner, QImage());
    maskOverlay_ = false;
    SetForegroundWindow(owner);
    if (maskDisabledOwner_) EnableWindow(owner, TRUE);
    maskDisabledOwner_ = false;
    if (ownerHadFocus_) win::SetFocus(owner);
}

void SDlgBase::SyncMask() {
    if (!mask_ || !IsWindow(maskOwner_) || !IsWindow(mask_->GetHwnd())) return;
    int32_t corner[2];
    CRect want = ComputeMaskRect(maskOwner_, corner);
    RECT now{};
    GetWindowRect(mask_->GetHwnd(), &now);
    bool moved =
        now.left != want.left || now.top != want.top || now.right != want.right || now.bottom != want.bottom;
    if (moved)
        SetWindowPos(mask_->GetHwnd(), nullptr, want.left, want.top, want.Width(), want.Height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    // A compositor started or stopped while the dialog is open: the mask changes form, and the dialog
    // repaints so that its own translucent edges follow.
    bool compositing = win::IsCompositing();
    if (compositing == maskOverlay_) {
        ShowMaskAs(compositing);
        if (m_hWnd) InvalidateRect(m_hWnd, nullptr, FALSE);
    } else if (moved && maskOverlay_) {
        ShowMaskAs(false);
    }
}

int SDlgBase::DoModal(HWND owner) {
    CDlgModalRegistry& registry = CDlgModalRegistry::Instance();
    registry.RegisterDialog(this);
    ownerHadFocus_ = owner && win::GetFocus() == owner;
    HWND parent = ShowMask(owner);
    // From here on the window's tooltip filters the dialog's own loop: a window created now puts it
    // there, one created before DoModal has it moved there from the main loop.
    win::MessageLoop* outerLoop = GetMsgLoop();
    inModal_ = true;
    if (m_hWnd) {
        if (IToolTip* tip = GetToolTip(); tip && outerLoop != GetMsgLoop()) {
            outerLoop->RemoveMessageFilter(tip);
            GetMsgLoop()->AddMessageFilter(tip);
        }
        // A window that already exists is owned by the mask for the time of the loop, as a new one is.
        if (parent != owner) SetWindowLongPtrW(m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(parent));
    } else if (!Create(parent)) {
        // Without a window there is no loop to end: leave the registry now so the owners come back.
        inModal_ = false;
        registry.UnregisterDialogWithMode(this, 1);
        RemoveMask();
        return -1;
    }
    int code = SHostDialog::DoModal(parent);
    inModal_ = false;
    // A window destroyed without EndDialog leaves the registry here.
    if (registry.ContainsDialog(this)) registry.UnregisterDialog(this);
    RemoveMask();
    // The owner learns of the keyboard itself: the mask stood between it and the dialog.
    if (EndedByKey() && parent != owner && IsWindow(owner)) ShowFocusCuesOf(owner);
    return code;
}

int SDlgBase::DoModalAutoOwner() {
    CDlgModalRegistry& registry = CDlgModalRegistry::Instance();
    HWND owner = registry.GetOwnerWindow();
    if (owner == GetDesktopWindow() && !registry.GetOwnerList().empty())
        owner = registry.GetOwnerList().back();
    return DoModal(owner);
}

void SDlgBase::EndDialog(int code) {
    if (mask_ && m_hWnd) KillTimer(m_hWnd, TIMER_MASK_SYNC);
    CDlgModalRegistry::Instance().UnregisterDialog(this);
    SHostDialog::EndDialog(code);
}

int SDlgBase::OnRecall() {
    EndDialog(kDlgRecalled);
    return kDlgRecalled;
}

void SDlgBase::RemoveMessageReceiver(SWindow* w) {
    RemoveReceiver(receivers_, w);
}

bool SDlgBase::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_DESTROY:
            if (ownTooltip_) DropManagedTooltip(*this);
            break;
        case WM_INITDIALOG:
            SetTimer(hwnd, TIMER_MASK_SYNC, kMaskSyncPeriodMs);
            if (auto it = handlers_.find(WM_INITDIALOG); it != handlers_.end() && it->second)
                it->second(this, wp, lp);
            dpi_.ProcessDpiMessage(msg, wp, lp, result);
            break;
        case WM_DPICHANGED:
            // Rescaled here once; the host's own DPI handling must not scale a second time.
            if (dpi_.ProcessDpiMessage(msg, wp, lp, result)) return true;
            break;
        case WM_DISPLAYCHANGE:
            OnDisplayChange(*this, lp);
            result = 0;
            return true;
        case WM_TIMER:
            if (wp == TIMER_MASK_SYNC && mask_) {
                SyncMask();
                result = 0;
                return true;
            }
            if (ForwardToReceivers(receivers_, msg, wp, lp, result)) return true;
            break;
        case WM_COPYDATA:
        case WM_COMMAND:
            if (ForwardToReceivers(receivers_, msg, wp, lp, result)) return true;
            break;
        default:
            if (msg >= WM_USER && ForwardToReceivers(receivers_, msg, wp, lp, result)) return true;
            break;
    }
    return SHostDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

SDlgBaseWnd::SDlgBaseWnd(const SStringW& layoutId) : SHostWnd(layoutId), themeName_(RequireBrandTheme()) {}

bool SDlgBaseWnd::_InitFromXml(const pugi::xml_node& xmlRoot, int width, int height) {
    styles_.Load(xmlRoot, themeName_);
    return SHostWnd::_InitFromXml(xmlRoot, width, height);
}

SMgrTooltip* SDlgBaseWnd::GetManagedTooltip() const {
    return dynamic_cast<SMgrTooltip*>(GetToolTip());
}

LRESULT SDlgBaseWnd::OnCreate() {
    LRESULT r = SHostWnd::OnCreate();
    if (ownTooltip_) TakeManagedTooltip(*this);
    return r;
}

void SDlgBaseWnd::RemoveMessageReceiver(SWindow* w) {
    RemoveReceiver(receivers_, w);
}

bool SDlgBaseWnd::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_DESTROY:
            if (ownTooltip_) DropManagedTooltip(*this);
            break;
        case WM_INITDIALOG:
            // Items queued before the main window existed are delivered now.
            CMainThreadDispatcher::Instance().FlushPending();
            dpi_.ProcessDpiMessage(msg, wp, lp, result);
            break;
        case WM_DPICHANGED:
            if (dpi_.ProcessDpiMessage(msg, wp, lp, result)) return true;
            break;
        case WM_COPYDATA:
        case WM_COMMAND:
        case WM_TIMER:
            if (ForwardToReceivers(receivers_, msg, wp, lp, result)) return true;
            break;
        case WM_DISPLAYCHANGE:
            OnDisplayChange(*this, lp);
            result = 0;
            return true;
        case WM_MAIN_THREAD_TASK:
            CMainThreadDispatcher::Instance().OnMainThreadMessage(hwnd, msg, wp, lp);
            result = 0;
            return true;
        default:
            if (msg >= WM_USER && ForwardToReceivers(receivers_, msg, wp, lp, result)) return true;
            break;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

}  // namespace SOUI
