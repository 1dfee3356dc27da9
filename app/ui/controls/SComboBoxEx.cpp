/*
 * Runs a combo box whose rows and selection live in a list box that sits inside the pop-up while
 * it is open. Selection, text, item data and inserts are forwarded to list_, and the getters fall
 * back to -1, 0 or an empty string before CreateListBox has made it. While the pop-up is open,
 * OnListEvent turns the list's events into the combo's own; on closing, OnDestroyDropDown settles
 * a choice not reported yet. Both compare against selAtDrop_, the row last reported. GetIconRect
 * feeds GetTextRect, which feeds GetShownText and OnPaint, so a change to one moves the others.
 */
#include "app/ui/controls/SComboBoxEx.h"

#include <algorithm>

#include "app/ui/controls/ProgramToolTip.h"
#include "soui/SApplication.h"
#include "win/Window.h"
#include "window/ControlHelpers.h"

namespace SOUI {

using namespace win;

namespace {

// Resolves a resource reference: "@string/hello" looks up "hello", 8 being the length of the
// prefix. A value without the prefix is returned as it stands.
SStringW ResolveString(const SStringW& value) {
    if (value.rfind(L"@string/", 0) == 0) return SApplication::getSingleton().GetString(value.substr(8));
    return value;
}

}  // namespace

// ---- SDropDownWndEx_ComboBox ----

SDropDownWndEx_ComboBox::~SDropDownWndEx_ComboBox() {
    // Does nothing when WM_DESTROY has already dropped the tooltip, because ownTip_ is null by
    // then.
    DropOwnTooltip();
}

void SDropDownWndEx_ComboBox::InstallOwnTooltip() {
    IToolTip* tip = GetToolTip();
    if (!tip || dynamic_cast<IProgramToolTip*>(tip)) return;  // none, or the program's already
    IProgramToolTip* own = MakeProgramToolTip();  // made first: the window keeps a tooltip whatever happens
    if (!own) return;
    // The old tooltip leaves the message loop before it is destroyed, or the loop would go on
    // calling a dead filter. It goes back to the factory, while ours is deleted by DropOwnTooltip.
    GetMsgLoop()->RemoveMessageFilter(tip);
    SetToolTip(own);
    if (IToolTipFactory* f = SApplication::getSingleton().GetToolTipFactory()) f->DestroyToolTip(tip);
    ownTip_ = own;
    GetMsgLoop()->AddMessageFilter(ownTip_);
}

// Undoes InstallOwnTooltip. The filter and the window's pointer are cleared before the delete so
// that neither is left dangling, and the null check makes a second call harmless.
void SDropDownWndEx_ComboBox::DropOwnTooltip() {
    if (!ownTip_) return;
    GetMsgLoop()->RemoveMessageFilter(ownTip_);
    if (GetToolTip() == ownTip_) SetToolTip(nullptr);
    delete ownTip_;
    ownTip_ = nullptr;
}

bool SDropDownWndEx_ComboBox::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                                   LRESULT& result) {
    // Ours goes before the toolkit's own clean-up, which would hand it to the factory.
    if (msg == WM_DESTROY) DropOwnTooltip();
    return SDropDownWnd::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

// ---- SComboBoxEx ----

SComboBoxEx::SComboBoxEx() {
    dropHeight_ = SLayoutSize(-1, SLayoutSize::px);  // as tall as the rows unless a layout says
    canWheel_ = false;
}

// The pop-up is released before the list is looked at, since an open pop-up holds the list as a
// child. A list without a parent belongs to the combo alone, so it gets its WM_DESTROY and is
// deleted here.
SComboBoxEx::~SComboBoxEx() {
    if (IsDropped()) dropDownHolder_.reset();
    dropDownHolder_.reset();
    if (list_ && !list_->GetParent()) {
        list_->SSendMessage(WM_DESTROY);
        delete list_;
    }
    list_ = nullptr;
}

// Own attributes return S_OK when they ask for a repaint and S_FALSE when they do not; during
// loading no repaint is requested at all. The names, odd spellings included, are what layouts must
// use. Unknown names go to the base.
int SComboBoxEx::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    bool repaint = true;
    if (name == L"dropDwonWrapContent") {
        wrapContent_ = ParseBool(value);
    } else if (name == L"dropDwonOffsetX") {
        dropOffsetX_ = SLayoutSize::Parse(value);
    } else if (name == L"dropDwonOffsetY") {
        dropOffsetY_ = SLayoutSize::Parse(value);
    } else if (name == L"dropDwonMinWidth") {
        dropMinWidth_ = SLayoutSize::Parse(value);
    } else if (name == L"dropDwonMaxWidth") {
        dropMaxWidth_ = SLayoutSize::Parse(value);
    } else if (name == L"x-offset") {
        textX_ = SLayoutSize::Parse(value);
        repaint = false;
    } else if (name == L"y-offset") {
        textY_ = SLayoutSize::Parse(value);
        repaint = false;
    } else if (name == L"spacing") {
        spacing_ = SLayoutSize::Parse(value);
        repaint = false;
    } else if (name == L"cusToolTip") {
        cusToolTip_ = ParseBool(value);
    } else if (name == L"dottedMode") {
        dottedMode_ = ResolveString(value);
    } else if (name == L"placeholderText") {
        placeholder_ = ResolveString(value);
    } else if (name == L"placeholderColorText") {
        COLORREF c;
        // An empty or unreadable colour fails here and leaves the previous colour in place.
        if (value.empty() || !ParseColor(value, &c)) return E_FAIL;
        placeholderColor_ = c;
        repaint = false;
    } else {
        return SComboBase::SetAttribute(name, value, loading);
    }
    if (!loading && repaint) Invalidate();
    return repaint ? S_OK : S_FALSE;
}

bool SComboBoxEx::CreateListBox(const pugi::xml_node& node) {
    // Only the program's list box can serve: another class falls back to it.
    list_ = static_cast<SListBoxEx*>(
        MakeDropDownList(L"listboxEx", []() -> SListBox* { return new SListBoxEx; }));
    list_->SetContainer(GetContainer());
    list_->SetEventInterceptor([this](EventArgs& e) { return OnListEvent(e); });
    // Missing attributes fall back to empty text, image 0 and data 0. Image 0 is a real index for
    // OnPaint, which skips the icon only at -1.
    for (pugi::xml_node it : node.child("items").children("item")) {
        list_->InsertString(-1, Utf8ToW(it.attribute("text").value()), it.attribute("icon").as_int(0),
                            static_cast<std::uintptr_t>(it.attribute("data").as_llong(0)));
    }
    return true;
}

// The event lives on the stack and is read right after FireEvent, so a handler must set bCancel
// before it returns.
bool SComboBoxEx::OfferChange(int oldSel, int newSel) {
    EventCBSelChanging e(this, oldSel, newSel);
    FireEvent(e);
    return !e.bCancel;
}

// Returning false lets the event go on its normal way, which happens while no pop-up exists.
// Example with row 2 chosen and row 5 clicked: the changing event offers (2, 5); if accepted, the
// changed event reports it and sets selAtDrop_ to 5, so closing with IDOK finds no difference and
// offers nothing again.
bool SComboBoxEx::OnListEvent(EventArgs& e) {
    if (!dropDown_) return false;
    if (e.id == EVT_CMD) {
        CloseUp(IDOK);
    } else if (e.id == EVT_LB_SELCHANGING) {
        auto& ev = static_cast<EventLBSelChanging&>(e);
        if (!OfferChange(ev.nOldSel, ev.nNewSel)) ev.bCancel = true;
    } else if (e.id == EVT_LB_SELCHANGED) {
        OnSelChanged();
        selAtDrop_ = GetCurSel();  // reported now: closing the list does not report it again
    }
    return true;  // the list's own events stay inside the combo while it is open
}

// The choice made here is picked up in OnCreateDropDown, whose dynamic_cast installs the tooltip
// only in the pop-up class that supports it.
SDropDownWnd* SComboBoxEx::CreateDropDownWnd() {
    if (cusToolTip_) return new SDropDownWndEx_ComboBox(this);
    return SComboBase::CreateDropDownWnd();
}

void SComboBoxEx::OnCreateDropDown(SDropDownWnd* dropDown) {
    if (auto* ex = dynamic_cast<SDropDownWndEx_ComboBox*>(dropDown)) ex->InstallOwnTooltip();
    SComboBase::OnCreateDropDown(dropDown);
    Invalidate();
}

// Example: opened on row 1, moved to row 4 with the keys and closed with IDOK, the list offers (1,
// 4). A refusal puts row 1 back before the base runs, so the base sees the old selection. Any
// other exit code skips the offer.
void SComboBoxEx::OnDestroyDropDown(SDropDownWnd* dropDown) {
    // A row chosen with the keys counts when the list closes with OK: it is offered first.
    if (dropDown->GetExitCode() == IDOK && GetCurSel() != selAtDrop_ && !OfferChange(selAtDrop_, GetCurSel()))
        SetListSel(selAtDrop_);
    SComboBase::OnDestroyDropDown(dropDown);
    Invalidate();
}

// Adjusts the base's rectangle by moving its right edge: first out to the content, then to the
// minimum, then to the maximum, which therefore wins over both. With a width of 100, content of
// 140 and a maximum of 120, the result is 120. The list's margins are added after that and are not
// counted in the limits.
bool SComboBoxEx::CalcPopupRect(int height, CRect& rect) {
    bool down = SComboBase::CalcPopupRect(height, rect);
    if (!list_) return down;
    const int s = GetScale();
    CSize want = list_->GetDesiredSize(-1, -1);
    if (wrapContent_ && rect.Width() < want.cx) rect.right = rect.left + want.cx;
    int minW = dropMinWidth_.value > 0 ? dropMinWidth_.ToPixel(s) : -1;
    int maxW = dropMaxWidth_.value > 0 ? dropMaxWidth_.ToPixel(s) : -1;
    if (minW > 0 && rect.Width() < minW) rect.right = rect.left + minW;
    if (maxW > 0 && rect.Width() > maxW) rect.right = rect.left + maxW;
    CRect margin = list_->GetMargin();
    rect.left -= margin.left;
    rect.right += margin.right;
    int dx = dropOffsetX_.ToPixel(s), dy = dropOffsetY_.ToPixel(s);
    // The vertical offset is mirrored for a pop-up that opens upwards, so a positive value moves
    // it away from the combo in both directions.
    rect.OffsetRect(dx, down ? dy : -dy);
    return down;
}

// A drop height of zero or less means no limit. With a limit of 150 and content of 202, the scroll
// bar is shown and 150 is returned; with content of 90, the bar is hidden and 90 is returned.
int SComboBoxEx::GetListBoxHeight() {
    if (!list_) return 1;
    int h = GetDropHeight();
    // The rows with their gaps, the list's padding and frame, and the pop-up's own frame round it.
    int content = list_->GetDesiredSize(-1, -1).cy;
    if (!dropDownStyle_) {
        content += 2;  // the pop-up's one-pixel frame of the toolkit
    } else if (pugi::xml_attribute pad = dropDownStyle_.attribute("padding")) {
        // A temporary window parses and scales the padding, so the sum uses the same rules as a
        // real window with that attribute.
        SWindow probe;
        probe.SetAttribute(L"padding", Utf8ToW(pad.value()), true);
        probe.SSendMessage(UM_SETSCALE, GetScale());
        CRect p = probe.GetPadding();
        content += p.top + p.bottom;
    }
    if (GetCount() == 0) return h > 0 ? h : std::max(1, content);
    list_->ShowScrollBar(SSB_VERT, h > 0 && content > h);
    return h > 0 ? std::min(content, h) : content;
}

// Depends on the list's icon skin and not on the chosen row, so the text keeps its place when a
// row has no image. Without a skin the rectangle is empty and takes no width.
CRect SComboBoxEx::GetIconRect() const {
    ISkinObjPtr icons;
    if (list_) {
        const SStringW& skin = list_->GetIconSkinName();
        if (!skin.empty()) icons = SApplication::getSingleton().GetSkin(skin, GetScale());
    }
    if (!icons) return CRect();
    CRect client = GetClientRect();
    CSize s = icons->GetSkinSize();
    int top = client.top + (client.Height() - s.cy) / 2;
    return CRect(client.left, top, client.left + s.cx, top + s.cy);
}

// Example: a base rectangle from 0 to 100, an icon 16 wide, an x-offset of 4 and a spacing of 6
// leave 20 to 94. The clamps turn an inverted rectangle into an empty one, which GetShownText
// answers with no text.
CRect SComboBoxEx::GetTextRect() const {
    CRect r = SComboBase::GetTextRect();
    const int s = GetScale();
    r.left += GetIconRect().Width() + textX_.ToPixel(s);
    r.top += textY_.ToPixel(s);
    r.right -= spacing_.ToPixel(s);
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Does not look at the selection: callers test for a chosen row first.
bool SComboBoxEx::ShowsPlaceholder() const {
    // In an editable combo the placeholder would show through the edit's own text.
    return !placeholder_.empty() && (!edit_ || edit_->GetTextLength() == 0);
}

bool SComboBoxEx::TextFitted() const {
    return GetTextFormat() & DT_END_ELLIPSIS;
}

// In an editable combo the chosen row's text is left out, because the edit shows it; what remains
// is the placeholder or nothing.
SStringW SComboBoxEx::GetShownText() const {
    SStringW text;
    int sel = GetCurSel();
    if (sel >= 0 && !edit_)
        text = GetLBText(sel);
    else if (ShowsPlaceholder())
        text = SApplication::getSingleton().tr(placeholder_, GetTrCtx());
    if (text.empty() || !TextFitted()) return text;
    CRect tr = GetTextRect();
    if (tr.Width() <= 0) return SStringW();
    auto* self = const_cast<SComboBoxEx*>(this);
    return dottedMode_ == L"middle" ? EllipsisTextMiddle(text, self, tr) : EllipsisTextEnd(self, text, tr);
}

void SComboBoxEx::OnPaint(IRenderTarget* rt) {
    // basePaint_ must be set back right after the call, as it is meant for this one paint step.
    basePaint_ = true;  // background and skin without the base's text
    SWindow::OnPaint(rt);
    basePaint_ = false;
    IFontPtr oldFont = rt->SelectFont(GetFont());
    COLORREF textColor = GetTextColor();
    int sel = GetCurSel();
    bool drawText = false;
    if (sel >= 0 && !edit_) {
        int image = list_ ? list_->GetItemImage(sel) : -1;
        CRect ir = GetIconRect();
        if (image != -1 && !ir.IsEmpty()) {
            if (ISkinObjPtr icons =
                    SApplication::getSingleton().GetSkin(list_->GetIconSkinName(), GetScale()))
                icons->DrawByState(rt, ir, image);
        }
        drawText = true;
    } else if (ShowsPlaceholder()) {
        textColor = placeholderColor_;
        drawText = true;
    }
    if (drawText) {
        CRect tr = GetTextRect();
        COLORREF oldColor = rt->SetTextColor(textColor);
        // Only alignment and the end ellipsis are taken over from the control's format; the text
        // stays on one line and vertically centred.
        UINT format =
            DT_SINGLELINE | DT_VCENTER | (GetTextFormat() & (DT_CENTER | DT_RIGHT | DT_END_ELLIPSIS));
        rt->DrawText(GetShownText(), &tr, format);
        rt->SetTextColor(oldColor);
    }
    rt->SelectFont(oldFont);
    if (IsFocused() && !IsDropped() && !edit_) {
        CRect fr = GetTextRect();
        fr.left -= 2, fr.right += 2, fr.top += 2, fr.bottom -= 2;
        rt->DrawRectangle(fr, RGBA(0x1A, 0x73, 0xE8, 140));
    }
    if (ISkinObjPtr btn = SApplication::getSingleton().GetSkin(btnSkin_, GetScale())) {
        // The order sets the priority: disabled beats pressed, checked or open, which beats hover.
        int state = IsDisabled(true)                                                 ? 3
                    : (GetState() & WndState_PushDown) || IsChecked() || IsDropped() ? 2
                    : btnHover_                                                      ? 1
                                                                                     : 0;
        CRect br = GetDropBtnRect();
        CSize s = btn->GetSkinSize();
        // A skin narrower than the button keeps its size and is centred: 16 by 16 in a 30 by 24
        // button starts 7 right and 4 down. Otherwise it is drawn into the whole button rectangle.
        if (s.cx > 0 && s.cx < br.Width()) {
            br = CRect(br.left + (br.Width() - s.cx) / 2, br.top + (br.Height() - s.cy) / 2, 0, 0);
            br.right = br.left + s.cx;
            br.bottom = br.top + s.cy;
        }
        btn->DrawByState(rt, br, state);
    }
}

void SComboBoxEx::OnScaleChanged(int scale) {
    SComboBase::OnScaleChanged(scale);
    // The list is outside the window tree while the pop-up is closed.
    if (list_ && !list_->GetParent()) list_->SSendMessage(UM_SETSCALE, GetScale());
}

void SComboBoxEx::OnLanguageChanged() {
    if (list_) list_->SSendMessage(UM_SETLANGUAGE);
    SComboBase::OnLanguageChanged();
}

int SComboBoxEx::GetCurSel() const {
    return list_ ? list_->GetCurSel() : -1;
}

int SComboBoxEx::GetCount() const {
    return list_ ? list_->GetCount() : 0;
}

// Runs OnSelChanged only when the list accepts the row, and makes no offer through OfferChange.
// SetListSel is the silent variant, used to put a refused choice back.
bool SComboBoxEx::SetCurSel(int index) {
    if (!list_ || !list_->SetCurSel(index, false)) return false;
    OnSelChanged();
    return true;
}

void SComboBoxEx::SetListSel(int index) {
    if (list_) list_->SetCurSel(index, false);
}

SStringW SComboBoxEx::GetLBText(int index, bool raw) const {
    return list_ ? list_->GetText(index, raw) : SStringW();
}

std::uintptr_t SComboBoxEx::GetItemData(int index) const {
    return list_ ? list_->GetItemData(index) : 0;
}

bool SComboBoxEx::SetItemData(int index, std::uintptr_t data) {
    return list_ && list_->SetItemData(index, data);
}

int SComboBoxEx::InsertItem(int position, const SStringW& text, int image, std::uintptr_t data) {
    return list_ ? list_->InsertString(position, text, image, data) : -1;
}

int SComboBoxEx::InsertItemWithIcon(int position, const SStringW& text, const IBitmapPtr& icon,
                                    std::uintptr_t data) {
    return list_ ? list_->InsertString(position, text, icon, data) : -1;
}

void SComboBoxEx::SetPlaceholderText(const SStringW& text) {
    placeholder_ = text;
    Invalidate();
}

bool SComboBoxEx::DeleteString(int index) {
    if (!list_ || !list_->DeleteString(index)) return false;
    Invalidate();
    return true;
}

void SComboBoxEx::ResetContent() {
    // The selection is cleared through SetCurSel while the rows still exist, so OnSelChanged runs
    // before they are deleted.
    SetCurSel(-1);
    if (list_) list_->DeleteAll();
    Invalidate();
}

}  // namespace SOUI
