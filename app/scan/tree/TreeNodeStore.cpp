/*
 * Loads the folder tree node by node as indices are asked for, and keeps row counts so that rows
 * can be numbered without loading them all. An expanded node holds the rows it takes up, itself
 * included; Expand, Collapse, Drop and Refresh pass differences up through expanded ancestors, and
 * RowOf and NodeAtRow rely on these sums. A node that is collapsed, not shown and without expanded
 * children can wait in a least-recently-used list, from whose far end Touch frees nodes. A pointer
 * from GetChild therefore lasts only while its node is pinned or recent.
 */
#include "app/scan/tree/TreeNodeStore.h"

#include <algorithm>

TreeNodeStore::TreeNodeStore(ITreeDataStore* data, ITreeNodeDataAccessor<ScanTreeNodeViewData>* accessor)
    : m_data(data), m_accessor(accessor) {
    // The root takes no row, and Collapse refuses it. Its count starts at 0, not at a negative
    // value for not yet read, so the tree is empty until the first Refresh.
    m_root.expanded = true;
    m_root.childCount = 0;
    m_root.rows = 0;
}

TreeNodeStore::~TreeNodeStore() {
    // The drop listener is not called here: the adapter declares m_rows after the store, so that
    // map is already destroyed by now.
    for (auto& [index, child] : m_root.loaded) FreeSubtree(std::move(child));
}

void TreeNodeStore::FreeSubtree(std::unique_ptr<TreeNode> node) {
    // Through a work list: a deep chain of loaded folders must not recurse.
    std::vector<std::unique_ptr<TreeNode>> todo;
    todo.push_back(std::move(node));
    while (!todo.empty()) {
        std::unique_ptr<TreeNode> x = std::move(todo.back());
        todo.pop_back();
        // The children leave x before it is destroyed, so its destructor goes no deeper.
        for (auto& [index, child] : x->loaded) todo.push_back(std::move(child));
    }
}

int64_t TreeNodeStore::GetChildCount(TreeNode* node) {
    if (!node) return 0;
    // A negative count means not read yet. The cap leaves room for adding 1 to a count or an
    // index.
    if (node->childCount < 0) {
        uint64_t n = 0;
        if (m_data) n = node == &m_root ? m_data->GetRootCount() : m_data->GetChildCount(node->key);
        node->childCount = static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX / 2));
    }
    return node->childCount;
}

ScanNodeKey TreeNodeStore::ChildKey(TreeNode* node, int64_t index) {
    if (!m_data) return 0;
    return node == &m_root ? m_data->GetRootKey(index) : m_data->GetChildKey(node->key, index);
}

TreeNode* TreeNodeStore::GetChild(TreeNode* node, int64_t index) {
    if (!node || index < 0 || index >= GetChildCount(node)) return nullptr;
    // The key is read again on each call, which is how a changed order of folders is noticed.
    const ScanNodeKey key = ChildKey(node, index);
    if (key == 0) return nullptr;
    if (auto it = node->loaded.find(index); it != node->loaded.end()) {
        if (it->second->key == key) {
            Touch(it->second.get());
            return it->second.get();
        }
        // The results moved another folder to this index: the old node goes, with its expanded state.
        Drop(it->second.get());
    }
    auto made = std::make_unique<TreeNode>();
    TreeNode* child = made.get();
    child->parent = node;
    child->index = index;
    child->key = key;
    node->loaded.emplace(index, std::move(made));
    // This may free nodes at the far end of the list, so a caller that walks many children first
    // pins their parent.
    Touch(child);
    return child;
}

// An expanded child pins its parent, because freeing the parent would free the child and its
// expanded state too.
bool TreeNodeStore::IsPinned(const TreeNode* node) const {
    return node == &m_root || node->expanded || !node->expandedChildren.empty() ||
           m_shown.count(const_cast<TreeNode*>(node));
}

void TreeNodeStore::Unlink(TreeNode* node) {
    if (auto it = m_lruIndex.find(node); it != m_lruIndex.end()) {
        m_lru.erase(it->second);
        m_lruIndex.erase(it);
    }
}

void TreeNodeStore::Touch(TreeNode* node) {
    if (!node || node == &m_root) return;
    Unlink(node);
    // A pinned node stays out of the list and returns to it when touched after its pin has gone.
    if (IsPinned(node)) return;
    m_lru.push_front(node);
    m_lruIndex[node] = m_lru.begin();
    while (m_lru.size() > kLruCapacity) {
        // Taken off the list first, because Drop can touch the parent and so enter this loop
        // again.
        TreeNode* last = m_lru.back();
        m_lru.pop_back();
        m_lruIndex.erase(last);
        // Expand unlinks the node but not its parent, so a listed node can have become pinned
        // since; it then just leaves the list.
        if (!IsPinned(last)) Drop(last);
    }
}

// A folder with three children, one of them expanded with two of its own (3 rows), gives 1 + 3 +
// (3 - 1) = 6. Collapsed children need not be loaded, since each is one row.
int64_t TreeNodeStore::CountRows(TreeNode* node) {
    int64_t rows = GetChildCount(node) + (node == &m_root ? 0 : 1);
    for (const auto& [index, child] : node->expandedChildren) rows += child->rows - 1;
    return rows;
}

void TreeNodeStore::AddRowsToAncestors(TreeNode* node, int64_t delta) {
    if (delta == 0) return;
    for (TreeNode* p = node->parent; p; p = p->parent) {
        // When that ancestor is expanded later, CountRows picks up the rows of its expanded
        // children.
        if (!p->expanded) break;  // a collapsed ancestor keeps its one row
        p->rows += delta;
    }
}

// Expanding a folder with four collapsed children takes its rows from 1 to 5 and adds 4 to each
// ancestor below the first collapsed one.
void TreeNodeStore::Expand(TreeNode* node) {
    if (!node || node == &m_root || node->expanded) return;
    node->expanded = true;
    m_expanded.insert(node);
    Unlink(node);
    const int64_t old = node->rows;
    node->rows = CountRows(node);
    if (node->parent) node->parent->expandedChildren[node->index] = node;
    AddRowsToAncestors(node, node->rows - old);
}

// The node keeps its own expandedChildren, so while it stays loaded, expanding it again brings
// back the folders opened below it.
void TreeNodeStore::Collapse(TreeNode* node) {
    if (!node || node == &m_root || !node->expanded) return;
    const int64_t old = node->rows;
    node->expanded = false;
    node->rows = 1;
    if (node->parent) node->parent->expandedChildren.erase(node->index);
    m_expanded.erase(node);
    AddRowsToAncestors(node, 1 - old);
    Touch(node);
    // Its parent may have lost its last expanded child and with it its pin.
    if (node->parent) Touch(node->parent);
}

void TreeNodeStore::SetRowNode(TreeNode* oldNode, TreeNode* newNode) {
    if (oldNode == newNode) return;
    // The new node is pinned before the old one is released, since releasing may free nodes. A
    // count is kept because several rows can show one node.
    if (newNode) {
        ++m_shown[newNode];
        Unlink(newNode);
    }
    if (oldNode) {
        auto it = m_shown.find(oldNode);
        if (it != m_shown.end() && --it->second <= 0) {
            m_shown.erase(it);
            Touch(oldNode);
        }
    }
}

void TreeNodeStore::Drop(TreeNode* child) {
    TreeNode* parent = child->parent;
    // Done while the parent link is whole. The index itself keeps one row, so a child of 5 rows
    // takes 4 from its ancestors.
    if (child->expanded) AddRowsToAncestors(child, 1 - child->rows);
    if (m_onDrop) m_onDrop(child);
    parent->expandedChildren.erase(child->index);
    auto it = parent->loaded.find(child->index);
    // Keeps the subtree alive while Forget walks it.
    std::unique_ptr<TreeNode> owned = std::move(it->second);
    parent->loaded.erase(it);
    Forget(child);
    FreeSubtree(std::move(owned));
    // The parent may have lost its last expanded child and with it its pin.
    if (parent != &m_root && !IsPinned(parent) && !m_lruIndex.count(parent)) Touch(parent);
}

// Clears the whole subtree from the tables keyed by address; a later node at the same address
// would otherwise inherit the entries.
void TreeNodeStore::Forget(TreeNode* node) {
    std::vector<TreeNode*> todo{node};
    while (!todo.empty()) {
        TreeNode* x = todo.back();
        todo.pop_back();
        Unlink(x);
        m_expanded.erase(x);
        m_shown.erase(x);
        m_countCache.erase(x);
        if (m_freedDuringRefresh) m_freedDuringRefresh->insert(x);
        for (auto& [index, c] : x->loaded) todo.push_back(c.get());
    }
}

bool TreeNodeStore::DropStaleChildren(TreeNode* node) {
    // Collected first, because Drop erases from the map being walked. The node's childCount must
    // be fresh, as it decides which indices are past the end.
    std::vector<TreeNode*> stale;
    for (auto& [index, child] : node->loaded)
        if (index >= node->childCount || ChildKey(node, index) != child->key) stale.push_back(child.get());
    for (TreeNode* child : stale) Drop(child);
    return !stale.empty();
}

TreeRefreshResult TreeNodeStore::Refresh() {
    TreeRefreshResult result;
    if (!m_data) return result;
    m_data->Reload();
    std::unordered_set<TreeNode*> freed;
    m_freedDuringRefresh = &freed;

    const int64_t rootRowsBefore = m_root.rows;
    const int64_t rootCount = static_cast<int64_t>(m_data->GetRootCount());
    bool rootChanged = rootCount != m_root.childCount;
    m_root.childCount = rootCount;
    // A partition that became non-empty ahead of listed ones shifts the top level: the nodes at the
    // shifted indices go now, before any view walks them.
    if (DropStaleChildren(&m_root)) rootChanged = true;

    // Copied, because Drop erases from both tables during the loop.
    std::vector<TreeNode*> targets(m_expanded.begin(), m_expanded.end());
    for (const auto& [node, rows] : m_shown)
        if (!m_expanded.count(node)) targets.push_back(node);
    std::vector<TreeNode*> changed;
    for (TreeNode* node : targets) {
        // Dropping one target's stale children may free another target; the set is searched by
        // address alone, so the freed node is not read.
        if (freed.count(node) || node == &m_root) continue;
        bool nodeChanged = false;
        const int64_t count = static_cast<int64_t>(m_data->GetChildCount(node->key));
        if (count != node->childCount) {
            node->childCount = count;
            nodeChanged = true;
        }
        if (DropStaleChildren(node)) nodeChanged = true;
        // The order of targets does not matter: a child handled earlier is already in CountRows,
        // and one handled later adds just its own difference.
        if (node->expanded) {
            const int64_t old = node->rows;
            node->rows = CountRows(node);
            AddRowsToAncestors(node, node->rows - old);
        }
        if (ScanTreeNodeViewData data; m_accessor && m_accessor->GetNodeData(node->key, data)) {
            // A node without a cached count is reported as changed, so a row is reported on the
            // first refresh after it appears.
            auto cached = m_countCache.find(node);
            if (cached == m_countCache.end() || cached->second != data.visibleFiles) {
                m_countCache[node] = data.visibleFiles;
                nodeChanged = true;
            }
        }
        if (nodeChanged) changed.push_back(node);
    }
    m_freedDuringRefresh = nullptr;
    // A node can be listed as changed and then freed along with an ancestor handled after it.
    for (TreeNode* node : changed)
        if (!freed.count(node)) result.changed.push_back(node);

    m_root.rows = CountRows(&m_root);
    result.rootChanged = rootChanged || m_root.rows != rootRowsBefore;
    // Counts of nodes no longer expanded or shown go, so such a node is reported again when it
    // returns.
    for (auto it = m_countCache.begin(); it != m_countCache.end();)
        it = m_expanded.count(it->first) || m_shown.count(it->first) ? std::next(it) : m_countCache.erase(it);
    return result;
}

TreeNode* TreeNodeStore::FirstVisible() {
    return GetChild(&m_root, 0);
}

TreeNode* TreeNodeStore::LastVisible() {
    // An empty tree asks for index -1, which GetChild answers with null.
    TreeNode* node = GetChild(&m_root, GetChildCount(&m_root) - 1);
    while (node && node->expanded && GetChildCount(node) > 0) node = GetChild(node, GetChildCount(node) - 1);
    return node;
}

TreeNode* TreeNodeStore::NextVisible(TreeNode* node) {
    if (!node || node == &m_root) return nullptr;
    if (node->expanded && GetChildCount(node) > 0) return GetChild(node, 0);
    // Climbs until a node has a next sibling; from the last visible row it reaches the root and
    // the result is null.
    for (TreeNode* n = node; n && n != &m_root; n = n->parent)
        if (n->index + 1 < GetChildCount(n->parent)) return GetChild(n->parent, n->index + 1);
    return nullptr;
}

TreeNode* TreeNodeStore::PrevVisible(TreeNode* node) {
    if (!node || node == &m_root) return nullptr;
    if (node->index == 0) return node->parent == &m_root ? nullptr : node->parent;
    // When the previous sibling is expanded, the row above is its deepest last descendant, not the
    // sibling itself.
    TreeNode* prev = GetChild(node->parent, node->index - 1);
    while (prev && prev->expanded && GetChildCount(prev) > 0) prev = GetChild(prev, GetChildCount(prev) - 1);
    return prev;
}

// Looks at ancestors alone, so a collapsed node can be visible.
bool TreeNodeStore::IsVisible(const TreeNode* node) const {
    if (!node) return false;
    for (const TreeNode* p = node->parent; p && p != &m_root; p = p->parent)
        if (!p->expanded) return false;
    return true;
}

// Adds at each level the siblings before the node, the extra rows of expanded ones and the
// parent's own row. With two top-level folders, both expanded with two children, the last child of
// the second gives 1 + 1, then 1 + (3 - 1), which makes row 5.
int64_t TreeNodeStore::RowOf(const TreeNode* node) const {
    if (!node || node == &m_root) return -1;
    int64_t rows = 0;
    for (const TreeNode* n = node; n && n != &m_root; n = n->parent) {
        rows += n->index;
        const auto& siblings = n->parent->expandedChildren;
        for (auto it = siblings.begin(); it != siblings.end() && it->first < n->index; ++it)
            rows += it->second->rows - 1;
        if (n->parent != &m_root) rows += 1;
    }
    return rows;
}

// The reverse of RowOf: i is the next child index not yet passed and n the rows left from there.
// For row 5 in the same tree, the first folder uses 3 and leaves 2; that falls inside the second,
// whose own row takes 1, so its child 1 is returned.
TreeNode* TreeNodeStore::NodeAtRow(int64_t row) {
    if (row < 0) return nullptr;
    TreeNode* node = &m_root;
    int64_t n = row;
    for (;;) {
        int64_t i = 0;
        TreeNode* descend = nullptr;
        for (const auto& [a, child] : node->expandedChildren) {
            if (n < a - i) return GetChild(node, i + n);
            n -= a - i;
            i = a;
            if (n == 0) return GetChild(node, a);
            if (n < child->rows) {
                descend = child;
                n -= 1;
                break;
            }
            n -= child->rows;
            i = a + 1;
        }
        if (!descend) return i + n < GetChildCount(node) ? GetChild(node, i + n) : nullptr;
        node = descend;
    }
}

// The root has depth 0 and a top-level node depth 1.
int TreeNodeStore::Depth(const TreeNode* node) {
    int depth = 0;
    for (const TreeNode* n = node; n && n->parent; n = n->parent) ++depth;
    return depth;
}

// Searches what is loaded, collapsed branches included, without loading or touching a node.
TreeNode* TreeNodeStore::FindLoaded(ScanNodeKey key) {
    if (key == 0) return nullptr;
    std::vector<TreeNode*> todo{&m_root};
    while (!todo.empty()) {
        TreeNode* node = todo.back();
        todo.pop_back();
        if (node->key == key) return node;
        for (auto& [index, child] : node->loaded) todo.push_back(child.get());
    }
    return nullptr;
}

size_t TreeNodeStore::LoadedCount() const {
    size_t count = 0;
    std::vector<const TreeNode*> todo{&m_root};
    while (!todo.empty()) {
        const TreeNode* node = todo.back();
        todo.pop_back();
        // The comparison adds 1 for each node except the root.
        count += node != &m_root;
        for (const auto& [index, child] : node->loaded) todo.push_back(child.get());
    }
    return count;
}
