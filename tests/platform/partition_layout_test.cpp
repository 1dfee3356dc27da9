// Tests of the partition-layout reader: MBR tables with extended and logical partitions, GPT tables with
// their backup, and hostile tables (looping EBR chains, absurd counts, sizes and offsets). Real tables
// are written by sfdisk into sparse temporary images; hostile ones are built byte by byte.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StorageTestSupport.h"
#include "storage/PartitionLayout.h"
#include "storage/RawDevice.h"
#include "support/TempImage.h"

using namespace storage;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

bool HaveSfdisk() {
    return std::system(
               "command -v sfdisk >/dev/null 2>&1 || test -x /usr/sbin/sfdisk || test -x /sbin/sfdisk") == 0;
}

// Writes a partition table into the image with sfdisk (a regular file: no root needed).
void Sfdisk(const TempImage& image, const std::string& script, const std::string& options = "") {
    TempImage scriptFile(0);
    scriptFile.Write(0, std::vector<uint8_t>(script.begin(), script.end()));
    const std::string command = "PATH=\"$PATH:/usr/sbin:/sbin\" sfdisk -q --no-reread --no-tell-kernel " +
                                options + " '" + image.Path() + "' < '" + scriptFile.Path() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::vector<uint8_t> ReadBytes(const TempImage& image, uint64_t offset, size_t length) {
    std::vector<uint8_t> out(length);
    std::ifstream in(image.Path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
    return out;
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint64_t Get64(const std::vector<uint8_t>& b, size_t at) {
    return Get32(b, at) | static_cast<uint64_t>(Get32(b, at + 4)) << 32;
}

// A 512-byte table sector (MBR or EBR) with its signature.
std::vector<uint8_t> TableSector() {
    std::vector<uint8_t> s(512);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}
void PutEntry(std::vector<uint8_t>& s, int slot, uint8_t type, uint32_t start, uint32_t count,
              uint8_t boot = 0) {
    const size_t e = 446 + 16 * slot;
    s[e] = boot;
    s[e + 4] = type;
    Put32(s, e + 8, start);
    Put32(s, e + 12, count);
}

struct Expected {
    uint64_t startLba;
    uint64_t sectors;
    uint8_t type;
};

void ExpectPartitions(const DriveLayout& layout, const std::vector<Expected>& expected) {
    ASSERT_EQ(layout.partitions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(layout.partitions[i].startingOffset, expected[i].startLba * 512) << i;
        EXPECT_EQ(layout.partitions[i].length, expected[i].sectors * 512) << i;
        EXPECT_EQ(layout.partitions[i].mbrType, expected[i].type) << i;
    }
}

DriveLayout LayoutOf(const TempImage& image) {
    uint32_t err = 0;
    const std::shared_ptr<RawDevice> device = RawDevice::OpenHostPath(image.Path(), &err);
    EXPECT_TRUE(device) << err;
    if (!device) return {};
    const std::optional<DriveLayout> layout = QueryDriveLayout(*device);
    EXPECT_TRUE(layout);
    return layout.value_or(DriveLayout{});
}

// Reads from the image file and records the largest read asked for.
struct RecordingReader {
    const TempImage& image;
    uint32_t largest = 0;
    DeviceReadFn Fn() {
        return [this](void* dst, uint64_t offset, uint32_t length) {
            largest = std::max(largest, length);
            const std::vector<uint8_t> bytes = ReadBytes(image, offset, length);
            std::memcpy(dst, bytes.data(), length);
            return true;
        };
    }
};

// Edits one GPT copy (header at headerLba) and writes it back with its CRCs made right again, unless
// the editor asks to keep a stale header CRC.
struct GptCopy {
    std::vector<uint8_t> header;
    std::vector<uint8_t> entries;
    bool fixHeaderCrc = true;
    bool fixArrayCrc = true;
};
void EditGpt(TempImage& image, uint64_t headerLba, const std::function<void(GptCopy&)>& edit) {
    GptCopy copy;
    copy.header = ReadBytes(image, headerLba * 512, 512);
    const uint64_t entriesLba = Get64(copy.header, 72);
    copy.entries =
        ReadBytes(image, entriesLba * 512, size_t(Get32(copy.header, 80)) * Get32(copy.header, 84));
    edit(copy);
    if (copy.fixArrayCrc) Put32(copy.header, 88, Crc32(copy.entries.data(), copy.entries.size()));
    if (copy.fixHeaderCrc) {
        Put32(copy.header, 16, 0);
        Put32(copy.header, 16, Crc32(copy.header.data(), 92));
    }
    image.WriteAtLba(Get64(copy.header, 72), copy.entries);
    image.WriteAtLba(headerLba, copy.header);
}

class GptImage : public ::testing::Test {
protected:
    static constexpr uint64_t kSectors = 64 * kMiB / 512;
    void SetUp() override {
        if (!HaveSfdisk()) GTEST_SKIP() << "needs sfdisk";
    }
    static std::unique_ptr<TempImage> Make() {
        auto image = std::make_unique<TempImage>(64 * kMiB);
        Sfdisk(*image,
               "label: gpt\n"
               "start=2048, size=4096, type=L, name=one\n"
               "start=8192, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
               "img5 : start=20480, size=2048, type=L\n");  // entries 3 and 4 stay unused
        return image;
    }
    const std::vector<Expected> original = {{2048, 4096, 0}, {8192, 8192, 0}, {20480, 2048, 0}};
};

}  // namespace

TEST(PartitionLayout, MbrListsPrimariesThenLogicalsInChainOrder) {
    if (!HaveSfdisk()) GTEST_SKIP() << "needs sfdisk";
    TempImage image(64 * kMiB);
    Sfdisk(image,
           "label: dos\n"
           "start=2048, size=4096, type=83\n"
           "start=8192, size=40960, type=5\n"
           "start=49152, size=2048, type=7\n"
           "start=16384, size=8192, type=7\n"  // logical partitions, in chain order
           "start=10240, size=4096, type=b\n");
    const DriveLayout layout = LayoutOf(image);
    EXPECT_EQ(layout.style, PartitionStyle::Mbr);
    // The extended partition is a container and is not listed.
    ExpectPartitions(layout,
                     {{2048, 4096, 0x83}, {49152, 2048, 0x07}, {16384, 8192, 0x07}, {10240, 4096, 0x0B}});
}

TEST_F(GptImage, ListsUsedEntriesInTableOrderWithTheirTypes) {
    const auto image = Make();
    const DriveLayout layout = LayoutOf(*image);
    EXPECT_EQ(layout.style, PartitionStyle::Gpt);
    ExpectPartitions(layout, original);
    // Type GUIDs as stored (mixed-endian): Linux data, then basic data.
    const std::array<uint8_t, 16> linux = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                           0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
    const std::array<uint8_t, 16> basic = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                           0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    ASSERT_EQ(layout.partitions.size(), 3u);
    EXPECT_EQ(layout.partitions[0].gptType, linux);
    EXPECT_EQ(layout.partitions[1].gptType, basic);
}

// The primary header is preferred; when it or its entry array fails its CRC the backup at the disk's last
// sector is read instead. The first two cases prove the point: a primary pointing at a forged but intact
// array is believed with a right header CRC and refused with a stale one.
TEST_F(GptImage, FallsBackToTheBackupWhenThePrimaryFailsItsCrc) {
    const auto forge = [](bool headerCrcRight) {
        return [headerCrcRight](TempImage& image) {
            EditGpt(image, 1, [&](GptCopy& gpt) {
                Put64(gpt.entries, 32, 50000);  // entry 0 moved
                Put64(gpt.entries, 40, 50999);
                Put64(gpt.header, 72, 100);  // the array now at LBA 100
                gpt.fixHeaderCrc = headerCrcRight;
            });
        };
    };
    const struct {
        const char* what;
        std::function<void(TempImage&)> edit;
        std::vector<Expected> expected;
    } cases[] = {
        {"a primary header with a right CRC",
         forge(true),
         {{50000, 1000, 0}, {8192, 8192, 0}, {20480, 2048, 0}}},
        {"a primary header with a stale CRC", forge(false), original},
        {"a damaged primary entry array",
         [](TempImage& image) {
             EditGpt(image, 1, [](GptCopy& gpt) {
                 gpt.entries[32] ^= 1;
                 gpt.fixArrayCrc = false;
             });
         },
         original},
        {"a wiped primary header", [](TempImage& image) { image.WriteAtLba(1, std::vector<uint8_t>(512)); },
         original},
        {"both headers wiped",
         [](TempImage& image) {
             image.WriteAtLba(1, std::vector<uint8_t>(512));
             image.WriteAtLba(kSectors - 1, std::vector<uint8_t>(512));
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = Make();
        c.edit(*image);
        const DriveLayout layout = LayoutOf(*image);
        EXPECT_EQ(layout.style, PartitionStyle::Gpt);
        ExpectPartitions(layout, c.expected);
    }
}

// Header fields that would size a read or an allocation are bounded: such a primary is refused (the intact
// backup answers) and nothing larger than the bound is ever read.
TEST_F(GptImage, AbsurdHeaderValuesAreRefused) {
    const struct {
        const char* what;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"entry count", 80, 0xFFFFFFFF},
        {"entry size 0", 84, 0},
        {"huge entry size", 84, 0x80000000},
        {"odd entry size", 84, 130},
        {"huge header size", 12, 0xFFFFFFFF},
        {"header size too small", 12, 8},
        {"array beyond the disk (low word)", 72, 0xFFFFFF00},
        {"array beyond the disk (high word)", 76, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = Make();
        EditGpt(*image, 1, [&](GptCopy& gpt) {
            Put32(gpt.header, c.offset, c.value);
            gpt.fixArrayCrc = false;
            gpt.entries.clear();  // only the header is written back
        });
        RecordingReader reader{*image};
        ExpectPartitions(ReadDriveLayout(reader.Fn(), 64 * kMiB, 512), original);
        EXPECT_LE(reader.largest, 1u << 20);
    }
}

TEST_F(GptImage, EntriesBeyondTheDiskAreSkippedOrCut) {
    const auto image = Make();
    for (uint64_t lba : {uint64_t(1), kSectors - 1}) {
        EditGpt(*image, lba, [](GptCopy& gpt) {
            Put64(gpt.entries, 0 * 128 + 40, ~0ull);          // reaches past the end: cut there
            Put64(gpt.entries, 1 * 128 + 32, kSectors + 10);  // starts beyond the end: skipped
            Put64(gpt.entries, 1 * 128 + 40, kSectors + 20);
            Put64(gpt.entries, 4 * 128 + 32, 30000);  // ends before it starts: skipped
            Put64(gpt.entries, 4 * 128 + 40, 29999);
        });
    }
    ExpectPartitions(LayoutOf(*image), {{2048, kSectors - 2048, 0}});
}

TEST(PartitionLayout, MbrEntriesBeyondTheDeviceAreSkippedOrCut) {
    TempImage image(8 * kMiB);  // 16384 sectors
    std::vector<uint8_t> mbr = TableSector();
    PutEntry(mbr, 0, 0x07, 2048, 100000, 0x80);  // cut at the end
    PutEntry(mbr, 1, 0x0C, 20000, 10);           // beyond the end: skipped
    PutEntry(mbr, 2, 0x83, 4096, 0);             // empty: skipped
    PutEntry(mbr, 3, 0x00, 8192, 100);           // unused slot
    image.WriteAtLba(0, mbr);
    ExpectPartitions(LayoutOf(image), {{2048, 16384 - 2048, 0x07}});
}

// An EBR chain is followed with a visited set and a length bound; whatever the chain says, the walk ends
// and lists each logical partition once, at most 128 partitions in all.
TEST(PartitionLayout, EbrChainsThatLoopOrRunOnAreBounded) {
    constexpr uint32_t kExt = 2048;
    const auto ebr = [](uint32_t logicalStart, uint32_t logicalCount, uint32_t nextRel) {
        std::vector<uint8_t> s = TableSector();
        PutEntry(s, 0, 0x83, logicalStart, logicalCount);
        if (nextRel != 0xFFFFFFFF) PutEntry(s, 1, 0x05, nextRel, 100);
        return s;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ebrs;  // (LBA, sector)
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        {"two EBRs linked back to the first",
         {{kExt, ebr(64, 100, 1000)}, {kExt + 1000, ebr(64, 200, 0)}},
         {{kExt + 64, 100, 0x83}, {kExt + 1064, 200, 0x83}}},
        {"an EBR linked to itself", {{kExt, ebr(64, 100, 0)}}, {{kExt + 64, 100, 0x83}}},
        {"a link out of the extended partition", {{kExt, ebr(64, 100, 900000)}}, {{kExt + 64, 100, 0x83}}},
        {"a link to a sector without a signature",
         {{kExt, ebr(64, 100, 500)}, {kExt + 500, std::vector<uint8_t>(512)}},
         {{kExt + 64, 100, 0x83}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempImage image(64 * kMiB);
        std::vector<uint8_t> mbr = TableSector();
        PutEntry(mbr, 0, 0x05, kExt, 100000);
        image.WriteAtLba(0, mbr);
        for (const auto& [lba, sector] : c.ebrs) image.WriteAtLba(lba, sector);
        ExpectPartitions(LayoutOf(image), c.expected);
    }

    // A chain of 300 logical partitions behind one primary: 128 listed.
    TempImage image(64 * kMiB);
    std::vector<uint8_t> mbr = TableSector();
    PutEntry(mbr, 0, 0x07, 100, 100);
    PutEntry(mbr, 1, 0x0F, kExt, 300 * 100);
    image.WriteAtLba(0, mbr);
    for (uint32_t i = 0; i < 300; ++i) image.WriteAtLba(kExt + i * 100, ebr(1, 99, (i + 1) * 100));
    const DriveLayout layout = LayoutOf(image);
    ASSERT_EQ(layout.partitions.size(), kMaxLayoutPartitions);
    EXPECT_EQ(layout.partitions[0].startingOffset, 100u * 512);
    EXPECT_EQ(layout.partitions.back().startingOffset, uint64_t(kExt + 126 * 100 + 1) * 512);
}

// A disk whose first sector fails still lists its partitions from whichever GPT copy reads, in the sector
// size its header tells for an image; with neither copy readable it has no table.
TEST_F(GptImage, ListsTheGptWhenTheFirstSectorCannotBeRead) {
    const auto image = Make();
    struct Range {
        uint64_t first, end;  // bytes
    };
    const struct {
        const char* what;
        std::vector<Range> failing;
        std::vector<Expected> expected;
    } cases[] = {
        {"the first sector", {{0, 512}}, original},
        {"the first sector and the primary table", {{0, 34 * 512}}, original},
        {"the first sector and the backup header",
         {{0, 512}, {(kSectors - 1) * 512, kSectors * 512}},
         original},
        {"the first sector and both tables", {{0, 34 * 512}, {(kSectors - 33) * 512, kSectors * 512}}, {}},
    };
    for (const auto& c : cases) {
        for (const uint32_t sectorSize : {512u, kSectorSizeFromTable}) {
            SCOPED_TRACE(std::string(c.what) + (sectorSize == 512 ? ", 512-byte sectors" : ", an image"));
            RecordingReader recorder{*image};
            const DeviceReadFn read = [&](void* dst, uint64_t offset, uint32_t length) {
                for (const Range& r : c.failing)
                    if (offset < r.end && offset + length > r.first) return false;
                return recorder.Fn()(dst, offset, length);
            };
            const DriveLayout layout = ReadDriveLayout(read, 64 * kMiB, sectorSize);
            EXPECT_EQ(layout.style, c.expected.empty() ? PartitionStyle::Raw : PartitionStyle::Gpt);
            ExpectPartitions(layout, c.expected);
        }
    }
}

TEST(PartitionLayout, NoTableGivesARawLayout) {
    TempImage image(8 * kMiB);
    std::vector<uint8_t> volume = TableSector();  // a volume's boot sector: code where the flags would be
    PutEntry(volume, 0, 0x07, 2048, 4096, 0x12);
    const struct {
        const char* what;
        std::vector<uint8_t> sector0;
        bool readable;
        uint64_t size;
    } cases[] = {
        {"zeros", std::vector<uint8_t>(512), true, 8 * kMiB},
        {"a volume boot sector", volume, true, 8 * kMiB},
        {"an unreadable first sector", TableSector(), false, 8 * kMiB},
        {"no size", TableSector(), true, 0},
    };
    for (const auto& c : cases) {
        image.WriteAtLba(0, c.sector0);
        RecordingReader recorder{image};
        const DeviceReadFn read =
            c.readable ? recorder.Fn() : DeviceReadFn([](void*, uint64_t, uint32_t) { return false; });
        const DriveLayout layout = ReadDriveLayout(read, c.size, 512);
        EXPECT_EQ(layout.style, PartitionStyle::Raw) << c.what;
        EXPECT_TRUE(layout.partitions.empty()) << c.what;
    }
}

// A GPT of a disk of diskBytes bytes with sectors of unit bytes: protective MBR, primary header in the
// second sector with its 128-entry array behind it, backup array and header at the end. Each partition is
// (first sector, sector count), of the basic data type.
void WriteGpt(TempImage& image, uint64_t diskBytes, uint32_t unit,
              const std::vector<std::pair<uint64_t, uint64_t>>& partitions) {
    const uint64_t sectors = diskBytes / unit, arraySectors = 128 * 128 / unit;
    std::vector<uint8_t> mbr = TableSector();
    PutEntry(mbr, 0, 0xEE, 1, uint32_t(std::min<uint64_t>(sectors - 1, 0xFFFFFFFF)));
    image.Write(0, mbr);
    std::vector<uint8_t> entries(128 * 128);
    const uint8_t basic[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                               0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    for (size_t i = 0; i < partitions.size(); ++i) {
        std::memcpy(&entries[i * 128], basic, 16);
        entries[i * 128 + 16] = uint8_t(i + 1);  // unique GUID
        Put64(entries, i * 128 + 32, partitions[i].first);
        Put64(entries, i * 128 + 40, partitions[i].first + partitions[i].second - 1);
    }
    for (const bool backup : {false, true}) {
        const uint64_t self = backup ? sectors - 1 : 1, other = backup ? 1 : sectors - 1;
        const uint64_t array = backup ? sectors - 1 - arraySectors : 2;
        std::vector<uint8_t> header(unit);
        std::memcpy(header.data(), "EFI PART", 8);
        Put32(header, 8, 0x00010000);
        Put32(header, 12, 92);
        Put64(header, 24, self);
        Put64(header, 32, other);
        Put64(header, 40, 2 + arraySectors);
        Put64(header, 48, sectors - 2 - arraySectors);
        header[56] = 0x42;  // disk GUID
        Put64(header, 72, array);
        Put32(header, 80, 128);
        Put32(header, 84, 128);
        Put32(header, 88, Crc32(entries.data(), entries.size()));
        Put32(header, 16, Crc32(header.data(), 92));
        image.Write(array * unit, entries);
        image.Write(self * unit, header);
    }
}

// Disks with 4096-byte logical sectors: their tables count in 4 KiB units. An image file has no sector
// size to ask, so the table tells: a GPT header at byte 4096, or an MBR whose entries reach boot sectors
// only in 4 KiB units. A block device's own sector size is taken as it stands. (Read in 512-byte units,
// as before, such a disk showed no partition at all.)
TEST(PartitionLayout, TablesOfDisksWith4096ByteSectors) {
    constexpr uint64_t kDisk = 64 * kMiB;
    const auto gpt = [](uint32_t unit) {
        return [unit](TempImage& image) { WriteGpt(image, kDisk, unit, {{256, 2048}, {4096, 1024}}); };
    };
    // An MBR with a primary at 256 and an extended partition at 2304 whose EBR (at 2304 in the table's
    // units) names a logical partition 256 sectors further on.
    const auto mbr = [](uint32_t unit, uint32_t secondStart) {
        return [unit, secondStart](TempImage& image) {
            std::vector<uint8_t> table = TableSector();
            PutEntry(table, 0, 0x0C, 256, 2048);
            PutEntry(table, 1, 0x05, secondStart, 4096);
            image.Write(0, table);
            std::vector<uint8_t> ebr = TableSector();
            PutEntry(ebr, 0, 0x07, 256, 1024);
            image.Write(uint64_t(secondStart) * unit, ebr);
        };
    };
    struct Partition {
        uint64_t start, count;  // in units of the case's unit
    };
    const struct {
        const char* what;
        std::function<void(TempImage&)> write;
        uint32_t written;              // the sector size the table was written in
        std::vector<uint64_t> bootAt;  // bytes where a volume boot sector is placed
        uint32_t unit;                 // the sector size the image's table is read in
        PartitionStyle style;
        std::vector<Partition> expected;
    } cases[] = {
        {"GPT", gpt(4096), 4096, {}, 4096, PartitionStyle::Gpt, {{256, 2048}, {4096, 1024}}},
        {"GPT without its primary header",
         [&](TempImage& image) {
             gpt(4096)(image);
             image.Write(4096, std::vector<uint8_t>(4096));
         },
         4096,
         {},
         4096,
         PartitionStyle::Gpt,
         {{256, 2048}, {4096, 1024}}},
        {"GPT of 512-byte sectors", gpt(512), 512, {}, 512, PartitionStyle::Gpt, {{256, 2048}, {4096, 1024}}},
        {"MBR with boot sectors in 4 KiB units",
         mbr(4096, 2304),
         4096,
         {256 * 4096},
         4096,
         PartitionStyle::Mbr,
         {{256, 2048}, {2560, 1024}}},
        {"MBR in 4 KiB units with nothing formatted: nothing tells, 512 it is",
         [&](TempImage& image) {
             mbr(4096, 2304)(image);
             image.Write(2304 * 4096, std::vector<uint8_t>(512));  // no EBR either
         },
         4096,
         {},
         512,
         PartitionStyle::Mbr,
         {{256, 2048}}},
        {"MBR in 512-byte units, with boot sectors at both readings",
         mbr(512, 2304),
         512,
         {256 * 512, 256 * 4096},
         512,
         PartitionStyle::Mbr,
         {{256, 2048}, {2560, 1024}}},
        {"MBR whose entries would start beyond the disk in 4 KiB units",
         mbr(512, 30000),
         512,
         {256 * 4096},
         512,
         PartitionStyle::Mbr,
         {{256, 2048}, {30256, 1024}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempImage image(kDisk);
        c.write(image);
        for (const uint64_t at : c.bootAt) {
            std::vector<uint8_t> boot = TableSector();
            boot[0] = 0xEB;
            boot[446] = 0x12;  // code where the boot flags of a table would be
            image.Write(at, boot);
        }

        const DriveLayout layout = LayoutOf(image);
        EXPECT_EQ(layout.style, c.style);
        EXPECT_EQ(layout.sectorSize, c.unit);
        ASSERT_EQ(layout.partitions.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(layout.partitions[i].startingOffset, c.expected[i].start * c.unit) << i;
            EXPECT_EQ(layout.partitions[i].length, c.expected[i].count * c.unit) << i;
        }

        // A block device reporting the sector size the table was written in reads it the same way.
        if (c.unit == c.written) {
            RecordingReader reader{image};
            const DriveLayout asDevice = ReadDriveLayout(reader.Fn(), kDisk, c.written);
            EXPECT_EQ(asDevice.sectorSize, c.written);
            ASSERT_EQ(asDevice.partitions.size(), layout.partitions.size());
            for (size_t i = 0; i < layout.partitions.size(); ++i)
                EXPECT_EQ(asDevice.partitions[i].startingOffset, layout.partitions[i].startingOffset);
        }
    }
}

// A loop device with 4096-byte sectors reports them, and its GPT is read in them.
TEST(PartitionLayout, BlockDeviceTablesCountInTheSectorsItReports) {
    TempImage image(64 * kMiB);
    WriteGpt(image, 64 * kMiB, 4096, {{256, 2048}});
    storage_test::LoopDevice loop(image.Path(), 4096);
    if (loop.Path().empty()) GTEST_SKIP() << "needs a loop device (root): " << loop.Error();
    uint32_t err = 0;
    const std::shared_ptr<RawDevice> device = RawDevice::OpenHostPath(loop.Path(), &err);
    ASSERT_TRUE(device) << err;
    ASSERT_EQ(device->QueryGeometry().value_or(Geometry{}).sectorSize, 4096u);
    const std::optional<DriveLayout> layout = QueryDriveLayout(*device);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->sectorSize, 4096u);
    ASSERT_EQ(layout->partitions.size(), 1u);
    EXPECT_EQ(layout->partitions[0].startingOffset, 256u * 4096);
    EXPECT_EQ(layout->partitions[0].length, 2048u * 4096);
}

TEST(PartitionLayout, Crc32MatchesTheKnownCheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
}
