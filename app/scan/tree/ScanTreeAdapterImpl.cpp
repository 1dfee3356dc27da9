/*
 * Maps tree items to and from the addresses of nodes loaded in the store, and passes the store's
 * changes on to the views. A view's calls come in as items, are turned into nodes by NodeOf,
 * answered by the store and turned back by ItemOf. getView records in m_rows which node a row
 * shows, and the click handlers look it up there when they run. When the store drops a node,
 * OnNodeDropping takes it out of m_rows and out of the list Refresh is working through before the
 * memory goes, since both hold raw addresses.
 */
#include "app/scan/tree/ScanTreeAdapterImpl.h"

#include "app/scan/tree/TreeRowParts.h"
#include "belkor/ScanView.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/STreeView.h"

using namespace SOUI;

ScanTreeAdapterImpl::ScanTreeAdapterImpl(IFolderTreeOwner* owner, ITreeDataStore* data,
                                         ITreeNodeDataAccessor<ScanTreeNodeViewData>* accessor)
    : m_owner(owner), m_store(data, accessor) {
    m_store.SetDropListener([this](TreeNode* node) { OnNodeDropping(node); });
}

// The store's root is the node without a parent, so a missing parent selects STVI_ROOT; a null
// node becomes item 0, meaning no item.
HSTREEITEM ScanTreeAdapterImpl::ItemOf(TreeNode* node) const {
    if (!node) return 0;
    return node->parent ? reinterpret_cast<HSTREEITEM>(node) : STVI_ROOT;
}

// The item is cast without a check, so it must be 0, the root item or the address of a node that
// is still loaded.
TreeNode* ScanTreeAdapterImpl::NodeOf(HSTREEITEM item) {
    if (item == 0) return nullptr;
    return item == STVI_ROOT ? m_store.Root() : reinterpret_cast<TreeNode*>(item);
}

void ScanTreeAdapterImpl::OnNodeDropping(TreeNode* node) {
    // Rows that show the node or a node below it forget it; so does every view. A row still waiting
    // in a view's update to be kept or recycled loses its item too, so that a new node made at the
    // same address is never taken for the old one.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        bool under = false;
        // Climbs from the shown node towards the root; the parent links are still whole, because
        // the store calls this before it unhooks the node.
        for (const TreeNode* n = it->second; n && !under; n = n->parent) under = n == node;
        if (!under) {
            ++it;
            continue;
        }
        if (it->first->GetItemIndex() == static_cast<std::intptr_t>(ItemOf(it->second)))
            it->first->SetItemIndex(0);
        it = m_rows.erase(it);
    }
    // Set while Refresh is announcing; a waiting node at or below the dropped one would otherwise
    // be announced by a freed address.
    if (m_unannounced)
        std::erase_if(*m_unannounced, [node](const TreeNode* pending) {
            for (const TreeNode* n = pending; n; n = n->parent)
                if (n == node) return true;
            return false;
        });
    notifyItemDeleting(ItemOf(node));
}

bool ScanTreeAdapterImpl::Refresh() {
    TreeRefreshResult r = m_store.Refresh();
    const bool changed = r.rootChanged || !r.changed.empty();
    // A view told of one branch walks the tree and may drop other changed nodes (a sibling that moved):
    // those go from the list before they are announced.
    std::vector<TreeNode*> unannounced(r.changed.rbegin(), r.changed.rend());
    m_unannounced = &unannounced;
    // The list was filled backwards, so taking from its end keeps the store's order. Each node is
    // taken off before its call, so a drop during that call has to search just the ones still
    // waiting.
    while (!unannounced.empty()) {
        TreeNode* node = unannounced.back();
        unannounced.pop_back();
        notifyBranchChanged(ItemOf(node));
    }
    // Cleared before the local list goes out of scope, or a later drop would write to it.
    m_unannounced = nullptr;
    if (r.rootChanged) notifyBranchInvalidated(STVI_ROOT);
    return changed;
}

HSTREEITEM ScanTreeAdapterImpl::FindLoadedByKey(ScanNodeKey key) {
    return ItemOf(m_store.FindLoaded(key));
}

HSTREEITEM ScanTreeAdapterImpl::FindTopLevelByKey(ScanNodeKey key) {
    if (key == 0) return 0;
    TreeNode* root = m_store.Root();
    for (int64_t i = 0, n = m_store.GetChildCount(root); i < n; ++i)
        if (TreeNode* top = m_store.GetChild(root, i); top && top->key == key) return ItemOf(top);
    return 0;
}

// Looks among the loaded nodes first, which loads nothing, then goes through the top-level
// entries. A deeper folder that is not loaded gives 0.
HSTREEITEM ScanTreeAdapterImpl::FindItemByKey(ScanNodeKey key) {
    if (key == 0) return 0;
    if (HSTREEITEM item = FindLoadedByKey(key)) return item;
    return FindTopLevelByKey(key);
}

// The child returned is recently used but not pinned by this call, so later loads may free it.
HSTREEITEM ScanTreeAdapterImpl::ExpandToChild(ScanNodeKey parentKey, ScanNodeKey childKey) {
    if (parentKey == 0 || childKey == 0) return 0;
    HSTREEITEM parentItem = FindItemByKey(parentKey);
    if (!parentItem) return 0;
    ExpandItem(parentItem, TVC_EXPAND);
    TreeNode* parent = NodeOf(parentItem);  // expanded now, so it stays loaded while children load
    for (int64_t i = 0, n = m_store.GetChildCount(parent); i < n; ++i)
        if (TreeNode* child = m_store.GetChild(parent, i); child && child->key == childKey)
            return ItemOf(child);
    return 0;
}

std::uintptr_t ScanTreeAdapterImpl::GetItemDataByIndex(HSTREEITEM item, int index) {
    TreeNode* node = NodeOf(item);
    if (!node || index < 0 || index >= TVDATA_COUNT) return 0;
    if (index == TVDATA_EXPANDED) return node->expanded ? 1 : 0;
    return node->itemData[index];
}

void ScanTreeAdapterImpl::SetItemDataByIndex(HSTREEITEM item, int index, std::uintptr_t value) {
    TreeNode* node = NodeOf(item);
    if (!node || index < 0 || index >= TVDATA_COUNT) return;
    // The expanded flag lives in the node, not in an itemData slot; writing it goes through
    // SetItemExpanded so that row counts and views follow.
    if (index == TVDATA_EXPANDED)
        SetItemExpanded(item, value != 0);
    else
        node->itemData[index] = value;
}

HSTREEITEM ScanTreeAdapterImpl::GetParentItem(HSTREEITEM item) {
    TreeNode* node = NodeOf(item);
    return node && node->parent ? ItemOf(node->parent) : 0;
}

// A null node has zero children, so item 0 gives 0 without a check of its own.
HSTREEITEM ScanTreeAdapterImpl::GetFirstChildItem(HSTREEITEM item) {
    TreeNode* node = NodeOf(item);
    return m_store.GetChildCount(node) > 0 ? ItemOf(m_store.GetChild(node, 0)) : 0;
}

HSTREEITEM ScanTreeAdapterImpl::GetLastChildItem(HSTREEITEM item) {
    TreeNode* node = NodeOf(item);
    const int64_t n = m_store.GetChildCount(node);
    return n > 0 ? ItemOf(m_store.GetChild(node, n - 1)) : 0;
}

HSTREEITEM ScanTreeAdapterImpl::GetPrevSiblingItem(HSTREEITEM item) {
    TreeNode* node = NodeOf(item);
    if (!node || !node->parent || node->index == 0) return 0;
    return ItemOf(m_store.GetChild(node->parent, node->index - 1));
}

HSTREEITEM ScanTreeAdapterImpl::GetNextSiblingItem(HSTREEITEM item) {
    TreeNode* node = NodeOf(item);
    // With three children, index 2 gives 2 + 1 >= 3 and so no next sibling.
    if (!node || !node->parent || node->index + 1 >= m_store.GetChildCount(node->parent)) return 0;
    return ItemOf(m_store.GetChild(node->parent, node->index + 1));
}

bool ScanTreeAdapterImpl::HasChildren(HSTREEITEM item) {
    return m_store.GetChildCount(NodeOf(item)) > 0;
}
// Visible means that no ancestor is collapsed, not that the row is scrolled into sight.
bool ScanTreeAdapterImpl::IsItemVisible(HSTREEITEM item) {
    return m_store.IsVisible(NodeOf(item));
}
HSTREEITEM ScanTreeAdapterImpl::GetFirstVisibleItem() {
    return ItemOf(m_store.FirstVisible());
}
HSTREEITEM ScanTreeAdapterImpl::GetLastVisibleItem() {
    return ItemOf(m_store.LastVisible());
}
HSTREEITEM ScanTreeAdapterImpl::GetPrevVisibleItem(HSTREEITEM item) {
    return ItemOf(m_store.PrevVisible(NodeOf(item)));
}
HSTREEITEM ScanTreeAdapterImpl::GetNextVisibleItem(HSTREEITEM item) {
    return ItemOf(m_store.NextVisible(NodeOf(item)));
}

bool ScanTreeAdapterImpl::ChangeExpanded(TreeNode* node, bool expanded) {
    // The root has no parent and stays expanded; asking for the state a node already has sends no
    // notice.
    if (!node || !node->parent || node->expanded == expanded) return false;
    if (expanded)
        m_store.Expand(node);
    else
        m_store.Collapse(node);
    // The store is already up to date here, so a view that asks for rows during the call gets the
    // new ones. The state has just flipped, so !expanded is the old one.
    notifyBranchExpandChanged(ItemOf(node), !expanded, expanded);
    return true;
}

void ScanTreeAdapterImpl::ExpandItem(HSTREEITEM item, win::UINT code) {
    TreeNode* node = NodeOf(item);
    if (!node || code < TVC_COLLAPSE || code > TVC_TOGGLE) return;
    // For TVC_TOGGLE on an expanded node both tests fail, and the resulting false collapses it.
    ChangeExpanded(node, code == TVC_EXPAND || (code == TVC_TOGGLE && !node->expanded));
}

bool ScanTreeAdapterImpl::IsItemExpanded(HSTREEITEM item) {
    TreeNode* node = NodeOf(item);
    return node && node->expanded;
}

void ScanTreeAdapterImpl::SetItemExpanded(HSTREEITEM item, bool expanded) {
    ChangeExpanded(NodeOf(item), expanded);
}

TreeNode* ScanTreeAdapterImpl::RowNode(SItemPanel* panel) const {
    auto it = m_rows.find(panel);
    return it == m_rows.end() ? nullptr : it->second;
}

// The handlers keep the panel, not the node, because a row window is reused for other nodes; the
// node is looked up at click time.
void ScanTreeAdapterImpl::BindRowEvents(SItemPanel* panel) {
    // A click on the row, from the mouse (it comes up from "tree_item_row") or from the keys that move the
    // tree's selection, opens its folder; the row's buttons keep their clicks to themselves.
    panel->SubscribeEvent(EVT_CMD, Subscriber([this, panel](EventArgs*) {
                              if (TreeNode* node = RowNode(panel)) {
                                  m_owner->OpenFolder(node->key);
                                  // The mark of the open folder moves from one row to another, so
                                  // the whole tree is invalidated.
                                  notifyBranchInvalidated(STVI_ROOT);
                              }
                              return true;
                          }));
    BindRowExpandButton(panel);
    if (SWindow* check = panel->FindChildByName(L"btn_check"))
        check->SubscribeEvent(EVT_CMD, Subscriber([this, panel](EventArgs* e) {
                                  e->bubbleUp = false;  // a check, not a click on the row
                                  TreeNode* node = RowNode(panel);
                                  if (node && m_owner->ToggleNodeCheck(node->key))
                                      notifyBranchInvalidated(STVI_ROOT);
                                  return true;
                              }));
}

// Reads the state from the owner's present scan view, not from the accessor's row data. No view, a
// key without a partition or a folder without a status gives None.
CheckState ScanTreeAdapterImpl::LiveCheckState(ScanNodeKey key) {
    IScanView* view = m_owner ? m_owner->GetScanView() : nullptr;
    uint64_t part = 0;
    uint32_t node = 0;
    NodeStatusBrief status;
    if (!view || !ScanNodeKeyHasPart(key) || !ResolveScanNodeKey(*view, key, part, node) ||
        !view->GetNodeStatus(part, node, status))
        return CheckState::None;
    return CheckStateOf(status.checkState);
}

void ScanTreeAdapterImpl::getView(HSTREEITEM item, SItemPanel* panel, pugi::xml_node xmlTemplate) {
    if (!panel) return;
    // A panel without children is new. Binding again on a reused one would add second handlers,
    // and one click on the check button would toggle twice.
    if (panel->GetChildrenCount() == 0) {
        panel->InitFromXml(xmlTemplate);
        BindRowEvents(panel);
    }
    TreeNode* node = NodeOf(item);
    if (!node || !node->parent) return;
    // This may free other nodes, so it comes before the row's old node is looked up; if that one
    // goes, OnNodeDropping has already cleared it from m_rows.
    m_store.Touch(node);
    // The row takes the node (and pins it) before anything below can load or free nodes.
    TreeNode* old = RowNode(panel);
    m_rows[panel] = node;
    // Releasing the old node may free it, and by then the row already maps to the new one.
    // Refilling a row with the same node changes nothing, so the row is counted once.
    m_store.SetRowNode(old, node);

    ShowRowExpandButton(panel, m_store.GetChildCount(node) > 0, node->expanded);
    ScanTreeNodeViewData data;
    if (ITreeNodeDataAccessor<ScanTreeNodeViewData>* accessor = m_store.Accessor())
        accessor->GetNodeData(node->key, data);
    const bool current = m_owner && m_owner->GetCurrentFolderKey() == node->key;
    if (SWindow* row = panel->FindChildByName(L"tree_item_row")) row->SetCheck(current);
    // The keys act on the row that shows the open folder.
    if (auto* view = dynamic_cast<STreeView*>(panel->GetParent()); view && current) view->SetSel(item);
    if (SWindow* icon = panel->FindChildByName(L"img_icon"))
        icon->SetAttribute(L"skin", ScanNodeKeyNode(node->key) != 0 ? L"page_scan_ic_scan_type_folder"
                                                                    : L"page_scan_ic_scan_type_disk_system");
    // A count of zero leaves the text blank.
    if (SWindow* number = panel->FindChildByName(L"txt_number"))
        number->SetWindowText(data.visibleFiles ? std::to_wstring(data.visibleFiles) : std::wstring());
    if (SWindow* name = panel->FindChildByName(L"txt_filename"))
        name->SetWindowText(data.name.empty() ? L"(noname)" : data.name);
    ShowRowCheckState(panel, LiveCheckState(node->key));
}
