// The partition of files found by signature: its tree, the filing rules, the sizes given to items
// without one, and the partition filled by the scan pipeline.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "core/CarvedFileInfo.h"
#include "core/ExtFindPartInfo.h"
#include "core/FileTypeTable.h"
#include "scan/DiskRecoveryEngine.h"
#include "scan/SignatureResults.h"
#include "support/TempImage.h"

using namespace belkor;  // the engine's own units under test

namespace {

using namespace std::chrono_literals;

constexpr FileTypeId kDocx = 37, kPdf = 40, kPng = 44, kGif = 45, kJpg = 46, kZip = 61, kMov = 67, kMp4 = 72,
                     kExe = 74, kMts = 88, kWord = 172;

ScanItem Carved(uint64_t lba, FileTypeId type, uint8_t status = kParseComplete, uint64_t size = 0) {
    ScanItem item;
    item.kind = kItemCarvedFile;
    item.lba = lba;
    item.code = type;
    item.status = status;
    item.size = size;
    return item;
}

ScanItem OfKind(uint32_t kind, uint64_t lba) {
    ScanItem item;
    item.kind = kind;
    item.lba = lba;
    item.status = kParseComplete;
    return item;
}

std::vector<std::wstring> ChildNames(const PartInfo& part, uint32_t id) {
    std::vector<std::wstring> names;
    if (const RFileNode* node = part.GetLiveNode(id))
        for (uint32_t child : node->children) {
            const auto name = NodeName(*part.GetLiveNode(child));
            names.push_back(name ? *name : std::wstring());
        }
    return names;
}

// The file node of a (data start, type), or null; also counts how many there are.
const RFileNode* FindFile(const PartInfo& part, uint64_t lba, FileTypeId type, int* count = nullptr) {
    const RFileNode* found = nullptr;
    int n = 0;
    for (uint32_t id = 0; id < part.nodes.NextId(); ++id) {
        const RFileNode* node = part.nodes.At(id);
        if (node && node->IsFile() && node->dataStart == lba && node->typeId == type) {
            found = node;
            ++n;
        }
    }
    if (count) *count = n;
    return found;
}

// A file-system partition as the parsers leave it: its file-start list built from its nodes.
class FakeVolume : public PartInfo {
public:
    explicit FakeVolume(uint32_t partKind) { kind = partKind; }
    bool IsSectorFree(uint64_t) const override { return true; }
    void AddFile(uint32_t id, uint64_t lba, FileTypeId type) {
        RFileNode node;
        node.id = id;
        node.kind = kNodeFile;
        node.dataStart = lba;
        node.typeId = type;
        AddNode(std::move(node));
    }
};

class SignatureResultsTest : public ::testing::Test {
protected:
    static constexpr uint64_t kRegionBlocks = 8;

    SignatureResultsTest() {
        input.m_strDiskSymlink = L"/dev/fake";
        SetRegion(0, kRegionBlocks * kBlockSectors);
    }
    void SetRegion(uint64_t start, uint64_t count) {
        input.m_nStartSector = start;
        input.m_nSectorCount = count;
        table.Setup(start, count);
    }
    // What the analyser does with a block's own items: store them sorted, then file them.
    void Analyse(uint64_t blockLba, std::vector<ScanItem> items) {
        std::sort(items.begin(), items.end(),
                  [](const ScanItem& a, const ScanItem& b) { return a.lba < b.lba; });
        table.SetBlockItems(blockLba, items);
        results.AddBlockScanItems(blockLba, items);
    }
    const PartInfo& Part() const { return *results.Partition(); }
    uint64_t StoredSize(uint64_t lba, FileTypeId type) const {
        std::vector<ScanItem> list;
        table.GetBlockItems(BlockOf(lba), list);
        for (const ScanItem& item : list)
            if (item.lba == lba && item.code == type) return item.size;
        return ~0ull;
    }

    ScanInput input;
    ScanOutput output;
    ScanItemTable table;
    SignatureResults results{&input, &output, &table};
};

TEST_F(SignatureResultsTest, PartitionIsPublishedWithItsRootOnly) {
    results.CreateSignaturePartition();
    const auto parts = output.Partitions();
    ASSERT_EQ(parts->size(), 1u);
    ASSERT_EQ(parts->front().get(), results.Partition().get());

    const PartInfo& part = Part();
    EXPECT_EQ(part.kind, uint32_t{kPartSignature});
    EXPECT_EQ(part.devicePath, L"/dev/fake");
    EXPECT_EQ(part.displayName, L"重构的文件");
    EXPECT_TRUE(part.label.empty());
    EXPECT_EQ(part.originLba + part.start + part.sectorCount + part.driveLetter + part.listed +
                  part.liveOnlyTimeRange + part.lostFolderId + part.fileCount,
              0u);
    EXPECT_EQ(part.rootId, 1u);
    const RFileNode* root = part.GetLiveNode(1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name.Str(), L"Root");
    EXPECT_EQ(root->kind, uint32_t{kNodeFolder});
    EXPECT_EQ(root->parentId, 0u);
    EXPECT_EQ(part.nodes.NextId(), 2u);
    EXPECT_TRUE(part.IsSectorFree(0) && part.IsSectorFree(123456));
}

TEST_F(SignatureResultsTest, FilesGoIntoCategoryAndTypeFolders) {
    results.CreateSignaturePartition();
    ASSERT_TRUE(results.FileScanItem(Carved(100, kJpg, kParseComplete, 1000), false));
    ASSERT_TRUE(results.FileScanItem(Carved(0x200, kJpg, kParseUnmeasured, 0), false));
    ASSERT_TRUE(results.FileScanItem(Carved(0x300, kDocx, kParseComplete, 512), false));

    const PartInfo& part = Part();
    // Ids in the order of creation: 图片 2, JPG 3, two files, 文档 6, DOCX 7, the docx 8.
    EXPECT_EQ(ChildNames(part, 1), (std::vector<std::wstring>{L"图片", L"文档"}));
    EXPECT_EQ(ChildNames(part, 2), (std::vector<std::wstring>{L"JPG"}));
    EXPECT_EQ(ChildNames(part, 3), (std::vector<std::wstring>{L"64.jpg", L"200.jpg"}));
    EXPECT_EQ(ChildNames(part, 6), (std::vector<std::wstring>{L"DOCX"}));
    EXPECT_EQ(ChildNames(part, 7), (std::vector<std::wstring>{L"300.docx"}));

    const RFileNode* jpg = part.GetLiveNode(4);
    ASSERT_NE(jpg, nullptr);
    EXPECT_EQ(jpg->parentId, 3u);
    EXPECT_EQ(jpg->kind, uint32_t{kNodeDeletedFile});
    EXPECT_EQ(jpg->typeId, kJpg);
    EXPECT_EQ(jpg->dataStart, 100u);
    EXPECT_EQ(jpg->size, 1000u);
    EXPECT_EQ(jpg->created + jpg->modified, 0u);
    EXPECT_EQ(jpg->recordNumber, RFileNode::kRecordIsId);
    EXPECT_EQ(*NodeRuns(*jpg), (std::vector<ExtentRun>{{100, 2}}));  // 1000 bytes: two sectors
    EXPECT_TRUE(part.GetLiveNode(5)->runs.Empty()) << "a file without a size has no run";
    EXPECT_EQ(*NodeRuns(*part.GetLiveNode(8)), (std::vector<ExtentRun>{{0x300, 1}}));
    EXPECT_EQ(part.GetLiveNode(6)->typeId + part.GetLiveNode(6)->size, 0u);

    EXPECT_EQ(part.fileCount, 3u);
    EXPECT_EQ(output.foundFiles.load(), 3u);
    EXPECT_EQ(part.LiveNodeCount(), 8u);

    // A type without a display name has no folder of its own; a category above 6 has no name.
    EXPECT_EQ(results.TypeFolder(6, 9999), results.CategoryFolder(6));
    EXPECT_EQ(results.TypeFolder(6, 9999), results.TypeFolder(6, 9998));
    EXPECT_EQ(part.GetLiveNode(results.CategoryFolder(7))->name.Str(), L"");

    // A new partition starts a new tree.
    results.CreateSignaturePartition();
    ASSERT_TRUE(results.FileScanItem(Carved(100, kJpg, kParseComplete, 1000), false));
    EXPECT_EQ(ChildNames(Part(), 1), (std::vector<std::wstring>{L"图片"}));
    EXPECT_EQ(output.Partitions()->size(), 2u);
}

TEST_F(SignatureResultsTest, FilingRules) {
    struct Case {
        uint32_t mode;
        ScanItem item;
        bool filed;
    };
    const Case cases[] = {
        {0, Carved(10, kJpg, kParseUnmeasured), true},
        {0, Carved(10, kJpg, kParseDataReady), true},
        {0, Carved(10, kJpg, kParseComplete), true},
        {0, Carved(10, kJpg, kParseNeedMore), false},
        {0, Carved(10, kJpg, kParseInvalid), false},
        {0, Carved(10, 0), false},
        {0, Carved(10, 1), false},
        {0, Carved(10, kExe), false},
        {0, Carved(10, kWord), false},  // no carved extension
        {0, OfKind(kItemVideoPiece, 10), false},
        {0, OfKind(kItemStructure, 10), false},
        {0, Carved(10, kPdf), true},
        // Scans for videos and pictures keep only those.
        {1, Carved(10, kPdf), false},
        {1, Carved(10, kZip), false},
        {2, Carved(10, kZip), false},
        {1, Carved(10, kJpg), true},
        {1, Carved(10, kMov), true},
        {2, Carved(10, kMts), true},
    };
    for (const Case& c : cases) {
        ScanInput in = input;
        in.m_nScanMode = c.mode;
        ScanOutput out;
        SignatureResults sig(&in, &out, &table);
        ScanItem item = c.item;
        if (item.kind == kItemVideoPiece || item.kind == kItemStructure) item.code = kJpg;
        EXPECT_FALSE(sig.FileScanItem(item, true)) << "no partition yet";
        sig.CreateSignaturePartition();
        EXPECT_EQ(sig.FileScanItem(item, false), c.filed)
            << "mode " << c.mode << " kind " << item.kind << " type " << item.code << " status "
            << int(item.status);
        EXPECT_EQ(out.foundFiles.load(), c.filed ? 1u : 0u);
        EXPECT_EQ(sig.Partition()->fileCount, c.filed ? 1u : 0u);
    }
}

// A video-fragment scan never makes the partition: nothing is filed and the table is left alone.
TEST_F(SignatureResultsTest, WithoutPartitionNothingIsFiled) {
    table.SetBlockItems(0, {Carved(100, kJpg, kParseUnmeasured), Carved(200, kJpg)});
    results.AddBlockScanItems(0, {Carved(100, kJpg, kParseUnmeasured), Carved(200, kJpg)});
    EXPECT_FALSE(results.FileScanItem(Carved(100, kJpg), true));
    EXPECT_EQ(results.CategoryFolder(0), 0u);
    EXPECT_EQ(results.TypeFolder(0, kJpg), 0u);
    EXPECT_EQ(StoredSize(100, kJpg), 0u);
    EXPECT_EQ(output.foundFiles.load(), 0u);
    EXPECT_TRUE(output.Partitions()->empty());
}

TEST_F(SignatureResultsTest, FilesThatAFileSystemListsAreDropped) {
    auto ntfs = std::make_shared<FakeVolume>(kPartNtfs);
    ntfs->AddFile(5, 5000, kJpg);
    ntfs->BuildFileStartIndex();
    ntfs->fileStarts.insert(ntfs->fileStarts.begin(), {0, kJpg});  // a start at LBA 0 is never trusted
    // Another virtual partition (rebuilt videos) does not count as a file system.
    auto videos = std::make_shared<FakeVolume>(kPartSignature);
    videos->AddFile(5, 7000, kMp4);
    videos->BuildFileStartIndex();
    output.AddPartition(ntfs);
    output.AddPartition(videos);
    results.CreateSignaturePartition();

    EXPECT_TRUE(results.IsFileSystemFileStart(5000, kJpg));
    EXPECT_FALSE(results.IsFileSystemFileStart(0, kJpg));
    EXPECT_FALSE(results.IsFileSystemFileStart(7000, kMp4));
    EXPECT_FALSE(results.FileScanItem(Carved(5000, kJpg), false));
    EXPECT_FALSE(results.FileScanItem(Carved(5000, kJpg), true)) << "also for late items";
    EXPECT_TRUE(results.FileScanItem(Carved(5000, kPng), false));
    EXPECT_TRUE(results.FileScanItem(Carved(0, kJpg), false));
    EXPECT_TRUE(results.FileScanItem(Carved(7000, kMp4), false));
    EXPECT_EQ(output.foundFiles.load(), 3u);
}

// One node per (LBA, type), zip files included, whoever stored the first node and whether it is
// still shown; a caller that has decided for itself (skipNodeCheck) is not second-guessed.
TEST_F(SignatureResultsTest, DuplicatesGiveOneNode) {
    results.CreateSignaturePartition();
    PartInfo& part = *results.Partition();
    RFileNode hidden;
    hidden.id = part.nodes.NextId();
    hidden.kind = kNodeDeletedFile;
    hidden.dataStart = 900;
    hidden.typeId = kJpg;
    hidden.inUse = 0;
    part.AddNode(std::move(hidden));

    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(results.FileScanItem(Carved(700, kZip), false), round == 0);
        EXPECT_EQ(results.FileScanItem(Carved(700, kJpg), false), round == 0);
        EXPECT_FALSE(results.FileScanItem(Carved(900, kJpg), false));
    }
    int zips = 0;
    FindFile(part, 700, kZip, &zips);
    EXPECT_EQ(zips, 1);
    EXPECT_TRUE(results.FileScanItem(Carved(700, kZip), true));
    EXPECT_EQ(output.foundFiles.load(), 3u);
    EXPECT_EQ(part.fileCount, 3u);
}

// The metadata record names the file only when the detail is one; a parser that changed the type
// may have left a detail of another layout.
TEST_F(SignatureResultsTest, NameUsesTheDetailOnlyWhenItIsAMetadataRecord) {
    struct ZipDirectoryInfo {
        uint32_t entries;
    };
    _FILE_CREATE_INFO info{};
    std::memcpy(info.Author, u"Ann", 6);
    results.CreateSignaturePartition();

    ScanItem withInfo = Carved(2000, kDocx);
    withInfo.detail = std::make_shared<CarvedFileInfo>(info);
    ScanItem withOther = Carved(3000, kDocx);
    withOther.detail = std::make_shared<ScanItemDetailOf<ZipDirectoryInfo>>(ZipDirectoryInfo{7});
    ASSERT_TRUE(results.FileScanItem(withInfo, false));
    ASSERT_TRUE(results.FileScanItem(withOther, false));
    EXPECT_EQ(*NodeName(*FindFile(Part(), 2000, kDocx)), L"Ann__7d0.docx");
    EXPECT_EQ(*NodeName(*FindFile(Part(), 3000, kDocx)), L"bb8.docx");
}

// A carved file keeps the texts of its record, not the record: each field gives back its text (a field
// filled to its end, without a terminator, whole), zeros behind it. Its node stores no name or run: both
// are built from the node's fields, and a name that is stored (a stage made it legal) wins.
TEST_F(SignatureResultsTest, CarvedFilesKeepTheirTextsAndBuildTheirNames) {
    _FILE_CREATE_INFO full{};
    for (char16_t& c : full.Author) c = u'a';
    std::memcpy(full.Date, u"2021:03:04", 20);
    _FILE_CREATE_INFO none{};
    for (const _FILE_CREATE_INFO& record : {full, none}) {
        const _FILE_CREATE_INFO back = CarvedFileInfo(record).Record();
        EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0);
    }

    results.CreateSignaturePartition();
    ScanItem item = Carved(2000, kDocx);
    item.size = 1000;
    item.detail = std::make_shared<CarvedFileInfo>(full);
    ASSERT_TRUE(results.FileScanItem(item, false));
    RFileNode& node = *Part().GetLiveNode(FindFile(Part(), 2000, kDocx)->id);
    EXPECT_TRUE(node.name.Empty());
    EXPECT_TRUE(node.runs.Empty());
    EXPECT_EQ(*NodeName(node), MakeCarvedFileName(kDocx, 2000, &full));
    EXPECT_EQ(*NodeRuns(node), (std::vector<ExtentRun>{{2000, 2}}));
    node.name = std::wstring(L"kept.docx");
    EXPECT_EQ(*NodeName(node), L"kept.docx");
    node.size = 0;
    EXPECT_TRUE(NodeRuns(node)->empty());
}

TEST_F(SignatureResultsTest, SizesComeFromTheNextFileOrStructure) {
    results.CreateSignaturePartition();

    // Block 0: the jpg is sized by the structure after it; the structure is the block's last item and
    // is held back (and, being no file, never filed).
    Analyse(0, {Carved(100, kJpg, kParseUnmeasured), OfKind(kItemStructure, 300)});
    EXPECT_EQ(FindFile(Part(), 100, kJpg)->size, 102400u);
    EXPECT_EQ(StoredSize(100, kJpg), 102400u) << "the computed size is written back";

    // Block 1: only video pieces follow the gif, so it reaches the block's end.
    const uint64_t b1 = kBlockSectors;
    Analyse(b1, {Carved(b1 + 10, kPng, kParseUnmeasured), Carved(b1 + 20, kGif, kParseUnmeasured),
                 OfKind(kItemVideoPiece, b1 + 30), OfKind(kItemVideoPiece, b1 + 40)});
    EXPECT_EQ(FindFile(Part(), b1 + 10, kPng)->size, 5120u);
    EXPECT_EQ(FindFile(Part(), b1 + 20, kGif)->size, (kBlockSectors - 20) * 512)
        << "sized as far as the block's end";

    // Blocks 2 and 3 in a row: block 2's last carved file waits for block 3, whose first item sizes it.
    const uint64_t b2 = 2 * kBlockSectors, b3 = 3 * kBlockSectors;
    Analyse(b2, {Carved(b2 + 5, kJpg, kParseUnmeasured), Carved(b2 + 5000, kJpg, kParseUnmeasured)});
    EXPECT_NE(FindFile(Part(), b2 + 5, kJpg), nullptr);
    EXPECT_EQ(FindFile(Part(), b2 + 5000, kJpg), nullptr);
    Analyse(b3, {Carved(b3 + 7, kPng, kParseUnmeasured), OfKind(kItemStructure, b3 + 9)});
    EXPECT_EQ(FindFile(Part(), b2 + 5000, kJpg)->size, (kBlockSectors - 5000 + 7) * 512);
    EXPECT_EQ(FindFile(Part(), b3 + 7, kPng)->size, 1024u);
    EXPECT_EQ(StoredSize(b2 + 5000, kJpg), (kBlockSectors - 5000 + 7) * 512);

    // Refiling the same blocks (a restored scan) reaches every item again and adds nothing.
    const uint64_t found = output.foundFiles.load();
    for (uint64_t block = 0; block <= b3; block += kBlockSectors) {
        std::vector<ScanItem> list;
        table.GetBlockItems(block, list);
        results.AddBlockScanItems(block, list);
    }
    EXPECT_EQ(output.foundFiles.load(), found);
    EXPECT_EQ(Part().fileCount, found);
    EXPECT_EQ(found, 6u);
}

// The block's last item may be sized by a later block that was read first (blocks asked for with
// priority), or by a block far off when the blocks between found nothing; a guessed size is capped.
TEST_F(SignatureResultsTest, SizesFromOtherBlocks) {
    const uint64_t far = 100 + 4000000;
    SetRegion(0, BlockOf(far) + kBlockSectors);
    results.CreateSignaturePartition();

    Analyse(kBlockSectors, {OfKind(kItemStructure, kBlockSectors + 16), Carved(kBlockSectors + 20, kJpg)});
    Analyse(0, {Carved(100, kJpg, kParseUnmeasured), Carved(200, kPng, kParseUnmeasured)});
    EXPECT_EQ(FindFile(Part(), 200, kPng)->size, (kBlockSectors + 16 - 200) * 512);
    EXPECT_EQ(FindFile(Part(), kBlockSectors + 20, kJpg), nullptr)
        << "the borrowed item is filed with its own block";

    // Block 1's last item, then only empty blocks up to the far one.
    for (uint64_t block = 2 * kBlockSectors; block < BlockOf(far); block += kBlockSectors) Analyse(block, {});
    Analyse(BlockOf(far), {OfKind(kItemStructure, far), Carved(far + 1, kJpg)});
    EXPECT_EQ(FindFile(Part(), kBlockSectors + 20, kJpg)->size, SignatureResults::kMaxGuessedSectors * 512);
    EXPECT_EQ(SignatureResults::kMaxGuessedSectors * 512, 1887436800u);
}

// Filing many carved files stays exact in its counts; the duplicate test does not walk the table
// for every file (a quadratic walk would make this test crawl).
TEST_F(SignatureResultsTest, ManyFilesKeepExactCounts) {
    results.CreateSignaturePartition();
    const FileTypeId types[] = {kJpg, kPng, kZip, kDocx, kMp4};
    constexpr uint32_t kFiles = 100000;
    uint32_t wrong = 0;
    for (int round = 0; round < 2; ++round)
        for (uint32_t i = 0; i < kFiles; ++i)
            if (results.FileScanItem(Carved(1000 + i / 5 * 8, types[i % 5], kParseComplete, 4096), false) !=
                (round == 0))
                ++wrong;
    EXPECT_EQ(wrong, 0u) << "every file once, every repeat refused";
    EXPECT_EQ(output.foundFiles.load(), kFiles);
    EXPECT_EQ(Part().fileCount, kFiles);
    // Root, four category folders and five type folders.
    EXPECT_EQ(Part().LiveNodeCount(), kFiles + 1 + 4 + 5);
}

// Through the pipeline: the partition is published before the first block is analysed and holds the
// carved files afterwards, a file finished from a later block filed once.
class TestCarver : public ISignatureCarver {
public:
    using Script = std::function<void(uint64_t, std::vector<ScanItem>&)>;
    TestCarver(Script script, std::function<void()> atFirstBlock)
        : m_script(std::move(script)), m_atFirstBlock(std::move(atFirstBlock)) {}
    void Reset(LookbackBlockCache*, GoOnFn) override {}
    void MatchHeaders(uint64_t lba, const uint8_t*, std::vector<ScanItem>& out,
                      const std::function<void()>&) override {
        if (std::exchange(m_first, false) && m_atFirstBlock) m_atFirstBlock();
        m_script(lba, out);
    }
    void ResumePending(uint64_t, std::vector<ScanItem>&) override {}
    size_t PendingCount() const override { return 0; }

private:
    Script m_script;
    std::function<void()> m_atFirstBlock;
    bool m_first = true;
};

TEST(SignaturePartitionPipeline, CarvedFilesAppearWhileTheScanRuns) {
    constexpr uint64_t kBlocks = 4;
    TempImage image(kBlocks * kBlockBytes);
    _FILE_CREATE_INFO info{};
    std::memcpy(info.Author, u"Ann", 6);

    // The analyser waits at the first block until the test has looked at the published list.
    struct Hold {
        std::mutex mutex;
        std::condition_variable cv;
        bool held = false, released = false;
        void AtFirstBlock() {
            std::unique_lock lock(mutex);
            held = true;
            cv.notify_all();
            cv.wait_for(lock, 20s, [&] { return released; });
        }
        void WaitHeld() {
            std::unique_lock lock(mutex);
            cv.wait_for(lock, 20s, [&] { return held; });
        }
        void Release() {
            std::lock_guard lock(mutex);
            released = true;
            cv.notify_all();
        }
    } hold;
    auto script = [&](uint64_t lba, std::vector<ScanItem>& out) {
        if (lba == 0) {
            // Two parsers want more data: their placeholders are not filed. The mov is the block's
            // last item, which the next block borrows; the mp4 is not.
            out.push_back(Carved(100, kJpg, kParseUnmeasured));
            out.push_back(Carved(1000, kMp4, kParseNeedMore));
            out.push_back(Carved(2000, kDocx, kParseComplete, 4096));
            out.back().detail = std::make_shared<CarvedFileInfo>(info);
            out.push_back(Carved(5000, kMov, kParseNeedMore));
        } else if (lba == kBlockSectors) {
            out.push_back(Carved(kBlockSectors + 16, kPng, kParseComplete, 2048));
            out.push_back(Carved(1000, kMp4, kParseComplete, 12 << 20));  // both finished from this block
            out.push_back(Carved(5000, kMov, kParseComplete, 3 << 20));
        } else if (lba == 2 * kBlockSectors) {
            out.push_back(Carved(2 * kBlockSectors + 616, kGif, kParseComplete, 1000));
            out.push_back(Carved(2 * kBlockSectors + 1616, kZip, kParseInvalid));
        }
    };
    GetBlockAnalyserFactories().carver = [&] {
        return std::make_unique<TestCarver>(script, [&] { hold.AtFirstBlock(); });
    };

    ScanInput input;
    input.m_strDiskSymlink = image.WidePath();
    input.m_nSectorCount = kBlocks * kBlockSectors;
    DiskRecoveryEngine engine(input);
    std::shared_ptr<PartInfo> published;
    {
        std::thread worker([&] { engine.Run(); });
        hold.WaitHeld();
        for (const auto& part : *engine.Output().Partitions())
            if (part->kind == kPartSignature && part->displayName == L"重构的文件") published = part;
        const uint32_t filesBefore = published ? published->fileCount.load() : 1;
        hold.Release();
        worker.join();
        GetBlockAnalyserFactories().carver = nullptr;
        ASSERT_NE(published, nullptr) << "published before the first block is analysed";
        EXPECT_EQ(filesBefore, 0u);
    }

    EXPECT_EQ(published.get(), engine.Signatures().Partition().get());
    const std::tuple<uint64_t, FileTypeId, uint64_t, std::wstring> expected[] = {
        {100, kJpg, 900 * 512, L"64.jpg"},
        {1000, kMp4, 12 << 20, L"3e8.mp4"},
        {2000, kDocx, 4096, L"Ann__7d0.docx"},
        {5000, kMov, 3 << 20, L"1388.mov"},
        {kBlockSectors + 16, kPng, 2048, L"4010.png"},
        {2 * kBlockSectors + 616, kGif, 1000, L"8268.gif"},
    };
    for (const auto& [lba, type, size, name] : expected) {
        int count = 0;
        const RFileNode* node = FindFile(*published, lba, type, &count);
        ASSERT_NE(node, nullptr) << lba;
        EXPECT_EQ(count, 1) << lba;
        EXPECT_EQ(node->size, size) << lba;
        EXPECT_EQ(*NodeName(*node), name);
    }
    EXPECT_EQ(published->fileCount, 6u);
    EXPECT_EQ(engine.Output().foundFiles.load(), 6u);
}

}  // namespace
