/*
 * Reads the sorted column's value of each row into a key, sorts row indexes by those keys and
 * rebuilds the row vector in that order. Each comparison looks at missing rows first, then at the
 * column, then at the row's identity.
 */
#include "app/scan/list/SortKeys.h"

#include <algorithm>
#include <cwctype>
#include <numeric>

#include "belkor/ScanView.h"

namespace {

// Sets a folder's size above that of a file below 2^63 bytes: a folder of 10 bytes gets 2^63 + 10
// and sorts after a 5 GB file when ascending, before it when descending.
constexpr uint64_t kFolderSizeBit = uint64_t{1} << 63;

template <typename T>
int Order(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

int CompareColumn(const FileListSortKey& a, const FileListSortKey& b, int32_t column) {
    switch (column) {
        case kColumnName:
            return Order(a.name.compare(b.name), 0);
        case kColumnSize:
            return Order(a.size, b.size);
        case kColumnType:
            return Order(a.type, b.type);
        case kColumnTime:
            return Order(a.time, b.time);
        default:
            return 0;
    }
}

int CompareIdentity(const FileListSortKey& a, const FileListSortKey& b) {
    const int c = Order(a.part, b.part);
    return c ? c : Order(a.node, b.node);
}

}  // namespace

FileListSortKey TakeFileListSortKey(const IScanView* view, const ScanNodeRef& row, int32_t column) {
    FileListSortKey key;
    key.part = row.part;
    key.node = row.node;
    NodeBrief brief;
    // The identity is already filled in here, so unreadable rows can still be ordered among
    // themselves.
    if (!view || !view->GetNodeBrief(row.part, row.node, brief)) return key;
    key.missing = false;
    switch (column) {
        case kColumnName:
            key.name = std::move(brief.name);
            for (wchar_t& c : key.name) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
            break;
        case kColumnSize:
            if (brief.isFolder) {
                NodeStatusBrief status;
                view->GetNodeStatus(row.part, row.node, status);
                key.size = status.visibleBytes | kFolderSizeBit;
            } else {
                key.size = brief.size;
            }
            break;
        case kColumnType:
            key.type = brief.isFolder ? -1 : static_cast<int32_t>(brief.typeId);
            break;
        case kColumnTime:
            key.time = brief.modified;
            break;
        default:
            break;
    }
    return key;
}

bool CompareFileListRows(const FileListSortKey& a, const FileListSortKey& b, int32_t column, int32_t state) {
    // Handled before the direction is applied, so descending does not bring missing rows to the
    // front. With one row missing, a goes first exactly when b is the missing one.
    if (a.missing || b.missing) {
        if (a.missing && b.missing) return CompareIdentity(a, b) < 0;
        return b.missing;
    }
    int c = CompareColumn(a, b, column);
    if (c == 0) c = CompareIdentity(a, b);
    // The direction also reverses ties: two files of 100 bytes with nodes 5 and 9 come as 5, 9
    // ascending and 9, 5 descending.
    return state == kSortDescending ? c > 0 : c < 0;
}

void SortFileListRows(const IScanView* view, std::vector<ScanNodeRef>& rows, int32_t column, int32_t state) {
    std::vector<FileListSortKey> keys;
    keys.reserve(rows.size());
    for (const ScanNodeRef& row : rows) keys.push_back(TakeFileListSortKey(view, row, column));
    std::vector<uint32_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0u);
    // Only the indexes move, so `keys[a]` keeps meaning row a during the sort. Sizes 30, 10, 20
    // ascending give the order 1, 2, 0.
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return CompareFileListRows(keys[a], keys[b], column, state); });
    std::vector<ScanNodeRef> sorted;
    sorted.reserve(rows.size());
    for (uint32_t i : order) sorted.push_back(rows[i]);
    rows.swap(sorted);
}
