// The results of a scan through the exported ScanEngine and its IScanView, end to end: a video-fragment
// scan of a small image file whose fragment scanner (a test double) publishes synthetic partitions
// with nodes whose runs point into the image.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "api/ModelFixture.h"
#include "belkor/ScanEngine.h"
#include "core/BlockAnalysers.h"
#include "core/ScanOutput.h"
#include "encoding/TextCodec.h"
#include "scan/DiskRecoveryEngine.h"
#include "storage/FaultInjection.h"
#include "support/TempImage.h"

using namespace belkor;  // the engine's own units under test

namespace {

using namespace std::chrono_literals;

// The runs handed out below end at sector 1001 at the latest, so they all lie inside the image
// until a test cuts it short.
constexpr uint64_t kImageSectors = 8192;  // 4 MiB

// Publishes the test's partitions when the scan starts, and keeps the output so that the test can
// take one away again.
class PublishingScanner : public IMtsFragmentScanner {
public:
    // The output pointer refers to a slot of the fixture, which has to outlive the scanner because
    // Reset writes through it.
    PublishingScanner(std::vector<std::shared_ptr<PartInfo>> parts, ScanOutput** output)
        : m_parts(std::move(parts)), m_output(output) {}
    // Publishes the partitions as a scan that read their devices.
    void Reset(LookbackBlockCache*, ScanItemTable*, ScanOutput* output, const std::wstring&) override {
        *m_output = output;
        // The device is recorded before its partition is added. A path that cannot be identified
        // adds no device, but its partition is still published.
        for (const auto& part : m_parts) {
            if (const auto device = storage::IdentifyPath(EncodeUtf8(part->devicePath)))
                output->AddScannedDevice(*device);
            output->AddPartition(part);
        }
    }
    // The blocks read by the scan are ignored: everything the tests see was published in Reset, so
    // the image's bytes matter only when file data is read later.
    void ScanBlock(uint64_t) override {}
    void Finish() override {}

private:
    std::vector<std::shared_ptr<PartInfo>> m_parts;
    ScanOutput** m_output;
};

// Waits for Finished.
struct FinishWait {
    // Guards the count, which the notification changes while the test waits on it.
    std::mutex mutex;
    std::condition_variable cv;
    // A running count over all scans and not a flag, so the Finished of a first scan cannot
    // satisfy the wait for a second one.
    int finished = 0;
    // Static, so that it can be passed as a plain function pointer; the waiting object travels in
    // the user argument and must live as long as the engine may notify.
    static void OnNotify(ScanEngine::Notify code, void* user) {
        auto* self = static_cast<FinishWait*>(user);
        if (code != ScanEngine::Finished) return;
        std::lock_guard lock(self->mutex);
        ++self->finished;
        self->cv.notify_all();
    }
    void WaitFor(int count) {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so a Finished that came before this call is not
        // lost. After 20 seconds the wait gives up without telling the caller, and the test's
        // later expectations have to show it.
        cv.wait_for(lock, 20s, [&] { return finished >= count; });
    }
};

// The main program's category tree callbacks: the pairs, and the node keys of a type.
int CollectCategory(int typeId, uint64_t count, void* user) {
    // The user pointer must be a vector here; null will do only where no category is reported, as
    // before the first start. Returning 0 asks for the next category.
    static_cast<std::vector<std::pair<int, uint64_t>>*>(user)->emplace_back(typeId, count);
    return 0;
}
int CollectNodeKey(unsigned partIndex, const RFileNode* node, void* user) {
    if (!node || !user) return 0;
    // Packs partition and node into one number: the index plus one from bit 48 up, the node id
    // below. Partition 0 with node 7 gives (1 << 48) | 7, and a key is never 0 for the first
    // partition.
    static_cast<std::vector<uint64_t>*>(user)->push_back((uint64_t{partIndex} + 1) << 48 | node->id);
    return 0;
}
// The recovery planner's callback: keeps the first live node and stops.
struct PlannedItem {
    unsigned part = 0;
    uint32_t node = 0;
    // Tells a result from the defaults, since partition 0 is itself a valid index.
    bool found = false;
};
// Returns 1 on each path, so the enumeration ends after one call; a null node ends it too and
// leaves found false.
int PlanFirstNode(unsigned partIndex, const RFileNode* node, void* user) {
    if (!user) return 1;
    if (node) *static_cast<PlannedItem*>(user) = {partIndex, node->id, true};
    return 1;
}
// In the fixture's volume only node 5 passes, so a collector with this predicate counts 1.
int AcceptPictures(const RFileNode* node, void*) {
    return node && !node->IsFolder() && node->typeId == 46;
}

// Byte i is seed + 7 * i, cut to its low eight bits: seed 1 gives 1, 8, 15 and so on. Patterns of
// two different seeds below 256 differ at every offset, so data read from the wrong file or image
// shows at once.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Gives each test its own image, partitions and wait counter, and drives a real engine through
// Scan. The scanner factory it installs is global and points back at the fixture, so only one such
// fixture can be in use at a time.
class ScanViewTest : public ::testing::Test {
protected:
    // Puts the file data where the runs in Volume expect it. The 1300 bytes of fileA fill sectors
    // 100 to 102; fileC is split after 512 bytes, with the other 688 in sectors 400 and 401. The
    // pattern members are already built when this body runs.
    ScanViewTest() : image(kImageSectors * 512) {
        image.WriteAtLba(100, fileA);
        image.WriteAtLba(300, std::vector<uint8_t>(fileC.begin(), fileC.begin() + 512));
        image.WriteAtLba(400, std::vector<uint8_t>(fileC.begin() + 512, fileC.end()));
    }
    // The installed factory captures this fixture, so it must not stay behind for a later test to
    // call.
    ~ScanViewTest() override { GetBlockAnalyserFactories().mtsScanner = nullptr; }

    // A listed FAT32-like volume: root "E:", lost folder, Docs with a.txt and a recycled picture, a
    // dropped file, and c.bin in the root whose data lies in two runs.
    std::shared_ptr<TestPart> Volume(const std::wstring& device) {
        // Each call builds a separate partition with the same node ids, so two volumes can be told
        // apart only by what a test changes in them.
        auto p = MakePart();
        p->kind = kPartFat32;
        p->devicePath = device;
        p->label = L"DATA";
        p->displayName = L"本地磁盘(E:)";
        p->driveLetter = L'E';
        // Starting at 0 makes sector numbers of the volume and of the image the same, so the runs
        // match the positions written in the constructor.
        p->start = 0;
        p->sectorCount = kImageSectors;
        p->lostFolderId = 1;
        p->Folder(1, 2, L"路径丢失的文件");
        // The root is its own parent, which is how these tables mark the top of the tree.
        p->Folder(2, 2, L"E:");
        p->Folder(3, 2, L"Docs");
        RFileNode* a = p->Add(4, 3, kNodeFile, L"a.txt", fileA.size(), 36, 1700000000);
        // 1300 bytes need three sectors, the last one holding 276 of them.
        a->runs = std::vector<ExtentRun>{{100, 3}};
        a->dataStart = 100;
        RFileNode* r = p->Add(5, 3, kNodeFile, L"$RABC.jpg", 600, 46);
        // Nothing is written at sector 200: this node serves names, counts and sizes, and no test
        // compares its bytes.
        r->runs = std::vector<ExtentRun>{{200, 2}};
        r->extension.Set(std::make_shared<RFileNodeRecycleName>(L"holiday.jpg"));
        p->Add(6, 3, kNodeFile, L"gone.txt", 10, 36);
        // The node keeps its record but is no longer in use, so lookups, lists, counts and reads
        // must all pass over it.
        p->SetNodePresent(6, false);
        RFileNode* c = p->Add(7, 2, kNodeFile, L"c.bin", fileC.size(), 74);
        c->runs = std::vector<ExtentRun>{{300, 1}, {400, 2}};
        return p;
    }

    // Describes only what is scanned. The partitions carry their own device path, which may be
    // another image, as in the partition listing test.
    ScanInput Input(uint32_t targetKind = 1) const {
        ScanInput input;
        input.m_strDiskSymlink = image.WidePath();
        input.m_nSectorCount = kImageSectors;
        input.m_nScanMode = 3;
        input.m_nTargetKind = targetKind;
        return input;
    }

    // Runs one scan that publishes the partitions, and brings the view up to date.
    void Scan(ScanEngine& engine, std::vector<std::shared_ptr<PartInfo>> parts, ScanInput input) {
        // The lambda holds its own copy of the partition list, and each scanner gets another; the
        // partitions themselves stay shared, so a test can still change them.
        GetBlockAnalyserFactories().mtsScanner = [this, parts] {
            return std::make_unique<PublishingScanner>(parts, &output);
        };
        engine.SetNotifyCallback(&FinishWait::OnNotify, &wait);
        // A failed assertion leaves only this helper, not the test that called it. It also leaves
        // before the scan is counted, which keeps scans in step with the Finished notifications.
        ASSERT_TRUE(engine.Start(input));
        wait.WaitFor(++scans);
        // A budget of 0 takes all pending work in one tick. The second tick reporting nothing to
        // do shows that the view is complete before the test looks at it.
        EXPECT_TRUE(engine.TickPreview(0));
        EXPECT_FALSE(engine.TickPreview(0));
    }

    TempImage image;
    const std::vector<uint8_t> fileA = Pattern(1300, 1);
    const std::vector<uint8_t> fileC = Pattern(1200, 2);
    // Not owned, and null until a scanner's Reset has run; tests use it to remove a partition from
    // a finished scan.
    ScanOutput* output = nullptr;
    FinishWait wait;
    int scans = 0;
};

// Each out value starts with a mark such as 77. A refused brief must leave it alone, while a
// refused node status must clear its valid field.
TEST_F(ScanViewTest, NothingBeforeTheFirstStart) {
    ScanEngine engine;
    IScanView& view = engine.GetView();
    EXPECT_EQ(&view, &static_cast<const ScanEngine&>(engine).GetView());
    PartBrief part;
    part.rootId = 77;
    NodeBrief node;
    node.nodeId = 77;
    NodeStatusBrief status;
    status.valid = 9;
    EXPECT_EQ(view.GetPartCount(), 0u);
    EXPECT_FALSE(view.GetPartBrief(0, part));
    EXPECT_EQ(part.rootId, 77u);
    EXPECT_FALSE(view.GetNodeBrief(0, 2, node));
    EXPECT_EQ(node.nodeId, 77u);
    EXPECT_FALSE(view.GetNodeStatus(0, 2, status));
    EXPECT_EQ(status.valid, 0u);
    EXPECT_EQ(view.GetChildCount(0, 2) + view.GetAllChildCount(0, 2) + view.GetSubFolderCount(0, 2), 0u);
    EXPECT_EQ(view.GetCheckedFileSize(), 0);
    EXPECT_EQ(view.GetLatestNodePath(), L"");
    EXPECT_FALSE(view.OpenPartReader(0));
    uint8_t byte = 0;
    EXPECT_EQ(view.ReadNodeData(0, 4, &byte, 0, 1), 0u);
    EXPECT_FALSE(engine.TickPreview(0));
    EXPECT_FALSE(engine.FilterEnding());
    EXPECT_EQ(engine.EnumCategories(&CollectCategory, nullptr), 0u);
    EXPECT_EQ(engine.GetCategoryCount(46), 0u);
}

TEST_F(ScanViewTest, PartitionsNodesListsChecksAndCategories) {
    ScanEngine engine;
    // A missing predicate gets no slot and returns 0; the handles that follow start at 1.
    // Collectors added before the first start must still count that scan's files.
    EXPECT_EQ(engine.AddCollector(nullptr, nullptr), 0u);
    const unsigned pictures = engine.AddCollector(&AcceptPictures, nullptr);
    const unsigned everything = engine.AddCollector([](const RFileNode*, void*) { return 1; }, nullptr);
    EXPECT_EQ(pictures, 1u);
    EXPECT_EQ(everything, 2u);
    Scan(engine, {Volume(image.WidePath())}, Input());
    IScanView& view = engine.GetView();

    ASSERT_EQ(view.GetPartCount(), 1u);
    PartBrief part;
    ASSERT_TRUE(view.GetPartBrief(0, part));
    EXPECT_EQ(part.rootId, 2u);
    EXPECT_EQ(part.lostFolderId, 1u);
    EXPECT_EQ(part.sectorCount, kImageSectors);
    EXPECT_EQ(part.partitionKind, uint32_t{kPartFat32});
    EXPECT_EQ(part.displayName, L"本地磁盘(E:)");
    EXPECT_EQ(part.label, L"DATA");
    EXPECT_EQ(part.devicePath, image.WidePath());
    EXPECT_EQ(part.listed, 1u);
    EXPECT_EQ(part.driveLetter, uint16_t{L'E'});
    // The files are nodes 4, 5 and 7; the folders and the dropped node 6 do not count.
    EXPECT_EQ(part.fileCount, 3u);

    NodeBrief node;
    ASSERT_TRUE(view.GetNodeBrief(0, 4, node));
    EXPECT_EQ(node.name, L"a.txt");
    EXPECT_EQ(node.parentId, 3u);
    EXPECT_EQ(node.size, 1300u);
    EXPECT_EQ(node.startSector, 100u);
    EXPECT_EQ(node.modified, 1700000000u);
    EXPECT_EQ(node.kind, uint32_t{kNodeFile});
    ASSERT_TRUE(view.GetNodeBrief(0, 5, node));
    EXPECT_EQ(node.name, L"holiday.jpg") << "a Recycle Bin item shows its old name";
    EXPECT_FALSE(view.GetNodeBrief(0, 6, node)) << "not in use";
    ASSERT_TRUE(view.GetNodeBrief(0, 3, node));
    EXPECT_EQ(node.isFolder, 1u);

    // The lost folder is also under the root but holds no visible file, so Docs is the only
    // sub-folder. Sub-folders come first in the child list, which puts c.bin at index 1.
    EXPECT_EQ(view.GetSubFolderCount(0, 2), 1u);
    EXPECT_EQ(view.GetSubFolderAt(0, 2, 0), 3u);
    EXPECT_EQ(view.GetChildAt(0, 2, 1), 7u);
    EXPECT_EQ(view.GetChildCount(0, 3), 2u);
    EXPECT_EQ(view.GetAllChildCount(0, 3), 2u);
    EXPECT_EQ(view.GetAllChildAt(0, 3, 1), 5u);
    EXPECT_EQ(view.GetLatestNodePath(), L"E:\\c.bin");
    uint64_t analysed, total, files, bytes;
    engine.GetScanProgress(analysed, total, files, bytes);
    EXPECT_EQ(files, 3u);
    // 1300 + 600 + 1200 bytes.
    EXPECT_EQ(bytes, 3100u);
    EXPECT_EQ(engine.GetCollectedCount(pictures, 0), 1u);
    EXPECT_EQ(engine.GetCollectedCount(everything, 0), 3u);
    EXPECT_EQ(engine.GetCollectedCount(everything, 1), 0u);

    // Checking a folder checks the visible files below it: a.txt and the picture, 1300 + 600 =
    // 1900 bytes.
    view.SetNodeChecked(0, 3, true);
    NodeStatusBrief status;
    ASSERT_TRUE(view.GetNodeStatus(0, 3, status));
    EXPECT_EQ(status.checkState, 1u);
    EXPECT_EQ(status.visibleChecked, 2u);
    EXPECT_EQ(view.GetCheckedFileSize(), 1900);
    // The two arrays are read in pairs. A count of 0 and a null array must both change nothing;
    // the full call then adds c.bin's 1200 bytes, giving 3100.
    const uint64_t parts[] = {0, 5};
    const uint32_t nodes[] = {7, 7};
    view.SetNodesChecked(parts, nodes, 0, true);
    view.SetNodesChecked(nullptr, nodes, 2, true);
    EXPECT_EQ(view.GetCheckedFileSize(), 1900);
    view.SetNodesChecked(parts, nodes, 2, true);  // the pair with partition 5 is skipped
    EXPECT_EQ(view.GetCheckedFileSize(), 3100);
    ASSERT_TRUE(view.GetNodeStatus(0, 2, status));
    EXPECT_EQ(status.allChecked, 3u);

    std::vector<std::pair<int, uint64_t>> categories;
    EXPECT_EQ(engine.EnumCategories(&CollectCategory, &categories), 3u);
    EXPECT_EQ(categories, (std::vector<std::pair<int, uint64_t>>{{36, 1}, {46, 1}, {74, 1}}));
    // The return value is the number of callbacks made, including the one that asked to stop.
    EXPECT_EQ(engine.EnumCategories([](int, uint64_t, void*) { return 1; }, nullptr), 1u);
    EXPECT_EQ(engine.GetCategoryFileSize(46), 600u);
    EXPECT_EQ(engine.GetCategoryCheckStatus(46), 1);
    // Takes the picture's 600 bytes back out of the 3100 checked.
    engine.SetCategoryChecked(46, false);
    EXPECT_EQ(engine.GetCategoryCheckCount(46), 0u);
    EXPECT_EQ(view.GetCheckedFileSize(), 2500);
    std::vector<uint64_t> keys;
    EXPECT_EQ(engine.EnumCategoryNodes(74, 0, 0, &CollectNodeKey, &keys), 1u);
    EXPECT_EQ(keys, (std::vector<uint64_t>{(uint64_t{1} << 48) | 7}));
    PlannedItem planned;
    EXPECT_EQ(engine.EnumCategoryNodes(36, 0, 1, &PlanFirstNode, &planned), 1u);
    EXPECT_TRUE(planned.found);
    EXPECT_EQ(planned.node, 4u);

    // The volume has no deleted files, so this filter hides everything. The visible lists and
    // category counts drop to zero after the next tick, while the complete child list keeps both
    // files; until that tick the filter is not settled.
    engine.SetNodeFilter(&NodeFilterOnlyDeleted, nullptr);
    EXPECT_FALSE(engine.FilterEnding());
    engine.TickPreview(0);
    EXPECT_TRUE(engine.FilterEnding());
    EXPECT_EQ(view.GetChildCount(0, 3), 0u);
    EXPECT_EQ(view.GetAllChildCount(0, 3), 2u);
    EXPECT_EQ(engine.GetCategoryCount(46), 0u);
    engine.ClearNodeFilter();
    engine.TickPreview(0);
    EXPECT_EQ(view.GetChildCount(0, 3), 2u);
}

TEST_F(ScanViewTest, ReadingFileData) {
    ScanEngine engine;
    Scan(engine, {Volume(image.WidePath())}, Input());
    IScanView& view = engine.GetView();
    // The filling value shows whether a read wrote beyond the bytes it reported.
    std::vector<uint8_t> buffer(1 << 20, 0xEE);

    ASSERT_TRUE(view.OpenPartReader(0));
    // Opens are counted per partition, so the reader goes away only after as many closes.
    ASSERT_TRUE(view.OpenPartReader(0));
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 1 << 20), 1300u);
    EXPECT_TRUE(std::equal(fileA.begin(), fileA.end(), buffer.begin()));
    buffer.assign(buffer.size(), 0xEE);
    // Only 10 of the 1300 bytes lie from offset 1290 on, and the request is cut to them.
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 1290, 1 << 20), 10u) << "a short read says so";
    EXPECT_TRUE(std::equal(fileA.begin() + 1290, fileA.end(), buffer.begin()));
    EXPECT_EQ(buffer[10], 0xEE) << "nothing is written past what was read";
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 1300, 1 << 20), 0u);
    EXPECT_EQ(view.ReadNodeData(0, 7, buffer.data(), 0, 1 << 20), 1200u) << "two runs";
    EXPECT_TRUE(std::equal(fileC.begin(), fileC.end(), buffer.begin()));
    EXPECT_EQ(view.ReadNodeData(0, 6, buffer.data(), 0, 10), 0u) << "a dropped node";
    EXPECT_EQ(view.ReadNodeData(1, 4, buffer.data(), 0, 10), 0u) << "no reader for that index";

    view.ClosePartReader(0);
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 10), 10u) << "still open once";
    view.ClosePartReader(0);
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 10), 0u);
    // One close more than there were opens. It must not push the count below zero, or the single
    // open further down would not be enough to read.
    view.ClosePartReader(0);

    // A failed start leaves the previous results readable, data included.
    ScanInput none = Input();
    // An empty path makes the start fail. It is called directly and not through Scan, so the count
    // of finished scans is not touched.
    none.m_strDiskSymlink.clear();
    EXPECT_FALSE(engine.Start(none));
    ASSERT_TRUE(view.OpenPartReader(0));
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 1 << 20), 1300u);

    // A reader does not survive into the next scan.
    Scan(engine, {Volume(image.WidePath())}, Input());
    // The reader opened above was for the earlier scan. The same index on the same image needs a
    // new open.
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 10), 0u);
    ASSERT_TRUE(view.OpenPartReader(0));
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 10), 10u);
}

// Reads through ReadNodeDataCounted give the bytes and the result ReadNodeData gives, and count the bytes
// that are zeros because their sectors could not be read.
class UnreadableDataTest : public ScanViewTest {
protected:
    struct Read {
        uint32_t got = 0;
        uint32_t unreadable = 0;
        std::vector<uint8_t> bytes;
    };
    // One read both ways; the two must agree on the bytes and the count returned.
    static Read Both(IScanView& view, uint32_t node, uint64_t offset, uint32_t length) {
        std::vector<uint8_t> plain(length, 0xEE);
        Read counted;
        counted.bytes.assign(length, 0xEE);
        const uint32_t plainGot = view.ReadNodeData(0, node, plain.data(), offset, length);
        // A mark that must be overwritten even when nothing was unreadable.
        counted.unreadable = 77;
        counted.got = view.ReadNodeDataCounted(0, node, counted.bytes.data(), offset, length, counted.unreadable);
        EXPECT_EQ(counted.got, plainGot) << "node " << node;
        EXPECT_EQ(counted.bytes, plain) << "node " << node;
        counted.bytes.resize(counted.got);
        return counted;
    }
    static std::vector<uint8_t> Zeros(size_t n) { return std::vector<uint8_t>(n, 0); }
    static std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

// The image ends at sector 350 after the scan: a.txt lies before the end, c.bin across it (its second
// run, 688 bytes, is past it), far.bin wholly beyond it. taken.bin, deleted, kept only its first sector
// (its other clusters now belong to other files), and none.bin none: no sector holds the rest of them.
TEST_F(UnreadableDataTest, TruncatedImage) {
    ScanEngine engine;
    auto part = Volume(image.WidePath());
    RFileNode* far = part->Add(8, 2, kNodeFile, L"far.bin", 1000, 74);
    // Sectors 1000 and 1001 are inside the image during the scan and beyond its end once it is cut
    // to 350 sectors.
    far->runs = std::vector<ExtentRun>{{1000, 2}};
    part->Add(9, 2, kNodeDeletedFile, L"taken.bin", 1300, 74)->runs = std::vector<ExtentRun>{{100, 1}};
    part->Add(10, 2, kNodeDeletedFile, L"none.bin", 700, 74);
    Scan(engine, {part}, Input());
    // Cut after the scan but before a reader is opened, so the partition and its runs still
    // describe the longer image.
    std::filesystem::resize_file(image.Path(), 350 * 512);
    IScanView& view = engine.GetView();
    EXPECT_EQ(view.GetNodeBytesBeyondEnd(0, 7), 0u) << "no reader open";
    EXPECT_EQ(view.GetNodeBytesWithoutSectors(0, 9), 0u) << "no reader open";
    ASSERT_TRUE(view.OpenPartReader(0));

    EXPECT_EQ(view.GetNodeBytesBeyondEnd(0, 4), 0u);
    // Bytes beyond the end have a sector on record, so reads return them as zeros and count them.
    // Bytes without sectors have none, so reads stop short: 1300 - 512 = 788 for taken.bin and all
    // 700 for none.bin.
    EXPECT_EQ(view.GetNodeBytesBeyondEnd(0, 7), 688u);
    EXPECT_EQ(view.GetNodeBytesBeyondEnd(0, 8), 1000u);
    for (const uint32_t whole : {4u, 7u, 8u})
        EXPECT_EQ(view.GetNodeBytesWithoutSectors(0, whole), 0u) << whole;
    EXPECT_EQ(view.GetNodeBytesWithoutSectors(0, 9), 1300u - 512u);
    EXPECT_EQ(view.GetNodeBytesWithoutSectors(0, 10), 700u);
    std::vector<uint8_t> taken(1300);
    EXPECT_EQ(view.ReadNodeData(0, 9, taken.data(), 0, 1300), 512u)
        << "a read stops where no sector holds it";

    Read a = Both(view, 4, 0, 1 << 20);
    EXPECT_EQ(a.got, 1300u);
    EXPECT_EQ(a.unreadable, 0u);
    EXPECT_EQ(a.bytes, fileA);
    Read c = Both(view, 7, 0, 1 << 20);
    EXPECT_EQ(c.got, 1200u);
    EXPECT_EQ(c.unreadable, 688u);
    EXPECT_EQ(c.bytes, Join({fileC.begin(), fileC.begin() + 512}, Zeros(688)));
    // Bytes 500 to 511 come from the first run; the other 88 of the 100 fall in the second run,
    // past the end.
    c = Both(view, 7, 500, 100);
    EXPECT_EQ(c.unreadable, 88u) << "only the bytes of the read that lie past the end";
    Read f = Both(view, 8, 0, 1 << 20);
    EXPECT_EQ(f.got, 1000u);
    EXPECT_EQ(f.unreadable, 1000u);
    EXPECT_EQ(f.bytes, Zeros(1000));
    view.ClosePartReader(0);
}

// Chosen sectors fail: only the reads that touch them are counted, by the bytes of those sectors alone.
TEST_F(UnreadableDataTest, FailingSectors) {
    ScanEngine engine;
    Scan(engine, {Volume(image.WidePath())}, Input());
    IScanView& view = engine.GetView();
    ASSERT_TRUE(view.OpenPartReader(0));
    // Added once the reader is open, and scoped, so the faults end with the test.
    storage::ScopedFaults faults;
    for (const uint64_t lba : {101u, 400u}) {
        storage::FaultRule rule;
        rule.path = image.Path();
        // The range is in bytes and leaves its end out: sector 101 is 51712 up to 52224, so its
        // neighbours still read.
        rule.offsetBegin = lba * 512;
        rule.offsetEnd = (lba + 1) * 512;
        faults.Add(rule);
    }
    EXPECT_EQ(view.GetNodeBytesBeyondEnd(0, 4), 0u) << "inside the device";

    // Offsets count from the start of the file. In a.txt, sector 101 holds bytes 512 to 1023, so a
    // read of 300 bytes from 1000 loses 1000 to 1023, which is 24, and gets the rest from sector
    // 102.
    const struct {
        uint32_t node;
        uint64_t offset;
        uint32_t length;
        uint32_t unreadable;
        std::vector<uint8_t> expected;
    } cases[] = {
        {4, 0, 512, 0, {fileA.begin(), fileA.begin() + 512}},  // sector 100 reads
        {4, 512, 512, 512, Zeros(512)},                        // sector 101 fails
        // Sectors 101 and 102 in one request: the failed request is read again, and only 101 is lost.
        {4, 1000, 300, 24, Join(Zeros(24), {fileA.begin() + 1024, fileA.begin() + 1300})},
        // The first sector of its second run fails, the second reads.
        {7, 0, 1200, 512, Join(Join({fileC.begin(), fileC.begin() + 512}, Zeros(512)), {fileC.begin() + 1024, fileC.end()})},
        {7, 100, 300, 0, {fileC.begin() + 100, fileC.begin() + 400}},
    };
    for (const auto& c : cases) {
        const Read r = Both(view, c.node, c.offset, c.length);
        // Failed sectors do not shorten a read: the full length comes back, with zeros in their
        // place.
        EXPECT_EQ(r.got, c.expected.size()) << c.node << " at " << c.offset;
        EXPECT_EQ(r.unreadable, c.unreadable) << c.node << " at " << c.offset;
        EXPECT_EQ(r.bytes, c.expected) << c.node << " at " << c.offset;
    }
    view.ClosePartReader(0);
}

TEST_F(ScanViewTest, PartitionListingReadsEachPartitionsOwnDevice) {
    TempImage other(kImageSectors * 512);
    const std::vector<uint8_t> otherBytes = Pattern(1300, 9);
    other.WriteAtLba(100, otherBytes);
    ScanEngine engine;
    // The scan is given one image and the partition names the other. Their patterns differ in
    // every byte, so matching otherBytes shows which one was read.
    Scan(engine, {Volume(other.WidePath())}, Input(8));
    IScanView& view = engine.GetView();
    std::vector<uint8_t> buffer(1300);
    ASSERT_TRUE(view.OpenPartReader(0));
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 1300), 1300u);
    EXPECT_EQ(buffer, otherBytes);
}

// Files are read from the device the scan opened: an image renamed since, with another file put under
// its name, is not read in its place.
TEST_F(ScanViewTest, FilesAreReadOnlyFromTheDeviceTheScanOpened) {
    ScanEngine engine;
    Scan(engine, {Volume(image.WidePath())}, Input());
    IScanView& view = engine.GetView();
    const std::string moved = image.Path() + ".moved";
    std::filesystem::rename(image.Path(), moved);
    // The copy has the same bytes under the same name, so the refusal has to come from the
    // identity of the device and not from its contents.
    std::filesystem::copy_file(moved, image.Path());
    EXPECT_FALSE(view.OpenPartReader(0));
    std::filesystem::remove(image.Path());
    std::filesystem::rename(moved, image.Path());
    ASSERT_TRUE(view.OpenPartReader(0));
    view.ClosePartReader(0);
}

// After a partition leaves, the category calls and the view number partitions alike.
TEST_F(ScanViewTest, PartitionIndicesAgreeAfterAPartitionLeaves) {
    auto gone = Volume(image.WidePath());
    auto kept = Volume(image.WidePath());
    kept->nodes.At(5)->name = L"kept.jpg";
    // The recycle name would otherwise be shown in place of the new name, and the two volumes
    // could not be told apart.
    kept->nodes.At(5)->extension.Reset();
    ScanEngine engine;
    Scan(engine, {gone, kept}, Input());
    IScanView& view = engine.GetView();
    ASSERT_TRUE(view.OpenPartReader(0));  // opened for the partition that leaves
    EXPECT_EQ(engine.GetCategoryCount(46), 2u);

    // Removal reaches the view with the next tick, when the kept partition moves from index 1 to
    // index 0.
    output->RemovePartition(gone.get());
    engine.TickPreview(0);
    EXPECT_EQ(engine.GetCategoryCount(46), 1u);
    std::vector<uint64_t> keys;
    ASSERT_EQ(engine.EnumCategoryNodes(46, 0, 0, &CollectNodeKey, &keys), 1u);
    EXPECT_EQ(keys[0] >> 48, 1u) << "index 0: the kept partition's place now";
    NodeBrief node;
    ASSERT_TRUE(view.GetNodeBrief(0, 5, node));
    EXPECT_EQ(node.name, L"kept.jpg");

    std::vector<uint8_t> buffer(16);
    // Both volumes have a node 4 at the same sectors, so a reader carried over to the new holder
    // of index 0 would return 16 bytes here. The kept partition needs an open of its own.
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 16), 0u)
        << "the reader belongs to the partition that left";
    ASSERT_TRUE(view.OpenPartReader(0));
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 16), 16u);
}

}  // namespace
