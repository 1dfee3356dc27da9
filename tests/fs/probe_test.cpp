// The file-system probe and dispatch over the fixture volumes, with boot sectors wiped so that the
// backups must be found.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/DiskReader.h"
#include "fs/FileSystemProbe.h"
#include "storage/FaultInjection.h"
#include "storage/VolumeStructures.h"
#include "support/Fixture.h"

using namespace belkor;  // the engine's own units under test

namespace {

struct Volume {
    const char* fixture;
    uint32_t kind;
};

const Volume kVolumes[] = {
    {"exfat/exfat-tree.img.xz", kPartExfat},
    {"fat/fat16.img.xz", kPartFat16},
    {"fat/fat32.img.xz", kPartFat32},
    {"ntfs/tree-4k.img.xz", kPartNtfs},
};

uint64_t Sectors(DiskReader& reader) { return reader.LastReadableSector() + 1; }

TEST(FileSystemProbe, OpensAndBuildsEachFixtureVolume) {
    for (const Volume& v : kVolumes) {
        auto image = UnpackFixture(v.fixture);
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(image->WidePath())) << v.fixture;
        EXPECT_EQ(ProbeFileSystem(&reader, 0), v.kind) << v.fixture;

        std::unique_ptr<PartInfo> part;
        ASSERT_TRUE(OpenPartition(&reader, 0, part, Sectors(reader))) << v.fixture;
        EXPECT_EQ(part->kind, v.kind);
        int calls = 0;
        EXPECT_TRUE(BuildPartitionTree(&reader, part.get(), [&](const ParseProgress&) { return ++calls, 1; }, false,
                                       false))
            << v.fixture;
        EXPECT_GT(part->fileCount, 0u) << v.fixture;
        EXPECT_GT(calls, 0) << v.fixture;

        VolumeAllocationBitmap bitmap;
        EXPECT_TRUE(ReadVolumeAllocationBitmap(&reader, 0, bitmap)) << v.fixture;
        EXPECT_GT(bitmap.clusterCount, 0u) << v.fixture;
    }
}

// A wiped boot sector: FAT keeps a backup 6 sectors on, exFAT 12, NTFS at the volume's last sector
// (found only when the caller knows the volume's length).
TEST(FileSystemProbe, WipedBootSectorsOpenFromTheirBackups) {
    for (const Volume& v : kVolumes) {
        if (v.kind == kPartFat16) continue;  // FAT16 keeps no backup boot sector
        auto image = UnpackFixture(v.fixture);
        image->Write(0, std::vector<uint8_t>(512, 0));
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(image->WidePath()));
        EXPECT_EQ(ProbeFileSystem(&reader, 0), uint32_t(kPartNone)) << v.fixture;

        std::unique_ptr<PartInfo> part;
        ASSERT_TRUE(OpenPartition(&reader, 0, part, Sectors(reader))) << v.fixture;
        EXPECT_EQ(part->kind, v.kind) << v.fixture;
        EXPECT_TRUE(BuildPartitionTree(&reader, part.get(), nullptr, false, false)) << v.fixture;
        EXPECT_GT(part->fileCount, 0u) << v.fixture;

        if (v.kind == kPartNtfs) {
            EXPECT_FALSE(OpenPartition(&reader, 0, part, 0)) << "the last sector needs the length";
            EXPECT_FALSE(OpenPartition(&reader, 0, part, 1));
            EXPECT_EQ(part, nullptr);
        }
    }
}

std::vector<uint8_t> Bytes(const TempImage& image) {
    std::ifstream in(image.Path(), std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// A disk whose volume starts at LBA 2048 (as partitioning tools place the first one) and whose boot sector
// cannot be read: a scan that meets the copy of it takes the volume to start where it does, opens it from
// the copy, and loses that one sector alone. The copy of a readable volume is that volume's too; a copy
// without its volume's tables before it, or a first sector, stays where it is.
TEST(FileSystemProbe, TheCopyOfAnUnreadableBootSectorOpensItsVolume) {
    constexpr uint64_t kStart = 2048;
    for (const Volume& v : kVolumes) {
        if (v.kind == kPartFat16) continue;  // FAT16 keeps no copy
        SCOPED_TRACE(v.fixture);
        const std::vector<uint8_t> volume = Bytes(*UnpackFixture(v.fixture));
        const uint64_t copy = kStart + storage::BootSectorCopyOffset(volume.data()) / 512;
        ASSERT_GT(copy, kStart);
        const std::vector<uint8_t> boot(volume.begin(), volume.begin() + 512);
        TempImage disk(kStart * 512 + volume.size());
        disk.WriteAtLba(kStart, volume);
        TempImage copyAlone(kStart * 512 + volume.size());
        copyAlone.WriteAtLba(copy, boot);
        // NTFS keeps its copy in the volume's last sector: opening it needs the volume's length.
        const uint64_t sectors = v.kind == kPartNtfs ? copy - kStart + 1 : 0;

        DiskReader whole;
        ASSERT_TRUE(whole.OpenDevice(disk.WidePath()));
        EXPECT_EQ(VolumeStartOfBootSector(&whole, copy, boot.data()), kStart);
        EXPECT_EQ(VolumeStartOfBootSector(&whole, kStart, boot.data()), kStart);
        std::unique_ptr<PartInfo> undamaged;
        ASSERT_TRUE(OpenPartition(&whole, kStart, undamaged, sectors));
        ASSERT_TRUE(BuildPartitionTree(&whole, undamaged.get(), nullptr, false, false));

        storage::FaultRule rule;
        rule.path = disk.Path();
        rule.offsetBegin = kStart * 512;
        rule.offsetEnd = kStart * 512 + 512;
        storage::ScopedFaults faults(rule);
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(disk.WidePath()));
        EXPECT_EQ(VolumeStartOfBootSector(&reader, copy, boot.data()), kStart);
        EXPECT_EQ(VolumeStartOfBootSector(&reader, kStart, boot.data()), kStart);
        std::unique_ptr<PartInfo> part;
        ASSERT_TRUE(OpenPartition(&reader, kStart, part, sectors));
        EXPECT_EQ(part->kind, v.kind);
        ASSERT_TRUE(BuildPartitionTree(&reader, part.get(), nullptr, false, false));
        EXPECT_EQ(part->fileCount.load(), undamaged->fileCount.load());
        EXPECT_EQ(reader.UnreadableSectors(), 1u) << "the boot sector alone";

        DiskReader alone;
        ASSERT_TRUE(alone.OpenDevice(copyAlone.WidePath()));
        EXPECT_EQ(VolumeStartOfBootSector(&alone, copy, boot.data()), copy);
    }
}

TEST(FileSystemProbe, TypeStringsAndRefusals) {
    TempImage image(uint64_t(64 * 512));
    std::vector<uint8_t> sector(512, 0);
    std::memcpy(sector.data() + 3, "NTFS    ", 8);  // no 0x55AA, no sane fields
    image.WriteAtLba(0, sector);
    std::vector<uint8_t> decoy(512, 0);
    std::memcpy(decoy.data() + 3, "EXFAT   ", 8);
    image.WriteAtLba(16 + 6, decoy);  // an exFAT type string where a FAT backup would be does not stop the search

    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));
    EXPECT_EQ(ProbeFileSystem(&reader, 0), uint32_t(kPartNtfs));
    EXPECT_EQ(ProbeFileSystem(nullptr, 0), uint32_t(kPartNone));

    std::unique_ptr<PartInfo> part;
    EXPECT_FALSE(OpenPartition(&reader, 0, part, 64)) << "the type string alone opens nothing";
    EXPECT_FALSE(OpenPartition(&reader, 16, part, 30));
    EXPECT_FALSE(OpenPartition(nullptr, 0, part, 64));

    struct Virtual : PartInfo {
        bool IsSectorFree(uint64_t) const override { return true; }
    } virtualPart;
    for (uint32_t kind : {uint32_t(kPartNone), uint32_t(kPartSignature), uint32_t(kPartFat32)}) {
        virtualPart.kind = kind;  // a kind that does not match the object's class is refused too
        EXPECT_FALSE(BuildPartitionTree(&reader, &virtualPart, nullptr, false, false)) << kind;
    }
    VolumeAllocationBitmap bitmap;
    EXPECT_FALSE(ReadVolumeAllocationBitmap(&reader, 16, bitmap));
}

}  // namespace
