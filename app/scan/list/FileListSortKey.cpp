/*
 * Turns rows into self-contained sort keys and orders them. The Take functions read each value
 * from the view or engine once and put it into either the text or the number of a key.
 * CompareFileListRows then works on keys alone, and SortFileListRows ties the steps together by
 * writing the sorted keys' refs back over the rows. The last function is separate and detaches a
 * list from the header controls.
 */
#include "app/scan/list/FileListSortKey.h"

#include <algorithm>
#include <cwctype>

#include "belkor/ScanEngine.h"
#include "filetype/FileTypeNames.h"
#include "soui/SWindow.h"

namespace {

// With this bit an empty folder has the number 2^63, above every file size that leaves the bit
// clear.
constexpr uint64_t kFolderSizeBit = uint64_t{1} << 63;

// A signed 32-bit value as an unsigned one of the same order.
uint64_t SignedOrder(int32_t value) {
    // Shifts the range up by 2^31: -1 becomes 0x7FFFFFFF and 0 becomes 0x80000000, so -1 stays
    // below 0 when compared unsigned.
    return static_cast<uint64_t>(static_cast<int64_t>(value) + INT64_C(0x80000000));
}

std::wstring FoldCase(const wchar_t* text) {
    std::wstring folded = text ? text : L"";
    // Folding goes character by character and keys compare by code unit, so "file10" sorts before
    // "file2".
    for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return folded;
}

int CompareNumbers(uint64_t a, uint64_t b) {
    // Compares instead of subtracting, since an unsigned 64-bit difference would wrap and lose its
    // sign.
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

FileListSortKey TakeNodeSortKey(const IScanView* view, const ScanNodeRef& ref, int32_t column) {
    FileListSortKey key;
    key.ref = ref;
    NodeBrief brief;
    // A null view or a node that can't be read still yields a key, so the sort returns as many
    // rows as it was given.
    if (!view || !view->GetNodeBrief(ref.part, ref.node, brief)) {
        key.missing = true;
        return key;
    }
    switch (column) {
        case kColumnName:
            key.text = FoldCase(brief.name.c_str());
            break;
        case kColumnSize:
            if (brief.isFolder) {
                NodeStatusBrief status;
                view->GetNodeStatus(ref.part, ref.node, status);
                key.number = status.visibleBytes | kFolderSizeBit;
            } else {
                key.number = brief.size;
            }
            break;
        case kColumnType:
            key.number = SignedOrder(brief.isFolder ? -1 : static_cast<int32_t>(brief.typeId));
            break;
        case kColumnTime:
            key.number = brief.modified;
            break;
        default:
            break;
    }
    return key;
}

FileListSortKey TakeFileTypeSortKey(const ScanEngine* engine, const ScanNodeRef& ref, int32_t column) {
    FileListSortKey key;
    key.ref = ref;
    const auto type = static_cast<int32_t>(ref.node);
    // The time column has no value for a type entry and falls through to the type id.
    if (column == kColumnName || column == kColumnType)
        key.text = FoldCase(GetFileTypeName(type));
    else if (column == kColumnSize)
        key.number = engine ? engine->GetCategoryFileSize(type) : 0;
    else
        key.number = SignedOrder(type);
    return key;
}

std::vector<FileListSortKey> TakeSortKeys(const IScanView* view, const ScanEngine* engine, bool typeEntries,
                                          int32_t column, const std::vector<ScanNodeRef>& rows) {
    std::vector<FileListSortKey> keys;
    keys.reserve(rows.size());
    for (const ScanNodeRef& row : rows)
        keys.push_back(typeEntries ? TakeFileTypeSortKey(engine, row, column)
                                   : TakeNodeSortKey(view, row, column));
    return keys;
}

bool CompareFileListRows(const FileListSortKey& a, const FileListSortKey& b, int32_t state) {
    // Decided before the direction is looked at, which is what keeps missing rows last in a
    // descending sort too.
    if (a.missing || b.missing) {
        if (a.missing && b.missing) return a.ref < b.ref;
        return b.missing;
    }
    // The field a column doesn't use is equal in both keys, so the chain passes over it to the one
    // that counts, then to the tie-break.
    int c = a.text.compare(b.text);
    if (c == 0) c = CompareNumbers(a.number, b.number);
    if (c == 0) c = CompareNumbers(a.ref.part, b.ref.part);
    if (c == 0) c = CompareNumbers(a.ref.node, b.ref.node);
    // Both tests are strict: a key compared with itself must give false, as std::sort requires.
    return state == kSortDescending ? c > 0 : c < 0;
}

void SortFileListRows(const IScanView* view, const ScanEngine* engine, bool typeEntries, int32_t column,
                      int32_t state, std::vector<ScanNodeRef>& rows) {
    if (!IsSortedState(state)) return;
    std::vector<FileListSortKey> keys = TakeSortKeys(view, engine, typeEntries, column, rows);
    std::sort(keys.begin(), keys.end(), [state](const FileListSortKey& a, const FileListSortKey& b) {
        return CompareFileListRows(a, b, state);
    });
    for (size_t i = 0; i < keys.size(); ++i) rows[i] = keys[i].ref;
}

void UnbindListHeaders(SOUI::SWindow* root, const SOUI::Subscriber& sortClick,
                       const SOUI::Subscriber& checkClick) {
    if (!root) return;
    for (const wchar_t* name : kSortHeaders)
        if (SOUI::SWindow* header = root->FindChildByName(name))
            header->GetEventSet()->unsubscribeEvent(SOUI::EVT_CMD, sortClick);
    for (const wchar_t* name : kHeaderChecks)
        if (SOUI::SWindow* check = root->FindChildByName(name))
            check->GetEventSet()->unsubscribeEvent(SOUI::EVT_CMD, checkClick);
}
