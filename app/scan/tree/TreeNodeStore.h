#pragma once
// The folder tree's nodes, loaded one index at a time as the tree view asks for rows. A node that is
// expanded, holds an expanded child or is shown by a row window stays loaded; of the others at most
// 512 stay, least recently used first out. Each node keeps how many rows its subtree takes in the view,
// so that positions follow from counts without walking the results. UI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/scan/tree/TreeDataSources.h"

struct TreeNode {
    TreeNode* parent = nullptr;
    int64_t index = -1;       // in the parent
    int64_t childCount = -1;  // -1 until the data store has been asked
    bool expanded = false;
    int64_t rows = 1;  // rows of the subtree in the view, the node's own included; 1 while collapsed
    ScanNodeKey key = 0;
    std::unordered_map<int64_t, std::unique_ptr<TreeNode>> loaded;  // by index
    std::map<int64_t, TreeNode*> expandedChildren;                  // the loaded ones that are expanded
    std::array<uintptr_t, 7> itemData{};                            // what the tree view keeps per item
};

struct TreeRefreshResult {
    bool rootChanged = false;
    std::vector<TreeNode*> changed;
};

class TreeNodeStore {
public:
    static constexpr size_t kLruCapacity = 512;

    TreeNodeStore(ITreeDataStore* data, ITreeNodeDataAccessor<ScanTreeNodeViewData>* accessor);
    ~TreeNodeStore();
    TreeNodeStore(const TreeNodeStore&) = delete;
    TreeNodeStore& operator=(const TreeNodeStore&) = delete;

    TreeNode* Root() { return &m_root; }
    ITreeNodeDataAccessor<ScanTreeNodeViewData>* Accessor() const { return m_accessor; }
    // Called with a node just before it and its loaded subtree are freed (evicted, or replaced because
    // the results moved another folder to its index), so that whoever keeps its address forgets it.
    void SetDropListener(std::function<void(TreeNode*)> listener) { m_onDrop = std::move(listener); }

    int64_t GetChildCount(TreeNode* node);
    TreeNode* GetChild(TreeNode* node, int64_t index);
    void Touch(TreeNode* node);
    void Expand(TreeNode* node);
    void Collapse(TreeNode* node);
    // A row window that showed `oldNode` now shows `newNode` (either may be null). A node shown by
    // several row windows stays pinned until the last of them moves on.
    void SetRowNode(TreeNode* oldNode, TreeNode* newNode);
    TreeRefreshResult Refresh();

    // Visible order; null at either end.
    TreeNode* FirstVisible();
    TreeNode* LastVisible();
    TreeNode* NextVisible(TreeNode* node);
    TreeNode* PrevVisible(TreeNode* node);
    bool IsVisible(const TreeNode* node) const;

    // Row geometry: the row of a visible node (-1 for none or the root), the node at a row (loading
    // it; null past the last row), and the depth below the root (1 for a top-level node).
    int64_t RowOf(const TreeNode* node) const;
    TreeNode* NodeAtRow(int64_t row);
    static int Depth(const TreeNode* node);

    // The loaded node with a key, depth first from the root; null when none is loaded.
    TreeNode* FindLoaded(ScanNodeKey key);
    bool IsPinned(const TreeNode* node) const;
    size_t LoadedCount() const;
    size_t LruSize() const { return m_lru.size(); }

private:
    int64_t CountRows(TreeNode* node);
    void AddRowsToAncestors(TreeNode* node, int64_t delta);
    // Takes a loaded child out of its parent, tells the listener and frees it with its subtree.
    void Drop(TreeNode* child);
    // Takes a subtree out of every set and map of the store (it is already out of its parent's).
    void Forget(TreeNode* node);
    static void FreeSubtree(std::unique_ptr<TreeNode> node);
    void Unlink(TreeNode* node);
    // Replaces loaded children of `node` whose index is gone or now names another key; true if any.
    bool DropStaleChildren(TreeNode* node);
    ScanNodeKey ChildKey(TreeNode* node, int64_t index);

    ITreeDataStore* m_data;
    ITreeNodeDataAccessor<ScanTreeNodeViewData>* m_accessor;
    TreeNode m_root;
    std::list<TreeNode*> m_lru;  // most recently used first
    std::unordered_map<TreeNode*, std::list<TreeNode*>::iterator> m_lruIndex;
    std::unordered_set<TreeNode*> m_expanded;
    std::unordered_map<TreeNode*, int> m_shown;  // node -> row windows that show it
    std::unordered_map<TreeNode*, uint64_t> m_countCache;
    std::unordered_set<TreeNode*>* m_freedDuringRefresh = nullptr;
    std::function<void(TreeNode*)> m_onDrop;
};
