// The category index on its own: per-type lists and counters, snapshots, slices, check status, and
// partitions that leave the scan.

#include <gtest/gtest.h>

#include <mutex>

#include "api/ModelFixture.h"
#include "api/VirtualFileTree.h"

using namespace belkor;  // the engine's own units under test

namespace {

using NodeRef = VirtualFileTree::NodeRef;

void Add(VirtualFileTree& tree, uint32_t part, uint32_t node, FileTypeId type, uint64_t size,
         bool checked = false) {
    // The last argument chooses the direction: true puts the node in the index, false takes it
    // out.
    tree.AddOrRemoveNode(part, node, type, size, checked, true);
}
void Remove(VirtualFileTree& tree, uint32_t part, uint32_t node) {
    // Type and size go in as 0, so the index has to subtract what it recorded when the node was
    // added.
    tree.AddOrRemoveNode(part, node, 0, 0, false, false);
}
// Drops the partition but keeps the order, because the slice checks compare positions and not just
// membership.
std::vector<uint32_t> Ids(const std::vector<NodeRef>& refs) {
    std::vector<uint32_t> ids;
    for (const NodeRef& r : refs) ids.push_back(r.node);
    return ids;
}

// Counts, lists and check status come from the snapshot that Update() publishes, so a node added
// before it stays unseen. Partition registration is live and needs no Update().
TEST(CategoryIndex, NothingBeforeTheFirstUpdate) {
    VirtualFileTree tree(nullptr);
    auto part = MakePart();
    const uint32_t index = tree.RegisterPartition(part);
    Add(tree, index, 3, 46, 10, true);
    EXPECT_EQ(tree.GetCategoryFileCount(46), 0u);
    EXPECT_EQ(tree.GetCategoryCheckStatus(46), 0);
    EXPECT_TRUE(tree.ListCategories().empty());
    EXPECT_TRUE(tree.GetCategoryNodes(46, 0, 0).empty());
    tree.SetCategoryChecked(46, true);  // no owner, no snapshot: nothing
    EXPECT_EQ(tree.GetPartition(index), part) << "answered from the live partition list";
    // Registering the same partition again returns its existing index, and a null partition yields
    // 0 instead of failing.
    EXPECT_EQ(tree.RegisterPartition(part), index);
    EXPECT_EQ(tree.RegisterPartition(nullptr), 0u);
}

TEST(CategoryIndex, ListsCountersAndSlices) {
    VirtualFileTree tree(nullptr);
    const uint32_t p = tree.RegisterPartition(MakePart());
    // Type 54 goes in first, yet the list below expects 46 before it, so categories do not come
    // back in insertion order.
    Add(tree, p, 99, 54, 1);
    for (uint32_t node = 0; node < 8; ++node) Add(tree, p, node, 46, 100);
    Add(tree, p, 3, 46, 100);  // counted once
    Remove(tree, p, 500);      // not in the index: nothing
    // Type 36 holds one file for a moment and must not be left behind as an empty category once
    // node 7 returns to 46.
    Add(tree, p, 7, 36, 5);    // a file moves to its new type
    Add(tree, p, 7, 46, 100);
    tree.Update();

    EXPECT_EQ(tree.ListCategories(), (std::vector<std::pair<FileTypeId, uint64_t>>{{46, 8}, {54, 1}}));
    EXPECT_EQ(tree.GetCategoryFileCount(46), 8u);
    EXPECT_EQ(tree.GetCategoryFileSize(46), 800u);
    // A count of 0 means up to the end, so {5, 0} yields 5, 6, 7. A start at the list's size
    // yields nothing, and {6, 10} is cut off after node 7.
    struct Slice {
        uint64_t first, count;
        std::vector<uint32_t> nodes;
    } slices[] = {{5, 0, {5, 6, 7}}, {8, 2, {}}, {6, 10, {6, 7}}, {0, 2, {0, 1}}};
    for (const Slice& s : slices)
        EXPECT_EQ(Ids(tree.GetCategoryNodes(46, s.first, s.count)), s.nodes) << s.first << "+" << s.count;

    Remove(tree, p, 2);  // the last file takes its place
    Remove(tree, p, 99);
    tree.Update();
    // Node 7 was last and now fills slot 2, so order is not stable across removals. The size drops
    // from 800 to 700, and type 54 loses its row with its only file.
    EXPECT_EQ(Ids(tree.GetCategoryNodes(46, 0, 0)), (std::vector<uint32_t>{0, 1, 7, 3, 4, 5, 6}));
    EXPECT_EQ(tree.GetCategoryFileSize(46), 700u);
    EXPECT_EQ(tree.ListCategories(), (std::vector<std::pair<FileTypeId, uint64_t>>{{46, 7}}));
    EXPECT_EQ(tree.GetCategoryFileCount(54), 0u);
}

// Status is 0 with no file checked, 1 with all checked and 2 with only some.
TEST(CategoryIndex, CheckStatus) {
    VirtualFileTree tree(nullptr);
    const uint32_t p = tree.RegisterPartition(MakePart());
    for (uint32_t node = 0; node < 10; ++node) Add(tree, p, node, 46, 1);
    struct Case {
        uint32_t checked;
        int status;
    } cases[] = {{0, 0}, {4, 2}, {10, 1}, {0, 0}};
    // Carries over between cases: the steps check nodes 0 to 3, then 4 to 9, then uncheck 9 down
    // to 0.
    uint32_t current = 0;
    for (const Case& c : cases) {
        while (current < c.checked) tree.AdjustCheckedCount(p, current++, true);
        while (current > c.checked) tree.AdjustCheckedCount(p, --current, false);
        tree.AdjustCheckedCount(p, 0, c.checked > 0);  // repeating a change counts nothing
        tree.Update();
        EXPECT_EQ(tree.GetCategoryCheckStatus(46), c.status) << c.checked;
        EXPECT_EQ(tree.GetCategoryCheckCount(46), c.checked);
    }
}

// A partition that leaves takes its files and exactly what they were counted with; its index is not
// reused.
TEST(CategoryIndex, PartitionLeavingTheScan) {
    VirtualFileTree tree(nullptr);
    auto gone = MakePart(), kept = MakePart(), later = MakePart();
    tree.SyncPartitions({gone, kept});
    const uint32_t g = tree.RegisterPartition(gone), k = tree.RegisterPartition(kept);
    // Both partitions use node ids 3 and 4, so entries must be told apart by partition as well as
    // node. With 300 and 7 gone, 20 + 50 = 70 bytes remain, and one of the two files left is
    // checked.
    Add(tree, g, 3, 46, 300, true);
    Add(tree, k, 3, 46, 20);
    Add(tree, g, 4, 46, 7);
    Add(tree, k, 4, 46, 50, true);
    tree.Update();
    // Held across the next Update(), which must publish a new snapshot and leave this one with its
    // four files.
    const auto before = tree.GetReadView();

    tree.SyncPartitions({kept, later});
    tree.Update();
    EXPECT_EQ(tree.GetCategoryFileCount(46), 2u);
    EXPECT_EQ(tree.GetCategoryFileSize(46), 70u);
    EXPECT_EQ(tree.GetCategoryCheckCount(46), 1u);
    EXPECT_EQ(tree.GetCategoryCheckStatus(46), 2);
    for (const NodeRef& ref : tree.GetCategoryNodes(46, 0, 0)) EXPECT_EQ(ref.partition, k);
    EXPECT_EQ(tree.GetPartition(g), nullptr);
    EXPECT_EQ(tree.RegisterPartition(later), 2u);
    EXPECT_EQ(before->types.at(46).fileCount, 4u) << "an older snapshot stays as it was";
}

}  // namespace
