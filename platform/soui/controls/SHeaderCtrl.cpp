/*
 * Shows a row of column headings that can be resized, dragged to a new place and clicked. items_
 * is kept in display order, and each item's place on screen is the sum of the widths before it, so
 * painting and hit testing share the same geometry. A press starts either a resize (resizing_) or
 * an item press (pressed_), moves update it or turn the press into a drag, and the release ends it
 * and fires the matching event. These fields are indexes into items_, so code that adds or removes
 * items has to reset them.
 */
#include "soui/controls/SHeaderCtrl.h"

#include <algorithm>

#include "soui/SApplication.h"
#include "win/Window.h"

namespace SOUI {

namespace {
constexpr int kDividerGrip = 4;  // pixels either side of a divider that grab it (at scale 100)
constexpr int kDragStart = 5;    // pixels the pointer moves before a press becomes an item drag
}  // namespace

SHeaderCtrl::SHeaderCtrl() = default;

int SHeaderCtrl::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"itemskin")
        itemSkin_ = value;
    else if (n == L"sortskin")
        sortSkin_ = value;
    else if (n == L"sortheader")
        sortHeader_ = ParseBool(value);
    else if (n == L"fixwidth")
        fixWidth_ = ParseBool(value);
    else if (n == L"itemswapenable")
        itemSwapEnable_ = ParseBool(value);
    else
        return SWindow::SetAttribute(name, value, loading);
    if (!loading) Invalidate();
    return S_OK;
}

// Takes the `items` elements out of the node and turns them into columns; the other children are
// copied to a scratch document and go to the base class to become ordinary child windows.
bool SHeaderCtrl::CreateChildren(const pugi::xml_node& node) {
    pugi::xml_document rest;
    pugi::xml_node copy = rest.append_child(node.name());
    for (pugi::xml_node child : node.children()) {
        if (!EqualsNoCase(Utf8ToW(child.name()), L"items")) {
            copy.append_copy(child);
            continue;
        }
        for (pugi::xml_node item : child.children("item")) {
            SStringW text = Trim(Utf8ToW(item.text().get()));
            // The prefix is 8 characters long, so "@string/name" looks up "name".
            if (text.rfind(L"@string/", 0) == 0)
                text = SApplication::getSingleton().GetString(text.substr(8));
            pugi::xml_attribute visible = item.attribute("visible");
            // Index -1 appends, which keeps the document order. An item without a `visible`
            // attribute is shown, and one without a width gets "50".
            InsertItem(-1, text, SLayoutSize::Parse(Utf8ToW(item.attribute("width").as_string("50"))),
                       item.attribute("sortFlag").as_uint(ST_NULL), item.attribute("userData").as_ullong(0),
                       !visible || ParseBool(Utf8ToW(visible.value())));
        }
    }
    return SWindow::CreateChildren(copy);
}

int SHeaderCtrl::InsertItem(int index, const SStringW& text, SLayoutSize width, UINT sortFlag,
                            std::uintptr_t data, bool visible) {
    // An index outside 0 to the count appends.
    if (index < 0 || index > GetItemCount()) index = GetItemCount();
    // iOrder values from the new index up move by one to free that number: inserting at 1 into
    // orders 0, 1, 2 gives 0, 2, 3 and the new item takes 1.
    for (SHDITEM& it : items_)
        if (it.iOrder >= index) ++it.iOrder;
    SHDITEM item;
    item.cx = width;
    item.text = text;
    item.lParam = data;
    item.sortFlag = sortFlag;
    item.iOrder = index;
    item.bVisible = visible;
    items_.insert(items_.begin() + index, item);
    // Stored indexes may now point at a different item.
    hot_ = pressed_ = -1;
    Invalidate();
    return index;
}

bool SHeaderCtrl::DeleteItem(int index) {
    if (index < 0 || index >= GetItemCount()) return false;
    int order = items_[index].iOrder;
    items_.erase(items_.begin() + index);
    // Closes the gap in the numbering: removing order 1 from 0, 1, 2 leaves 0, 1.
    for (SHDITEM& it : items_)
        if (it.iOrder > order) --it.iOrder;
    hot_ = pressed_ = resizing_ = -1;
    dragging_ = false;
    Invalidate();
    return true;
}

void SHeaderCtrl::DeleteAllItems() {
    items_.clear();
    hot_ = pressed_ = resizing_ = -1;
    dragging_ = false;
    Invalidate();
}

bool SHeaderCtrl::GetItem(int index, SHDITEM* item) const {
    if (index < 0 || index >= GetItemCount() || !item) return false;
    // Every field is copied whatever the mask says; the caller's mask is only carried across the
    // assignment.
    UINT mask = item->mask;
    *item = items_[index];
    item->mask = mask;
    return true;
}

bool SHeaderCtrl::SetItem(int index, const SHDITEM& item) {
    if (index < 0 || index >= GetItemCount()) return false;
    SHDITEM& it = items_[index];
    // Only fields flagged in the mask are taken. iOrder is stored as given, without moving the
    // item or renumbering the others.
    if (item.mask & SHDI_WIDTH) it.cx = item.cx;
    if (item.mask & SHDI_TEXT) it.text = item.text;
    if (item.mask & SHDI_SORTFLAG) it.sortFlag = item.sortFlag;
    if (item.mask & SHDI_LPARAM) it.lParam = item.lParam;
    if (item.mask & SHDI_ORDER) it.iOrder = item.iOrder;
    if (item.mask & SHDI_VISIBLE) it.bVisible = item.bVisible;
    if (item.mask & SHDI_STATE) it.state = item.state;
    OnItemsChanged();
    Invalidate();
    return true;
}

bool SHeaderCtrl::SetItemVisible(int index, bool visible) {
    if (index < 0 || index >= GetItemCount()) return false;
    items_[index].bVisible = visible;
    OnItemsChanged();
    Invalidate();
    return true;
}

bool SHeaderCtrl::IsItemVisible(int index) const {
    return index >= 0 && index < GetItemCount() && items_[index].bVisible;
}

// At scale 150 a width of 150 pixels is stored as 100 dp, which GetItemWidth turns back into 150,
// or into 200 once the scale is 200. Negative widths become 0.
bool SHeaderCtrl::SetItemWidth(int index, int width) {
    if (index < 0 || index >= GetItemCount()) return false;
    // Kept in dp so that a resized column keeps its size across scales.
    items_[index].cx = SLayoutSize(std::max(0, width) * 100.f / GetScale(), SLayoutSize::dp);
    OnItemsChanged();
    Invalidate();
    return true;
}

int SHeaderCtrl::GetItemWidth(int index) const {
    // A hidden item counts as zero wide, so GetItemRect and GetTotalWidth can add up all items
    // without testing visibility.
    if (!IsItemVisible(index)) return 0;
    return std::max(0, items_[index].cx.ToPixel(GetScale()));
}

bool SHeaderCtrl::SetItemSort(int index, UINT sortFlag) {
    if (index < 0 || index >= GetItemCount()) return false;
    items_[index].sortFlag = sortFlag;
    Invalidate();
    return true;
}

CRect SHeaderCtrl::GetItemRect(int index) const {
    CRect client = GetClientRect();
    if (index < 0 || index >= GetItemCount()) return CRect();
    int x = client.left;
    for (int i = 0; i < index; ++i) x += GetItemWidth(i);
    return CRect(x, client.top, x + GetItemWidth(index), client.bottom);
}

int SHeaderCtrl::GetTotalWidth() const {
    int w = 0;
    for (int i = 0; i < GetItemCount(); ++i) w += GetItemWidth(i);
    return w;
}

// Finds where the item carrying this iOrder stands now. A drag moves the item together with its
// number, so the number still finds it afterwards.
int SHeaderCtrl::OrderToIndex(int order) const {
    for (int i = 0; i < GetItemCount(); ++i)
        if (items_[i].iOrder == order) return i;
    return -1;
}

// Returns the item under the point, or -1. When `divider` is passed, a divider within the grip
// wins over an item's body. With columns 50 and 100 wide at scale 100, x = 52 gives item 0 and its
// divider, but without `divider` it gives item 1.
int SHeaderCtrl::HitTest(CPoint pt, bool* divider) const {
    if (divider) *divider = false;
    CRect client = GetClientRect();
    if (pt.y < client.top || pt.y >= client.bottom) return -1;
    int grip = kDividerGrip * GetScale() / 100;
    int x = client.left, found = -1;
    for (int i = 0; i < GetItemCount(); ++i) {
        int w = GetItemWidth(i);
        if (!IsItemVisible(i)) continue;
        // A divider belongs to the item on its left, also where a zero-width item sits on it.
        if (divider && std::abs(pt.x - (x + w)) <= grip) {
            *divider = true;
            // A later divider replaces an earlier one: if a column of width 0 follows one ending
            // at 50, both dividers lie at 50 and the zero-width column is chosen, so it can be
            // pulled open again.
            found = i;
        } else if (found < 0 && pt.x >= x && pt.x < x + w) {
            found = i;
        }
        x += w;
    }
    return found;
}

SStringW SHeaderCtrl::GetCursorAt(CPoint pt) const {
    bool onDivider = false;
    // While resizing, the cursor stays even when the pointer has left the divider.
    if (resizing_ >= 0 || (!fixWidth_ && HitTest(pt, &onDivider) >= 0 && onDivider)) return L"sizewe";
    return SWindow::GetCursorAt(pt);
}

// Gives an insertion place from 0 to the count, not an item. With two columns 100 wide starting at
// 0, x = 40 gives 0, 60 gives 1 and 160 gives 2.
int SHeaderCtrl::DropIndexAt(int x) const {
    // The index whose item's middle lies right of `x`, counting visible items only.
    for (int i = 0; i < GetItemCount(); ++i) {
        if (!IsItemVisible(i)) continue;
        CRect r = GetItemRect(i);
        if (x < (r.left + r.right) / 2) return i;
    }
    return GetItemCount();
}

void SHeaderCtrl::SetHot(int index) {
    if (index == hot_) return;
    hot_ = index;
    // DrawItem shows the hot state only when sortHeader_ is set, so otherwise there is nothing to
    // repaint.
    if (sortHeader_) Invalidate();
}

void SHeaderCtrl::OnLButtonDown(UINT flags, CPoint pt) {
    (void)flags;
    bool onDivider = false;
    int index = HitTest(pt, &onDivider);
    pressPt_ = pt;
    if (index < 0) return;
    // With the capture, moves and the release still arrive when the pointer leaves the header.
    SetCapture();
    // With fixed widths a press on a divider counts as a press on the item to its left.
    if (onDivider && !fixWidth_) {
        resizing_ = index;
        resizeStartWidth_ = GetItemWidth(index);
        return;
    }
    pressed_ = index;
    if (sortHeader_) Invalidate();
}

void SHeaderCtrl::OnMouseMove(UINT flags, CPoint pt) {
    (void)flags;
    if (resizing_ >= 0) {
        // Measured from the width and point at the press, so rounding does not add up over many
        // moves. From 80 wide pressed at x = 100, moving to 130 gives 110, and moving to 10 gives
        // -10, held at 0.
        int width = std::max(0, resizeStartWidth_ + pt.x - pressPt_.x);
        if (width == GetItemWidth(resizing_)) return;
        SetItemWidth(resizing_, width);
        EventHeaderItemChanging e(this, resizing_, width);
        FireEvent(e);
        return;
    }
    if (pressed_ >= 0) {
        // At scale 200 the threshold is 10 pixels. Once passed, the drag stays on even if the
        // pointer comes back.
        if (itemSwapEnable_ && !dragging_ && std::abs(pt.x - pressPt_.x) >= kDragStart * GetScale() / 100)
            dragging_ = true;
        if (dragging_) {
            int drop = DropIndexAt(pt.x);
            if (drop != dropIndex_) {
                dropIndex_ = drop;
                Invalidate();
            }
        }
        return;
    }
    SetHot(HitTest(pt));
}

void SHeaderCtrl::OnLButtonUp(UINT flags, CPoint pt) {
    (void)flags;
    ReleaseCapture();
    if (resizing_ >= 0) {
        int index = resizing_;
        // Cleared before the event fires, so a handler finds the resize already over.
        resizing_ = -1;
        EventHeaderItemChanged e(this, index, GetItemWidth(index));
        FireEvent(e);
        return;
    }
    int pressed = pressed_;
    pressed_ = -1;
    if (pressed < 0) return;
    if (dragging_) {
        dragging_ = false;
        int drop = dropIndex_;
        dropIndex_ = -1;
        // Dropping an item before itself or its right neighbour leaves it where it is.
        int to = drop > pressed ? drop - 1 : drop;
        // `drop` counts places before the item is taken out, so a move to the right loses one:
        // dragging item 1 to place 3 inserts at 2. Places 1 and 2 both give 1 and change nothing.
        if (drop >= 0 && to != pressed) {
            SHDITEM moved = items_[pressed];
            items_.erase(items_.begin() + pressed);
            items_.insert(items_.begin() + to, moved);
            EventHeaderItemSwap e(this, pressed, to);
            FireEvent(e);
        }
        Invalidate();
        return;
    }
    if (sortHeader_) {
        Invalidate();
        // Only a release over the pressed item is a click. HitTest gets no `divider` here, so the
        // grip area counts as part of the item body.
        if (HitTest(pt) == pressed) {
            EventHeaderClick e(this, pressed);
            FireEvent(e);
        }
    }
}

void SHeaderCtrl::OnMouseLeave() {
    SWindow::OnMouseLeave();
    SetHot(-1);
}

void SHeaderCtrl::OnRelayout() {
    SWindow::OnRelayout();
    CRect r = GetWindowRect();
    if (r.left != lastRect_.left || r.top != lastRect_.top || r.right != lastRect_.right ||
        r.bottom != lastRect_.bottom) {
        // Stored before firing, so a relayout caused by a handler fires again only if the
        // rectangle really changed.
        lastRect_ = r;
        EventHeaderRelayout e(this, lastRect_);
        FireEvent(e);
    }
}

void SHeaderCtrl::OnPaint(IRenderTarget* rt) {
    SWindow::OnPaint(rt);
    CRect client = GetClientRect();
    rt->PushClipRect(client);
    rt->SelectFont(GetFont());
    for (int i = 0; i < GetItemCount(); ++i)
        if (IsItemVisible(i)) DrawItem(rt, GetItemRect(i), i);
    // A drop index equal to the count has no item to mark, so the line goes at the right end of
    // the last column.
    if (dragging_ && dropIndex_ >= 0) {
        // Where the dragged item would land.
        int x = dropIndex_ < GetItemCount() ? GetItemRect(dropIndex_).left : client.left + GetTotalWidth();
        int w = std::max(2, 2 * GetScale() / 100);
        rt->FillSolidRect(CRect(x - w / 2, client.top, x - w / 2 + w, client.bottom),
                          SApplication::getSingleton().GetAccentColor());
    }
    rt->PopClip();
}

void SHeaderCtrl::DrawItem(IRenderTarget* rt, const CRect& rc, int index) {
    SApplication& app = SApplication::getSingleton();
    int scale = GetScale();
    int state = 0;
    // Skin states are 0 normal, 1 hot and 2 pressed; without sortHeader_ the item stays at 0.
    if (sortHeader_) state = index == pressed_ ? 2 : index == hot_ ? 1 : 0;
    if (!itemSkin_.empty())
        if (ISkinObjPtr skin = app.GetSkin(itemSkin_, scale)) skin->DrawByState(rt, rc, state);
    const SHDITEM& item = items_[index];
    int pad = 6 * scale / 100;
    CRect text(rc.left + pad, rc.top, rc.right - pad, rc.bottom);
    if (item.sortFlag == ST_UP || item.sortFlag == ST_DOWN)
        if (ISkinObjPtr sort = sortSkin_.empty() ? nullptr : app.GetSkin(sortSkin_, scale)) {
            CSize s = sort->GetSkinSize();
            CRect mark(text.right - s.cx, rc.top + (rc.Height() - s.cy) / 2, text.right, 0);
            mark.bottom = mark.top + s.cy;
            // The sort mark is drawn only if it leaves some room for text, which then ends before
            // it. In a column from 0 to 100 at scale 100 the text spans 6 to 94; a mark 10 wide
            // takes 84 to 94 and the text ends at 81.
            if (mark.left > text.left) {
                sort->DrawByState(rt, mark, item.sortFlag == ST_UP ? 0 : 1);
                text.right = mark.left - pad / 2;
            }
        }
    rt->SetTextColor(GetTextColor());
    rt->DrawText(app.tr(item.text, GetTrCtx()), &text,
                 GetTextFormat() | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
}

}  // namespace SOUI
