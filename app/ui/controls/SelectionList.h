// The selection of a multi-column list: row indices in the order they were selected, with a quick
// membership test. Lists ask "is this row selected?" for every row they bind and on every mouse move
// of a box selection, so the test must not depend on how many rows are selected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace corvane::ui {

class SelectionList {
public:
    using const_iterator = std::vector<int>::const_iterator;

    bool empty() const { return order_.empty(); }
    std::size_t size() const { return order_.size(); }
    int front() const { return order_.front(); }
    int back() const { return order_.back(); }
    const_iterator begin() const { return order_.begin(); }
    const_iterator end() const { return order_.end(); }
    const std::vector<int>& rows() const { return order_; }

    bool contains(int row) const;
    // Appends `row` at the end (a row already present is not added again).
    void push_back(int row);
    // Removes `row` from wherever it stands; false when it was not there.
    bool remove(int row);
    // Gives the first entry another value (the "no row yet" mark becoming a row).
    void replace_front(int row);
    void clear();

private:
    // Rows 0 to kBitmapRows - 1 are kept in a bitmap; anything else (the -1 mark, stale indices)
    // in a small set.
    static constexpr int kBitmapRows = 1 << 27;
    void mark(int row, bool on);
    std::vector<int> order_;
    std::vector<std::uint64_t> bits_;
    std::unordered_set<int> others_;
};

}  // namespace corvane::ui
