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
#include "app/ui/dialogs/PageHandlerBase.h"
#include "belkor/ScanEngine.h"

namespace SOUI {
class ILvAdapter;
}

// A row of the search list, or a folder entered from it.
struct ScanSearchHit {
    uint64_t m_nPart = 0;
    uint32_t m_nNode = 0;
    uint32_t m_nParent = 0;
    uint8_t m_bFolder = 0;
    bool operator==(const ScanSearchHit&) const = default;
};

// The filter bar above the lists: which files the views show, and the counters of its menus.
class IScanFilterBar : public CPageHandlerBase {
public:
    // One collector per file category (7), five size bands and two "modified within" spans.
    static constexpr size_t kCollectorCount = 14;

    // Called after every change of the settings.
    virtual void SetChangeCallback(std::function<void()> changed) = 0;
    // Any setting narrows the views, lost-only forced included.
    virtual bool IsFilterActive() const = 0;
    // Scans of lost files only (the Recycle Bin's, a quick scan of deleted files) force lost-only.
    virtual void SetLostOnlyForced(bool forced) = 0;
    // The node test of the settings; its user value is the filter bar itself.
    virtual NodePredicate Matcher() const = 0;
    // The counting predicate of a collector slot, and the engine's id of its registration (0: none).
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
class IScanFileList {
public:
    virtual ~IScanFileList() = default;
    virtual SOUI::ILvAdapter* ListAdapter() = 0;
    // Rows: the visible children of a folder; every file of a type; one entry per present type of a
    // category, keyed (1 << 48) + type id.
    virtual void ShowFolder(IScanView* view, ScanNodeKey folder) = 0;
    virtual void ShowFileType(ScanEngine* engine, int fileType) = 0;
    virtual void ShowCategory(ScanEngine* engine, int category, const CategoryCountList& types) = 0;
    virtual void Clear() = 0;
    // The views redraw every row, and the header check box its counts.
    virtual void RedrawItems() = 0;
    virtual int RowCount() = 0;
    // The row of a node, -1 when none; selecting a row shows it in the details panel.
    virtual int FindRow(const ScanNodeRef& ref) = 0;
    virtual void SetSingleSel(int row) = 0;
};

// The list that shows the search's rows in place of the file list.
class IScanSearchList {
public:
    virtual ~IScanSearchList() = default;
    virtual SOUI::ILvAdapter* ListAdapter() = 0;
    // The text the rows highlight.
    virtual void SetQuery(const std::wstring& query) = 0;
    // New rows (sorted by the list's sort column), selection reset, views and header check redrawn.
    virtual void SetResults(IScanView* view, const std::vector<ScanSearchHit>& hits) = 0;
    virtual void RedrawItems() = 0;
    virtual int RowCount() = 0;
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
    virtual void CopyResults(std::vector<ScanSearchHit>& out) const = 0;
    virtual bool IsRunning() const = 0;
};

// The details panel on the right of the lists.
class IScanDetailsPanel {
public:
    virtual ~IScanDetailsPanel() = default;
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
    virtual ~IScanPreviewLauncher() = default;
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
