// The folder tree's keys, its data sources over a scan view, and its node store: lazy loading, row
// counts, pins and the bounded set of loaded nodes, refresh while the scan adds folders.
#include <gtest/gtest.h>

#include <functional>

#include "app/scan/tree/TreeNodeStore.h"
#include "support/ScanViewDouble.h"

namespace {

// A key holds the partition number plus one in the bits from 48 up and the node in the low 32
// bits, so partition 0 still leaves a mark: MakeScanNodeKey(0, 7) is (1 << 48) | 7, while a bare 7
// carries no partition. That keeps 0 free to mean no node at all.
TEST(ScanNodeKeyTest, CodingAndPartitionZeroBelowTheFirstPartition) {
    struct Case {
        ScanNodeKey key;
        uint64_t part;
        uint32_t node;
        bool hasPart;
    } cases[] = {
        {MakeScanNodeKey(0, 0), 0, 0, true},
        {MakeScanNodeKey(0, 7), 0, 7, true},
        {MakeScanNodeKey(4, 0xFFFFFFFF), 4, 0xFFFFFFFF, true},
        {ScanNodeKey{1} << 48 | 5, 0, 5, true},
        {42, 0, 42, false},  // no partition number: read as partition 0
        {0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ScanNodeKeyPart(c.key), c.part);
        EXPECT_EQ(ScanNodeKeyNode(c.key), c.node);
        EXPECT_EQ(ScanNodeKeyHasPart(c.key), c.hasPart);
        // Only keys with a partition number survive the round trip. Key 42 reads as partition 0,
        // node 42, and encoding that pair again gives (1 << 48) | 42.
        if (c.hasPart) {
            EXPECT_EQ(ScanNodeRef::FromKey(c.key).Key(), c.key);
        }
    }
    EXPECT_EQ(MakeScanNodeKey(2, 9), (ScanNodeKey{3} << 48) | 9);
}

// A store over the real data sources and a view double.
class TreeStoreTest : public ::testing::Test {
public:  // the table of cases below drives the fixture from lambdas
    // Both sources keep pointing at the view member, so tests change or reassign that object in
    // place instead of making a new one.
    TreeStoreTest() {
        provider.SetView(&view);
        projector.SetView(&view);
    }
    // The store is built at the first call and refreshed once, so whatever a test adds to the view
    // before its first Store(), Top() or At() is already there. Folders added later may need an
    // explicit Refresh() to enter the row counts.
    TreeNodeStore& Store() {
        if (!store) {
            store = std::make_unique<TreeNodeStore>(&provider, &projector);
            // The listener reads the node's key, so a node must still be alive when its drop is
            // announced.
            store->SetDropListener([this](TreeNode* n) { dropped.push_back(n->key); });
            store->Refresh();
        }
        return *store;
    }
    TreeNode* At(TreeNode* parent, int64_t index) { return Store().GetChild(parent, index); }
    TreeNode* Top(int64_t index) { return At(Store().Root(), index); }

    // The rows the store counts agree with a walk of the visible order, and row numbers and nodes
    // lead to each other for every row.
    void ExpectRowsConsistent() {
        // The root itself is not a row: row 0 is the first partition, and the root's rows field
        // must equal the number of nodes walked.
        TreeNodeStore& s = Store();
        int64_t row = 0;
        for (TreeNode* n = s.FirstVisible(); n; n = s.NextVisible(n), ++row) {
            // The bound ends the walk if the visible order ever runs in a circle.
            ASSERT_LT(row, 100000);
            EXPECT_EQ(s.RowOf(n), row);
            EXPECT_EQ(s.NodeAtRow(row), n);
            EXPECT_EQ(row == 0 ? nullptr : s.PrevVisible(n), row == 0 ? nullptr : s.NodeAtRow(row - 1));
            EXPECT_TRUE(s.IsVisible(n));
        }
        EXPECT_EQ(s.Root()->rows, row);
        EXPECT_EQ(s.NodeAtRow(row), nullptr);
        EXPECT_EQ(s.NodeAtRow(-1), nullptr);
        EXPECT_EQ(s.LastVisible(), row ? s.NodeAtRow(row - 1) : nullptr);
    }

    ScanViewDouble view;
    ScanViewTreeDataProvider provider;
    ScanViewTreeNodeProjector projector;
    std::unique_ptr<TreeNodeStore> store;
    std::vector<ScanNodeKey> dropped;
};

TEST_F(TreeStoreTest, DataSourcesListNonEmptyPartitionsAndOnlyFolders) {
    view.AddPart(L"本地磁盘(C:)");    // empty: not listed
    auto& files = view.AddPart(L"");  // files only: listed, without children
    // Files directly in node 1 make the partition count as non-empty, though they give the tree no
    // child.
    files.nodes[1].files = 3;
    view.AddPart(L"D");
    view.AddFolder(2, 1, 10);
    view.parts[2].nodes[10].name.clear();  // a folder without a name
    view.parts[2].nodes[10].filesBelow = 4;
    view.parts[2].nodes[10].check = 2;
    provider.Reload();

    ASSERT_EQ(provider.GetRootCount(), 2u);
    // List positions and partition numbers differ once an empty partition is left out: position 0
    // is partition 1 here, and the keys keep the view's own number.
    EXPECT_EQ(provider.GetRootKey(0), MakeScanNodeKey(1, 0));
    EXPECT_EQ(provider.GetRootKey(1), MakeScanNodeKey(2, 0));
    EXPECT_EQ(provider.GetRootKey(2), 0u);
    EXPECT_EQ(provider.GetChildCount(MakeScanNodeKey(1, 0)), 0u);
    // Node 0 in a key stands for the partition itself. Its children are the folders the view keeps
    // under node 1, which is where folder 10 was added.
    EXPECT_EQ(provider.GetChildCount(MakeScanNodeKey(2, 0)), 1u);
    EXPECT_EQ(provider.GetChildKey(MakeScanNodeKey(2, 0), 0), MakeScanNodeKey(2, 10));
    EXPECT_EQ(provider.GetChildKey(MakeScanNodeKey(2, 0), 1), 0u);
    // Key 0 names nothing; a key without partition number reads as partition 0.
    EXPECT_EQ(provider.GetChildCount(0), 0u);
    EXPECT_EQ(provider.GetChildKey(0, 0), 0u);
    view.AddFolder(0, 1, 5);
    // Key 1 has no partition number and reads as partition 0, node 1. The new folder shows without
    // another Reload(), and the child's key comes back with the partition number filled in.
    EXPECT_EQ(provider.GetChildCount(1), 1u);
    EXPECT_EQ(provider.GetChildKey(1, 0), MakeScanNodeKey(0, 5));

    ScanTreeNodeViewData data;
    EXPECT_FALSE(projector.GetNodeData(0, data));
    EXPECT_FALSE(projector.GetNodeData(MakeScanNodeKey(9, 0), data));
    ASSERT_TRUE(projector.GetNodeData(MakeScanNodeKey(1, 0), data));
    EXPECT_EQ(data.name, L"(unnamed)");
    ASSERT_TRUE(projector.GetNodeData(MakeScanNodeKey(2, 10), data));
    EXPECT_EQ(data.name, L"(noname)");
    EXPECT_EQ(data.visibleFiles, 4u);
    EXPECT_EQ(data.checkState, CheckState::Some);
    ASSERT_TRUE(projector.GetNodeData(MakeScanNodeKey(2, 77), data));  // unreadable node: fallbacks
    EXPECT_EQ(data.name, L"(noname)");
    EXPECT_EQ(data.visibleFiles, 0u);
}

TEST_F(TreeStoreTest, ChildrenLoadOnDemandAndCountsAreAskedOnce) {
    view.AddPart(L"C");
    for (uint32_t id = 10; id < 15; ++id) view.AddFolder(0, 1, id);
    TreeNode* part = Top(0);
    ASSERT_NE(part, nullptr);
    // Fetching the partition loads that one node; its five folders stay unloaded until they are
    // asked for by index.
    EXPECT_EQ(Store().LoadedCount(), 1u);
    TreeNode* a = At(part, 3);
    EXPECT_EQ(At(part, 3), a);
    // Ids start at 10, so index 3 is folder 13.
    EXPECT_EQ(a->key, MakeScanNodeKey(0, 13));
    EXPECT_EQ(At(part, 5), nullptr);
    EXPECT_EQ(At(part, -1), nullptr);
    EXPECT_EQ(At(nullptr, 0), nullptr);
    // The count is kept in the node after the first question, so three calls reach the view once.
    for (int i = 0; i < 3; ++i) Store().GetChildCount(a);
    EXPECT_EQ(Store().LoadedCount(), 2u);
    EXPECT_EQ((view.countAsks[{0, 1}]), 1);
    EXPECT_EQ((view.countAsks[{0, 13}]), 1);
}

// Trees of several shapes, each brought through expanding, collapsing and growing; after every step
// the counted rows match the visible order.
TEST_F(TreeStoreTest, RowsFollowExpandingCollapsingAndGrowth) {
    struct Case {
        const char* name;
        std::function<void(TreeStoreTest&)> run;
    } cases[] = {
        {"deep chain expanded from the bottom up",
         [](TreeStoreTest& t) {
             t.view.AddPart(L"C");
             for (uint32_t id = 2; id < 40; ++id) t.view.AddFolder(0, id - 1, id);
             std::vector<TreeNode*> chain{t.Top(0)};
             while (TreeNode* c = t.At(chain.back(), 0)) chain.push_back(c);
             // Folders 2 to 39 make 38 levels, and the partition on top makes 39.
             ASSERT_EQ(chain.size(), 39u);
             for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                 t.Store().Expand(*it);
                 // Below a collapsed ancestor nothing shows yet.
                 EXPECT_EQ(t.Store().Root()->rows, it + 1 == chain.rend() ? 39 : 1);
                 // A node's rows count itself and what is open below it, even while an ancestor is
                 // collapsed. The last folder has index 38 and 39 - 38 = 1 row; the partition has
                 // index 0 and all 39.
                 EXPECT_EQ((*it)->rows, 39 - (chain.rend() - it - 1));
             }
             t.ExpectRowsConsistent();
             EXPECT_EQ(TreeNodeStore::Depth(chain.back()), 39);
             t.Store().Collapse(chain[10]);
             // Indexes 0 to 10 stay visible, the collapsed node included, which makes 11 rows.
             EXPECT_EQ(t.Store().Root()->rows, 11);
             t.ExpectRowsConsistent();
         }},
        {"collapse and expand again keeps an expanded child",
         [](TreeStoreTest& t) {
             t.view.AddPart(L"C");
             for (uint32_t id = 10; id < 14; ++id) t.view.AddFolder(0, 1, id);
             for (uint32_t id = 20; id < 25; ++id) t.view.AddFolder(0, 12, id);
             TreeNode* part = t.Top(0);
             t.Store().Expand(part);
             // Index 2 is folder 12, the one that holds the five subfolders.
             TreeNode* mid = t.At(part, 2);
             t.Store().Expand(mid);
             EXPECT_EQ(t.Store().Root()->rows, 1 + 4 + 5);
             t.ExpectRowsConsistent();
             t.Store().Collapse(part);
             EXPECT_EQ(t.Store().Root()->rows, 1);
             EXPECT_TRUE(t.Store().IsPinned(part));  // its expanded child holds it
             t.ExpectRowsConsistent();
             t.Store().Expand(part);
             EXPECT_TRUE(mid->expanded);
             EXPECT_EQ(t.Store().Root()->rows, 10);
             t.ExpectRowsConsistent();
         }},
        {"wide partitions with expanded folders between",
         [](TreeStoreTest& t) {
             for (int p = 0; p < 3; ++p) {
                 t.view.AddPart(L"P");
                 for (uint32_t id = 10; id < 40; ++id) t.view.AddFolder(p, 1, id);
                 for (uint32_t id = 50; id < 53; ++id) t.view.AddFolder(p, 20, id);
             }
             t.Store().Refresh();
             for (int p = 0; p < 3; ++p) {
                 t.Store().Expand(t.Top(p));
                 // The opened indexes are 0, 10 and 20, which are folders 10, 20 and 30. Only
                 // folder 20 in the second partition has subfolders, so the three partitions and
                 // 90 folders gain just 3 rows.
                 t.Store().Expand(t.At(t.Top(p), p * 10));
             }
             EXPECT_EQ(t.Store().Root()->rows, 3 + 90 + 3);
             t.ExpectRowsConsistent();
         }},
        {"folders added while the scan runs",
         [](TreeStoreTest& t) {
             t.view.AddPart(L"C");
             t.view.AddFolder(0, 1, 10);
             TreeNode* part = t.Top(0);
             t.Store().Expand(part);
             TreeNode* a = t.At(part, 0);
             // Expanding a folder that is still empty adds no row, but the open state stays, so
             // subfolders found later show at once.
             t.Store().Expand(a);
             t.Store().SetRowNode(nullptr, a);
             EXPECT_EQ(t.Store().Root()->rows, 2);
             t.view.AddFolder(0, 10, 11);
             t.view.AddFolder(0, 10, 12);
             t.view.AddFolder(0, 1, 13);
             TreeRefreshResult r = t.Store().Refresh();
             EXPECT_TRUE(r.rootChanged);
             // The two changed nodes are the partition, which gained folder 13, and folder 10,
             // which gained 11 and 12. The rows go from 2 to 1 + 2 + 2 = 5.
             EXPECT_EQ(r.changed.size(), 2u);
             EXPECT_EQ(t.Store().Root()->rows, 5);
             t.ExpectRowsConsistent();
         }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning in place keeps the address that provider and projector hold. The store is
        // reset as well, so the next case builds one from its own view and meets no node of the
        // last tree.
        view = ScanViewDouble();
        store.reset();
        c.run(*this);
    }
}

TEST_F(TreeStoreTest, ScrollingManyFoldersKeepsFewNodesAndTheSameKeys) {
    view.AddPart(L"C");
    for (uint32_t id = 10; id < 2010; ++id) view.AddFolder(0, 1, id);
    TreeNode* part = Top(0);
    Store().Expand(part);
    // Index 5 is folder 15, which is looked up by key after the scrolling.
    TreeNode* held = At(part, 5);
    Store().SetRowNode(nullptr, held);  // a row keeps showing it while the list scrolls away
    std::vector<ScanNodeKey> first;
    // Row 0 is the partition, so the 2000 folders take rows 1 to 2000. The limit is checked at
    // each step, not only at the end.
    for (int64_t row = 1; row <= 2000; ++row) {
        TreeNode* n = Store().NodeAtRow(row);
        ASSERT_NE(n, nullptr);
        first.push_back(n->key);
        ASSERT_LE(Store().LruSize(), TreeNodeStore::kLruCapacity);
    }
    // Loaded: the partition, the held row and at most 512 others.
    EXPECT_LE(Store().LoadedCount(), TreeNodeStore::kLruCapacity + 2);
    EXPECT_EQ(Store().FindLoaded(MakeScanNodeKey(0, 15)), held);
    // Going back loads dropped nodes again, possibly at other addresses, so keys are compared and
    // not pointers.
    for (int64_t row = 2000; row >= 1; --row) ASSERT_EQ(Store().NodeAtRow(row)->key, first[row - 1]);
    EXPECT_LE(Store().LoadedCount(), TreeNodeStore::kLruCapacity + 2);
    // The open partition stays loaded throughout, so its child count survives while its folders
    // come and go.
    EXPECT_EQ((view.countAsks[{0, 1}]), 1);
    // Only unpinned nodes went.
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), held->key), 0);
    // Passing the node as the old one with no new one releases the row's hold. The folder was
    // never expanded, so nothing else pins it.
    Store().SetRowNode(held, nullptr);
    EXPECT_FALSE(Store().IsPinned(held));
}

TEST_F(TreeStoreTest, RefreshMarksOnlyTheNodeWhoseCountChanged) {
    view.AddPart(L"C");
    for (uint32_t id = 10; id < 13; ++id) view.AddFolder(0, 1, id);
    TreeNode* part = Top(0);
    Store().Expand(part);
    TreeNode* rows[3];
    for (int i = 0; i < 3; ++i) Store().SetRowNode(nullptr, rows[i] = At(part, i));
    // This refresh takes the shown values as the baseline; the next one then reports just what
    // differs from them.
    Store().Refresh();
    view.parts[0].nodes[11].filesBelow = 9;
    TreeRefreshResult r = Store().Refresh();
    EXPECT_FALSE(r.rootChanged);
    EXPECT_EQ(r.changed, std::vector<TreeNode*>{rows[1]});
    // Reporting a change also stores the new value, so the same change is not reported twice.
    r = Store().Refresh();
    EXPECT_FALSE(r.rootChanged);
    EXPECT_TRUE(r.changed.empty());
}

TEST_F(TreeStoreTest, APartitionBecomingNonEmptyAheadReplacesShiftedNodes) {
    view.AddPart(L"A");
    view.AddPart(L"B");
    view.AddFolder(1, 1, 10);
    view.AddFolder(1, 10, 11);
    // Partition A is still empty and unlisted, so B sits at index 0.
    TreeNode* b = Top(0);
    ASSERT_EQ(b->key, MakeScanNodeKey(1, 0));
    Store().Expand(b);
    Store().Expand(At(b, 0));
    Store().SetRowNode(nullptr, b);  // a row shows it
    EXPECT_EQ(Store().Root()->rows, 3);

    // B moves to index 1, and the node loaded at index 0 no longer matches the key found there.
    view.AddFolder(0, 1, 20);  // partition A now holds something and comes first
    TreeRefreshResult r = Store().Refresh();
    EXPECT_TRUE(r.rootChanged);
    // The shifted node was announced before it was freed (the listener read its key) and is gone.
    EXPECT_EQ(dropped, std::vector<ScanNodeKey>{MakeScanNodeKey(1, 0)});
    // The expanded folder below B went with it. Only B was announced, because it was the node a
    // row was showing.
    EXPECT_EQ(Store().FindLoaded(MakeScanNodeKey(1, 10)), nullptr);
    EXPECT_EQ(Store().Root()->rows, 2);
    EXPECT_EQ(Top(0)->key, MakeScanNodeKey(0, 0));
    TreeNode* again = Top(1);
    EXPECT_EQ(again->key, MakeScanNodeKey(1, 0));
    // The node for B is a new one and starts collapsed, so the open state does not survive a
    // shift. The two rows are just the two partitions.
    EXPECT_FALSE(again->expanded);
    ExpectRowsConsistent();
}

TEST_F(TreeStoreTest, AShiftSeenFirstByTheViewAnnouncesTheNodeBeforeFreeingIt) {
    view.AddPart(L"C");
    for (uint32_t id = 10; id < 13; ++id) view.AddFolder(0, 1, id);
    TreeNode* part = Top(0);
    Store().Expand(part);
    TreeNode* shown = At(part, 1);
    Store().SetRowNode(nullptr, shown);
    Store().Expand(shown);
    // Folders 11 and 12 change places while the child count stays 3, so the key at the index is
    // the only sign of the shift.
    std::swap(view.parts[0].nodes[1].folders[1], view.parts[0].nodes[1].folders[2]);
    // No refresh yet: the next row walk meets the new key at the index.
    TreeNode* now = At(part, 1);
    EXPECT_EQ(now->key, MakeScanNodeKey(0, 12));
    EXPECT_EQ(dropped, std::vector<ScanNodeKey>{MakeScanNodeKey(0, 11)});
    EXPECT_EQ(Store().Root()->rows, 4);  // the dropped node's expanded rows left with it
    ExpectRowsConsistent();
}

}  // namespace
