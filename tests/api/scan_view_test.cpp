// The results of a scan through the exported ScanEngine and its IScanView, end to end: a video-fragment
// scan of a small image file whose fragment scanner (a test double) publishes synthetic partitions
// with nodes whose runs point into the image.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "api/ModelFixture.h"
#include "belkor/ScanEngine.h"
#include "core/BlockAnalysers.h"
#include "core/ScanOutput.h"
#include "scan/DiskRecoveryEngine.h"
#include "support/TempImage.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kImageSectors = 8192;  // 4 MiB

// Publishes the test's partitions when the scan starts, and keeps the output so that the test can
// take one away again.
class PublishingScanner : public IMtsFragmentScanner {
public:
    PublishingScanner(std::vector<std::shared_ptr<PartInfo>> parts, ScanOutput** output)
        : m_parts(std::move(parts)), m_output(output) {}
    void Reset(LookbackBlockCache*, ScanItemTable*, ScanOutput* output, const std::wstring&) override {
        *m_output = output;
        for (const auto& part : m_parts) output->AddPartition(part);
    }
    void ScanBlock(uint64_t) override {}
    void Finish() override {}

private:
    std::vector<std::shared_ptr<PartInfo>> m_parts;
    ScanOutput** m_output;
};

// Waits for Finished.
struct FinishWait {
    std::mutex mutex;
    std::condition_variable cv;
    int finished = 0;
    static void OnNotify(ScanEngine::Notify code, void* user) {
        auto* self = static_cast<FinishWait*>(user);
        if (code != ScanEngine::Finished) return;
        std::lock_guard lock(self->mutex);
        ++self->finished;
        self->cv.notify_all();
    }
    void WaitFor(int count) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 20s, [&] { return finished >= count; });
    }
};

// The main program's category tree callbacks: the pairs, and the node keys of a type.
int CollectCategory(int typeId, uint64_t count, void* user) {
    static_cast<std::vector<std::pair<int, uint64_t>>*>(user)->emplace_back(typeId, count);
    return 0;
}
int CollectNodeKey(unsigned partIndex, const RFileNode* node, void* user) {
    if (!node || !user) return 0;
    static_cast<std::vector<uint64_t>*>(user)->push_back((uint64_t{partIndex} + 1) << 48 | node->id);
    return 0;
}
// The recovery planner's callback: keeps the first live node and stops.
struct PlannedItem {
    unsigned part = 0;
    uint32_t node = 0;
    bool found = false;
};
int PlanFirstNode(unsigned partIndex, const RFileNode* node, void* user) {
    if (!user) return 1;
    if (node) *static_cast<PlannedItem*>(user) = {partIndex, node->id, true};
    return 1;
}
int AcceptPictures(const RFileNode* node, void*) {
    return node && !node->IsFolder() && node->typeId == 46;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

class ScanViewTest : public ::testing::Test {
protected:
    ScanViewTest() : image(kImageSectors * 512) {
        image.WriteAtLba(100, fileA);
        image.WriteAtLba(300, std::vector<uint8_t>(fileC.begin(), fileC.begin() + 512));
        image.WriteAtLba(400, std::vector<uint8_t>(fileC.begin() + 512, fileC.end()));
    }
    ~ScanViewTest() override { GetBlockAnalyserFactories().mtsScanner = nullptr; }

    // A listed FAT32-like volume: root "E:", lost folder, Docs with a.txt and a recycled picture, a
    // dropped file, and c.bin in the root whose data lies in two runs.
    std::shared_ptr<TestPart> Volume(const std::wstring& device) {
        auto p = MakePart();
        p->kind = kPartFat32;
        p->devicePath = device;
        p->label = L"DATA";
        p->displayName = L"本地磁盘(E:)";
        p->driveLetter = L'E';
        p->start = 0;
        p->sectorCount = kImageSectors;
        p->lostFolderId = 1;
        p->Folder(1, 2, L"路径丢失的文件");
        p->Folder(2, 2, L"E:");
        p->Folder(3, 2, L"Docs");
        RFileNode* a = p->Add(4, 3, kNodeFile, L"a.txt", fileA.size(), 36, 1700000000);
        a->runs = std::vector<ExtentRun>{{100, 3}};
        a->dataStart = 100;
        RFileNode* r = p->Add(5, 3, kNodeFile, L"$RABC.jpg", 600, 46);
        r->runs = std::vector<ExtentRun>{{200, 2}};
        r->extension.Set(std::make_shared<RFileNodeRecycleName>(L"holiday.jpg"));
        p->Add(6, 3, kNodeFile, L"gone.txt", 10, 36);
        p->SetNodePresent(6, false);
        RFileNode* c = p->Add(7, 2, kNodeFile, L"c.bin", fileC.size(), 74);
        c->runs = std::vector<ExtentRun>{{300, 1}, {400, 2}};
        return p;
    }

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
        GetBlockAnalyserFactories().mtsScanner = [this, parts] {
            return std::make_unique<PublishingScanner>(parts, &output);
        };
        engine.SetNotifyCallback(&FinishWait::OnNotify, &wait);
        ASSERT_TRUE(engine.Start(input));
        wait.WaitFor(++scans);
        EXPECT_TRUE(engine.TickPreview(0));
        EXPECT_FALSE(engine.TickPreview(0));
    }

    TempImage image;
    const std::vector<uint8_t> fileA = Pattern(1300, 1);
    const std::vector<uint8_t> fileC = Pattern(1200, 2);
    ScanOutput* output = nullptr;
    FinishWait wait;
    int scans = 0;
};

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
    EXPECT_EQ(bytes, 3100u);
    EXPECT_EQ(engine.GetCollectedCount(pictures, 0), 1u);
    EXPECT_EQ(engine.GetCollectedCount(everything, 0), 3u);
    EXPECT_EQ(engine.GetCollectedCount(everything, 1), 0u);

    view.SetNodeChecked(0, 3, true);
    NodeStatusBrief status;
    ASSERT_TRUE(view.GetNodeStatus(0, 3, status));
    EXPECT_EQ(status.checkState, 1u);
    EXPECT_EQ(status.visibleChecked, 2u);
    EXPECT_EQ(view.GetCheckedFileSize(), 1900);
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
    EXPECT_EQ(engine.EnumCategories([](int, uint64_t, void*) { return 1; }, nullptr), 1u);
    EXPECT_EQ(engine.GetCategoryFileSize(46), 600u);
    EXPECT_EQ(engine.GetCategoryCheckStatus(46), 1);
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
    std::vector<uint8_t> buffer(1 << 20, 0xEE);

    ASSERT_TRUE(view.OpenPartReader(0));
    ASSERT_TRUE(view.OpenPartReader(0));
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 1 << 20), 1300u);
    EXPECT_TRUE(std::equal(fileA.begin(), fileA.end(), buffer.begin()));
    buffer.assign(buffer.size(), 0xEE);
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
    view.ClosePartReader(0);

    // A failed start leaves the previous results readable, data included.
    ScanInput none = Input();
    none.m_strDiskSymlink.clear();
    EXPECT_FALSE(engine.Start(none));
    ASSERT_TRUE(view.OpenPartReader(0));
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 1 << 20), 1300u);

    // A reader does not survive into the next scan.
    Scan(engine, {Volume(image.WidePath())}, Input());
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 10), 0u);
    ASSERT_TRUE(view.OpenPartReader(0));
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 10), 10u);
}

TEST_F(ScanViewTest, PartitionListingReadsEachPartitionsOwnDevice) {
    TempImage other(kImageSectors * 512);
    const std::vector<uint8_t> otherBytes = Pattern(1300, 9);
    other.WriteAtLba(100, otherBytes);
    ScanEngine engine;
    Scan(engine, {Volume(other.WidePath())}, Input(8));
    IScanView& view = engine.GetView();
    std::vector<uint8_t> buffer(1300);
    ASSERT_TRUE(view.OpenPartReader(0));
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 1300), 1300u);
    EXPECT_EQ(buffer, otherBytes);
}

// After a partition leaves, the category calls and the view number partitions alike.
TEST_F(ScanViewTest, PartitionIndicesAgreeAfterAPartitionLeaves) {
    auto gone = Volume(image.WidePath());
    auto kept = Volume(image.WidePath());
    kept->nodes.At(5)->name = L"kept.jpg";
    kept->nodes.At(5)->extension.Reset();
    ScanEngine engine;
    Scan(engine, {gone, kept}, Input());
    IScanView& view = engine.GetView();
    ASSERT_TRUE(view.OpenPartReader(0));  // opened for the partition that leaves
    EXPECT_EQ(engine.GetCategoryCount(46), 2u);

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
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 16), 0u)
        << "the reader belongs to the partition that left";
    ASSERT_TRUE(view.OpenPartReader(0));
    EXPECT_EQ(view.ReadNodeData(0, 4, buffer.data(), 0, 16), 16u);
}

}  // namespace
