#pragma once
// The folder tree of the scan page as the toolkit's tree view sees it: items are the addresses of the
// store's loaded nodes (the store's root is the view's root item), rows are filled from the node's
// data, and a refresh becomes change notifications. A node the store frees is announced to the views
// first, so that no view keeps its address.

#include <unordered_map>
#include <vector>

#include "app/scan/tree/ResultTreeOwner.h"
#include "app/scan/tree/TreeNodeStore.h"
#include "soui/controls/STreeAdapter.h"

namespace SOUI {
struct EventArgs;
}

class ScanTreeAdapterImpl : public SOUI::TvAdatperImpl<SOUI::ITvAdapter> {
public:
    ScanTreeAdapterImpl(IFolderTreeOwner* owner, ITreeDataStore* data,
                        ITreeNodeDataAccessor<ScanTreeNodeViewData>* accessor);

    TreeNodeStore& Store() { return m_store; }
    SOUI::HSTREEITEM ItemOf(TreeNode* node) const;
    TreeNode* NodeOf(SOUI::HSTREEITEM item);

    // Re-reads counts and top-level entries; true when anything the view shows changed.
    bool Refresh();
    SOUI::HSTREEITEM FindItemByKey(ScanNodeKey key);
    SOUI::HSTREEITEM FindLoadedByKey(ScanNodeKey key);
    SOUI::HSTREEITEM FindTopLevelByKey(ScanNodeKey key);
    // Expands the parent's item and finds its child with the key (loading children in order).
    SOUI::HSTREEITEM ExpandToChild(ScanNodeKey parentKey, ScanNodeKey childKey);

    std::uintptr_t GetItemDataByIndex(SOUI::HSTREEITEM item, int index) override;
    void SetItemDataByIndex(SOUI::HSTREEITEM item, int index, std::uintptr_t value) override;
    SOUI::HSTREEITEM GetParentItem(SOUI::HSTREEITEM item) override;
    SOUI::HSTREEITEM GetFirstChildItem(SOUI::HSTREEITEM item) override;
    SOUI::HSTREEITEM GetLastChildItem(SOUI::HSTREEITEM item) override;
    SOUI::HSTREEITEM GetPrevSiblingItem(SOUI::HSTREEITEM item) override;
    SOUI::HSTREEITEM GetNextSiblingItem(SOUI::HSTREEITEM item) override;
    bool HasChildren(SOUI::HSTREEITEM item) override;
    bool IsItemVisible(SOUI::HSTREEITEM item) override;
    SOUI::HSTREEITEM GetFirstVisibleItem() override;
    SOUI::HSTREEITEM GetLastVisibleItem() override;
    SOUI::HSTREEITEM GetPrevVisibleItem(SOUI::HSTREEITEM item) override;
    SOUI::HSTREEITEM GetNextVisibleItem(SOUI::HSTREEITEM item) override;
    void ExpandItem(SOUI::HSTREEITEM item, win::UINT code) override;
    bool IsItemExpanded(SOUI::HSTREEITEM item) override;
    void SetItemExpanded(SOUI::HSTREEITEM item, bool expanded) override;
    void getView(SOUI::HSTREEITEM item, SOUI::SItemPanel* panel, pugi::xml_node xmlTemplate) override;

protected:
    ~ScanTreeAdapterImpl() override = default;

private:
    // Expands or collapses a node and tells the views; false when the state did not change.
    bool ChangeExpanded(TreeNode* node, bool expanded);
    void OnNodeDropping(TreeNode* node);
    void BindRowEvents(SOUI::SItemPanel* panel);
    TreeNode* RowNode(SOUI::SItemPanel* panel) const;
    CheckState LiveCheckState(ScanNodeKey key);

    IFolderTreeOwner* m_owner;
    TreeNodeStore m_store;
    std::unordered_map<SOUI::SItemPanel*, TreeNode*> m_rows;  // the node each row window shows
    // While a refresh announces its changed nodes: those not announced yet.
    std::vector<TreeNode*>* m_unannounced = nullptr;
};
