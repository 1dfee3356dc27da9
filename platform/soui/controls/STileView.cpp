/*
 * Arranges the items of a list view in a grid of equal tiles. STileViewItemLocator holds the
 * arithmetic, in content coordinates that start at the top of the unscrolled list; STileView
 * overrides the position methods of SListView to answer from it. Those overrides reach it through
 * Locator(), which first brings its scale and width up to date.
 */
#include "soui/controls/STileView.h"

#include <algorithm>

namespace SOUI {

int STileViewItemLocator::GetColumns() const {
    // The margin taken off is the one at the left edge; each tile then brings the gap on its
    // right. Width 320, tiles of 100 and margin 10 give 310 / 110 = 2 columns. The minimum of 1
    // matters because other methods divide by the result.
    return std::max(1, (viewWidth_ - GetMargin()) / (GetItemWidth() + GetMargin()));
}

CRect STileViewItemLocator::GetItemRect(int index) const {
    if (index < 0) return CRect();
    int c = GetColumns(), m = GetMargin();
    long long top = m + static_cast<long long>(index / c) * GetRowHeight();
    // The row offset is computed in 64 bits and capped at half the int range, so adding the tile
    // height below has room.
    int y = static_cast<int>(std::min<long long>(top, INT32_MAX / 2));
    int x = m + (index % c) * (GetItemWidth() + m);
    return CRect(x, y, x + GetItemWidth(), y + GetItemHeight());
}

long long STileViewItemLocator::GetTotalHeight(int count) const {
    if (count <= 0) return 0;
    // Rounds up to whole rows: 7 tiles in 3 columns make 9 / 3 = 3. The margin added afterwards is
    // the gap under the last row.
    long long rows = (count + GetColumns() - 1) / GetColumns();
    return rows * GetRowHeight() + GetMargin();
}

int STileViewItemLocator::Position2Item(long long y, int count) const {
    if (y < 0 || y >= GetTotalHeight(count)) return -1;
    // A gap belongs to the row above it, and the top gap to row 0. With margin 10 and row height
    // 60, y 65 is still row 0 and y 70 is row 1.
    long long row = std::max<long long>(0, (y - GetMargin()) / GetRowHeight());
    long long first = row * GetColumns();
    return first < count ? static_cast<int>(first) : -1;
}

STileView::STileView()
    : tiles_(SLayoutSize(10, SLayoutSize::dp), SLayoutSize(10, SLayoutSize::dp),
             SLayoutSize(0, SLayoutSize::dp)) {}

int STileView::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    if (ToLower(name) != L"marginsize") return SListView::SetAttribute(name, value, loading);
    tiles_.SetMargin(SLayoutSize::Parse(value));
    if (!loading) UpdateVisibleItems(false);
    return S_OK;
}

bool STileView::CreateChildren(const pugi::xml_node& node) {
    if (!SListView::CreateChildren(node)) return false;
    if (pugi::xml_node t = node.child("template")) {
        tiles_.SetItemSize(SLayoutSize::Parse(Utf8ToW(t.attribute("itemWidth").as_string("10dp"))),
                           SLayoutSize::Parse(Utf8ToW(t.attribute("itemHeight").as_string("10dp"))));
        // Tiles keep the template's size: the list's row locator never measures them.
        SetItemLocator(new SListViewItemLocatorFix(SLayoutSize(1, SLayoutSize::px)));
    }
    return true;
}

const STileViewItemLocator& STileView::Locator() const {
    // Refreshing on each call lets the columns follow a resize or a scale change with no
    // notification; tiles_ is mutable for this. GetTileLocator hands out the same object without
    // the refresh.
    tiles_.SetScale(GetScale());
    tiles_.SetViewWidth(GetListRect().Width());
    return tiles_;
}

long long STileView::GetContentHeight() const {
    return Locator().GetTotalHeight(ItemCount());
}

int STileView::ItemAtPosition(long long y) const {
    return Locator().Position2Item(y, ItemCount());
}

CRect STileView::GetItemContentRect(int index) const {
    return Locator().GetItemRect(index);
}

CRect STileView::GetItemEnsureRect(int index) const {
    // A tile comes into view with its margin, so the first and last rows show their gaps too.
    CRect r = GetItemContentRect(index);
    r.InflateRect(0, Locator().GetMargin(), 0, Locator().GetMargin());
    return r;
}

int STileView::GetNavColumns() const {
    return Locator().GetColumns();
}

int STileView::GetScrollLineSize(bool vertical) {
    return vertical ? Locator().GetRowHeight() : SListView::GetScrollLineSize(vertical);
}

CRect STileView::GetItemRect(int index) const {
    if (index < 0 || index >= ItemCount()) return CRect();
    CRect r = GetItemContentRect(index);
    CRect list = GetListRect();
    // From content to host coordinates: a tile at 130 in a list whose top is 20, scrolled by 100,
    // lands at 50.
    r.OffsetRect(list.left, list.top - GetScrollPos(true));
    return r;
}

}  // namespace SOUI
