/*
 * Records what the controller asks of the parts around its trees and answers from plain in-memory
 * state, which a test reads through public fields. A list double rebuilds its rows, copies their
 * number into the count its adapter points at and then notifies the adapter, in that order. The
 * search double fills its results before it calls the update callback, so they can be copied from
 * within it. ResultListDoubles creates the doubles, hands their ownership to the page parts and
 * keeps raw pointers, which hold as long as the parts own them.
 */
#pragma once
// Stand-ins for the parts of the scan page that the controller drives around its trees: the file list,
// the search list, the search service, the path title bar and the details panel. Each keeps what the
// controller asked of it; the list doubles keep their rows as the real lists would (the visible
// children of a folder, the files of a type, the entries of a category) and hand a plain adapter to the
// views; the search double finds names synchronously in the engine's view.

#include <algorithm>
#include <cwctype>

#include "app/scan/ScanPageParts.h"
#include "belkor/ScanView.h"
#include "soui/controls/SAdapter.h"

// An adapter with a number of empty rows, so that the views can be switched between the lists.
class RowCountAdapter : public SOUI::SMcAdapterBase {
public:
    // Keeps the address and not the value, so getCount follows the list's current number; the int
    // has to outlive calls into the adapter.
    explicit RowCountAdapter(const int* rows) : m_rows(rows) {}
    int getCount() override { return *m_rows; }
    void getView(int, SOUI::SItemPanel*, pugi::xml_node) override {}
    SOUI::SStringW GetColumnName(int col) const override { return L"col" + std::to_wstring(col + 1); }

private:
    const int* m_rows;
};

class FileListDouble : public IScanFileList {
public:
    FileListDouble() : m_adapter(new RowCountAdapter(&m_count)) {}
    ~FileListDouble() override { m_adapter->Release(); }

    void SetOwner(IScanListOwner*) override {}
    void SetHostWindow(SOUI::SWindow*) override {}
    SOUI::ILvAdapter* ListAdapter() override { return m_adapter; }
    void ShowFolder(IScanView* view, ScanNodeKey folder) override {
        m_view = view;
        shown = "folder";
        rows.clear();
        uint64_t part = 0;
        uint32_t node = 0;
        // A null view or a key that names no known partition leaves the list empty, yet the key is
        // still recorded below.
        if (view && ResolveFolder(*view, folder, part, node))
            for (uint64_t i = 0, n = view->GetChildCount(part, node); i < n; ++i)
                rows.push_back({part, view->GetChildAt(part, node, i)});
        folderKey = folder;
        Changed();
    }
    void ShowFileType(ScanEngine* engine, int fileType) override {
        shown = "type";
        rows.clear();
        engine->EnumCategoryNodes(
            fileType, 0, engine->GetCategoryCount(fileType),
            [](unsigned part, const RFileNode* n, void* user) {
                // A lambda without captures converts to a plain function pointer, so the rows
                // vector travels through the user argument.
                static_cast<std::vector<ScanNodeRef>*>(user)->push_back({part, n->id});
                return 0;
            },
            &rows);
        this->fileType = fileType;
        Changed();
    }
    void ShowCategory(ScanEngine*, int category, const CategoryCountList& types) override {
        shown = "category";
        rows.clear();
        // Rows here are types, not nodes: type 7 of this category with 3 files becomes {0, 7}, and
        // a type with count 0 gets no row. RowsAreFileTypes tells the two meanings apart.
        for (const auto& [type, count] : types)
            if (count && static_cast<int>(GetFileTypeCategory(type)) == category)
                rows.push_back({0, static_cast<uint32_t>(type)});
        this->category = category;
        Changed();
    }
    void Clear() override {
        shown = "nothing";
        rows.clear();
        Changed();
    }
    void StartNewScan() override {
        Clear();
        ++newScans;
    }
    void RedrawItems() override { ++redraws; }
    void ShowSortArrows() override {}
    int GetRowCount() const override { return m_count; }
    ScanNodeRef GetRow(int row) const override { return rows[static_cast<size_t>(row)]; }
    std::vector<ScanNodeRef> CopyRows() const override { return rows; }
    bool RowsAreFileTypes() const override { return shown == "category"; }
    IScanView* GetScanView() const override { return m_view; }
    const ScanEngine* GetEngine() const override { return nullptr; }
    IListThumbnails* GetThumbnails() override { return nullptr; }
    void OpenRow(int) override {}
    int FindRow(const ScanNodeRef& ref) override {
        auto it = std::find(rows.begin(), rows.end(), ref);
        return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
    }
    void SetSingleSel(int row) override { selected = row; }

    std::string shown = "nothing";
    std::vector<ScanNodeRef> rows;
    ScanNodeKey folderKey = 0;
    int category = -1, fileType = -1, selected = -1, redraws = 0, newScans = 0;

private:
    static bool ResolveFolder(const IScanView& view, ScanNodeKey key, uint64_t& part, uint32_t& node) {
        PartBrief brief;
        if (!ScanNodeKeyHasPart(key) || !view.GetPartBrief(ScanNodeKeyPart(key), brief)) return false;
        part = ScanNodeKeyPart(key);
        // Node 0 in a key stands for the partition itself, so its root folder is taken: partition
        // 2 with node 0 and root 5 resolves to node 5.
        node = ScanNodeKeyNode(key) ? ScanNodeKeyNode(key) : brief.rootId;
        return true;
    }
    // Has to run after a change of rows: the adapter reports m_count, not rows.size(), so views
    // would otherwise keep the old number.
    void Changed() {
        m_count = static_cast<int>(rows.size());
        m_adapter->notifyDataSetChanged();
    }

    int m_count = 0;
    IScanView* m_view = nullptr;
    RowCountAdapter* m_adapter;
};

class SearchListDouble : public IScanSearchList {
public:
    SearchListDouble() : m_adapter(new RowCountAdapter(&m_count)) {}
    ~SearchListDouble() override { m_adapter->Release(); }

    void SetOwner(IScanListOwner*) override {}
    void SetHostWindow(SOUI::SWindow*) override {}
    SOUI::ILvAdapter* ListAdapter() override { return m_adapter; }
    void SetQuery(const std::wstring& q) override { query = q; }
    // The hits are copied, and the count is set before the notice because a view may ask the
    // adapter for it at once.
    void SetResults(IScanView* view, const std::vector<ScanSearchHit>& hits) override {
        m_view = view;
        rows = hits;
        m_count = static_cast<int>(rows.size());
        m_adapter->notifyDataSetChanged();
    }
    void StartNewScan() override {
        // Drops the view together with the rows, so GetScanView gives null until the next results;
        // the query text stays.
        SetResults(nullptr, {});
        ++newScans;
    }
    void RedrawItems() override { ++redraws; }
    void ShowSortArrows() override {}
    int GetRowCount() const override { return m_count; }
    ScanNodeRef GetRow(int row) const override {
        return {rows[static_cast<size_t>(row)].m_nPart, rows[static_cast<size_t>(row)].m_nNode};
    }
    std::vector<ScanNodeRef> CopyRows() const override {
        std::vector<ScanNodeRef> refs;
        for (const ScanSearchHit& hit : rows) refs.push_back({hit.m_nPart, hit.m_nNode});
        return refs;
    }
    bool RowsAreFileTypes() const override { return false; }
    IScanView* GetScanView() const override { return m_view; }
    const ScanEngine* GetEngine() const override { return nullptr; }
    IListThumbnails* GetThumbnails() override { return nullptr; }
    void OpenRow(int) override {}

    std::wstring query;
    std::vector<ScanSearchHit> rows;
    int redraws = 0, newScans = 0;

private:
    int m_count = 0;
    IScanView* m_view = nullptr;
    RowCountAdapter* m_adapter;
};

// Finds every node whose name holds the query (ignoring case), or every file with list-all, at once;
// `running` holds the search open until the test lets it end.
class SearchServiceDouble : public IScanSearchService {
public:
    // Runs the whole search before it returns. A null view gives no hits but still leads to the
    // update call. When a test has set running beforehand, the results are filled all the same and
    // the callback waits for Finish.
    void Start(const IScanView* view, const std::wstring& query, bool listAll,
               std::function<void()> update) override {
        ++starts;
        results.clear();
        std::wstring q = Lower(query);
        // An empty query needs this guard because find with an empty text succeeds at position 0
        // and would match every name.
        if (view && (listAll || !q.empty()))
            for (uint64_t part = 0; part < view->GetPartCount(); ++part) {
                PartBrief brief;
                if (view->GetPartBrief(part, brief)) Walk(*view, part, brief.rootId, q, listAll, 0);
            }
        m_update = std::move(update);
        if (!running && m_update) m_update();
    }
    void Finish() {
        // Cleared before the call, so that a callback that asks CopyResults or IsRunning sees the
        // search as ended.
        running = false;
        if (m_update) m_update();
    }
    // Ends the search without calling the callback, which stays stored until the next Start.
    void Reset() override {
        ++resets;
        running = false;
        results.clear();
    }
    // The return value says whether the search is still running, not whether there are hits: a
    // finished search with 3 hits gives false.
    bool CopyResults(std::vector<ScanSearchHit>& out) const override {
        out = results;
        return running;
    }
    bool IsRunning() const override { return running; }

    std::vector<ScanSearchHit> results;
    bool running = false;
    int starts = 0, resets = 0;

private:
    static std::wstring Lower(std::wstring s) {
        for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
        return s;
    }
    // Goes depth first and records a folder before what lies in it. The partition's root is not
    // tested itself, just what lies below it. A folder that doesn't match is still entered, so a
    // match deeper down is found.
    void Walk(const IScanView& view, uint64_t part, uint32_t folder, const std::wstring& q, bool all,
              int depth) {
        // Bounds the recursion, also for a view whose folders form a loop: the root's children are
        // read at depth 0 and the last level read is depth 64.
        if (depth > 64) return;
        for (uint64_t i = 0, n = view.GetChildCount(part, folder); i < n; ++i) {
            NodeBrief b;
            if (!view.GetNodeBrief(part, view.GetChildAt(part, folder, i), b)) continue;
            // List-all takes files and ignores the query; otherwise files and folders both count,
            // and "Report" matches the query "PORT" since both sides are lowered.
            const bool match = all ? !b.isFolder : Lower(b.name).find(q) != std::wstring::npos;
            if (match)
                results.push_back({part, b.nodeId, b.parentId, static_cast<uint8_t>(b.isFolder ? 1 : 0)});
            if (b.isFolder) Walk(view, part, b.nodeId, q, all, depth + 1);
        }
    }

    std::function<void()> m_update;
};

// Stores the items and both callbacks, so a test can read the path shown and play a click by
// calling click or goUp itself; both are empty until set.
class PathTitleDouble : public IScanPathTitleBar {
public:
    bool OnEvent(SOUI::EventArgs*) override { return false; }
    bool ProcessWindowMessage(win::HWND, win::UINT, win::WPARAM, win::LPARAM, win::LRESULT&,
                              win::DWORD) override {
        return false;
    }
    void SetItemClickCallback(std::function<void(const ScanPathTitleItem&)> c) override {
        click = std::move(c);
    }
    void SetGoUpCallback(std::function<void()> g) override { goUp = std::move(g); }
    void SetItems(std::vector<ScanPathTitleItem> i) override { items = std::move(i); }
    void ClearItems() override { items.clear(); }
    std::vector<std::wstring> Texts() const {
        std::vector<std::wstring> texts;
        for (const ScanPathTitleItem& i : items) texts.push_back(i.text);
        return texts;
    }

    std::vector<ScanPathTitleItem> items;
    std::function<void(const ScanPathTitleItem&)> click;
    std::function<void()> goUp;
};

// Keeps the last request as text: row 3 gives "list 3" or "search 3". A negative search row is
// refused and leaves the previous text in place.
class DetailsPanelDouble : public IScanDetailsPanel {
public:
    void SetLists(IScanResultRows*, IScanResultRows*) override {}
    void Attach(SOUI::SWindow*) override {}
    void Detach() override {}
    void Clear() override { shown = "cleared"; }
    void ShowListItem(int row) override { shown = "list " + std::to_string(row); }
    bool ShowSearchItem(int row) override {
        if (row < 0) return false;
        shown = "search " + std::to_string(row);
        return true;
    }
    std::string shown;
};

// Launches nothing; the test sees which launchers are still alive.
class PreviewLauncherDouble : public IScanPreviewLauncher {
public:
    void SetRecoverCallback(RecoverFiles) override {}
    bool LaunchFromFileList(win::HWND, IScanView*, uint64_t, uint32_t node, IScanFileList*, int) override {
        return node != 0;
    }
    bool LaunchFromSearchList(win::HWND, IScanView*, uint64_t, uint32_t node, IScanSearchList*,
                              int) override {
        return node != 0;
    }
};

// The doubles of one controller, reachable from the test.
struct ResultListDoubles {
    FileListDouble* fileList = nullptr;
    SearchListDouble* searchList = nullptr;
    SearchServiceDouble* search = nullptr;
    PathTitleDouble* title = nullptr;
    DetailsPanelDouble* details = nullptr;
    // Weak, so that the record doesn't keep a launcher alive; an expired entry shows that its
    // owners let go of it.
    std::vector<std::weak_ptr<PreviewLauncherDouble>> launchers;

    void AddTo(ScanPageParts& parts) {
        // The factory captures this object's address, so the object has to stay in place while the
        // parts can still make launchers. Each call adds another entry.
        parts.makePreviewLauncher = [this] {
            auto launcher = std::make_shared<PreviewLauncherDouble>();
            launchers.push_back(launcher);
            return launcher;
        };
        parts.fileList = std::unique_ptr<IScanFileList>(fileList = new FileListDouble);
        parts.searchList = std::unique_ptr<IScanSearchList>(searchList = new SearchListDouble);
        parts.searchService = std::unique_ptr<IScanSearchService>(search = new SearchServiceDouble);
        parts.pathTitleBar = std::unique_ptr<IScanPathTitleBar>(title = new PathTitleDouble);
        parts.detailsPanel = std::unique_ptr<IScanDetailsPanel>(details = new DetailsPanelDouble);
    }
};
