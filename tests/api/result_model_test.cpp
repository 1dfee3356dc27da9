// The live result model over synthetic node tables: ticks and budgets, folder counts and lists under a
// filter, check states, collectors, wanted-path placement, snapshots, parent cycles, partitions that
// leave the scan, and totals of sizes at the ends of 64 bits.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <set>

#include "api/ModelFixture.h"
#include "api/PartView.h"
#include "api/ScanPreview.h"
#include "api/ViewSnapshot.h"
#include "api/VirtualFileTree.h"
#include "belkor/ScanEngine.h"
#include "core/FileTypeTable.h"

using namespace belkor;  // the engine's own units under test

namespace {

using Filter = std::function<bool(const RFileNode&)>;

Filter HideIds(std::set<uint32_t> ids) {
    return [ids = std::move(ids)](const RFileNode& n) { return !ids.count(n.id); };
}

TEST(ResultModel, TicksFollowTheBudget) {
    {
        ModelUnderTest m;
        auto p = MakePart();
        m.output->AddPartition(p);
        for (uint32_t id = 0; id < 12; ++id) id == 2 ? (void)p->Folder(2, 2, L"R") : (void)p->File(id, 2, 1);
        EXPECT_TRUE(m.model.Tick(5));
        EXPECT_TRUE(m.Known(p, 4));
        EXPECT_FALSE(m.Known(p, 5)) << "ids from 5 on wait for the next tick";
        EXPECT_TRUE(m.model.Tick(5));
        EXPECT_TRUE(m.model.Tick(5)) << "work was pending when the tick began";
        EXPECT_FALSE(m.model.Tick(5));
        EXPECT_EQ(m.Status(p, 2).visibleFiles, 11u);
        EXPECT_EQ(m.model.GetLatestNodePath(), L"R\\f");
    }
    {
        // The first partition uses the budget up: the second is not visited.
        ModelUnderTest m;
        auto first = MakePart(), second = MakePart();
        m.output->AddPartition(first);
        m.output->AddPartition(second);
        first->Folder(2, 2, L"R");
        for (uint32_t id = 3; id < 12; ++id) first->File(id, 2, 1);
        second->Folder(2, 2, L"S");
        second->File(3, 2, 1);
        EXPECT_TRUE(m.model.Tick(12));
        EXPECT_FALSE(m.Known(second, 2));
        EXPECT_TRUE(m.model.Tick(0));
        EXPECT_TRUE(m.Known(second, 3));
        EXPECT_FALSE(m.model.Tick(0));
    }
}

TEST(ResultModel, FolderCountsAndListsFollowTheFilter) {
    ModelUnderTest m;
    auto p = MakePart();
    m.output->AddPartition(p);
    p->Folder(2, 2, L"C:");
    p->Folder(3, 2, L"A");
    p->Folder(4, 3, L"B");
    p->File(5, 3, 100);
    p->File(6, 3, 200);
    p->File(7, 2, 1);
    p->File(8, 4, 50, 0, L"x.txt");
    m.model.SetFilter([](const RFileNode&) { return true; });
    EXPECT_FALSE(m.model.IsFilterSettled());
    EXPECT_TRUE(m.model.Tick(0));
    EXPECT_TRUE(m.model.IsFilterSettled());

    EXPECT_EQ(m.Status(p, 2).visibleFiles, 4u);
    EXPECT_EQ(m.Status(p, 2).visibleBytes, 351u);
    EXPECT_EQ(m.Status(p, 3).visibleBytes, 350u);
    EXPECT_EQ(m.Status(p, 8).parentId, 4u);
    EXPECT_EQ(m.SubFolders(p, 2), (std::vector<uint32_t>{3}));
    EXPECT_EQ(m.Children(p, 2), (std::vector<uint32_t>{3, 7})) << "sub-folders first, then visible files";
    EXPECT_EQ(m.model.ChildAt(p, 2, 2), 0u);
    EXPECT_EQ(m.Children(p, 3), (std::vector<uint32_t>{4, 5, 6}));
    EXPECT_EQ(m.model.GetLatestNodePath(), L"C:\\A\\B\\x.txt");

    // Hiding B's only visible file takes B out of A's sub-folders but not out of A's complete list.
    m.model.SetFilter(HideIds({8}));
    EXPECT_FALSE(m.model.IsFilterSettled());
    m.model.Tick(0);
    EXPECT_TRUE(m.model.IsFilterSettled());
    EXPECT_EQ(m.SubFolders(p, 3), std::vector<uint32_t>{});
    EXPECT_EQ(m.Children(p, 3), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(m.AllChildren(p, 3), (std::vector<uint32_t>{4, 5, 6}));
    EXPECT_EQ(m.Status(p, 4).visibleFiles, 0u);
    EXPECT_EQ(m.Status(p, 2).visibleFiles, 3u);
    EXPECT_EQ(m.Status(p, 2).visibleBytes, 301u);
    const NodeStatusBrief hidden = m.Status(p, 8);
    EXPECT_EQ(hidden.valid, 1u);
    EXPECT_EQ(hidden.visible, 0u);
}

// A filter that is cleared again gives every list back in the order its entries were found, not with
// the entries the filter kept in front of those it brings back.
TEST(ResultModel, AClearedFilterGivesTheListsBackInTheirFoundOrder) {
    ModelUnderTest m;
    auto p = MakePart();
    m.output->AddPartition(p);
    p->Folder(2, 2, L"R");
    p->Folder(3, 2, L"A");
    p->File(4, 3, 1);
    p->Folder(5, 2, L"B");
    p->File(6, 5, 1);
    for (uint32_t id = 7; id < 13; ++id) p->File(id, 2, 1);
    m.model.Tick(0);
    const std::vector<uint32_t> found{3, 5, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(m.Children(p, 2), found);

    // Files 9 and 11 and folder B's file stay; everything else comes back after them.
    m.model.SetFilter(
        [](const RFileNode& n) { return n.IsFolder() || n.id == 6 || n.id == 9 || n.id == 11; });
    m.model.Tick(0);
    ASSERT_EQ(m.Children(p, 2), (std::vector<uint32_t>{5, 9, 11}));
    m.model.SetFilter([](const RFileNode&) { return true; });
    for (uint32_t budget : {3u, 0u}) m.model.Tick(budget);  // across ticks, as a large refilter runs
    ASSERT_TRUE(m.model.IsFilterSettled());
    EXPECT_EQ(m.Children(p, 2), found);
    EXPECT_EQ(m.SubFolders(p, 2), (std::vector<uint32_t>{3, 5}));
}

TEST(ResultModel, ChildArrivingBeforeItsFolderIsCarriedUp) {
    ModelUnderTest m;
    auto p = MakePart();
    m.output->AddPartition(p);
    p->Folder(2, 2, L"R");
    p->File(3, 10, 40);
    m.model.Tick(0);
    EXPECT_EQ(m.Status(p, 2).visibleFiles, 0u) << "the count waits on the folder's record";

    // A refilter before the folder arrives leaves what waits on its record alone.
    m.model.SetFilter([](const RFileNode&) { return true; });
    m.model.Tick(0);
    p->Folder(10, 2, L"late");
    m.model.Tick(0);
    EXPECT_EQ(m.Status(p, 2).visibleFiles, 1u);
    EXPECT_EQ(m.Status(p, 2).visibleBytes, 40u);
    EXPECT_EQ(m.SubFolders(p, 2), (std::vector<uint32_t>{10}));
    EXPECT_EQ(m.Children(p, 10), (std::vector<uint32_t>{3}));
}

TEST(ResultModel, RefilterRunsInBudgetStepsWhileNewNodesWait) {
    ModelUnderTest m;
    auto p = MakePart();
    m.output->AddPartition(p);
    p->Folder(2, 2, L"R");
    for (uint32_t id = 3; id <= 20; ++id) p->File(id, 2, 1);
    m.model.Tick(0);

    m.model.SetFilter([](const RFileNode& n) { return n.IsFolder(); });
    p->File(21, 2, 1);
    EXPECT_TRUE(m.model.Tick(4));
    EXPECT_FALSE(m.model.IsFilterSettled());
    EXPECT_FALSE(m.Known(p, 21)) << "new nodes wait while the partition re-filters";
    EXPECT_TRUE(m.model.Tick(0)) << "the refilter was running";
    EXPECT_TRUE(m.model.IsFilterSettled());
    EXPECT_EQ(m.Status(p, 2).visibleFiles, 0u);
    EXPECT_TRUE(m.Known(p, 21));

    // Nothing new: a tick right after a filter change re-filters everything, settles and reports no work.
    m.model.SetFilter([](const RFileNode&) { return true; });
    EXPECT_FALSE(m.model.Tick(0));
    EXPECT_TRUE(m.model.IsFilterSettled());
    EXPECT_EQ(m.Status(p, 2).visibleFiles, 19u);
}

TEST(ResultModel, DroppedNodeLeavesListsCountsChecksCategoryAndCollectors) {
    ModelUnderTest m;
    auto p = MakePart();
    m.output->AddPartition(p);
    p->Folder(2, 2, L"R");
    p->Folder(3, 2, L"A");
    p->File(4, 3, 100, 46);
    p->File(5, 3, 30, 46);
    const uint32_t slot = m.model.AddCollector([](const RFileNode&) { return true; });
    m.model.Tick(0);
    m.Check(p, 4);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 100);
    EXPECT_EQ(m.model.GetCollectedCount(slot, p), 2u);
    EXPECT_EQ(m.model.Tree()->GetCategoryCheckCount(46), 1u);

    p->SetNodePresent(4, false);
    p->treeBuilt = 1;
    m.model.Tick(0);
    EXPECT_EQ(m.AllChildren(p, 3), (std::vector<uint32_t>{5}));
    EXPECT_FALSE(m.Known(p, 4));
    const NodeStatusBrief folder = m.Status(p, 3);
    EXPECT_EQ(folder.visibleFiles, 1u);
    EXPECT_EQ(folder.visibleBytes, 30u);
    EXPECT_EQ(folder.allChecked, 0u);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 0);
    EXPECT_EQ(m.model.GetCollectedCount(slot, p), 1u);
    EXPECT_EQ(m.model.Tree()->GetCategoryFileCount(46), 1u);
    EXPECT_EQ(m.model.Tree()->GetCategoryCheckCount(46), 0u);
    EXPECT_EQ(m.model.FoundFiles(), 1u);
    EXPECT_EQ(m.model.FoundBytes(), 30u);
}

// A folder that the engine drops and brings back shows its files again: they still name it as their
// parent, and a refilter does not move them.
TEST(ResultModel, FolderThatLeavesAndReturnsKeepsItsFiles) {
    ModelUnderTest m;
    auto p = MakePart();
    m.output->AddPartition(p);
    p->Folder(2, 2, L"R");
    p->Folder(3, 2, L"A");
    p->File(4, 3, 10);
    p->File(5, 3, 20);
    m.model.Tick(0);
    m.Check(p, 4);

    p->SetNodePresent(3, false);
    p->treeBuilt = 1;
    m.model.Tick(0);
    EXPECT_EQ(m.AllChildren(p, 2), std::vector<uint32_t>{});
    EXPECT_EQ(m.Status(p, 2).visibleFiles, 0u);
    EXPECT_EQ(m.Status(p, 2).allChecked, 0u);

    p->SetNodePresent(3, true);
    p->treeBuilt = 1;
    m.model.Tick(0);
    EXPECT_EQ(m.Children(p, 3), (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(m.SubFolders(p, 2), (std::vector<uint32_t>{3}));
    EXPECT_EQ(m.Status(p, 2).visibleFiles, 2u);
    EXPECT_EQ(m.Status(p, 2).visibleBytes, 30u);
    EXPECT_EQ(m.Status(p, 2).allChecked, 1u);
}

TEST(ResultModel, CheckStatesOfFoldersFollowVisibleFiles) {
    ModelUnderTest m;
    auto p = MakePart();
    m.output->AddPartition(p);
    p->Folder(2, 2, L"R");
    p->Folder(3, 2, L"A");
    for (uint32_t id = 4; id <= 8; ++id) p->File(id, 3, id * 10);
    m.model.SetFilter(HideIds({7, 8}));
    m.model.Tick(0);

    m.Check(p, 3);
    NodeStatusBrief s = m.Status(p, 3);
    EXPECT_EQ(s.checkState, 1u);
    EXPECT_EQ(s.visibleChecked, 3u);
    EXPECT_EQ(s.allChecked, 3u);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 150);
    m.Check(p, 7);  // hidden: neither checked nor unchecked
    m.Check(p, 4);  // already checked: counted once
    EXPECT_EQ(m.model.GetCheckedFileSize(), 150);
    EXPECT_EQ(m.Status(p, 7).checkState, 0u);

    m.model.SetFilter(HideIds({8}));
    m.model.Tick(0);
    s = m.Status(p, 3);
    EXPECT_EQ(s.checkState, 2u);
    EXPECT_EQ(s.visibleChecked, 3u);
    EXPECT_EQ(s.visibleFiles, 4u);

    m.Check(p, 4, false);
    EXPECT_EQ(m.Status(p, 3).checkState, 2u);
    m.Check(p, 5, false);
    m.Check(p, 6, false);
    s = m.Status(p, 3);
    EXPECT_EQ(s.checkState, 0u);
    EXPECT_EQ(s.allChecked, 0u);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 0);

    // Checked files that the filter hides still count in all-checked, not in the folder's state.
    m.Check(p, 3);
    m.model.SetFilter([](const RFileNode& n) { return n.IsFolder(); });
    m.model.Tick(0);
    s = m.Status(p, 3);
    EXPECT_EQ(s.checkState, 0u);
    EXPECT_EQ(s.allChecked, 4u);
    EXPECT_EQ(m.Status(p, 2).allChecked, 4u);
    EXPECT_EQ(m.Status(p, 4).visible, 0u);
    EXPECT_EQ(m.Status(p, 4).checkState, 1u);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 220);
}

// Sizes that the engine completes after checking, and files that leave while hidden, keep every
// total exact.
TEST(ResultModel, CheckedAndVisibleTotalsStayExact) {
    ModelUnderTest m;
    auto p = MakePart();
    m.output->AddPartition(p);
    p->Folder(2, 2, L"R");
    p->Folder(3, 2, L"A");
    p->File(4, 3, 100, 46);
    p->File(5, 3, 50, 46);
    m.model.Tick(0);
    m.Check(p, 3);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 150);

    p->nodes.At(4)->size = 300;
    p->treeBuilt = 1;
    m.model.Tick(0);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 350);
    EXPECT_EQ(m.Status(p, 3).visibleBytes, 350u);
    EXPECT_EQ(m.Status(p, 2).visibleBytes, 350u);
    EXPECT_EQ(m.model.Tree()->GetCategoryFileSize(46), 350u);

    p->nodes.At(4)->size = 400;  // not yet re-filtered: unchecking takes back what was counted
    m.Check(p, 4, false);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 50);

    m.model.SetFilter(HideIds({5}));
    m.model.Tick(0);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 50) << "a hidden checked file stays checked";
    EXPECT_EQ(m.Status(p, 2).allChecked, 1u);
    EXPECT_EQ(m.Status(p, 2).visibleBytes, 400u);

    p->SetNodePresent(5, false);
    p->treeBuilt = 1;
    m.model.Tick(0);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 0);
    EXPECT_EQ(m.Status(p, 2).allChecked, 0u);
    EXPECT_EQ(m.Status(p, 3).allChecked, 0u);
    EXPECT_EQ(m.model.Tree()->GetCategoryFileCount(46), 1u);
    EXPECT_EQ(m.model.Tree()->GetCategoryFileSize(46), 400u);

    m.model.SetFilter([](const RFileNode&) { return true; });
    m.model.Tick(0);
    EXPECT_EQ(m.Status(p, 2).visibleBytes, 400u);
    EXPECT_EQ(m.Status(p, 2).visibleFiles, 1u);
}

// The main program's fourteen collectors (seven categories, five sizes, two dates).
namespace panel {
constexpr uint64_t KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB;
bool IsFile(const RFileNode* n) {
    return n && !n->IsFolder();
}
template <FileCategory C>
int Category(const RFileNode* n, void*) {
    return IsFile(n) && CategoryOfFileType(n->typeId) == C;
}
template <uint64_t From, uint64_t To>
int Size(const RFileNode* n, void*) {
    return IsFile(n) && n->size >= From && n->size < To;
}
template <int64_t Seconds>
int Recent(const RFileNode* n, void*) {
    const int64_t now = std::time(nullptr);
    return IsFile(n) && now > 0 && n->modified != 0 && int64_t{n->modified} >= now - Seconds;
}
const NodePredicate kAll[14] = {
    Category<0>,          Category<1>,      Category<2>,        Category<3>,          Category<4>,
    Category<5>,          Category<6>,      Size<0, 512 * KiB>, Size<512 * KiB, MiB>, Size<MiB, 512 * MiB>,
    Size<512 * MiB, GiB>, Size<GiB, ~0ull>, Recent<604800>,     Recent<2592000>,
};
}  // namespace panel

TEST(ResultModel, CollectorsCountLinkedFilesPerSlot) {
    ModelUnderTest m;
    auto p = MakePart();
    m.output->AddPartition(p);
    std::vector<uint32_t> slots;
    for (NodePredicate predicate : panel::kAll)
        slots.push_back(
            m.model.AddCollector([predicate](const RFileNode& n) { return predicate(&n, nullptr) != 0; }));

    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    p->Folder(2, 2, L"R");
    p->Add(3, 2, kNodeFile, L"a.jpg", 100, 46, now - 3600);
    p->Add(4, 2, kNodeFile, L"b.doc", 600000, 36, now - 10 * 86400);
    p->Add(5, 2, kNodeFile, L"c.mp4", 2 * panel::MiB, 72);
    p->Add(6, 2, kNodeDeletedFile, L"d.mp3", 600 * panel::MiB, 54, now - 40 * 86400);
    p->Add(7, 2, kNodeFile, L"e.zip", 2 * panel::GiB, 61);
    p->Add(8, 2, kNodeFile, L"f.eml", 1, 174);
    p->Add(9, 2, kNodeFile, L"g.exe", 512 * panel::KiB, 74);
    p->Folder(10, 2, L"folders count nowhere");
    m.model.SetFilter(HideIds({3}));  // collectors see hidden files too
    m.model.Tick(0);

    const uint64_t expected[14] = {1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 2};
    for (size_t i = 0; i < 14; ++i) EXPECT_EQ(m.model.GetCollectedCount(slots[i], p), expected[i]) << i;

    // 32 slots in all; a freed slot is reused with a fresh count that grows as nodes are re-evaluated.
    for (int i = 14; i < ScanPreview::kCollectorSlots; ++i)
        EXPECT_NE(m.model.AddCollector([](const RFileNode&) { return false; }), 0u);
    EXPECT_EQ(m.model.AddCollector([](const RFileNode&) { return true; }), 0u);
    m.model.RemoveCollector(slots[0]);
    EXPECT_EQ(m.model.FindCollectorSlot(slots[0]), -1);
    EXPECT_EQ(m.model.GetCollectedCount(slots[0], p), 0u);
    const uint32_t reused = m.model.AddCollector([](const RFileNode&) { return true; });
    EXPECT_EQ(m.model.FindCollectorSlot(reused), 0);
    m.model.Tick(0);
    EXPECT_EQ(m.model.GetCollectedCount(reused, p), 0u) << "nodes already in the view are not re-evaluated";
    p->treeBuilt = 1;
    m.model.Tick(0);
    EXPECT_EQ(m.model.GetCollectedCount(reused, p), 7u);
}

TEST(ResultModel, WantedPathPlacement) {
    ModelUnderTest m(L"C:\\Users\\Bob");
    auto p = MakePart();
    auto unlisted = MakePart(0);
    m.output->AddPartition(p);
    m.output->AddPartition(unlisted);
    p->lostFolderId = 1;
    p->Folder(1, 2, L"路径丢失的文件");  // below the root's id, as on FAT volumes
    p->Folder(2, 2, L"C:");
    p->Folder(3, 2, L"Users");
    p->Folder(4, 3, L"Bob");
    p->Folder(5, 3, L"Alice");
    p->File(6, 2, 1, 0, L"boot.ini");
    p->File(7, 3, 1, 0, L"ntuser.dat");
    p->File(8, 4, 1, 0, L"a.txt");
    p->Folder(9, 4, L"Docs");
    p->File(10, 9, 1, 0, L"b.txt");
    p->File(11, 1, 1, 0, L"lost.bin");
    p->Folder(12, 2, L"USERS");
    p->Folder(13, 12, L"bob");
    p->File(14, 13, 1, 0, L"c.txt");
    p->File(15, 5, 1, 0, L"x");
    p->File(16, 20, 1, 0, L"late.txt");  // its folder arrives later
    p->File(17, 99, 1, 0, L"orphan");    // its folder never does
    unlisted->Folder(2, 2, L"C:");
    unlisted->Folder(3, 2, L"Users");
    unlisted->File(4, 3, 1);
    m.model.Tick(0);

    for (uint32_t id : {1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14}) EXPECT_TRUE(m.Known(p, id)) << id;
    for (uint32_t id : {5, 6, 7, 15, 16, 17}) EXPECT_FALSE(m.Known(p, id)) << id;
    for (uint32_t id : {2, 3, 4}) EXPECT_FALSE(m.Known(unlisted, id)) << id;
    EXPECT_EQ(Sorted(m.AllChildren(p, 2)), (std::vector<uint32_t>{1, 3, 12}));
    EXPECT_EQ(Sorted(m.SubFolders(p, 2)), (std::vector<uint32_t>{1, 3, 12}));
    EXPECT_EQ(m.AllChildren(p, 3), (std::vector<uint32_t>{4}));
    EXPECT_EQ(m.Status(p, 2).visibleFiles, 4u);

    p->Folder(20, 4, L"Later");
    m.model.Tick(0);
    EXPECT_EQ(m.Children(p, 20), (std::vector<uint32_t>{16}));
    EXPECT_EQ(m.Status(p, 4).visibleFiles, 3u);

    // A node whose folder never arrives is parked once, however often the partition re-filters.
    for (int i = 0; i < 3; ++i) {
        p->treeBuilt = 1;
        m.model.Tick(0);
    }
    auto view = m.model.FindPartView(p);
    std::shared_lock lock(view->updateLock);
    ASSERT_TRUE(view->parked.count(99));
    EXPECT_EQ(view->parked.at(99), (std::vector<uint32_t>{17}));
}

TEST(ResultModel, WantedPathComponents) {
    struct Case {
        std::wstring path;
        std::vector<std::wstring> components;
    } cases[] = {
        {L"C:\\Users\\Bob\\Docs\\", {L"c:", L"users", L"bob", L"docs"}},
        {L"\\\\Users//Bob\\", {L"users", L"bob"}},
        {L"", {}},
        {L"ÉMILE", {L"Émile"}},  // only A to Z are lower-cased
    };
    for (const Case& c : cases) EXPECT_EQ(SplitWantedPath(c.path), c.components);
}

TEST(ResultModel, SnapshotsShareWhatDidNotChange) {
    ModelUnderTest m;
    auto p = MakePart();
    m.output->AddPartition(p);
    p->Folder(2, 2, L"R");
    for (uint32_t id = 3; id < 2100; ++id) p->File(id, 2, 1);
    p->Folder(2100, 2100, L"second root");
    p->File(2200, 2100, 7);
    m.model.Tick(0);
    auto view = m.model.FindPartView(p);
    const auto before = view->Snapshot();
    m.model.Tick(0);
    EXPECT_EQ(view->Snapshot(), before) << "nothing changed: nothing is published";

    m.Check(p, 2200);
    const auto after = view->Snapshot();
    ASSERT_NE(after, before);
    ASSERT_EQ(after->blocks.size(), 3u);
    EXPECT_EQ(after->blocks[0], before->blocks[0]);
    EXPECT_EQ(after->blocks[1], before->blocks[1]);
    EXPECT_NE(after->blocks[2], before->blocks[2]);
    EXPECT_EQ(before->Entry(2200)->checked, 0) << "a held snapshot never changes";
    EXPECT_EQ(after->Entry(2200)->checked, 1);

    p->File(3072, 2100, 1);
    m.model.Tick(0);
    EXPECT_EQ(view->Snapshot()->blocks.size(), 4u);
}

// Damaged volumes hold parent cycles; no walk of the model may loop on them.
TEST(ResultModel, ParentCyclesEndEveryWalk) {
    ModelUnderTest m;
    auto p = MakePart();
    m.output->AddPartition(p);
    p->Folder(2, 2, L"R");
    p->Folder(3, 4, L"A");  // A and B are each other's parent
    p->Folder(4, 3, L"B");
    p->File(5, 3, 10);
    p->Folder(7, 8, L"C");  // C -> D -> E -> C
    p->Folder(8, 9, L"D");
    p->Folder(9, 7, L"E");
    p->File(10, 9, 20);
    p->Folder(11, 2, L"F");
    p->File(12, 11, 5);
    m.model.Tick(0);

    // The engine re-parents the root under its own child: a cycle through the root.
    p->nodes.At(2)->parentId = 11;
    p->treeBuilt = 1;
    m.model.Tick(0);
    m.model.SweepTombstones();
    m.model.Tick(0);

    auto ancestorsEnd = [&](uint32_t id) {
        for (int steps = 0; steps < 20; ++steps) {
            NodeStatusBrief s;
            if (!m.model.GetNodeStatus(p, id, s) || s.parentId == 0) return true;
            id = s.parentId;
        }
        return false;
    };
    for (uint32_t id = 2; id <= 12; ++id) EXPECT_TRUE(ancestorsEnd(id)) << id;
    EXPECT_EQ(m.Status(p, 2).visibleFiles, 1u);
    uint64_t files = 0;
    for (uint32_t root : {2u, 3u, 4u, 7u, 8u, 9u})
        if (m.Status(p, root).parentId == 0) files += m.Status(p, root).visibleFiles;
    EXPECT_EQ(files, 3u) << "every file is counted under exactly one root";

    for (uint32_t folder : {2u, 3u, 4u, 7u, 8u, 9u}) m.Check(p, folder);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 35);
    const std::wstring path = ScanPreview::BuildNodePath(*p, p->nodes.At(10));
    EXPECT_EQ(path, L"D\\C\\E\\f");
}

// Parent ids from a damaged volume, and sparse ids, cost the view nothing for the nodes that do not
// exist; a node whose folder's page is written later moves under it at the next refilter.
TEST(ResultModel, FarParentIdsAllocateNoRecords) {
    ModelUnderTest m;
    auto p = MakePart();
    m.output->AddPartition(p);
    p->Folder(2, 2, L"R");
    p->File(3, 90000000, 1);
    p->File(4, 60000, 2);
    p->File(30000000, 2, 3);
    m.model.Tick(0);
    auto view = m.model.FindPartView(p);
    {
        std::shared_lock lock(view->updateLock);
        EXPECT_EQ(view->Record(90000000), nullptr);
        EXPECT_EQ(view->Record(60000), nullptr);
        EXPECT_EQ(view->Record(20000000), nullptr);
    }
    EXPECT_EQ(m.Status(p, 3).parentId, 0u);
    EXPECT_EQ(m.Status(p, 2).visibleFiles, 1u);

    p->Folder(60000, 2, L"late");
    p->File(200000, 2, 4);  // stored below the cursor, on a page of its own
    p->treeBuilt = 1;
    m.model.Tick(0);
    EXPECT_EQ(m.Status(p, 4).parentId, 60000u);
    EXPECT_EQ(m.Children(p, 60000), (std::vector<uint32_t>{4}));
    EXPECT_TRUE(m.Known(p, 200000));
    EXPECT_EQ(m.Status(p, 2).visibleFiles, 3u);
}

TEST(ResultModel, PartitionLeavingTakesItsTotalsAlong) {
    ModelUnderTest m;
    auto gone = MakePart(), kept = MakePart();
    m.output->AddPartition(gone);
    m.output->AddPartition(kept);
    gone->Folder(2, 2, L"R");
    gone->File(3, 2, 100, 46);
    kept->Folder(2, 2, L"R");
    kept->File(3, 2, 50, 46);
    kept->File(4, 2, 20, 46);
    m.model.Tick(0);
    m.Check(gone, 3);
    m.Check(kept, 4);
    VirtualFileTree& tree = *m.model.Tree();
    EXPECT_EQ(m.model.GetCheckedFileSize(), 120);
    EXPECT_EQ(tree.GetCategoryFileCount(46), 3u);
    const auto held = m.model.FindPartView(gone)->Snapshot();

    m.output->RemovePartition(gone.get());
    m.model.Tick(0);
    EXPECT_EQ(m.model.FindPartView(gone), nullptr);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 20);
    EXPECT_EQ(m.model.FoundFiles(), 2u);
    EXPECT_EQ(m.model.FoundBytes(), 70u);
    EXPECT_EQ(tree.GetCategoryFileCount(46), 2u);
    EXPECT_EQ(tree.GetCategoryFileSize(46), 70u);
    EXPECT_EQ(tree.GetCategoryCheckCount(46), 1u);
    EXPECT_EQ(tree.GetPartition(0), nullptr);
    for (const auto& ref : tree.GetCategoryNodes(46, 0, 0)) EXPECT_EQ(tree.GetPartition(ref.partition), kept);
    EXPECT_EQ(held->Entry(3)->checked, 1) << "a reader holding the last snapshot still reads it";
}

// Sizes as a damaged volume may give them (2^63, 2^64 - 1) are added up, changed and taken back without
// overflowing (the sanitizer build stops on a signed overflow), and a total too large for 64 bits stays
// at the largest value instead of wrapping round to a small one.
TEST(ResultModel, TotalsOfHugeSizesNeitherOverflowNorWrap) {
    constexpr uint64_t kHalf = uint64_t{1} << 63;
    ModelUnderTest m;
    auto p = MakePart();
    m.output->AddPartition(p);
    p->Folder(2, 2, L"R");
    p->File(3, 2, kHalf, 46);
    p->File(4, 2, 10, 46);
    m.model.Tick(0);
    m.Check(p, 3);
    m.Check(p, 4);
    EXPECT_EQ(m.model.FoundBytes(), kHalf + 10);
    EXPECT_EQ(m.model.GetCheckedFileSize(), INT64_MAX);

    p->nodes.At(3)->size = 0;  // completed after it was checked
    p->treeBuilt = 1;
    m.model.Tick(0);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 10);
    p->nodes.At(3)->size = kHalf;
    p->treeBuilt = 1;
    m.model.Tick(0);
    p->SetNodePresent(3, false);
    p->treeBuilt = 1;
    m.model.Tick(0);
    EXPECT_EQ(m.model.FoundFiles(), 1u);
    EXPECT_EQ(m.model.FoundBytes(), 10u);
    EXPECT_EQ(m.model.GetCheckedFileSize(), 10);
    EXPECT_EQ(m.Status(p, 2).visibleBytes, 10u);
    EXPECT_EQ(m.model.Tree()->GetCategoryFileSize(46), 10u);

    p->File(5, 2, ~uint64_t{0}, 46);
    p->File(6, 2, kHalf, 46);
    m.model.Tick(0);
    EXPECT_EQ(m.model.FoundBytes(), ~uint64_t{0});
    EXPECT_EQ(m.Status(p, 2).visibleBytes, ~uint64_t{0});
    EXPECT_EQ(m.model.Tree()->GetCategoryFileSize(46), ~uint64_t{0});
}

}  // namespace
