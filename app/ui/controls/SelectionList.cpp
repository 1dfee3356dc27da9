/*
 * Keeps selected rows in order in a vector and mirrors their membership in a bitmap, with a hash
 * set for rows outside its range. Every change updates both sides, so a row stands in order_ once
 * and exactly when it is marked.
 */
#include "app/ui/controls/SelectionList.h"

#include <algorithm>

namespace corvane::ui {

bool SelectionList::contains(int row) const {
    if (row < 0 || row >= kBitmapRows) return others_.count(row) != 0;
    // Row 130 is bit 2 of word 2.
    std::size_t word = static_cast<std::size_t>(row) / 64;
    return word < bits_.size() && (bits_[word] >> (row % 64) & 1u);
}

void SelectionList::mark(int row, bool on) {
    if (row < 0 || row >= kBitmapRows) {
        if (on)
            others_.insert(row);
        else
            others_.erase(row);
        return;
    }
    std::size_t word = static_cast<std::size_t>(row) / 64;
    if (word >= bits_.size()) {
        // Clearing a bit beyond the bitmap needs no growth, as missing words count as unselected.
        if (!on) return;
        bits_.resize(word + 1, 0);
    }
    std::uint64_t bit = std::uint64_t(1) << (row % 64);
    bits_[word] = on ? bits_[word] | bit : bits_[word] & ~bit;
}

void SelectionList::push_back(int row) {
    if (contains(row)) return;
    order_.push_back(row);
    mark(row, true);
}

bool SelectionList::remove(int row) {
    if (!contains(row)) return false;
    // Removal searches the vector, so its cost grows with the selection.
    order_.erase(std::find(order_.begin(), order_.end(), row));
    mark(row, false);
    return true;
}

void SelectionList::replace_front(int row) {
    if (order_.empty() || order_.front() == row) return;
    // A later copy of the row is removed first to keep entries unique: replacing the front of -1,
    // 5, 7 with 7 gives 7, 5.
    if (contains(row)) order_.erase(std::find(order_.begin() + 1, order_.end(), row));
    mark(order_.front(), false);
    order_.front() = row;
    mark(row, true);
}

void SelectionList::clear() {
    order_.clear();
    bits_.clear();
    others_.clear();
}

}  // namespace corvane::ui
