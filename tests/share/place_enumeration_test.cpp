// The places of a machine: disks, lettered volumes, partitions without a letter and unallocated areas,
// over fixture trees of sysfs, the mount table and the udev database, with partition tables that sfdisk
// writes into the disks' files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "location/PlaceEnumeration.h"
#include "location/PlaceListing.h"
#include "storage/DiskProbes.h"
#include "storage/FaultInjection.h"
#include "storage/RawDevice.h"
#include "storage/Sysfs.h"
#include "support/DisksWatch.h"
#include "support/FakeMachine.h"
#include "support/Fixture.h"
#include "support/Gate.h"
#include "support/HeldImage.h"
#include "support/LoopDisk.h"
#include "text/TextConvert.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

struct Want {
    int32_t kind;
    uint64_t disk, offset, size;
    std::wstring name;
};

void ExpectPlaces(const std::vector<ScanLocation>& got, const std::vector<Want>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].m_nKind, want[i].kind);
        EXPECT_EQ(got[i].m_nDiskNumber, want[i].disk);
        EXPECT_EQ(got[i].m_nOffset, want[i].offset);
        EXPECT_EQ(got[i].m_nSize, want[i].size);
        EXPECT_EQ(got[i].m_strName, want[i].name);
    }
}

TEST(PlaceEnumeration, DisksInDriveOrderWithTheirDescriptionsAndFlags) {
    FakeMachine m;
    m.AddDisk({"sda", 500 * kMiB, "8:0", "ATA", "SAMSUNG SSD", false, false, false, {}});
    m.AddDisk({"sdb", 0, "8:16", "Generic", "Card Reader", true, true, true, {}});  // no card: no disk
    m.AddDisk(
        {"sdc",
         64 * kMiB,
         "8:32",
         "",
         "",
         false,
         true,
         true,
         {{"ID_VENDOR_ENC", "Kingston\\x20"}, {"ID_MODEL_ENC", "DataTraveler\\x203.0"}, {"ID_BUS", "usb"}}});
    m.AddDisk({"vda", 80 * kMiB, "254:0", "0x1af4", "", false, false, true, {}});  // a bus number is no text
    m.AddDisk({"mmcblk0", 32 * kMiB, "179:0", "", "", false, false, false, {}});
    const auto disks = EnumPhysicalDisks(m.MakeFacts());
    ASSERT_NO_FATAL_FAILURE(ExpectPlaces(disks, {{0, 0, 0, 500 * kMiB, L"ATA SAMSUNG SSD"},
                                                 {0, 2, 0, 64 * kMiB, L"Kingston DataTraveler 3.0"},
                                                 {0, 3, 0, 80 * kMiB, L"\\\\.\\PhysicalDrive3"},
                                                 {0, 4, 0, 32 * kMiB, L"\\\\.\\PhysicalDrive4"}}));
    const std::pair<bool, bool> flags[] = {{false, true}, {true, false}, {false, false}, {true, true}};
    for (size_t i = 0; i < disks.size(); ++i) {
        EXPECT_EQ(disks[i].m_strDesc, disks[i].m_strName);
        EXPECT_EQ(disks[i].m_bExternal, flags[i].first) << i;
        EXPECT_EQ(disks[i].m_bNoSeekPenalty, flags[i].second) << i;
    }
}

TEST(PlaceEnumeration, VolumesUnderTheirLettersWithSpaceAndFileSystem) {
    FakeMachine m;
    m.AddDisk({"sda", 1024 * kMiB, "8:0", "ATA", "Disk", false, false, true, {}});
    m.AddPartition("sda", "sda1", kMiB, 400 * kMiB, "8:1");
    m.AddPartition("sda", "sda3", 600 * kMiB, 100 * kMiB, "8:3");
    m.AddDisk({"sdb", 256 * kMiB, "8:16", "USB", "Stick", true, true, true, {}});
    m.AddPartition("sdb", "sdb1", kMiB, 200 * kMiB, "8:17",
                   {{"ID_FS_TYPE", "vfat"},
                    {"ID_FS_VERSION", "FAT32"},
                    {"ID_FS_LABEL_ENC", "My\\x20Photos"},
                    {"ID_FS_UUID", "1A2B-3C4D"}});
    m.AddPartition("sdb", "sdb2", 201 * kMiB, 50 * kMiB, "8:18");
    m.AddStacked("dm-0", "253:0", {"sdb2", "sda3"});  // a logical volume over two disks
    m.SetMountInfo(
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "22 21 8:17 / /media/u/photos rw - vfat /dev/sdb1 rw\n"
        "23 21 253:0 / /srv/pool rw - xfs /dev/mapper/pool rw\n"
        "24 21 0:30 / /tmp rw - tmpfs tmpfs rw\n");
    m.space["/"] = {390 * kMiB, 100 * kMiB};
    m.space["/media/u/photos"] = {199 * kMiB, 199 * kMiB + 1};  // more free than total: passed on as given
    const auto facts = m.MakeFacts();
    const auto disks = EnumPhysicalDisks(facts);
    const auto volumes = EnumVolumes(disks, facts);
    ASSERT_NO_FATAL_FAILURE(
        ExpectPlaces(volumes, {{1, 0, kMiB, 390 * kMiB, L"本地磁盘 (C:ext4)"},
                               {1, 0, 600 * kMiB, 150 * kMiB, L"本地磁盘 (D:xfs)"},  // both extents, no space
                               {1, 1, kMiB, 199 * kMiB, L"My Photos (E:FAT32)"}}));
    EXPECT_EQ(volumes[0].m_chDrive, L'C');
    EXPECT_EQ(volumes[0].m_nFreeBytes, 100 * kMiB);
    EXPECT_EQ(volumes[1].m_nFreeBytes, 0u);
    EXPECT_EQ(volumes[2].m_nSerial, 0x1A2B3C4Du);
    EXPECT_EQ(volumes[2].m_strFileSystem, L"FAT32");
    EXPECT_EQ(volumes[2].m_strDesc, L"USB Stick");
    EXPECT_TRUE(volumes[2].m_bExternal);
    // Without its disk in the list a volume is described by its volume path and has no flags.
    const auto orphans = EnumVolumes({disks[0]}, facts);
    ASSERT_EQ(orphans.size(), 3u);
    EXPECT_EQ(orphans[2].m_strDesc, L"\\\\.\\E:");
    EXPECT_FALSE(orphans[2].m_bExternal);
}

// A volume mounted through a FUSE driver (NTFS through ntfs-3g), of which udev keeps no record, is named
// with the file system its boot sector holds, as the others are with theirs.
TEST(PlaceEnumeration, AVolumeMountedThroughFuseShowsItsFileSystem) {
    FakeMachine m;
    m.AddDisk({"sda", 64 * kMiB, "8:0", "ATA", "Disk", false, false, true, {}});
    m.AddPartition("sda", "sda1", kMiB, 32 * kMiB, "8:1");
    m.AddPartition("sda", "sda2", 33 * kMiB, 8 * kMiB, "8:2");
    const std::string unpack =
        "xz -dc '" + FixturePath("ntfs/tree-512.img.xz") + "' > '" + m.paths.dev + "/sda2'";
    ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
    m.SetMountInfo(
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "22 21 8:2 / /media/u/win rw - fuseblk /dev/sda2 rw,user_id=0,group_id=0,allow_other\n");
    const auto facts = m.MakeFacts();
    const auto volumes = EnumVolumes(EnumPhysicalDisks(facts), facts);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaces(volumes, {{1, 0, kMiB, 32 * kMiB, L"本地磁盘 (C:ext4)"},
                                                   {1, 0, 33 * kMiB, 8 * kMiB, L"corvane (D:NTFS)"}}));
    EXPECT_EQ(volumes[1].m_nSerial, 0x025B3EF3u);
}

TEST(PlaceEnumeration, FormatVolumeName) {
    EXPECT_EQ(FormatVolumeName(L'D', L"Data", L"NTFS"), L"Data (D:NTFS)");
    EXPECT_EQ(FormatVolumeName(L'*', L"本地磁盘", L"NTFS"), L"本地磁盘 (*:NTFS)");
    EXPECT_EQ(FormatVolumeName(L'C', L"本地磁盘", L""), L"本地磁盘 (C:)");
}

// An MBR disk read through its table: the mounted partition is no place, the extended partition is a
// container (its logical partitions are the places), and a gap of exactly 50 MiB is one. A GPT disk
// whose gap is one sector short of 50 MiB has its tail alone.
TEST(PlaceEnumeration, PartitionsWithoutLettersAndGapsFromTheTables) {
    FakeMachine m;
    m.AddDisk({"sda", 300 * kMiB, "8:0", "ATA", "Disk", false, false, true, {}});
    m.WriteTable("sda", 300 * kMiB,
                 "label: dos\n"
                 "start=2048, size=204800, type=83\n"     // 1 MiB .. 101 MiB, mounted as C:
                 "start=309248, size=20480, type=7\n"     // 151 MiB: 50 MiB after the first
                 "start=329728, size=184320, type=5\n"    // 161 MiB .. 251 MiB: extended
                 "start=331776, size=20480, type=7\n"     // logical at 162 MiB
                 "start=354304, size=20480, type=83\n");  // logical at 173 MiB
    m.AddPartition("sda", "sda1", kMiB, 100 * kMiB, "8:1");
    m.AddPartition("sda", "sda5", 162 * kMiB, 10 * kMiB, "8:5",
                   {{"ID_FS_TYPE", "ntfs"}, {"ID_FS_UUID", "0123456789ABCDEF"}});
    m.AddDisk({"sdb", 200 * kMiB, "8:16", "ATA", "Other", false, false, true, {}});
    m.WriteTable("sdb", 200 * kMiB,
                 "label: gpt\n"
                 "start=2048, size=40960\n"      // 1 MiB .. 21 MiB
                 "start=145407, size=20480\n");  // after a gap of 102399 sectors
    m.SetMountInfo("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    m.space["/"] = {100 * kMiB, 10 * kMiB};
    const auto facts = m.MakeFacts();
    const auto disks = EnumPhysicalDisks(facts);
    const auto places = EnumUnmountedPartitions(disks, EnumVolumes(disks, facts), facts);
    const uint64_t gptEnd = (145407ull + 20480) * 512;
    ASSERT_NO_FATAL_FAILURE(ExpectPlaces(places, {{3, 0, 151 * kMiB, 10 * kMiB, L"本地磁盘"},
                                                  {3, 0, 162 * kMiB, 10 * kMiB, L"本地磁盘 (*:NTFS)"},
                                                  {3, 0, 173 * kMiB, 10 * kMiB, L"本地磁盘"},
                                                  {2, 0, 101 * kMiB, 50 * kMiB, L"未分配空间"},
                                                  {2, 0, 183 * kMiB, 117 * kMiB, L"未分配空间"},
                                                  {3, 1, kMiB, 20 * kMiB, L"本地磁盘"},
                                                  {3, 1, 145407ull * 512, 10 * kMiB, L"本地磁盘"},
                                                  {2, 1, gptEnd, 200 * kMiB - gptEnd, L"未分配空间"}}));
    EXPECT_EQ(places[1].m_nSerial, 0x89ABCDEFu);
    EXPECT_EQ(places[1].m_strFileSystem, L"NTFS");
    EXPECT_EQ(places[4].m_strDesc, L"ATA Disk");
}

// Disks whose files cannot be opened: one whose kernel lists partitions (the extended one among them
// is a container again), one whose only trace is its lettered volume (its tail one byte short of
// 50 MiB, and the other's exactly 50 MiB), and an empty one that is one unallocated area. Two that the
// user may not open (EACCES, EPERM) hold what nobody can tell yet: each is one place over the whole disk
// that needs authorisation, never unallocated space.
TEST(PlaceEnumeration, DisksThatCannotBeReadUseTheKernelsListOrTheirVolumes) {
    FakeMachine m;
    m.AddDisk({"sda", 100 * kMiB, "8:0", "ATA", "Listed", false, false, true, {}});
    m.AddPartition("sda", "sda1", kMiB, 20 * kMiB, "8:1");
    m.AddPartition("sda", "sda2", 21 * kMiB, 1024, "8:2");  // the kernel's stand-in for the extended one
    m.AddPartition("sda", "sda5", 22 * kMiB, 10 * kMiB, "8:5", {{"ID_FS_TYPE", "exfat"}});
    m.AddDisk({"sdb", 200 * kMiB, "8:16", "ATA", "Raw", false, false, true, {}});
    m.AddDisk({"sdc", 200 * kMiB, "8:32", "ATA", "Raw", false, false, true, {}});
    m.AddDisk({"sdd", 60 * kMiB, "8:48", "ATA", "Empty", false, false, true, {}});
    m.AddDisk({"sde", 64 * kMiB, "8:64", "", "", true, true, true, {}});
    m.AddDisk({"sdf", 70 * kMiB, "8:80", "", "", true, true, true, {}});
    storage::ScopedFaults refused;
    refused.Add({storage::FaultTarget::Open, storage::FaultAction::Fail, EACCES, m.paths.dev + "/sde"});
    refused.Add({storage::FaultTarget::Open, storage::FaultAction::Fail, EPERM, m.paths.dev + "/sdf"});
    m.SetMountInfo(
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "22 21 8:16 / /mnt/b rw - ext4 /dev/sdb rw\n"
        "23 21 8:32 / /mnt/c rw - ext4 /dev/sdc rw\n");
    m.space["/"] = {20 * kMiB, 0};
    m.space["/mnt/b"] = {200 * kMiB - 0x31FFFFF, 0};
    m.space["/mnt/c"] = {200 * kMiB - 0x3200000, 0};
    const auto facts = m.MakeFacts();
    const auto disks = EnumPhysicalDisks(facts);
    const auto places = EnumUnmountedPartitions(disks, EnumVolumes(disks, facts), facts);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaces(places, {{3, 0, 22 * kMiB, 10 * kMiB, L"本地磁盘 (*:exFAT)"},
                                                  {2, 0, 32 * kMiB, 68 * kMiB, L"未分配空间"},
                                                  {2, 2, 200 * kMiB - 0x3200000, 0x3200000, L"未分配空间"},
                                                  {2, 3, 0, 60 * kMiB, L"未分配空间"},
                                                  {3, 4, 0, 64 * kMiB, L"需要授权的磁盘"},
                                                  {3, 5, 0, 70 * kMiB, L"需要授权的磁盘"}}));
}

// Disks come and go while a listing runs (a loop device detached, another attached): the places of each
// disk listed are read from that disk's own device, never from the one that carries its number by then.
TEST(PlaceEnumeration, EachDiskListedIsReadThroughItsOwnDevice) {
    FakeMachine m;
    m.AddDisk({"sda", 100 * kMiB, "8:0", "ATA", "Gone", false, false, true, {}});
    m.AddDisk({"sdb", 200 * kMiB, "8:16", "ATA", "Second", false, false, true, {}});
    m.WriteTable("sdb", 200 * kMiB, "label: dos\nstart=2048, size=40960, type=83\n");  // 1 MiB .. 21 MiB
    m.AddDisk({"sdc", 300 * kMiB, "8:32", "ATA", "Third", false, false, true, {}});
    m.WriteTable("sdc", 300 * kMiB, "label: dos\nstart=204800, size=81920, type=7\n");  // 100 .. 140 MiB
    const auto facts = m.MakeFacts();
    const auto disks = EnumPhysicalDisks(facts);
    const auto volumes = EnumVolumes(disks, facts);
    std::filesystem::remove_all(m.paths.sysBlock + "/sda");  // the first disk goes: the others move up
    ASSERT_NO_FATAL_FAILURE(ExpectPlaces(EnumUnmountedPartitions(disks, volumes, facts),
                                         {{2, 0, 0, 100 * kMiB, L"未分配空间"},
                                          {3, 1, kMiB, 20 * kMiB, L"本地磁盘"},
                                          {2, 1, 21 * kMiB, 179 * kMiB, L"未分配空间"},
                                          {3, 2, 100 * kMiB, 40 * kMiB, L"本地磁盘"},
                                          {2, 2, 0, 100 * kMiB, L"未分配空间"},
                                          {2, 2, 140 * kMiB, 160 * kMiB, L"未分配空间"}}));
}

// A disk whose reads hang holds up neither the listing nor the other disks: the listing is in by its
// deadline with the hung disk and its volume shown by what the system tells of them, marked as not
// answering; the listings after it ask that disk nothing until its questions have returned (they wait for
// the healthy disk alone, however long a busy machine takes to answer), and then show what it holds.
TEST(PlaceListing, ADiskThatHangsIsMarkedAndTheOthersAreListed) {
    FakeMachine m;
    m.AddDisk({"sda", 100 * kMiB, "8:0", "ATA", "Healthy", false, false, true, {}});
    m.WriteTable("sda", 100 * kMiB, "label: dos\nstart=2048, size=40960, type=83\n");
    m.AddPartition("sda", "sda1", kMiB, 20 * kMiB, "8:1");
    m.AddDisk({"sdb", 200 * kMiB, "8:16", "USB", "Failing", true, true, true, {}});
    m.WriteTable("sdb", 200 * kMiB, "label: dos\nstart=2048, size=40960, type=7\n");
    m.AddPartition("sdb", "sdb1", kMiB, 20 * kMiB, "8:17",
                   {{"ID_FS_TYPE", "ntfs"}, {"ID_FS_LABEL", "Photos"}});
    m.SetMountInfo(
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "22 21 8:17 / /media/u/photos rw - fuseblk /dev/sdb1 rw\n");
    m.space["/"] = {20 * kMiB, 5 * kMiB};
    m.space["/media/u/photos"] = {20 * kMiB, 15 * kMiB};
    const auto facts = m.MakeSharedFacts();
    storage::ScopedFaults faults(
        {storage::FaultTarget::Read, storage::FaultAction::Hang, 0, m.paths.dev + "/sdb"});

    // The first listing goes on without the hung disk by its deadline; the healthy disk may miss it too on
    // a busy machine.
    const uint64_t before = storage::FaultHits();
    const PlaceListing first =
        ListPlaces(facts, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    ASSERT_EQ(first.disks.size(), 2u);
    EXPECT_TRUE(first.disks[1].m_bNotAnswering);
    EXPECT_FALSE(first.disks[1].m_device);
    ASSERT_EQ(first.volumes.size(), 2u);
    EXPECT_TRUE(first.volumes[1].m_bNotAnswering);
    // Its question, left to end whenever the kernel lets it, reaches the read that hangs.
    const auto give = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (storage::FaultHits() == before && std::chrono::steady_clock::now() < give)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t hits = storage::FaultHits();
    ASSERT_GT(hits, before);

    // The next one asks the hung disk nothing, so it is in as soon as the healthy disk has answered.
    const PlaceListing places = ListPlaces(facts, std::chrono::steady_clock::now() + std::chrono::minutes(1));
    EXPECT_EQ(storage::FaultHits(), hits);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaces(
        places.disks, {{0, 0, 0, 100 * kMiB, L"ATA Healthy"}, {0, 1, 0, 200 * kMiB, L"USB Failing"}}));
    EXPECT_FALSE(places.disks[0].m_bNotAnswering);
    EXPECT_TRUE(places.disks[0].m_device);
    EXPECT_TRUE(places.disks[1].m_bNotAnswering);
    EXPECT_FALSE(places.disks[1].m_device);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaces(places.volumes, {{1, 0, kMiB, 20 * kMiB, L"本地磁盘 (C:ext4)"},
                                                          {1, 1, kMiB, 20 * kMiB, L"Photos (D:NTFS)"}}));
    EXPECT_FALSE(places.volumes[0].m_bNotAnswering);
    EXPECT_TRUE(places.volumes[1].m_bNotAnswering);
    EXPECT_EQ(places.volumes[1].m_nFreeBytes, 0u);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaces(places.partitions, {{2, 0, 21 * kMiB, 79 * kMiB, L"未分配空间"}}));
    EXPECT_TRUE(places.AnyNotAnswering());

    storage::ClearFaults();  // the disk answers again
    std::optional<PlaceListing> answered;
    for (int attempt = 0; attempt < 1000 && (!answered || answered->AnyNotAnswering()); ++attempt) {
        if (answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        answered = ListPlaces(facts, std::chrono::steady_clock::now() + std::chrono::minutes(1));
    }
    ASSERT_FALSE(answered->AnyNotAnswering());
    ASSERT_NO_FATAL_FAILURE(ExpectPlaces(answered->volumes, {{1, 0, kMiB, 20 * kMiB, L"本地磁盘 (C:ext4)"},
                                                             {1, 1, kMiB, 20 * kMiB, L"Photos (D:NTFS)"}}));
    EXPECT_EQ(answered->volumes[1].m_nFreeBytes, 15 * kMiB);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaces(
        answered->partitions,
        {{2, 0, 21 * kMiB, 79 * kMiB, L"未分配空间"}, {2, 1, 21 * kMiB, 179 * kMiB, L"未分配空间"}}));
}

// The lister tells a listing in by its wait with the disk that did not answer marked, and tells it again
// once that disk answers, without being asked: a disk slow to answer a busy machine is shown as it is. A
// lister destroyed while a disk hangs ends at once.
TEST(PlaceListing, AListerTellsTheAnswersOfADiskThatAnsweredLate) {
    FakeMachine m;
    m.AddDisk({"sda", 100 * kMiB, "8:0", "ATA", "Healthy", false, false, true, {}});
    m.AddDisk({"sdb", 200 * kMiB, "8:16", "USB", "Slow", true, true, true, {}});
    m.WriteTable("sdb", 200 * kMiB, "label: dos\nstart=2048, size=40960, type=83\n");
    m.AddPartition("sdb", "sdb1", kMiB, 20 * kMiB, "8:17");
    const auto facts = m.MakeSharedFacts();
    storage::ScopedFaults faults(
        {storage::FaultTarget::Read, storage::FaultAction::Hang, 0, m.paths.dev + "/sdb"});

    std::mutex mutex;
    std::condition_variable told;
    std::vector<PlaceListing> listings;
    // The first listing told that satisfies `wanted`, waiting for the lister to tell one.
    const auto await = [&](const auto& wanted) -> std::optional<PlaceListing> {
        std::unique_lock lock(mutex);
        std::optional<PlaceListing> found;
        told.wait_for(lock, std::chrono::minutes(1), [&] {
            const auto it = std::find_if(listings.begin(), listings.end(), wanted);
            if (it != listings.end()) found = *it;
            return found.has_value();
        });
        return found;
    };
    // What only the disk tells: what its partition table leaves unallocated.
    const auto onSlowDisk = [](const PlaceListing& listing) {
        return std::count_if(listing.partitions.begin(), listing.partitions.end(),
                             [](const ScanLocation& place) { return place.m_nDiskNumber == 1; });
    };
    {
        // The lister's wait is short: the healthy disk may miss it on a busy machine and is then told late,
        // as the slow one is.
        PlaceLister lister(facts, std::chrono::milliseconds(50));
        const auto listed = [&] {
            std::lock_guard lock(mutex);
            if (std::optional<PlaceListing> listing = lister.Take()) listings.push_back(std::move(*listing));
            told.notify_all();
        };
        lister.Start(listed);
        const std::optional<PlaceListing> healthy =
            await([](const PlaceListing& listing) { return !listing.disks.at(0).m_bNotAnswering; });
        ASSERT_TRUE(healthy);
        ASSERT_EQ(healthy->disks.size(), 2u);
        EXPECT_TRUE(healthy->disks[1].m_bNotAnswering);
        EXPECT_EQ(onSlowDisk(*healthy), 0);
        storage::ReleaseHungReads();  // the disk answers
        storage::ClearFaults();
        const std::optional<PlaceListing> all =
            await([](const PlaceListing& listing) { return !listing.AnyNotAnswering(); });
        ASSERT_TRUE(all);
        EXPECT_TRUE(all->disks[1].m_device);
        EXPECT_GT(onSlowDisk(*all), 0);
    }

    storage::ScopedFaults hangs(
        {storage::FaultTarget::Read, storage::FaultAction::Hang, 0, m.paths.dev + "/sdb"});
    listings.clear();
    // The disk's reads are let go only once the lister is gone: a lister that waited for them would never
    // end.
    {
        PlaceLister lister(facts, std::chrono::milliseconds(50));
        lister.Start([&] {
            std::lock_guard lock(mutex);
            if (std::optional<PlaceListing> listing = lister.Take()) listings.push_back(std::move(*listing));
            told.notify_all();
        });
        ASSERT_TRUE(await([](const PlaceListing&) { return true; }));
    }
    EXPECT_TRUE(listings[0].disks[1].m_bNotAnswering);
    storage::ReleaseHungReads();
}

// A stick whose disk answers but whose mount does not (its FUSE daemon stopped; udev keeps no record of
// it): the listing marks it as not answering and names it by the label its own structures hold, told
// again once that is read, rather than as an unnamed local disk; once the mount answers it shows its space.
TEST(PlaceListing, AVolumeWhoseMountDoesNotAnswerIsNamedByItsLabel) {
    FakeMachine m;
    m.AddDisk({"sdc", 8 * kMiB, "8:32", "USB", "Stick", true, true, true, {}});
    const std::string unpack =
        "xz -dc '" + FixturePath("exfat/exfat-tree.img.xz") + "' > '" + m.paths.dev + "/sdc'";
    ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
    m.SetMountInfo("22 1 8:32 / /media/u/CORVANE rw - fuseblk /dev/sdc rw\n");
    m.space["/media/u/CORVANE"] = {8 * kMiB, 3 * kMiB};
    const auto facts = m.MakeSharedFacts();
    Gate answers;
    facts->onSpace = [&answers] { EXPECT_TRUE(answers.Wait()); };

    std::mutex mutex;
    std::condition_variable told;
    std::vector<PlaceListing> listings;
    const auto await = [&](const auto& wanted) -> std::optional<PlaceListing> {
        std::unique_lock lock(mutex);
        std::optional<PlaceListing> found;
        told.wait_for(lock, std::chrono::minutes(1), [&] {
            const auto it = std::find_if(listings.begin(), listings.end(), wanted);
            if (it != listings.end()) found = *it;
            return found.has_value();
        });
        return found;
    };
    PlaceLister lister(facts, std::chrono::milliseconds(50));
    lister.Start([&] {
        std::lock_guard lock(mutex);
        if (std::optional<PlaceListing> listing = lister.Take()) listings.push_back(std::move(*listing));
        told.notify_all();
    });
    const auto labelled = [](const PlaceListing& listing) {
        return listing.volumes.size() == 1 && listing.volumes[0].m_strName.find(L"CORVANE") == 0;
    };
    const std::optional<PlaceListing> marked = await(labelled);
    answers.Open();
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->volumes[0].m_strName, L"CORVANE (D:exFAT)");
    EXPECT_TRUE(marked->volumes[0].m_bNotAnswering);
    EXPECT_EQ(marked->volumes[0].m_nFreeBytes, 0u);
    const std::optional<PlaceListing> answered =
        await([](const PlaceListing& listing) { return !listing.AnyNotAnswering(); });
    ASSERT_TRUE(answered);
    ASSERT_EQ(answered->volumes.size(), 1u);
    EXPECT_EQ(answered->volumes[0].m_strName, L"CORVANE (D:exFAT)");
    EXPECT_EQ(answered->volumes[0].m_nFreeBytes, 3 * kMiB);
}

// Disks formatted whole, without a partition table: each is one partition without a letter, named by
// the file system its first sector holds, or by the one udev found where the disk cannot be read. A disk
// mounted whole is a volume and leaves no unallocated space; a disk of zeros is unallocated space.
TEST(PlaceEnumeration, ADiskFormattedWholeIsAPartitionWithoutALetter) {
    FakeMachine m;
    const struct {
        const char* fixture;
        uint64_t bytes;
        const wchar_t* name;
        uint32_t serial;
    } images[] = {
        {"ntfs/tree-512.img.xz", 8 * kMiB, L"corvane (*:NTFS)", 0x025B3EF3},
        {"exfat/exfat-tree.img.xz", 8 * kMiB, L"CORVANE (*:exFAT)", 0xFBDFD5AA},
        {"fat/fat32.img.xz", 40 * kMiB, L"FAT32FIX (*:FAT32)", 0x95D1384E},
        {"fat/fat16.img.xz", 8 * kMiB, L"FAT16FIX (*:FAT)", 0x95BE07BD},
    };
    std::vector<Want> want;
    for (const auto& image : images) {
        const std::string name = "sd" + std::string(1, char('a' + want.size()));
        m.AddDisk({name, image.bytes, "8:" + std::to_string(16 * want.size()), "", "", true, true, true, {}});
        const std::string unpack =
            "xz -dc '" + FixturePath(image.fixture) + "' > '" + m.paths.dev + "/" + name + "'";
        ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
        want.push_back({3, want.size(), 0, image.bytes, image.name});
    }
    const std::map<std::string, std::string> fat32{{"ID_FS_TYPE", "vfat"}, {"ID_FS_VERSION", "FAT32"}};
    m.AddDisk({"sde", 64 * kMiB, "8:64", "", "", true, true, true, fat32});
    m.RemoveDeviceFile("sde");
    want.push_back({3, 4, 0, 64 * kMiB, L"本地磁盘 (*:FAT32)"});
    for (const char* name : {"sdf", "sdg"}) {
        m.AddDisk({name, 60 * kMiB, name[2] == 'f' ? "8:80" : "8:96", "", "", false, false, true, {}});
        std::filesystem::resize_file(m.paths.dev + "/" + name, 60 * kMiB);
    }
    m.SetMountInfo("22 1 8:80 / /mnt/f rw - ext4 /dev/sdf rw\n");
    want.push_back({2, 6, 0, 60 * kMiB, L"未分配空间"});
    const auto facts = m.MakeFacts();
    const auto disks = EnumPhysicalDisks(facts);
    const auto volumes = EnumVolumes(disks, facts);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].m_nDiskNumber, 5u);
    const auto places = EnumUnmountedPartitions(disks, volumes, facts);
    ExpectPlaces(places, want);
    for (size_t i = 0; i < std::size(images) && i < places.size(); ++i) {
        EXPECT_EQ(places[i].m_nSerial, images[i].serial) << i;
        EXPECT_TRUE(places[i].m_bExternal) << i;
        // The free space the volume's allocation map counts: some of it holds the fixture's files.
        EXPECT_GT(places[i].m_nFreeBytes, 0u) << i;
        EXPECT_LT(places[i].m_nFreeBytes, places[i].m_nSize) << i;
    }
    EXPECT_EQ(places[4].m_nFreeBytes, 0u) << "a disk that cannot be read tells no free space";
}

// Two nearly empty NTFS volumes formatted whole, of one size, told apart by their labels, and one
// partition of a table whose volume the kernel did not list: each shows the space its own $Bitmap
// leaves free, never a full disk.
TEST(PlaceEnumeration, VolumesWithoutALetterShowTheirLabelsAndFreeSpace) {
    FakeMachine m;
    for (const char* name : {"sda", "sdb"}) {
        m.AddDisk({name, 64 * kMiB, name[2] == 'a' ? "8:0" : "8:16", "", "", true, true, true, {}});
        const std::string image = m.paths.dev + "/" + name;
        std::filesystem::resize_file(image, 64 * kMiB);
        const std::string format = "PATH=$PATH:/usr/sbin mkntfs -q -F -f -L RB" +
                                   std::string(name[2] == 'a' ? "1" : "2") + " '" + image +
                                   "' >/dev/null 2>&1";
        if (std::system(format.c_str()) != 0) GTEST_SKIP() << "mkntfs is missing";
    }
    m.AddDisk({"sdc", 80 * kMiB, "8:32", "", "", true, true, true, {}});
    m.WriteTable("sdc", 80 * kMiB, "label: dos\nstart=2048, size=40960, type=7\n");
    {
        const std::string part = m.paths.dev + "/part";
        std::ofstream(part).close();
        std::filesystem::resize_file(part, 20 * kMiB);
        ASSERT_EQ(
            std::system(("PATH=$PATH:/usr/sbin mkfs.fat -F 16 -n DATA '" + part + "' >/dev/null").c_str()),
            0);
        ASSERT_EQ(std::system(("dd if='" + part + "' of='" + m.paths.dev +
                               "/sdc' bs=1M seek=1 conv=notrunc status=none")
                                  .c_str()),
                  0);
    }
    const auto facts = m.MakeFacts();
    const auto disks = EnumPhysicalDisks(facts);
    const auto places = EnumUnmountedPartitions(disks, EnumVolumes(disks, facts), facts);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaces(places, {{3, 0, 0, 64 * kMiB, L"RB1 (*:NTFS)"},
                                                  {3, 1, 0, 64 * kMiB, L"RB2 (*:NTFS)"},
                                                  {3, 2, kMiB, 20 * kMiB, L"DATA (*:FAT)"},
                                                  {2, 2, 21 * kMiB, 59 * kMiB, L"未分配空间"}}));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GT(places[i].m_nFreeBytes, places[i].m_nSize * 9 / 10) << i << ": nearly empty";
        EXPECT_LT(places[i].m_nFreeBytes, places[i].m_nSize) << i;
    }
}

// ---------------------------------------------------------------------------------------------------------
// This machine, with a partitioned image attached to a loop device (root only).

// What a device holds at a byte offset, read as the scan will read it.
std::string ReadAt(const std::wstring& device, uint64_t offset, uint32_t length) {
    uint32_t error = 0;
    const auto raw = storage::RawDevice::Open(device, &error);
    if (!raw) return "open failed " + std::to_string(error);
    std::string bytes(length, '\0');
    if (!raw->Read(bytes.data(), offset, length, {std::chrono::seconds(5), std::chrono::seconds(5)}).Ok())
        return "read failed";
    return bytes;
}

// The places of a loop disk as the machine lists them, and what the scan reads at them.
struct LoopDiskPlaces {
    uint64_t number = 0;  // N of the disk's "\\.\PhysicalDriveN" (the drives' count when not listed)
    std::optional<ScanLocation> disk, volume;
    std::vector<ScanLocation> unmounted;                  // its places without a letter
    std::string bootSignature, volumeMagic, letterMagic;  // through the disk's name and the letter's
    std::string logicalStart, logicalEnd, gapStart;
};

// The places of `loop`, listed and read once; nothing when the machine's disks or letters changed
// meanwhile.
std::optional<LoopDiskPlaces> ListAndRead(const std::string& loop) {
    const DisksWatch watch;
    const std::vector<std::string> drives = storage::ListPhysicalDrives();
    LoopDiskPlaces seen;
    seen.number = std::find(drives.begin(), drives.end(), loop) - drives.begin();
    const std::wstring device = L"\\\\.\\PhysicalDrive" + std::to_wstring(seen.number);
    const auto onThisDisk = [&](const std::vector<ScanLocation>& places) -> std::optional<ScanLocation> {
        for (const ScanLocation& l : places)
            if (l.m_nDiskNumber == seen.number) return l;
        return std::nullopt;
    };
    const auto disks = EnumPhysicalDisks();
    const auto volumes = EnumVolumes(disks);
    seen.disk = onThisDisk(disks);
    seen.volume = onThisDisk(volumes);
    for (const ScanLocation& l : EnumUnmountedPartitions(disks, volumes))
        if (l.m_nDiskNumber == seen.number) seen.unmounted.push_back(l);
    seen.bootSignature = ReadAt(device, 510, 2);
    if (seen.volume) {
        seen.volumeMagic = ReadAt(device, seen.volume->m_nOffset + 1080, 2);
        const wchar_t letter = static_cast<wchar_t>(seen.volume->m_chDrive);
        seen.letterMagic = ReadAt(std::wstring(L"\\\\.\\") + letter + L":", 1080, 2);
    }
    if (seen.unmounted.size() == 2) {
        const ScanLocation& logical = seen.unmounted[0];
        seen.logicalStart = ReadAt(device, logical.m_nOffset, 13);
        seen.logicalEnd = ReadAt(device, logical.m_nOffset + logical.m_nSize - 16, 11);
        seen.gapStart = ReadAt(device, seen.unmounted[1].m_nOffset, 9);
    }
    if (watch.Moved()) return std::nullopt;
    return seen;
}

TEST(PlaceEnumerationOnThisMachine, ALoopDeviceIsADiskWithItsPartitionsAndItsMountedVolume) {
    TempFolder dir;
    const std::string image = dir.Path() + "/disk.img";
    // The first partition an ext2 volume, the logical one without a file system.
    loopdisk::LoopDisk disk200;
    const std::string why = disk200.Attach(image, loopdisk::kMixedDiskBytes, loopdisk::kMixedDiskTable);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string& loop = disk200.Device();
    loopdisk::WriteAt(image, 62 * kMiB, "logical-start");
    loopdisk::WriteAt(image, 122 * kMiB - 16, "logical-end");
    loopdisk::WriteAt(image, 122 * kMiB, "gap-start");
    ASSERT_TRUE(disk200.MountFirstPartition(dir.Path() + "/mnt"));

    std::optional<LoopDiskPlaces> seen;
    for (int attempt = 0; attempt < 50 && !seen; ++attempt) seen = ListAndRead(loop);
    if (!seen) GTEST_SKIP() << "the machine's disks or letters changed while each of 50 listings ran";
    ASSERT_TRUE(seen->disk) << loop << " is no physical drive";
    EXPECT_EQ(seen->disk->m_nSize, 200 * kMiB);
    EXPECT_EQ(seen->bootSignature, "\x55\xAA");

    ASSERT_TRUE(seen->volume);
    const ScanLocation& volume = *seen->volume;
    EXPECT_EQ(volume.m_nOffset, kMiB);
    EXPECT_GT(volume.m_nFreeBytes, 50 * kMiB);
    EXPECT_LE(volume.m_nSize, 60 * kMiB);
    EXPECT_NE(volume.m_strName.find(std::wstring(L" (") + static_cast<wchar_t>(volume.m_chDrive) + L":ext2"),
              std::wstring::npos)
        << WideToUtf8(volume.m_strName);
    EXPECT_EQ(seen->volumeMagic, "\x53\xEF");  // the volume's superblock magic
    EXPECT_EQ(seen->letterMagic, "\x53\xEF");

    ASSERT_NO_FATAL_FAILURE(
        ExpectPlaces(seen->unmounted, {{3, seen->number, 62 * kMiB, 60 * kMiB, L"本地磁盘"},
                                       {2, seen->number, 122 * kMiB, 78 * kMiB, L"未分配空间"}}));
    EXPECT_EQ(seen->logicalStart, "logical-start");
    EXPECT_EQ(seen->logicalEnd, "logical-end");
    EXPECT_EQ(seen->gapStart, "gap-start");
    EXPECT_EQ(seen->unmounted[1].m_nOffset + seen->unmounted[1].m_nSize, seen->disk->m_nSize);
}

// An NTFS image attached whole, without a partition table: the place of its disk is the volume.
TEST(PlaceEnumerationOnThisMachine, ALoopDeviceFormattedWholeIsAPartitionWithoutALetter) {
    const auto image = UnpackFixture("ntfs/tree-512.img.xz");
    loopdisk::LoopDisk disk;
    const std::string why = disk.AttachReadOnly(image->Path());
    if (!why.empty()) GTEST_SKIP() << why;
    // Other loop devices come and go meanwhile and move the disks' numbers: the disk and its places are
    // known by the loop device's name within one listing.
    const auto disks = EnumPhysicalDisks();
    const auto places = EnumUnmountedPartitions(disks, EnumVolumes(disks));
    const auto listed = std::find_if(disks.begin(), disks.end(), [&](const ScanLocation& d) {
        return d.m_strDevicePath == disk.Device();
    });
    ASSERT_NE(listed, disks.end()) << disk.Device() << " is not listed";
    const uint64_t number = listed->m_nDiskNumber;
    std::vector<ScanLocation> mine;
    for (const ScanLocation& l : places)
        if (l.m_strDevicePath == disk.Device()) mine.push_back(l);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaces(mine, {{3, number, 0, 8 * kMiB, L"corvane (*:NTFS)"}}));
    EXPECT_EQ(mine[0].m_nSerial, 0x025B3EF3u);
}

// What is shown of places, but for the number of their disk, which moves as other disks come and go.
using Shown = std::vector<std::tuple<int32_t, uint64_t, uint64_t, std::wstring, uint32_t>>;
Shown ShownOf(const std::vector<ScanLocation>& places) {
    Shown shown;
    for (const ScanLocation& l : places)
        shown.emplace_back(l.m_nKind, l.m_nOffset, l.m_nSize, l.m_strName, l.m_nSerial);
    return shown;
}

// The listings read a disk once for each medium: a listing after another shows what the first read,
// without a read of the disk (one whose first sector fails after seconds would have each listing's reads
// wait beside a scan's), and a medium put in its place is read. A disk that a reader holds open, as a
// scan does, is not read at all and shows what it showed. The reads are counted as those of the disk's
// first sector, which fails: its volume is known by its boot sector's copy.
TEST(PlaceEnumerationOnThisMachine, ADiskIsReadOnceForEachMediumAndNeverWhileAReaderHoldsIt) {
    const auto image = UnpackFixture("ntfs/tree-512.img.xz");
    const auto copy = UnpackFixture("ntfs/tree-512.img.xz");
    loopdisk::LoopDisk disk;
    const std::string why = disk.AttachReadOnly(image->Path());
    if (!why.empty()) GTEST_SKIP() << why;
    const auto sequence = [&] {
        return storage::ReadSysfsLine(std::filesystem::path("/sys/block") /
                                      std::filesystem::path(disk.Device()).filename() / "diskseq")
            .value_or("");
    };
    const std::string attached = sequence();
    if (attached.empty()) GTEST_SKIP() << "the kernel tells no disk sequence numbers";
    storage::FaultRule firstSector;
    firstSector.path = disk.Device();
    firstSector.offsetEnd = 512;
    storage::ScopedFaults faults(firstSector);
    // The disk's places as a listing asks them of it, the disk alone: others of the machine may hang.
    const storage::StorageFacts facts;
    const auto list = [&] {
        for (const storage::DiskFacts& listed : facts.Disks())
            if (listed.device == disk.Device())
                return ShownOf(EnumUnmountedPartitions({DiskLocation(listed, facts, true)}, {}, facts));
        ADD_FAILURE() << disk.Device() << " is not listed";
        return Shown();
    };

    const uint64_t before = storage::FaultHits();
    const auto first = list();
    const uint64_t read = storage::FaultHits();
    EXPECT_GT(read, before);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], std::make_tuple(int32_t(kLocationPartition), uint64_t(0), 8 * kMiB,
                                        std::wstring(L"corvane (*:NTFS)"), 0x025B3EF3u));
    EXPECT_EQ(list(), first);
    EXPECT_EQ(storage::FaultHits(), read) << "the same medium was read again";

    {
        uint32_t error = 0;
        const auto reader = storage::RawDevice::Open(Utf8ToWideString(disk.Device()), &error);
        ASSERT_TRUE(reader) << error;
        ASSERT_TRUE(disk.ChangeFile(copy->Path()));
        if (sequence() == attached) GTEST_SKIP() << "the kernel gives a changed file no new sequence number";
        EXPECT_EQ(list(), first);
        EXPECT_EQ(storage::FaultHits(), read) << "a disk a reader holds was read";
    }
    EXPECT_EQ(list(), first);
    EXPECT_GT(storage::FaultHits(), read) << "the medium put in was not read";
}

// A device that udev saw an event of since it was read (a new file system made on it, whose disk keeps its
// medium) is read again; until then what was read is taken.
TEST(PlaceEnumerationOnThisMachine, ADiskIsReadAgainOnceUdevSawAnEventOfIt) {
    const auto image = UnpackFixture("ntfs/tree-512.img.xz");
    loopdisk::LoopDisk disk;
    const std::string why = disk.AttachReadOnly(image->Path());
    if (!why.empty()) GTEST_SKIP() << why;
    if (storage::ReadSysfsLine(std::filesystem::path("/sys/block") /
                               std::filesystem::path(disk.Device()).filename() / "diskseq")
            .value_or("")
            .empty())
        GTEST_SKIP() << "the kernel tells no disk sequence numbers";
    TempFolder udev;
    storage::SystemPaths paths;
    paths.udevData = udev.Path();
    struct stat st {};
    ASSERT_EQ(::stat(disk.Device().c_str(), &st), 0);
    const std::filesystem::path record =
        udev.Path() + "/b" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    std::ofstream(record) << "E:ID_FS_TYPE=ntfs\n";
    int reads = 0;
    const auto probe = [&] {
        return storage::ProbeDisk(disk.Device(), "test", [&] {
            ++reads;
            return storage::DiskProbe{};
        }, paths);
    };
    probe();
    probe();
    EXPECT_EQ(reads, 1);
    std::filesystem::last_write_time(record, std::filesystem::last_write_time(record) + std::chrono::seconds(1));
    probe();
    probe();
    EXPECT_EQ(reads, 2);
}

// A loop device whose file lies on a FUSE mount that does not answer its reads: the listing is in by its
// deadline with the device marked as not answering, and once the reads are answered a later listing
// shows it as it is.
TEST(PlaceEnumerationOnThisMachine, ALoopDeviceWhoseReadsHangIsMarkedUntilItAnswers) {
    TempFolder dir;
    const std::string image = dir.Path() + "/disk.img";
    std::ofstream(image).close();
    std::filesystem::resize_file(image, 16 * kMiB);
    HeldImage held(image, 0);
    if (!held.Why().empty()) GTEST_SKIP() << held.Why();
    loopdisk::LoopDisk disk;
    const std::string why = disk.AttachReadOnly(held.Path());
    if (!why.empty()) GTEST_SKIP() << why;
    const auto facts = std::make_shared<const storage::StorageFacts>();
    const auto mine = [&](const PlaceListing& places) -> std::optional<ScanLocation> {
        for (const ScanLocation& place : places.disks)
            if (place.m_strDevicePath == disk.Device()) return place;
        return std::nullopt;
    };
    const std::optional<ScanLocation> hung =
        mine(ListPlaces(facts, std::chrono::steady_clock::now() + kListingWait));
    ASSERT_TRUE(hung) << disk.Device() << " is not listed";
    EXPECT_TRUE(hung->m_bNotAnswering);
    EXPECT_EQ(hung->m_nSize, 16 * kMiB);

    held.Release();
    std::optional<ScanLocation> answered;
    for (int attempt = 0; attempt < 1000 && (!answered || answered->m_bNotAnswering); ++attempt) {
        if (answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answered = mine(ListPlaces(facts, std::chrono::steady_clock::now() + std::chrono::minutes(1)));
        ASSERT_TRUE(answered);
    }
    EXPECT_FALSE(answered->m_bNotAnswering);
    ASSERT_TRUE(answered->m_device);
    EXPECT_TRUE(answered->m_device->loop);
}

}  // namespace
