#include "DlgBase.h"

#include <algorithm>
#include <stdexcept>

#include "ThemeStyle.h"
#include "task/MainThreadTask.h"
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

}  // namespace

SDlgBase::SDlgBase(const SStringW& layoutId) : SHostDialog(layoutId), themeName_(RequireBrandTheme()) {}

SDlgBase::~SDlgBase() {
    // A dialog destroyed while still listed (its loop never ran to the end) must not stay registered.
    CDlgModalRegistry::Instance().UnregisterDialogWithMode(this, 1);
}

bool SDlgBase::_InitFromXml(const pugi::xml_node& xmlRoot, int width, int height) {
    styles_.Load(xmlRoot, themeName_);
    return SHostDialog::_InitFromXml(xmlRoot, width, height);
}

int SDlgBase::DoModal(HWND owner) {
    CDlgModalRegistry& registry = CDlgModalRegistry::Instance();
    registry.RegisterDialog(this);
    if (!m_hWnd && !Create(owner)) {
        // Without a window there is no loop to end: leave the registry now so the owners come back.
        registry.UnregisterDialogWithMode(this, 1);
        return -1;
    }
    int code = SHostDialog::DoModal(owner);
    // A window destroyed without EndDialog leaves the registry here.
    if (registry.ContainsDialog(this)) registry.UnregisterDialog(this);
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
    CDlgModalRegistry::Instance().UnregisterDialog(this);
    SHostDialog::EndDialog(code);
}

int SDlgBase::OnRecall() {
    EndDialog(kDlgRecalled);
    return kDlgRecalled;
}

void SDlgBase::RemoveMessageReceiver(SWindow* w) {
    auto it = std::find(receivers_.begin(), receivers_.end(), w);
    if (it != receivers_.end()) receivers_.erase(it);
}

bool SDlgBase::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_INITDIALOG:
            if (auto it = handlers_.find(WM_INITDIALOG); it != handlers_.end() && it->second)
                it->second(this, wp, lp);
            // A scale the code chose (SetScale) stands; otherwise the window takes its screen's.
            if (!scaleSet_) dpi_.ProcessDpiMessage(msg, wp, lp);
            break;
        case WM_DPICHANGED:
            // Rescaled here once; the host's own DPI handling must not scale a second time.
            if (dpi_.ProcessDpiMessage(msg, wp, lp)) {
                result = 0;
                return true;
            }
            break;
        case WM_COPYDATA:
        case WM_COMMAND:
        case WM_TIMER:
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

void SDlgBaseWnd::RemoveMessageReceiver(SWindow* w) {
    auto it = std::find(receivers_.begin(), receivers_.end(), w);
    if (it != receivers_.end()) receivers_.erase(it);
}

bool SDlgBaseWnd::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_INITDIALOG:
            // Items queued before the main window existed are delivered now.
            CMainThreadDispatcher::Instance().FlushPending();
            if (!scaleSet_) dpi_.ProcessDpiMessage(msg, wp, lp);
            break;
        case WM_DPICHANGED:
            if (dpi_.ProcessDpiMessage(msg, wp, lp)) {
                result = 0;
                return true;
            }
            break;
        case WM_COPYDATA:
        case WM_COMMAND:
        case WM_TIMER:
            if (ForwardToReceivers(receivers_, msg, wp, lp, result)) return true;
            break;
        case kMainThreadMessage:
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
