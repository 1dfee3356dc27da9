#pragma once
// The scan page's file list: the rows of one folder, one file type or one category (its file types as
// entries), fed to both the multi-column list "lv_listview" and the tile view "tv_tileview". The rows
// are 16-byte references into the engine's live results; every refresh diffs them against the source
// so that the rows that stay keep their place, the selected file stays selected and a sorted list stays
// sorted. Sorting by a column runs on the list's own sort thread; while its result is awaited, the rows
// around each drawn row are put into their final places on the UI thread; the selection follows its
// files as they move. UI thread, except the sort thread's own work.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/recovery/ScanNodeRef.h"
#include "app/scan/details/ListThumbnails.h"
#include "app/scan/list/FileListRows.h"
#include "app/scan/list/FileListSortWorker.h"
#include "app/ui/controls/CheckState.h"
#include "app/ui/controls/SMcAdapterBaseEx.h"
#include "belkor/FileTypes.h"

class CMgrMainThreadTask;
class IScanListOwner;
class IScanView;
class ScanEngine;
struct NodeBrief;
struct NodeStatusBrief;
namespace SOUI {
class SWindow;
class SMenuEx;
struct EventArgs;
}  // namespace SOUI

// The adapter's own numbering of what it lists.
enum FileListSource : int32_t { kListNone = 0, kListFolder = 1, kListFileType = 2, kListCategory = 3 };

class ScanFileListAdapter : public SOUI::SMcAdapterBaseEx {
public:
    using IndexRef = ScanNodeRef;

    // `thumbnails` (may be null: no thumbnails) is owned by the list.
    explicit ScanFileListAdapter(std::unique_ptr<IListThumbnails> thumbnails = nullptr);

    // The page root: the header controls are found below it and bound once per root.
    void SetHostWindow(SOUI::SWindow* host);
    void SetOwner(IScanListOwner* owner) { m_owner = owner; }

    // Each lists its source, or refreshes it when it is the source already shown; true when the rows
    // changed (the category list: its count changed or entries went).
    bool ShowFolder(IScanView* view, ScanNodeKey folder);
    bool ShowFileType(ScanEngine* engine, int32_t fileType);
    bool ShowCategory(ScanEngine* engine, FileCategory category,
                      const std::vector<std::pair<int, uint64_t>>& presentTypes);
    void Clear();
    void RedrawItems();
    void UpdateHeaderCheck();
    // The header's arrows show the list's sort, unless the search list's rows are shown.
    void UpdateSortArrows();
    // Enters a folder row, opens a file-type entry or previews a file.
    void OpenRow(int row);
    // The context menu of a row: "恢复", "打开" (a folder or a file-type entry) or "预览", and
    // "打开文件所在路径" when the place the found file came from exists on this system. False (no menu)
    // for a row whose node cannot be read.
    enum : int { kMenuRecover = 1000, kMenuOpen = 1001, kMenuOpenLocation = 1002 };
    bool BuildRowMenu(int row, SOUI::SMenuEx& menu);
    // Acts on the menu's answer; other ids (the menu was dismissed) do nothing.
    void RunRowCommand(int row, int command);

    // Adapter operations.
    int getCount() override { return static_cast<int>(m_rows.Count()); }
    void getView(int position, SOUI::SItemPanel* item, pugi::xml_node xmlTemplate) override;
    SOUI::SStringW GetColumnName(int col) const override;
    bool OnSort(int col, win::UINT* sortFlags, int count) override;
    void ClearSel() override;
    void SetSingleSel(int row) override;
    // The rows follow the results: they cannot be dragged to another place.
    bool MoveSelTo(int, corvane::ui::SelectionList&) override { return false; }

    IScanView* GetView() const { return m_view; }
    ScanEngine* GetEngine() const { return m_engine; }
    FileListSource GetSource() const { return m_source; }
    bool IsCategorySource() const { return m_source == kListCategory; }
    const std::vector<IndexRef>& GetRows() const { return m_rows.Rows(); }
    bool GetRowRef(int row, IndexRef& out) const;
    // The first selected row's reference (row 0 when nothing is selected).
    bool GetSelectedRef(IndexRef& out);
    int FindRow(const IndexRef& ref) const;
    bool GetRowBrief(int row, NodeBrief& out) const;
    bool GetRowFolderKey(int row, ScanNodeKey& out) const;
    bool GetRowNodeId(int row, uint32_t& out) const;
    // The check state of a row, and of everything listed.
    CheckState GetRowCheckState(int row) const;
    CheckState GetHeaderCheckState() const;
    // Checked and total files of what is listed, for "全选(%llu/%llu)".
    std::pair<uint64_t, uint64_t> GetHeaderCounts() const;
    void SetRowChecked(int row, CheckState state);
    int32_t GetSortColumn() const { return m_sortColumn; }
    int32_t GetSortState() const { return m_sortState; }
    // Whether the rows are the fully sorted list (a sort result was taken and nothing changed since).
    bool IsSortComplete() const { return m_complete; }
    // The rows that stand in their final sorted places: [begin, end), valid or not.
    std::pair<uint64_t, uint64_t> GetSortedWindow() const { return {m_windowBegin, m_windowEnd}; }
    bool IsSortWindowValid() const { return m_windowValid; }
    FileListSortWorker& GetSortWorker() { return *m_worker; }
    // A finished thumbnail: the selected row's details again, and the row drawn again.
    void OnThumbnailReady(uint64_t key);
    // The header handlers (window ids 1 to 4 sort by columns 0 to 3).
    bool OnHeaderSortClick(SOUI::EventArgs* e);
    bool OnHeaderCheckClick(SOUI::EventArgs* e);

protected:
    // Stops the sort thread, drops undelivered sort results, then the rest goes.
    ~ScanFileListAdapter() override;

private:
    // What a Show call names, compared with what is shown.
    struct SourceId {
        FileListSource source = kListNone;
        IScanView* view = nullptr;
        ScanEngine* engine = nullptr;
        ScanNodeKey folder = 0;
        int32_t fileType = 0;
        int32_t category = -1;
        bool operator==(const SourceId&) const = default;
    };
    // Step 1 of every Show: the row to keep selected when the source is the one shown, else a new source.
    bool BeginShow(const SourceId& id, IndexRef& keep);
    // Steps 3 and on, after the keys were gathered.
    bool FinishShow(bool hasKeep, const IndexRef& keep);
    void ResetRows();
    // The status of the listed folder (a partition's key: its root folder).
    bool GetFolderStatus(NodeStatusBrief& out) const;
    void RestoreSelection(bool hasKeep, const IndexRef& keep);
    // The rows moved: the files selected before (SelectedFiles) are selected at their new places.
    void KeepSelectedFiles(const std::vector<IndexRef>& files);
    void BindSortHeaders();
    void BindHeaderChecks();
    void FillTile(SOUI::SItemPanel* item, const IndexRef& ref, bool folder, bool typeEntry, int32_t typeId,
                  const std::wstring& name, CheckState check);
    void FillListItem(SOUI::SItemPanel* item, int position, const IndexRef& ref, bool folder, bool typeEntry,
                      int32_t typeId, const std::wstring& name, uint64_t size, uint32_t time,
                      CheckState check);
    void BindItemEvents(SOUI::SItemPanel* item);
    bool OnRowCheckClick(SOUI::EventArgs* e);
    bool OnCellDoubleClick(SOUI::EventArgs* e);
    bool OnItemClick(SOUI::EventArgs* e);
    bool OnItemRightClick(SOUI::EventArgs* e);

    // Sorting.
    void PostDelta();
    void RequestSort(bool full);
    bool TailFollowsWindow(uint64_t prefix);
    void SortVisibleWindow(int row);
    void AcceptSortResult(uint64_t generation, uint64_t sequence, std::vector<IndexRef>&& rows);
    bool RowBefore(const IndexRef& a, const IndexRef& b) const;

    SOUI::SWindow* m_host = nullptr;
    IScanListOwner* m_owner = nullptr;
    IScanView* m_view = nullptr;
    ScanEngine* m_engine = nullptr;
    FileListRows m_rows;
    FileListSource m_source = kListNone;
    ScanNodeKey m_folder = 0;
    int32_t m_fileType = 0;
    int32_t m_category = -1;
    bool m_sortHeadersBound = false;
    bool m_headerChecksBound = false;

    int32_t m_sortColumn = 0;
    int32_t m_sortState = 0;
    win::UINT m_columnStates[4] = {0, 0, 0, 0};
    bool m_complete = false;
    uint64_t m_sortedPrefix = 0;
    bool m_windowValid = false;
    uint64_t m_windowBegin = 0, m_windowEnd = 0;
    uint64_t m_deltaSequence = 0;

    std::unique_ptr<IListThumbnails> m_thumbnails;
    // The delivery task outlives the worker, which posts through it; both go first in the destructor.
    std::unique_ptr<CMgrMainThreadTask> m_delivery;
    std::unique_ptr<FileListSortWorker> m_worker;
};
