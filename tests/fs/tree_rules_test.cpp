#include <gtest/gtest.h>

#include <algorithm>

#include "fs/TreeRules.h"

using namespace belkor;  // the engine's own units under test

namespace {

struct Tree : PartInfo {
    bool IsSectorFree(uint64_t) const override { return true; }
    void Add(uint32_t id, uint32_t parent, uint32_t kind, uint8_t inUse = 1) {
        RFileNode n;
        n.id = id;
        n.parentId = parent;
        n.kind = kind;
        n.inUse = inUse;
        AddNode(std::move(n));
        if (RFileNode* p = nodes.Find(parent); p && id != parent) p->children.push_back(id);
    }
    bool HasChild(uint32_t parent, uint32_t child) const {
        const auto& c = nodes.At(parent)->children;
        return std::find(c.begin(), c.end(), child) != c.end();
    }
    // Follows the parents from id; true when the walk reaches the root within the node count.
    bool ReachesRoot(uint32_t id) const {
        for (uint32_t steps = 0; steps <= nodes.NextId(); ++steps) {
            if (id == rootId) return true;
            const RFileNode* n = nodes.At(id);
            if (!n) return false;
            id = n->parentId;
        }
        return false;
    }
};

// The root (2) and the lost-path folder (1) as the FAT and exFAT parsers make them.
void AddRootAndLostFolder(Tree& t) {
    t.rootId = 2;
    t.lostFolderId = 1;
    t.Add(2, 0, kNodeFolder);
    t.Add(1, 2, kNodeDeletedFolder);
}

TEST(TreeRules, OrphansGoUnderTheLostFolderWithTheirSubtrees) {
    Tree t;
    AddRootAndLostFolder(t);
    t.Add(3, 2, kNodeFolder);
    t.Add(4, 3, kNodeFile);            // a live folder's child stays
    t.Add(5, 99, kNodeDeletedFolder);  // missing parent
    t.Add(6, 5, kNodeDeletedFile);     // keeps its (orphaned) folder
    t.Add(7, 4, kNodeFile);            // a file is no folder
    t.Add(8, 9, kNodeFile);
    t.Add(9, 2, kNodeFolder, 0);       // a hidden parent is no live folder
    AttachOrphansToLostFolder(t);
    EXPECT_EQ(t.nodes.At(4)->parentId, 3u);
    EXPECT_EQ(t.nodes.At(5)->parentId, 1u);
    EXPECT_EQ(t.nodes.At(6)->parentId, 5u);
    EXPECT_EQ(t.nodes.At(7)->parentId, 1u);
    EXPECT_EQ(t.nodes.At(8)->parentId, 1u);
    EXPECT_TRUE(t.HasChild(1, 5));
    EXPECT_FALSE(t.HasChild(1, 6));
}

TEST(TreeRules, LoopsOfParentsAreBroken) {
    Tree t;
    AddRootAndLostFolder(t);
    // 3 -> 4 -> 5 -> 3 (a loop of deleted folders), 6 hangs below the loop, 7 names itself.
    t.Add(3, 5, kNodeDeletedFolder);
    t.Add(4, 3, kNodeDeletedFolder);
    t.Add(5, 4, kNodeDeletedFolder);
    t.Add(6, 4, kNodeDeletedFile);
    t.Add(7, 7, kNodeDeletedFolder);
    t.Add(8, 2, kNodeFolder);
    EXPECT_EQ(BreakParentCycles(t), 2u);
    for (uint32_t id = 1; id <= 8; ++id) EXPECT_TRUE(t.ReachesRoot(id)) << id;
    EXPECT_EQ(t.nodes.At(8)->parentId, 2u) << "nodes outside loops keep their parent";
    EXPECT_EQ(BreakParentCycles(t), 0u);
}

}  // namespace
