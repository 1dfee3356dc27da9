#pragma once
// The one ordering of result rows. A sort never reads the live model while it compares: the scan keeps
// changing folder sizes and dropping nodes, and a comparison that reads them twice may answer two ways,
// which is no ordering at all. Each sort therefore takes one key per row first (the value of the sorted
// column, read once) and compares only keys. Both result lists sort with these keys.

#include <cstdint>
#include <string>
#include <vector>

#include "app/recovery/ScanNodeRef.h"

class IScanView;
class ScanEngine;
namespace SOUI {
class SWindow;
class Subscriber;
}  // namespace SOUI

// The sortable columns of the result lists.
enum FileListColumn : int32_t { kColumnName = 0, kColumnSize = 1, kColumnType = 2, kColumnTime = 3 };
// A column's and a list's order: 0 unsorted, 1 descending, 2 ascending.
enum FileListSortState : int32_t { kSortNone = 0, kSortDescending = 1, kSortAscending = 2 };

// The header cell that sorts by each column, and its arrow, in the page shared by both lists.
inline constexpr const wchar_t* kSortHeaders[4] = {L"header_sort_name", L"header_sort_size",
                                                   L"header_sort_type", L"header_sort_time"};
inline constexpr const wchar_t* kSortArrows[4] = {L"img_arrow_name", L"img_arrow_size", L"img_arrow_type",
                                                  L"img_arrow_time"};

// The header check boxes of the list and of the tiles, in the same page.
inline constexpr const wchar_t* kHeaderChecks[2] = {L"btn_header_check", L"btn_header_check_tile"};
// A list leaving the page lets go of its handlers of the sort headers and the header check boxes below
// the page's root, so that no click reaches a list that is gone.
void UnbindListHeaders(SOUI::SWindow* root, const SOUI::Subscriber& sortClick,
                       const SOUI::Subscriber& checkClick);

inline bool IsSortedState(int32_t state) {
    return state == kSortDescending || state == kSortAscending;
}

// The arrow skin of a sorted column, as the desktop's lists draw it: up for ascending, down for descending.
inline const wchar_t* SortArrowSkin(int32_t state) {
    return state == kSortAscending ? L"page_scan_btn_arrow_up" : L"page_scan_btn_arrow_down";
}

// One row's value in one column, with the row itself for the tie-break. A row whose node could not be
// read is missing: it sorts after every other row in both directions.
struct FileListSortKey {
    ScanNodeRef ref;
    bool missing = false;
    // Column 0 (and a file-type entry's columns 0 and 2): the name, folded to lower case.
    std::wstring text;
    // The other columns, mapped so that unsigned comparison gives the column's order.
    uint64_t number = 0;
};

// The key of a found node: name; size (a folder's bytes of visible files below, with the top bit set so
// that folders count as larger than every file); type id (folders -1, before every file); modified time.
FileListSortKey TakeNodeSortKey(const IScanView* view, const ScanNodeRef& ref, int32_t column);
// The key of a category list's file-type entry (its type id in ref.node): the type's short name for
// columns 0 and 2, its total bytes for column 1, the type id otherwise.
FileListSortKey TakeFileTypeSortKey(const ScanEngine* engine, const ScanNodeRef& ref, int32_t column);
// The keys of rows, in their order: file-type entries or nodes.
std::vector<FileListSortKey> TakeSortKeys(const IScanView* view, const ScanEngine* engine, bool typeEntries,
                                          int32_t column, const std::vector<ScanNodeRef>& rows);

// Whether a goes before b: missing rows last (among themselves by partition, then node id); else the
// column's value, descending in state 1 and ascending otherwise, ties by partition and node id in the
// same direction. Two distinct rows never compare equal.
bool CompareFileListRows(const FileListSortKey& a, const FileListSortKey& b, int32_t state);
// Takes every row's key once, then puts the rows in the order of their keys (state 0 leaves them).
void SortFileListRows(const IScanView* view, const ScanEngine* engine, bool typeEntries, int32_t column,
                      int32_t state, std::vector<ScanNodeRef>& rows);
