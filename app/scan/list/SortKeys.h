#pragma once
// The one order of result rows (the file list's and the search list's) by name, size, type or modified
// time. A sort never reads the live model while it compares: the scan keeps changing folder sizes and
// dropping nodes, and a comparison that reads them could answer differently for the same two rows in one
// sort. Instead each row's key is taken once, before the sort, and the sort compares only keys; the order
// of keys is total (ties go by partition, then node id), so any sort gives one result.

#include <cstdint>
#include <string>
#include <vector>

#include "app/recovery/ScanNodeRef.h"

class IScanView;

enum FileListColumn : int32_t { kColumnName = 0, kColumnSize = 1, kColumnType = 2, kColumnTime = 3 };
// 1 sorts descending (the header's up arrow), 2 ascending; 0 leaves rows in their source order.
enum FileListSortState : int32_t { kSortNone = 0, kSortDescending = 1, kSortAscending = 2 };

struct FileListSortKey {
    uint64_t part = 0;
    uint32_t node = 0;
    bool missing = true;  // the node could not be read; such rows go last in either direction
    // Only the field of the column the key was taken for is filled.
    std::wstring name;  // lower-cased, so that names compare without regard to case
    uint64_t size = 0;  // a folder's bytes of visible files below, with the top bit set
    int32_t type = 0;   // -1 for a folder
    uint32_t time = 0;
};

// The key of a row for sorting by `column`, read once from the view (a null view gives a missing key).
FileListSortKey TakeFileListSortKey(const IScanView* view, const ScanNodeRef& row, int32_t column);

// True when a goes before b for the column and state: missing rows last in either direction and ordered
// by partition then node id; otherwise the column's value, ties by partition then node id; state 1
// reverses the order.
bool CompareFileListRows(const FileListSortKey& a, const FileListSortKey& b, int32_t column, int32_t state);

// Takes every row's key once, then orders the rows by them.
void SortFileListRows(const IScanView* view, std::vector<ScanNodeRef>& rows, int32_t column, int32_t state);
