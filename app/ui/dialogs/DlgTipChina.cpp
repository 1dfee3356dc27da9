/*
 * Builds and runs a message box in two phases. The setters store texts, callbacks and options;
 * when WM_INITDIALOG arrives, OnInitDialog finds the layout's children, fills them from the stored
 * values, measures the text and fixes the window's size and place. Texts and options set after
 * that no longer reach the window, since BuildContent runs from there alone. A click comes in
 * through OnEvent, which asks the button's callback and ends the dialog with that button's code.
 * The default icon is shared by all boxes and copied into each one as it is constructed.
 */
#include "DlgTipChina.h"

#include <algorithm>
#include <cmath>

#include "ThemeStyle.h"
#include "soui/controls/SScrollView.h"
#include "win/Window.h"

using namespace win;

namespace SOUI {

namespace {

// One string for the whole program, made on first use and returned by reference so that
// SetDefaultIconSkin can write through it. Boxes already constructed keep the skin they copied.
SStringW& DefaultIcon() {
    static SStringW skin = SDlgTipChina::kIconWarning;
    return skin;
}

// A size measured in pixels at `scale`, written in dp (rounded up) so that it follows later rescaling.
SStringW Dp(int px, int scale) {
    // Rounding up keeps the last pixel: 101 px at scale 150 gives (10100 + 149) / 150 = 68 dp,
    // which is 102 px again, while 67 dp would fall short of 101.
    return std::to_wstring((px * 100 + scale - 1) / scale) + L"dp";
}

}  // namespace

// Runs the default constructor first, so the icon given here replaces the default one even when it
// is empty. An empty line is stored too, but CreateLine makes no window for it.
SDlgTipChina::SDlgTipChina(const SStringW& title, const SStringW& line1, const SStringW& line2,
                           const SStringW& iconSkin, const SStringW& okText, const SStringW& noText)
    : SDlgTipChina() {
    title_ = title;
    iconSkin_ = iconSkin;
    okText_ = okText;
    noText_ = noText;
    AddTextLine(line1);
    AddTextLine(line2);
}

SDlgTipChina::SDlgTipChina(const SStringW& title, const SStringW& okText, const SStringW& noText)
    : SDlgTipChina() {
    title_ = title;
    okText_ = okText;
    noText_ = noText;
}

SDlgTipChina::SDlgTipChina() : SDlgBase(L"LAYOUTGLOBAL:dlg_tip"), iconSkin_(DefaultIcon()) {
    // The message box looks the same for every brand.
    themeName_ = L"ovrane";
}

SDlgTipChina& SDlgTipChina::AddTextLine(const SStringW& text) {
    lines_.emplace_back(text, false);
    return *this;
}
SDlgTipChina& SDlgTipChina::AddHighlightLine(const SStringW& text) {
    lines_.emplace_back(text, true);
    return *this;
}
SDlgTipChina& SDlgTipChina::SetTitle(const SStringW& text) {
    title_ = text;
    return *this;
}
SDlgTipChina& SDlgTipChina::SetIconSkin(const SStringW& skin) {
    iconSkin_ = skin;
    return *this;
}
SDlgTipChina& SDlgTipChina::SetOkText(const SStringW& text) {
    okText_ = text;
    return *this;
}
SDlgTipChina& SDlgTipChina::SetNoText(const SStringW& text) {
    noText_ = text;
    return *this;
}
// A moved-from function is left in an unspecified state, so it is set to null to make sure the
// caller's callback ends up empty.
SDlgTipChina& SDlgTipChina::SetOkCallback(Callback&& fn) {
    onOk_ = std::move(fn);
    fn = nullptr;
    return *this;
}
SDlgTipChina& SDlgTipChina::SetNoCallback(Callback&& fn) {
    onNo_ = std::move(fn);
    fn = nullptr;
    return *this;
}
SDlgTipChina& SDlgTipChina::SetCloseCallback(Callback&& fn) {
    onClose_ = std::move(fn);
    fn = nullptr;
    return *this;
}
SDlgTipChina& SDlgTipChina::SetVisibleLines(int lines) {
    visibleLines_ = lines;
    return *this;
}
SDlgTipChina& SDlgTipChina::SetCenterAlign() {
    center_ = true;
    return *this;
}
SDlgTipChina& SDlgTipChina::SetSelectableText(bool selectable) {
    selectable_ = selectable;
    return *this;
}
SDlgTipChina& SDlgTipChina::SetTopmost(bool topmost) {
    topmost_ = topmost;
    return *this;
}
void SDlgTipChina::ResetSizeLimits() {
    minWidth_ = 320;
    maxTextWidth_ = 800;
}
void SDlgTipChina::SetDefaultIconSkin(const SStringW& skin) {
    DefaultIcon() = skin;
}
const SStringW& SDlgTipChina::GetDefaultIconSkin() {
    return DefaultIcon();
}

// Collapses a label without text to 0,0 so that it takes no room; a later call with text gives it
// back its content size.
void SDlgTipChina::ApplyLabelText(SWindow* w, const SStringW& text) {
    if (!w) return;
    w->SetWindowText(text);
    w->SetToolTipText(text);
    w->SetAttribute(L"size", text.empty() ? L"0,0" : L"-1,-1");
}

bool SDlgTipChina::_InitFromXml(const pugi::xml_node& xmlRoot, int width, int height) {
    // A pugi node is a handle, not a copy: whatever the override changes through it is changed in
    // the tree of xmlRoot, which the base reads afterwards.
    pugi::xml_node layout = xmlRoot;
    if (SApplication::getSingleton().HasResource(L"GLOBALOVERRIDE", L"dlg_tip_override"))
        ApplyLayoutOverride(layout, L"GLOBALOVERRIDE:dlg_tip_override");
    return SDlgBase::_InitFromXml(xmlRoot, width, height);
}

bool SDlgTipChina::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    // Not forwarded below like other messages, because OnInitDialog hands it to the base itself;
    // passing it on here as well would initialise the base twice.
    if (msg == WM_INITDIALOG) {
        OnInitDialog();
        result = TRUE;
        return true;
    }
    return SDlgBase::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

void SDlgTipChina::OnInitDialog() {
    titleWnd_ = FindChildByName(L"title_name");
    btnOk_ = FindChildByName(L"btn_ok");
    btnNo_ = FindChildByName(L"btn_no");
    btnClose_ = FindChildByName(L"btn_close");
    img_ = FindChildByName(L"img_tip");
    bkgnd_ = FindChildByName(L"wnd_bkgnd");
    tipView_ = dynamic_cast<SScrollView*>(FindChildByName(L"wnd_tip"));
    // BuildContent and CreateLine use tipView_ without testing it and depend on this check.
    // Without such a scroll view the title and the captions stay unset as well.
    if (tipView_) BuildContent();
    LRESULT ignored = 0;
    // The base is initialised once the content exists. The steps after it keep their order: the
    // final width must be known before centring, and the freeze records the size the earlier steps
    // arrived at.
    SDlgBase::ProcessWindowMessage(m_hWnd, WM_INITDIALOG, 0, 0, ignored);
    EnforceMinWidth();
    CenterAndRaise();
    FreezeWindowSize();
}

SWindow* SDlgTipChina::CreateLine(const SStringW& text, bool highlight) {
    if (text.empty()) return nullptr;
    // Selectable lines are read-only edits, so their text can be selected and copied; Enter still
    // answers the dialog when one of them has the focus.
    SStringW xml = SStringW(L"<") + (selectable_ ? L"edit" : L"window") + L" class=\"" +
                   (highlight ? L"cls_tip_highline" : L"cls_tip_txt") + L"\" align=\"" +
                   (center_ ? L"center" : L"left") + L"\"" + (selectable_ ? L" wantReturn=\"0\"" : L"") +
                   L"/>";
    // The text is set after creation instead of being written into the XML, so quotes or
    // ampersands in it need no escaping.
    SWindow* w = tipView_->CreateChildren(xml);
    if (!w) return nullptr;
    // A window translates its text as it draws it; an edit shows its text as it was given, so it is
    // given the translation.
    w->SetWindowText(selectable_ ? SApplication::getSingleton().tr(text, w->GetTrCtx()) : text);
    w->SetToolTipText(text);
    return w;
}

void SDlgTipChina::BuildContent() {
    if (titleWnd_) titleWnd_->SetWindowText(title_);
    SHostWnd::SetTitle(title_);
    if (img_) {
        img_->SetAttribute(L"skin", iconSkin_);
        if (iconSkin_.empty()) img_->SetAttribute(L"extend", L"0,0,0,0");
    }
    if (center_) tipView_->SetAttribute(L"gravity", L"center");

    // Counts down the lines that still add to the height, while the width takes in every line, so
    // scrolled ones fit too. With 2 visible lines out of three, each 20 px high, heightSum ends at
    // 40. Empty lines are skipped without using up the count.
    int n = visibleLines_ > 0 ? visibleLines_ : static_cast<int>(lines_.size());
    int heightSum = 0, maxWidth = 0;
    for (const auto& [text, highlight] : lines_) {
        SWindow* w = CreateLine(text, highlight);
        if (!w) continue;
        CRect pad = w->GetPadding();
        // Measured on the text as drawn (translated), in pixels at the window's scale.
        CSize sz = w->MeasureText(w->GetWindowText());
        const int lineHeight = sz.cy + pad.top + pad.bottom;
        if (n > 0) {
            heightSum += lineHeight;
            --n;
        }
        maxWidth = std::max(maxWidth, static_cast<int>(sz.cx + pad.left + pad.right));
    }
    // The text width limit is in dp and the measured sizes in pixels: sizes are written in dp, so they are
    // scaled once, and follow the window to another scale.
    const int scale = GetScale();
    const int maxTextPx = maxTextWidth_ * scale / 100;
    const bool limited = visibleLines_ != -1 && visibleLines_ < static_cast<int>(lines_.size());
    // The text area gets a fixed size only when lines must scroll or the text is too wide; the
    // direction that is within its limit stays at -1, sized by content. At scale 150 the limit of
    // 800 dp is 1200 px.
    if (limited || maxWidth > maxTextPx) {
        SStringW w = maxWidth > maxTextPx ? std::to_wstring(maxTextWidth_) + L"dp" : L"-1";
        SStringW h = limited ? Dp(heightSum, scale) : L"-1";
        tipView_->SetAttribute(L"size", w + L"," + h);
        tipView_->SetAttribute(L"viewSize", L"-2,-1");
    }
    // Reached when no line was added or all were empty. A string of spaces is not empty, so
    // CreateLine accepts it and the text area still gets a child.
    if (tipView_->GetChildrenCount() == 0) CreateLine(SStringW(28, L' '), false);

    ApplyButtonCaption(btnOk_, okText_);
    ApplyButtonCaption(btnNo_, noText_);
    // Hiding alone would leave a gap in the button row; display 0 also gives up the button's
    // place.
    if (btnNo_ && noText_.empty()) btnNo_->SetAttribute(L"display", L"0");
}

void SDlgTipChina::ApplyButtonCaption(SWindow* button, const SStringW& caption) {
    if (!button) return;
    button->SetWindowText(caption);
    button->SetToolTipText(caption);
    button->RequestRelayout();
    button->SetVisible(!caption.empty(), true);
}

// Fits the window to its content, then widens it if it is below the minimum. At scale 150 the 320
// dp become 480 px; with a root padding of 10 on each side the window needs 500.
void SDlgTipChina::EnforceMinWidth() {
    if (!m_hWnd) return;
    UpdateLayout();
    // The host sizes itself to its content: take the content's size now.
    CSize want = GetRoot()->GetDesiredSize(-1, -1);
    RECT r;
    GetWindowRect(m_hWnd, &r);
    if (want.cx != r.Width() || want.cy != r.Height())
        SetWindowPos(m_hWnd, nullptr, r.left, r.top, want.cx, want.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    GetWindowRect(m_hWnd, &r);
    CRect pad = GetRoot()->GetPadding();
    int required = static_cast<int>(std::floor(minWidth_ * GetScale() / 100.0 + 0.5)) + pad.left + pad.right;
    if (r.Width() >= required) return;
    // Content and text area are switched to fill their parent, otherwise they would keep their
    // content width inside the widened window.
    if (SWindow* content = FindChildByName(L"wnd_content")) content->SetAttribute(L"width", L"-2");
    if (tipView_) tipView_->SetAttribute(L"width", L"-2");
    SetWindowPos(m_hWnd, nullptr, r.left, r.top, required, r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateLayout();
}

void SDlgTipChina::CenterAndRaise() {
    if (!m_hWnd) return;
    CenterWindow(GetOwnerWindow(m_hWnd));
    if (topmost_) {
        SetForegroundWindow(m_hWnd);
        SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
}

void SDlgTipChina::FreezeWindowSize() {
    if (!m_hWnd) return;
    RECT r;
    GetWindowRect(m_hWnd, &r);
    // Replaces sizing by content with the pixels measured now, so a later layout pass does not
    // shrink or grow the window.
    width_ = SLayoutSize(r.Width(), SLayoutSize::px);
    height_ = SLayoutSize(r.Height(), SLayoutSize::px);
    if (bkgnd_) bkgnd_->SetAttribute(L"size", L"-2,-2");
    UpdateLayout();
}

bool SDlgTipChina::OnEvent(EventArgs* e) {
    if (e->id == EVT_CMD && e->sender) {
        const SStringW& name = e->sender->GetName();
        int code = 0;
        Callback* fn = nullptr;
        if (name == L"btn_close") {
            code = kDlgClose;
            fn = &onClose_;
        } else if (name == L"btn_no") {
            code = kDlgNo;
            fn = &onNo_;
        } else if (name == L"btn_ok") {
            code = kDlgOk;
            fn = &onOk_;
        }
        if (code) {
            e->bubbleUp = false;
            // An unset callback must be tested first, as calling an empty std::function throws.
            // The click counts as handled even when the callback keeps the dialog open.
            if (!*fn || (*fn)()) EndDialog(code);
            return true;
        }
    }
    return SDlgBase::OnEvent(e);
}

}  // namespace SOUI
