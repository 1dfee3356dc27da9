#pragma once
// The parts of the scan page that its controller drives but that are built on their own: the filter
// bar, the path title bar, the file list and its tiles, the search list, the search service, the details
// panel, the preview launcher. The controller reaches each through the few calls
// below; a part that is missing (null) is simply left out. The result trees are the controller's own.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/recovery/ScanNodeRef.h"
#include "app/scan/FileCategories.h"
#include "app/scan/details/ScanResultRows.h"
#include "app/ui/dialogs/PageHandlerBase.h"
#include "belkor/ScanEngine.h"

namespace SOUI {
class ILvAdapter;
class SWindow;
}  // namespace SOUI

// A row of the search list, or a folder entered from it.
struct ScanSearchHit {
    uint64_t m_nPart = 0;
    uint32_t m_nNode = 0;
    uint32_t m_nParent = 0;
    uint8_t m_bFolder = 0;
    bool operator==(const ScanSearchHit&) const = default;
};

// What the result lists, the search type popup and the details panel ask of the scan page's controller,
// which owns them.
class IScanListOwner {
public:
    virtual ~IScanListOwner() = default;
    // The lists share the header controls and act on them only while their own rows are shown.
    virtual bool IsSearchView() const = 0;
    // A folder row of the file list opened: the folder tree expands to it and the list shows it.
    virtual void SelectFolder(ScanNodeKey key) = 0;
    // A file-type entry of a category's list opened: the category tree selects the type.
    virtual void SelectFileType(int fileType) = 0;
    // Checks a node (a category list's entry: its file type) unless all of it is checked, else unchecks it.
    virtual bool ToggleNodeCheck(ScanNodeKey key) = 0;
    virtual bool ToggleFileTypeCheck(int fileType) = 0;
    // Both trees and both lists redraw their rows and check boxes.
    virtual void RedrawItemViews() = 0;
    // The preview of a file row, with that list's rows in its strip.
    virtual bool PreviewFromFileList(uint64_t part, uint32_t node, int row) = 0;
    virtual bool PreviewFromSearchList(uint64_t part, uint32_t node, int row) = 0;
    // The details panel shows the list's row (-1: empty).
    virtual void ShowListItemDetails(int row) = 0;
    virtual void ShowSearchItemDetails(int row) = 0;
    // A folder hit of the search list lists its visible children, with the way back in the path bar.
    virtual void EnterSearchFolder(uint64_t part, uint32_t node) = 0;
    // Leaves the search for the node's folder, with the node selected there.
    virtual void LocateNode(uint64_t part, uint32_t node) = 0;
    // "恢复" of a row: one file or folder, or every file of a type.
    virtual void RecoverNode(uint64_t part, uint32_t node) = 0;
    virtual void RecoverFileType(int fileType) = 0;
    // The search type popup's choice: every found file of the category, as search results.
    virtual void SearchFileCategory(int category) = 0;
};

// The filter bar above the lists: which files the views show, and the counters of its menus.
class IScanFilterBar : public CPageHandlerBase {
public:
    // One collector per file category (7), five size bands, two "modified within" spans and the custom
    // date range.
    static constexpr size_t kCollectorCount = 15;

    // Called after every change of the settings.
    virtual void SetChangeCallback(std::function<void()> changed) = 0;
    // Any setting narrows the views, lost-only forced included.
    virtual bool IsFilterActive() const = 0;
    // Scans of lost files only (the Recycle Bin's, a quick scan of deleted files) force lost-only.
    virtual void SetLostOnlyForced(bool forced) = 0;
    // The node test of the settings; its user value is the filter bar itself.
    virtual NodePredicate Matcher() const = 0;
    // The counting predicate of a collector slot (its user value is the filter bar itself, as the node
    // test's), and the engine's id of its registration (0: none).
    virtual NodePredicate Collector(size_t slot) const = 0;
    virtual std::array<uint32_t, kCollectorCount>& CollectorIds() = 0;
    // A type or a size setting is on: such a filter says nothing of folders, which then drop out of
    // the search list.
    virtual bool HasTypeOrSizeFilter() const = 0;
    // Only the category's type bit stays of the type settings (date and size stay); the menus show it.
    virtual void ShowOnlyCategory(FileCategory category) = 0;
    // The menus' counts: from the engine's collectors, or over the rows of the search list.
    virtual void UpdateCollectedCounts(const ScanEngine& engine) = 0;
    virtual void UpdateCountsFromHits(const IScanView& view, const std::vector<ScanSearchHit>& hits) = 0;
};

// One item of the path title bar.
struct ScanPathTitleItem {
    enum Kind { kNone = 0, kFolder = 1, kCategory = 2, kFileType = 3, kSearchRoot = 4, kSearchEntry = 5 };
    std::wstring text;
    std::wstring icon;  // skin name
    int kind = kNone;
    ScanNodeKey key = 0;  // a folder's
    int category = -1;
    int fileType = -1;
    uint64_t part = 0;  // a search entry's node
    uint32_t node = 0;

    bool operator==(const ScanPathTitleItem&) const = default;
};

// The bar above the list that shows where the list is, with its go-up button.
class IScanPathTitleBar : public CPageHandlerBase {
public:
    virtual void SetItemClickCallback(std::function<void(const ScanPathTitleItem&)> click) = 0;
    virtual void SetGoUpCallback(std::function<void()> goUp) = 0;
    // Replaces the items and lays the bar out.
    virtual void SetItems(std::vector<ScanPathTitleItem> items) = 0;
    virtual void ClearItems() = 0;
};

// The file list of the folder, category or file type shown; its adapter serves the list and the tiles.
class IScanFileList : public IScanResultRows {
public:
    virtual void SetOwner(IScanListOwner* owner) = 0;
    // The page root: the header controls and the list-or-tiles switch are bound below it (null: unbound).
    virtual void SetHostWindow(SOUI::SWindow* root) = 0;
    virtual SOUI::ILvAdapter* ListAdapter() = 0;
    // Rows: the visible children of a folder; every file of a type; one entry per present type of a
    // category, keyed (1 << 48) + type id.
    virtual void ShowFolder(IScanView* view, ScanNodeKey folder) = 0;
    virtual void ShowFileType(ScanEngine* engine, int fileType) = 0;
    virtual void ShowCategory(ScanEngine* engine, int category, const CategoryCountList& types) = 0;
    virtual void Clear() = 0;
    // A new scan: no rows, and no picture of the previous scan, whose node ids the new one reuses.
    virtual void StartNewScan() = 0;
    // The views redraw every row, and the header check box its counts.
    virtual void RedrawItems() = 0;
    // The header's sort arrows, which both lists share, show this list's order.
    virtual void ShowSortArrows() = 0;
    // The row of a node, -1 when none; selecting a row shows it in the details panel.
    virtual int FindRow(const ScanNodeRef& ref) = 0;
    virtual void SetSingleSel(int row) = 0;
};

// The list that shows the search's rows in place of the file list.
class IScanSearchList : public IScanResultRows {
public:
    virtual void SetOwner(IScanListOwner* owner) = 0;
    virtual void SetHostWindow(SOUI::SWindow* root) = 0;
    virtual SOUI::ILvAdapter* ListAdapter() = 0;
    // The text the rows highlight.
    virtual void SetQuery(const std::wstring& query) = 0;
    // New rows (sorted by the list's sort column), selection reset, views and header check redrawn.
    virtual void SetResults(IScanView* view, const std::vector<ScanSearchHit>& hits) = 0;
    // A new scan: no rows, and no picture of the previous scan.
    virtual void StartNewScan() = 0;
    virtual void RedrawItems() = 0;
    // The header's sort arrows, which both lists share, show this list's order.
    virtual void ShowSortArrows() = 0;
};

// The search by name on a thread of its own.
class IScanSearchService {
public:
    virtual ~IScanSearchService() = default;
    // Starts a new search (ending a running one); `update` runs on the search thread after each
    // publication of results and at the end.
    virtual void Start(const IScanView* view, const std::wstring& query, bool listAll,
                       std::function<void()> update) = 0;
    // Ends the search thread and forgets its results.
    virtual void Reset() = 0;
    // Copies the hits published last; true when the search was still running at that publication,
    // so that more may follow (taken together, so an empty copy never passes for a finished search).
    virtual bool CopyResults(std::vector<ScanSearchHit>& out) const = 0;
    virtual bool IsRunning() const = 0;
};

// The details panel on the right of the lists.
class IScanDetailsPanel {
public:
    virtual ~IScanDetailsPanel() = default;
    // The lists whose rows it shows.
    virtual void SetLists(IScanResultRows* fileList, IScanResultRows* searchList) = 0;
    virtual void Attach(SOUI::SWindow* root) = 0;
    virtual void Detach() = 0;
    virtual void Clear() = 0;
    virtual void ShowListItem(int row) = 0;
    // False (nothing shown) when the search row cannot be read.
    virtual bool ShowSearchItem(int row) = 0;
};

// Opens the preview dialog on a row of one of the lists; the rows of that list are its strip.
class IScanPreviewLauncher {
public:
    // Recovers the files picked in the preview, in strip order, the dialog owning what the recovery asks.
    using RecoverFiles = std::function<void(win::HWND dialog, const std::vector<ScanNodeRef>& files)>;
    virtual ~IScanPreviewLauncher() = default;
    // Set before the launch; without it the preview's recover button does nothing.
    virtual void SetRecoverCallback(RecoverFiles recover) = 0;
    virtual bool LaunchFromFileList(win::HWND owner, IScanView* view, uint64_t part, uint32_t node,
                                    IScanFileList* list, int row) = 0;
    virtual bool LaunchFromSearchList(win::HWND owner, IScanView* view, uint64_t part, uint32_t node,
                                      IScanSearchList* list, int row) = 0;
};

struct ScanPageParts {
    std::unique_ptr<IScanFilterBar> filterBar;
    std::unique_ptr<IScanPathTitleBar> pathTitleBar;
    std::unique_ptr<IScanFileList> fileList;
    std::unique_ptr<IScanSearchList> searchList;
    std::unique_ptr<IScanSearchService> searchService;
    std::unique_ptr<IScanDetailsPanel> detailsPanel;
    // A new launcher for each preview.
    std::function<std::shared_ptr<IScanPreviewLauncher>()> makePreviewLauncher;
};

// The parts the program's scan page drives.
ScanPageParts MakeScanPageParts();
