/*
 * Runs a combo box around one list window that outlives its pop-ups. DropDown notes the selection
 * and creates the pop-up, OnCreateDropDown moves the list into it, and OnDestroyDropDown takes the
 * list out again and either reports the new choice or restores the old one. While the pop-up is
 * open the selection moves silently through SetListSel; while it is closed SetCurSel reports each
 * change at once. SComboBase handles layout, input and painting, and SComboBox supplies the list
 * and its items.
 */
#include "soui/controls/SComboBox.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "soui/SApplication.h"
#include "win/Monitor.h"
#include "win/Window.h"

namespace SOUI {

using namespace win;

SComboBase::SComboBase() {
    SetAttribute(L"skin", L"_skin.sys.btn.normal", true);
    SetAttribute(L"focusable", L"1", true);
    SetAttribute(L"padding", L"6,0,2,0", true);
    SetAttribute(L"colorTextDisable", L"#9AA0A6", true);
}

SComboBase::~SComboBase() {
    if (dropDown_) dropDownHolder_.reset();  // destroys the window; OnDestroyDropDown takes the list back
    dropDownHolder_.reset();
}

int SComboBase::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"dropdown")
        dropDownList_ = ParseBool(value);
    else if (n == L"dropheight")
        dropHeight_ = SLayoutSize::Parse(value);
    else if (n == L"cursel")
        initSel_ = ParseInt(value, -1);
    else if (n == L"btnskin")
        btnSkin_ = value;
    else if (n == L"canwheel")
        canWheel_ = ParseBool(value);
    else if (n == L"animatetime")
        animateTime_ = std::max(0, ParseInt(value));
    else if (n == L"autofitdropbtn")
        autoFitDropBtn_ = ParseBool(value);
    else
        return SWindow::SetAttribute(name, value, loading);
    if (!loading) {
        // While loading the index is merely stored, because the list does not exist yet;
        // InitFromXml applies it once CreateListBox has run.
        if (n == L"cursel") SetCurSel(initSel_);
        RequestRelayout();
        Invalidate();
    }
    return S_OK;
}

// The order matters. The base reads the attributes first, so it is known whether an edit part is
// wanted. The edit and the list must both exist before the initial selection is set, because that
// writes the edit's text.
bool SComboBase::InitFromXml(const pugi::xml_node& node) {
    if (!SWindow::InitFromXml(node)) return false;
    // Keep the pop-up's, the edit part's and the list's styles for later.
    pugi::xml_node keep = styles_.append_child("styles");
    for (const char* tag : {"dropdownStyle", "editstyle", "liststyle"}) {
        pugi::xml_node src = node.child(tag);
        if (!src) {
            // Layouts write these names in either case.
            for (pugi::xml_node c : node.children())
                if (ToLower(Utf8ToW(c.name())) == ToLower(Utf8ToW(tag))) src = c;
        }
        // Copied because the styles are used after loading, when the layout's document may be
        // gone. The copy gets the standard spelling, so the lookups below find it.
        if (src) keep.append_copy(src).set_name(tag);
    }
    // These are handles into `styles_` and stay valid as long as that document does.
    dropDownStyle_ = keep.child("dropdownStyle");
    editStyle_ = keep.child("editstyle");
    listStyle_ = keep.child("liststyle");
    if (!dropDownList_) {
        edit_ = new SEdit;
        InsertChild(edit_);
        // Set before the edit's own style is read, so the style can still change it.
        edit_->SetAttribute(L"padding", L"0", true);
        if (editStyle_) edit_->InitFromXml(editStyle_);
        edit_->SetID(IDC_CB_EDIT);
        edit_->SetOwner(this);
    }
    if (!CreateListBox(node)) return false;
    // SetCurSel refuses an index past the last item, which leaves the combo without a selection.
    if (initSel_ >= 0) SetCurSel(initSel_);
    return true;
}

SStringW SComboBase::GetWindowText(bool raw) const {
    // OnPaint sets this flag while the base paints, so the base finds no text to draw.
    if (basePaint_) return SStringW();
    if (edit_) return edit_->GetWindowText();
    int sel = GetCurSel();
    return sel < 0 ? SStringW() : GetLBText(sel, raw);
}

void SComboBase::SetWindowText(const SStringW& text) {
    // Without an edit part this does nothing, as the text shown is that of the selected item.
    if (edit_) edit_->SetWindowText(text);
}

// ---- geometry ----

CRect SComboBase::GetDropBtnRect() const {
    CRect r = GetClientRect();
    int side = r.Height();
    CSize sz(side, side);
    if (ISkinObjPtr skin = SApplication::getSingleton().GetSkin(btnSkin_, GetScale())) {
        CSize s = skin->GetSkinSize();
        // In a client area of 100 by 24 the button is a 24 pixel square at the right. With fitting
        // off and a skin of 16 by 16 it covers 84 to 100 across and 4 to 20 down.
        if (!autoFitDropBtn_ && s.cx > 0) sz = CSize(std::min(s.cx, r.Width()), std::min(s.cy, r.Height()));
    }
    int top = r.top + (r.Height() - sz.cy) / 2;
    return CRect(r.right - sz.cx, top, r.right, top + sz.cy);
}

CRect SComboBase::GetTextRect() const {
    CRect r = GetClientRect();
    r.DeflateRect(GetPadding());
    // Ends the text where the button starts. The outer max keeps the width from going negative in
    // a very narrow combo.
    r.right = std::max(r.left, std::min(r.right, GetDropBtnRect().left));
    return r;
}

void SComboBase::OnRelayout() {
    SWindow::OnRelayout();
    // Done after the base's layout, so the text rectangle decides where the edit ends up.
    if (edit_) edit_->Move(GetTextRect());
}

// Places the pop-up in screen coordinates and returns true when it opens downwards.
bool SComboBase::CalcPopupRect(int height, CRect& rect) {
    CRect me = GetWindowRect();
    POINT tl{me.left, me.top};
    HWND host = GetContainer() ? GetContainer()->GetHostHwnd() : nullptr;
    if (host) ClientToScreen(host, &tl);
    MONITORINFO mi;
    const RECT area = GetMonitorInfoW(MonitorFromPoint(tl, MONITOR_DEFAULTTOPRIMARY), &mi)
                          ? mi.rcWork
                          : RECT{0, 0, 1 << 15, 1 << 15};
    // Opens upwards only if the list does not fit below and does fit above. With a work area from
    // 0 to 1040 and a combo 24 high at 1000, a list of 200 opens upwards at 800. One of 1100 fits
    // neither way and opens downwards.
    bool down = tl.y + me.Height() + height <= area.bottom || tl.y - height < area.top;
    int top = down ? tl.y + me.Height() : tl.y - height;
    rect = CRect(tl.x, top, tl.x + me.Width(), top + height);
    return down;
}

// ---- the drop-down ----

SDropDownWnd* SComboBase::CreateDropDownWnd() {
    return new SDropDownWnd(this);
}

void SComboBase::DropDown() {
    if (dropDown_ || IsDisabled(true)) return;
    dropDownHolder_.reset();  // the window of the last drop-down is gone already
    CRect rc;
    CalcPopupRect(GetListBoxHeight(), rc);
    // Remembered before the list can be used; OnDestroyDropDown compares with it to tell a new
    // choice from none and to undo a cancelled one.
    selAtDrop_ = GetCurSel();
    dropDown_ = CreateDropDownWnd();
    dropDownHolder_.reset(dropDown_);
    // On failure both pointers are cleared, so the combo counts as closed and the next DropDown
    // can try again.
    if (!dropDown_->Create(rc, dropDownStyle_)) {
        dropDown_ = nullptr;
        dropDownHolder_.reset();
        return;
    }
    Invalidate();
    EventCBDropdown e(this, dropDown_);
    FireEvent(e);
}

void SComboBase::CloseUp(int code) {
    // Just asks the pop-up to end; the choice is settled in OnDestroyDropDown. With no pop-up open
    // the call does nothing.
    if (dropDown_) dropDown_->EndDropDown(code);
}

void SComboBase::OnCreateDropDown(SDropDownWnd* dropDown) {
    SWindow* list = GetDropDownList();
    if (!list) return;
    list->SetContainer(nullptr);  // its container is the pop-up's while it is there
    if (!dropDownStyle_) {
        // Without a style of its own the pop-up is a thin frame round the list.
        dropDown->GetRoot()->SetAttribute(L"colorBkgnd", L"#C4C7C5", true);
        dropDown->GetRoot()->SetAttribute(L"padding", L"1px", true);
    }
    dropDown->GetRoot()->InsertChild(list);
    list->SetAttribute(L"pos", L"0,0,-0,-0", true);
    // The scale may have changed since the list was last in a window.
    list->SSendMessage(UM_SETSCALE, GetScale());
    list->SetVisible(true, false);
    // The list needs its final size before EnsureVisible can scroll to the selected row.
    dropDown->GetRoot()->UpdateLayout();
    list->SetFocus();
    // A derived combo may use another kind of list, which is then left at its own scroll position.
    if (auto* lb = dynamic_cast<SListBox*>(list); lb && lb->GetCurSel() >= 0)
        lb->EnsureVisible(lb->GetCurSel());
}

void SComboBase::OnDestroyDropDown(SDropDownWnd* dropDown) {
    SWindow* list = GetDropDownList();
    if (list && list->GetParent() == dropDown->GetRoot()) {
        // Taken out before the pop-up's window tree goes away, since the same list is used for the
        // next drop-down.
        dropDown->GetRoot()->RemoveChild(list);
        list->SetVisible(false, false);
    }
    dropDown_ = nullptr;  // the object lives on in the holder until the next drop-down
    int code = dropDown->GetExitCode();
    if (code != IDOK) {
        // A press on the combo that dismissed the pop-up reaches the combo next: it must not reopen it.
        closingPress_ = true;
        // A zero timer runs when control returns to the event loop, so the flag covers just the
        // press being handled. With `guard_` as context the call is dropped if the combo is
        // destroyed first.
        QTimer::singleShot(0, &guard_, [this] { closingPress_ = false; });
    }
    if (code == IDOK) {
        // `dropDown_` is already cleared, so a handler of this event sees a closed combo. Choosing
        // the item that was selected before fires nothing.
        if (GetCurSel() != selAtDrop_) OnSelChanged();
    } else if (GetCurSel() != selAtDrop_) {
        SetListSel(selAtDrop_);  // cancelled: the choice made in the list is undone
    }
    Invalidate();
}

bool SComboBase::OnListEvent(EventArgs* e) {
    // While closed, the list's events are not taken here; SetCurSel reports the change itself.
    if (!dropDown_) return false;
    if (e->id == EVT_CMD) {
        CloseUp(IDOK);
    } else if (e->id == EVT_LB_SELCHANGED) {
        // Only the text shown in the combo follows; the change event waits until the pop-up closes
        // with IDOK.
        Invalidate();
    }
    e->bubbleUp = false;  // the list's own events stay inside the combo
    return true;
}

void SComboBase::OnSelChanged() {
    if (edit_ && !updatingEdit_) {
        // If setting the text leads back into this method, the flag keeps it from writing the edit
        // again. The text is set before the event fires, so handlers read the new one.
        updatingEdit_ = true;
        int sel = GetCurSel();
        edit_->SetWindowText(sel >= 0 ? GetLBText(sel) : SStringW());
        updatingEdit_ = false;
    }
    Invalidate();
    EventCBSelChange e(this, GetCurSel());
    FireEvent(e);
}

// ---- input ----

bool SComboBase::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_SYSKEYDOWN:
            // Alt+Down or Alt+Up opens or closes the list.
            if (wp == VK_DOWN || wp == VK_UP) {
                // Both keys do the same: they open a closed list, and close an open one keeping
                // its choice.
                IsDropped() ? CloseUp(IDOK) : DropDown();
                return true;
            }
            return false;
        case WM_MOUSEWHEEL: {
            if (!canWheel_ || IsDropped() || IsDisabled(true)) return false;
            // The high word is signed: 0xFF88 is -120, a turn downwards. Each message moves one
            // item, whatever the size of the turn.
            int delta = static_cast<short>(HIWORD(wp));
            StepSelection(delta > 0 ? VK_UP : VK_DOWN);
            return true;
        }
        default:
            return SWindow::ProcessSwndMessage(msg, wp, lp, result);
    }
}

// Returns true when the key is one that selects, even if the selection is already at the end, so
// callers pass on the keys that mean nothing here.
bool SComboBase::StepSelection(UINT key) {
    int n = GetCount();
    if (n <= 0) return key == VK_UP || key == VK_DOWN || key == VK_HOME || key == VK_END;
    int cur = GetCurSel();
    // Estimates the rows on a page with the combo's own height as the row height: 200 / 24 gives
    // 8. The inner max avoids a division by zero before the first layout.
    int page = std::max(1, GetListBoxHeight() / std::max(1, GetClientRect().Height()));
    int next;
    switch (key) {
        case VK_UP:
            // With nothing selected Up picks the first item, and Down does too, since -1 + 1 is 0.
            next = cur < 0 ? 0 : cur - 1;
            break;
        case VK_DOWN:
            next = cur + 1;
            break;
        case VK_PRIOR:
            next = cur - page;
            break;
        case VK_NEXT:
            next = cur + page;
            break;
        case VK_HOME:
            next = 0;
            break;
        case VK_END:
            next = n - 1;
            break;
        default:
            return false;
    }
    // Page Down near the end stops at the last item. If the clamped index equals the current one,
    // no event is fired.
    next = std::clamp(next, 0, n - 1);
    if (next == cur) return true;
    if (IsDropped()) {
        SetListSel(next);  // the choice counts when the list closes with Enter
        Invalidate();
    } else {
        SetCurSel(next);
    }
    return true;
}

void SComboBase::OnKeyDown(UINT key, UINT, UINT) {
    if (key == VK_F1 + 3) {  // F4
        IsDropped() ? CloseUp(IDOK) : DropDown();
        return;
    }
    if (IsDropped()) {
        // Enter and Escape belong to the combo only while it is open; closed, they reach
        // StepSelection, which refuses them, and are passed on.
        if (key == VK_RETURN) return CloseUp(IDOK);
        if (key == VK_ESCAPE) return CloseUp(IDCANCEL);
    }
    // In an editable combo the edit keeps Home/End; only the vertical keys choose.
    if (edit_ && (key == VK_HOME || key == VK_END)) return SetMsgHandled(false);
    if (!StepSelection(key)) SetMsgHandled(false);
}

void SComboBase::OnKillFocus() {
    SWindow::OnKillFocus();
    // The edit part taking the focus is not a focus loss of the combo.
    SWindow* f = GetContainer() ? GetContainer()->GetFocus() : nullptr;
    if (f && f == edit_) return;
    // Losing the focus counts as a cancel, so a choice not yet confirmed is undone.
    CloseUp(IDCANCEL);
    Invalidate();
}

void SComboBase::OnLButtonDown(UINT flags, CPoint pt) {
    SWindow::OnLButtonDown(flags, pt);
    // This press has just dismissed the pop-up; without the test it would open it again. In an
    // editable combo only the button opens the list, as a press elsewhere belongs to the text.
    if (closingPress_) return;
    if (IsDropped())
        CloseUp(IDCANCEL);
    else if (!edit_ || GetDropBtnRect().PtInRect(pt))
        DropDown();
}

void SComboBase::OnLButtonUp(UINT flags, CPoint pt) {
    // No command of its own: the combo's choice is its event.
    SWindow::ReleaseCapture();
    // The base's handler is not called, so the pushed state has to be removed here.
    ModifyState(0, WndState_PushDown);
    (void)flags, (void)pt;
}

void SComboBase::OnMouseMove(UINT, CPoint pt) {
    bool hover = GetDropBtnRect().PtInRect(pt);
    // Repaints when the pointer crosses the button's edge, not on every move.
    if (hover != btnHover_) {
        btnHover_ = hover;
        Invalidate();
    }
}

void SComboBase::OnMouseLeave() {
    SWindow::OnMouseLeave();
    btnHover_ = false;
    Invalidate();
}

void SComboBase::OnPaint(IRenderTarget* rt) {
    basePaint_ = true;  // background and skin without the base's text
    SWindow::OnPaint(rt);
    basePaint_ = false;
    if (!edit_) {
        CRect tr = GetTextRect();
        // The previous font and colour are put back below, so later drawing on the same target is
        // not affected.
        IFontPtr old = rt->SelectFont(GetFont());
        COLORREF oldColor = rt->SetTextColor(GetTextColor());
        rt->DrawText(
            GetWindowText(), &tr,
            DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | (GetTextFormat() & (DT_CENTER | DT_RIGHT)));
        rt->SetTextColor(oldColor);
        rt->SelectFont(old);
        if (IsFocused() && !IsDropped()) {
            CRect fr = tr;
            fr.left -= 2, fr.right += 2, fr.top += 2, fr.bottom -= 2;
            rt->DrawRectangle(fr, RGBA(0x1A, 0x73, 0xE8, 140));
        }
    }
    if (ISkinObjPtr btn = SApplication::getSingleton().GetSkin(btnSkin_, GetScale())) {
        // Disabled wins over open, and open over hovered.
        int state = IsDisabled(true) ? 3 : IsDropped() ? 2 : btnHover_ ? 1 : 0;
        CRect br = GetDropBtnRect();
        CSize s = btn->GetSkinSize();
        // A 16 pixel glyph in a 24 pixel button starts 4 pixels in. A glyph as wide as the button
        // or wider is drawn into the button's rectangle.
        if (s.cx > 0 && s.cx < br.Width()) {
            // The glyph keeps its size, centred in the button.
            br = CRect(br.left + (br.Width() - s.cx) / 2, br.top + (br.Height() - s.cy) / 2, 0, 0);
            br.right = br.left + s.cx;
            br.bottom = br.top + s.cy;
        }
        btn->DrawByState(rt, br, state);
    }
}

// Builds the list for a derived combo. The list style may name its own window class, but it must
// be a kind of `cls`; otherwise that window is deleted and `makeDefault` supplies the list. This
// check is what makes the cast to SListBox valid.
SListBox* SComboBase::MakeDropDownList(const wchar_t* cls, SListBox* (*makeDefault)()) {
    SStringW named = listStyle_ ? Utf8ToW(listStyle_.attribute("wndclass").value()) : SStringW();
    SWindow* w = SApplication::getSingleton().CreateWindowByName(named.empty() ? cls : named);
    if (w && !w->IsClass(cls)) {
        delete w;
        w = nullptr;
    }
    SListBox* list = w ? static_cast<SListBox*>(w) : makeDefault();
    // These two come before the style and can be changed by it. The position, id and owner are set
    // after it, because the combo depends on them.
    list->SetAttribute(L"hotTrack", L"1", true);
    list->SetAttribute(L"colorBkgnd", L"#FFFFFF", true);
    if (listStyle_) list->InitFromXml(listStyle_);
    list->SetAttribute(L"pos", L"0,0,-0,-0", true);
    list->SetID(IDC_DROPDOWN_LIST);
    list->SetOwner(this);
    list->SSendMessage(UM_SETSCALE, GetScale());
    return list;
}

// ---- SComboBox ----

SComboBox::SComboBox() = default;

SComboBox::~SComboBox() {
    // Must happen here: once this destructor has finished, virtual calls from the base no longer
    // reach SComboBox, and the list could not be taken back from the pop-up.
    if (IsDropped()) dropDownHolder_.reset();
    // A list that still has a parent is left for that parent to destroy; deleting it here too
    // would free it twice.
    if (list_ && !list_->GetParent()) delete list_;
    list_ = nullptr;
}

bool SComboBox::CreateListBox(const pugi::xml_node& node) {
    list_ = MakeDropDownList(L"listbox", [] { return new SListBox; });
    // OnListEvent is a member of SComboBase, so `this` is cast to match the type of the member
    // pointer.
    list_->SubscribeEvent(EVT_CMD, Subscriber(&SComboBox::OnListEvent, static_cast<SComboBase*>(this)));
    list_->SubscribeEvent(EVT_LB_SELCHANGED,
                          Subscriber(&SComboBox::OnListEvent, static_cast<SComboBase*>(this)));
    for (pugi::xml_node it : node.child("items").children("item")) {
        SStringW text = Utf8ToW(it.attribute("text").value());
        // An item may carry its text as an attribute or as the content of its element.
        if (text.empty()) text = Trim(Utf8ToW(it.child_value()));
        list_->InsertString(-1, text, it.attribute("icon").as_int(-1),
                            static_cast<std::uintptr_t>(it.attribute("data").as_ullong(0)));
    }
    return true;
}

// The height the pop-up needs, limited by the drop height if that is above zero. Ten rows of 20
// without padding give 202: a limit of 150 yields 150 and a scroll bar, a limit of 300 yields 202.
// An empty list gets the height of one row. The list must exist.
int SComboBox::GetListBoxHeight() {
    int h = GetDropHeight();
    int n = std::max(1, GetCount());
    CRect pad = list_->GetPadding();
    int content = n * list_->GetItemHeight() + pad.top + pad.bottom + 2;
    // The list scrolls only when the pop-up cannot show every item.
    list_->ShowScrollBar(SSB_VERT, h > 0 && content > h);
    return h > 0 ? std::min(h, content) : content;
}

int SComboBox::GetCurSel() const {
    return list_ ? list_->GetCurSel() : -1;
}

int SComboBox::GetCount() const {
    return list_ ? list_->GetCount() : 0;
}

// Accepts -1 for no selection up to the last index. Choosing the current item again succeeds
// without an event.
bool SComboBox::SetCurSel(int index) {
    if (!list_ || index < -1 || index >= GetCount()) return false;
    if (index == list_->GetCurSel()) return true;
    list_->SetCurSel(index, false);
    OnSelChanged();
    return true;
}

void SComboBox::SetListSel(int index) {
    // Fires no change event of the combo, which is why it serves the open list and the undoing of
    // a cancelled choice.
    if (list_) list_->SetCurSel(index, false);
}

SStringW SComboBox::GetLBText(int index, bool raw) const {
    return list_ ? list_->GetText(index, raw) : SStringW();
}

int SComboBox::InsertItem(int index, const SStringW& text, int image, std::uintptr_t data) {
    return list_ ? list_->InsertString(index, text, image, data) : -1;
}

bool SComboBox::DeleteString(int index) {
    if (!list_) return false;
    // Asked before deleting, because afterwards the index may stand for another row.
    bool wasSel = index == list_->GetCurSel();
    if (!list_->DeleteString(index)) return false;
    if (wasSel) OnSelChanged();
    Invalidate();
    return true;
}

void SComboBox::ResetContent() {
    // Comes before the items are deleted, so handlers of the change event can still read them. If
    // nothing was selected, no event is fired.
    SetCurSel(-1);
    if (list_) list_->DeleteAll();
    Invalidate();
}

std::uintptr_t SComboBox::GetItemData(int index) const {
    return list_ ? list_->GetItemData(index) : 0;
}

void SComboBox::OnScaleChanged(int scale) {
    SComboBase::OnScaleChanged(scale);
    // Outside the pop-up the list belongs to no window tree, so a new scale has to be sent to it
    // by hand.
    if (list_ && !list_->GetParent()) list_->SSendMessage(UM_SETSCALE, scale);
}

}  // namespace SOUI
