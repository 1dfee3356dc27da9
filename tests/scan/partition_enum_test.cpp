// Tests of the disk and partition enumeration: device-path and name rules, drive letters over a fake
// system tree, clipping of table entries to the scan region, free-space plans from synthetic bitmaps, and
// whole scans of MBR disk images holding FAT32 partitions (made here with sfdisk, mkfs.fat and mtools),
// as image files and, where the system lends one, as a loop device listed among the physical drives; every
// scan mode over volumes with and without a partition table; and the committed disks with 4096-byte
// sectors, as image files and as loop devices with such sectors.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "api/ScanEngineImpl.h"
#include "belkor/ScanEngine.h"
#include "core/DiskReader.h"
#include "encoding/TextCodec.h"
#include "fs/fat/FatVolume.h"
#include "platform/StorageTestSupport.h"
#include "scan/DiskRecoveryEngine.h"
#include "scan/enum/DevicePaths.h"
#include "scan/enum/FreeSpaceScanPlanner.h"
#include "scan/enum/PartitionEnumerator.h"
#include "scan/enum/PartitionNames.h"
#include "storage/DeviceNames.h"
#include "storage/FaultInjection.h"
#include "support/Fixture.h"
#include "support/TempImage.h"
#include "support/TreePaths.h"

using namespace belkor;  // the engine's own units under test

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

struct TestPart : PartInfo {
    bool IsSectorFree(uint64_t) const override { return true; }
};

std::shared_ptr<PartInfo> NamedPart(const std::wstring& name) {
    auto part = std::make_shared<TestPart>();
    part->displayName = name;
    return part;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Device paths and names

TEST(DevicePaths, PhysicalDriveNumbers) {
    const struct {
        std::wstring path;
        bool isDrive;
        int32_t number;
    } cases[] = {
        {L"\\\\.\\PhysicalDrive0", true, 0},
        {L"\\\\.\\physicaldrive2", true, 2},
        {L"\\\\.\\PHYSICALDRIVE10", true, 10},
        {L"\\\\.\\PhysicalDrive", true, -1},    // the prefix alone
        {L"\\\\.\\PhysicalDrive2a", true, -1},  // anything but digits after it
        {L"\\\\.\\PhysicalDrive-1", true, -1},
        {L"\\\\.\\PhysicalDrive4294967296", true, -1},  // would wrap 32 bits
        {L"\\\\.\\PhysicalDriv", false, -1},
        {L"\\\\?\\PhysicalDrive0", false, -1},
        {L"/dev/sda", false, -1},
        {L"", false, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPhysicalDrivePath(c.path), c.isDrive) << EncodeUtf8(c.path);
        EXPECT_EQ(GetPhysicalDriveNumber(c.path), c.number) << EncodeUtf8(c.path);
        uint32_t number = 77;
        EXPECT_EQ(ParsePhysicalDriveNumber(c.path, number), c.number >= 0) << EncodeUtf8(c.path);
    }
    uint32_t number = 0;
    ASSERT_TRUE(ParsePhysicalDriveNumber(L"\\\\.\\PhysicalDrive4294967295", number));
    EXPECT_EQ(number, 4294967295u);
    EXPECT_EQ(GetPhysicalDriveNumber(L"\\\\.\\PhysicalDrive2147483648"), -1) << "beyond the signed range";
}

TEST(DevicePaths, VolumeLetters) {
    const struct {
        std::wstring path;
        uint16_t letter;
    } cases[] = {
        {L"\\\\.\\d:", L'D'},
        {L"\\\\.\\C:\\Windows", L'C'},
        {L"\\\\.\\1:", 0},
        {L"\\\\.\\C", 0},
        {L"\\\\?\\C:", 0},
        {L"C:", 0},
        {L"\\\\.\\PhysicalDrive0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(GetVolumePathLetter(c.path), c.letter) << EncodeUtf8(c.path);
}

TEST(PartitionNames, TextsAndDeletedNumbering) {
    EXPECT_EQ(MakeLocalDiskName(L'd'), L"本地磁盘(D:)");
    EXPECT_EQ(MakeLocalDiskName(0), L"本地磁盘");
    EXPECT_EQ(MakeLocalDiskName(L'e', L"PHOTOS"), L"PHOTOS(E:)");
    EXPECT_EQ(MakeLocalDiskName(0, L"PHOTOS"), L"PHOTOS");
    EXPECT_EQ(MakeDeletedPartitionName(1), L"已删除的分区1");
    EXPECT_EQ(MakeDeletedPartitionName(4294967295u), L"已删除的分区4294967295");
    EXPECT_EQ(MakeReconstructedFilesName(), L"重构的文件");

    EXPECT_FALSE(HasDeletedPartitionPrefix(L"已删除的分区")) << "the prefix alone";
    EXPECT_TRUE(HasDeletedPartitionPrefix(L"已删除的分区x"));
    EXPECT_FALSE(HasDeletedPartitionPrefix(L"已删除的分"));
    EXPECT_FALSE(HasDeletedPartitionPrefix(L"本地磁盘(C:)"));

    EXPECT_EQ(MakeNextDeletedPartitionName({}), L"已删除的分区1");
    const ScanOutput::PartitionList list = {NamedPart(L"已删除的分区1"), NamedPart(L"本地磁盘"), nullptr,
                                            NamedPart(L"已删除的分区2"), NamedPart(L"已删除的分区")};
    EXPECT_EQ(MakeNextDeletedPartitionName(list), L"已删除的分区3");
}

// ---------------------------------------------------------------------------------------------------------
// Drive letters of volumes on physical drives, over a fake sysfs and mount table:
//   PhysicalDrive0 = sda (sda1 at 2048 is C:, sda2 at 1050624), PhysicalDrive1 = sdb (a file system on the
//   whole disk), PhysicalDrive2 = sdc (sdc1 with an unreadable start), PhysicalDrive3 = loop0 (loop0p1 at
//   2048). Letters by device path: D: loop0p1, E: sda2, F: sdb, G: sdc1.

TEST(DevicePaths, FindDriveLetterMatchesDiskAndStart) {
    storage_test::TempDir dir;
    storage::SystemPaths paths;
    paths.sysBlock = (dir.Path() / "sys/block").string();
    paths.sysDevBlock = (dir.Path() / "sys/dev/block").string();
    paths.dev = (dir.Path() / "dev").string();
    paths.mountInfo = (dir.Path() / "mountinfo").string();
    const auto put = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    };
    const fs::path block = paths.sysBlock;
    put(block / "sda/size", "4194304");
    put(block / "sda/sda1/start", "2048");
    put(block / "sda/sda1/size", "1048576");
    put(block / "sda/sda2/start", "1050624");
    put(block / "sda/sda2/size", "1048576");
    put(block / "sdb/size", "65536");
    put(block / "loop0/loop/backing_file", "/tmp/disk.img");
    put(block / "loop0/loop0p1/start", "2048");
    put(block / "loop0/loop0p1/size", "4096");
    put(block / "sdc/sdc1/start", "junk");  // an unreadable start matches nothing
    fs::create_directories(paths.sysDevBlock);
    for (const auto& [num, target] : {std::pair{"8:1", "sda/sda1"},
                                      {"8:2", "sda/sda2"},
                                      {"8:16", "sdb"},
                                      {"259:0", "loop0/loop0p1"},
                                      {"8:33", "sdc/sdc1"}})
        fs::create_symlink(fs::path("../../devices/block") / target, fs::path(paths.sysDevBlock) / num);
    std::ofstream(paths.mountInfo) << "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                      "30 28 8:2 / /data rw - ext4 /dev/sda2 rw\n"
                                      "31 28 8:16 / /usb rw - vfat /dev/sdb rw\n"
                                      "32 28 259:0 / /mnt/loop rw - vfat /dev/loop0p1 rw\n"
                                      "33 28 8:33 / /mnt/c rw - vfat /dev/sdc1 rw\n"
                                      "34 28 0:26 / /run rw - tmpfs tmpfs rw\n";

    const struct {
        std::wstring path;
        uint64_t lba;
        uint16_t letter;
    } cases[] = {
        {L"\\\\.\\PhysicalDrive0", 2048, L'C'},
        {L"\\\\.\\physicaldrive0", 1050624, L'E'},
        {L"\\\\.\\PhysicalDrive0", 4096, 0},  // no volume starts there
        {L"\\\\.\\PhysicalDrive1", 0, L'F'},
        {L"\\\\.\\PhysicalDrive3", 2048, L'D'},
        {L"\\\\.\\PhysicalDrive2", 0, 0},  // sdc1's start cannot be read
        {L"\\\\.\\PhysicalDrive1", 2048, 0},
        {L"\\\\.\\PhysicalDrive9", 2048, 0},
        {L"\\\\.\\PhysicalDrive0", uint64_t(1) << 60, 0},  // its byte offset would not fit
        {L"\\\\.\\q:", 12345, L'Q'},                       // a volume path names its letter itself
        {L"/tmp/disk.img", 2048, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindDriveLetter(c.path, c.lba, paths), c.letter) << EncodeUtf8(c.path) << " " << c.lba;
}

// ---------------------------------------------------------------------------------------------------------
// Clipping table entries to the region

TEST(PartitionEnumeration, EntriesAreClippedToTheRegion) {
    const struct {
        uint64_t offset, length, first, end;
        bool opened;
        uint64_t lba, count;
    } cases[] = {
        {2048 * 512, 4096 * 512, 0, 100000, true, 2048, 4096},
        {2048 * 512, 4096 * 512, 2048, 100000, true, 2048, 4096},  // starts at the region's first sector
        {2048 * 512, 4096 * 512, 2049, 100000, false, 0, 0},       // starts before it
        {2048 * 512, 4096 * 512, 0, 2048, false, 0, 0},            // starts at its end
        {2048 * 512, 4096 * 512, 0, 3000, true, 2048, 952},        // reaches beyond the end: cut there
        {2048 * 512, 0, 0, 100000, false, 0, 0},                   // empty
        {2048 * 512 + 100, 700, 0, 100000, true, 2048, 1},         // bytes round down to sectors
        {~0ull - 511, ~0ull, 0, ~0ull, true, (~0ull - 511) / 512, ~0ull / 512},
    };
    for (const auto& c : cases) {
        uint64_t lba = 0, count = 0;
        EXPECT_EQ(ClipEntryToRegion(c.offset, c.length, c.first, c.end, lba, count), c.opened) << c.offset;
        if (c.opened) {
            EXPECT_EQ(lba, c.lba) << c.offset;
            EXPECT_EQ(count, c.count) << c.offset;
        }
    }
    EXPECT_EQ(RegionEndLba(100, 50), 150u);
    EXPECT_EQ(RegionEndLba(~0ull - 10, 100), ~0ull) << "an end that would wrap stays at the top";
}

// ---------------------------------------------------------------------------------------------------------
// Free-space plans from synthetic bitmaps

namespace {

// A bitmap of `clusters` clusters of `spc` sectors from lba0, every cluster used except the listed ones.
VolumeAllocationBitmap Bitmap(uint32_t clusters, uint32_t spc, uint64_t lba0,
                              std::vector<uint32_t> freeClusters = {}, bool allFree = false) {
    VolumeAllocationBitmap b;
    b.clusterCount = clusters;
    b.sectorsPerCluster = spc;
    b.firstLba = lba0;
    b.bits.assign((clusters + 7) / 8, allFree ? 0x00 : 0xFF);
    if (!allFree && clusters % 8)
        b.bits.back() = static_cast<uint8_t>((1u << (clusters % 8)) - 1);  // padding free
    for (uint32_t c : freeClusters) b.bits[c / 8] &= static_cast<uint8_t>(~(1u << (c % 8)));
    return b;
}

constexpr uint64_t B = kBlockSectors;

}  // namespace

TEST(FreeSpacePlan, ListsTheBlocksThatHoldFreeClusters) {
    const struct {
        const char* what;
        VolumeAllocationBitmap bitmap;
        uint64_t lba, count;
        std::vector<uint64_t> blocks;
    } cases[] = {
        {"every cluster in use", Bitmap(4 * B / 8, 8, 0), 0, 4 * B, {}},
        {"every cluster free", Bitmap(4 * B / 8, 8, 0, {}, true), 0, 4 * B, {0, B, 2 * B, 3 * B}},
        {"one free cluster per chosen block",
         Bitmap(4 * B / 8, 8, 0, {0, 3 * B / 8 + 5}),
         0,
         4 * B,
         {0, 3 * B}},
        // Clusters from LBA 2B + 100 to 3B + 100: the blocks before are never listed, the one holding
        // LBA0 and the one holding the last 100 sectors are.
        {"blocks before the first cluster",
         Bitmap(B / 4, 4, 2 * B + 100, {}, true),
         0,
         4 * B,
         {2 * B, 3 * B}},
        // The volume's last clusters share the last block with the end of the bitmap's padding: the
        // padding bits are free but lie beyond the cluster count.
        {"only the last cluster free", Bitmap(2 * B / 8 + 3, 8, 0, {2 * B / 8 + 2}), 0, 4 * B, {2 * B}},
        {"padding beyond the cluster count", Bitmap(2 * B / 8 + 3, 8, 0), 0, 4 * B, {}},
        // A cluster of two blocks: both blocks hold part of it.
        {"clusters larger than a block", Bitmap(3, 2 * B, 0, {1}), 0, 6 * B, {2 * B, 3 * B}},
        // The region is a part of the volume; a region reaching to the top of the address space ends
        // with the volume.
        {"a region inside the volume", Bitmap(8 * B / 8, 8, 0, {}, true), 3 * B + 5, B, {3 * B, 4 * B}},
        {"a region without end", Bitmap(2 * B / 8, 8, 0, {}, true), 0, ~0ull, {0, B}},
    };
    for (const auto& c : cases) EXPECT_EQ(FreeSpaceBlocks(c.bitmap, c.lba, c.count), c.blocks) << c.what;
}

TEST(FreeSpacePlan, UsableBitmapsMakeTheRegionListedOnly) {
    DiskReader reader;  // not opened: the bitmap is handed in
    {
        ScanRegionMap map;
        map.Setup(0, 4 * B);
        FreeSpaceScanPlanner planner(reader, map);
        ASSERT_TRUE(planner.PlanFromBitmap(Bitmap(4 * B / 8, 8, 0), 0, 4 * B));
        EXPECT_TRUE(planner.IsPlanned());
        EXPECT_TRUE(map.IsListedOnly());
        EXPECT_EQ(map.CountListedBlocks(), 0u);
        uint64_t lba = 0;
        EXPECT_FALSE(map.NextBlock(lba)) << "a full volume reads nothing";
    }
    {
        ScanRegionMap map;
        map.Setup(0, 4 * B);
        FreeSpaceScanPlanner planner(reader, map);
        ASSERT_TRUE(planner.PlanFromBitmap(Bitmap(4 * B / 8, 8, 0, {B / 8, 3 * B / 8}), 0, 4 * B));
        std::vector<uint64_t> read;
        for (uint64_t lba = 0; map.NextBlock(lba);) read.push_back(lba);
        EXPECT_EQ(read, (std::vector<uint64_t>{B, 3 * B}));
    }

    const struct {
        const char* what;
        VolumeAllocationBitmap bitmap;
    } unusable[] = {
        {"no clusters", Bitmap(0, 8, 0)},
        {"no cluster size", Bitmap(100, 0, 0, {}, true)},
        {"fewer bits than clusters",
         [] {
             auto b = Bitmap(100, 8, 0, {}, true);
             b.bits.resize(5);
             return b;
         }()},
        {"no bits",
         [] {
             auto b = Bitmap(100, 8, 0, {}, true);
             b.bits.clear();
             return b;
         }()},
    };
    for (const auto& c : unusable) {
        ScanRegionMap map;
        map.Setup(0, 4 * B);
        FreeSpaceScanPlanner planner(reader, map);
        EXPECT_FALSE(planner.PlanFromBitmap(c.bitmap, 0, 4 * B)) << c.what;
        EXPECT_FALSE(planner.IsPlanned()) << c.what;
        EXPECT_FALSE(map.IsListedOnly()) << c.what << ": the whole region is scanned";
    }
    ScanRegionMap map;
    map.Setup(0, 4 * B);
    FreeSpaceScanPlanner planner(reader, map);
    EXPECT_FALSE(planner.Plan(0, 4 * B)) << "no device";
}

// ---------------------------------------------------------------------------------------------------------
// Disk images with FAT32 partitions

namespace {

bool Shell(const std::string& command) {
    const std::string full = "(PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + ") >/dev/null 2>&1";
    return std::system(full.c_str()) == 0;
}

bool HaveImageTools() {
    return Shell("command -v sfdisk && command -v mkfs.fat && command -v mcopy && command -v mmd");
}

// An MBR disk of 100 MiB with two FAT32 partitions of 40 MiB: at LBA 2048 (label ONE, holding
// \docs\hello.txt and a 20 MB \big.bin) and at LBA 86016 (empty).
class FatDisk : public ::testing::Test {
protected:
    static constexpr uint64_t kFirst = 2048, kSecond = 86016, kSectors = 81920;

    void SetUp() override {
        if (!HaveImageTools()) GTEST_SKIP() << "needs sfdisk, mkfs.fat and mtools";
        const std::string img = "'" + image.Path() + "'";
        const std::string script = dir.Path() / "table";
        std::ofstream(script)
            << "label: dos\nstart=2048, size=81920, type=c\nstart=86016, size=81920, type=c\n";
        ASSERT_TRUE(Shell("sfdisk -q --no-reread --no-tell-kernel " + img + " < '" + script + "'"));
        ASSERT_TRUE(Shell("mkfs.fat -F 32 -s 1 -n ONE --offset 2048 " + img + " 40960"));
        ASSERT_TRUE(Shell("mkfs.fat -F 32 -s 1 --offset 86016 " + img + " 40960"));
        const fs::path hello = dir.Path() / "hello.txt", big = dir.Path() / "big.bin";
        std::ofstream(hello) << "hello\n";
        std::ofstream(big, std::ios::binary) << std::string(20000000, 'x');
        const std::string on = " -i " + img + "@@" + std::to_string(kFirst * 512) + " ";
        ASSERT_TRUE(Shell("mmd" + on + "::/docs"));
        ASSERT_TRUE(Shell("mcopy" + on + "'" + hello.string() + "' ::/docs/"));
        ASSERT_TRUE(Shell("mcopy" + on + "'" + big.string() + "' ::/"));
    }

    static const RFileNode* FindNode(const PartInfo& part, const std::wstring& name) {
        for (uint32_t id = 1; id < part.nodes.NextId(); ++id)
            if (const RFileNode* node = part.nodes.Find(id); node && node->name.Str() == name) return node;
        return nullptr;
    }
    // The FAT32 tree of the first partition: \docs\hello.txt and \big.bin.
    static void ExpectFirstTree(const PartInfo& part) {
        EXPECT_EQ(part.kind, kPartFat32);
        EXPECT_TRUE(part.treeBuilt.load());
        const RFileNode* docs = FindNode(part, L"docs");
        const RFileNode* hello = FindNode(part, L"hello.txt");
        const RFileNode* big = FindNode(part, L"big.bin");
        ASSERT_TRUE(docs && hello && big);
        EXPECT_EQ(hello->parentId.load(), docs->id.load());
        EXPECT_EQ(big->size.load(), 20000000u);
    }

    storage_test::TempDir dir;
    TempImage image{100 * kMiB};
};

// Waits for the end of a scan started on a facade.
struct FinishedGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    static void OnNotify(ScanEngine::Notify code, void* user) {
        auto* self = static_cast<FinishedGate*>(user);
        if (code != ScanEngine::Finished) return;
        std::lock_guard lock(self->mutex);
        self->finished = true;
        self->cv.notify_all();
    }
    bool Wait() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 120s, [&] { return finished; });
    }
};

}  // namespace

// The table is read from the disk and only the partitions that start in the region are opened, the one
// reaching past the region's end cut there.
TEST_F(FatDisk, EnumeratesThePartitionsThatStartInTheRegion) {
    const struct {
        uint64_t first, end;
        std::vector<std::pair<uint64_t, uint64_t>> opened;  // (start, sectors)
    } cases[] = {
        {0, 200000, {{kFirst, kSectors}, {kSecond, kSectors}}},
        {0, kSecond + 1000, {{kFirst, kSectors}, {kSecond, 1000}}},
        {kFirst + 1, 200000, {{kSecond, kSectors}}},
        {0, kSecond, {{kFirst, kSectors}}},
    };
    for (const auto& c : cases) {
        ScanInput input;
        input.m_strDiskSymlink = image.WidePath();
        ScanOutput output;
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(image.WidePath()));
        PartitionEnumerator enumerator(
            input, output, reader, [] { return true; }, [] { return false; });
        enumerator.EnumerateDiskPartitions(&reader, image.WidePath(), c.first, c.end);

        const ScanOutput::Snapshot parts = output.Partitions();
        ASSERT_EQ(parts->size(), c.opened.size()) << c.first << ".." << c.end;
        for (size_t i = 0; i < parts->size(); ++i) {
            const PartInfo& part = *(*parts)[i];
            EXPECT_EQ(part.start, c.opened[i].first);
            EXPECT_EQ(part.originLba, c.opened[i].first);
            EXPECT_EQ(part.sectorCount, c.opened[i].second);
            // Named by its label where it has one; an image file has no letter.
            EXPECT_EQ(part.displayName, part.start == kFirst ? L"ONE" : L"本地磁盘");
            EXPECT_EQ(part.label, part.start == kFirst ? L"ONE" : L"");
            EXPECT_EQ(part.devicePath, image.WidePath());
            EXPECT_EQ(part.listed, 1);
            EXPECT_TRUE(part.treeBuilt.load());
        }
        if (!parts->empty() && (*parts)[0]->start == kFirst) {
            ExpectFirstTree(*(*parts)[0]);
            EXPECT_GE(output.foundFiles.load(), 2u);
        }
    }
}

// Partitions opened without the table (found elsewhere on the disk) are deleted partitions, numbered
// on; a stop before the opening publishes nothing.
TEST_F(FatDisk, UnlistedPartitionsAreNumberedDeletedPartitions) {
    ScanInput input;
    input.m_strDiskSymlink = image.WidePath();
    ScanOutput output;
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));
    std::atomic<bool> goOn{true};
    PartitionEnumerator enumerator(
        input, output, reader, [&] { return goOn.load(); }, [&] { return !goOn; });

    EXPECT_TRUE(enumerator.AddPartitionAt(&reader, kFirst, 0, false, {}));
    EXPECT_TRUE(enumerator.AddPartitionAt(&reader, kSecond, kSectors, false, L"/elsewhere"));
    EXPECT_FALSE(enumerator.AddPartitionAt(&reader, 5, 0, false, {})) << "no file system there";
    const ScanOutput::Snapshot parts = output.Partitions();
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0]->displayName, L"已删除的分区1");
    EXPECT_EQ((*parts)[1]->displayName, L"已删除的分区2");
    EXPECT_EQ((*parts)[0]->devicePath, image.WidePath());
    EXPECT_EQ((*parts)[1]->devicePath, L"/elsewhere");
    EXPECT_EQ((*parts)[0]->listed, 0);
    const RFileNode* hello = FindNode(*(*parts)[0], L"hello.txt");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind.load(), uint32_t(kNodeDeletedFile)) << "a deleted volume's files are deleted";

    goOn = false;
    EXPECT_FALSE(enumerator.AddPartitionAt(&reader, kFirst, 0, true, {}));
    EXPECT_EQ(output.Partitions()->size(), 2u);
}

// A sector scan of a GPT disk whose first sector fails: where either copy of the GPT reads, the volume it
// lists opens live and one it does not list (deleted) is left to open as deleted; only where no table
// reads at all does every volume met open live. A place where no volume opens is never said opened.
TEST_F(FatDisk, AFailingFirstSectorLeavesTheGptToTellDeletedVolumes) {
    // The same disk as a GPT that lists the first partition alone.
    const std::string script = dir.Path() / "gpt";
    std::ofstream(script) << "label: gpt\nstart=2048, size=81920, type=L\n";
    ASSERT_TRUE(Shell("sfdisk -q --no-reread --no-tell-kernel --wipe-partitions never '" + image.Path() +
                      "' < '" + script + "'"));
    constexpr uint64_t kDisk = 100 * kMiB;
    const struct {
        const char* what;
        std::vector<std::pair<uint64_t, uint64_t>> failing;  // bytes [first, end)
        bool tableRead;
    } cases[] = {
        {"the first sector", {{0, 512}}, true},
        {"the first sector and the primary table", {{0, 34 * 512}}, true},
        {"the first sector and both tables", {{0, 34 * 512}, {kDisk - 33 * 512, kDisk}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        storage::ScopedFaults faults;
        for (const auto& [first, end] : c.failing) {
            storage::FaultRule rule;
            rule.path = image.Path();
            rule.offsetBegin = first;
            rule.offsetEnd = end;
            faults.Add(rule);
        }
        ScanInput input;
        input.m_strDiskSymlink = image.WidePath();
        input.m_nSectorCount = kDisk / 512;
        ScanOutput output;
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(image.WidePath()));
        PartitionEnumerator enumerator(
            input, output, reader, [] { return true; }, [] { return false; });
        enumerator.NoteListedVolumes();

        EXPECT_TRUE(enumerator.OpenNotedVolume(kFirst));
        EXPECT_EQ(enumerator.OpenNotedVolume(kSecond), !c.tableRead);
        EXPECT_FALSE(enumerator.OpenNotedVolume(kSecond + 7)) << "no volume there";
        const ScanOutput::Snapshot parts = output.Partitions();
        ASSERT_EQ(parts->size(), c.tableRead ? 1u : 2u);
        for (const auto& part : *parts) EXPECT_EQ(part->listed, 1);
        ExpectFirstTree(*(*parts)[0]);
    }
}

// A scan of the image from the partition's first sector publishes it under its label with its tree.
TEST_F(FatDisk, ScanOfAnImagePublishesTheVolumeWithItsTree) {
    ScanEngine engine;
    FinishedGate gate;
    engine.SetNotifyCallback(&FinishedGate::OnNotify, &gate);
    ScanInput input;
    input.m_strDiskSymlink = image.WidePath();
    input.m_nStartSector = kFirst;
    input.m_nSectorCount = kSectors;
    ASSERT_TRUE(engine.Start(input));
    ASSERT_TRUE(gate.Wait());

    std::shared_ptr<PartInfo> volume;
    for (const auto& part : *ScanEngineImpl::Of(engine).GetPartitionList())
        if (part->displayName == L"ONE") volume = part;
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->start, kFirst);
    EXPECT_EQ(volume->sectorCount, kSectors);
    EXPECT_EQ(volume->devicePath, image.WidePath());
    ExpectFirstTree(*volume);
}

// A free-space scan of the first volume reads only the blocks with free clusters: the 20 MB file fills
// at least one whole block, which is left out, and progress counts only the listed blocks.
TEST_F(FatDisk, FreeSpaceScanReadsOnlyBlocksWithFreeClusters) {
    for (uint32_t kind : {2u, 5u}) {
        ScanInput input;
        input.m_strDiskSymlink = image.WidePath();
        input.m_nStartSector = kFirst;
        input.m_nSectorCount = kSectors;
        input.m_nTargetKind = kind;
        DiskRecoveryEngine engine(input);
        engine.Run();
        ASSERT_TRUE(engine.FreeSpacePlanner().IsPlanned());
        const uint64_t total = engine.Output().totalSectors.load();
        const uint64_t regionBlocks = engine.RegionMap().BlockCount();
        EXPECT_GT(total, 0u);
        EXPECT_LE(total, (regionBlocks - 2) * kBlockSectors) << "two blocks are wholly taken by the file";
        EXPECT_EQ(engine.Output().analysedSectors.load(), total);
        const std::vector<uint64_t> listed =
            FreeSpaceBlocks(engine.FreeSpacePlanner().Bitmap(), input.m_nStartSector, input.m_nSectorCount);
        EXPECT_EQ(total, listed.size() * kBlockSectors);
    }
}

// The free-space plan takes the FAT from whichever copy gives each sector: the first copy's sectors that
// fail, be it one or every sector holding the 20 MB file's chain, neither make used clusters look free nor
// free ones used. Where both copies fail, the clusters whose entries that sector holds count as used.
TEST_F(FatDisk, FreeSpacePlanReadsTheTableFromWhicheverCopyGivesEachSector) {
    FatBootInfo boot;
    {
        std::vector<uint8_t> sector(512);
        std::ifstream(image.Path(), std::ios::binary)
            .seekg(kFirst * 512)
            .read(reinterpret_cast<char*>(sector.data()), 512);
        ASSERT_TRUE(FatParseBootSector(sector.data(), kFirst, boot));
    }
    auto plan = [&](const std::vector<std::pair<uint64_t, uint64_t>>& failing) {
        storage::ScopedFaults faults;
        for (const auto& [lba, count] : failing) {
            storage::FaultRule rule;
            rule.path = image.Path();
            rule.offsetBegin = lba * 512;
            rule.offsetEnd = (lba + count) * 512;
            faults.Add(rule);
        }
        DiskReader reader;
        EXPECT_TRUE(reader.OpenDevice(image.WidePath()));
        ScanRegionMap map;
        map.Setup(kFirst, kSectors);
        FreeSpaceScanPlanner planner(reader, map);
        EXPECT_TRUE(planner.Plan(kFirst, kSectors));
        return std::make_pair(planner.Bitmap(), FreeSpaceBlocks(planner.Bitmap(), kFirst, kSectors));
    };
    const auto [whole, wholeBlocks] = plan({});
    ASSERT_EQ(whole.clusterCount, boot.highestCluster - 1);
    // The file's chain: 128 entries a sector, from cluster 3 on.
    const uint64_t fileSectors = (20000000 / boot.bytesPerCluster + 3) / 128 + 1;
    const uint64_t freeSector = fileSectors + 40;  // entries of free clusters only
    ASSERT_LT(freeSector, boot.fatSize);
    ASSERT_FALSE(whole.IsClusterUsed(uint32_t(freeSector * 128 - 2)));

    const struct {
        const char* what;
        std::vector<std::pair<uint64_t, uint64_t>> failing;  // (LBA, sectors)
        uint64_t lostSector;                                 // the table sector neither copy gives; 0: none
    } cases[] = {
        {"the first copy's first sector", {{boot.firstFatLba, 1}}, 0},
        {"the first copy's sectors of the file's chain", {{boot.firstFatLba, fileSectors}}, 0},
        {"a sector of free clusters' entries in both copies",
         {{boot.firstFatLba + freeSector, 1}, {boot.secondFatLba + freeSector, 1}},
         freeSector},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [bitmap, blocks] = plan(c.failing);
        ASSERT_EQ(bitmap.clusterCount, whole.clusterCount);
        uint32_t differ = 0;
        for (uint32_t i = 0; i < whole.clusterCount; ++i) {
            const uint64_t cluster = i + 2;
            const bool lost = c.lostSector != 0 && cluster / 128 == c.lostSector;
            differ += bitmap.IsClusterUsed(i) != (lost || whole.IsClusterUsed(i));
        }
        EXPECT_EQ(differ, 0u);
        if (c.lostSector == 0) EXPECT_EQ(blocks, wholeBlocks);
    }
}

namespace {

// A finished scan of a loop device as the physical drive it is listed as: the engine, the drive's name
// and the partitions the scan found on it (listed ones only when `listedOnly`).
struct DriveScan {
    std::unique_ptr<ScanEngine> engine;
    std::wstring drive;
    std::vector<std::shared_ptr<PartInfo>> parts;
};

// Scans `loop` as a physical drive: `kind` 8 lists every drive, any other kind scans this one for
// `sectors` sectors (0: the whole of it). Drives are numbered in list order, and other tests attach and
// detach loop devices meanwhile: a scan during which the list changed is run again. An empty drive
// name: the device is beyond the 64 drives listed.
DriveScan ScanLoopAsDrive(const std::string& loop, uint32_t kind, uint64_t sectors, bool listedOnly) {
    DriveScan scan;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::vector<std::string> drives = storage::ListPhysicalDrives();
        const auto it = std::find(drives.begin(), drives.end(), loop);
        EXPECT_NE(it, drives.end()) << loop << " is not among the physical drives";
        if (it == drives.end() || it - drives.begin() >= 64) return {};
        scan.drive = L"\\\\.\\PhysicalDrive" + std::to_wstring(it - drives.begin());

        scan.engine = std::make_unique<ScanEngine>();
        FinishedGate gate;
        scan.engine->SetNotifyCallback(&FinishedGate::OnNotify, &gate);
        ScanInput input;
        input.m_strDiskSymlink = kind == 8 ? L"\\\\.\\PhysicalDrive0" : scan.drive;
        input.m_nSectorCount = sectors;
        input.m_nTargetKind = kind;
        EXPECT_TRUE(scan.engine->Start(input));
        EXPECT_TRUE(gate.Wait());
        scan.parts.clear();
        for (const auto& part : *ScanEngineImpl::Of(*scan.engine).GetPartitionList())
            if (part->devicePath == scan.drive && (part->listed || !listedOnly)) scan.parts.push_back(part);
        if (storage::ListPhysicalDrives() == drives) break;
    }
    return scan;
}

}  // namespace

// A loop device over the disk image is a physical drive; the list-only request enumerates its
// partitions like those of any disk and reads no block.
TEST_F(FatDisk, LoopDeviceIsEnumeratedLikeADisk) {
    storage_test::LoopDevice loop(image.Path());
    if (loop.Path().empty()) GTEST_SKIP() << "needs a loop device (root): " << loop.Error();

    for (uint32_t kind : {8u, 1u}) {
        const DriveScan scan = ScanLoopAsDrive(loop.Path(), kind, kind == 8 ? 0 : 100 * kMiB / 512, true);
        if (scan.drive.empty()) GTEST_SKIP() << "the loop device is beyond the 64 drives listed";
        const auto& ours = scan.parts;
        ASSERT_EQ(ours.size(), 2u) << "target kind " << kind;
        EXPECT_EQ(ours[0]->start, kFirst);
        EXPECT_EQ(ours[1]->start, kSecond);
        EXPECT_EQ(ours[0]->displayName, L"ONE") << "its label; not mounted: no letter";
        EXPECT_EQ(ours[1]->displayName, L"本地磁盘") << "no label";
        if (kind == 8) {
            uint64_t analysed = 1, total, files, bytes;
            scan.engine->GetScanProgress(analysed, total, files, bytes);
            EXPECT_EQ(analysed, 0u);
            EXPECT_TRUE(ours[0]->treeBuilt.load());
        } else {
            ExpectFirstTree(*ours[0]);
        }
    }
}

// A disk formatted whole, without a partition table, holds one live volume from its first sector: the
// disk's enumeration lists it as a local disk with its tree, and a whole scan of it as a loop device finds
// that volume alone, named as the live volume it is rather than as a deleted partition.
TEST(PartitionEnumeration, AVolumeFormattedAcrossTheWholeDiskIsLive) {
    if (!Shell("command -v mkntfs && command -v mkfs.fat")) GTEST_SKIP() << "needs mkntfs and mkfs.fat";
    const struct {
        const char* format;
        uint32_t kind;
    } cases[] = {{"mkntfs -F -Q -q", kPartNtfs}, {"mkfs.fat -F 16", kPartFat16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        TempImage image(16 * kMiB);
        ASSERT_TRUE(Shell(std::string(c.format) + " '" + image.Path() + "'"));

        ScanInput input;
        ScanOutput output;
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(image.WidePath()));
        PartitionEnumerator enumerator(
            input, output, reader, [] { return true; }, [] { return false; });
        EXPECT_FALSE(enumerator.EnumerateDiskPartitions(&reader, image.WidePath(), 0, 16 * kMiB / 512))
            << "no table";
        enumerator.EnumerateDisk(&reader, image.WidePath(), 0, 16 * kMiB / 512);
        ScanOutput::Snapshot parts = output.Partitions();
        ASSERT_EQ(parts->size(), 1u);
        EXPECT_EQ((*parts)[0]->start, 0u);
        EXPECT_EQ((*parts)[0]->kind, c.kind);
        EXPECT_EQ((*parts)[0]->listed, 1);
        EXPECT_EQ((*parts)[0]->displayName, L"本地磁盘");
        EXPECT_TRUE((*parts)[0]->treeBuilt.load());

        ScanOutput beyondStart;
        PartitionEnumerator later(
            input, beyondStart, reader, [] { return true; }, [] { return false; });
        later.EnumerateDisk(&reader, image.WidePath(), 1, 16 * kMiB / 512);
        EXPECT_TRUE(beyondStart.Partitions()->empty())
            << "a region after the first sector holds no such volume";

        storage_test::LoopDevice loop(image.Path());
        if (loop.Path().empty()) {
            std::cout << "[  SKIPPED ] the loop device: " << loop.Error() << "\n";
            continue;
        }
        const DriveScan scan = ScanLoopAsDrive(loop.Path(), 1, 16 * kMiB / 512, false);
        if (scan.drive.empty()) continue;                // beyond the 64 drives listed
        std::vector<std::shared_ptr<PartInfo>> volumes;  // the files found by signature are no volume
        for (const auto& part : scan.parts)
            if (part->kind != kPartSignature) volumes.push_back(part);
        ASSERT_EQ(volumes.size(), 1u);
        EXPECT_EQ(volumes[0]->start, 0u);
        EXPECT_EQ(volumes[0]->sectorCount, 16 * kMiB / 512);
        EXPECT_EQ(volumes[0]->listed, 1);
        EXPECT_EQ(volumes[0]->displayName, L"本地磁盘") << "not mounted: no letter";
    }
}

namespace {

// Puts a FAT32 volume of 40 MiB at `lba` of the image: \AA\FILE.BIN, \AA\gone file.bin deleted, and a
// camcorder stream \CLIP.MTS for the video-fragment scan.
void MakeFat32Volume(const std::string& image, uint64_t lba, const fs::path& dir) {
    const std::string img = "'" + image + "'";
    ASSERT_TRUE(Shell("mkfs.fat -F 32 -s 1 --offset " + std::to_string(lba) + " " + img + " 40960"));
    const fs::path file = dir / "FILE.BIN", clip = dir / "CLIP.MTS";
    std::ofstream(file, std::ios::binary) << std::string(100000, 'f');
    ASSERT_TRUE(Shell("xz -dc '" + FixturePath("containers/stream.m2ts.xz") + "' > '" + clip.string() + "'"));
    const std::string on = " -i " + img + "@@" + std::to_string(lba * 512) + " ";
    ASSERT_TRUE(Shell("mmd" + on + "::/AA"));
    ASSERT_TRUE(Shell("mcopy" + on + "'" + file.string() + "' ::/AA/FILE.BIN"));
    ASSERT_TRUE(Shell("mcopy" + on + "'" + file.string() + "' '::/AA/gone file.bin'"));
    ASSERT_TRUE(Shell("mdel" + on + "'::/AA/gone file.bin'"));
    ASSERT_TRUE(Shell("mcopy" + on + "'" + clip.string() + "' ::/CLIP.MTS"));
}

// The kind of the node at a path of the volume; 0 when there is none.
uint32_t KindAt(const PartInfo& part, const std::wstring& path) {
    for (uint32_t id = 1; id < part.nodes.NextId(); ++id)
        if (const RFileNode* node = part.nodes.Find(id); node && PathOf(part, id) == path) return node->kind;
    return 0;
}

}  // namespace

// Every scan mode finds what an image holds and says what it is. The normal scan lists the volume; the
// sector scans (modes 1 and 2), which list nothing, find it in the sectors, at sector 0 as behind a
// partition table, and show it as the live volume it is where the table (or the image itself) still
// describes it, as a deleted partition where nothing does; the video-fragment scan lists videos only.
TEST(ScanModes, EachModeShowsTheVolumeAsItIs) {
    if (!HaveImageTools()) GTEST_SKIP() << "needs sfdisk, mkfs.fat and mtools";
    storage_test::TempDir dir;
    TempImage fat32(40 * kMiB), mbr(42 * kMiB), wiped(42 * kMiB);
    ASSERT_NO_FATAL_FAILURE(MakeFat32Volume(fat32.Path(), 0, dir.Path()));
    const std::string script = dir.Path() / "table";
    std::ofstream(script) << "label: dos\nstart=2048, size=81920, type=c\n";
    ASSERT_TRUE(Shell("sfdisk -q --no-reread --no-tell-kernel '" + mbr.Path() + "' < '" + script + "'"));
    ASSERT_NO_FATAL_FAILURE(MakeFat32Volume(mbr.Path(), 2048, dir.Path()));
    // The same disk, its partition table gone.
    ASSERT_TRUE(Shell("cp '" + mbr.Path() + "' '" + wiped.Path() + "' && dd if=/dev/zero of='" +
                      wiped.Path() + "' bs=512 count=1 conv=notrunc"));
    const auto ntfs = UnpackFixture("ntfs/tree-512.img.xz");
    const auto exfat = UnpackFixture("exfat/exfat-tree.img.xz");

    const struct {
        const char* what;
        const TempImage& image;
        uint64_t start;  // of the volume
        bool described;  // by the table or the image itself: live
        std::wstring live, deleted;
        size_t videos;  // found by the video-fragment scan
        // The volume's label, "本地磁盘" without one; a volume found in raw data is numbered.
        std::wstring name;
    } cases[] = {
        {"FAT32, no partition table", fat32, 0, true, L"\\AA\\FILE.BIN", L"\\AA\\gone file.bin", 1,
         L"本地磁盘"},
        {"NTFS, no partition table", *ntfs, 0, true, L"\\docs\\2023\\notes.md", L"\\docs\\removed.txt", 0,
         L"corvane"},
        {"exFAT, no partition table", *exfat, 0, true, L"\\docs\\readme.txt", L"\\docs\\old-report.bin", 0,
         L"CORVANE"},
        {"FAT32 behind an MBR", mbr, 2048, true, L"\\AA\\FILE.BIN", L"\\AA\\gone file.bin", 1, L"本地磁盘"},
        {"FAT32 of a wiped MBR", wiped, 2048, false, L"\\AA\\FILE.BIN", L"\\AA\\gone file.bin", 1,
         L"已删除的分区1"},
    };
    for (const auto& c : cases) {
        for (uint32_t mode = 0; mode <= 3; ++mode) {
            SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
            ScanInput input;
            input.m_strDiskSymlink = c.image.WidePath();
            input.m_nSectorCount = fs::file_size(c.image.Path()) / 512;
            input.m_nScanMode = mode;
            DiskRecoveryEngine engine(input);
            engine.Run();

            std::vector<std::shared_ptr<PartInfo>> volumes, videos;
            for (const auto& part : *engine.Output().Partitions()) {
                if (part->IsWithdrawn()) continue;
                if (part->kind != kPartSignature)
                    volumes.push_back(part);
                else if (part->displayName == L"视频文件")
                    videos.push_back(part);
            }
            if (mode == 3) {
                EXPECT_TRUE(volumes.empty());
                EXPECT_EQ(videos.size(), 1u);
                if (videos.size() == 1) EXPECT_EQ(videos[0]->fileCount.load(), c.videos);
                EXPECT_EQ(engine.Output().Partitions()->size(), 1u) << "nothing but the videos";
                continue;
            }
            EXPECT_EQ(volumes.size(), 1u);
            if (volumes.size() != 1) continue;
            const PartInfo& volume = *volumes[0];
            EXPECT_EQ(volume.start, c.start);
            EXPECT_EQ(volume.listed, c.described ? 1 : 0);
            EXPECT_EQ(volume.displayName, c.name);
            EXPECT_EQ(KindAt(volume, c.live), uint32_t(c.described ? kNodeFile : kNodeDeletedFile));
            EXPECT_EQ(KindAt(volume, c.deleted), uint32_t(kNodeDeletedFile));
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Disks with 4096-byte sectors (tests/fixtures/disks4k)

namespace {

struct ManifestPart {
    uint64_t start = 0, sectors = 0;
    uint32_t kind = kPartNone;
};

// The partitions of one image of tests/fixtures/disks4k/disks4k.manifest, in table order.
std::vector<ManifestPart> Disk4kPartitions(const std::string& image) {
    std::vector<ManifestPart> parts;
    std::ifstream manifest(FixturePath("disks4k/disks4k.manifest"));
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        std::string what, name, fs;
        ManifestPart p;
        fields >> what >> name >> p.start >> p.sectors >> fs;
        if (what != "part" || name != image) continue;
        p.kind = fs == "ntfs" ? kPartNtfs : fs == "fat32" ? kPartFat32 : kPartExfat;
        parts.push_back(p);
    }
    return parts;
}

}  // namespace

// Every partition of the table is opened at its 512-byte LBA with its length, whether the disk is an image
// file (whose table tells its sector size) or a loop device with 4096-byte sectors (which reports it);
// each volume's free-space plan counts 512-byte sectors too.
TEST(PartitionEnumeration, DisksWith4096ByteSectorsListEveryPartition) {
    for (const std::string name : {"gpt4k.img.xz", "mbr4k.img.xz"}) {
        SCOPED_TRACE(name);
        const std::vector<ManifestPart> wanted = Disk4kPartitions(name);
        ASSERT_EQ(wanted.size(), 3u);
        const std::unique_ptr<TempImage> image = UnpackFixture("disks4k/" + name);
        storage_test::LoopDevice loop(image->Path(), 4096);

        std::vector<std::pair<std::wstring, uint32_t>> devices = {{image->WidePath(), 0}};
        if (loop.Path().empty()) {
            std::cout << "[  SKIPPED ] the loop device: " << loop.Error() << "\n";
        } else {
            // By its own path: physical-drive numbers shift while other loop devices come and go.
            devices.emplace_back(std::wstring(loop.Path().begin(), loop.Path().end()), 4096);
        }
        for (const auto& [device, sectorSize] : devices) {
            SCOPED_TRACE(std::string(device.begin(), device.end()));
            ScanInput input;
            input.m_strDiskSymlink = device;
            ScanOutput output;
            DiskReader reader;
            ASSERT_TRUE(reader.OpenDevice(device));
            EXPECT_EQ(reader.DeviceSectorSize(), sectorSize);
            PartitionEnumerator enumerator(
                input, output, reader, [] { return true; }, [] { return false; });
            enumerator.EnumerateDiskPartitions(&reader, device, 0, reader.DeviceSize() / 512);

            const ScanOutput::Snapshot parts = output.Partitions();
            ASSERT_EQ(parts->size(), wanted.size());
            for (size_t i = 0; i < wanted.size(); ++i) {
                const PartInfo& part = *(*parts)[i];
                EXPECT_EQ(part.start, wanted[i].start) << i;
                EXPECT_EQ(part.sectorCount, wanted[i].sectors) << i;
                EXPECT_EQ(part.kind, wanted[i].kind) << i;
                EXPECT_TRUE(part.treeBuilt.load()) << i;
                EXPECT_GE(part.fileCount.load(), 4u) << i;

                ScanRegionMap map;
                map.Setup(part.start, part.sectorCount);
                FreeSpaceScanPlanner planner(reader, map);
                ASSERT_TRUE(planner.Plan(part.start, part.sectorCount)) << i;
                const VolumeAllocationBitmap& bitmap = planner.Bitmap();
                EXPECT_EQ(bitmap.sectorsPerCluster, 8u) << i << ": 4 KiB clusters are eight LBAs";
                EXPECT_GE(bitmap.firstLba + 16, part.start) << i;
                EXPECT_LE(bitmap.firstLba + uint64_t(bitmap.clusterCount) * 8, part.start + part.sectorCount)
                    << i;
                EXPECT_GT(uint64_t(bitmap.clusterCount) * 8, part.sectorCount * 3 / 4) << i;
            }
        }
    }
}
