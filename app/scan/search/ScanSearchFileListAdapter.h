#pragma once
// The search result list: while the scan page is in search mode, the list "lv_listview" and the tiles
// "tv_tileview" show the hits of a search through this adapter instead of the file list. It keeps the
// hits as rows in the order the controller hands them, sorted by the list's own column when one is
// chosen (on the UI thread, on keys taken once per sort), the selection following its files; draws them
// with the file list's item templates, the search text highlighted in the names; and handles the row and
// header check boxes with their counts, the sort headers, selection (the details panel), double-click,
// the context menu and the jump button of the hovered row, which shows a hit in its folder.
//
// It shares the header controls with the file list and acts on them only in search mode. UI thread.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/recovery/ScanNodeRef.h"
#include "app/scan/ScanPageParts.h"
#include "app/ui/controls/CheckState.h"
#include "app/ui/controls/SMcAdapterBaseEx.h"
#include "soui/SEvents.h"

class IListThumbnails;
class IScanView;
struct NodeBrief;

class ScanSearchFileListAdapter : public SOUI::SMcAdapterBaseEx {
public:
    // Context menu commands.
    enum : int { kMenuRecover = 1000, kMenuOpen = 1001, kMenuOpenFolder = 1002 };
    // The highlight of the search text (red in the low byte).
    static constexpr SOUI::COLORREF kHighlightColor = 0x092DE5;

    using MenuItems = std::vector<std::pair<int, std::wstring>>;
    // Shows the menu at the pointer and answers the chosen id (0: dismissed).
    using MenuRunner = std::function<int(SOUI::SWindow* host, const MenuItems& items)>;
    // Opens the folder that held a found file's full path in the file manager.
    using FolderOpener = std::function<bool(const std::wstring& fullPath)>;

    ScanSearchFileListAdapter();

    // The page root; the header controls are bound below it.
    void SetHostWindow(SOUI::SWindow* host);
    void SetOwner(IScanListOwner* owner) { m_owner = owner; }
    void SetThumbnails(std::unique_ptr<IListThumbnails> thumbnails);
    // The rows become the hits (node id 0 left out), in their order, then sorted by the list's column.
    void SetResults(IScanView* view, const std::vector<ScanSearchHit>& hits);
    // Drops every thumbnail for a new scan, which reuses node ids for other files in the same view.
    void ClearThumbnails();
    IListThumbnails* Thumbnails() const { return m_thumbnails.get(); }
    // A finished thumbnail, by its key (partition index << 32) | node id.
    void OnThumbnailReady(uint64_t key);

    void RedrawItems();
    void UpdateHeaderCheck();
    void UpdateSortArrows(const uint32_t* states, int count);
    // The header's arrows show the list's own order (none while it keeps the search's order).
    void ShowSortArrows() {
        UpdateSortArrows(m_columnStates.data(), static_cast<int>(m_columnStates.size()));
    }
    // A folder row is entered, any other row previewed.
    void OpenRow(int row);

    const std::vector<ScanNodeRef>& Rows() const { return m_rows; }
    IScanView* View() const { return m_view; }
    const std::wstring& Keyword() const { return m_keyword; }
    void SetKeyword(std::wstring keyword) { m_keyword = std::move(keyword); }
    int SortColumn() const { return m_sortColumn; }
    int SortState() const { return m_sortState; }
    // The header counts of file rows: checked, total, and their check state.
    uint64_t CheckedFiles() const { return m_checkedFiles; }
    uint64_t TotalFiles() const { return m_totalFiles; }
    CheckState CheckSummary() const { return m_checkSummary; }

    void SetMenuRunner(MenuRunner runner) { m_menuRunner = std::move(runner); }
    void SetFolderOpener(FolderOpener opener) { m_folderOpener = std::move(opener); }
    // The context menu's entries for a row: none when its node cannot be read.
    MenuItems RowMenuItems(int row) const;

    int getCount() override { return static_cast<int>(m_rows.size()); }
    void getView(int position, SOUI::SItemPanel* item, pugi::xml_node xmlTemplate) override;
    SOUI::SStringW GetColumnName(int col) const override;
    bool OnSort(int col, SOUI::UINT* states, int count) override;
    void SetSingleSel(int row) override;
    void ClearSel() override;
    // The hits keep their search or sort order: rows are never dragged into another place.
    bool MoveSelTo(int, corvane::ui::SelectionList&) override { return false; }

    // Event handlers of the rows and the headers.
    bool OnItemRightClick(SOUI::EventArgs* e);
    bool OnItemHover(SOUI::EventArgs* e);
    bool OnItemLeave(SOUI::EventArgs* e);
    bool OnJumpPathDown(SOUI::EventArgs* e);
    bool OnCellDoubleClick(SOUI::EventArgs* e);
    bool OnItemClick(SOUI::EventArgs* e);
    bool OnRowCheckClick(SOUI::EventArgs* e);
    bool OnHeaderCheckClick(SOUI::EventArgs* e);
    bool OnHeaderSortClick(SOUI::EventArgs* e);

protected:
    ~ScanSearchFileListAdapter() override;

private:
    bool InForeignMode() const { return m_owner && !m_owner->IsSearchView(); }
    bool ValidRow(int row) const { return row >= 0 && static_cast<size_t>(row) < m_rows.size(); }
    bool ReadBrief(int row, NodeBrief& brief) const;
    bool IsFolderRow(int row) const;
    CheckState GetRowCheckState(int row) const;
    void RecountChecks();
    void BindSortHeaders();
    void BindHeaderChecks();
    void SortRows();
    // The rows moved: the files selected before (SelectedFiles) are selected at their new places.
    void KeepSelectedFiles(const std::vector<ScanNodeRef>& files);
    void FillIcon(SOUI::SWindow* icon, int row, bool folder, uint32_t typeId, bool tile);
    void RunMenuCommand(int command, int row);

    SOUI::SWindow* m_host = nullptr;
    IScanListOwner* m_owner = nullptr;
    IScanView* m_view = nullptr;
    std::vector<ScanNodeRef> m_rows;
    std::unique_ptr<IListThumbnails> m_thumbnails;
    int m_sortColumn = 0;
    int m_sortState = 0;
    std::array<uint32_t, 4> m_columnStates{};
    bool m_sortHeadersBound = false;
    std::wstring m_keyword;
    uint64_t m_checkedFiles = 0;
    uint64_t m_totalFiles = 0;
    CheckState m_checkSummary = CheckState::None;
    bool m_countsValid = false;
    MenuRunner m_menuRunner;
    FolderOpener m_folderOpener;
};
