/*
 * Answers scan queries from in-memory tables that a test fills directly: partitions by position,
 * nodes by id within each. Child lists and the totals of a node's status are worked out anew from
 * those tables on each call, so a change made between two calls shows in the next answer. Reads
 * and reader calls leave records that the test can check afterwards.
 */
#pragma once
// A scan result made up by a test, for the faults a real scan cannot show on demand: parent loops, names
// such as "..", failing reads and readers, partitions of one name. Every child list is complete and
// visible; a node's data is its `data` bytes, or `size` bytes of a pattern.

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "belkor/ScanView.h"

class FakeScanView : public IScanView {
public:
    struct Node {
        uint32_t parent = 0;
        std::wstring name;
        bool folder = false;
        uint64_t size = 0;
        bool checked = false;
        bool readFails = false;
        // Set apart from `parent` to make the two disagree: with parent 5 and listedUnder 1,
        // folder 1 lists the node while its brief still names 5.
        uint32_t listedUnder = kUnderParent;  // the folder whose child list shows it
    };
    static constexpr uint32_t kUnderParent = 0xFFFFFFFF;
    struct Part {
        PartBrief brief;
        std::map<uint32_t, Node> nodes;
        bool readerFails = false;
    };
    std::vector<Part> parts;
    std::vector<std::pair<uint64_t, uint32_t>> reads;  // (node, length) of every read
    std::vector<uint64_t> opened, closed;              // readers, in call order
    std::function<void()> onRead;                      // called before each read

    // A partition whose root folder is node 1.
    Part& AddPart(uint16_t letter = 0, std::wstring label = L"") {
        // The reference returned points into `parts`, so adding another partition may invalidate
        // it; finish one first or index `parts` again.
        Part& p = parts.emplace_back();
        p.brief.partIndex = parts.size() - 1;
        p.brief.rootId = 1;
        p.brief.driveLetter = letter;
        p.brief.label = std::move(label);
        // Parent 0 ends a walk upwards as long as the test adds no node 0.
        p.nodes[1] = {0, L"", true};
        return p;
    }
    // The last term keeps the pattern from repeating every 256 bytes, so data from a wrong offset
    // shows: node 2 gives 62 at offset 0 and 63 at offset 256.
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
        out.isFolder = n->folder;
        out.kind = n->folder ? 3 : 1;
        out.name = n->name;
        return true;
    }
    uint64_t GetChildCount(uint64_t part, uint32_t node) const override {
        return Children(part, node).size();
    }
    uint32_t GetChildAt(uint64_t part, uint32_t node, uint64_t index) const override {
        const auto c = Children(part, node);
        // 0 stands for no child at this index.
        return index < c.size() ? c[index] : 0;
    }
    uint64_t GetSubFolderCount(uint64_t, uint32_t) const override { return 0; }
    uint64_t GetAllChildCount(uint64_t part, uint32_t node) const override {
        return GetChildCount(part, node);
    }
    uint32_t GetAllChildAt(uint64_t part, uint32_t node, uint64_t index) const override {
        return GetChildAt(part, node, index);
    }
    uint32_t GetSubFolderAt(uint64_t, uint32_t, uint64_t) const override { return 0; }
    // Checking through the interface changes nothing here; a test sets Node::checked itself.
    void SetNodeChecked(uint64_t, uint32_t, bool) override {}
    void SetNodesChecked(const uint64_t*, const uint32_t*, int, bool) override {}
    std::wstring GetLatestNodePath() const override { return {}; }
    int64_t GetCheckedFileSize() const override { return 0; }
    bool GetNodeStatus(uint64_t part, uint32_t node, NodeStatusBrief& out) const override {
        out = {};
        const Node* n = Find(part, node);
        if (!n) return false;
        out.valid = 1;
        out.isFolder = n->folder;
        out.checkState = n->checked;
        // Counts checked files only: a checked folder holding two files, one of them checked,
        // gives 1.
        out.allChecked = CheckedBelow(part, node, {});
        // The walk only adds to these two, so it relies on `out` having been cleared above.
        FilesBelow(part, node, {}, out.visibleFiles, out.visibleBytes);
        return true;
    }
    bool OpenPartReader(uint64_t part) override {
        // A refused open is not recorded in `opened`.
        if (part >= parts.size() || parts[part].readerFails) return false;
        opened.push_back(part);
        return true;
    }
    uint32_t ReadNodeData(uint64_t part, uint32_t node, void* buffer, uint64_t offset,
                          uint32_t length) override {
        // Runs before the node is looked up, so a callback that changes the node affects this very
        // read.
        if (onRead) onRead();
        // Recorded with the length asked for, even if the read then fails.
        reads.emplace_back(node, length);
        const Node* n = Find(part, node);
        if (!n || n->readFails || offset >= n->size) return 0;
        // The check above keeps the subtraction from wrapping; with size 10, offset 8 and length
        // 4, 2 bytes are given.
        const uint32_t got = uint32_t(std::min<uint64_t>(length, n->size - offset));
        for (uint32_t i = 0; i < got; ++i) static_cast<uint8_t*>(buffer)[i] = ByteAt(node, offset + i);
        return got;
    }
    void ClosePartReader(uint64_t part) override { closed.push_back(part); }
    uint32_t ReadNodeDataCounted(uint64_t part, uint32_t node, void* buffer, uint64_t offset, uint32_t length,
                                 uint32_t& unreadable) override {
        // Stays 0 for a failing read too, which shows only as a return of 0.
        unreadable = 0;
        return ReadNodeData(part, node, buffer, offset, length);
    }
    uint64_t GetNodeBytesBeyondEnd(uint64_t, uint32_t) override { return 0; }

private:
    const Node* Find(uint64_t part, uint32_t node) const {
        if (part >= parts.size()) return nullptr;
        const auto it = parts[part].nodes.find(node);
        return it == parts[part].nodes.end() ? nullptr : &it->second;
    }
    // Sub-folders first, then files, each by id.
    std::vector<uint32_t> Children(uint64_t part, uint32_t node) const {
        // The map yields ascending ids, so folder 5 and files 2 and 3 come out as 5, 2, 3. A node
        // that is its own parent is left out, but longer loops stay: nodes 2 and 3 with each other
        // as parent list each other.
        std::vector<uint32_t> folders, files;
        if (part < parts.size())
            for (const auto& [id, n] : parts[part].nodes)
                if ((n.listedUnder == kUnderParent ? n.parent : n.listedUnder) == node && id != node)
                    (n.folder ? folders : files).push_back(id);
        folders.insert(folders.end(), files.begin(), files.end());
        return folders;
    }
    void FilesBelow(uint64_t part, uint32_t node, std::set<uint32_t> passed, uint64_t& files,
                    uint64_t& bytes) const {
        const Node* n = Find(part, node);
        // `passed` holds the nodes on the way down to here, so a parent loop ends when it comes
        // back to one of them.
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
        // A file adds 1 or 0; a folder's own flag is ignored.
        if (!n->folder) return n->checked;
        uint64_t sum = 0;
        for (uint32_t child : Children(part, node)) sum += CheckedBelow(part, child, passed);
        return sum;
    }
};
