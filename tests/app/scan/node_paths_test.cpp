// Between found nodes and paths of the scanned volumes, over a view of a few partitions and folders.
#include <gtest/gtest.h>

#include <map>

#include "app/scan/NodePaths.h"
#include "belkor/ScanView.h"
#include "support/ScanViewDouble.h"

namespace {

// Partitions and nodes as a scan would show them; every folder's children are its sub-folders.
class FakeView : public IScanView {
public:
    struct Node {
        uint32_t parent;
        std::wstring name;
        bool folder;
    };
    std::vector<PartBrief> parts;
    std::vector<std::map<uint32_t, Node>> nodes;

    uint64_t GetPartCount() const override { return parts.size(); }
    bool GetPartBrief(uint64_t part, PartBrief& out) const override {
        if (part >= parts.size() || parts[part].rootId == 0) return false;
        out = parts[part];
        return true;
    }
    bool GetNodeBrief(uint64_t part, uint32_t node, NodeBrief& out) const override {
        if (part >= nodes.size() || !nodes[part].count(node)) return false;
        const Node& n = nodes[part].at(node);
        out = {};
        out.nodeId = node;
        out.parentId = n.parent;
        out.isFolder = n.folder;
        out.name = n.name;
        return true;
    }
    uint64_t GetSubFolderCount(uint64_t part, uint32_t node) const override {
        return SubFolders(part, node).size();
    }
    uint32_t GetSubFolderAt(uint64_t part, uint32_t node, uint64_t index) const override {
        const auto folders = SubFolders(part, node);
        return index < folders.size() ? folders[index] : 0;
    }
    uint64_t GetChildCount(uint64_t, uint32_t) const override { return 0; }
    uint32_t GetChildAt(uint64_t, uint32_t, uint64_t) const override { return 0; }
    void GetChildren(uint64_t, uint32_t, std::vector<uint32_t>& out) const override { out.clear(); }
    uint64_t GetAllChildCount(uint64_t, uint32_t) const override { return 0; }
    uint32_t GetAllChildAt(uint64_t, uint32_t, uint64_t) const override { return 0; }
    void SetNodeChecked(uint64_t, uint32_t, bool) override {}
    void SetNodesChecked(const uint64_t*, const uint32_t*, int, bool) override {}
    std::wstring GetLatestNodePath() const override { return {}; }
    int64_t GetCheckedFileSize() const override { return 0; }
    bool GetNodeStatus(uint64_t, uint32_t, NodeStatusBrief&) const override { return false; }
    bool OpenPartReader(uint64_t) override { return false; }
    uint32_t ReadNodeData(uint64_t, uint32_t, void*, uint64_t, uint32_t) override { return 0; }
    void ClosePartReader(uint64_t) override {}
    uint32_t ReadNodeDataCounted(uint64_t, uint32_t, void*, uint64_t, uint32_t, uint32_t&) override {
        return 0;
    }
    uint64_t GetNodeBytesBeyondEnd(uint64_t, uint32_t) override { return 0; }
    uint64_t GetNodeBytesWithoutSectors(uint64_t, uint32_t) override { return 0; }

private:
    std::vector<uint32_t> SubFolders(uint64_t part, uint32_t node) const {
        std::vector<uint32_t> out;
        if (part < nodes.size())
            for (const auto& [id, n] : nodes[part])
                if (n.parent == node && n.folder && id != node) out.push_back(id);
        return out;
    }
};

PartBrief Part(uint32_t root, uint16_t letter, std::wstring device, std::wstring name = L"") {
    PartBrief p;
    p.rootId = root;
    p.driveLetter = letter;
    p.devicePath = std::move(device);
    p.displayName = std::move(name);
    return p;
}

class NodePaths : public testing::Test {
protected:
    void SetUp() override {
        // 0: an image, whose path ends in "E" without ":"; 1: a disk; 2: E: by its device path;
        // 3: a lost partition without a letter; 4: D: by its letter.
        view.parts = {Part(1, 0, L"/images/E"), Part(1, 0, L"\\\\.\\PhysicalDrive0"),
                      Part(1, 0, L"\\\\.\\e:"), Part(1, 0, L"\\\\.\\PhysicalDrive1", L"已删除的分区2"),
                      Part(1, L'D', L"\\\\.\\PhysicalDrive0")};
        const std::map<uint32_t, FakeView::Node> tree = {
            {1, {0, L"root", true}},       {2, {1, L"Photos", true}},  {3, {2, L"2019", true}},
            {4, {3, L"a.jpg", false}},     {5, {1, L"", true}},        {6, {5, L"b.txt", false}},
            {7, {1, L"丢失的文件", true}}, {8, {7, L"c.doc", false}},  {9, {1, L"top.txt", false}},
            {10, {10, L"loop", true}},     {11, {10, L"d.txt", false}}};
        view.nodes.assign(5, tree);
    }
    FakeView view;
};

TEST_F(NodePaths, FullPathsOfNodes) {
    const struct {
        uint64_t part;
        uint32_t node;
        std::wstring path, inPartition;
    } cases[] = {
        {4, 4, L"D:\\Photos\\2019\\a.jpg", L"Photos\\2019\\a.jpg"},
        {4, 9, L"D:\\top.txt", L"top.txt"},  // the root's own name is never part of it
        {4, 6, L"D:\\b.txt", L"b.txt"},      // an ancestor without a name adds nothing
        {4, 3, L"D:\\Photos\\2019", L"Photos\\2019"},
        {4, 11, L"D:\\d.txt", L"d.txt"},  // an ancestor that is its own parent ends the walk
        {3, 4, L"已删除的分区2\\Photos\\2019\\a.jpg",
         L"Photos\\2019\\a.jpg"},        // no letter: the partition's name
        {0, 9, L"top.txt", L"top.txt"},  // neither letter nor name
        {4, 99, L"", L""},
        {7, 4, L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetNodeFullPath(view, c.part, c.node), c.path) << c.part << " " << c.node;
        EXPECT_EQ(GetNodePathInPartition(view, c.part, c.node), c.inPartition) << c.part << " " << c.node;
    }
}

TEST_F(NodePaths, LocateFollowsTheFoldersOfTheLettersPartition) {
    const struct {
        std::wstring path;
        bool found;
        uint64_t part;
        std::vector<uint32_t> nodes;
    } cases[] = {
        {L"d:", true, 4, {}},
        {L"D:\\photos\\2019", true, 4, {2, 3}},
        {L"D:\\\\Photos//2019/", true, 4, {2, 3}},
        {L"D:\\Photos\\2020", false, 4, {2}},
        {L"D:\\top.txt", false, 4, {}},  // a file is no folder to go to
        {L"E:\\Photos", true, 2, {2}},   // "\\.\e:", not the image path ending in E
        {L"Q:\\Photos", false, 0, {}},
        {L"1:\\Photos", false, 0, {}},
        {L"D", false, 0, {}},
    };
    for (const auto& c : cases) {
        uint64_t part = 0;
        std::vector<uint32_t> nodes{77};
        EXPECT_EQ(LocateNodeByPath(view, c.path, part, nodes), c.found)
            << std::string(c.path.begin(), c.path.end());
        if (c.part) EXPECT_EQ(part, c.part);
        EXPECT_EQ(nodes, c.nodes);
    }
}

// The folders above a node, as locating it in the folder tree and its full path walk them: the walk ends
// on every damaged parent chain, a loop that never reaches the root included.
TEST(AncestorFolders, EveryParentChainEnds) {
    ScanViewDouble view;
    auto& nodes = view.AddPart(L'D').nodes;
    auto link = [&](uint32_t id, uint32_t parent, bool folder = true) {
        nodes[id].parent = parent;
        nodes[id].folder = folder;
        nodes[id].name = (folder ? L"d" : L"f") + std::to_wstring(id);
    };
    link(2, 1), link(3, 2), link(4, 3, false);                 // root, d2, d3, f4
    link(5, 6), link(6, 5), link(7, 5, false);                 // d5 and d6 each other's parent
    link(8, 10), link(9, 8), link(10, 9), link(11, 8, false);  // d8, d9, d10 in a ring
    link(12, 12, false);                                       // a file its own parent
    link(13, 99, false);                                       // its parent unknown
    link(14, 4, false);                                        // under a file
    const struct {
        uint32_t node;
        std::vector<uint32_t> folders;
        std::wstring path;
    } cases[] = {
        {4, {2, 3}, L"D:\\d2\\d3\\f4"},
        {3, {2}, L"D:\\d2\\d3"},
        {2, {}, L"D:\\d2"},
        {7, {6, 5}, L"D:\\d6\\d5\\f7"},
        {11, {9, 10, 8}, L"D:\\d9\\d10\\d8\\f11"},
        {5, {6}, L"D:\\d6\\d5"},
        {12, {}, L"D:\\f12"},
        {13, {}, L"D:\\f13"},
        {14, {}, L"D:\\f14"},
        {77, {}, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetAncestorFolders(view, 0, c.node), c.folders) << c.node;
        EXPECT_EQ(GetNodeFullPath(view, 0, c.node), c.path) << c.node;
    }
    EXPECT_TRUE(GetAncestorFolders(view, 3, 4).empty());

    // A chain deeper than any path can name is cut at 16,384 folders, the nearest kept.
    constexpr uint32_t kDeep = 20000, kFirst = 1000;
    for (uint32_t id = kFirst; id < kFirst + kDeep; ++id) link(id + 1, id == kFirst ? 1 : id);
    const std::vector<uint32_t> deep = GetAncestorFolders(view, 0, kFirst + kDeep);
    ASSERT_EQ(deep.size(), 16384u);
    EXPECT_EQ(deep.back(), kFirst + kDeep - 1);
}

}  // namespace
