/*
 * Keeps each partition as a map from node id to node, which a test fills and edits while other
 * code reads it through the interface. A folder holds only the ids of its children, so a reader
 * walks from the root by fetching an id and then looking it up. Readers get copies, and the lock
 * lasts for one call only, so the tree may change between two calls. File contents are not
 * modelled: the reading calls report no data.
 */
#pragma once
// A small result model in memory behind the engine's read interface, for the file list's tests: one or
// more partitions, folders with their visible children in order, nodes that can be dropped. Reads may
// come from the list's sort thread while the test edits it, so every call takes one lock.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "belkor/ScanView.h"

class FakeScanView : public IScanView {
public:
    struct Node {
        NodeBrief brief;
        NodeStatusBrief status;
        std::vector<uint32_t> children;
    };
    // Each part uses this same root id, so top-level nodes are added with it as their parent. Id 0
    // is kept free: it means "no parent" in Add and "no child" in GetChildAt.
    static constexpr uint32_t kRoot = 5;

    explicit FakeScanView(uint64_t parts = 1) {
        for (uint64_t p = 0; p < parts; ++p) AddFolder(p, kRoot, 0, L"");
    }

    // Adds a node as the last visible child of its parent (none for the root).
    void AddFile(uint64_t part, uint32_t id, uint32_t parent, const std::wstring& name, uint64_t size = 0,
                 uint32_t type = 0, uint32_t modified = 0) {
        Add(part, id, parent, name, size, type, modified, false);
    }
    // bytes reaches only the status's visibleBytes; the folder's brief keeps size 0.
    void AddFolder(uint64_t part, uint32_t id, uint32_t parent, const std::wstring& name,
                   uint64_t bytes = 0) {
        Add(part, id, parent, name, bytes, 0, 0, true);
    }
    // The node is no longer live: no brief, and gone from its folder.
    void Drop(uint64_t part, uint32_t id) {
        std::lock_guard lock(m_mutex);
        auto& nodes = m_parts[part];
        // The parent id has to be copied out before the node is erased. Subscripting creates
        // missing entries, so id must be a node already added.
        const uint32_t parent = nodes[id].brief.parentId;
        std::erase(nodes[parent].children, id);
        nodes.erase(id);
    }
    // Takes the raw state, so a test can set values besides the 0 and 1 that SetNodeChecked
    // passes. Parents and children keep theirs.
    void SetChecked(uint64_t part, uint32_t id, uint32_t state) {
        std::lock_guard lock(m_mutex);
        m_parts[part][id].status.checkState = state;
    }

    uint64_t GetPartCount() const override {
        std::lock_guard lock(m_mutex);
        return m_parts.size();
    }
    bool GetPartBrief(uint64_t part, PartBrief& out) const override {
        std::lock_guard lock(m_mutex);
        if (!m_parts.contains(part)) return false;
        out.partIndex = part;
        out.rootId = kRoot;
        out.driveLetter = 0;
        out.displayName = L"Part" + std::to_wstring(part);
        return true;
    }
    bool GetNodeBrief(uint64_t part, uint32_t node, NodeBrief& out) const override {
        std::lock_guard lock(m_mutex);
        const Node* n = Find(part, node);
        if (!n) return false;
        out = n->brief;
        return true;
    }
    uint64_t GetChildCount(uint64_t part, uint32_t node) const override {
        std::lock_guard lock(m_mutex);
        const Node* n = Find(part, node);
        return n ? n->children.size() : 0;
    }
    uint32_t GetChildAt(uint64_t part, uint32_t node, uint64_t index) const override {
        std::lock_guard lock(m_mutex);
        const Node* n = Find(part, node);
        // The list may shrink after the caller read its count: with three children counted and one
        // dropped since, index 2 yields 0 instead of reading past the end.
        return n && index < n->children.size() ? n->children[index] : 0;
    }
    // Zero even where folders exist; they are found among the ordinary children by isFolder.
    uint64_t GetSubFolderCount(uint64_t, uint32_t) const override { return 0; }
    uint64_t GetAllChildCount(uint64_t part, uint32_t node) const override {
        // No lock here: GetChildCount takes it, and std::mutex must not be locked twice by one
        // thread.
        return GetChildCount(part, node);
    }
    uint32_t GetAllChildAt(uint64_t part, uint32_t node, uint64_t index) const override {
        return GetChildAt(part, node, index);
    }
    uint32_t GetSubFolderAt(uint64_t, uint32_t, uint64_t) const override { return 0; }
    void SetNodeChecked(uint64_t part, uint32_t node, bool checked) override {
        SetChecked(part, node, checked);
    }
    void SetNodesChecked(const uint64_t*, const uint32_t*, int, bool) override {}
    std::wstring GetLatestNodePath() const override { return {}; }
    int64_t GetCheckedFileSize() const override { return 0; }
    bool GetNodeStatus(uint64_t part, uint32_t node, NodeStatusBrief& out) const override {
        out = {};
        std::lock_guard lock(m_mutex);
        const Node* n = Find(part, node);
        if (!n) return false;
        out = n->status;
        return true;
    }
    bool OpenPartReader(uint64_t) override { return false; }
    uint32_t ReadNodeData(uint64_t, uint32_t, void*, uint64_t, uint32_t) override { return 0; }
    void ClosePartReader(uint64_t) override {}
    uint32_t ReadNodeDataCounted(uint64_t, uint32_t, void*, uint64_t, uint32_t,
                                 uint32_t& unreadable) override {
        unreadable = 0;
        return 0;
    }
    uint64_t GetNodeBytesBeyondEnd(uint64_t, uint32_t) override { return 0; }

private:
    void Add(uint64_t part, uint32_t id, uint32_t parent, const std::wstring& name, uint64_t size,
             uint32_t type, uint32_t modified, bool folder) {
        std::lock_guard lock(m_mutex);
        // Creates the node, or fills in one that a child added earlier had created as its parent,
        // keeping the children listed so far.
        Node& n = m_parts[part][id];
        n.brief.nodeId = id;
        n.brief.parentId = parent;
        n.brief.name = name;
        n.brief.size = folder ? 0 : size;
        n.brief.typeId = type;
        n.brief.modified = modified;
        n.brief.isFolder = folder;
        n.brief.kind = folder ? 3 : 1;
        n.status.valid = 1;
        n.status.isFolder = folder;
        n.status.visibleBytes = size;
        n.status.visibleFiles = folder ? 0 : 1;
        if (parent != 0) m_parts[part][parent].children.push_back(id);
    }
    // Call with m_mutex held, and use the pointer only until it is released. find, unlike
    // subscripting, leaves the maps unchanged for unknown ids.
    const Node* Find(uint64_t part, uint32_t node) const {
        const auto p = m_parts.find(part);
        if (p == m_parts.end()) return nullptr;
        const auto n = p->second.find(node);
        return n == p->second.end() ? nullptr : &n->second;
    }

    mutable std::mutex m_mutex;
    std::map<uint64_t, std::map<uint32_t, Node>> m_parts;
};
