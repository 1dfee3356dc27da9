#include "DlgBase.h"

#include <stdexcept>

#include "ThemeStyle.h"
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

SDlgBase::SDlgBase(const SStringW& layoutId) : SHostDialog(layoutId), stylePool_(std::make_shared<SStylePool>()) {
    themeName_ = GetBrandThemeName();
    if (themeName_.empty())
        throw std::runtime_error("no brand theme set: call SOUI::__SetThemeNameV2 before creating a dialog");
}

SDlgBase::~SDlgBase() {
    // A dialog destroyed while still listed (its loop never ran to the end) must not stay registered.
    CDlgModalRegistry::Instance().UnregisterDialogWithMode(this, 1);
    if (SApplication* app = SApplication::getSingletonPtr()) {
        app->PopStylePool(stylePool_);
        if (skinPool_) app->PopSkinPool(skinPool_);
    }
}

bool SDlgBase::_InitFromXml(const pugi::xml_node& xmlRoot, int width, int height) {
    SApplication& app = SApplication::getSingleton();
    if (stylePool_->GetCount() > 0) {
        app.PopStylePool(stylePool_);
        stylePool_ = std::make_shared<SStylePool>();
    }
    if (skinPool_) app.PopSkinPool(skinPool_);
    skinPool_.reset();
    // The layout's own skins and plain styles (an override may have added them), then the brand's group.
    if (pugi::xml_node skins = xmlRoot.child("skin")) {
        skinPool_ = std::make_shared<SSkinPool>();
        skinPool_->LoadSkins(skins);
        app.PushSkinPool(skinPool_);
    }
    if (pugi::xml_node styles = xmlRoot.child("style")) stylePool_->LoadStyles(styles);
    ApplyThemeStyle(xmlRoot.child("themeStyle"), themeName_, stylePool_.get());
    if (stylePool_->GetCount() > 0) app.PushStylePool(stylePool_);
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
    if (owner == GetDesktopWindow() && !registry.GetOwnerList().empty()) owner = registry.GetOwnerList().back();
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

bool SDlgBase::ForwardToReceivers(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    for (SWindow* w : std::vector<SWindow*>(receivers_)) {
        bool handled = false;
        LRESULT r = w->SSendMessage(msg, wp, lp, &handled);
        if (handled) {
            result = msg >= WM_USER ? r : 0;
            return true;
        }
    }
    return false;
}

bool SDlgBase::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_INITDIALOG:
            if (auto it = handlers_.find(WM_INITDIALOG); it != handlers_.end() && it->second)
                it->second(this, wp, lp);
            dpi_.ProcessDpiMessage(msg, wp, lp);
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
            if (ForwardToReceivers(msg, wp, lp, result)) return true;
            break;
        default:
            if (msg >= WM_USER && ForwardToReceivers(msg, wp, lp, result)) return true;
            break;
    }
    return SHostDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

}  // namespace SOUI
