// Saving a scan's state and resuming it: the rules of what a save stores, the refusal of a saved scan
// of another device, region or mode, the restore of items, volumes and counters, saves that wait for
// the engine's threads to park, and save-then-resume round trips on fixture images whose result equals
// that of a scan that was never interrupted.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "api/ScanEngineImpl.h"
#include "core/VideoPieceRecords.h"
#include "encoding/TextCodec.h"
#include "scan/DiskRecoveryEngine.h"
#include "scan/ScanState.h"
#include "scan/progress/ProgressFileReader.h"
#include "scan/progress/ProgressFileWriter.h"
#include "scan/progress/ProgressIndex.h"
#include "storage/FaultInjection.h"
#include "support/Fixture.h"
#include "support/Gate.h"
#include "support/TempImage.h"

using namespace belkor;  // the engine's own units under test

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr uint64_t B = kBlockSectors;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "corvane-scanstate-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::wstring Wide() const { return m_path.wstring(); }
    std::wstring File(const std::wstring& name) const { return (m_path / name).wstring(); }

private:
    fs::path m_path;
};

std::vector<uint8_t> ReadBytes(const std::wstring& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the saved scan at `path` is one of the device or image the input names now, as a resume
// checks it before the scan: what it names is opened and read as far as the save needs.
RestoreResult CheckNow(const ScanInput& input, uint64_t alignedStart, uint64_t alignedEnd,
                       const std::wstring& path) {
    DiskReader reader;
    std::optional<ScannedIdentity> scanned =
        reader.OpenDevice(input.m_strDiskSymlink) ? IdentifyScanned(reader) : std::nullopt;
    return CheckSavedScan(input, alignedStart, alignedEnd, path, scanned, &reader, nullptr);
}

SectorCopy ReadSector(const std::string& image, uint64_t lba) {
    SectorCopy sector{};
    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff(lba * 512));
    in.read(reinterpret_cast<char*>(sector.data()), 512);
    return sector;
}

ScanItem Item(uint32_t kind, uint32_t code, uint64_t lba, uint8_t status = 0, uint64_t size = 0) {
    ScanItem item;
    item.kind = kind;
    item.code = code;
    item.lba = lba;
    item.status = status;
    item.size = size;
    return item;
}

ScanItem BootItem(uint32_t code, uint64_t lba, const SectorCopy& sector) {
    ScanItem item = Item(kItemStructure, code, lba);
    item.detail = std::make_shared<ScanItemDetailOf<SectorCopy>>(sector);
    return item;
}

// Holds the engine's worker where the post-scan stages reach the stage of that index, until Open (no
// time-out: what is asked of the engine meanwhile must not wait for the stage).
struct StageHold : IScanCallBack {
    int at = 7;  // the video rebuild
    std::atomic<bool> reached{false};
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    bool OnDeviceLost() override { return false; }
    void OnStagesBegin(int) override {}
    void OnStage(int index, int, const wchar_t*) override {
        if (index != at) return;
        reached = true;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
    void OnStagesEnd() override {}
    void OnReadErrors(uint32_t, uint32_t, uint64_t, bool) override {}

    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
};

// A fixture MP4 cut in two at a cluster as a file system cuts a file, its second piece at 1 MiB of a
// 16 MiB image and its first at 5 MiB: the MOV/MP4 fragment scan rebuilds it whole.
constexpr uint64_t kClipRestAt = 1 << 20, kClipHeadAt = 5 << 20, kClipCut = 11 * 4096;
std::unique_ptr<TempImage> CutVideoImage(uint64_t& clipBytes) {
    std::ifstream in(FixturePath("video/h264_aud_faststart.mp4"), std::ios::binary);
    const std::vector<uint8_t> clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    clipBytes = clip.size();
    auto image = std::make_unique<TempImage>(2 * B * 512);
    image->Write(kClipHeadAt, {clip.begin(), clip.begin() + kClipCut});
    image->Write(kClipRestAt, {clip.begin() + kClipCut, clip.end()});
    return image;
}

// What the carver does at one chosen block, around the registered carver (or none): pause the engine,
// or hold the analyser on a gate.
struct BlockHook {
    uint64_t at = ~0ull;
    std::function<void()> pause;
    Gate* hold = nullptr;
    std::atomic<bool> entered{false};
    std::atomic<bool> reached{false};  // set once the pause has been asked for
};

class HookedCarver : public ISignatureCarver {
public:
    HookedCarver(std::unique_ptr<ISignatureCarver> inner, BlockHook* hook)
        : m_inner(std::move(inner)), m_hook(hook) {}
    void Reset(LookbackBlockCache* cache, GoOnFn goOn) override {
        if (m_inner) m_inner->Reset(cache, std::move(goOn));
    }
    void MatchHeaders(uint64_t lba, const uint8_t* block, std::vector<ScanItem>& out,
                      const std::function<void()>&) override {
        if (lba == m_hook->at && !m_hook->entered.exchange(true)) {
            if (m_hook->pause) m_hook->pause();
            m_hook->reached = true;
            if (m_hook->hold) m_hook->hold->Wait();
        }
        if (m_inner) m_inner->MatchHeaders(lba, block, out);
    }
    void ResumePending(uint64_t lba, std::vector<ScanItem>& out) override {
        if (m_inner) m_inner->ResumePending(lba, out);
    }
    size_t PendingCount() const override { return m_inner ? m_inner->PendingCount() : 0; }

private:
    std::unique_ptr<ISignatureCarver> m_inner;
    BlockHook* m_hook;
};

class ScanStateTest : public ::testing::Test {
public:
    ScanStateTest() : m_registered(GetBlockAnalyserFactories().carver) {}
    ~ScanStateTest() override { GetBlockAnalyserFactories().carver = m_registered; }

    // Engines made from here on run the hook around the registered carver.
    void HookCarver(BlockHook& hook) {
        GetBlockAnalyserFactories().carver = [this, &hook] {
            return std::make_unique<HookedCarver>(m_registered ? m_registered() : nullptr, &hook);
        };
    }
    void UnhookCarver() { GetBlockAnalyserFactories().carver = m_registered; }

    static ScanInput InputFor(const TempImage& image, uint64_t sectors, uint32_t mode = 0) {
        ScanInput input;
        input.m_strDiskSymlink = image.WidePath();
        input.m_nSectorCount = sectors;
        input.m_nScanMode = mode;
        return input;
    }

    // An image of `sectors` sectors at `image` whose bytes are a pattern of their offset (byte i holds
    // i * 7 % 251), and the input that scans it whole.
    static ScanInput PatternedImage(const fs::path& image, uint64_t sectors) {
        std::ofstream out(image, std::ios::binary);
        for (uint64_t i = 0; i < sectors * 512; ++i) out.put(char(i * 7 % 251));
        ScanInput input;
        input.m_strDiskSymlink = image.wstring();
        input.m_nSectorCount = sectors;
        return input;
    }

    static void WaitFor(const std::atomic<bool>& flag) {
        for (int i = 0; i < 30000 && !flag; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(flag.load());
    }

    std::function<std::unique_ptr<ISignatureCarver>()> m_registered;
};

// The published partitions and every node of each, in an order that does not depend on when each
// partition was published.
std::string DescribeResults(DiskRecoveryEngine& engine) {
    std::vector<std::string> parts;
    for (const auto& part : *engine.Output().Partitions()) {
        std::ostringstream out;
        out << "partition kind=" << part->kind << " start=" << part->start << " sectors=" << part->sectorCount
            << " listed=" << int(part->listed) << " files=" << part->fileCount
            << " name=" << EncodeUtf8(part->displayName) << "\n";
        for (uint32_t id = 0; id < part->nodes.NextId(); ++id) {
            const RFileNode* node = part->nodes.Find(id);
            if (!node || node->kind == kNodeEmpty) continue;
            out << "  " << id << " parent=" << node->parentId << " kind=" << node->kind
                << " used=" << int(node->inUse) << " type=" << node->typeId << " start=" << node->dataStart
                << " size=" << node->size << " " << EncodeUtf8(node->name.Str()) << "\n";
        }
        parts.push_back(out.str());
    }
    std::sort(parts.begin(), parts.end());
    std::string all;
    for (const std::string& p : parts) all += p;
    return all;
}

// Every item and INDX entry of an engine, as a save would store them.
std::vector<uint8_t> DescribeItems(DiskRecoveryEngine& engine, const TempDir& dir, const std::wstring& name) {
    const ScanProgressSnapshot snapshot = ScanStateRefs(engine).TakeSnapshot();
    EXPECT_TRUE(WriteScanProgressDataFile(dir.Wide(), name, snapshot, engine.Input().m_nStartSector));
    return ReadBytes(dir.File(name));
}

struct RoundTrip {
    std::string whole, resumed;
    std::vector<uint8_t> wholeItems, resumedItems;
    ScanProgressSnapshot saved;
};

// Scans the image once without a break; then scans it again, pausing when the analyser reaches
// pauseBlock (or to its end with kSavedAtEnd, or into the video rebuild with kSavedInVideoRebuild, where a
// stop saves a scan that has read every block), saves, stops, and resumes the saved scan in a third engine.
constexpr uint64_t kSavedAtEnd = ~0ull, kSavedInVideoRebuild = ~0ull - 1;
RoundTrip SaveAndResume(ScanStateTest* test, void (ScanStateTest::*hook)(BlockHook&), const ScanInput& input,
                        uint64_t pauseBlock, const TempDir& dir) {
    RoundTrip result;
    {
        DiskRecoveryEngine whole(input);
        whole.Run();
        EXPECT_TRUE(whole.IsScanComplete());
        result.whole = DescribeResults(whole);
        result.wholeItems = DescribeItems(whole, dir, L"whole.dat");
    }
    if (pauseBlock == kSavedAtEnd) {
        DiskRecoveryEngine first(input);
        first.Run();
        EXPECT_TRUE(
            first.SaveScanProgress(ScanStateRefs(first), dir.Wide(), L"Save_1.dat", kScanProgressIndexName));
    } else if (pauseBlock == kSavedInVideoRebuild) {
        StageHold stage;
        ScanInput held = input;
        held.m_pCallBack = &stage;
        DiskRecoveryEngine first(held);
        std::thread worker([&] { first.Run(); });
        ScanStateTest::WaitFor(stage.reached);
        first.SetPause(true);
        EXPECT_TRUE(
            first.SaveScanProgress(ScanStateRefs(first), dir.Wide(), L"Save_1.dat", kScanProgressIndexName));
        first.Stop();
        stage.Open();
        worker.join();
    } else {
        BlockHook pause;
        pause.at = pauseBlock;
        DiskRecoveryEngine* running = nullptr;
        pause.pause = [&] { running->SetPause(true); };
        (test->*hook)(pause);
        DiskRecoveryEngine first(input);
        running = &first;
        std::thread worker([&] { first.Run(); });
        while (!pause.reached) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(
            first.SaveScanProgress(ScanStateRefs(first), dir.Wide(), L"Save_1.dat", kScanProgressIndexName));
        first.Stop();
        worker.join();
        EXPECT_FALSE(first.IsScanComplete());
        test->UnhookCarver();
    }
    EXPECT_TRUE(ReadScanProgressDataFile(dir.Wide(), L"Save_1.dat", result.saved, input.m_nStartSector));
    ScanInput resume = input;
    resume.m_strLoadScanSave = dir.File(L"Save_1.dat");
    DiskRecoveryEngine resumed(resume);
    resumed.Run();
    EXPECT_EQ(resumed.RestoreOutcome(), RestoreResult::kRestored);
    EXPECT_TRUE(resumed.IsScanComplete());
    result.resumed = DescribeResults(resumed);
    result.resumedItems = DescribeItems(resumed, dir, L"resumed.dat");
    return result;
}

}  // namespace

// A FAT32 volume paused in its third block: blocks already read ahead sit in the queue, handed out but
// not analysed. The resumed scan reads them again and ends with the same partitions, nodes and items.
TEST_F(ScanStateTest, ResumedScanOfAVolumeEqualsAnUninterruptedOne) {
    auto image = UnpackFixture("fat/fat32.img.xz");
    const uint64_t sectors = fs::file_size(image->Path()) / 512;
    TempDir dir;
    const RoundTrip trip =
        SaveAndResume(this, &ScanStateTest::HookCarver, InputFor(*image, sectors), 2 * B, dir);

    ASSERT_EQ(trip.saved.blockStates.size(), 5u);
    EXPECT_EQ(trip.saved.blockStates[0], 2u);
    EXPECT_EQ(trip.saved.blockStates[2], 0u) << "the block in hand when paused is saved as pending";
    EXPECT_LE(trip.saved.cursor, 2 * B) << "no pending block lies behind the saved cursor";
    // The pass had not reached the image's last sectors: the save read them while the pass was held.
    ASSERT_TRUE(trip.saved.identity);
    EXPECT_TRUE(trip.saved.identity->lastRead);
    const std::vector<uint8_t> bytes = ReadBytes(image->WidePath());
    EXPECT_TRUE(std::equal(bytes.end() - 4096, bytes.end(), trip.saved.identity->last.begin(),
                           trip.saved.identity->last.end()));
    EXPECT_FALSE(trip.whole.empty());
    EXPECT_EQ(trip.resumed, trip.whole);
    EXPECT_EQ(trip.resumedItems, trip.wholeItems);
}

// A disk without its partition table: the structure detector opens the volumes at their boot sectors.
// Volumes found before the save are opened by the restore (once each), the others by the resumed scan.
TEST_F(ScanStateTest, ResumedScanOfADiskReopensTheVolumesFoundBeforeOnce) {
    auto image = UnpackFixture("disks/mbr-wiped.img.xz");
    const uint64_t sectors = fs::file_size(image->Path()) / 512;
    TempDir dir;
    const RoundTrip trip =
        SaveAndResume(this, &ScanStateTest::HookCarver, InputFor(*image, sectors), 13 * B, dir);

    const auto bootSectors =
        std::count_if(trip.saved.items.begin(), trip.saved.items.end(), [](const ScanItem& i) {
            return i.kind == kItemStructure && (i.code == kStructNtfsBoot || i.code == kStructFat32Boot);
        });
    EXPECT_GE(bootSectors, 2) << "the volumes before the pause are opened by the restore";
    EXPECT_NE(trip.whole.find("partition kind=12 start=2048"), std::string::npos) << trip.whole;
    EXPECT_EQ(trip.resumed, trip.whole);
    EXPECT_EQ(trip.resumedItems, trip.wholeItems);
}

// The FAT32 volume of JPEGs as a disk formatted whole, or behind an MBR that lists it at 1 MiB.
std::unique_ptr<TempImage> JpegVolumeDisk(bool partitioned) {
    auto volume = UnpackFixture("jpeg/fat32-jpegs.img.xz");
    if (!partitioned) return volume;
    const std::vector<uint8_t> bytes = ReadBytes(volume->WidePath());
    const uint32_t first = 2048, sectors = uint32_t(bytes.size() / 512);
    auto disk = std::make_unique<TempImage>((first + uint64_t(sectors)) * 512);
    disk->WriteAtLba(first, bytes);
    std::vector<uint8_t> mbr(512);
    mbr[446 + 4] = 0x0C;  // FAT32 (LBA)
    for (int i = 0; i < 4; ++i) {
        mbr[446 + 8 + i] = uint8_t(first >> (8 * i));
        mbr[446 + 12 + i] = uint8_t(sectors >> (8 * i));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    disk->WriteAtLba(0, mbr);
    return disk;
}

// The video-fragment scans note the volumes that the partition table, or the image itself, describes
// and open each where the sector scan meets its boot sector. A resumed scan has them back as they were
// opened (a volume across the whole disk too, whose boot sector is the disk's first sector), and the
// JPEGs found by signature that are the volume's own files stay out of the results as they did: paused
// midway, saved at the end or during the video rebuild.
TEST_F(ScanStateTest, ResumedVideoScansEqualUninterruptedOnes) {
    struct Case {
        bool partitioned;
        ScanMode mode;
        uint64_t pauseBlock;
    } cases[] = {
        {false, ScanMode::Mp4Fragments, kSavedAtEnd},
        {false, ScanMode::MovFragments, 3 * B},
        {true, ScanMode::Mp4Fragments, 3 * B},
        {true, ScanMode::MovFragments, kSavedAtEnd},
        {false, ScanMode::Mp4Fragments, kSavedInVideoRebuild},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.partitioned ? "MBR disk" : "disk formatted whole") + ", mode " +
                     std::to_string(int(c.mode)) +
                     (c.pauseBlock == kSavedAtEnd            ? ", saved at the end"
                      : c.pauseBlock == kSavedInVideoRebuild ? ", saved in the video rebuild"
                                                             : ", paused"));
        const auto image = JpegVolumeDisk(c.partitioned);
        const uint64_t sectors = fs::file_size(image->Path()) / 512;
        TempDir dir;
        const RoundTrip trip = SaveAndResume(this, &ScanStateTest::HookCarver,
                                             InputFor(*image, sectors, uint32_t(c.mode)), c.pauseBlock, dir);
        EXPECT_NE(trip.whole.find(" listed=1 "), std::string::npos) << trip.whole;
        EXPECT_EQ(trip.resumed, trip.whole);
    }
}

// What a save stores of a paused or stopped scan, on an engine whose map and items are set by hand.
TEST_F(ScanStateTest, SaveRules) {
    TempImage image(0);
    struct Case {
        const char* what;
        bool stop;
        uint64_t cursorBlock;
        std::vector<uint32_t> states;  // of the first blocks; the rest pending
        uint64_t savedCursorBlock;
        std::vector<uint32_t> savedStates;
        uint64_t savedBelowBlock;  // items in blocks below this one are saved
    } cases[] = {
        {"stopped 30 blocks in", true, 30, std::vector<uint32_t>(30, 2), 9,
         [] {
             std::vector<uint32_t> s(9, 2);
             s.resize(30, 0);
             return s;
         }(),
         9},
        {"stopped 5 blocks in", true, 5, std::vector<uint32_t>(5, 2), 0, std::vector<uint32_t>(5, 0), 0},
        {"paused with blocks in the queue",
         false,
         13,
         {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1},
         10,
         {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0},
         40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanInput input = InputFor(image, 40 * B);
        DiskRecoveryEngine engine(input);
        engine.RegionMap().Setup(0, 40 * B);
        engine.ItemTable().Setup(0, 40 * B);
        std::vector<uint32_t> states = c.states;
        states.resize(40, 0);
        engine.RegionMap().SetState(states, c.cursorBlock * B, 0, 39 * B);
        for (uint64_t b = 0; b < c.cursorBlock; ++b)
            engine.ItemTable().SetBlockItems(b * B, {Item(kItemStructure, 8, b * B + 7)});
        if (c.stop) engine.Stop();

        const ScanProgressSnapshot s = ScanStateRefs(engine).TakeSnapshot();
        EXPECT_EQ(s.cursor, c.savedCursorBlock * B);
        std::vector<uint32_t> expected = c.savedStates;
        expected.resize(40, 0);
        EXPECT_EQ(s.blockStates, expected);
        EXPECT_EQ(s.items.size(), std::min(c.savedBelowBlock, c.cursorBlock));
        // The live map is not touched by a save.
        std::vector<uint32_t> live;
        uint64_t cursor, start, end;
        engine.RegionMap().GetState(live, cursor, start, end);
        EXPECT_EQ(live, states);
        EXPECT_EQ(cursor, c.cursorBlock * B);
    }
}

TEST_F(ScanStateTest, SaveKeepsOnlyItemsOfTheScannedRange) {
    TempImage image(0);
    ScanInput input = InputFor(image, 2 * B - 200);
    input.m_nStartSector = 100;
    DiskRecoveryEngine engine(input);
    engine.RegionMap().Setup(100, 2 * B - 200);
    engine.ItemTable().Setup(100, 2 * B - 200);
    const uint64_t last = 100 + 2 * B - 200 - 1;
    engine.ItemTable().SetBlockItems(0, {Item(kItemCarvedFile, 46, 50), Item(kItemCarvedFile, 46, 100)});
    engine.ItemTable().SetBlockItems(
        B, {Item(kItemStructure, kStructNtfsBoot, last - 1), Item(kItemStructure, kStructNtfsBoot, last),
            Item(kItemVideoPiece, kVideoFtyp, last + 1)});
    const ScanProgressSnapshot s = ScanStateRefs(engine).TakeSnapshot();
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_EQ(s.items[0].lba, 100u);
    EXPECT_EQ(s.items[1].lba, last - 1) << "a boot sector on the range's last sector is not saved";
    EXPECT_TRUE(s.videoPieces.empty());
}

// A free-space scan reads only the blocks with free clusters. Once it has ended every block is saved as
// analysed, and a resumed scan reads nothing and shows the scan as complete.
TEST_F(ScanStateTest, AFinishedFreeSpaceScanIsSavedAsFinished) {
    auto image = UnpackFixture("fat/fat32.img.xz");
    ASSERT_EQ(truncate(image->Path().c_str(), off_t(7 * B * 512)), 0);  // two blocks behind the volume
    ScanInput input = InputFor(*image, 7 * B);
    input.m_nTargetKind = 2;
    TempDir dir;
    {
        DiskRecoveryEngine engine(input);
        engine.Run();
        ASSERT_TRUE(engine.IsScanComplete());
        ASSERT_LT(engine.Output().totalSectors.load(), 7 * B) << "blocks beyond the volume are not read";
        ASSERT_TRUE(
            engine.SaveScanProgress(ScanStateRefs(engine), dir.Wide(), L"free.dat", kScanProgressIndexName));
    }
    ScanProgressSnapshot saved;
    ASSERT_TRUE(ReadScanProgressDataFile(dir.Wide(), L"free.dat", saved, 0));
    EXPECT_EQ(saved.blockStates, std::vector<uint32_t>(7, 2));

    input.m_strLoadScanSave = dir.File(L"free.dat");
    DiskRecoveryEngine resumed(input);
    resumed.Run();
    EXPECT_EQ(resumed.RestoreOutcome(), RestoreResult::kRestored);
    EXPECT_EQ(resumed.Output().analysedSectors.load(), resumed.Output().totalSectors.load());
}

// A saved scan is used only by a scan of the same device, region, mode and target.
TEST_F(ScanStateTest, RefusesASavedScanOfAnotherScan) {
    TempDir dir;
    ScanInput saved;
    saved.m_strDiskSymlink = L"/tmp/disk-a.img";
    saved.m_nStartSector = 100;
    saved.m_nSectorCount = 3 * B;
    ScanProgressSnapshot s;
    s.header = saved.m_strDiskSymlink;
    s.blockStates = {2, 0, 0, 0};
    s.regionEnd = 3 * B;
    ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"a.dat", s, 100));
    ASSERT_TRUE(UpsertScanProgressIndexItem(dir.Wide(), kScanProgressIndexName,
                                            MakeScanProgressIndexItem(saved, L"a.dat")));
    ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"unlisted.dat", s, 100));
    std::ofstream(fs::path(dir.File(L"damaged.dat"))) << "RVQ4";
    ASSERT_TRUE(UpsertScanProgressIndexItem(dir.Wide(), kScanProgressIndexName,
                                            MakeScanProgressIndexItem(saved, L"damaged.dat")));

    struct Case {
        const char* what;
        std::function<void(ScanInput&)> change;
        std::wstring file;
        RestoreResult result;
    } cases[] = {
        {"the same scan", [](ScanInput&) {}, L"a.dat", RestoreResult::kRestored},
        {"another image", [](ScanInput& i) { i.m_strDiskSymlink = L"/tmp/disk-b.img"; }, L"a.dat",
         RestoreResult::kOtherDevice},
        {"a physical drive",
         [](ScanInput& i) {
             i.m_strDiskDesc = L"/tmp/disk-a.img";
             i.m_strDiskSymlink = L"\\\\.\\PhysicalDrive0";
         },
         L"a.dat", RestoreResult::kOtherDevice},
        {"another start", [](ScanInput& i) { i.m_nStartSector = 101; }, L"a.dat",
         RestoreResult::kOtherRegion},
        {"another count", [](ScanInput& i) { i.m_nSectorCount = 4 * B; }, L"a.dat",
         RestoreResult::kOtherRegion},
        {"another mode", [](ScanInput& i) { i.m_nScanMode = 1; }, L"a.dat", RestoreResult::kOtherMode},
        {"another target", [](ScanInput& i) { i.m_nTargetKind = 2; }, L"a.dat", RestoreResult::kOtherMode},
        {"not in the index", [](ScanInput&) {}, L"unlisted.dat", RestoreResult::kNotIndexed},
        {"damaged", [](ScanInput&) {}, L"damaged.dat", RestoreResult::kUnreadable},
        {"a name escaping the folder", [](ScanInput&) {}, L"..", RestoreResult::kBadName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanInput input = saved;
        c.change(input);
        const uint64_t end = RegionLastBlock(input.m_nStartSector, input.m_nSectorCount);
        std::optional<ScannedIdentity> none;
        EXPECT_EQ(CheckSavedScan(input, BlockOf(input.m_nStartSector), end, dir.File(c.file), none, nullptr,
                                 nullptr),
                  c.result);
    }
}

// A saved scan knows what it was made of: the same image named by an absolute or a relative path, a hard
// link or a symbolic link resumes; another image put at its path (of the same size), or the image written
// over at its start or its end, does not. A scan whose region ends before the image does never read its
// last sectors, and its save does not record them: what lies there, outside what it scanned, does not
// tell it. (A save made before that was recorded is known by its name, as the test above shows.)
TEST_F(ScanStateTest, ASavedScanKnowsItsImageByWhatItIs) {
    TempDir dir;
    const fs::path image = fs::path(dir.File(L"disk.img")), other = fs::path(dir.File(L"other.img"));
    const std::vector<uint8_t> boot(512, 0x5a);
    for (const fs::path& file : {image, other}) {
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(boot.data()), 512);
        fs::resize_file(file, 4 * B * 512 - 1);
        std::ofstream(file, std::ios::binary | std::ios::app).put(0x77);
    }
    fs::create_hard_link(image, dir.File(L"hard.img"));
    fs::create_symlink("disk.img", dir.File(L"sym.img"));
    // Saved from a region that ends before the image does, and from one that reaches its end, whose pass
    // reads its last sectors.
    const auto input = [](const std::wstring& path, uint64_t sectors) {
        ScanInput in;
        in.m_strDiskSymlink = path;
        in.m_nSectorCount = sectors;
        return in;
    };
    for (uint64_t sectors : {3 * B, 4 * B}) {
        DiskRecoveryEngine engine(input(image.wstring(), sectors));
        engine.Run();
        ASSERT_TRUE(engine.SaveScanProgress(ScanStateRefs(engine), dir.Wide(),
                                            L"s" + std::to_wstring(sectors) + L".dat",
                                            kScanProgressIndexName));
    }
    const auto writeAt = [](const fs::path& file, uint64_t offset, char byte) {
        std::fstream(file, std::ios::in | std::ios::out | std::ios::binary)
            .seekp(std::streamoff(offset))
            .put(byte);
    };
    const uint64_t last = 4 * B * 512 - 1;
    struct Case {
        const char* what;
        std::wstring named;
        RestoreResult result;
        std::function<void()> change = nullptr, undo = nullptr;
    } cases[] = {
        {"by its absolute path", image.wstring(), RestoreResult::kRestored},
        {"by a relative path", L"disk.img", RestoreResult::kRestored},
        {"by a hard link", dir.File(L"hard.img"), RestoreResult::kRestored},
        {"by a symbolic link", dir.File(L"sym.img"), RestoreResult::kRestored},
        {"another image at its path", image.wstring(), RestoreResult::kOtherDevice,
         [&] {
             fs::rename(image, dir.File(L"kept.img"));
             fs::copy_file(other, image);
         },
         [&] { fs::rename(dir.File(L"kept.img"), image); }},
        {"written over at its start", image.wstring(), RestoreResult::kOtherDevice,
         [&] { writeAt(image, 0, 'x'); }, [&] { writeAt(image, 0, 0x5a); }},
        {"written over at its end", image.wstring(), RestoreResult::kOtherDevice,
         [&] { writeAt(image, last, 'x'); }, [&] { writeAt(image, last, 0x77); }},
    };
    const fs::path was = fs::current_path();
    fs::current_path(fs::path(dir.Wide()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.change) c.change();
        for (uint64_t sectors : {3 * B, 4 * B}) {
            const ScanInput in = input(c.named, sectors);
            const bool endUnread = sectors == 3 * B && std::string(c.what) == "written over at its end";
            EXPECT_EQ(CheckNow(in, 0, sectors - B, dir.File(L"s" + std::to_wstring(sectors) + L".dat")),
                      endUnread ? RestoreResult::kRestored : c.result)
                << sectors << " sectors";
        }
        if (c.undo) c.undo();
    }
    fs::current_path(was);
}

// A part of the fingerprint that could not be read tells nothing: the parts both sides read decide, the
// file and size refuse another image whatever the fingerprint, and where no part can be compared the
// device cannot be told and is refused as such.
TEST(ScannedIdentityMatch, UnreadPartsTellNothing) {
    const auto identity = [](uint64_t inode, uint8_t first, uint8_t last, bool firstRead, bool lastRead) {
        return ScannedIdentity{0,
                               0x801,
                               inode,
                               1 << 20,
                               std::vector<uint8_t>(4096, first),
                               std::vector<uint8_t>(4096, last),
                               firstRead,
                               lastRead};
    };
    struct Case {
        const char* what;
        ScannedIdentity saved, now;
        RestoreResult result;
    } cases[] = {
        {"both parts read and equal", identity(7, 1, 2, true, true), identity(7, 1, 2, true, true),
         RestoreResult::kRestored},
        {"the last part unread when saved", identity(7, 1, 0, true, false), identity(7, 1, 2, true, true),
         RestoreResult::kRestored},
        {"the last part unread now", identity(7, 1, 2, true, true), identity(7, 1, 0, true, false),
         RestoreResult::kRestored},
        {"the first part differs, the last unread", identity(7, 1, 0, true, false),
         identity(7, 9, 2, true, true), RestoreResult::kOtherDevice},
        {"the last part differs, the first unread now", identity(7, 1, 2, true, true),
         identity(7, 0, 9, false, true), RestoreResult::kOtherDevice},
        {"another inode, nothing read", identity(7, 0, 0, false, false), identity(8, 0, 0, false, false),
         RestoreResult::kOtherDevice},
        {"another size, nothing read", identity(7, 0, 0, false, false),
         [&] {
             ScannedIdentity other = identity(7, 0, 0, false, false);
             other.size += 512;
             return other;
         }(),
         RestoreResult::kOtherDevice},
        {"the same file, no part read on both sides", identity(7, 1, 0, true, false),
         identity(7, 0, 2, false, true), RestoreResult::kCannotTell},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MatchScanned(c.saved, c.now, nullptr), c.result);
    }
    EXPECT_NE(std::string(RestoreResultText(RestoreResult::kCannotTell)).find("cannot be told"),
              std::string::npos);
}

// A device whose last sectors fail: the scan records them as unread rather than as zeros, and asks for them
// no more than its pass did. Its save resumes on the same image (the first sectors tell it), is refused for
// another image put at its path, and where the first sectors fail now as well, is refused as a device that
// cannot be told, with that reason.
TEST_F(ScanStateTest, AFingerprintThatCannotBeReadIsRecordedAsUnread) {
    TempDir dir;
    const fs::path image = fs::path(dir.File(L"disk.img"));
    const uint64_t size = 3 * B * 512;
    const ScanInput input = PatternedImage(image, 3 * B);
    storage::ScopedFaults faults;
    storage::FaultRule last;
    last.path = image.string();
    last.offsetBegin = size - 4096;
    faults.Add(last);
    {
        DiskRecoveryEngine engine(input);
        engine.Run();
        ASSERT_TRUE(
            engine.SaveScanProgress(ScanStateRefs(engine), dir.Wide(), L"s.dat", kScanProgressIndexName));
    }
    ScanProgressSnapshot saved;
    ASSERT_TRUE(ReadScanProgressDataFile(dir.Wide(), L"s.dat", saved, 0));
    ASSERT_TRUE(saved.identity);
    EXPECT_TRUE(saved.identity->firstRead);
    EXPECT_FALSE(saved.identity->lastRead);
    EXPECT_EQ(saved.identity->last, std::vector<uint8_t>(4096, 0));

    const uint64_t end = RegionLastBlock(0, 3 * B);
    EXPECT_EQ(CheckNow(input, 0, end, dir.File(L"s.dat")), RestoreResult::kRestored);
    {
        DiskRecoveryEngine resumed([&] {
            ScanInput again = input;
            again.m_strLoadScanSave = dir.File(L"s.dat");
            return again;
        }());
        resumed.Run();
        EXPECT_EQ(resumed.RestoreOutcome(), RestoreResult::kRestored);
    }
    fs::rename(image, dir.File(L"kept.img"));
    fs::copy_file(dir.File(L"kept.img"), image);
    EXPECT_EQ(CheckNow(input, 0, end, dir.File(L"s.dat")), RestoreResult::kOtherDevice)
        << "a copy of the same bytes is another image";
    fs::remove(image);
    fs::rename(dir.File(L"kept.img"), image);
    storage::FaultRule first;
    first.path = image.string();
    first.offsetEnd = 4096;
    faults.Add(first);
    EXPECT_EQ(CheckNow(input, 0, end, dir.File(L"s.dat")), RestoreResult::kCannotTell);
}

// The device's first sectors come with the pass where it begins at them, not from a read of their own
// before it: a disk with latency would pay a round trip for that. Here the first read of them fails (a
// weak sector that reads on a second try): the pass reads them on their own after it, and the save
// records them as read.
TEST_F(ScanStateTest, TheFirstSectorsAreTakenFromThePass) {
    TempDir dir;
    const fs::path image = fs::path(dir.File(L"disk.img"));
    const ScanInput input = PatternedImage(image, 2 * B);
    storage::ScopedFaults faults;
    storage::FaultRule once;
    once.path = image.string();
    once.offsetEnd = 4096;
    once.remaining = 1;
    faults.Add(once);
    DiskRecoveryEngine engine(input);
    engine.Run();
    ASSERT_TRUE(engine.SaveScanProgress(ScanStateRefs(engine), dir.Wide(), L"s.dat", kScanProgressIndexName));
    ScanProgressSnapshot saved;
    ASSERT_TRUE(ReadScanProgressDataFile(dir.Wide(), L"s.dat", saved, 0));
    ASSERT_TRUE(saved.identity);
    EXPECT_TRUE(saved.identity->firstRead);
    std::vector<uint8_t> first(4096);
    for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i * 7 % 251);
    EXPECT_EQ(saved.identity->first, first);
}

// The engine puts a refused file aside and scans from the region's start.
TEST_F(ScanStateTest, ARefusedSavedScanIsScannedFromTheStart) {
    TempImage image(3 * B * 512);
    TempImage other(3 * B * 512);
    TempDir dir;
    ScanInput input = InputFor(other, 3 * B);
    ScanProgressSnapshot s;
    s.header = input.m_strDiskSymlink;
    s.blockStates = {2, 2, 2};
    s.cursor = 3 * B;
    s.regionEnd = 2 * B;
    ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"o.dat", s, 0));
    ASSERT_TRUE(UpsertScanProgressIndexItem(dir.Wide(), kScanProgressIndexName,
                                            MakeScanProgressIndexItem(input, L"o.dat")));

    input = InputFor(image, 3 * B);
    input.m_strLoadScanSave = dir.File(L"o.dat");
    DiskRecoveryEngine engine(input);
    engine.Run();
    EXPECT_EQ(engine.RestoreOutcome(), RestoreResult::kOtherDevice);
    EXPECT_EQ(engine.Output().analysedSectors.load(), 3 * B);
    EXPECT_TRUE(engine.IsScanComplete());
}

// Right after the restore (the analyser held at its first block): the map, the items of each block in
// LBA order, the INDX entries and the cut ones and the analysed-sector count are those saved, and the
// carved files are filed again into the partition of files found by signature. A save then keeps the cut
// entries of the analysed blocks only (the others are found again when their blocks are read); once the
// scan has ended, every one.
TEST_F(ScanStateTest, RestorePutsTheSavedStateBack) {
    TempImage image(6 * B * 512);
    TempDir dir;
    ScanInput input = InputFor(image, 6 * B);
    ScanProgressSnapshot s;
    s.header = input.m_strDiskSymlink;
    s.blockStates = {2, 2, 0, 1, 0, 0};
    s.cursor = 4 * B;
    s.regionEnd = 5 * B;
    s.items = {Item(kItemCarvedFile, 46, 300, kParseComplete, 4096), Item(kItemStructure, 8, 300, 0, 512),
               Item(kItemCarvedFile, 46, B + 5, kParseComplete, 1000)};
    s.videoPieces = {Item(kItemVideoPiece, kVideoFtyp, 300, 4, 64),
                     Item(kItemVideoPiece, kVideoFtyp, 200, 4, 64)};
    s.indxEntries = {IndxFileEntry{100, 5, 0, 600000, 0, 0, 36, L"a.doc"}};
    s.indxCuts = {{300, 7, 5}, {B + 9, 8, 5}, {2 * B + 7, 9, 5}, {3 * B + 1, 10, 5}, {5 * B + 3, 11, 5}};
    ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"r.dat", s, 0));
    ASSERT_TRUE(UpsertScanProgressIndexItem(dir.Wide(), kScanProgressIndexName,
                                            MakeScanProgressIndexItem(input, L"r.dat")));

    Gate hold;
    BlockHook hook;
    hook.at = 2 * B;  // the first pending block
    hook.hold = &hold;
    HookCarver(hook);
    input.m_strLoadScanSave = dir.File(L"r.dat");
    DiskRecoveryEngine engine(input);
    std::thread worker([&] { engine.Run(); });
    WaitFor(hook.reached);

    EXPECT_EQ(engine.RestoreOutcome(), RestoreResult::kRestored);
    EXPECT_EQ(engine.Output().analysedSectors.load(), 2 * B);
    std::vector<ScanItem> block0;
    ASSERT_TRUE(engine.ItemTable().GetBlockItems(0, block0));
    std::vector<std::pair<uint64_t, uint32_t>> order;
    for (const ScanItem& i : block0) order.emplace_back(i.lba, i.kind);
    EXPECT_EQ(
        order,
        (std::vector<std::pair<uint64_t, uint32_t>>{
            {200, kItemVideoPiece}, {300, kItemCarvedFile}, {300, kItemStructure}, {300, kItemVideoPiece}}));
    ASSERT_TRUE(engine.StructureDetector());
    ASSERT_EQ(engine.StructureDetector()->IndxEntries().size(), 1u);
    EXPECT_EQ(engine.StructureDetector()->IndxEntries()[0].name, L"a.doc");
    EXPECT_EQ(engine.StructureDetector()->IndxCuts(), s.indxCuts);
    EXPECT_EQ(ScanStateRefs(engine).TakeSnapshot().indxCuts,
              std::vector<IndxCutEntry>(s.indxCuts.begin(), s.indxCuts.begin() + 2));
    const auto& signatures = engine.Signatures().Partition();
    ASSERT_TRUE(signatures);
    EXPECT_GE(signatures->fileCount.load(), 1u);

    hold.Open();
    worker.join();
    EXPECT_EQ(engine.Output().analysedSectors.load(), 6 * B);
    EXPECT_EQ(ScanStateRefs(engine).TakeSnapshot().indxCuts, s.indxCuts);
}

// Boot sectors among the restored items are opened as the structure detector opens them: once per
// LBA, never where a published volume starts, never from a published volume's backup boot sector.
TEST_F(ScanStateTest, RestoreOpensEachFoundVolumeOnce) {
    struct Case {
        const char* fixture;
        std::vector<std::pair<uint32_t, uint64_t>> boots;  // (code, LBA), copied from the image
        size_t volumes;  // published volumes besides the signature partition
    } cases[] = {
        {"fat/fat32.img.xz", {{kStructFat32Boot, 0}, {kStructFat32Boot, 0}, {kStructFat32Boot, 6}}, 1},
        {"disks/mbr-wiped.img.xz", {{kStructNtfsBoot, 2048}, {kStructNtfsBoot, 2048}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        auto image = UnpackFixture(c.fixture);
        const uint64_t sectors = fs::file_size(image->Path()) / 512;
        TempDir dir;
        ScanInput input = InputFor(*image, sectors);
        ScanProgressSnapshot s;
        s.header = input.m_strDiskSymlink;
        s.blockStates.assign(RegionLastBlock(0, sectors) / B + 1, 0);
        s.regionEnd = RegionLastBlock(0, sectors);
        for (const auto& [code, lba] : c.boots)
            s.items.push_back(BootItem(code, lba, ReadSector(image->Path(), lba)));
        ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"v.dat", s, 0));
        ASSERT_TRUE(UpsertScanProgressIndexItem(dir.Wide(), kScanProgressIndexName,
                                                MakeScanProgressIndexItem(input, L"v.dat")));

        Gate hold;
        BlockHook hook;
        hook.at = 0;
        hook.hold = &hold;
        HookCarver(hook);
        input.m_strLoadScanSave = dir.File(L"v.dat");
        DiskRecoveryEngine engine(input);
        std::thread worker([&] { engine.Run(); });
        WaitFor(hook.reached);
        size_t volumes = 0;
        for (const auto& part : *engine.Output().Partitions())
            volumes += part->kind != kPartSignature ? 1 : 0;
        EXPECT_EQ(volumes, c.volumes);
        engine.Stop();
        hold.Open();
        worker.join();
    }
}

// A save waits until the analyser has parked: while it still works on a block after the pause, the
// save does not read; the block it held is then saved as pending.
TEST_F(ScanStateTest, SaveWaitsUntilBothThreadsHaveParked) {
    TempImage image(12 * B * 512);
    TempDir dir;
    Gate hold;
    BlockHook hook;
    hook.at = 3 * B;
    hook.hold = &hold;
    HookCarver(hook);
    DiskRecoveryEngine engine(InputFor(image, 12 * B, 1));
    std::thread worker([&] { engine.Run(); });
    WaitFor(hook.reached);

    engine.SetPause(true);
    auto save = std::async(std::launch::async, [&] {
        return engine.SaveScanProgress(ScanStateRefs(engine), dir.Wide(), L"p.dat", kScanProgressIndexName);
    });
    EXPECT_EQ(save.wait_for(300ms), std::future_status::timeout) << "saved while the analyser was at work";
    hold.Open();
    EXPECT_TRUE(save.get());

    ScanProgressSnapshot saved;
    ASSERT_TRUE(ReadScanProgressDataFile(dir.Wide(), L"p.dat", saved, 0));
    EXPECT_EQ(saved.blockStates[2], 2u);
    EXPECT_EQ(saved.blockStates[3], 0u);
    EXPECT_LE(saved.cursor, 3 * B);

    engine.SetPause(false);
    worker.join();
    EXPECT_TRUE(engine.IsScanComplete()) << "the save leaves the live scan as it was";
    EXPECT_EQ(engine.Output().analysedSectors.load(), 12 * B);
}

// A save that waits for a busy analyser gives up when the scan is resumed; the facade refuses a save
// without a scan and of a scan that runs unpaused.
TEST_F(ScanStateTest, SaveRefusals) {
    TempImage image(12 * B * 512);
    TempDir dir;
    ScanEngine facade;
    EXPECT_FALSE(facade.SaveScanProgress(dir.Wide(), L"a.dat", kScanProgressIndexName));

    Gate hold;
    BlockHook hook;
    hook.at = 3 * B;
    hook.hold = &hold;
    HookCarver(hook);
    ASSERT_TRUE(facade.Start(InputFor(image, 12 * B, 1)));
    WaitFor(hook.reached);
    EXPECT_FALSE(facade.SaveScanProgress(dir.Wide(), L"a.dat", kScanProgressIndexName)) << "running unpaused";

    facade.SetPause(true);
    auto save = std::async(std::launch::async, [&] {
        return facade.SaveScanProgress(dir.Wide(), L"a.dat", kScanProgressIndexName);
    });
    std::this_thread::sleep_for(100ms);
    facade.SetPause(false);
    EXPECT_FALSE(save.get());
    hold.Open();
    while (facade.IsRunning()) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(fs::exists(fs::path(dir.File(L"a.dat"))));
    EXPECT_FALSE(facade.SaveScanProgress(dir.Wide(), L"../a.dat", kScanProgressIndexName));
    EXPECT_FALSE(facade.SaveScanProgress(L"", L"a.dat", kScanProgressIndexName));
    EXPECT_TRUE(facade.SaveScanProgress(dir.Wide(), L"a.dat", kScanProgressIndexName))
        << "an ended scan is saved";
}

// The video rebuild runs once every block has been read and analysed. A save asked for while it runs is
// made at once, not when the stages have ended; it holds the scan as read to its end with its video
// pieces, and a scan resumed from it rebuilds the same video as a scan that was never saved.
TEST_F(ScanStateTest, ASaveDuringTheVideoRebuildIsMadeAtOnceAndResumesToTheSameResult) {
    uint64_t clipBytes = 0;
    const auto image = CutVideoImage(clipBytes);
    ScanInput input = InputFor(*image, 2 * B, uint32_t(ScanMode::Mp4Fragments));
    TempDir dir;
    std::string whole;
    {
        DiskRecoveryEngine engine(input);
        engine.Run();
        whole = DescribeResults(engine);
    }
    ASSERT_NE(whole.find("size=" + std::to_string(clipBytes) + " 2024-06-15_1345_2800.mp4"),
              std::string::npos)
        << whole;

    StageHold stage;
    input.m_pCallBack = &stage;
    DiskRecoveryEngine first(input);
    std::thread worker([&] { first.Run(); });
    WaitFor(stage.reached);
    first.SetPause(true);  // as the program and the driver pause a scan they save
    auto save = std::async(std::launch::async, [&] {
        return first.SaveScanProgress(ScanStateRefs(first), dir.Wide(), L"v.dat", kScanProgressIndexName);
    });
    const bool madeWhileHeld = save.wait_for(60s) == std::future_status::ready;
    stage.Open();
    EXPECT_TRUE(madeWhileHeld) << "the save waited for the stages to end";
    EXPECT_TRUE(save.get());
    first.SetPause(false);
    worker.join();
    EXPECT_EQ(DescribeResults(first), whole) << "the save left the scan as it was";

    ScanProgressSnapshot saved;
    ASSERT_TRUE(ReadScanProgressDataFile(dir.Wide(), L"v.dat", saved, 0));
    EXPECT_EQ(saved.blockStates, std::vector<uint32_t>(2, ScanRegionMap::kDone));
    EXPECT_FALSE(saved.videoPieces.empty());
    EXPECT_FALSE(saved.videoFiles) << "saved before the rebuild had run";

    input.m_pCallBack = nullptr;
    input.m_strLoadScanSave = dir.File(L"v.dat");
    DiskRecoveryEngine resumed(input);
    resumed.Run();
    EXPECT_EQ(resumed.RestoreOutcome(), RestoreResult::kRestored);
    EXPECT_EQ(DescribeResults(resumed), whole);
}

// A video scan saved once its videos were rebuilt loads as it ended: the resumed scan reads no block and
// files the same videos without rebuilding them (nothing reads the device where the video lies), and a
// save of it holds them again.
TEST_F(ScanStateTest, AVideoScanSavedAfterItsRebuildLoadsWithItsVideos) {
    uint64_t clipBytes = 0;
    const auto image = CutVideoImage(clipBytes);
    ScanInput input = InputFor(*image, 2 * B, uint32_t(ScanMode::Mp4Fragments));
    TempDir dir;
    std::string whole;
    {
        DiskRecoveryEngine engine(input);
        engine.Run();
        whole = DescribeResults(engine);
        ASSERT_TRUE(
            engine.SaveScanProgress(ScanStateRefs(engine), dir.Wide(), L"done.dat", kScanProgressIndexName));
    }
    ScanProgressSnapshot saved;
    ASSERT_TRUE(ReadScanProgressDataFile(dir.Wide(), L"done.dat", saved, 0));
    ASSERT_TRUE(saved.videoFiles);
    ASSERT_EQ(saved.videoFiles->size(), 1u);

    storage::ScopedFaults faults;
    for (const auto& [at, bytes] :
         {std::pair{kClipRestAt, clipBytes - kClipCut}, std::pair{kClipHeadAt, kClipCut}}) {
        storage::FaultRule rule;
        rule.path = image->Path();
        rule.offsetBegin = at;
        rule.offsetEnd = at + bytes;
        faults.Add(rule);
    }
    const uint64_t hits = storage::FaultHits();
    input.m_strLoadScanSave = dir.File(L"done.dat");
    DiskRecoveryEngine resumed(input);
    resumed.Run();
    EXPECT_EQ(resumed.RestoreOutcome(), RestoreResult::kRestored);
    EXPECT_EQ(storage::FaultHits(), hits) << "the video was read again";
    EXPECT_EQ(DescribeResults(resumed), whole);
    ASSERT_TRUE(
        resumed.SaveScanProgress(ScanStateRefs(resumed), dir.Wide(), L"again.dat", kScanProgressIndexName));
    ScanProgressSnapshot again;
    ASSERT_TRUE(ReadScanProgressDataFile(dir.Wide(), L"again.dat", again, 0));
    EXPECT_EQ(again.videoFiles, saved.videoFiles);
}

// A save never replaces another one: two scans saved under one name (two saves of one second) each keep
// a data file and an index entry of their own, and each is a saved state of its own device only. A save
// that fails leaves no file behind, not even the name it had taken.
TEST_F(ScanStateTest, ASecondSaveOfOneNameTakesANameOfItsOwn) {
    TempImage a(2 * B * 512), b(2 * B * 512);
    TempDir dir;
    std::wstring names[2];
    const TempImage* images[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        DiskRecoveryEngine engine(InputFor(*images[i], 2 * B));
        engine.Run();
        ASSERT_TRUE(engine.SaveScanProgress(ScanStateRefs(engine), dir.Wide(), L"Save_20240131_235958.dat",
                                            kScanProgressIndexName, &names[i]));
    }
    EXPECT_EQ(names[0], L"Save_20240131_235958.dat");
    EXPECT_EQ(names[1], L"Save_20240131_235958_2.dat");
    std::vector<ScanProgressIndexItem> listed;
    ASSERT_TRUE(ReadScanProgressIndexFile(dir.Wide(), kScanProgressIndexName, listed));
    ASSERT_EQ(listed.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            ScanInput input = InputFor(*images[i], 2 * B);
            EXPECT_EQ(CheckNow(input, 0, B, dir.File(names[j])),
                      i == j ? RestoreResult::kRestored : RestoreResult::kOtherDevice)
                << "image " << i << ", save " << j;
        }
    }

    fs::create_directory(fs::path(dir.File(L"index-folder")));
    DiskRecoveryEngine engine(InputFor(a, 2 * B));
    engine.Run();
    EXPECT_FALSE(engine.SaveScanProgress(ScanStateRefs(engine), dir.Wide(), L"Save_20240131_235958.dat",
                                         L"index-folder"));
    EXPECT_FALSE(fs::exists(fs::path(dir.File(L"Save_20240131_235958_3.dat"))))
        << "a failed save left its file";
}

TEST(ProgressPaths, SplitAtTheLastSeparator) {
    struct Case {
        const wchar_t* path;
        const wchar_t* folder;
        const wchar_t* name;
    } cases[] = {
        {L"Save.dat", L"./", L"Save.dat"},
        {L"/a/b/Save.dat", L"/a/b/", L"Save.dat"},
        {L"/a/b\\Save.dat", L"/a/b/", L"Save.dat"},
        {L"/a/b/", L"/a/b/", L""},
    };
    for (const Case& c : cases) {
        std::wstring folder, name;
        SplitProgressPath(c.path, folder, name);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
    }
}
