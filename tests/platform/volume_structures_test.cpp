// A volume's label and space read from its own structures, for each file system the machine's tools
// format (NTFS, FAT12, FAT16, FAT32, exFAT), checked against what those tools' own readers say of the
// same image once a file was written to it, and the same from the copy of the boot sector where the first
// cannot be read; and volumes whose structures lie, which leave their space unknown rather than a wrong
// one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "StorageTestSupport.h"
#include "storage/FatTable.h"
#include "storage/RawDevice.h"
#include "storage/VolumeStructures.h"
#include "support/HeldImage.h"
#include "support/TempFolder.h"

namespace {

using storage::ReadVolumeStructures;
using storage::VolumeStructureFacts;

// The standard output of a command line.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(("PATH=$PATH:/usr/sbin:/sbin " + command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The number the pattern's first group matches in `text`, blanks between its digits dropped; -1 if none.
long long Number(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return -1;
    std::string digits = m[1];
    digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
    return std::stoll(digits);
}

std::vector<uint8_t> ReadImage(const std::string& path) {
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    return bytes;
}

// The facts of an image whose first `unreadable` bytes cannot be read, nor the byte ranges (offset, length)
// of `holes`: a read that touches one fails whole.
VolumeStructureFacts Read(const std::vector<uint8_t>& image,
                          storage::VolumeDetail detail = storage::VolumeDetail::LabelAndSpace,
                          uint64_t unreadable = 0, std::vector<std::pair<uint64_t, uint64_t>> holes = {}) {
    const storage::DeviceReadFn read = [&](void* dst, uint64_t offset, uint32_t length) {
        if (offset > image.size() || length > image.size() - offset || offset < unreadable) return false;
        for (const auto& [at, bytes] : holes)
            if (offset < at + bytes && at < offset + length) return false;
        std::memcpy(dst, image.data() + offset, length);
        return true;
    };
    return ReadVolumeStructures(read, image.size(), detail);
}

struct Formatted {
    const char* name;
    uint64_t bytes;
    const char* format;  // formats "IMG"
    const char* write;   // copies "FILE" onto it; empty: nothing
    const char* label;
    const char* fileSystem;
};

// The volume's own structures against the tools' readers of the same image: its label, file system, the
// bytes its clusters cover and the free bytes, a file of 1 MiB written to it first.
TEST(VolumeStructures, TellLabelAndSpaceAsTheFileSystemsOwnToolsDo) {
    const TempFolder work;
    const std::string file = work.Path() + "/one.bin";
    std::ofstream(file, std::ios::binary) << std::string(1 << 20, 'x');
    const Formatted cases[] = {
        {"ntfs", 64 << 20, "mkntfs -q -F -f -L RB1 IMG", "ntfscp -f IMG FILE one.bin", "RB1", "NTFS"},
        {"fat32", 40 << 20, "mkfs.fat -F 32 -S 512 -s 1 -n RB3 IMG", "mcopy -i IMG FILE ::", "RB3", "FAT32"},
        {"fat16", 16 << 20, "mkfs.fat -F 16 -S 512 -s 4 -n RB4 IMG", "mcopy -i IMG FILE ::", "RB4", "FAT"},
        {"fat12", 2 << 20, "mkfs.fat -F 12 -S 512 -s 4 IMG", "mcopy -i IMG FILE ::", "", "FAT"},
        {"exfat", 16 << 20, "mkfs.exfat -L RB5 IMG", "", "RB5", "exFAT"},
    };
    for (const Formatted& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = work.Path() + "/" + c.name + ".img";
        std::ofstream(image).close();
        std::filesystem::resize_file(image, c.bytes);
        const auto command = [&](std::string line) {
            line = std::regex_replace(line, std::regex("IMG"), "'" + image + "'");
            return std::regex_replace(line, std::regex("FILE"), "'" + file + "'");
        };
        if (std::system(("PATH=$PATH:/usr/sbin:/sbin " + command(c.format) + " >/dev/null 2>&1").c_str()) !=
            0) {
            ADD_FAILURE() << "cannot format: " << command(c.format) << " (scripts/install-deps.sh --test)";
            continue;
        }
        if (*c.write)
            ASSERT_EQ(std::system((command(c.write) + " >/dev/null 2>&1").c_str()), 0) << command(c.write);

        const VolumeStructureFacts facts = Read(ReadImage(image));
        EXPECT_EQ(facts.fileSystem.fileSystem, c.fileSystem);
        EXPECT_EQ(facts.fileSystem.label, c.label);
        EXPECT_NE(facts.fileSystem.serial, 0u);
        ASSERT_TRUE(facts.totalBytes);
        long long total = -1, free = -1;
        if (std::string(c.name) == "ntfs") {
            const std::string info = Output("ntfscluster -f -i '" + image + "'");
            total = Number(info, "bytes per volume\\s*:\\s*(\\d+)");
            free = Number(info, "bytes of free space\\s*:\\s*(\\d+)");
        } else if (std::string(c.name) == "exfat") {
            const std::string info = Output("dump.exfat '" + image + "'");
            const long long cluster = Number(info, "Cluster size:\\s*(\\d+)");
            total = Number(info, "Total Clusters:\\s*(\\d+)") * cluster;
            free = Number(info, "Free Clusters:\\s*(\\d+)") * cluster;
        } else {
            // "N files, used/clusters clusters", in clusters of the sectors per cluster formatted.
            const std::string info = Output("fsck.fat -n '" + image + "'");
            const long long cluster = 512 * (std::string(c.name) == "fat32" ? 1 : 4);
            total = Number(info, "/(\\d+) clusters") * cluster;
            free = total - Number(info, "files?, (\\d+)/") * cluster;
            free = Number(Output("mdir -i '" + image + "' ::"), "([0-9 ]+) bytes free") == free ? free : -2;
        }
        ASSERT_GT(total, 0) << "the tool's answer was not understood";
        EXPECT_EQ(*facts.totalBytes, uint64_t(total));
        EXPECT_EQ(facts.freeBytes, uint64_t(free));
        if (*c.write) EXPECT_LE(facts.freeBytes + (1 << 20), *facts.totalBytes);

        // The label alone reads no allocation map.
        const VolumeStructureFacts label = Read(ReadImage(image), storage::VolumeDetail::Label);
        EXPECT_EQ(label.fileSystem.label, c.label);
        EXPECT_FALSE(label.totalBytes);

        // The boot sector unreadable, or wiped: NTFS, FAT32 and exFAT tell the same from the copy they keep
        // of it; FAT12 and FAT16 keep none, and tell nothing.
        std::vector<uint8_t> wiped = ReadImage(image);
        std::fill(wiped.begin(), wiped.begin() + 512, 0);
        const bool copied = std::string(c.name) != "fat16" && std::string(c.name) != "fat12";
        for (const VolumeStructureFacts& lost :
             {Read(ReadImage(image), storage::VolumeDetail::LabelAndSpace, 512), Read(wiped)}) {
            EXPECT_EQ(lost.fileSystem.fileSystem, copied ? c.fileSystem : "");
            EXPECT_EQ(lost.fileSystem.label, copied ? c.label : "");
            EXPECT_EQ(lost.totalBytes, copied ? facts.totalBytes : std::nullopt);
            EXPECT_EQ(lost.freeBytes, copied ? facts.freeBytes : 0);
        }
    }
}

// A FAT's sectors that its first copy cannot give are taken from the second: the usage is the whole
// volume's, be it one sector or the whole first copy that fails. Where neither copy gives a sector, the
// clusters whose entries it holds are not known to be free: a sector of free clusters' entries lost in
// both copies takes exactly those clusters off the free space, and nothing else.
TEST(VolumeStructures, FatUsageIsReadFromWhicheverCopyGivesEachSector) {
    const TempFolder work;
    const std::string file = work.Path() + "/one.bin";
    std::ofstream(file, std::ios::binary) << std::string(1 << 20, 'x');
    const struct {
        const char* format;
        uint64_t bytes;
        uint64_t clusterBytes;
        uint64_t entryBytes;
        uint64_t freeSector;  // a sector of the table whose entries are all of free clusters
    } volumes[] = {{"mkfs.fat -F 16 -S 512 -s 4 -n RB4", 16 << 20, 2048, 2, 20},
                   {"mkfs.fat -F 32 -S 512 -s 1 -n RB3", 40 << 20, 512, 4, 200}};
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.format);
        const std::string image = work.Path() + "/v.img";
        std::filesystem::remove(image);
        std::ofstream(image).close();
        std::filesystem::resize_file(image, v.bytes);
        if (std::system(
                ("PATH=$PATH:/usr/sbin:/sbin " + std::string(v.format) + " '" + image + "' >/dev/null 2>&1")
                    .c_str()) != 0)
            GTEST_SKIP() << "cannot format: " << v.format << " (scripts/install-deps.sh --test)";
        ASSERT_EQ(std::system(("mcopy -i '" + image + "' '" + file + "' :: >/dev/null 2>&1").c_str()), 0);
        const std::vector<uint8_t> bytes = ReadImage(image);
        const uint64_t reserved = bytes[0x0E] | bytes[0x0F] << 8;
        const uint64_t fatSectors = (bytes[0x16] | bytes[0x17] << 8) != 0
                                        ? uint64_t(bytes[0x16] | bytes[0x17] << 8)
                                        : uint64_t(bytes[0x24] | bytes[0x25] << 8 | bytes[0x26] << 16);
        const uint64_t first = reserved * 512, second = first + fatSectors * 512;
        const VolumeStructureFacts whole = Read(bytes);
        ASSERT_TRUE(whole.totalBytes);
        ASSERT_LE(whole.freeBytes + (1 << 20), *whole.totalBytes);

        const struct {
            const char* what;
            std::vector<std::pair<uint64_t, uint64_t>> holes;
            uint64_t lostFree;  // free bytes no longer known free
        } cases[] = {
            {"the first copy's first sector", {{first, 512}}, 0},
            {"the first copy's second sector", {{first + 512, 512}}, 0},
            {"the whole first copy", {{first, fatSectors * 512}}, 0},
            {"a sector of free clusters' entries in both copies",
             {{first + v.freeSector * 512, 512}, {second + v.freeSector * 512, 512}},
             512 / v.entryBytes * v.clusterBytes},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const VolumeStructureFacts facts = Read(bytes, storage::VolumeDetail::LabelAndSpace, 0, c.holes);
            EXPECT_EQ(facts.fileSystem.label, whole.fileSystem.label);
            EXPECT_EQ(facts.totalBytes, whole.totalBytes);
            EXPECT_EQ(facts.freeBytes, whole.freeBytes - c.lostFree);
        }
    }
}

// A table of two copies of 32 MiB read through whole-or-fail reads: each sector comes from whichever copy
// gives it, a stretch one copy lost costs one failed request, and a stretch both copies lost costs at most
// the call's budget of failed requests however long it is, what was not read then being unknown.
TEST(FatTable, EachSectorFromEitherCopyWithinOneBudgetOfFailedReads) {
    constexpr uint64_t kSectors = 65536, kFirst = 100, kPieces = kSectors / 2048;
    struct Range {
        uint64_t first, end;  // sectors of one copy
    };
    const struct {
        const char* what;
        std::vector<Range> bad[2];  // per copy
        std::vector<Range> lost;    // what neither copy gives
        bool restKnown;             // false: past the first lost sector, the rest may be unknown
        uint64_t maxFailed;
    } cases[] = {
        {"both copies dead over a long stretch",
         {{{1000, 60000}}, {{1000, 60000}}},
         {{1000, 60000}},
         false,
         storage::kFatTableFailedReads},
        {"the whole first copy dead", {{{0, kSectors}}, {}}, {}, true, kPieces},
        {"sectors each lost in one copy",
         {{{5, 6}, {3000, 3002}, {9000, 9001}}, {{6, 7}, {3002, 3003}, {9001, 9002}, {40000, 40001}}},
         {},
         true,
         storage::kFatTableFailedReads},
        {"a sector lost in both copies", {{{7, 8}}, {{7, 8}}}, {{7, 8}}, true, storage::kFatTableFailedReads},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t failed = 0;
        // Sector k of either copy holds k.
        const storage::DeviceReadFn read = [&](void* dst, uint64_t offset, uint32_t length) {
            const uint64_t sector = offset / 512, count = length / 512;
            const unsigned copy = sector - kFirst >= kSectors ? 1 : 0;
            const uint64_t first = sector - kFirst - copy * kSectors;
            for (const Range& r : c.bad[copy])
                if (first < r.end && r.first < first + count) return ++failed, false;
            for (uint64_t k = first; k < first + count; ++k)
                std::memcpy(static_cast<uint8_t*>(dst) + (k - first) * 512, &k, 8);
            return true;
        };
        std::vector<uint8_t> table(kSectors * 512, 0xEE);
        const std::vector<bool> unknown =
            storage::ReadFatTable(read, kFirst, kSectors, 2, kSectors, table.data());
        EXPECT_LE(failed, c.maxFailed);

        const auto lost = [&](uint64_t k) {
            return std::any_of(c.lost.begin(), c.lost.end(),
                               [k](const Range& r) { return k >= r.first && k < r.end; });
        };
        const uint64_t firstLost = c.lost.empty() ? kSectors : c.lost.front().first;
        uint64_t wrong = 0;
        for (uint64_t k = 0; k < kSectors; ++k) {
            const bool isUnknown = !unknown.empty() && unknown[k];
            uint64_t held = 0;
            std::memcpy(&held, &table[k * 512], 8);
            if (lost(k)     ? !isUnknown || held != 0
                : isUnknown ? c.restKnown || k < firstLost || held != 0
                            : held != k)
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// Structures that lie: the file system and its serial are still told from the boot sector, the space
// stays unknown (never read from outside the volume, never made up), and nothing reads out of bounds.
TEST(VolumeStructures, StructuresThatLieLeaveTheSpaceUnknown) {
    const TempFolder work;
    const std::string image = work.Path() + "/v.img";
    std::ofstream(image).close();
    std::filesystem::resize_file(image, 4 << 20);
    if (std::system(
            ("PATH=$PATH:/usr/sbin:/sbin mkntfs -q -F -f -L RB1 '" + image + "' >/dev/null 2>&1").c_str()))
        GTEST_SKIP() << "mkntfs is missing";
    const std::vector<uint8_t> ntfs = ReadImage(image);
    ASSERT_TRUE(Read(ntfs).totalBytes);
    std::filesystem::resize_file(image, 0);
    std::filesystem::resize_file(image, 4 << 20);
    ASSERT_EQ(
        std::system(
            ("PATH=$PATH:/usr/sbin:/sbin mkfs.fat -F 16 -s 1 -n RB4 '" + image + "' >/dev/null").c_str()),
        0);
    const std::vector<uint8_t> fat = ReadImage(image);
    ASSERT_TRUE(Read(fat).totalBytes);

    const auto put64 = [](std::vector<uint8_t>& v, size_t at, uint64_t value) {
        for (int i = 0; i < 8; ++i) v[at + i] = uint8_t(value >> (8 * i));
    };
    const struct {
        const char* what;
        std::vector<uint8_t> image;
        std::function<void(std::vector<uint8_t>&)> lie;
        const char* label;  // still told
    } cases[] = {
        {"NTFS sectors past the volume", ntfs, [&](auto& v) { put64(v, 0x28, 1ull << 40); }, ""},
        {"NTFS $MFT past the volume", ntfs, [&](auto& v) { put64(v, 0x30, 1ull << 40); }, ""},
        {"NTFS record size of 1 GiB", ntfs, [](auto& v) { v[0x40] = 0xE2; }, ""},
        {"NTFS $Bitmap's runs past the volume", ntfs,
         [](auto& v) {
             // Record 6's $DATA: its first run made one cluster at a place far past the volume's end.
             const auto u16 = [&v](size_t at) { return size_t(v[at] | v[at + 1] << 8); };
             for (size_t at = 0; at + 1024 <= v.size(); at += 1024) {
                 if (std::memcmp(&v[at], "FILE", 4) != 0 || v[at + 0x2C] != 6 || v[at + 0x2D] != 0) continue;
                 for (size_t a = at + u16(at + 0x14); a + 0x48 < at + 1024 && v[a] != 0xFF; a += u16(a + 4)) {
                     if (v[a] != 0x80 || v[a + 8] != 1) continue;
                     const size_t runs = a + u16(a + 0x20);
                     v[runs] = 0x41, v[runs + 1] = 1, std::memset(&v[runs + 2], 0x7F, 4);
                     return;
                 }
             }
             FAIL() << "no $Bitmap record";
         },
         "RB1"},
        {"FAT without sectors", fat, [](auto& v) { v[0x13] = v[0x14] = 0, std::memset(&v[0x20], 0, 4); }, ""},
        {"FAT of no size", fat, [](auto& v) { v[0x16] = v[0x17] = 0, std::memset(&v[0x24], 0, 4); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> lying = c.image;
        c.lie(lying);
        const VolumeStructureFacts facts = Read(lying);
        EXPECT_FALSE(facts.fileSystem.fileSystem.empty());
        EXPECT_NE(facts.fileSystem.serial, 0u);
        EXPECT_FALSE(facts.totalBytes);
        if (*c.label) EXPECT_EQ(facts.fileSystem.label, c.label);
    }
}

// A disk whose first sector fails (a loop device over a served file that answers EIO there): the label is
// read from the copy of the boot sector, also FAT32's, which lies in the page of the sector that fails.
TEST(VolumeStructures, AFailingBootSectorIsReadFromItsCopyOnADevice) {
    const TempFolder work;
    const struct {
        const char* format;
        const char* fileSystem;
    } cases[] = {{"mkfs.fat -F 32 -S 512 -s 1 -n RB3 IMG", "FAT32"},
                 {"mkfs.exfat -L RB3 IMG", "exFAT"},
                 {"mkntfs -q -F -f -L RB3 IMG", "NTFS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileSystem);
        const std::string image = work.Path() + "/v.img";
        std::ofstream(image).close();
        std::filesystem::resize_file(image, 0);
        std::filesystem::resize_file(image, 40 << 20);
        const std::string format = std::regex_replace(c.format, std::regex("IMG"), "'" + image + "'");
        if (std::system(("PATH=$PATH:/usr/sbin:/sbin " + format + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "cannot format: " << format;
        HeldImage served(image, HeldImage::kNoHold);
        if (!served.Why().empty()) GTEST_SKIP() << served.Why();
        served.Fail(0, 512);
        storage_test::LoopDevice loop(served.Path());
        if (loop.Path().empty()) GTEST_SKIP() << loop.Error();
        uint32_t error = 0;
        const std::shared_ptr<storage::RawDevice> device =
            storage::RawDevice::OpenHostPath(loop.Path(), &error);
        ASSERT_TRUE(device) << error;
        const VolumeStructureFacts facts =
            ReadVolumeStructures(*device, 0, 40 << 20, storage::VolumeDetail::Label);
        EXPECT_EQ(facts.fileSystem.fileSystem, c.fileSystem);
        EXPECT_EQ(facts.fileSystem.label, "RB3");
    }
}

// The first sector is read with the copies of the boot sector near the volume's start, in one piece; where
// it names no file system, those at the end are read in another: a disk with latency costs a round trip per
// request. Where a piece cannot be read whole, the first sector is read alone and each copy on its own, and
// a failing sector beside them is asked only with the piece.
TEST(VolumeStructures, BootSectorCopiesAreReadInOnePieceAtEachEnd) {
    const TempFolder work;
    const auto format = [&](const char* name, const char* command) {
        const std::string image = work.Path() + "/" + name + ".img";
        std::ofstream(image).close();
        std::filesystem::resize_file(image, 40 << 20);
        const std::string line = std::regex_replace(command, std::regex("IMG"), "'" + image + "'");
        if (std::system(("PATH=$PATH:/usr/sbin:/sbin " + line + " >/dev/null 2>&1").c_str()) != 0) return image + "?";
        std::vector<uint8_t> bytes = ReadImage(image);
        std::fill(bytes.begin(), bytes.begin() + 512, 0);  // the first sector names nothing
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return image;
    };
    const std::string fat32 = format("fat32", "mkfs.fat -F 32 -S 512 -s 1 IMG");
    const std::string ntfs = format("ntfs", "mkntfs -q -F -f IMG");
    for (const std::string& image : {fat32, ntfs})
        if (image.back() == '?') GTEST_SKIP() << "cannot format " << image;
    constexpr uint64_t kVolume = 40 << 20;
    constexpr uint32_t kPage = 4096, kHead = 13 * kPage;  // a page; the piece near the start
    const struct {
        const char* what;
        std::string image;
        uint64_t failing;  // a sector that fails (0: none)
        std::vector<std::pair<uint64_t, uint32_t>> reads;  // the places and lengths asked, in order
        uint64_t found;
    } cases[] = {
        {"FAT32's copy near the start", fat32, 0, {{0, kHead}}, 6 * 512},
        {"NTFS's copy at the end", ntfs, 0, {{0, kHead}, {kVolume - kPage, kPage}}, kVolume - 512},
        {"a sector failing beside the copies", fat32, 20, {{0, kHead}, {0, 512}, {6 * 512, 512}}, 6 * 512},
        {"the first sector failing", fat32, 1, {{0, kHead}, {0, 512}, {6 * 512, 512}}, 6 * 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = ReadImage(c.image);
        std::vector<std::pair<uint64_t, uint32_t>> reads;
        const storage::DeviceReadFn read = [&](void* dst, uint64_t offset, uint32_t length) {
            reads.emplace_back(offset, length);
            const uint64_t bad = c.failing == 1 ? 0 : c.failing * 512;
            if (c.failing != 0 && offset <= bad && bad < offset + length) return false;
            std::memcpy(dst, bytes.data() + offset, length);
            return true;
        };
        const storage::BootSector boot = storage::ReadBootSector(read, kVolume);
        EXPECT_TRUE(boot.found);
        EXPECT_EQ(boot.offset, c.found);
        EXPECT_EQ(reads, c.reads);
    }
}

}  // namespace
