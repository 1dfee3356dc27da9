// Navigation between the scan page's result views: the folder tree and the category tree, the file
// list that shows a folder, a category's types or one type, the path title bar above it and its go-up
// button. All of it runs on the UI thread.
#include <algorithm>

#include "app/scan/FileCategories.h"
#include "app/scan/NodePaths.h"
#include "app/scan/ScanTextFormat.h"
#include "app/scan/ScanTreeController.h"
#include "app/scan/tree/ClassifyTreeAdapterImpl.h"
#include "app/scan/tree/ScanTreeAdapterImpl.h"
#include "app/scan/tree/ScanTreeItemLocator.h"
#include "belkor/ScanView.h"
#include "filetype/FileTypeNames.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"
#include "soui/controls/SListView.h"
#include "soui/controls/STreeView.h"

using namespace SOUI;

namespace {

constexpr const wchar_t* kFolderIcon = L"page_scan_ic_scan_type_folder";
constexpr const wchar_t* kPartitionIcon = L"page_scan_ic_scan_type_disk_system";

ScanPathTitleItem CategoryTitleItem(int category) {
    ScanPathTitleItem item;
    item.kind = ScanPathTitleItem::kCategory;
    item.text = TranslateText(FileCategoryName(category));
    item.icon = FileCategoryIconSkin(category);
    item.category = category;
    return item;
}

}  // namespace

// Works once per binding: the flag keeps a second call from setting the callbacks again, and
// ResetTreeAdapters clears it so that the next call binds anew. The folder tree's adapter is made
// in InitPathTree instead, together with the view it needs.
void ScanTreeController::BindResultViews() {
    if (m_bResultViewsBound || !m_pPageRoot) return;
    m_bResultViewsBound = true;
    if (m_parts.pathTitleBar) {
        m_parts.pathTitleBar->SetItemClickCallback(
            [this](const ScanPathTitleItem& item) { OnTitleItemClick(item); });
        m_parts.pathTitleBar->SetGoUpCallback([this] { OnGoUp(); });
    }
    auto* typeTree = dynamic_cast<STreeView*>(Find(L"tree_scan_type"));
    if (typeTree && !m_pClassifyAdapter) {
        m_pClassifyAdapter = new ClassifyTreeAdapterImpl(this, typeTree);
        typeTree->SetAdapter(m_pClassifyAdapter);
    }
}

// Undoes InitPathTree and BindResultViews. Each tree lets go of its adapter before the controller
// releases its own reference, and the null pointers make the next binding create new adapters. The
// provider and the projector lose the view last, after the adapter built over them.
void ScanTreeController::ResetTreeAdapters() {
    if (m_pTreeAdapter) {
        if (auto* tree = dynamic_cast<STreeView*>(Find(L"tree_scan_path"))) tree->SetAdapter(nullptr);
        m_pTreeAdapter->Release();
        m_pTreeAdapter = nullptr;
    }
    if (m_pClassifyAdapter) {
        if (auto* tree = dynamic_cast<STreeView*>(Find(L"tree_scan_type"))) tree->SetAdapter(nullptr);
        m_pClassifyAdapter->Release();
        m_pClassifyAdapter = nullptr;
    }
    m_bResultViewsBound = false;
    m_treeProvider.SetView(nullptr);
    m_treeProjector.SetView(nullptr);
}

void ScanTreeController::ResetViewState() {
    m_nViewMode = m_nLastViewMode = kViewNothing;
    m_strSearchQuery.clear();
    m_bSearchListAll = false;
    m_searchShown.clear();
    m_searchRows.clear();
    m_searchNav.clear();
    if (m_parts.searchService) m_parts.searchService->Reset();
    HideSearchTypePopup();
    SetSearchMode(false);
    // A new scan starts with an empty search box, also when a text was typed but never searched.
    if (SWindow* box = Find(L"scan_search_area")) box->SetWindowText(L"");
    // 0 means no folder, but no category and no type are -1, since 0 passes the >= 0 tests as a
    // value of its own. With m_nOpenedFolderKey cleared too, ValidateCurrentFolder cannot return
    // to a folder of the previous scan.
    m_nFolderKey = m_nOpenedFolderKey = 0;
    m_nCategory = m_nFileType = -1;
    ClearDetails();
    if (m_parts.fileList) m_parts.fileList->Clear();
}

// May run repeatedly: the first call makes the adapter, later ones refresh it. A path waiting in
// m_strOpenPath goes first; otherwise the current folder is checked and listed again, unless the
// category tree or the search is on screen. True means that a folder was shown.
bool ScanTreeController::InitPathTree() {
    auto* tree = dynamic_cast<STreeView*>(Find(L"tree_scan_path"));
    if (!tree) return false;
    IScanView* view = &m_engine.GetView();
    m_treeProvider.SetView(view);
    m_treeProjector.SetView(view);
    if (!m_pTreeAdapter) {
        m_pTreeAdapter = new ScanTreeAdapterImpl(this, &m_treeProvider, &m_treeProjector);
        tree->SetAdapter(m_pTreeAdapter);
        auto* locator = new ScanTreeItemLocator();
        tree->SetItemLocator(locator);
        // The tree holds its own reference to the locator, so the one from new is given up. The
        // adapter's is kept until ResetTreeAdapters.
        locator->Release();
    }
    m_pTreeAdapter->Refresh();
    bool shown = OpenWantedPath();
    // Taken before ValidateCurrentFolder, which may change m_nFolderKey; the comparison below
    // tells RevealCurrentFolder whether the list moved.
    const ScanNodeKey shownBefore = m_nFolderKey;
    if (!shown && ValidateCurrentFolder() && m_bPathTreeShown && m_nViewMode != kViewSearch) {
        m_nViewMode = kViewFolder;
        RevealCurrentFolder(m_nFolderKey != shownBefore);
        ShowCurrentList();
        shown = true;
    }
    UpdatePathTitle();
    return shown;
}

// The wanted path is served once. While the results do not contain it, it stays for the next
// InitPathTree to try again; once found it is cleared, so that later refreshes do not pull the
// user back to it.
bool ScanTreeController::OpenWantedPath() {
    if (m_strOpenPath.empty() || !m_pTreeAdapter) return false;
    uint64_t part = 0;
    std::vector<uint32_t> chain;
    if (!LocateNodeByPath(m_engine.GetView(), m_strOpenPath, part, chain)) return false;
    ShowPathTree(true);
    const ScanNodeKey key = ExpandPathTree(part, chain);
    m_strOpenPath.clear();
    OpenFolderInTree(key);
    return true;
}

// Walks down from the partition's row, outermost folder first. For part 1 and folders {5, 9} it
// expands (1,0) to (1,5), then (1,5) to (1,9), and returns the key of (1,9); without folders it
// returns the partition's key. The adapter must exist, which the callers check.
ScanNodeKey ScanTreeController::ExpandPathTree(uint64_t part, const std::vector<uint32_t>& folders) {
    ScanNodeKey key = MakeScanNodeKey(part, 0);
    for (uint32_t node : folders) {
        const ScanNodeKey child = MakeScanNodeKey(part, node);
        m_pTreeAdapter->ExpandToChild(key, child);
        key = child;
    }
    return key;
}

// A filter change that moves a folder among its siblings (one before it emptied or filled again) makes
// the tree let go of that branch and of its selection: the folder the list still shows is expanded to
// and selected again, so that the tree and the path bar keep following it. A filter that moved the list
// to another folder (the one it emptied left for the first partition's root, or that one left for the
// folder the user had open) does the same for that folder, and the rows show which one is open now.
void ScanTreeController::RevealCurrentFolder(bool moved) {
    auto* tree = dynamic_cast<STreeView*>(Find(L"tree_scan_path"));
    if (!m_pTreeAdapter || !tree || m_nFolderKey == 0) return;
    HSTREEITEM item = m_pTreeAdapter->FindItemByKey(m_nFolderKey);
    if (!moved && item && tree->GetSel() != 0) return;  // still there, or the user moved the selection
    // Node 0 is the partition's own row, with no folders above it to expand. For a folder, the
    // item is looked up again after expanding, because the handle from before may be null or
    // belong to a row the tree let go of.
    if (const uint32_t node = ScanNodeKeyNode(m_nFolderKey); node != 0) {
        const uint64_t part = ScanNodeKeyPart(m_nFolderKey);
        std::vector<uint32_t> folders = GetAncestorFolders(m_engine.GetView(), part, node);
        folders.push_back(node);
        ExpandPathTree(part, folders);
        item = m_pTreeAdapter->FindItemByKey(m_nFolderKey);
    }
    if (item) {
        tree->SetSel(item);
        tree->EnsureVisible(item);
    }
    if (moved) RedrawFolderTree();
}

void ScanTreeController::RedrawFolderTree() {
    if (m_pTreeAdapter) m_pTreeAdapter->notifyBranchInvalidated(STVI_ROOT);
}

void ScanTreeController::RedrawCategoryTree() {
    if (m_pClassifyAdapter) m_pClassifyAdapter->notifyBranchInvalidated(STVI_ROOT);
}

void ScanTreeController::ClearDetails() {
    if (m_parts.detailsPanel) m_parts.detailsPanel->Clear();
}

// Ends a search, records what to show, then redraws list and title. Call ShowPathTree first:
// ShowCurrentList goes by the tree on show, not by the mode given here. A folder leaves the
// category and type fields alone and the reverse, so each tree keeps its own selection. Both
// folder keys are set together here, whereas ValidateCurrentFolder changes m_nFolderKey alone, so
// that m_nOpenedFolderKey remembers the user's choice.
void ScanTreeController::ShowView(int32_t mode, ScanNodeKey folder, int category, int fileType) {
    if (m_parts.searchService) m_parts.searchService->Reset();
    SetSearchMode(false);
    m_nViewMode = m_nLastViewMode = mode;
    if (mode == kViewFolder) {
        m_nFolderKey = m_nOpenedFolderKey = folder;
    } else {
        m_nCategory = category;
        m_nFileType = fileType;
    }
    ClearDetails();
    ShowCurrentList();
    UpdatePathTitle();
}

void ScanTreeController::OpenFolder(ScanNodeKey key) {
    ShowView(kViewFolder, key, -1, -1);
}

void ScanTreeController::ShowCategory(int category) {
    ShowView(kViewCategory, 0, category, -1);
}

void ScanTreeController::ShowFileType(int fileType) {
    ShowView(kViewFileType, 0, -1, fileType);
}

// The key is expected to be a child of the folder shown: the tree expands from m_nFolderKey to it,
// which has to happen before OpenFolder overwrites that field. If the tree finds no such row, the
// list opens the folder all the same.
void ScanTreeController::SelectFolder(ScanNodeKey key) {
    ShowPathTree(true);
    if (m_pTreeAdapter && m_nFolderKey != 0) {
        if (HSTREEITEM child = m_pTreeAdapter->ExpandToChild(m_nFolderKey, key)) {
            if (auto* tree = dynamic_cast<STreeView*>(Find(L"tree_scan_path"))) {
                tree->SetSel(child);
                tree->EnsureVisible(child);
            }
        }
    }
    OpenFolder(key);
    RedrawFolderTree();
}

void ScanTreeController::SelectFileType(int fileType) {
    ShowPathTree(false);
    // The cast would turn -1 into 4294967295, so the tree is not asked for a negative type.
    if (m_pClassifyAdapter && fileType >= 0)
        m_pClassifyAdapter->SelectFileType(static_cast<uint32_t>(fileType));
    ShowFileType(fileType);
    RedrawCategoryTree();
}

// Selects a row the adapter can already find and expands the rows above it, but does not search
// its way down: OpenWantedPath and LocateNode expand the path first. The list opens the folder
// even when no row is found.
void ScanTreeController::OpenFolderInTree(ScanNodeKey key) {
    ShowPathTree(true);
    if (m_pTreeAdapter && key != 0) {
        HSTREEITEM item = m_pTreeAdapter->FindLoadedByKey(key);
        if (!item) item = m_pTreeAdapter->FindTopLevelByKey(key);
        if (item) {
            for (HSTREEITEM up = m_pTreeAdapter->GetParentItem(item); up && up != STVI_ROOT;
                 up = m_pTreeAdapter->GetParentItem(up))
                m_pTreeAdapter->ExpandItem(up, TVC_EXPAND);
            if (auto* tree = dynamic_cast<STreeView*>(Find(L"tree_scan_path"))) {
                tree->SetSel(item);
                tree->EnsureVisible(item);
            }
        }
    }
    OpenFolder(key);
    RedrawFolderTree();
}

// The search returns early, before m_nLastViewMode is written, which so keeps the last tree view,
// and before the filter bar takes its counts from the engine. For the trees the selection is
// validated first, since a folder or type chosen earlier may have nothing left to show.
void ScanTreeController::ShowCurrentList() {
    IScanFileList* list = m_parts.fileList.get();
    if (!list) return;
    if (m_nViewMode == kViewSearch) {
        RefreshSearchList();
        return;
    }
    if (m_bPathTreeShown) {
        m_nLastViewMode = kViewFolder;
        if (ValidateCurrentFolder())
            list->ShowFolder(&m_engine.GetView(), m_nFolderKey);
        else
            list->Clear();
    } else {
        ValidateCategorySelection();
        m_nLastViewMode = m_nViewMode;
        if (m_nViewMode == kViewCategory && m_nCategory >= 0)
            list->ShowCategory(&m_engine, m_nCategory, ListPresentFileTypes(m_engine));
        else if (m_nViewMode == kViewFileType && m_nFileType >= 0)
            list->ShowFileType(&m_engine, m_nFileType);
        else
            list->Clear();
    }
    if (m_parts.filterBar) m_parts.filterBar->UpdateCollectedCounts(m_engine);
}

// Makes m_nFolderKey name a folder that can be listed; false means there is none. Say the user
// opens A and a filter empties it: the key falls to the first partition's root while
// m_nOpenedFolderKey still names A. Once A has shown children again, the key returns to A. The
// fallback root counts as valid even if it shows nothing.
bool ScanTreeController::ValidateCurrentFolder() {
    const IScanView& view = m_engine.GetView();
    if (view.GetPartCount() == 0) {
        m_nFolderKey = 0;
        return false;
    }
    // The folder the user opened is shown again once a filter that left it no file shows some again.
    uint64_t openedPart = 0;
    uint32_t openedNode = 0;
    if (m_nOpenedFolderKey != m_nFolderKey && ScanNodeKeyHasPart(m_nOpenedFolderKey) &&
        ResolveScanNodeKey(view, m_nOpenedFolderKey, openedPart, openedNode) &&
        view.GetChildCount(openedPart, openedNode) != 0) {
        m_nFolderKey = m_nOpenedFolderKey;
        return true;
    }
    if (ScanNodeKeyHasPart(m_nFolderKey) && ScanNodeKeyPart(m_nFolderKey) < view.GetPartCount()) {
        const uint64_t part = ScanNodeKeyPart(m_nFolderKey);
        uint32_t node = ScanNodeKeyNode(m_nFolderKey);
        // A partition's key carries node 0, but the view counts children by the real root id,
        // which is looked up here.
        if (node == 0) {
            PartBrief brief;
            if (!view.GetPartBrief(part, brief) || brief.rootId == 0) return false;
            node = brief.rootId;
        }
        if (view.GetChildCount(part, node) != 0) return true;
    }
    // A folder whose files were all filtered away falls back to the first partition's root.
    m_nFolderKey = MakeScanNodeKey(0, 0);
    return true;
}

// Tries the type, then the category, then the first category with files, and sets m_nViewMode to
// match. A type left without files gives way to that first category, not to its own, because
// ShowFileType set m_nCategory to -1. When nothing is found, the mode is reset only while the
// category tree is on show.
bool ScanTreeController::ValidateCategorySelection() {
    if (m_nFileType >= 0 && m_engine.GetCategoryCount(m_nFileType) != 0) {
        m_nViewMode = kViewFileType;
        return true;
    }
    if (m_nCategory >= 0 && ::GetFileCategoryCount(m_engine, m_nCategory) != 0) {
        m_nViewMode = kViewCategory;
        return true;
    }
    m_nFileType = -1;
    FileCategory first = 0;
    if (FindFirstNonEmptyCategory(m_engine, first)) {
        m_nCategory = first;
        m_nViewMode = kViewCategory;
        return true;
    }
    m_nCategory = -1;
    if (!m_bPathTreeShown) m_nViewMode = kViewNothing;
    return false;
}

bool ScanTreeController::RefreshCategoryTree() {
    if (!m_pClassifyAdapter) return false;
    m_pClassifyAdapter->Update(ListPresentFileTypes(m_engine));
    // The order of the tests matters: ValidateCategorySelection overwrites m_nViewMode, so it must
    // not run while the folder tree or the search is on screen.
    if (m_bPathTreeShown || m_nViewMode == kViewSearch || !ValidateCategorySelection()) return false;
    ShowCurrentList();
    return true;
}

void ScanTreeController::UpdatePathTitle() {
    IScanPathTitleBar* bar = m_parts.pathTitleBar.get();
    if (!bar) return;
    std::vector<ScanPathTitleItem> items;
    const IScanView& view = m_engine.GetView();
    if (m_nViewMode == kViewSearch) {
        ScanPathTitleItem root;
        root.kind = ScanPathTitleItem::kSearchRoot;
        root.icon = kFolderIcon;
        root.text = m_strSearchQuery.empty()
                        ? TranslateText(L"筛选结果")
                        : FormatScanText(TranslateText(L"%s搜索结果"), m_strSearchQuery.c_str());
        items.push_back(std::move(root));
        // Runs from the folder entered first to the one shown now. An entry the view cannot read
        // is left out of the bar but stays in m_searchNav.
        for (const ScanSearchHit& entry : m_searchNav) {
            NodeBrief brief;
            if (!view.GetNodeBrief(entry.m_nPart, entry.m_nNode, brief)) continue;
            ScanPathTitleItem item;
            item.kind = ScanPathTitleItem::kSearchEntry;
            item.text = brief.name.empty() ? L"(noname)" : TranslateVolumeName(brief.name);
            item.icon = kFolderIcon;
            item.part = entry.m_nPart;
            item.node = entry.m_nNode;
            items.push_back(std::move(item));
        }
    } else if (m_bPathTreeShown) {
        HSTREEITEM found = m_pTreeAdapter && m_nFolderKey ? m_pTreeAdapter->FindItemByKey(m_nFolderKey) : 0;
        if (!found) {
            bar->ClearItems();
            return;
        }
        // Climbs from the folder to its partition and puts each item in front: Photos, then Docs
        // and Photos, then the partition before both. The node without a parent is the tree's own
        // root and gets no item.
        for (TreeNode* node = m_pTreeAdapter->NodeOf(found); node && node->parent; node = node->parent) {
            ScanTreeNodeViewData data;
            if (!m_treeProjector.GetNodeData(node->key, data)) continue;
            ScanPathTitleItem item;
            item.kind = ScanPathTitleItem::kFolder;
            item.text = data.name;
            item.icon = ScanNodeKeyNode(node->key) != 0 ? kFolderIcon : kPartitionIcon;
            item.key = node->key;
            items.insert(items.begin(), std::move(item));
        }
    } else if (m_nCategory >= 0) {
        // This test can come before the type's because ShowFileType sets m_nCategory to -1.
        items.push_back(CategoryTitleItem(m_nCategory));
    } else if (m_nFileType >= 0) {
        const int category = static_cast<int>(GetFileTypeCategory(m_nFileType));
        items.push_back(CategoryTitleItem(category));
        ScanPathTitleItem type;
        type.kind = ScanPathTitleItem::kFileType;
        const wchar_t* name = GetFileTypeName(m_nFileType);
        type.text = TranslateText(name ? name : L"其他类型");
        type.icon = FileCategoryIconSkin(category);
        type.category = category;
        type.fileType = m_nFileType;
        items.push_back(std::move(type));
    }
    bar->SetItems(std::move(items));
}

void ScanTreeController::OnTitleItemClick(const ScanPathTitleItem& item) {
    if (m_nViewMode == kViewSearch) {
        if (item.kind == ScanPathTitleItem::kSearchRoot) {
            m_searchNav.clear();
        } else if (item.kind == ScanPathTitleItem::kSearchEntry) {
            auto it = std::find_if(m_searchNav.begin(), m_searchNav.end(), [&](const ScanSearchHit& e) {
                return e.m_nPart == item.part && e.m_nNode == item.node;
            });
            if (it == m_searchNav.end()) return;
            // The clicked entry stays as the innermost one: with A, B and C entered, a click on A
            // drops B and C and lists A.
            m_searchNav.erase(it + 1, m_searchNav.end());
        } else {
            return;
        }
        RefreshSearchList();
        UpdatePathTitle();
        return;
    }
    if (item.kind == ScanPathTitleItem::kFolder && item.key != 0) {
        OpenFolderInTree(item.key);
    } else if (item.kind == ScanPathTitleItem::kCategory) {
        ShowPathTree(false);
        if (m_pClassifyAdapter) m_pClassifyAdapter->SelectCategory(item.category);
        ShowCategory(item.category);
        RedrawCategoryTree();
    } else if (item.kind == ScanPathTitleItem::kFileType) {
        SelectFileType(item.fileType);
    }
}

// Goes one step up: the search leaves its innermost folder, or ends when none was entered; a
// folder goes to its parent in the tree, a type to its category. From a category there is nowhere
// to go, so nothing happens.
void ScanTreeController::OnGoUp() {
    if (m_nViewMode == kViewSearch) {
        if (m_searchNav.empty()) {
            LeaveSearch();
            return;
        }
        m_searchNav.pop_back();
        RefreshSearchList();
        UpdatePathTitle();
        return;
    }
    if (m_bPathTreeShown) {
        // A partition's row has no parent to go to.
        HSTREEITEM item = m_pTreeAdapter && m_nFolderKey ? m_pTreeAdapter->FindItemByKey(m_nFolderKey) : 0;
        HSTREEITEM parent = item ? m_pTreeAdapter->GetParentItem(item) : 0;
        if (parent && parent != STVI_ROOT) OpenFolderInTree(m_pTreeAdapter->NodeOf(parent)->key);
        return;
    }
    if (m_nFileType >= 0) {
        const int category = static_cast<int>(GetFileTypeCategory(m_nFileType));
        if (m_pClassifyAdapter) m_pClassifyAdapter->SelectCategory(category);
        ShowCategory(category);
        RedrawCategoryTree();
    }
}

void ScanTreeController::LocateNode(uint64_t part, uint32_t node) {
    const IScanView& view = m_engine.GetView();
    NodeBrief brief;
    PartBrief partBrief;
    // Both are read before anything changes, so a node that cannot be read leaves the page as it
    // is.
    if (!view.GetNodeBrief(part, node, brief) || !view.GetPartBrief(part, partBrief)) return;
    if (m_pTreeAdapter) {
        ShowPathTree(true);
        ScanNodeKey key = MakeScanNodeKey(part, 0);
        for (uint32_t folder : GetAncestorFolders(view, part, node)) {
            const ScanNodeKey child = MakeScanNodeKey(part, folder);
            m_pTreeAdapter->ExpandToChild(key, child);
            key = child;
        }
    }
    // The partition's root folder goes by node 0 in the keys. With rootId 5, a parent of 5 becomes
    // 0 and a parent of 8 stays 8.
    const uint32_t parent = brief.parentId == partBrief.rootId ? 0 : brief.parentId;
    OpenFolderInTree(MakeScanNodeKey(part, parent));
    if (IScanFileList* list = m_parts.fileList.get()) {
        // Looked up once the folder is open and the list holds its rows; -1, as for a node the
        // filter hides, leaves the selection alone.
        const int row = list->FindRow(ScanNodeRef{part, node});
        if (row >= 0) {
            list->SetSingleSel(row);
            if (auto* listView = dynamic_cast<SListView*>(Find(L"lv_listview"))) listView->EnsureVisible(row);
        }
    }
}

void ScanTreeController::ShowListItemDetails(int row) {
    if (m_parts.detailsPanel) m_parts.detailsPanel->ShowListItem(row);
}

void ScanTreeController::OnTreeTabClick(bool pathTree) {
    if (m_parts.searchService) m_parts.searchService->Reset();
    SetSearchMode(false);
    // Switched before the checks below, since ValidateCategorySelection and ShowCurrentList go by
    // the tree on show. The result of ValidateCurrentFolder is not needed here: ShowCurrentList
    // checks again and clears the list on false.
    ShowPathTree(pathTree);
    if (pathTree) {
        ValidateCurrentFolder();
        m_nViewMode = m_nLastViewMode = kViewFolder;
        RedrawFolderTree();
    } else {
        ValidateCategorySelection();
        // Copied after the validation, which may have changed the mode.
        m_nLastViewMode = m_nViewMode;
        RedrawCategoryTree();
    }
    ShowCurrentList();
    UpdatePathTitle();
}
