/*
 * Converts between row indexes and content pixels. The fixed locator multiplies and divides by one
 * stride of height plus divider; the flexible one starts from the default stride and adds the
 * height differences of the rows before. Both rely on the count read in OnDataSetChanged, which
 * must run after the rows change and before positions are asked for.
 */
#include "soui/controls/SListViewItemLocator.h"

#include <algorithm>

namespace SOUI {

SListViewItemLocatorFix::SListViewItemLocatorFix(SLayoutSize height, SLayoutSize divider) : height_(height) {
    divider_ = divider;
}

void SListViewItemLocatorFix::OnDataSetChanged() {
    count_ = adapter_ ? std::max(0, adapter_->getCount()) : 0;
}

long long SListViewItemLocatorFix::GetTotalHeight() const {
    if (count_ == 0) return 0;
    return static_cast<long long>(count_) * Stride() - GetDividerSize();
}

int SListViewItemLocatorFix::Position2Item(long long pos) const {
    if (pos < 0 || count_ == 0) return -1;
    // A divider belongs to the row above it: with height 30 and divider 2, position 31 is still
    // row 0.
    long long item = pos / Stride();
    return item < count_ ? static_cast<int>(item) : -1;
}

SListViewItemLocatorFlex::SListViewItemLocatorFlex(SLayoutSize defHeight, SLayoutSize divider)
    : defHeight_(defHeight) {
    divider_ = divider;
}

void SListViewItemLocatorFlex::OnDataSetChanged() {
    count_ = adapter_ ? std::max(0, adapter_->getCount()) : 0;
    tree_.clear();
}

void SListViewItemLocatorFlex::SetScale(int scale) {
    // The list sets the scale on every update of its rows, so an unchanged scale must keep the
    // measured heights.
    if (scale == scale_) return;
    IListViewItemLocator::SetScale(scale);
    tree_.clear();  // measured heights belong to the old scale
}

long long SListViewItemLocatorFlex::DeltaBefore(int index) const {
    long long sum = 0;
    if (tree_.empty()) return 0;
    // Each step clears the lowest set bit: index 6 adds tree_[6] (rows 4 and 5) and tree_[4] (rows
    // 0 to 3).
    for (int i = std::min(index, count_); i > 0; i -= i & -i) sum += tree_[i];
    return sum;
}

void SListViewItemLocatorFlex::AddDelta(int index, long long delta) {
    if (tree_.empty()) tree_.assign(static_cast<size_t>(count_) + 1, 0);
    for (int i = index + 1; i <= count_; i += i & -i) tree_[i] += delta;
}

int SListViewItemLocatorFlex::GetItemHeight(int index) const {
    if (index < 0 || index >= count_) return GetDefHeight();
    return static_cast<int>(GetDefHeight() + DeltaBefore(index + 1) - DeltaBefore(index));
}

void SListViewItemLocatorFlex::SetItemHeight(int index, int height) {
    if (index < 0 || index >= count_ || height <= 0) return;
    // The difference is from the current height, so measuring again replaces: default 30, then 50,
    // then 45 adds 20 and -5.
    long long delta = static_cast<long long>(height) - GetItemHeight(index);
    if (delta != 0) AddDelta(index, delta);
}

long long SListViewItemLocatorFlex::Item2Position(int index) const {
    index = std::clamp(index, 0, count_);
    return static_cast<long long>(index) * (GetDefHeight() + GetDividerSize()) + DeltaBefore(index);
}

long long SListViewItemLocatorFlex::GetTotalHeight() const {
    if (count_ == 0) return 0;
    return Item2Position(count_) - GetDividerSize();
}

int SListViewItemLocatorFlex::Position2Item(long long pos) const {
    if (pos < 0 || count_ == 0 || pos >= GetTotalHeight()) return -1;
    // The last row that starts at or above `pos`.
    int lo = 0, hi = count_ - 1;
    while (lo < hi) {
        // Rounds up, since `lo = mid` would loop forever on two rows if mid could equal lo.
        int mid = lo + (hi - lo + 1) / 2;
        if (Item2Position(mid) <= pos)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

}  // namespace SOUI
