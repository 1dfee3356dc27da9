/*
 * Keeps the rows in one vector, with no window per row, and works out their places from row
 * height, spacing and scroll position. Mouse and keys both end in SetCurSel with notification on,
 * which fires the selection event; inserting and deleting rows moves the selected index without an
 * event. The scroll range is stored rather than computed on demand, so code that changes the
 * number or height of rows has to call UpdateScrollBar afterwards.
 */
#include "soui/controls/SListBox.h"

#include "soui/SApplication.h"
#include "soui/controls/SListKeys.h"
#include "win/Window.h"

namespace SOUI {

// The selection colour is mixed from the accent once, here; `colorItemSelBkgnd` replaces it.
SListBox::SListBox() : colorSelBkgnd_(MixWithWhite(SApplication::getSingleton().GetAccentColor(), 80)) {
    SetAttribute(L"focusable", L"1", true);
    ShowScrollBar(SSB_VERT, true);
}

int SListBox::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    COLORREF c = CR_INVALID;
    // Text that is not a colour stores CR_INVALID, which makes DrawItem fall back to another
    // colour or leave the background unfilled.
    auto color = [&](COLORREF& out) { out = ParseColor(value, &c) ? c : CR_INVALID; };
    if (n == L"itemheight")
        itemHeight_ = SLayoutSize::Parse(value);
    else if (n == L"itemskin")
        itemSkin_ = value;
    else if (n == L"iconskin")
        iconSkin_ = value;
    else if (n == L"coloritembkgnd")
        color(colorBkgnd_[0]);
    else if (n == L"coloritembkgnd2")
        color(colorBkgnd_[1]);
    else if (n == L"coloritemselbkgnd")
        color(colorSelBkgnd_);
    else if (n == L"coloritemhotbkgnd")
        color(colorHotBkgnd_);
    else if (n == L"colortext")
        color(colorText_);
    else if (n == L"colorseltext")
        color(colorSelText_);
    else if (n == L"icon-x")
        iconX_ = SLayoutSize::Parse(value);
    else if (n == L"icon-y")
        iconY_ = SLayoutSize::Parse(value);
    else if (n == L"text-x")
        textX_ = SLayoutSize::Parse(value);
    else if (n == L"text-y")
        textY_ = SLayoutSize::Parse(value);
    else if (n == L"hottrack")
        hotTrack_ = ParseBool(value);
    else if (n == L"cursel")
        sel_ = ParseInt(value, -1);
    else
        return SPanel::SetAttribute(name, value, loading);
    if (!loading) {
        UpdateScrollBar();
        Invalidate();
    }
    return S_OK;
}

bool SListBox::CreateChildren(const pugi::xml_node& node) {
    // `curSel` names a row of the items that follow.
    int wanted = sel_;
    // Cleared while the rows go in, because InsertString would shift it: with `curSel` 2 and three
    // rows, the inserts at 0, 1 and 2 would push it to 3, 4 and 5.
    sel_ = -1;
    for (pugi::xml_node item : node.child("items").children("item"))
        InsertString(-1, Trim(Utf8ToW(item.text().get())), item.attribute("icon").as_int(-1),
                     item.attribute("data").as_ullong(0));
    // The wanted row can be checked now that the count is known; one out of range means no
    // selection.
    sel_ = wanted >= 0 && wanted < GetCount() ? wanted : -1;
    return true;
}

int SListBox::InsertString(int index, const SStringW& text, int image, std::uintptr_t data) {
    if (index < 0 || index > GetCount()) index = GetCount();
    items_.insert(items_.begin() + index, Item{text, image, data, nullptr});
    // The selection stays with its row, not its number: with row 2 selected, an insert at 2 makes
    // it 3, and an insert at 3 leaves it at 2.
    if (sel_ >= 0 && sel_ >= index) ++sel_;
    UpdateScrollBar();
    Invalidate();
    return index;
}

bool SListBox::DeleteString(int index) {
    if (index < 0 || index >= GetCount()) return false;
    items_.erase(items_.begin() + index);
    // Deleting the selected row leaves none selected, and deleting one above it moves the index
    // down by one. Neither fires the selection event, so a caller that needs to know must check
    // GetCurSel.
    if (sel_ == index)
        sel_ = -1;
    else if (sel_ > index)
        --sel_;
    // Another row may have moved under the pointer; the next mouse move finds it again.
    hot_ = -1;
    UpdateScrollBar();
    Invalidate();
    return true;
}

void SListBox::DeleteAll() {
    items_.clear();
    sel_ = hot_ = -1;
    UpdateScrollBar();
    SetScrollPos(true, 0);
    Invalidate();
}

// -1 is a valid index and clears the selection. Choosing the row already selected succeeds without
// an event.
bool SListBox::SetCurSel(int index, bool notify) {
    if (index < -1 || index >= GetCount()) return false;
    if (index == sel_) return true;
    int old = sel_;
    // Stored before the event fires, so a handler that calls GetCurSel gets the new row.
    sel_ = index;
    RedrawItem(old);
    RedrawItem(index);
    if (notify) {
        EventLBSelChanged e(this, old, index);
        FireEvent(e);
    }
    return true;
}

SStringW SListBox::GetText(int index, bool raw) const {
    if (index < 0 || index >= GetCount()) return SStringW();
    if (raw) return items_[index].text;
    // Rows keep their untranslated text; translation happens at each call, which is also how
    // DrawItem gets its text.
    return SApplication::getSingleton().tr(items_[index].text, GetTrCtx());
}

std::uintptr_t SListBox::GetItemData(int index) const {
    return index >= 0 && index < GetCount() ? items_[index].data : 0;
}

bool SListBox::SetItemData(int index, std::uintptr_t data) {
    if (index < 0 || index >= GetCount()) return false;
    items_[index].data = data;
    return true;
}

int SListBox::GetTopIndex() const {
    // A row partly scrolled off counts as the top one: at a pitch of 20, position 50 gives row 2.
    // The pitch is at least 1, so the division is valid even for a zero height.
    return GetScrollPos(true) / GetItemPitch();
}

int SListBox::GetScrollLineSize(bool vertical) {
    return vertical ? GetItemPitch() : SPanel::GetScrollLineSize(vertical);
}

void SListBox::UpdateScrollBar() {
    int n = GetCount();
    // There is one gap fewer than there are rows: three rows of 20 with gaps of 4 make 60 + 8 = 68
    // pixels. The maximum passed on is 67, the last pixel counted from 0.
    int total = n * GetItemHeight() + std::max(0, n - 1) * GetItemSpacing();
    SetScrollInfo(true, 0, std::max(0, total - 1), GetItemsRect().Height(), GetScrollPos(true), false);
}

void SListBox::OnRelayout() {
    SPanel::OnRelayout();
    // The page size is the height of the rows' area, which a new layout can change.
    UpdateScrollBar();
}

void SListBox::EnsureVisible(int index) {
    if (index < 0 || index >= GetCount()) return;
    // Scrolls no further than needed: a row above the view goes to its top edge, one below to its
    // bottom edge. With rows of 20 and a view of 100 at position 0, row 10 spans 200 to 220, so
    // the position becomes 120.
    int h = GetItemHeight(), top = index * GetItemPitch();
    CRect area = GetItemsRect();
    int view = area.Height(), pos = GetScrollPos(true);
    if (top < pos)
        SetScrollPos(true, top);
    else if (top + h > pos + view)
        SetScrollPos(true, top + h - view);
    // A list box that grows with its items has no scrolling of its own: the scroll view round it shows it.
    int y = area.top + top - GetScrollPos(true);
    ScrollIntoView(CRect(area.left, y, area.right, y + h).Intersect(area));
}

int SListBox::HitTest(CPoint pt) const {
    CRect area = GetItemsRect();
    if (!area.PtInRect(pt)) return -1;
    // From here y counts from the top of row 0, scrolled part included. With rows of 20 and gaps
    // of 4, y = 45 falls in row 1 at offset 21, which is in the gap and gives -1.
    int y = pt.y - area.top + GetScrollPos(true);
    if (y < 0) return -1;
    int index = y / GetItemPitch();
    // The gap between two rows belongs to neither.
    if (y - index * GetItemPitch() >= GetItemHeight()) return -1;
    return index < GetCount() ? index : -1;
}

void SListBox::RedrawItem(int index) {
    // Repaints the whole box, not one row. The test lets SetCurSel pass -1 for no row.
    if (index >= 0) Invalidate();
}

void SListBox::OnPaint(IRenderTarget* rt) {
    SPanel::OnPaint(rt);
    CRect client = GetClientRect();
    int h = std::max(1, GetItemHeight());
    int pos = GetScrollPos(true);
    rt->PushClipRect(client);
    rt->SelectFont(GetFont());
    // Starts at the first row that shows and stops at the first below the client, so painting
    // costs by view height and not by row count. At height 20 and position 50 it starts with row
    // 2, drawn 10 pixels above the client's top and clipped there.
    for (int i = pos / h; i < GetCount(); ++i) {
        int top = client.top + i * h - pos;
        if (top >= client.bottom) break;
        DrawItem(rt, CRect(client.left, top, client.right, top + h), i);
    }
    rt->PopClip();
}

void SListBox::DrawItem(IRenderTarget* rt, const CRect& rc, int index) {
    bool selected = index == sel_, hot = hotTrack_ && index == hot_;
    // A skin that is found replaces the background colours altogether; its states are 0 normal, 1
    // hot, 2 selected, with selected winning over hot.
    if (ISkinObjPtr skin =
            itemSkin_.empty() ? nullptr : SApplication::getSingleton().GetSkin(itemSkin_, GetScale())) {
        skin->DrawByState(rt, rc, selected ? 2 : hot ? 1 : 0);
    } else {
        COLORREF bk = selected ? colorSelBkgnd_ : hot ? colorHotBkgnd_ : colorBkgnd_[index % 2];
        // Odd rows use the second colour, so with `colorItemBkgnd2` unset they take the first. A
        // selected or hot colour that is unset falls back the same way.
        if (bk == CR_INVALID) bk = colorBkgnd_[0];
        if (bk != CR_INVALID) rt->FillSolidRect(rc, bk);
    }
    int scale = GetScale();
    // A negative `text-x` means automatic: a margin of 4 scaled, which is 6 pixels at 150, or
    // behind the icon if one is drawn. A value of 0 or more keeps the text at that place with or
    // without an icon.
    int textLeft = rc.left + (textX_.value >= 0 ? textX_.ToPixel(scale) : 4 * scale / 100);
    if (items_[index].image >= 0 && !iconSkin_.empty())
        if (ISkinObjPtr icons = SApplication::getSingleton().GetSkin(iconSkin_, scale)) {
            CSize s = icons->GetSkinSize();
            int x = rc.left + iconX_.ToPixel(scale);
            // A negative `icon-y` centres the icon: 16 pixels high in a row of 20 leaves 2 above
            // it.
            int y = iconY_.value >= 0 ? rc.top + iconY_.ToPixel(scale) : rc.top + (rc.Height() - s.cy) / 2;
            icons->DrawByState(rt, CRect(x, y, x + s.cx, y + s.cy), items_[index].image);
            if (textX_.value < 0) textLeft = x + s.cx + 4 * scale / 100;
        }
    COLORREF text = selected && colorSelText_ != CR_INVALID ? colorSelText_
                    : colorText_ != CR_INVALID              ? colorText_
                                                            : GetTextColor();
    rt->SetTextColor(text);
    CRect tr(textLeft, rc.top, rc.right, rc.bottom);
    UINT format = DT_SINGLELINE | DT_END_ELLIPSIS | DT_VCENTER;
    if (textY_.value >= 0) {
        tr.top += textY_.ToPixel(scale);
        // A set `text-y` measures from the row's top, so vertical centring has to go.
        format &= ~DT_VCENTER;
    }
    rt->DrawText(GetText(index), &tr, format);
}

void SListBox::OnLButtonDown(UINT flags, CPoint pt) {
    SPanel::OnLButtonDown(flags, pt);
    int index = HitTest(pt);
    // A press in a gap or below the last row leaves the selection as it is.
    if (index >= 0) SetCurSel(index, true);
}

void SListBox::OnMouseMove(UINT, CPoint pt) {
    int index = HitTest(pt);
    if (index == hot_) return;
    // Kept up to date even without hot tracking, since GetHotIndex reports it; the setting decides
    // just whether a change is repainted.
    hot_ = index;
    if (hotTrack_) Invalidate();
}

void SListBox::OnMouseLeave() {
    SPanel::OnMouseLeave();
    hot_ = -1;
    if (hotTrack_) Invalidate();
}

void SListBox::OnKeyDown(UINT key, UINT, UINT) {
    int page = GetShowableHeight(GetItemsRect().Height()) / GetItemPitch();
    int target = ListNavigationTarget(key, sel_, GetCount(), page);
    // A key that gives no target row is left unhandled.
    if (target < 0) return SetMsgHandled(false);
    // Scrolled first, so the row is already in view when the selection event reaches its handlers.
    EnsureVisible(target);
    SetCurSel(target, true);
}

}  // namespace SOUI
