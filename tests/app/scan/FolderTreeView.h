#pragma once
// A scan view double for the folder tree: partitions, and per partition the sub-folders of each folder
// in an order the test sets, with the visible file count and check state of each node. Counts how often
// the tree asks for a folder's sub-folder count.

#include <map>
#include <string>
#include <vector>

#include "belkor/ScanView.h"

class FolderTreeView : public IScanView {
public:
    struct Node {
        std::wstring name;
        std::vector<uint32_t> folders;  // sub-folders in the order the view lists them
        uint64_t files = 0;             // visible files directly in the folder
        uint64_t filesBelow = 0;        // what the status reports
        uint32_t check = 0;
    };
    struct Part {
        PartBrief brief;
        std::map<uint32_t, Node> nodes;
    };
    std::vector<Part> parts;
    mutable std::map<std::pair<uint64_t, uint32_t>, int> countAsks;

    // Adds a partition whose root folder is node 1.
    Part& AddPart(std::wstring name) {
        Part& p = parts.emplace_back();
        p.brief.partIndex = parts.size() - 1;
        p.brief.rootId = 1;
        p.brief.displayName = std::move(name);
        p.nodes[1];
        return p;
    }
    // Adds folder `id` under `parent` of partition `part`, at the end of its list.
    void AddFolder(uint64_t part, uint32_t parent, uint32_t id, std::wstring name = L"") {
        parts[part].nodes[id].name = name.empty() ? L"folder " + std::to_wstring(id) : std::move(name);
        parts[part].nodes[parent].folders.push_back(id);
    }

    uint64_t GetPartCount() const override { return parts.size(); }
    bool GetPartBrief(uint64_t part, PartBrief& out) const override {
        if (part >= parts.size()) return false;
        out = parts[part].brief;
        return true;
    }
    bool GetNodeBrief(uint64_t part, uint32_t node, NodeBrief& out) const override {
        const Node* n = Find(part, node);
        if (!n) return false;
        out = {};
        out.nodeId = node;
        out.isFolder = 1;
        out.name = n->name;
        return true;
    }
    uint64_t GetChildCount(uint64_t part, uint32_t node) const override {
        const Node* n = Find(part, node);
        return n ? n->folders.size() + n->files : 0;
    }
    uint64_t GetSubFolderCount(uint64_t part, uint32_t node) const override {
        ++countAsks[{part, node}];
        const Node* n = Find(part, node);
        return n ? n->folders.size() : 0;
    }
    uint32_t GetSubFolderAt(uint64_t part, uint32_t node, uint64_t index) const override {
        const Node* n = Find(part, node);
        return n && index < n->folders.size() ? n->folders[index] : 0;
    }
    bool GetNodeStatus(uint64_t part, uint32_t node, NodeStatusBrief& out) const override {
        out = {};
        const Node* n = Find(part, node);
        if (!n) return false;
        out.valid = 1;
        out.isFolder = 1;
        out.visibleFiles = n->filesBelow;
        out.checkState = n->check;
        return true;
    }
    void SetNodeChecked(uint64_t part, uint32_t node, bool checked) override {
        if (parts.size() > part && parts[part].nodes.count(node)) parts[part].nodes[node].check = checked;
    }

    uint32_t GetChildAt(uint64_t, uint32_t, uint64_t) const override { return 0; }
    uint64_t GetAllChildCount(uint64_t, uint32_t) const override { return 0; }
    uint32_t GetAllChildAt(uint64_t, uint32_t, uint64_t) const override { return 0; }
    void SetNodesChecked(const uint64_t*, const uint32_t*, int, bool) override {}
    std::wstring GetLatestNodePath() const override { return {}; }
    int64_t GetCheckedFileSize() const override { return 0; }
    bool OpenPartReader(uint64_t) override { return false; }
    uint32_t ReadNodeData(uint64_t, uint32_t, void*, uint64_t, uint32_t) override { return 0; }
    void ClosePartReader(uint64_t) override {}
    uint32_t ReadNodeDataCounted(uint64_t, uint32_t, void*, uint64_t, uint32_t, uint32_t&) override {
        return 0;
    }
    uint64_t GetNodeBytesBeyondEnd(uint64_t, uint32_t) override { return 0; }

private:
    const Node* Find(uint64_t part, uint32_t node) const {
        if (part >= parts.size()) return nullptr;
        auto it = parts[part].nodes.find(node);
        return it == parts[part].nodes.end() ? nullptr : &it->second;
    }
};
