// The nine post-scan stages: each on synthetic items and partitions, the runner's reports, the result
// model across a withdrawn partition, and whole scans through the engine facade with a carver double.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/ScanPreview.h"
#include "api/VirtualFileTree.h"
#include "belkor/ScanEngine.h"
#include "core/BlockAnalysers.h"
#include "core/CarvedFileInfo.h"
#include "core/DiskReader.h"
#include "core/ExtFindPartInfo.h"
#include "core/FileTypeTable.h"
#include "core/ScanOutput.h"
#include "core/StructureRecords.h"
#include "fs/ntfs/NtfsPartInfo.h"
#include "rebuild/Rebuild.h"
#include "scan/DiskRecoveryEngine.h"
#include "scan/ScanItemTable.h"
#include "scan/SignatureResults.h"
#include "scan/enum/FreeSpaceScanPlanner.h"
#include "scan/enum/PartitionNames.h"
#include "scan/stages/PostScanStages.h"
#include "support/Fixture.h"
#include "support/Gate.h"
#include "support/TempImage.h"

using namespace belkor;  // the engine's own units under test

namespace {

using namespace std::chrono_literals;

// Type ids that go into an item's code and a node's typeId. Two of them are needed because
// matching by type is part of stage 3: a JPG and a DOCX at the same place or of the same size must
// not affect each other.
constexpr uint32_t kJpg = 46;
constexpr uint32_t kDocx = 37;
constexpr uint64_t kSector = 512;

// The position is in sectors and the size in bytes, so calls with a size multiply by kSector. With
// the defaults the result is a file found by its header alone: size 0 and unmeasured, which is
// what stage 2 completes.
ScanItem Carved(uint64_t lba, uint64_t size, uint8_t status = kParseUnmeasured, uint32_t type = kJpg) {
    ScanItem item;
    item.kind = kItemCarvedFile;
    item.lba = lba;
    item.size = size;
    item.status = status;
    item.code = type;
    return item;
}

ScanItem Structure(uint64_t lba, uint32_t code = kStructFatDirSector) {
    ScanItem item;
    item.kind = kItemStructure;
    item.lba = lba;
    item.code = code;
    return item;
}

ScanItem Piece(uint64_t lba) {
    ScanItem item;
    item.kind = kItemVideoPiece;
    item.lba = lba;
    item.code = 3;
    return item;
}

// Every item as the stages left it.
std::vector<ScanItem> Finals(const StageItems& items) {
    std::vector<ScanItem> out;
    for (size_t i = 0; i < items.Count(); ++i) out.push_back(items.Final(i));
    return out;
}

// Records the stage reports in the order they come.
struct StageLog : IScanCallBack {
    std::vector<std::wstring> calls;
    bool OnDeviceLost() override { return false; }
    void OnStagesBegin(int count) override { calls.push_back(L"begin " + std::to_wstring(count)); }
    void OnStage(int index, int count, const wchar_t* name) override {
        calls.push_back(std::to_wstring(index) + L"/" + std::to_wstring(count) + L" " + name);
    }
    void OnStagesEnd() override { calls.push_back(L"end"); }
    void OnReadErrors(uint32_t, uint32_t, uint64_t, bool) override {}
};

// Stands in for the detector after a finished scan: blocks are ignored and the test fills the
// entries and cuts directly. With failing set, both overloads of IndxEntries() throw, so it does
// not matter which one a stage calls; IndxCuts() keeps working.
class FakeDetector : public IStructureDetector {
public:
    void Reset(DiskReader*, GoOnFn, OpenListedVolumeFn) override {}
    void ScanBlock(uint64_t, const uint8_t*, std::vector<ScanItem>&, std::vector<uint64_t>&,
                   ScanOutput*) override {}
    std::vector<IndxFileEntry>& IndxEntries() override {
        if (failing) throw std::runtime_error("out of memory");
        return entries;
    }
    const std::vector<IndxFileEntry>& IndxEntries() const override {
        if (failing) throw std::runtime_error("out of memory");
        return entries;
    }

    const std::vector<IndxCutEntry>& IndxCuts() const override { return cuts; }

    std::vector<IndxFileEntry> entries;
    std::vector<IndxCutEntry> cuts;
    bool failing = false;
};

// Holds the pieces a scan would have gathered. Stage 1 reads them through Pieces(), so a test sets
// the member and needs no video data.
class FakeMp4Scanner : public IMp4FragmentScanner {
public:
    void Reset(uint32_t, LookbackBlockCache*) override {}
    void ScanBlock(uint64_t, const uint8_t*) override {}
    size_t PendingMoovCount() const override { return 0; }
    const std::vector<ScanItem>& Pieces() const override { return pieces; }
    void RestorePieces(std::vector<ScanItem>) override {}
    std::vector<ScanItem> pieces;
};

// A partition whose nodes the test stores as a parser would.
template <typename Base = PartInfo>
class TestPart : public Base {
public:
    bool IsSectorFree(uint64_t) const override { return true; }
    // The type defaults to JPG for folders and system files too, which is why a node such as
    // "$MFT" counts in the JPG category of the result model below. Adding an id that exists puts
    // the new node in its place, as the stage 8 test does with the root.
    RFileNode* Add(uint32_t id, uint32_t parent, uint32_t kind, const std::wstring& name, uint64_t size = 0,
                   uint32_t type = kJpg) {
        RFileNode node;
        node.id = id;
        node.parentId = parent;
        node.kind = kind;
        node.name = name;
        node.size = size;
        node.typeId = type;
        // Base depends on the template parameter, so its members are found only through this->;
        // without it the name would not be looked up in the base at all.
        this->AddNode(std::move(node));
        return this->nodes.At(id);
    }
};

// The smallest partition the stages accept: a FAT32 one with the root folder as node 1 and no
// file. Whether it is listed decides its fate in stage 6, where an unlisted one without a real
// file is withdrawn.
std::shared_ptr<TestPart<>> MakePart(bool listed, std::wstring displayName = L"本地磁盘") {
    auto part = std::make_shared<TestPart<>>();
    part->kind = kPartFat32;
    part->listed = listed ? 1 : 0;
    part->displayName = std::move(displayName);
    part->Add(1, 0, kNodeFolder, L"\\");
    part->rootId = 1;
    return part;
}

// The engine's members that the stages reach, each a test's own.
class StagesTest : public ::testing::Test {
protected:
    StagesTest() {
        input.m_strDiskSymlink = L"/dev/test-disk";
        // Four whole blocks, so items can be set for more than one block and the region's end lies
        // far behind the small sector numbers the tests use.
        input.m_nSectorCount = 4 * kBlockSectors;
        table.Setup(input.m_nStartSector, input.m_nSectorCount);
    }

    // Every published node of the signature partition that is a live file, by its first sector.
    std::map<uint64_t, const RFileNode*> SignatureFiles() const {
        std::map<uint64_t, const RFileNode*> files;
        ForEachNodeSlot(*signatures.Partition(), [&](uint32_t, const RFileNode& node) {
            if (node.IsLive() && node.IsFile()) files[node.dataStart] = &node;
        });
        return files;
    }

    ScanInput input;
    ScanOutput output;
    ScanItemTable table;
    DiskReader reader;
    ScanRegionMap regionMap;
    FreeSpaceScanPlanner planner{reader, regionMap};
    FakeDetector detector;
    FakeMp4Scanner mp4;
    SignatureResults signatures{&input, &output, &table};
    PostScanStages stages{&signatures, input, output, table, reader, &detector, &mp4, &planner};
};

// ---------------------------------------------------------------------------------------------------
// The runner

TEST_F(StagesTest, RunnerReportsNineNamedStagesInOrder) {
    StageLog log;
    // Set after the stages were constructed; the runner looks at the input when it runs, not when
    // it is built.
    input.m_pCallBack = &log;
    stages.Run();
    const std::vector<std::wstring> expected = {L"begin 9",
                                                L"1/9 收集扫描结果",
                                                L"2/9 补齐文件大小",
                                                L"3/9 整理文件头分区",
                                                L"4/9 解析残留逻辑分区",
                                                L"5/9 恢复残缺文件系统",
                                                L"6/9 过滤无效分区",
                                                L"7/9 恢复视频碎片",
                                                L"8/9 修复非法文件名",
                                                L"9/9 挂载 NTFS INDX 文件",
                                                L"end"};
    EXPECT_EQ(log.calls, expected);
}

TEST_F(StagesTest, WithoutCallbackTheStagesRunTheSame) {
    IndxFileEntry entry;
    entry.size = 1;
    detector.entries = {entry};  // matches no carved file: stage 3 drops it, stage 9 empties the list
    signatures.CreateSignaturePartition();
    stages.Run();
    EXPECT_TRUE(stages.IndxEntries().empty());
    EXPECT_EQ(detector.entries.size(), 1u) << "the stages work on a copy of what the scan found";
    EXPECT_TRUE(signatures.Partition()->treeBuilt.load()) << "stage 3 ran";
}

TEST_F(StagesTest, AStageThatThrowsEndsTheRunWithoutStagesEnd) {
    StageLog log;
    input.m_pCallBack = &log;
    signatures.CreateSignaturePartition();
    detector.failing = true;  // stage 3 is the first to read the detector's entries
    EXPECT_THROW(stages.Run(), std::runtime_error);
    ASSERT_FALSE(log.calls.empty());
    // A stage is reported before its work starts, so the stage that failed is the last one in the
    // log and no "end" follows it.
    EXPECT_EQ(log.calls.back(), L"3/9 整理文件头分区");
    EXPECT_EQ(output.Partitions()->size(), 1u) << "what was published stays";
}

// ---------------------------------------------------------------------------------------------------
// Stages 1 and 2

// A volume of 16 clusters of 8 sectors from LBA 1000; cluster 3 is in use.
VolumeAllocationBitmap SmallVolume() {
    VolumeAllocationBitmap bitmap;
    bitmap.clusterCount = 16;
    bitmap.firstLba = 1000;
    bitmap.sectorsPerCluster = 8;
    bitmap.bits = {0x08, 0x00};
    return bitmap;
}

TEST_F(StagesTest, CollectKeepsEveryItemButOffGridCarvedFilesOfAFreeSpaceScan) {
    // One item of each kind on and off the cluster grid. 1000 and 1016 are the starts of clusters
    // 0 and 2, while 1004 lies in the middle of cluster 0. The structure at 1001 and the piece at
    // 1005 are off the grid as well, but the grid applies to carved files only.
    table.SetBlockItems(
        0, {Carved(900, 0), Carved(1000, 0), Structure(1001), Carved(1004, 0), Piece(1005), Carved(1016, 0)});
    table.SetBlockItems(kBlockSectors, {Carved(kBlockSectors + 9, 0)});
    // Deliberately not in sector order: the pieces must come out in the scanner's order, and in a
    // list of their own beside the items.
    mp4.pieces = {Piece(7), Piece(3)};

    auto lbasOf = [](const std::vector<ScanItem>& items) {
        std::vector<uint64_t> lbas;
        for (const ScanItem& item : items) lbas.push_back(item.lba);
        return lbas;
    };
    StageItems items;
    std::vector<ScanItem> pieces;
    stages.CollectScanResults(items, pieces);
    EXPECT_EQ(lbasOf(Finals(items)),
              (std::vector<uint64_t>{900, 1000, 1001, 1004, 1005, 1016, kBlockSectors + 9}))
        << "nothing is dropped outside free-space scans";
    EXPECT_EQ(lbasOf(pieces), (std::vector<uint64_t>{7, 3}));
    // Comparing addresses, not values, shows that collecting copies nothing. The table therefore
    // has to keep its items in place while a StageItems made from it is in use.
    std::vector<const ScanItem*> own;
    table.ForEachItem([&](const ScanItem& item) { own.push_back(&item); });
    EXPECT_EQ(items.found, own) << "the table's own items, not copies";

    ASSERT_TRUE(planner.PlanFromBitmap(SmallVolume(), 0, input.m_nSectorCount));
    input.m_nTargetKind = 1;
    // The same containers are filled again. The count stays 7, not 14, so collecting replaces what
    // an earlier call left.
    stages.CollectScanResults(items, pieces);
    EXPECT_EQ(items.Count(), 7u) << "a planned bitmap matters only to free-space targets";

    // Both target kinds count as free-space scans, and each must apply the bitmap planned above in
    // the same way.
    for (uint32_t target : {2u, 5u}) {
        input.m_nTargetKind = target;
        stages.CollectScanResults(items, pieces);
        // Dropped: before the volume's first cluster (900), off the cluster grid (1004, 16393).
        EXPECT_EQ(lbasOf(Finals(items)), (std::vector<uint64_t>{1000, 1001, 1005, 1016})) << target;
    }
}

// A size that is missing becomes the distance to the next carved file or structure at a greater
// sector, else to the end of the region. With files at 100 and 300 in a region of 1000 sectors,
// the first gets 300 - 100 = 200 and the second 1000 - 300 = 700.
TEST_F(StagesTest, CarvedFilesWithoutSizeReachToTheNextFileOrStructure) {
    struct Case {
        const char* what;
        uint64_t start, count;
        std::vector<ScanItem> items;
        std::vector<uint64_t> sizes;  // sectors, item by item
    };
    // The cap case puts the next structure at kCap + 100 behind a file at 10. The distance of kCap
    // + 90 is over the limit, so the size is cut to exactly kCap.
    const uint64_t kCap = SignatureResults::kMaxGuessedSectors;
    // In the last case two files wait at once. The structure at 200 is greater than 100 but not
    // than 300, so it settles the second file alone (200 - 100); the one at 400 then settles the
    // first (400 - 300). Items that are not carved files keep size 0.
    const Case cases[] = {
        {"next carved file", 0, 1000, {Carved(100, 0), Carved(300, 0)}, {200, 700}},
        {"video pieces are passed over", 0, 1000, {Carved(100, 0), Piece(150), Structure(400)}, {300, 0, 0}},
        {"same first sector: both get the distance to the next greater one",
         0,
         1000,
         {Carved(100, 0), Carved(100, 0), Carved(120, 0)},
         {20, 20, 880}},
        {"a measured size stays", 0, 1000, {Carved(100, 77 * kSector), Carved(200, 0)}, {77, 800}},
        {"at the region end", 0, 1000, {Carved(1000, 0)}, {0}},
        {"a region of no sectors ends at its start", 500, 0, {Carved(500, 0)}, {0}},
        {"a later item at a lower sector is passed over",
         0,
         1000,
         {Carved(100, 0), Structure(50), Structure(600)},
         {500, 0, 0}},
        {"capped at 1800 MiB", 0, 2 * kCap, {Carved(10, 0), Structure(kCap + 100)}, {kCap, 0}},
        {"files waiting at once each take their own first greater sector",
         0,
         1000,
         {Carved(300, 0), Carved(100, 0), Structure(200), Structure(400)},
         {100, 100, 0, 0}},
    };
    for (const Case& c : cases) {
        input.m_nStartSector = c.start;
        input.m_nSectorCount = c.count;
        // StageItems points at the items it is given, so the vector must outlive it. Here and in
        // the tests below the vector is a named one that stays in scope, not a temporary.
        StageItems items(c.items);
        stages.CompleteFileSizes(items);
        ASSERT_EQ(items.Count(), c.sizes.size());
        for (size_t i = 0; i < items.Count(); ++i) {
            EXPECT_EQ(items.sizes[i], c.sizes[i] * kSector) << c.what << " #" << i;
            EXPECT_EQ(c.items[i].size, items.found[i]->size) << "the found item keeps its size";
        }
    }
}

// In a free-space scan the guessed size has one more limit: it ends where a cluster in use begins,
// because data of a deleted file cannot be taken from sectors that belong to another file now.
TEST_F(StagesTest, FreeSpaceSizesStopAtTheFirstClusterInUse) {
    ASSERT_TRUE(planner.PlanFromBitmap(SmallVolume(), 0, input.m_nSectorCount));
    input.m_nTargetKind = 2;
    // Cluster 2 (1016-1023) is the last free one before cluster 3 (1024-1031, in use); cluster 4 on is free.
    const std::vector<ScanItem> found = {Carved(1016, 0), Carved(1024, 0), Carved(1032, 0),
                                         Structure(1060), Carved(1128, 0), Structure(1200)};
    StageItems items(found);
    stages.CompleteFileSizes(items);
    EXPECT_EQ(items.sizes[0], 8 * kSector) << "the rest of its cluster";
    EXPECT_EQ(items.sizes[1], 0u) << "its first cluster is in use";
    EXPECT_EQ(items.sizes[2], 28 * kSector) << "free all the way to the next structure";
    EXPECT_EQ(items.sizes[4], 0u) << "beyond the volume's last cluster";
}

// ---------------------------------------------------------------------------------------------------
// Stage 3

TEST_F(StagesTest, ACompleteFileInsideAnEarlierOneOfItsTypeIsInvalid) {
    const std::vector<ScanItem> found = {
        Carved(200, 100 * kSector, kParseComplete),       Carved(210, 20 * kSector, kParseComplete),
        Carved(210, 20 * kSector, kParseComplete, kDocx), Carved(250, 60 * kSector, kParseComplete),
        Carved(400, 10 * kSector, kParseComplete),        Carved(400, 50 * kSector, kParseComplete),
        Carved(405, 5 * kSector, kParseUnmeasured),
    };
    StageItems items(found);
    stages.MarkContainedCarvedFiles(items);
    std::vector<int> status(items.statuses.begin(), items.statuses.end());
    EXPECT_EQ(found[1].status, kParseComplete) << "the found item keeps its status";
    EXPECT_EQ(status, (std::vector<int>{kParseComplete, kParseInvalid, kParseComplete, kParseComplete,
                                        kParseComplete, kParseComplete, kParseUnmeasured}))
        << "contained: only a complete file of the same type that ends inside; a file is never invalidated "
           "by one after it";
}

// Stage 3 brings nodes filed during the scan in line with the final items, matched by first sector
// and type. A complete item beats an unmeasured one whatever their sizes; items still needing data
// or invalid do not count as survivors.
TEST_F(StagesTest, NodesTakeTheirBestItemAndLoseTheirFindWhenNoneSurvives) {
    signatures.CreateSignaturePartition();
    ASSERT_TRUE(signatures.FileScanItem(Carved(100, 5 * kSector), false));
    ASSERT_TRUE(signatures.FileScanItem(Carved(300, 5 * kSector), false));
    ASSERT_EQ(output.foundFiles.load(), 2u);

    std::vector<ScanItem> items = {
        Carved(100, 50 * kSector, kParseUnmeasured),  // same key: the complete one wins however small
        Carved(100, 40 * kSector, kParseComplete),
        // 300 has no item any more. 500 has no node yet: it is filed with its best item, not its first.
        Carved(500, 30 * kSector, kParseUnmeasured),
        Carved(500, 10 * kSector, kParseComplete),
        Carved(600, 10 * kSector, kParseNeedMore),  // never filed
        Carved(700, 10 * kSector, kParseInvalid),
    };
    StageItems work(items);
    stages.ArrangeSignaturePartition(work);

    const auto files = SignatureFiles();
    ASSERT_EQ(files.size(), 2u);
    const RFileNode& kept = *files.at(100);
    // The node was filed with 5 sectors and now has the 40 of the complete item, not the 50 of the
    // unmeasured one before it. Its run must follow the size, or a recovery would read the old
    // length.
    EXPECT_EQ(kept.size.load(), 40 * kSector);
    EXPECT_EQ(*NodeName(kept), MakeCarvedFileName(kJpg, 100, nullptr));
    EXPECT_EQ(*NodeRuns(kept), (std::vector<ExtentRun>{{100, 40}}));
    EXPECT_EQ(files.at(500)->size.load(), 10 * kSector);
    EXPECT_EQ(output.foundFiles.load(), 2u) << "one hidden, one filed";
    EXPECT_EQ(signatures.Partition()->fileCount.load(), 2u);
    // The partition's index of file starts must learn the newly filed node as well, since it
    // answers whether a file of this type is already known at a sector.
    EXPECT_TRUE(signatures.Partition()->HasFileStart(500, kJpg));
    EXPECT_EQ(signatures.Partition()->treeBuilt.load(), 1);
}

// The extreme case of stage 3: no item survives, so both nodes are hidden and the root has to be
// made anew, because a partition without a root has nothing to show its tree from.
TEST_F(StagesTest, WithoutItemsEveryCarvedNodeLeavesAndTheRootComesBack) {
    signatures.CreateSignaturePartition();
    ExtFindPartInfo& part = *signatures.Partition();
    ASSERT_TRUE(signatures.FileScanItem(Carved(100, kSector), false));
    ASSERT_TRUE(signatures.FileScanItem(Carved(300, kSector), false));
    part.SetNodePresent(1, false);  // the root is gone
    // The counter is unsigned, so taking 2 from 1 without a check would wrap to a huge number of
    // found files.
    output.foundFiles = 1;          // fewer than are hidden: the counter stops at 0

    std::vector<ScanItem> items;
    StageItems work(items);
    stages.ArrangeSignaturePartition(work);
    EXPECT_TRUE(SignatureFiles().empty());
    EXPECT_EQ(output.foundFiles.load(), 0u);
    EXPECT_EQ(part.rootId.load(), 1u);
    const RFileNode* root = part.nodes.Find(1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind.load(), uint32_t{kNodeFolder});
    EXPECT_EQ(root->name.Str(), L"Root");
    EXPECT_EQ(part.fileCount.load(), 0u);
}

// An INDX entry has a name and size but no place on disk; stage 3 gives it the first sector of a
// carved file of equal size and type. Of the JPGs with 5000 bytes at 700 and 800 the first wins.
// An entry without a match is dropped from the stages' own list.
TEST_F(StagesTest, IndxEntriesTakeTheFirstShownCarvedFileOfTheirSizeAndType) {
    signatures.CreateSignaturePartition();
    auto entry = [](std::wstring name, uint64_t size, uint32_t type) {
        IndxFileEntry e;
        e.name = std::move(name);
        e.size = size;
        e.typeId = type;
        return e;
    };
    detector.entries = {entry(L"a.jpg", 5000, kJpg), entry(L"none.jpg", 6000, kJpg),
                        entry(L"gone.jpg", 7000, kJpg), entry(L"other.docx", 5000, kDocx)};
    // Both files of 7000 bytes are unusable, one still needing data and one invalid, so "gone.jpg"
    // finds no partner although the size and type agree.
    std::vector<ScanItem> items = {Carved(600, 7000, kParseNeedMore), Carved(700, 5000, kParseComplete),
                                   Carved(800, 5000, kParseUnmeasured), Carved(900, 7000, kParseInvalid)};
    StageItems work(items);
    stages.ArrangeSignaturePartition(work);
    ASSERT_EQ(stages.IndxEntries().size(), 1u);
    EXPECT_EQ(stages.IndxEntries()[0].name, L"a.jpg");
    EXPECT_EQ(stages.IndxEntries()[0].dataStartLba, 700u);
    EXPECT_EQ(detector.entries.size(), 4u) << "the detector keeps what the scan found";
}

// The file at 210 lies inside the one at 200 and would be marked invalid otherwise. It stays
// complete, which shows that the whole stage is skipped, including the marking of contained files.
TEST_F(StagesTest, WithoutASignaturePartitionStageThreeDoesNothing) {
    IndxFileEntry e;
    e.size = 5000;
    detector.entries = {e};
    std::vector<ScanItem> items = {Carved(200, 100 * kSector, kParseComplete),
                                   Carved(210, kSector, kParseComplete)};
    StageItems work(items);
    stages.ArrangeSignaturePartition(work);
    EXPECT_EQ(detector.entries.size(), 1u);
    EXPECT_EQ(work.statuses[1], kParseComplete);
}

// A progress save after the stages writes what the scan found: the stages give files their sizes and
// statuses beside the table's items, never in them.
TEST_F(StagesTest, TheStagesLeaveTheFoundItemsAsTheScanFoundThem) {
    signatures.CreateSignaturePartition();
    // The first file has no size and gets 300 - 100 = 200 sectors. The third covers 310 to 319,
    // inside the second's 300 to 399, so it becomes invalid and is not filed. Both changes would
    // show in the table if a stage wrote to the found items.
    table.SetBlockItems(0, {Carved(100, 0), Carved(300, 100 * kSector, kParseComplete),
                            Carved(310, 10 * kSector, kParseComplete)});
    std::vector<ScanItem> before;
    table.CollectAll(before);
    stages.Run();

    std::vector<ScanItem> after;
    table.CollectAll(after);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].size, before[i].size) << i;
        EXPECT_EQ(after[i].status, before[i].status) << i;
    }
    const auto files = SignatureFiles();
    ASSERT_EQ(files.count(100), 1u);
    EXPECT_EQ(files.at(100)->size.load(), 200 * kSector) << "sized up to the next file";
    EXPECT_EQ(files.count(310), 0u) << "inside the file at 300";
}

// Evidence for damaged volumes is normally made of structures alone. An exFAT directory sector
// among them adds the complete carved files that have a size; files with size 0 or without a
// complete parse stay out in that case too.
TEST_F(StagesTest, VolumeEvidenceIsTheStructuresAndForAnExfatDirectoryTheCompleteFiles) {
    struct Case {
        const char* what;
        std::vector<ScanItem> items;
        std::vector<uint64_t> lbas;
    };
    const Case cases[] = {
        {"structures only", {Carved(10, kSector, kParseComplete), Structure(20), Piece(30)}, {20}},
        {"with an exFAT directory, the complete files that have a size",
         {Carved(10, kSector, kParseComplete), Carved(11, 0, kParseComplete), Carved(12, kSector),
          Structure(20, kStructExfatDir), Piece(30), Carved(40, 4 * kSector, kParseComplete)},
         {10, 20, 40}},
    };
    for (const Case& c : cases) {
        StageItems items(c.items);
        // Overrides the size of the last item after the scan. For the exFAT case that is the file
        // at 40, found with 4 sectors, so seeing 2 below proves that the evidence takes the final
        // size. In the other case the last item is a video piece, which is no evidence.
        items.sizes.back() = 2 * kSector;
        std::vector<uint64_t> lbas;
        for (const ScanItem& item : PostScanStages::VolumeEvidence(items)) {
            lbas.push_back(item.lba);
            if (item.lba == 40) {
                EXPECT_EQ(item.size, 2 * kSector) << "its final size";
            }
        }
        EXPECT_EQ(lbas, c.lbas) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------------
// Stage 4

// A disk image holding the FAT16 fixture volume at LBA 32768, and a partition-table sector at LBA 2048
// naming it (relative start 30720) in entry 0.
class ResidualPartitionsTest : public StagesTest {
protected:
    // An entry's start counts from the sector that holds the table, so the volume is reached by
    // 2048 + 30720 = 32768.
    static constexpr uint64_t kVolumeLba = 32768;
    static constexpr uint32_t kTableLba = 2048;

    // Unpacks the volume and writes it behind 32768 empty sectors (16 MiB) of a new image. The
    // contents are copied, so the unpacked file may go when this returns. Without the fixture the
    // tests are skipped, not failed.
    void SetUp() override {
        if (!FixtureExists("fat/fat16.img.xz")) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
        const auto volume = UnpackFixture("fat/fat16.img.xz");
        std::ifstream in(volume->Path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        image = std::make_unique<TempImage>(uint64_t{kVolumeLba} * kSector + bytes.size());
        image->WriteAtLba(kVolumeLba, bytes);
        input.m_strDiskSymlink = image->WidePath();
    }
    void OpenReader() {
        DiskOpenParams params;
        params.devicePath = image->WidePath();
        ASSERT_TRUE(reader.Open(params, 0, 0));
    }
    // Builds the table sector in memory and hands it over as the item's detail; it is not written
    // to the image, so the stage has to take it from there. Entry 0 starts at offset 446, with the
    // boot indicator at +0, the type at +4, the relative start at +8 and the sector count at +12.
    // The copies of start and count rely on a little-endian host.
    static ScanItem TableSector(uint64_t lba, uint8_t boot, uint8_t type, uint32_t start, uint32_t count) {
        SectorCopy sector{};
        uint8_t* entry = sector.data() + 446;
        entry[0] = boot;
        entry[4] = type;
        std::memcpy(entry + 8, &start, 4);
        std::memcpy(entry + 12, &count, 4);
        sector[510] = 0x55;
        sector[511] = 0xAA;
        ScanItem item = Structure(lba, kStructPartitionTable);
        item.detail = std::make_shared<ScanItemDetailOf<SectorCopy>>(sector);
        return item;
    }

    std::unique_ptr<TempImage> image;
};

// An entry is used if its boot indicator is 0x00 or 0x80, its type is acceptable and it has at
// least 102400 sectors, which is 50 MiB at 512 bytes; 102399 is just too few. Type 0xEE is
// accepted although it is above 0x1C, and the extended types are refused although they are below
// it.
TEST_F(ResidualPartitionsTest, UsableEntriesOpenTheirVolumeAsDeleted) {
    OpenReader();
    constexpr uint32_t kStart = kVolumeLba - kTableLba;
    struct Case {
        const char* what;
        uint8_t boot, type;
        uint32_t count;
        bool opened;
    };
    const Case cases[] = {
        {"FAT16 entry", 0x00, 0x06, 102400, true},          {"bootable", 0x80, 0x06, 102400, true},
        {"GPT protective type", 0x00, 0xEE, 200000, true},  {"below 50 MiB", 0x00, 0x06, 102399, false},
        {"boot indicator 0x01", 0x01, 0x06, 102400, false}, {"extended 0x05", 0x00, 0x05, 102400, false},
        {"extended 0x0F", 0x00, 0x0F, 102400, false},       {"type above 0x1C", 0x00, 0x83, 102400, false},
    };
    for (const Case& c : cases) {
        // Each case gets its own output and runner. A volume is opened just once per published
        // place, so with a shared output the second case would find it already there and open
        // nothing.
        ScanOutput fresh;
        PostScanStages run(&signatures, input, fresh, table, reader, &detector, &mp4, &planner);
        run.ParseResidualPartitions({TableSector(kTableLba, c.boot, c.type, kStart, c.count)});
        const auto list = fresh.Partitions();
        ASSERT_EQ(list->size(), c.opened ? 1u : 0u) << c.what;
        if (!c.opened) continue;
        const PartInfo& part = *list->front();
        EXPECT_EQ(part.kind, uint32_t{kPartFat16}) << c.what;
        EXPECT_EQ(part.originLba, kVolumeLba);
        EXPECT_EQ(part.start, kVolumeLba);
        // The length comes from the table entry, so it changes from case to case although the
        // volume on the image is the same.
        EXPECT_EQ(part.sectorCount, c.count);
        EXPECT_EQ(part.displayName, MakeDeletedPartitionName(1));
        EXPECT_EQ(part.devicePath, image->WidePath());
        EXPECT_FALSE(part.listed);
        EXPECT_GT(part.fileCount.load(), 0u);
        EXPECT_EQ(fresh.foundFiles.load(), part.fileCount.load());
        bool liveFile = false;
        // kNodeFile is the live kind. The volume's files must all have turned into
        // kNodeDeletedFile, because a partition that no current table lists is shown as deleted.
        ForEachNodeSlot(part, [&](uint32_t, const RFileNode& node) { liveFile |= node.kind == kNodeFile; });
        EXPECT_FALSE(liveFile) << "every file of the volume shows as deleted";
    }
}

// What identifies a volume is the sector it starts at, not the table that names it: 2048 + 30720
// and 2056 + 30712 both give 32768, so the second table opens nothing.
TEST_F(ResidualPartitionsTest, AVolumeIsOpenedOnceAndNeverWherePublished) {
    OpenReader();
    const uint32_t kStart = kVolumeLba - kTableLba;
    // Two table sectors naming the same volume (the second from 8 sectors further on).
    stages.ParseResidualPartitions({TableSector(kTableLba, 0, 0x06, kStart, 102400),
                                    TableSector(kTableLba + 8, 0, 0x06, kStart - 8, 102400)});
    EXPECT_EQ(output.Partitions()->size(), 1u);

    ScanOutput other;
    // This partition is FAT32 and the volume on the image is FAT16. Sharing the origin is enough
    // to keep the volume from being opened again.
    auto published = MakePart(true);
    published->originLba = kVolumeLba;
    other.AddPartition(published);
    PostScanStages run(&signatures, input, other, table, reader, &detector, &mp4, &planner);
    run.ParseResidualPartitions({TableSector(kTableLba, 0, 0x06, kStart, 102400)});
    EXPECT_EQ(other.Partitions()->size(), 1u);

    reader.Close();
    ScanOutput closed;
    PostScanStages none(&signatures, input, closed, table, reader, &detector, &mp4, &planner);
    none.ParseResidualPartitions({TableSector(kTableLba, 0, 0x06, kStart, 102400)});
    EXPECT_TRUE(closed.Partitions()->empty()) << "a closed reader opens nothing";
}

// ---------------------------------------------------------------------------------------------------
// Stages 5 to 7

TEST_F(StagesTest, RecoveredVolumesAreNamedInTurnAndShownDeleted) {
    // One deleted partition is published already, so the numbering of the recovered ones goes on
    // with 2 and 3 and no name appears twice.
    output.AddPartition(MakePart(false, MakeDeletedPartitionName(1)));
    std::vector<std::unique_ptr<PartInfo>> volumes;
    for (int v = 0; v < 2; ++v) {
        auto volume = std::make_unique<TestPart<>>();
        volume->kind = kPartNtfs;
        // Both flags are set to the opposite of what is expected, so that the checks below prove
        // the stage clears them.
        volume->listed = 1;
        volume->liveOnlyTimeRange = 1;
        volume->Add(5, 0, kNodeFolder, L"\\");
        volume->rootId = 5;
        volume->Add(6, 5, kNodeFolder, L"docs");
        volume->Add(7, 6, kNodeFile, L"a.txt", 10);
        volume->Add(8, 6, kNodeDeletedFile, L"b.txt", 20);
        volumes.push_back(std::move(volume));
    }
    volumes.push_back(nullptr);  // an empty slot is passed over
    output.foundFiles = 3;

    stages.PublishRecoveredVolumes(volumes);
    const auto list = output.Partitions();
    ASSERT_EQ(list->size(), 3u);
    // Every node except the root changes to its deleted kind, and one that was deleted already
    // stays so. Each volume holds two files, a.txt and b.txt, and both count; hence 3 + 2 + 2
    // found files at the end.
    for (int v = 1; v <= 2; ++v) {
        const PartInfo& part = *(*list)[v];
        EXPECT_EQ(part.displayName, MakeDeletedPartitionName(v + 1));
        EXPECT_EQ(part.devicePath, input.m_strDiskSymlink);
        EXPECT_FALSE(part.listed);
        EXPECT_FALSE(part.liveOnlyTimeRange);
        EXPECT_EQ(part.nodes.At(5)->kind.load(), uint32_t{kNodeFolder}) << "the root stays live";
        EXPECT_EQ(part.nodes.At(6)->kind.load(), uint32_t{kNodeDeletedFolder});
        EXPECT_EQ(part.nodes.At(7)->kind.load(), uint32_t{kNodeDeletedFile});
        EXPECT_EQ(part.nodes.At(8)->kind.load(), uint32_t{kNodeDeletedFile});
        EXPECT_EQ(part.fileCount.load(), 2u);
    }
    EXPECT_EQ(output.foundFiles.load(), 3u + 2 + 2);

    // The rebuilders find nothing yet; with a closed reader they are not even asked.
    stages.RecoverDamagedFileSystems({Structure(100, kStructMftRecord)});
    EXPECT_EQ(output.Partitions()->size(), 3u);
}

TEST_F(StagesTest, VideoPiecesPublishNothingUntilAFileIsRebuilt) {
    stages.RecoverVideoFragments({});
    stages.RecoverVideoFragments({Piece(100), Piece(200)});
    EXPECT_TRUE(output.Partitions()->empty());
}

// An unlisted partition stays if it shows at least one real file. Files named like NTFS system
// files and files without a name are not real ones, and a hidden node does not count even with a
// proper name. A single deleted file is enough, and the signature partition is exempt.
TEST_F(StagesTest, UnlistedPartitionsWithoutARealFileAreWithdrawnInPlace) {
    signatures.CreateSignaturePartition();  // empty and unlisted, yet it stays
    auto system = MakePart(false);          // only NTFS system files
    system->Add(2, 1, kNodeFile, L"$MFT");
    system->Add(3, 1, kNodeFile, L"$Bitmap");
    system->Add(4, 1, kNodeFile, L"$LogFile");
    auto deleted = MakePart(false);  // a single deleted file
    deleted->Add(2, 1, kNodeFolder, L"old");
    deleted->Add(3, 2, kNodeDeletedFile, L"a.txt");
    auto listed = MakePart(true);  // nothing at all, but a table lists it
    auto nameless = MakePart(false);
    nameless->Add(2, 1, kNodeFolder, L"lost");
    nameless->lostFolderId = 2;
    for (uint32_t id = 3; id < 7; ++id) nameless->Add(id, 2, kNodeDeletedFile, L"");
    // The only node here with a usable name, hidden right away. If the stage looked at absent
    // nodes too, this partition would wrongly stay.
    nameless->Add(7, 2, kNodeDeletedFile, L"hidden.txt");
    nameless->SetNodePresent(7, false);
    for (const auto& part : {std::shared_ptr<PartInfo>(system), std::shared_ptr<PartInfo>(deleted),
                             std::shared_ptr<PartInfo>(listed), std::shared_ptr<PartInfo>(nameless)})
        output.AddPartition(part);
    output.foundFiles = 5;
    // A snapshot of the list. The comparison after the stage is by pointer, so it holds only if
    // the same partitions stand in the same order and none was taken out.
    const auto before = output.Partitions();

    stages.FilterInvalidPartitions();
    EXPECT_EQ(*output.Partitions(), *before) << "every partition keeps its index";
    // The withdrawn partitions hold 3 and 4 files, 7 in all, while the counter is at 5; it must
    // stop at 0 because it is unsigned.
    EXPECT_EQ(output.foundFiles.load(), 0u) << "3 + 4 withdrawn from 5 stops at 0";
    for (const auto& part : {std::shared_ptr<PartInfo>(system), std::shared_ptr<PartInfo>(nameless)}) {
        EXPECT_TRUE(part->IsWithdrawn());
        EXPECT_EQ(part->LiveNodeCount(), 0u);
        EXPECT_EQ(part->fileCount.load(), 0u);
        EXPECT_EQ(part->treeBuilt.load(), 1) << "the result model is told to look again";
    }
    for (const PartInfo* part :
         {static_cast<const PartInfo*>(signatures.Partition().get()),
          static_cast<const PartInfo*>(deleted.get()), static_cast<const PartInfo*>(listed.get())}) {
        EXPECT_FALSE(part->IsWithdrawn());
        EXPECT_GT(part->LiveNodeCount(), 0u);
    }
}

// The interface names partitions by their index in the published list, and the result model keys
// its views and checks by partition. Withdrawing one must leave every other partition at its index
// with its checks, and take the withdrawn one's files, checks and counts out of the model.
TEST(WithdrawnPartitionTest, OtherPartitionsKeepTheirIndexAndChecks) {
    ScanInput input;
    auto output = std::make_shared<ScanOutput>();
    ScanItemTable table;
    DiskReader reader;
    // Filtering needs the output alone, so the signature results, detector, video scanner and
    // planner can all be null here. The other stages would need them.
    PostScanStages stages(nullptr, input, *output, table, reader, nullptr, nullptr, nullptr);
    ScanPreview model(L"", output, 1);

    auto first = MakePart(true);
    first->Add(2, 1, kNodeFile, L"one.jpg", 100);
    auto empty = MakePart(false);
    empty->Add(2, 1, kNodeFile, L"$MFT", 1000);
    auto last = MakePart(false);
    last->Add(2, 1, kNodeFolder, L"pictures");
    last->Add(3, 2, kNodeDeletedFile, L"three.jpg", 10);
    for (const auto& part : {std::shared_ptr<PartInfo>(first), std::shared_ptr<PartInfo>(empty),
                             std::shared_ptr<PartInfo>(last)})
        output->AddPartition(part);
    // Tick() returns true while there is work left, so this loop runs the model until it has taken
    // in all that is published.
    while (model.Tick(0)) {
    }
    // Check, by index as the view bridge does, "three.jpg" of partition 2 and "$MFT" of partition 1.
    model.SetNodesChecked(*output->Partitions(), {{2, 3}, {1, 2}}, true);
    ASSERT_EQ(model.GetCheckedFileSize(), 1010);
    ASSERT_EQ(model.FoundFiles(), 3u);
    ASSERT_EQ(model.Tree()->GetCategoryFileCount(kJpg), 3u);

    stages.FilterInvalidPartitions();
    ASSERT_TRUE(empty->IsWithdrawn());
    while (model.Tick(0)) {
    }

    const auto list = output->Partitions();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[2], last) << "index 2 still names the same partition";
    NodeStatusBrief status;
    ASSERT_TRUE(model.GetNodeStatus((*list)[2], 3, status));
    EXPECT_EQ(status.checkState, 1u) << "its check stays on its own file";
    EXPECT_EQ(model.GetCheckedFileSize(), 10) << "the withdrawn partition's check left with it";
    EXPECT_EQ(model.FoundFiles(), 2u);
    EXPECT_EQ(model.Tree()->GetCategoryFileCount(kJpg), 2u);
    EXPECT_EQ(model.CountChildren((*list)[1], 1), 0u) << "nothing of the withdrawn partition shows";
    // The model may either not know the node any more or know it as not visible; both mean that
    // the withdrawn file is out of sight.
    EXPECT_FALSE(model.GetNodeStatus((*list)[1], 2, status) && status.visible);
}

// ---------------------------------------------------------------------------------------------------
// Stage 8

TEST(IllegalFileNamesTest, NamesBecomeUsableFileNames) {
    struct Case {
        uint32_t kind;
        const wchar_t* name;
        const wchar_t* fixed;  // null: unchanged
    };
    const Case cases[] = {
        {kNodeDeletedFile, L"", L"File00000007"},
        {kNodeFolder, L"", L"Dir00000007"},
        {kNodeDeletedFolder, L"", L"Dir00000007"},
        {kNodeFile, L"a:b", L"a_b"},
        {kNodeFile, L"name.", L"name_"},
        {kNodeFile, L"name..", L"name._"},
        {kNodeFile, L"con", L"con_"},
        {kNodeFile, L"Aux.txt", L"Aux.txt_"},
        {kNodeFile, L"COM1.txt", L"COM1.txt_"},
        {kNodeFile, L"NUL ", L"NUL_"},
        {kNodeFile, L"lpt9", L"lpt9_"},
        {kNodeFile, L"tab\there", L"tab_here"},
        {kNodeFile, L"COM0", nullptr},
        {kNodeFile, L"LPT", nullptr},
        {kNodeFile, L"CONSOLE", nullptr},
        {kNodeFile, L"照片.jpg", nullptr},
    };
    for (const Case& c : cases) {
        RFileNode node;
        node.id = 7;
        node.kind = c.kind;
        node.name = std::wstring(c.name);
        EXPECT_EQ(FixIllegalNodeName(node), c.fixed != nullptr)
            << testing::PrintToString(std::wstring(c.name));
        EXPECT_EQ(node.name.Str(), c.fixed ? c.fixed : c.name);
        // The name as read is kept beside a usable one; an empty one leaves nothing to keep.
        const auto read = node.ReadName();
        EXPECT_EQ(read ? read->Name() : L"", c.fixed ? c.name : L"")
            << testing::PrintToString(std::wstring(c.name));
    }
    RFileNode node;
    node.kind = kNodeFile;
    // Nine forbidden characters and two control characters, 1 and 31, make the 11 underscores
    // expected below. Each is replaced by itself, so a run of them is not shortened to one.
    node.name = std::wstring(L"a\"*/:<>?\\|") + wchar_t(1) + wchar_t(31) + L".txt";
    EXPECT_TRUE(FixIllegalNodeName(node));
    EXPECT_EQ(node.name.Str(), L"a" + std::wstring(11, L'_') + L".txt");
}

// The check ignores case and looks at the part before the first dot, without spaces at its end:
// "com5 . " comes down to "com5". Only the digits 1 to 9 make a COM or LPT name reserved, and a
// longer word such as CONSOLE or a name starting with a dot is free.
TEST(IllegalFileNamesTest, ReservedDeviceNames) {
    for (const wchar_t* name : {L"CON", L"prn", L"aux.", L"Nul.tar.gz", L"com1", L"LPT9.txt", L"com5 . "})
        EXPECT_TRUE(IsReservedDosName(name)) << testing::PrintToString(std::wstring(name));
    for (const wchar_t* name : {L"", L"COM0", L"LPT", L"CONSOLE", L"COMA", L"xcon", L"NUL_", L".con"})
        EXPECT_FALSE(IsReservedDosName(name)) << testing::PrintToString(std::wstring(name));
}

// The root, the lost folder and folders named "\" keep names that would be illegal elsewhere. Node
// 4 hangs two levels below and is hidden, yet its name is fixed, so the stage goes through the
// stored nodes and not through what is shown.
TEST_F(StagesTest, StageEightSkipsTheRootTheLostFolderAndRootFolders) {
    auto part = MakePart(false);
    part->Add(1, 0, kNodeFolder, L"x:");  // the root, whatever its name
    part->Add(2, 1, kNodeFolder, L"lost?");
    part->lostFolderId = 2;
    part->Add(3, 2, kNodeFolder, L"\\");
    part->Add(4, 3, kNodeDeletedFile, L"a|b.txt");
    part->SetNodePresent(4, false);  // not in use, still fixed
    part->Add(5, 3, kNodeFile, L"ok.txt");
    output.AddPartition(part);
    stages.FixIllegalFileNames();
    EXPECT_EQ(part->nodes.At(1)->name.Str(), L"x:");
    EXPECT_EQ(part->nodes.At(2)->name.Str(), L"lost?");
    EXPECT_EQ(part->nodes.At(3)->name.Str(), L"\\");
    EXPECT_EQ(part->nodes.At(4)->name.Str(), L"a_b.txt");
    EXPECT_EQ(part->nodes.At(5)->name.Str(), L"ok.txt");
}

// Returns the length without the terminator. %08u sets a minimum width, so the largest 32-bit
// number takes its full 10 digits: 3 + 10 = 13. If the text does not fit, the result is -1 and the
// buffer is left empty, not cut short.
TEST(FormatWide32Test, FormatsIntoThirtyTwoCharacters) {
    wchar_t buffer[32];
    EXPECT_EQ(FormatWide32(buffer, L"File%08u", 7u), 12);
    EXPECT_EQ(std::wstring(buffer), L"File00000007");
    EXPECT_EQ(FormatWide32(buffer, L"Dir%08u", 4294967295u), 13);
    EXPECT_EQ(std::wstring(buffer), L"Dir4294967295");
    EXPECT_EQ(FormatWide32(buffer, L"%040u", 1u), -1) << "does not fit";
    EXPECT_EQ(std::wstring(buffer), L"");
}

// ---------------------------------------------------------------------------------------------------
// Stage 9

IndxFileEntry Entry(uint32_t record, uint32_t parent, uint64_t lba, uint64_t size, std::wstring name,
                    uint32_t type = kJpg) {
    IndxFileEntry e;
    e.recordNumber = record;
    e.parentRecordNumber = parent;
    e.dataStartLba = lba;
    e.size = size;
    e.created = 1000 + record;
    e.modified = 2000 + record;
    e.typeId = type;
    e.name = std::move(name);
    return e;
}

// Laid out like an NTFS volume: record 0 is the MFT and record 5 the root, which is its own
// parent. Node 0 is therefore a file, which matters wherever 0 would otherwise mean "no node", as
// with lostFolderId.
std::shared_ptr<TestPart<NtfsPartInfo>> MakeNtfs(uint64_t origin, uint64_t sectors) {
    auto part = std::make_shared<TestPart<NtfsPartInfo>>();
    part->originLba = origin;
    part->start = origin;
    part->sectorCount = sectors;
    part->Add(0, 5, kNodeFile, L"$MFT");
    part->Add(5, 5, kNodeFolder, L".");
    part->rootId = 5;
    return part;
}

// The folders (by name) under a folder, and their files (by name).
std::map<std::wstring, std::vector<std::wstring>> FoldersUnder(const PartInfo& part, uint32_t folder) {
    std::map<std::wstring, std::vector<std::wstring>> out;
    for (uint32_t id : part.nodes.At(folder)->children) {
        const RFileNode* sub = part.nodes.Find(id);
        if (!sub || !sub->IsFolder()) continue;
        auto& files = out[sub->name.Str()];
        for (uint32_t child : sub->children)
            if (const RFileNode* file = part.nodes.Find(child)) files.push_back(file->name.Str());
    }
    return out;
}

TEST_F(StagesTest, IndxFilesAreMountedIntoTheVolumeThatHoldsTheirData) {
    input.m_nStartSector = 0;
    // Wide enough that the entry at sector 900000000 still lies inside the scanned region (1 << 30
    // is 1073741824).
    input.m_nSectorCount = 1 << 30;
    // Unlisted and without a real file: withdrawn by stage 6, so it takes no entry although it comes first.
    auto withdrawn = MakeNtfs(1000, 5000);
    withdrawn->Add(6, 5, kNodeFile, L"$Bitmap");
    auto volume = MakeNtfs(1000, 5000);
    volume->listed = 1;
    volume->Add(6, 5, kNodeFolder, L"路径丢失的文件");
    volume->lostFolderId = 6;
    volume->Add(40, 5, kNodeFolder, L"photos");
    volume->Add(77, 40, kNodeFile, L"shown.jpg", 9000);
    // Rebuilt: open-ended, and without a lost folder of its own (id 0 is the MFT, not a folder).
    auto rebuilt = MakeNtfs(100000, uint64_t{1} << 48);
    rebuilt->listed = 1;
    for (const auto& part : {std::shared_ptr<PartInfo>(withdrawn), std::shared_ptr<PartInfo>(volume),
                             std::shared_ptr<PartInfo>(rebuilt)})
        output.AddPartition(part);
    output.foundFiles = 10;

    // Of the ten entries four get mounted: a.jpg and b.jpg in the volume covering 1000 to 5999,
    // d.jpg in the rebuilt one from 100000 on, and c.jpg at 50000 in neither. The last five lack
    // something: a size, a place, a usable type (0 and 1 are refused) or a name.
    detector.entries = {
        Entry(101, 40, 3000, 4096, L"b.jpg"),     Entry(100, 40, 2000, 8192, L"a.jpg"),
        Entry(77, 40, 2500, 9000, L"shown.jpg"),   // the volume shows it already
        Entry(120, 41, 50000, 700, L"c.jpg"),      // in no published NTFS volume
        Entry(130, 50, 900000000, 512, L"d.jpg"),  // far behind the rebuilt volume's start
        Entry(140, 40, 2100, 0, L"empty.jpg"),    Entry(141, 40, 0, 512, L"nowhere.jpg"),
        Entry(142, 40, 2200, 512, L"unknown", 0), Entry(143, 40, 2300, 512, L"one", 1),
        Entry(144, 40, 2400, 512, L""),
    };
    // This order matters: preparing and mounting look at the partitions that are still valid, so
    // the withdrawal has to come first. Run() keeps the same order with stages 6 and 9.
    stages.FilterInvalidPartitions();
    stages.PrepareIndxEntries();
    EXPECT_EQ(stages.IndxEntries().size(), 9u) << "the shown entry is dropped first";
    stages.MountIndxFiles();
    EXPECT_TRUE(stages.IndxEntries().empty());
    EXPECT_EQ(detector.entries.size(), 10u);

    // Mounted files go under the lost folder, into a folder named after the parent record in eight
    // digits, and get the prefix "INDX-". b.jpg was found first but comes second here.
    EXPECT_EQ(FoldersUnder(*volume, 6), (std::map<std::wstring, std::vector<std::wstring>>{
                                            {L"Dir00000040", {L"INDX-a.jpg", L"INDX-b.jpg"}}}));
    const RFileNode* lost = volume->nodes.Find(6);
    ASSERT_EQ(lost->children.size(), 1u);
    const RFileNode* folder = volume->nodes.Find(lost->children[0]);
    const RFileNode* a = volume->nodes.Find(folder->children[0]);
    EXPECT_EQ(a->kind.load(), uint32_t{kNodeDeletedFile});
    EXPECT_EQ(a->parentId.load(), folder->id.load());
    EXPECT_EQ(a->typeId.load(), kJpg);
    EXPECT_EQ(a->dataStart.load(), 2000u);
    EXPECT_EQ(a->size.load(), 8192u);
    EXPECT_EQ(a->created.load(), 1100u);
    EXPECT_EQ(a->modified.load(), 2100u);
    // The run is in sectors and covers the size: 8192 / 512 = 16 from the entry's first sector.
    EXPECT_EQ(*a->runs.Value(), (std::vector<ExtentRun>{{2000, 16}}));
    // shown.jpg and the two mounted files; node 0 is not part of a partition's file count.
    EXPECT_EQ(volume->fileCount.load(), 3u);
    EXPECT_EQ(withdrawn->LiveNodeCount(), 0u);

    // The rebuilt volume gets a lost folder of its own under its root.
    const uint32_t rebuiltLost = rebuilt->lostFolderId;
    // It was 0 before, the id of the MFT node. A stage that took 0 for a folder would hang the
    // files under a file.
    ASSERT_NE(rebuiltLost, 0u);
    EXPECT_EQ(rebuilt->nodes.Find(rebuiltLost)->name.Str(), L"路径丢失的文件");
    EXPECT_EQ(rebuilt->nodes.Find(rebuiltLost)->parentId.load(), 5u);
    EXPECT_EQ(FoldersUnder(*rebuilt, rebuiltLost),
              (std::map<std::wstring, std::vector<std::wstring>>{{L"Dir00000050", {L"INDX-d.jpg"}}}));

    // The fallback partition, made for the one entry outside every volume.
    const auto list = output.Partitions();
    // The withdrawn partition still holds its index, so the list has the three from before plus
    // the new one at the end.
    ASSERT_EQ(list->size(), 4u);
    const PartInfo& other = *list->back();
    EXPECT_EQ(other.kind, uint32_t{kPartNtfs});
    EXPECT_EQ(other.label, L"OtherFile");
    EXPECT_EQ(other.displayName, L"重构的文件");
    EXPECT_EQ(other.devicePath, input.m_strDiskSymlink);
    EXPECT_EQ(other.sectorCount, input.m_nSectorCount);
    EXPECT_EQ(other.rootId.load(), 1u);
    EXPECT_EQ(other.nodes.Find(1)->name.Str(), L"\\");
    EXPECT_EQ(other.lostFolderId.load(), 2u);
    EXPECT_EQ(FoldersUnder(other, 2),
              (std::map<std::wstring, std::vector<std::wstring>>{{L"Dir00000041", {L"INDX-c.jpg"}}}));
    EXPECT_EQ(other.fileCount.load(), 1u);

    EXPECT_EQ(output.foundFiles.load(), 10u - 1 + 4) << "the withdrawn MFT node, then one per mounted file";
}

TEST_F(StagesTest, NoFallbackPartitionWithoutAnEntryOutsideTheVolumes) {
    auto volume = MakeNtfs(0, 100000);
    volume->listed = 1;
    output.AddPartition(volume);
    // The second entry has no place on disk (first sector 0). It is dropped, although the volume
    // covers sector 0, and it does not count as an entry outside the volumes, so no fallback
    // partition is made.
    detector.entries = {Entry(100, 40, 2000, 8192, L"a.jpg"), Entry(101, 40, 0, 8192, L"b.jpg")};
    stages.PrepareIndxEntries();
    stages.MountIndxFiles();
    EXPECT_EQ(output.Partitions()->size(), 1u);
    EXPECT_EQ(volume->fileCount.load(), 1u) << "node 0 is not counted";
    EXPECT_EQ(output.foundFiles.load(), 1u);
}

// An INDX entry that a sector which could not be read cut counts as a cut entry of the volume that holds
// its record, unless that volume shows the file in that folder from its MFT all the same; one of a record
// in no volume counts in the partition of the files of no volume, made for it.
TEST_F(StagesTest, CutIndxEntriesCountInTheVolumeThatHoldsTheirRecord) {
    input.m_nStartSector = 0;
    input.m_nSectorCount = 1 << 30;
    auto volume = MakeNtfs(1000, 5000);
    volume->listed = 1;
    volume->Add(40, 5, kNodeFolder, L"photos");
    volume->Add(77, 40, kNodeFile, L"shown.jpg", 9000);
    output.AddPartition(volume);
    // Each cut entry gives the sector of its INDX record, the file's record number and that of its
    // parent folder. The first three lie in the volume's 1000 to 5999; of them just the first
    // matches a shown file in both record and folder, which leaves 2.
    detector.cuts = {
        {1500, 77, 40},   // the volume shows the file
        {1500, 78, 40},   // it does not
        {2000, 77, 41},   // it shows that record in another folder
        {90000, 79, 40},  // in no volume
    };
    stages.PrepareIndxEntries();
    stages.MountIndxFiles();
    EXPECT_EQ(volume->cutEntries.load(), 2u);
    const auto list = output.Partitions();
    ASSERT_EQ(list->size(), 2u);
    // There are no whole entries in this test, so cut ones alone are enough to have the fallback
    // partition made.
    EXPECT_EQ(list->back()->displayName, L"重构的文件");
    EXPECT_EQ(list->back()->cutEntries.load(), 1u);
}

// The stages edit published nodes in place and publish and withdraw partitions while the result model
// ticks on another thread; once both are done, the model counts exactly the live files of the
// partitions.
TEST_F(StagesTest, TheResultModelReadsWhileTheStagesRun) {
    // The output belongs to the fixture, so the shared pointer gets a deleter that does nothing;
    // the usual one would delete a member of the test object.
    const std::shared_ptr<ScanOutput> shared(&output, [](ScanOutput*) {});
    ScanPreview model(L"", shared, 1);
    signatures.CreateSignaturePartition();
    std::vector<ScanItem> block;
    // The 200 items stand 10 sectors apart and have no size, so stage 2 gives them 10 sectors
    // each, except the last, which reaches the region's end. Every second step also files a node 5
    // sectors further on that no item backs; stage 3 has to hide these 100 while the model reads.
    for (uint64_t i = 0; i < 200; ++i) {
        block.push_back(Carved(100 + 10 * i, 0));
        if (i % 2) {
            ASSERT_TRUE(signatures.FileScanItem(Carved(105 + 10 * i, kSector), false));  // loses its find
        }
    }
    table.SetBlockItems(0, block);
    auto system = MakePart(false);
    // Names of system files only, so stage 6 withdraws this partition under the reading model.
    for (uint32_t id = 2; id < 100; ++id) system->Add(id, 1, kNodeFile, L"$Extend" + std::to_wstring(id));
    auto volume = MakeNtfs(0, 1 << 20);
    volume->listed = 1;
    // The colon makes stage 8 rename all 284 nodes (ids 16 to 299) while the model may be reading
    // their names.
    for (uint32_t id = 16; id < 300; ++id) volume->Add(id, 5, kNodeDeletedFile, L"a:" + std::to_wstring(id));
    output.AddPartition(system);
    output.AddPartition(volume);
    // The entries have no place yet. Stage 3 finds it by their size of 10 sectors, which the
    // carved files have just got from stage 2, and stage 9 then mounts all 100 into the volume
    // that starts at sector 0.
    for (uint32_t r = 0; r < 100; ++r)
        detector.entries.push_back(Entry(1000 + r, 40 + r % 3, 0, 10 * kSector, L"x.jpg"));

    std::atomic<bool> done{false};
    // Inside this test the thread's name hides the fixture's disk reader. It has to be joined
    // before the final ticks, so that the model is used by one thread at a time.
    std::thread reader([&] {
        while (!done) model.Tick(97);
    });
    stages.Run();
    done = true;
    reader.join();
    while (model.Tick(0)) {
    }

    uint64_t liveFiles = 0;
    for (const auto& part : *output.Partitions())
        ForEachNodeSlot(
            *part, [&](uint32_t, const RFileNode& node) { liveFiles += node.IsLive() && node.IsFile(); });
    // The system partition adds nothing, since its nodes are gone. The sum is 585, and the model
    // must arrive at the same number after having watched every step.
    EXPECT_EQ(liveFiles, 200u + 1 + 284 + 100) << "carved, the MFT, the volume's and the mounted files";
    EXPECT_EQ(model.FoundFiles(), liveFiles);
}

// ---------------------------------------------------------------------------------------------------
// Whole scans through the engine facade

// Reports on the worker thread: counted, and the stage reports kept in order.
struct CountingCallBack : IScanCallBack {
    std::mutex mutex;
    std::vector<std::wstring> calls;
    bool OnDeviceLost() override { return false; }
    void OnStagesBegin(int count) override { Log(L"begin " + std::to_wstring(count)); }
    void OnStage(int index, int, const wchar_t*) override { Log(std::to_wstring(index)); }
    void OnStagesEnd() override { Log(L"end"); }
    void OnReadErrors(uint32_t, uint32_t, uint64_t, bool) override {}
    void Log(std::wstring s) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so the test can compare it while the worker might still
    // report.
    std::vector<std::wstring> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Emits carved items without sizes where the test says, and can hold the analyser at its first block.
class SizelessCarver : public ISignatureCarver {
public:
    // Lives in the fixture, because the engine creates its carvers through a factory and the test
    // has no access to them. The map's key is the first sector of a block, its values the absolute
    // first sectors of the files found there.
    struct Script {
        std::map<uint64_t, std::vector<uint64_t>> itemsByBlock;
        Gate* hold = nullptr;
        std::atomic<bool> reached{false};
    };
    explicit SizelessCarver(Script* script) : m_script(script) {}
    void Reset(LookbackBlockCache*, GoOnFn) override {}
    void MatchHeaders(uint64_t lba, const uint8_t*, std::vector<ScanItem>& out,
                      const std::function<void()>&) override {
        // The exchange lets just the first call wait and tells the test at the same moment that
        // the analyser has arrived. Without a gate nothing is held and reached stays false.
        if (m_script->hold && !m_script->reached.exchange(true)) m_script->hold->Wait();
        if (auto it = m_script->itemsByBlock.find(lba); it != m_script->itemsByBlock.end())
            for (uint64_t at : it->second) out.push_back(Carved(at, 0));
    }
    void ResumePending(uint64_t, std::vector<ScanItem>&) override {}
    size_t PendingCount() const override { return 0; }

private:
    Script* m_script;
};

class ScanWithStagesTest : public ::testing::Test {
protected:
    // Three blocks less 100 sectors, so the last block is a short one and the region's end does
    // not fall on a block boundary.
    static constexpr uint64_t kSectors = 3 * kBlockSectors - 100;

    // The carver factory is global to the process. The registered one is saved in the initializer
    // list, before the body replaces it, and the destructor puts it back so that later tests get
    // the real carver.
    ScanWithStagesTest() : image(kSectors * kSector), registered(GetBlockAnalyserFactories().carver) {
        GetBlockAnalyserFactories().carver = [this] { return std::make_unique<SizelessCarver>(&script); };
    }
    ~ScanWithStagesTest() override { GetBlockAnalyserFactories().carver = registered; }

    ScanInput Input() {
        ScanInput input;
        input.m_strDiskSymlink = image.WidePath();
        input.m_nSectorCount = kSectors;
        input.m_nScanMode = 0;
        input.m_pCallBack = &callback;
        return input;
    }
    // Static because the engine takes a plain function and a user pointer, which carries the gate
    // to open. Other notifications are ignored.
    static void OnNotify(ScanEngine::Notify code, void* user) {
        if (code == ScanEngine::Finished) static_cast<Gate*>(user)->Open();
    }

    TempImage image;
    const decltype(BlockAnalyserFactories::carver) registered;
    SizelessCarver::Script script;
    CountingCallBack callback;
};

TEST_F(ScanWithStagesTest, CarvedFilesWithoutSizesAreCompletedByTheStages) {
    const uint64_t last = 2 * kBlockSectors + 100;
    // Nothing is found in the middle block, so the file at 5000 has to be sized across it: its end
    // is the next file, one block further on.
    script.itemsByBlock = {{0, {100, 5000}}, {2 * kBlockSectors, {last}}};
    ScanEngine engine;
    Gate finished;
    engine.SetNotifyCallback(&ScanWithStagesTest::OnNotify, &finished);
    ASSERT_TRUE(engine.Start(Input()));
    finished.Wait();
    ASSERT_FALSE(engine.IsRunning());

    // Read after the finished notification, and already complete: the engine announces the end of
    // the scan after the last stage, not before.
    EXPECT_EQ(callback.Calls(), (std::vector<std::wstring>{L"begin 9", L"1", L"2", L"3", L"4", L"5", L"6",
                                                           L"7", L"8", L"9", L"end"}));

    // The files the view shows in the partition of files found by signature, by first sector.
    IScanView& view = engine.GetView();
    std::map<uint64_t, uint64_t> sizes;
    for (uint64_t p = 0; p < view.GetPartCount(); ++p) {
        PartBrief brief;
        if (!view.GetPartBrief(p, brief) || brief.partitionKind != kPartSignature) continue;
        // Scanning the first 64 ids is plenty for a partition with a root and three files; unknown
        // ids are passed over.
        for (uint32_t id = 0; id < 64; ++id) {
            NodeBrief node;
            if (view.GetNodeBrief(p, id, node) && !node.isFolder) sizes[node.startSector] = node.size;
        }
    }
    // With blocks of 16384 sectors the sizes are 4900, 27868 and 16184 sectors, the last one from
    // 32868 to the region's end at 49052.
    EXPECT_EQ(sizes, (std::map<uint64_t, uint64_t>{{100, (5000 - 100) * kSector},
                                                   {5000, (last - 5000) * kSector},
                                                   {last, (kSectors - last) * kSector}}))
        << "the last file reaches the region's end";
    uint64_t analysed, total, files, bytes;
    engine.GetScanProgress(analysed, total, files, bytes);
    EXPECT_EQ(analysed, total);
}

TEST_F(ScanWithStagesTest, AStoppedScanRunsNoStage) {
    Gate hold;
    script.hold = &hold;
    ScanEngine engine;
    Gate finished;
    engine.SetNotifyCallback(&ScanWithStagesTest::OnNotify, &finished);
    ASSERT_TRUE(engine.Start(Input()));
    while (!script.reached) std::this_thread::sleep_for(1ms);
    // Stop() has to return while the analyser is still held; the gate opens afterwards, so the
    // request is in place before the first block can end. The finished notification comes for a
    // stopped scan as well, which is what the test waits for.
    engine.Stop();
    hold.Open();
    finished.Wait();
    EXPECT_TRUE(callback.Calls().empty());
}

}  // namespace
