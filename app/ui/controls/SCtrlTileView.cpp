/*
 * Places tiles of differing heights in a grid and finds those heights by asking the adapter.
 * Scrolling, hit testing and item placement reach the grid through Adaptive(), which measures
 * again when the width, scale or item count differs from last time or measured_ was cleared.
 * Measure() fills the locator in a fixed order: sizes, width, count, then item heights. The
 * locator rebuilds its rows lazily, on the first question after a change. Data and scale changes
 * therefore just clear measured_ and leave the work to the next question.
 */
#include "app/ui/controls/SCtrlTileView.h"

#include <algorithm>
#include <memory>

#include "app/ui/controls/OwnerKeys.h"

namespace SOUI {

// Tile sizes are at least 1, so the divisor in SetViewWidth is never zero. Heights already stored
// stay as they are, so SetCount must follow when the minimum height changes.
void SAdaptiveTileLocator::SetSizes(int w, int h, int margin) {
    w_ = std::max(1, w), h_ = std::max(1, h), m_ = std::max(0, margin);
    SetViewWidth(viewWidth_);
}

// With tiles 100 wide and a margin of 10, a width of 340 gives 330 / 110 = 3 columns, while 339
// gives 2. A view narrower than one tile still gets one column, which the divisions by columns_
// rely on.
void SAdaptiveTileLocator::SetViewWidth(int width) {
    viewWidth_ = width;
    // The leading margin counts too: the last column never runs past the view's edge.
    columns_ = std::max(1, (width - m_) / (w_ + m_));
    dirty_ = true;
}

// Reads h_, so SetSizes has to come first. Heights set earlier are lost, and a negative count is
// taken as 0.
void SAdaptiveTileLocator::SetCount(int count) {
    heights_.assign(std::max(0, count), h_);
    dirty_ = true;
}

void SAdaptiveTileLocator::SetItemHeight(int index, int height) {
    if (index < 0 || index >= GetCount()) return;
    height = std::max(height, h_);
    if (heights_[index] == height) return;
    heights_[index] = height;
    dirty_ = true;
}

// Tops are stored without the leading margin, and readers add it. With a margin of 10 and row
// heights 100 and 150, the tops are 0 and 110, so the second row is drawn at 120.
void SAdaptiveTileLocator::UpdateRows() const {
    if (!dirty_) return;
    dirty_ = false;
    int count = GetCount();
    // Rounds up, so a partly filled last row counts: 7 items in 3 columns make 9 / 3 = 3 rows.
    int rows = (count + columns_ - 1) / columns_;
    rowTop_.assign(rows, 0);
    rowHeight_.assign(rows, h_);
    for (int r = 0; r < rows; ++r) {
        int tallest = 0;
        for (int i = r * columns_; i < std::min(count, (r + 1) * columns_); ++i)
            tallest = std::max(tallest, heights_[i]);
        rowHeight_[r] = tallest > 0 ? tallest : h_;
        if (r > 0) rowTop_[r] = rowTop_[r - 1] + rowHeight_[r - 1] + m_;
    }
}

CRect SAdaptiveTileLocator::GetItemRect(int index) const {
    if (index < 0 || index >= GetCount()) return CRect();
    UpdateRows();
    int row = index / columns_, col = index % columns_;
    int left = m_ + col * (w_ + m_);
    // Tops are 64-bit, but a CRect holds ints. Capping at half the int range leaves room to add
    // the tile's height below.
    long long top = std::min<long long>(rowTop_[row] + m_, INT32_MAX / 2);
    return CRect(left, static_cast<int>(top), left + w_, static_cast<int>(top) + heights_[index]);
}

// Two margins are added: the leading one missing from the tops, and one below the last row.
long long SAdaptiveTileLocator::GetTotalHeight() const {
    UpdateRows();
    if (rowTop_.empty()) return 0;
    return rowTop_.back() + rowHeight_.back() + 2LL * m_;
}

int SAdaptiveTileLocator::GetTotalWidth() const {
    if (GetCount() == 0) return w_ + 2 * m_;
    int n = std::min(columns_, GetCount());
    return n * w_ + (n + 1) * m_;
}

int SAdaptiveTileLocator::GetScrollLineSize() const {
    UpdateRows();
    return (rowHeight_.empty() ? h_ : rowHeight_.front()) + m_;
}

// With tops 0 and 110 and a margin of 10, y = 115 becomes 105 and gives row 0, while y = 120
// becomes 110 and gives row 1. A y inside the leading margin turns negative and still counts as
// row 0.
int SAdaptiveTileLocator::Position2Item(long long y) const {
    UpdateRows();
    if (rowTop_.empty() || y < 0 || y >= GetTotalHeight()) return -1;
    // The last row that starts at or above `y` (a gap belongs to the row above it).
    auto it = std::upper_bound(rowTop_.begin(), rowTop_.end(), y - m_);
    int row = it == rowTop_.begin() ? 0 : static_cast<int>(it - rowTop_.begin()) - 1;
    return row * columns_;
}

// When no tile lies straight below, the last item is taken: with 7 items in 3 columns, going down
// from 5 gives 6.
int SAdaptiveTileLocator::GetDownItem(int index) const {
    if (GetCount() == 0) return index;
    return index + columns_ < GetCount() ? index + columns_ : GetCount() - 1;
}

SCtrlTileView::SCtrlTileView() = default;

int SCtrlTileView::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    if (ToLower(name) != L"enablescrollspeed") {
        int r = STileView::SetAttribute(name, value, loading);
        if (ToLower(name) == L"marginsize") measured_ = false;
        return r;
    }
    enableScrollSpeed_ = ParseBool(value);
    return S_OK;
}

// Keeps its own copy of the template, because Measure needs it long after this call to fill its
// temporary panels.
bool SCtrlTileView::CreateChildren(const pugi::xml_node& node) {
    if (!STileView::CreateChildren(node)) return false;
    if (pugi::xml_node t = node.child("template")) {
        template_.reset();
        template_.append_copy(t);
        hasTemplate_ = true;
        measured_ = false;
    }
    return true;
}

int SCtrlTileView::ViewWidth() const {
    return GetListRect().Width();
}

// Runs from const getters, hence the mutable state and the cast. While it runs, measuring_ makes
// Adaptive() return the locator as it stands, so an adapter call that asks for geometry cannot
// start a second measurement. Without an adapter or a template, the items keep the minimum height.
void SCtrlTileView::Measure(int width) const {
    if (measuring_) return;
    measuring_ = true;
    auto& tiles = const_cast<SCtrlTileView*>(this)->GetTileLocator();
    tiles.SetScale(GetScale());
    adaptive_.SetSizes(tiles.GetItemWidth(), tiles.GetItemHeight(), tiles.GetMargin());
    adaptive_.SetViewWidth(width);
    int count = ItemCount();
    adaptive_.SetCount(count);
    ILvAdapter* adapter = GetAdapter();
    if (adapter && hasTemplate_) {
        const int w = adaptive_.GetItemWidth(), h = adaptive_.GetItemHeight();
        for (int i = 0; i < count; ++i) {
            // A panel of its own for each item, filled as the item will be and asked for its height.
            auto panel = std::make_unique<SItemPanel>(nullptr, adapter->getItemViewType(i, 0));
            panel->SetItemIndex(i);
            adapter->getView(i, panel.get(), template_.first_child());
            panel->Move(CRect(0, 0, w, h));
            int desired = adapter->getViewDesiredSize(i, panel.get(), CRect(0, 0, w, 32767)).cy;
            adaptive_.SetItemHeight(i, desired > h ? desired : h);
        }
    }
    measured_ = true;
    measuredWidth_ = width;
    measuredScale_ = GetScale();
    measuredCount_ = count;
    measuring_ = false;
}

const SAdaptiveTileLocator& SCtrlTileView::Adaptive() const {
    int width = ViewWidth();
    if (!measuring_ && (!measured_ || measuredScale_ != GetScale() || measuredCount_ != ItemCount() ||
                        measuredWidth_ != width)) {
        // A new width only moves tiles between rows; their heights stay unless the scale changed.
        if (measured_ && measuredScale_ == GetScale() && measuredCount_ == ItemCount()) {
            adaptive_.SetViewWidth(width);
            measuredWidth_ = width;
        } else {
            Measure(width);
        }
        // A grid that grows with its content asks for a new layout when its height changed.
        if (GetLayoutParam().height.IsWrapContent() && adaptive_.GetTotalHeight() != reportedHeight_)
            const_cast<SCtrlTileView*>(this)->RequestRelayout();
    }
    return adaptive_;
}

void SCtrlTileView::MeasureItemHeights() {
    measured_ = false;
    Adaptive();
}

long long SCtrlTileView::GetContentHeight() const {
    return Adaptive().GetTotalHeight();
}

int SCtrlTileView::ItemAtPosition(long long y) const {
    return Adaptive().Position2Item(y);
}

CRect SCtrlTileView::GetItemContentRect(int index) const {
    return Adaptive().GetItemRect(index);
}

// Includes the margins above and below, so scrolling a tile into view shows the gap around it too.
CRect SCtrlTileView::GetItemEnsureRect(int index) const {
    CRect r = GetItemContentRect(index);
    r.InflateRect(0, Adaptive().GetMargin(), 0, Adaptive().GetMargin());
    return r;
}

int SCtrlTileView::GetScrollLineSize(bool vertical) {
    if (!vertical || enableScrollSpeed_) return STileView::GetScrollLineSize(vertical);
    return Adaptive().GetScrollLineSize();
}

CSize SCtrlTileView::GetDesiredSize(int widthHint, int heightHint) {
    CSize size = STileView::GetDesiredSize(widthHint, heightHint);
    // Without a usable hint the present window width serves, and failing that the width of the
    // columns now in use.
    int width = widthHint >= 1 ? widthHint : GetWindowRect().Width();
    if (width < 1) width = Adaptive().GetTotalWidth();
    Measure(width);
    const auto& lp = GetLayoutParam();
    if (lp.width.IsWrapContent()) size.cx = std::min(width, adaptive_.GetTotalWidth());
    if (lp.height.IsWrapContent())
        size.cy = static_cast<int>(std::min<long long>(adaptive_.GetTotalHeight(), 32767));
    // Kept without the 32767 cap applied above, because Adaptive() compares it with the uncapped
    // total.
    reportedHeight_ = adaptive_.GetTotalHeight();
    measured_ = false;  // measured at a width the view may not get
    return size;
}

// The item count may be the same after a change of content, so comparing counts is not enough.
// Clearing first lets whatever the base class asks for see fresh heights.
void SCtrlTileView::onChanged() {
    measured_ = false;
    STileView::onChanged();
}

void SCtrlTileView::onInvalidated() {
    measured_ = false;
    STileView::onInvalidated();
}

// One item's new height can move the rows below it, so the whole measurement is dropped. While
// hidden, several changes merge into one refresh on showing.
void SCtrlTileView::OnItemChanged(int item) {
    measured_ = false;
    if (!IsVisible(true)) {
        pendingRefresh_ = true;
        return;
    }
    STileView::OnItemChanged(item);
    UpdateVisibleItems(false);
}

bool SCtrlTileView::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    bool handled = STileView::ProcessSwndMessage(msg, wp, lp, result);
    // Checked after the base class has handled the message. The flag is cleared before
    // onChanged(), so a nested show message does not refresh twice.
    if (msg == win::WM_SHOWWINDOW && pendingRefresh_ && IsVisible(true)) {
        pendingRefresh_ = false;
        onChanged();
    }
    return handled;
}

void SCtrlTileView::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    SItemPanel* selected = GetAdapter() ? GetItemPanel(GetSel()) : nullptr;
    // Enter and Space open the selected tile, as a double-click on it does.
    if (selected && (key == win::VK_RETURN || key == win::VK_SPACE)) return selected->DoubleClickByKey();
    // Reached with a null panel when nothing is selected, so Enter can still go to the owner.
    if (GetAdapter() && SendEscapeEnterToOwner(this, selected, wantTab_, key)) return;
    STileView::OnKeyDown(key, repeat, flags);
}

void SCtrlTileView::OnScaleChanged(int scale) {
    measured_ = false;
    STileView::OnScaleChanged(scale);
}

}  // namespace SOUI
