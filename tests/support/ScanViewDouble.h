#pragma once
// A scan result made up by a test, for what a real scan cannot show on demand: parent loops, names such
// as "..", failing reads and readers, sectors that cannot be read, partitions of one name, sub-folders
// in an order the test sets, counts and check states the test states; for the result lists, folders of
// many thousands of nodes that come and go.
//
// Nodes are linked by their parents. A folder's children are its sub-folders (those AddFolder listed, in
// that order; without such a list, the folder nodes under it by id) and then its files by id, all shown;
// every child list is complete. A folder that AddNode made, or added a node to, shows exactly the nodes
// AddNode added to it, in that order. A file's data is `size` bytes of a pattern (ByteAt).

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "belkor/ScanView.h"

class ScanViewDouble : public IScanView {
public:
    static constexpr uint32_t kUnderParent = 0xFFFFFFFF;
    static constexpr uint64_t kAllReadable = ~0ull;
    struct Node {
        uint32_t parent = 0;
        std::wstring name;
        bool folder = false;
        uint64_t size = 0;
        bool checked = false;                 // a file's check
        bool readFails = false;               // every read gives nothing
        uint32_t listedUnder = kUnderParent;  // the folder whose child list shows it
        // Bytes from here on lie in sectors that cannot be read: reads give zeros and count them.
        uint64_t unreadableFrom = kAllReadable;
        std::vector<uint32_t> folders{};  // its sub-folders in this order (AddFolder)
        uint64_t files = 0;               // files shown directly in the folder besides its file nodes
        uint64_t filesBelow = 0;          // the shown files the status tells; 0: counted from the nodes
        uint32_t check = 0;               // a folder's check state: 0 none, 1 all, 2 some
        uint32_t type = 0, modified = 0;
        uint64_t bytesBelow = 0;  // the shown bytes the status tells; 0: counted from the nodes
        bool listed = false;      // its children are `children`, those AddNode added
        std::vector<uint32_t> children{};
        bool pastEnd = false;  // the sectors from unreadableFrom on lie past the end of the device
        // Bytes from here on have no sectors (clusters taken by other files): reads stop short there.
        uint64_t heldBytes = kAllReadable;
        // Bytes from here on are a guess (the clusters after a chain that could not be followed): reads
        // give them, but no sector the volume proves holds them.
        uint64_t provenBytes = kAllReadable;
        bool deleted = false;
    };
    struct Part {
        PartBrief brief;
        std::map<uint32_t, Node> nodes;
        bool readerFails = false;
    };
    std::vector<Part> parts;
    std::vector<std::pair<uint64_t, uint32_t>> reads;                // (node, length) of every read
    std::vector<uint64_t> opened, closed;                            // readers, in call order
    std::function<void()> onRead;                                    // called before each read
    mutable std::map<std::pair<uint64_t, uint32_t>, int> countAsks;  // sub-folder counts asked, by node

    // A partition whose root folder is node 1, with a drive letter and a label, or (for the trees) a
    // display name.
    Part& AddPart(uint16_t letter = 0, std::wstring label = L"") {
        Part& p = parts.emplace_back();
        p.brief.partIndex = parts.size() - 1;
        p.brief.rootId = 1;
        p.brief.driveLetter = letter;
        p.brief.label = std::move(label);
        p.nodes[1].folder = true;
        return p;
    }
    Part& AddPart(std::wstring displayName) {
        Part& p = AddPart();
        p.brief.displayName = std::move(displayName);
        return p;
    }
    // Adds folder `id` under `parent` of partition `part`, at the end of its sub-folders.
    void AddFolder(uint64_t part, uint32_t parent, uint32_t id, std::wstring name = L"") {
        Node& n = parts[part].nodes[id];
        n.parent = parent;
        n.folder = true;
        n.name = name.empty() ? L"folder " + std::to_wstring(id) : std::move(name);
        parts[part].nodes[parent].folders.push_back(id);
    }
    // Adds node `id` as the last child of `parent`, which from then on shows only such children.
    void AddNode(uint64_t part, uint32_t parent, uint32_t id, std::wstring name, bool folder,
                 uint64_t size = 0, uint32_t type = 0, uint32_t modified = 0) {
        Node& n = parts[part].nodes[id];
        n.parent = parent;
        n.name = std::move(name);
        n.folder = folder;
        (folder ? n.bytesBelow : n.size) = size;
        n.type = type;
        n.modified = modified;
        n.listed = true;
        Node& p = parts[part].nodes[parent];
        p.listed = true;
        p.children.push_back(id);
    }
    // The node is no longer live: no brief, and gone from its folder.
    void Drop(uint64_t part, uint32_t id) {
        auto& nodes = parts[part].nodes;
        const auto it = nodes.find(id);
        if (it == nodes.end()) return;
        Node& parent = nodes[it->second.parent];
        std::erase(parent.children, id);
        std::erase(parent.folders, id);
        nodes.erase(id);
    }
    static uint8_t ByteAt(uint32_t node, uint64_t offset) {
        return uint8_t(node * 31 + offset * 7 + offset / 251);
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
        out.parentId = n->parent;
        out.size = n->size;
        out.typeId = n->type;
        out.modified = n->modified;
        out.isFolder = n->folder;
        out.kind = (n->folder ? 3 : 1) + n->deleted;
        out.name = n->name;
        return true;
    }
    uint64_t GetChildCount(uint64_t part, uint32_t node) const override {
        const Node* n = Find(part, node);
        return n ? Children(part, node).size() + n->files : 0;
    }
    uint32_t GetChildAt(uint64_t part, uint32_t node, uint64_t index) const override {
        const Node* n = Find(part, node);
        if (n && n->listed) return index < n->children.size() ? n->children[index] : 0;
        const auto c = Children(part, node);
        return index < c.size() ? c[index] : 0;
    }
    void GetChildren(uint64_t part, uint32_t node, std::vector<uint32_t>& out) const override {
        out.clear();
        for (uint64_t i = 0, n = GetChildCount(part, node); i < n; ++i)
            out.push_back(GetChildAt(part, node, i));
    }
    uint64_t GetSubFolderCount(uint64_t part, uint32_t node) const override {
        ++countAsks[{part, node}];
        const Node* n = Find(part, node);
        return !n ? 0 : !n->folders.empty() ? n->folders.size() : SubFolders(part, node).size();
    }
    uint32_t GetSubFolderAt(uint64_t part, uint32_t node, uint64_t index) const override {
        const Node* n = Find(part, node);
        if (n && !n->folders.empty()) return index < n->folders.size() ? n->folders[index] : 0;
        const auto f = SubFolders(part, node);
        return index < f.size() ? f[index] : 0;
    }
    uint64_t GetAllChildCount(uint64_t part, uint32_t node) const override {
        return GetChildCount(part, node);
    }
    uint32_t GetAllChildAt(uint64_t part, uint32_t node, uint64_t index) const override {
        return GetChildAt(part, node, index);
    }
    void SetNodeChecked(uint64_t part, uint32_t node, bool checked) override {
        if (part >= parts.size() || !parts[part].nodes.count(node)) return;
        Node& n = parts[part].nodes[node];
        if (n.folder)
            n.check = checked;
        else
            n.checked = checked;
    }
    void SetNodesChecked(const uint64_t*, const uint32_t*, int, bool) override {}
    std::wstring GetLatestNodePath() const override { return {}; }
    int64_t GetCheckedFileSize() const override { return 0; }
    bool GetNodeStatus(uint64_t part, uint32_t node, NodeStatusBrief& out) const override {
        out = {};
        const Node* n = Find(part, node);
        if (!n) return false;
        out.valid = 1;
        out.isFolder = n->folder;
        out.checkState = n->folder ? n->check : n->checked;
        out.allChecked = CheckedBelow(part, node, {});
        FilesBelow(part, node, {}, out.visibleFiles, out.visibleBytes);
        if (n->filesBelow) out.visibleFiles = n->filesBelow;
        if (n->bytesBelow) out.visibleBytes = n->bytesBelow;
        return true;
    }
    bool OpenPartReader(uint64_t part) override {
        if (part >= parts.size() || parts[part].readerFails) return false;
        opened.push_back(part);
        return true;
    }
    uint32_t ReadNodeData(uint64_t part, uint32_t node, void* buffer, uint64_t offset,
                          uint32_t length) override {
        uint32_t unreadable = 0;
        return ReadNodeDataCounted(part, node, buffer, offset, length, unreadable);
    }
    void ClosePartReader(uint64_t part) override { closed.push_back(part); }
    uint32_t ReadNodeDataCounted(uint64_t part, uint32_t node, void* buffer, uint64_t offset, uint32_t length,
                                 uint32_t& unreadable) override {
        unreadable = 0;
        if (onRead) onRead();
        reads.emplace_back(node, length);
        const Node* n = Find(part, node);
        if (!n || n->readFails || offset >= std::min(n->size, n->heldBytes)) return 0;
        const uint32_t got = uint32_t(std::min<uint64_t>(length, std::min(n->size, n->heldBytes) - offset));
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < got; ++i) {
            const bool lost = offset + i >= n->unreadableFrom;
            bytes[i] = lost ? 0 : ByteAt(node, offset + i);
            unreadable += lost;
        }
        return got;
    }
    uint64_t GetNodeBytesBeyondEnd(uint64_t part, uint32_t node) override {
        const Node* n = Find(part, node);
        return n && n->pastEnd && n->unreadableFrom < n->size ? n->size - n->unreadableFrom : 0;
    }
    uint64_t GetNodeBytesWithoutSectors(uint64_t part, uint32_t node) override {
        const Node* n = Find(part, node);
        if (!n) return 0;
        const uint64_t proven = std::min(n->heldBytes, n->provenBytes);
        return proven < n->size ? n->size - proven : 0;
    }

private:
    const Node* Find(uint64_t part, uint32_t node) const {
        if (part >= parts.size()) return nullptr;
        const auto it = parts[part].nodes.find(node);
        return it == parts[part].nodes.end() ? nullptr : &it->second;
    }
    uint32_t ListedUnder(const Node& n) const {
        return n.listedUnder == kUnderParent ? n.parent : n.listedUnder;
    }
    // The folders AddFolder listed; without such a list, the folder nodes under it by id.
    std::vector<uint32_t> SubFolders(uint64_t part, uint32_t node) const {
        const Node* n = Find(part, node);
        if (n && n->listed) {
            std::vector<uint32_t> folders;
            for (uint32_t id : n->children)
                if (const Node* child = Find(part, id); child && child->folder) folders.push_back(id);
            return folders;
        }
        if (!n || !n->folders.empty()) return n ? n->folders : std::vector<uint32_t>();
        std::vector<uint32_t> folders;
        for (const auto& [id, child] : parts[part].nodes)
            if (child.folder && ListedUnder(child) == node && id != node) folders.push_back(id);
        return folders;
    }
    // Sub-folders, then files by id; or the children AddNode added.
    std::vector<uint32_t> Children(uint64_t part, uint32_t node) const {
        const Node* n = Find(part, node);
        if (n && n->listed) return n->children;
        std::vector<uint32_t> children = SubFolders(part, node);
        if (part < parts.size())
            for (const auto& [id, n] : parts[part].nodes)
                if (!n.folder && ListedUnder(n) == node && id != node) children.push_back(id);
        return children;
    }
    void FilesBelow(uint64_t part, uint32_t node, std::set<uint32_t> passed, uint64_t& files,
                    uint64_t& bytes) const {
        const Node* n = Find(part, node);
        if (!n || !passed.insert(node).second) return;
        if (!n->folder) {
            ++files;
            bytes += n->size;
            return;
        }
        for (uint32_t child : Children(part, node)) FilesBelow(part, child, passed, files, bytes);
    }
    uint64_t CheckedBelow(uint64_t part, uint32_t node, std::set<uint32_t> passed) const {
        const Node* n = Find(part, node);
        if (!n || !passed.insert(node).second) return 0;
        if (!n->folder) return n->checked;
        uint64_t sum = 0;
        for (uint32_t child : Children(part, node)) sum += CheckedBelow(part, child, passed);
        return sum;
    }
};
