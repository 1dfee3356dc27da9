/*
 * Checks the functions that decide from raw bytes whether a sector holds FAT directory entries,
 * exFAT directory entries or part of a FAT32 table, and what record they derive from it. Builders
 * compose entries byte by byte, Join and Concat string them together, and tables of cases pair the
 * result with the expected verdict. Fixture sectors from LoadSectors go through the same
 * functions, so real layouts back up the synthetic ones. AnalyzeFatDirSector may return null,
 * while AnalyzeExfatDirSector is expected to return a record even for empty input. The last test
 * feeds in mutated sectors to check bounds and invariants.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fs/DirSectorTests.h"
#include "support/Fixture.h"

using namespace belkor;  // the engine's own units under test

namespace {

using Bytes = std::vector<uint8_t>;

// A missing file gives an empty vector rather than an error, since the stream iterator is at its
// end at once. A test that reads a fixed number of bytes therefore depends on the fixture being
// there.
Bytes LoadSectors(const std::string& name) {
    std::ifstream in(FixturePath("sectors/" + name + ".bin"), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Stores little-endian, byte by byte, so odd offsets and the host's byte order play no part:
// 0x1234 becomes 34 12.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, uint16_t(v));
    Put16(p + 2, uint16_t(v >> 16));
}
void Put64(uint8_t* p, uint64_t v) {
    Put32(p, uint32_t(v));
    Put32(p + 4, uint32_t(v >> 32));
}

// FAT dates hold the years since 1980 from bit 9 up, the month from bit 5 and the day below, so 44
// is 2024.
constexpr uint16_t kDate = (44 << 9) | (1 << 5) | 1;  // 2024-01-01
// FAT times hold the hour from bit 11, the minute from bit 5 and half the seconds in the low five
// bits.
constexpr uint16_t kTime = 12 << 11;                  // 12:00:00

// A FAT short entry; name11 is the 8.3 name as stored (11 bytes).
Bytes Short(const char* name11, uint8_t attr = 0x20, uint32_t cluster = 0, uint32_t size = 0) {
    Bytes e(32, 0);
    // Copies 11 bytes whatever they are, without looking for a terminator. Names must therefore be
    // padded with blanks to the full length, and a label can carry a zero byte on purpose.
    std::memcpy(e.data(), name11, 11);
    e[11] = attr;
    Put16(&e[14], kTime);
    Put16(&e[16], kDate);
    Put16(&e[18], kDate);
    // The first cluster is split in two: 0x10000000 puts 0x1000 here and 0 at offset 26.
    Put16(&e[20], uint16_t(cluster >> 16));
    Put16(&e[22], kTime);
    Put16(&e[24], kDate);
    Put16(&e[26], uint16_t(cluster));
    // A live file with a size needs a cluster too, or the entry check refuses it; the defaults of
    // 0 for both go together.
    Put32(&e[28], size);
    return e;
}

// The default checksum is a fixed value, not computed from the short name that follows. The
// accepted runs further down show that the entries of a run have to agree with each other, not
// with the short entry.
Bytes Lfn(uint8_t order, uint8_t checksum = 0x5B) {
    Bytes e(32, 0);
    e[0] = order;
    // Sets five UTF-16 characters: their low bytes sit at the odd offsets 1 to 9, and the rest of
    // the name stays zero.
    for (int i = 1; i < 11; i += 2) e[i] = 'a';
    e[11] = 0x0F;
    e[13] = checksum;
    return e;
}

// Attribute 0x08 marks a volume label; cluster and size stay 0.
Bytes Label(const char* name11) {
    return Short(name11, 0x08);
}

// Entries one after the other, padded with zeros to `total` bytes (0: no padding).
Bytes Concat(const std::vector<Bytes>& entries, size_t total = 512) {
    Bytes out;
    for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
    // The total is a lower limit: longer input is kept whole, so 21 entries stay 672 bytes. Zeros
    // added behind fewer entries double as the end marker of the directory.
    if (out.size() < total) out.resize(total, 0);
    return out;
}

// A live long-name run order bytes: first..1, the first one flagged 0x40.
std::vector<Bytes> LiveRun(uint8_t count) {
    std::vector<Bytes> run;
    // A long name is stored with its last part first, so the loop counts down: LiveRun(3) gives
    // 0x43, 0x02, 0x01, and LiveRun(20) begins with 0x54.
    for (uint8_t s = count; s >= 1; --s) run.push_back(Lfn(s == count ? uint8_t(0x40 | s) : s));
    return run;
}

// Takes the first list by value, so appending leaves the caller's list, such as rootStart,
// unchanged.
std::vector<Bytes> Join(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// exFAT entries.
Bytes ExFile(uint8_t secondaries, bool directory = false, uint16_t date = 0, uint16_t time = 0,
             uint8_t type = 0x85) {
    Bytes e(32, 0);
    e[0] = type;
    // The number of entries that must follow in the set. It is not checked against what the test
    // really appends, which lets cases promise too many or too few.
    e[1] = secondaries;
    Put32(&e[4], directory ? 0x10 : 0x20);
    // Time and date are the low and high half of one creation stamp; both 0 means that no creation
    // time is known.
    Put16(&e[8], time);
    Put16(&e[10], date);
    return e;
}
// The same size goes in twice, as the valid length at offset 8 and the full length at 24. The name
// length stays 0, because the sets are accepted without it.
Bytes ExStream(uint32_t cluster, uint64_t size, uint8_t type = 0xC0) {
    Bytes e(32, 0);
    e[0] = type;
    e[1] = 3;
    Put64(&e[8], size);
    Put32(&e[20], cluster);
    Put64(&e[24], size);
    return e;
}
// Type 0x41 is the same entry with the in-use bit 0x80 cleared, as found in a deleted set.
Bytes ExName(uint8_t type = 0xC1) {
    Bytes e(32, 0);
    e[0] = type;
    Put16(&e[2], 'x');
    return e;
}
Bytes ExLabel(uint8_t count) {
    Bytes e(32, 0);
    e[0] = 0x83;
    e[1] = count;
    // The bound on the offset keeps a count above 15 from writing past the 32 bytes of the entry.
    for (uint8_t k = 0; k < count && 2 + 2 * k < 32; ++k) Put16(&e[2 + 2 * k], 'A' + k);
    return e;
}
Bytes ExType(uint8_t type) {
    Bytes e(32, 0);
    e[0] = type;
    return e;
}
// A complete three-entry set.
std::vector<Bytes> ExSet(uint32_t cluster, uint64_t size, bool directory = false) {
    // The count of 2 covers the stream and one name entry. A count of 1 would be too small for
    // IsExfatDirBlock.
    return {ExFile(2, directory), ExStream(cluster, size), ExName()};
}

// Sets TZ for the life of the object.
class TzGuard {
public:
    // The environment belongs to the whole process, so a guard must not overlap with other threads
    // that read local time. tzset makes the C library take up the new value.
    explicit TzGuard(const char* tz) {
        // Copied before setenv runs, since that call may invalidate the pointer from getenv.
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TzGuard() {
        // A variable that was unset is removed again; leaving it as an empty string could select a
        // different time zone.
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

// ---- Sectors of real volumes -----------------------------------------------------------------------

struct RealSectorCase {
    const char* file;
    bool fatDirBlock;
    bool fatAnalyzed;  // AnalyzeFatDirSector gives a record (asked only of sectors IsFatDirBlock takes)
    bool exfatDirBlock;
    // In the fixtures below, 1 is the start of a root directory, 2 the start of another directory
    // and 3 neither.
    uint32_t exfatKind;
    bool fat32First;
    bool fat32Table;
};

TEST(DirSectorRealSectors, EveryTestOnEverySector) {
    const RealSectorCase cases[] = {
        {"fat16-root", true, true, false, 3, false, false},
        {"fat16-docs", true, true, false, 3, false, false},
        {"fat32-root", true, true, false, 3, false, false},
        {"fat32-photos", true, true, false, 3, false, false},
        // "." and "..", then only the start of a 20-entry long-name run: directory content, but no
        // short entry for the analysis.
        {"fat32-longname", true, false, false, 3, false, false},
        {"fat32-table-first", false, false, false, 3, true, true},
        {"fat32-table-run", false, false, false, 3, false, true},
        {"fat32-boot", false, false, false, 3, false, false},
        {"exfat-root", false, false, true, 1, false, false},
        {"exfat-docs", false, false, true, 2, false, false},
        {"exfat-span", false, false, true, 2, false, false},
        {"exfat-boot", false, false, false, 3, false, false},
        {"zeros", true, false, false, 3, false, false},
        {"random", false, false, false, 3, false, false},
        {"text", false, false, false, 3, false, false},
    };
    for (const RealSectorCase& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes data = LoadSectors(c.file);
        // Stops before 512 bytes are read from a missing or short fixture.
        ASSERT_GE(data.size(), 512u);
        const uint8_t* s = data.data();
        EXPECT_EQ(IsFatDirBlock(s, 512), c.fatDirBlock);
        // The analysis is asked only after the block test has said yes. An accepted sector may
        // still yield no record: the one of zeros reads as an empty directory, without a short
        // entry to analyse.
        if (c.fatDirBlock) {
            EXPECT_EQ(AnalyzeFatDirSector(s) != nullptr, c.fatAnalyzed);
        }
        EXPECT_EQ(IsExfatDirBlock(s, 0), c.exfatDirBlock);
        // The result is dereferenced unchecked, as a sector that holds no directory start still
        // gives a record, with kind 3.
        EXPECT_EQ(AnalyzeExfatDirSector(s, 512, 7)->kind, c.exfatKind);
        // The copy gives the table values proper alignment. They are read in host byte order, so
        // the expected results hold on a little-endian machine.
        std::vector<uint32_t> values(128);
        std::memcpy(values.data(), s, 512);
        uint32_t estimate = 0;
        EXPECT_EQ(IsFat32FirstSector(values.data()), c.fat32First);
        EXPECT_EQ(IsFat32TableSector(values.data(), 0, estimate), c.fat32Table);
    }
}

TEST(DirSectorRealSectors, FatSectorVerdicts) {
    struct Case {
        const char* file;
        FatDirSectorInfo want;
    };
    const Case cases[] = {
        // kind, time, ".", "..", lowest, highest, short, long-name, directories
        {"fat16-root", {1, {}, 0, 0, 2, 13, 7, 7, 2, 0}},
        {"fat16-docs", {2, {}, 13, 0, 14, 19, 4, 5, 1, 0}},
        {"fat32-root", {1, {}, 0, 0, 3, 6, 5, 4, 3, 0}},
        {"fat32-photos", {2, {}, 3, 0, 0x80E, 0x844, 11, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The loaded bytes are a temporary that is gone after this statement, so the record must
        // not point into them.
        const auto info = AnalyzeFatDirSector(LoadSectors(c.file).data());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->kind, c.want.kind);
        EXPECT_EQ(info->dotCluster, c.want.dotCluster);
        // A ".." that leads to the root directory holds 0, so 0 does not prove that the entry is
        // absent: in fat16-docs "." is 13 and ".." is 0.
        EXPECT_EQ(info->dotDotCluster, c.want.dotDotCluster);
        EXPECT_EQ(info->minCluster, c.want.minCluster);
        EXPECT_EQ(info->maxCluster, c.want.maxCluster);
        EXPECT_EQ(info->shortCount, c.want.shortCount);
        EXPECT_EQ(info->longNameCount, c.want.longNameCount);
        // The dot entries are directories too but are left out of this count: fat32-photos has "."
        // and gives 0.
        EXPECT_EQ(info->directoryCount, c.want.directoryCount);
        EXPECT_EQ(info->reserved, 0);
        // Made by the fixture script: any date from 2020 on, a valid clock time.
        EXPECT_GE(info->time.Year(), 40u);
        EXPECT_TRUE(info->time.Month() >= 1 && info->time.Month() <= 12);
        EXPECT_LE(info->time.Hour(), 23u);
    }
}

// A file name of 250 characters takes 20 long-name entries; its directory must be taken whole, and
// its first sector on its own (the 14 entries 0x54, 0x13 ... 0x07 after "." and "..").
TEST(DirSectorRealSectors, LongestLongNameIsDirectoryContent) {
    const Bytes data = LoadSectors("fat32-longname");
    ASSERT_EQ(data.size(), 1024u);
    // At 13 characters per entry, 250 characters need 20 entries, and 0x40 | 20 is 0x54. Two dot
    // entries of 32 bytes come first, hence offset 64.
    EXPECT_EQ(data[64], 0x54);
    EXPECT_TRUE(IsFatDirBlock(data.data(), 1024));
    EXPECT_TRUE(IsFatDirBlock(data.data(), 512));
    // This half starts in the middle of the run, at order byte 0x06. It must be accepted without
    // the flagged first entry, because a sector may be judged without its predecessor.
    EXPECT_TRUE(IsFatDirBlock(data.data() + 512, 512));
    const auto second = AnalyzeFatDirSector(data.data() + 512);
    ASSERT_NE(second, nullptr);
    // Six long-name entries are left, 20 - 14, and then the short entry. With neither a label nor
    // "." in front, the sector is of kind 3.
    EXPECT_EQ(second->kind, 3u);
    EXPECT_EQ(second->longNameCount, 6);
    EXPECT_EQ(second->shortCount, 1);
}

TEST(DirSectorRealSectors, Fat32TableSectorsChainTheirEstimates) {
    const Bytes first = LoadSectors("fat32-table-first");
    const Bytes run = LoadSectors("fat32-table-run");
    std::vector<uint32_t> v(3 * 128);
    std::memcpy(v.data(), first.data(), 512);
    std::memcpy(v.data() + 128, run.data(), 1024);

    // The odd start value shows that the estimate is overwritten, not added to.
    uint32_t estimate = 99;
    ASSERT_TRUE(IsFat32TableSector(v.data(), 0, estimate));
    EXPECT_EQ(estimate, 1u);  // entry 0 of table sector 0 would hold 1 in a contiguous chain
    ASSERT_TRUE(IsFat32TableSector(v.data() + 128, 0, estimate));
    // A table sector holds 128 entries of four bytes, so the next sector of the numbering gives 1
    // + 128 = 129.
    EXPECT_EQ(estimate, 129u);
    // The same variable is passed as previous estimate and as result, so the function has to be
    // done with the first before it writes the second.
    ASSERT_TRUE(IsFat32TableSector(v.data() + 256, estimate, estimate));
    EXPECT_EQ(estimate, 257u);
}

TEST(DirSectorRealSectors, ExfatSectorVerdicts) {
    const auto root = AnalyzeExfatDirSector(LoadSectors("exfat-root").data(), 512, 0x1234);
    EXPECT_EQ(root->kind, 1u);
    // The sector number is not derived from the data; the record just carries what the caller
    // passed in.
    EXPECT_EQ(root->Lba(), 0x1234u);
    EXPECT_EQ(root->sectorsCovered, 1u);
    EXPECT_EQ(root->minCluster, 6u);
    EXPECT_EQ(root->maxCluster, 9u);
    EXPECT_EQ(root->directorySize, 4096u);  // Docs, Photos, Music, Span: one 4 KiB cluster each
    EXPECT_EQ(root->directorySizeCount, 4u);
    EXPECT_GT(root->earliestCreated, 1577836800u);  // made by the script, after 2020

    // Four complete sets (one deleted, one with a Chinese name); the fifth runs past the sector.
    const auto docs = AnalyzeExfatDirSector(LoadSectors("exfat-docs").data(), 512, 0);
    EXPECT_EQ(docs->kind, 2u);
    EXPECT_EQ(docs->minCluster, 0x0Cu);
    EXPECT_EQ(docs->maxCluster, 0x12u);
    // Without a usable directory size in the sector the field stays at 0.
    EXPECT_EQ(docs->directorySize, 0u);

    // 18 entries of one set over two sectors; the second sector alone is no directory start.
    const Bytes span = LoadSectors("exfat-span");
    // With both sectors given, the set can be followed to its end: 18 entries at 16 per sector
    // round up to two sectors covered.
    const auto both = AnalyzeExfatDirSector(span.data(), 1024, 0);
    EXPECT_EQ(both->sectorsCovered, 2u);
    EXPECT_EQ(both->minCluster, 0x0Eu);
    EXPECT_EQ(both->maxCluster, 0x0Eu);
    EXPECT_FALSE(IsExfatDirBlock(span.data() + 512, 0));
    // The tail holds the last two entries of the set, 18 - 16. They count as covered, but they
    // open no directory and name no cluster, so the cluster stays 0.
    const auto tail = AnalyzeExfatDirSector(span.data() + 512, 512, 0);
    EXPECT_EQ(tail->kind, 3u);
    EXPECT_EQ(tail->sectorsCovered, 1u);
    EXPECT_EQ(tail->minCluster, 0u);
}

// ---- Character, date and time rules --------------------------------------------------------------

TEST(DirSectorRules, IllegalShortNameBytes) {
    // Of the control bytes tested, those up to 0x19 are refused, while 0x1A and 0x1F pass. 0xFF is
    // refused, yet 0xFE is not, as high bytes may belong to a local code page.
    for (uint8_t b :
         std::initializer_list<uint8_t>{0x00, 0x0A, 0x19, '"', '*', '/', ':', '<', '>', '?', '\\', '|', 0xFF})
        EXPECT_TRUE(IsIllegalShortNameChar(b)) << int(b);
    // DOS bars characters such as '+', ';' and '[' from short names, but they pass here, so this
    // rule is the looser one.
    for (uint8_t b : std::initializer_list<uint8_t>{0x1A, 0x1F, ' ', '+', ',', ';', '=', '[', ']', '.', '~',
                                                    0x7F, 0x80, 0xE5, 0xFE})
        EXPECT_FALSE(IsIllegalShortNameChar(b)) << int(b);
}

TEST(DirSectorRules, DatesTimesAndPackedTime) {
    // A date of 0 counts as not set and passes. Otherwise month and day must be in range: 44 << 9
    // fails with month 0, while (1 << 5) | 1 is 1980-01-01 and passes.
    struct DateCase {
        uint16_t date;
        bool valid;
    } dates[] = {{0, true},
                 {kDate, true},
                 {(44 << 9) | (12 << 5) | 31, true},
                 {(44 << 9) | (13 << 5) | 1, false},
                 {(44 << 9) | (1 << 5), false},
                 {44 << 9, false},
                 {(1 << 5) | 1, true}};
    for (const auto& c : dates) EXPECT_EQ(IsValidFatDate(c.date), c.valid) << c.date;

    // The seconds field counts in twos, so 29 stands for 58 seconds and is the last valid value;
    // 30 would mean 60.
    struct TimeCase {
        uint16_t time;
        bool valid;
    } times[] = {
        {0, true}, {(23 << 11) | (59 << 5) | 29, true}, {24 << 11, false}, {60 << 5, false}, {30, false}};
    for (const auto& c : times) EXPECT_EQ(IsValidFatTime(c.time), c.valid) << c.time;

    struct PackCase {
        uint16_t date, time;
        uint32_t year, month, day, hour, minute, twoSeconds;
    } packs[] = {
        {(44 << 9) | (7 << 5) | 15, (13 << 11) | (45 << 5) | 10, 44, 7, 15, 13, 45, 10},
        {0, 0, 0, 1, 1, 0, 0, 0},  // empty fields become 1
        {(99 << 9) | (15 << 5) | 31, (31 << 11) | (63 << 5) | 31, 35, 1, 31, 23, 59, 31},  // clamped
        {(100 << 9) | (2 << 5) | 3, 0, 0, 2, 3, 0, 0, 0},  // years from 2080 on: 0
    };
    for (const auto& c : packs) {
        // Packing does not refuse bad fields, it replaces them, and not in one way: month 15
        // becomes 1, hour 31 becomes 23, minute 63 becomes 59, and a two-second count of 31 stays
        // as it is.
        const PackedTime p = PackedTime::FromFat(c.date, c.time);
        EXPECT_EQ(p.Year(), c.year);
        EXPECT_EQ(p.Month(), c.month);
        EXPECT_EQ(p.Day(), c.day);
        EXPECT_EQ(p.Hour(), c.hour);
        EXPECT_EQ(p.Minute(), c.minute);
        EXPECT_EQ(p.TwoSeconds(), c.twoSeconds);
    }
}

TEST(DirSectorRules, ShortEntryMutations) {
    struct Case {
        const char* what;
        void (*mutate)(Bytes&);
        bool valid;
    };
    // A cluster of 0x10000000 has nothing in its low 28 bits and fails like cluster 0. Deleted
    // entries are judged more mildly, so a size without a cluster passes there. A lead byte such
    // as 0xD5 exempts the byte after it from the character rule, but only within the first eight
    // bytes: 0x81 in the extension does not cover the '|' behind it.
    const Case cases[] = {
        {"as made", [](Bytes&) {}, true},
        {"long-name attribute", [](Bytes& e) { e[11] = 0x0F; }, false},
        {"reserved attribute bit", [](Bytes& e) { e[11] = 0x60; }, false},
        {"directory with a size", [](Bytes& e) { e[11] = 0x10; }, false},
        {"sized file at cluster 0", [](Bytes& e) { Put16(&e[26], 0); }, false},
        {"cluster only in the top 4 bits", [](Bytes& e) { Put16(&e[26], 0), Put16(&e[20], 0x1000); }, false},
        {"deleted sized file at cluster 0", [](Bytes& e) { e[0] = 0xE5, Put16(&e[26], 0); }, true},
        {"illegal extension byte", [](Bytes& e) { e[9] = '*'; }, false},
        {"lead byte does not exempt the extension", [](Bytes& e) { e[8] = 0x81, e[9] = '|'; }, false},
        {"creation month 13", [](Bytes& e) { Put16(&e[16], (44 << 9) | (13 << 5) | 1); }, false},
        {"access day 0", [](Bytes& e) { Put16(&e[18], (44 << 9) | (1 << 5)); }, false},
        {"write hour 24", [](Bytes& e) { Put16(&e[22], 24 << 11); }, false},
        {"first byte blank", [](Bytes& e) { e[0] = ' '; }, false},
        {"question mark in the name", [](Bytes& e) { e[3] = '?'; }, false},
        {"control byte in the name", [](Bytes& e) { e[3] = 0x19; }, false},
        {"0x1A in the name", [](Bytes& e) { e[3] = 0x1A; }, true},
        {"GBK trail byte '\\'", [](Bytes& e) { e[2] = 0xD5, e[3] = '\\'; }, true},
        {"GBK lead byte at the end", [](Bytes& e) { e[7] = 0xD5; }, true},
        {"0x05 stands for a lead byte 0xE5", [](Bytes& e) { e[0] = 0x05, e[1] = '|'; }, true},
        {"deleted, then a trail byte", [](Bytes& e) { e[0] = 0xE5, e[1] = '|'; }, true},
        {"sixteen equal bytes", [](Bytes& e) { std::memset(e.data(), 0x21, 16); }, false},
    };
    // Each case starts from a fresh entry that is valid as made, so the verdict depends on the one
    // mutation.
    for (const Case& c : cases) {
        Bytes e = Short("README  TXT", 0x20, 2, 1000);
        c.mutate(e);
        EXPECT_EQ(IsValidFatShortEntry(e.data()), c.valid) << c.what;
    }
    // Each field of the fill pattern passes on its own: only the pattern rule refuses it.
    Bytes fill(32, 0);
    // Bytes 14 and 15 read as 0x2121, the valid time 04:09:02. Cluster and size stay 0, which
    // suits an empty file.
    std::memset(fill.data(), 0x21, 16);
    fill[16] = 0x21;
    EXPECT_FALSE(IsValidFatShortEntry(fill.data()));
    // One differing byte among the first sixteen lifts the refusal. The time now reads 0x2221, or
    // 04:17:02, and is still valid.
    fill[15] = 0x22;
    EXPECT_TRUE(IsValidFatShortEntry(fill.data()));
}

// ---- IsFatDirBlock --------------------------------------------------------------------------------

TEST(IsFatDirBlock, Grammar) {
    const Bytes file = Short("FILE    TXT", 0x20, 5, 100);
    // Marked deleted by its first byte only; cluster and size stay as they were.
    const Bytes deletedFile = [] {
        Bytes e = Short("FILE    TXT", 0x20, 5, 100);
        e[0] = 0xE5;
        return e;
    }();
    struct Case {
        const char* what;
        std::vector<Bytes> entries;
        bool accepted;
    };
    // The order bytes must count down from the flagged one, so 0x43 cannot be followed by 0x03.
    // The step before the short entry is not checked, which lets 0x43, 0x01 pass. A live run may
    // turn into a deleted one, but a deleted run needs a deleted short entry at its end. An order
    // of 21 is refused: a name of 255 characters fits in 20 entries.
    const Case cases[] = {
        {"run 0x43 0x02 0x01", Join(LiveRun(3), {file}), true},
        {"run 0x43 0x01: the last entry is not counted", {Lfn(0x43), Lfn(0x01), file}, true},
        {"run 0x43 0x03", {Lfn(0x43), Lfn(0x03), Lfn(0x01), file}, false},
        {"run with a second checksum", {Lfn(0x42), Lfn(0x01, 0x99), file}, false},
        {"run followed by another run", {Lfn(0x41), Lfn(0x41), file}, false},
        {"run followed by a label", {Lfn(0x41), Label("LABEL      ")}, true},
        {"run of 20 entries (255 characters)", Join(LiveRun(20), {file}), true},
        {"run of 16 entries", Join(LiveRun(16), {file}), true},
        {"run of 21 entries", Join(LiveRun(21), {file}), false},
        {"order byte 0x60", {Lfn(0x60), file}, false},
        {"order byte 0x80 inside a run", {Lfn(0x43), Lfn(0x82), Lfn(0x01), file}, false},
        {"live run turning deleted", {Lfn(0x43), Lfn(0xE5), Lfn(0xE5), deletedFile}, true},
        {"deleted run", {Lfn(0xE5), Lfn(0xE5), deletedFile}, true},
        {"deleted run ending with a live entry", {Lfn(0xE5), file}, false},
        {"deleted run with a second checksum", {Lfn(0xE5), Lfn(0xE5, 1), deletedFile}, false},
        {"label after short entries", {file, file, file, Label("MY DISK    ")}, true},
        {"label with a zero byte", {Label("MY\0DISK    ")}, false},
        {"label starting with a blank", {Label(" MYDISK    ")}, false},
        {"invalid short entry", {file, Short("BAD?    TXT")}, false},
    };
    // Only the first 512 bytes are judged. Runs of 16 entries and more fill them, so their short
    // entry is not seen, and the run of 21 has to be refused by its own entries, which begin with
    // 0x55.
    for (const Case& c : cases) EXPECT_EQ(IsFatDirBlock(Concat(c.entries).data(), 512), c.accepted) << c.what;
}

TEST(IsFatDirBlock, EndMarkerAndLength) {
    const Bytes file = Short("FILE    TXT", 0x20, 5, 100);
    Bytes sector = Concat({file, file});
    EXPECT_TRUE(IsFatDirBlock(sector.data(), 512));
    // Two entries end at offset 64, where the end marker stands. A byte set in the marker itself,
    // in the entry after it or at the very end of the sector spoils the block, as zeros must
    // follow to the end.
    for (size_t at : {size_t(64), size_t(100), size_t(511)}) {
        Bytes dirty = sector;
        dirty[at] = 1;
        EXPECT_FALSE(IsFatDirBlock(dirty.data(), 512)) << at;
    }
    // A byte past byteCount is not read; a partial entry at the end is running out of bytes.
    Bytes tail = sector;
    // Offset 200 lies in the entry from 192 to 223. With 200 bytes that entry is cut just before
    // the stray byte; with 201 the byte counts, although the entry is still partial.
    tail[200] = 1;
    EXPECT_TRUE(IsFatDirBlock(tail.data(), 200));
    EXPECT_FALSE(IsFatDirBlock(tail.data(), 201));
    const Bytes run = Concat(Join(LiveRun(3), {file}), 0);
    // 64 bytes hold just the entries 0x43 and 0x02. The six extra bytes in the next call are too
    // few for an entry and change nothing.
    EXPECT_TRUE(IsFatDirBlock(run.data(), 64));  // the run is cut by the end of the data
    EXPECT_TRUE(IsFatDirBlock(run.data(), 70));
    EXPECT_TRUE(IsFatDirBlock(nullptr, 0));
    // Without data nothing contradicts a length of 0, but a null pointer with a length is refused.
    EXPECT_FALSE(IsFatDirBlock(nullptr, 512));
}

// ---- AnalyzeFatDirSector ------------------------------------------------------------------------------

TEST(AnalyzeFatDirSector, KindsLabelsAndDotEntries) {
    const Bytes dot = Short(".          ", 0x10, 0x120);
    const Bytes dotdot = Short("..         ", 0x10, 0x40);
    const Bytes file = Short("FILE    TXT", 0x20, 0x300, 100);

    // No record comes without a short entry to report on, and the dot entries do not count as
    // such: the empty sector and the one with "." and ".." alone both give null.
    EXPECT_EQ(AnalyzeFatDirSector(Bytes(512, 0).data()), nullptr);
    EXPECT_EQ(AnalyzeFatDirSector(Concat({dot, dotdot}).data()), nullptr);

    const auto sub = AnalyzeFatDirSector(Concat({dot, dotdot, file}).data());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->kind, 2u);
    EXPECT_EQ(sub->dotCluster, 0x120u);
    EXPECT_EQ(sub->dotDotCluster, 0x40u);
    // The file alone is counted, and its cluster alone sets the range; 0x120 and 0x40 of the dot
    // entries stay out of both.
    EXPECT_EQ(sub->shortCount, 1);
    EXPECT_EQ(sub->minCluster, 0x300u);
    EXPECT_EQ(sub->maxCluster, 0x300u);

    // A directory below the root cannot be its own parent, so equal clusters in "." and ".."
    // refuse the sector. A volume label belongs in the root, so one behind dot entries refuses it
    // too.
    EXPECT_EQ(AnalyzeFatDirSector(Concat({dot, Short("..         ", 0x10, 0x120), file}).data()), nullptr);
    EXPECT_EQ(AnalyzeFatDirSector(Concat({dot, dotdot, file, Label("MY DISK    ")}).data()), nullptr);

    const Bytes label = Label("MY DISK    ");
    // A label in the first entry is what makes this a root directory, kind 1. A second label is
    // refused, as a volume has one.
    const auto root = AnalyzeFatDirSector(Concat({label, file}).data());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind, 1u);
    EXPECT_EQ(AnalyzeFatDirSector(Concat({label, file, label}).data()), nullptr);

    const auto later =
        AnalyzeFatDirSector(Concat({file, Lfn(0x41), Short("OTHER   TXT", 0x20, 0x301, 1), label}).data());
    // A label behind other entries is allowed, but does not turn the sector into kind 1.
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->kind, 3u);
    EXPECT_EQ(later->shortCount, 2);
    EXPECT_EQ(later->longNameCount, 1);
}

TEST(AnalyzeFatDirSector, FirstClusters) {
    auto file = [](uint32_t cluster, uint32_t size = 100) {
        return Short("FILE    TXT", 0x20, cluster, size);
    };
    // Only the first byte changes, so the deleted entry keeps its cluster and size.
    auto deleted = [&](uint32_t cluster) {
        Bytes e = file(cluster);
        e[0] = 0xE5;
        return e;
    };
    struct Case {
        const char* what;
        std::vector<Bytes> entries;
        bool accepted;
        uint32_t min, max;
    };
    // The repeat check goes by the low byte of the cluster and remembers the latest one for it:
    // 0x205 displaces 0x105, so a second 0x105 passes, while 0x206 leaves it in place and the
    // repeat is found. Values that are passed over, such as 0x0FFFFFF5, stay out of the range as
    // well.
    const Case cases[] = {
        {"same cluster twice", {file(0x105), file(0x105)}, false, 0, 0},
        {"same low byte between them", {file(0x105), file(0x205), file(0x105)}, true, 0x105, 0x205},
        {"other low byte between them", {file(0x105), file(0x206), file(0x105)}, false, 0, 0},
        {"deleted entries are not compared", {file(0x105), deleted(0x105), deleted(1)}, true, 0x105, 0x105},
        {"sized file at cluster 0", {file(0)}, false, 0, 0},
        {"cluster 0x10000000", {file(0x10000000)}, false, 0, 0},
        {"end-of-chain value passed over", {file(0x0FFFFFF5), file(9)}, true, 9, 9},
        {"empty file at cluster 0", {file(0, 0), file(9)}, true, 9, 9},
        {"folder at cluster 1", {Short("DIR        ", 0x10, 1)}, false, 0, 0},
        {"highest and lowest", {file(40), file(7), Short("DIR        ", 0x10, 900)}, true, 7, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto info = AnalyzeFatDirSector(Concat(c.entries).data());
        // Refused cases end here with a null record; their min and max in the table are
        // placeholders.
        ASSERT_EQ(info != nullptr, c.accepted);
        if (!info) continue;
        EXPECT_EQ(info->minCluster, c.min);
        EXPECT_EQ(info->maxCluster, c.max);
    }
}

// ---- FAT32 table sectors ------------------------------------------------------------------------

TEST(IsFat32TableSector, Runs) {
    std::vector<uint32_t> v(128, 0);
    uint32_t estimate = 0;

    // The estimate is a value minus its index, here 129 + k - k = 129, the same for all 128
    // entries.
    for (uint32_t k = 0; k < 128; ++k) v[k] = 129 + k;  // sector 1 of one contiguous chain
    EXPECT_TRUE(IsFat32TableSector(v.data(), 0, estimate));
    EXPECT_EQ(estimate, 129u);
    v.assign(128, 0);
    for (uint32_t k = 20; k < 30; ++k) v[k] = 1000 + k;  // plus-one reaches 9 at k = 29
    EXPECT_TRUE(IsFat32TableSector(v.data(), 0, estimate));
    EXPECT_EQ(estimate, 1000u);
    v[28] = 0x0FFFFFFF;  // a chain end breaks the run: only 8 more
    EXPECT_FALSE(IsFat32TableSector(v.data(), 0, estimate));
    // A refusal resets the estimate, so a caller that chains sectors goes on with 0 and not with a
    // stale number.
    EXPECT_EQ(estimate, 0u);

    v.assign(128, 0);
    EXPECT_FALSE(IsFat32TableSector(v.data(), 0, estimate));  // free entries only
    // The previous estimate was 5000, so this sector should continue at 5000 + 128 = 5128. Two
    // values that fit, 5133 at index 5 and 5137 at index 9, are enough, where a sector without a
    // matching predecessor needs a longer run.
    v[5] = 5000 + 128 + 5;
    v[9] = 5000 + 128 + 9;
    EXPECT_TRUE(IsFat32TableSector(v.data(), 5000, estimate));  // two values continue the numbering
    EXPECT_EQ(estimate, 5128u);

    // Entry 0 has to suit the start of a sector: 129 is 128 * 1 + 1, as in a contiguous chain, and
    // 5 fits no sector. 0xFFFFFFFF is let through although other values above 28 bits are not.
    struct Case {
        const char* what;
        uint32_t v0, v1;
        bool accepted;
    } cases[] = {
        {"v0 = 5 starts no sector", 5, 0, false},
        {"v0 = 129", 129, 0, true},
        {"v0 = 0x0FFFFFF8", 0x0FFFFFF8, 0, true},
        {"value 1", 129, 1, false},
        {"value above 28 bits", 129, 0x10000000, false},
        {"value 0xFFFFFFFF passed over", 129, 0xFFFFFFFF, true},
    };
    for (const Case& c : cases) {
        v.assign(128, 0);
        // A run long enough for acceptance is present in each case, so the first two entries
        // decide the verdict.
        for (uint32_t k = 40; k < 50; ++k) v[k] = 7000 + k;
        v[0] = c.v0;
        v[1] = c.v1;
        EXPECT_EQ(IsFat32TableSector(v.data(), 0, estimate), c.accepted) << c.what;
    }

    v.assign(128, 0);
    for (uint32_t k = 1; k < 128; k += 2) v[k] = 3000 + 7 * k;  // scattered: 9 others refuse
    EXPECT_FALSE(IsFat32TableSector(v.data(), 0, estimate));

    v[0] = 0x0FFFFFF8;
    v[1] = 0xFFFFFFFF;
    // The scattered values from index 3 on are still there and do not prevent a yes; between this
    // call and the next, entry 1 alone changes the answer.
    EXPECT_TRUE(IsFat32FirstSector(v.data()));
    v[1] = 0x0FFFFFF0;
    EXPECT_FALSE(IsFat32FirstSector(v.data()));
}

// ---- exFAT -------------------------------------------------------------------------------------

TEST(IsExfatDirBlock, Sectors) {
    // Volume label, allocation bitmap and up-case table, in the order a root directory starts with
    // here.
    const std::vector<Bytes> rootStart = {ExLabel(8), ExType(0x81), ExType(0x82)};
    struct Case {
        const char* what;
        std::vector<Bytes> entries;
        uint32_t start;
        bool accepted;
    };
    // The start index lets the check skip leading entries: with 1 the broken entry 0 is ignored. A
    // sector has entries 0 to 15, so 16 is refused. Deleted sets follow the same order as live
    // ones, with the top bit of each type cleared.
    const Case cases[] = {
        {"root directory start", Join(Join(rootStart, ExSet(6, 4096, true)), ExSet(7, 100)), 0, true},
        {"bitmap at index 3", Join({ExLabel(3), ExName(), ExType(0x82), ExType(0x81)}, ExSet(6, 100)), 0,
         false},
        {"label of 11 characters", Join({ExLabel(11)}, ExSet(6, 100)), 0, false},
        {"label with bytes after its characters",
         [] {
             // Three characters fill bytes 2 to 7, so byte 20 lies in the unused part of the
             // label, which has to be zero.
             std::vector<Bytes> e = {ExLabel(3)};
             e[0][20] = 1;
             return Join(e, ExSet(6, 100));
         }(),
         0, false},
        {"deleted sets", {ExFile(2, false, 0, 0, 0x05), ExStream(6, 1, 0x40), ExName(0x41)}, 0, true},
        {"unknown type", Join(ExSet(6, 100), {ExType(0xA0)}), 0, false},
        {"name where the stream belongs", {ExFile(2), ExName(), ExName()}, 0, false},
        {"secondary count 1 never completes", {ExFile(1), ExStream(6, 1), ExName()}, 0, false},
        {"start index skips a broken entry", Join({ExType(0xA0)}, ExSet(6, 100)), 1, true},
        {"start index 16", ExSet(6, 100), 16, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsExfatDirBlock(Concat(c.entries).data(), c.start), c.accepted) << c.what;

    // One set running past the sector: file, stream and 14 names; or continued from the previous
    // sector (a stream at index 0) and followed by a new set.
    std::vector<Bytes> over = {ExFile(17), ExStream(6, 100)};
    while (over.size() < 16) over.push_back(ExName());
    // The file entry promises 17 more and only 15 fit, so the last two belong to the next sector.
    // A set cut by the sector's end is no reason to refuse it.
    EXPECT_TRUE(IsExfatDirBlock(Concat(over).data(), 0));
    // A new file entry before the first set is complete breaks that set off.
    over[15] = ExFile(2);
    EXPECT_FALSE(IsExfatDirBlock(Concat(over).data(), 0));  // a second file entry
    over[15] = ExType(0);
    EXPECT_FALSE(IsExfatDirBlock(Concat(over).data(), 0));  // ends inside the sector yet never completes
    std::vector<Bytes> stray = {ExName(), ExStream(5, 1), ExFile(17), ExStream(6, 100)};
    while (stray.size() < 16) stray.push_back(ExName());
    EXPECT_FALSE(IsExfatDirBlock(Concat(stray).data(), 0));  // a stream that follows no file entry
}

TEST(AnalyzeExfatDirSector, Records) {
    const auto zeros = AnalyzeExfatDirSector(Bytes(512, 0).data(), 512, 42);
    EXPECT_EQ(zeros->kind, 3u);
    EXPECT_EQ(zeros->Lba(), 42u);
    EXPECT_EQ(zeros->sectorsCovered, 0u);
    // 31 bytes hold no whole entry, so nothing is covered, although each byte looks like a file
    // entry type.
    EXPECT_EQ(AnalyzeExfatDirSector(Bytes(31, 0x85).data(), 31, 1)->sectorsCovered, 0u);
    EXPECT_EQ(AnalyzeExfatDirSector(nullptr, 512, 1)->kind, 3u);

    // Directory sizes: the smallest power of two wins and is counted; 16 MiB is no directory size.
    const std::vector<Bytes> dirs =
        Join(Join(Join(ExSet(20, 32768, true), ExSet(10, 32768, true)), ExSet(30, 65536, true)),
             Join(ExSet(40, 0x1000000, true), ExSet(50, 1000, true)));
    // 32768 occurs twice and is below 65536, so it is kept with a count of 2. 1000 is no power of
    // two. Clusters 40 and 50 still enter the range, although the sizes of their directories are
    // passed over.
    const auto sizes = AnalyzeExfatDirSector(Concat(dirs).data(), 512, 0);
    EXPECT_EQ(sizes->kind, 2u);
    EXPECT_EQ(sizes->sectorsCovered, 1u);
    EXPECT_EQ(sizes->directorySize, 32768u);
    EXPECT_EQ(sizes->directorySizeCount, 2u);
    EXPECT_EQ(sizes->minCluster, 10u);
    EXPECT_EQ(sizes->maxCluster, 50u);

    // A set without a stream entry takes neither the cluster nor the size of a set broken off before it.
    const std::vector<Bytes> noStream = {ExFile(2, true), ExStream(99, 4096), ExFile(1, true), ExName()};
    // The second file entry breaks off the first set, which loses cluster 99 and its size. The new
    // set completes with one name entry and has no cluster of its own, so the fields stay 0.
    const auto partial = AnalyzeExfatDirSector(Concat(noStream).data(), 512, 0);
    EXPECT_EQ(partial->minCluster, 0u);
    EXPECT_EQ(partial->maxCluster, 0u);
    EXPECT_EQ(partial->directorySize, 0u);

    // A partial entry at the end is not read; 17 entries cover two sectors.
    std::vector<Bytes> seventeen;
    while (seventeen.size() < 17) seventeen.push_back(ExName());
    const Bytes many = Concat(seventeen, 0);
    // 543 bytes hold 16 whole entries and a rest of 31 bytes, which make one sector. One byte more
    // completes entry 17 and opens the second.
    EXPECT_EQ(AnalyzeExfatDirSector(many.data(), 16 * 32 + 31, 0)->sectorsCovered, 1u);
    EXPECT_EQ(AnalyzeExfatDirSector(many.data(), 17 * 32, 0)->sectorsCovered, 2u);

    // The record is stored byte for byte: the LBA sits unaligned at offset 4.
    const auto rec = AnalyzeExfatDirSector(nullptr, 0, 0x0102030405060708ull);
    uint8_t raw[sizeof(ExfatDirSectorInfo)];
    // Copied out as bytes, since a pointer to the unaligned number could not be used portably. The
    // lowest byte, 0x08, comes first at offset 4 and the highest, 0x01, last at offset 11.
    std::memcpy(raw, rec.get(), sizeof raw);
    EXPECT_EQ(raw[4], 0x08);
    EXPECT_EQ(raw[11], 0x01);
}

TEST(AnalyzeExfatDirSector, CreationTimeIsLocalStandardTime) {
    // Wraps one date and time in a complete set, because the creation time is reported from sets
    // and not from a lone file entry.
    auto earliest = [](uint16_t date, uint16_t time) {
        const std::vector<Bytes> set = {ExFile(2, false, date, time), ExStream(6, 1), ExName()};
        return AnalyzeExfatDirSector(Concat(set).data(), 512, 0)->earliestCreated;
    };
    const uint16_t feb29 = (44 << 9) | (2 << 5) | 29, jul1 = (44 << 9) | (7 << 5) | 1;
    {
        // The inner block restores the old zone before the next guard saves and replaces it.
        TzGuard tz("UTC");
        EXPECT_EQ(earliest(feb29, (12 << 11) | (34 << 5) | 28), 1709210096u);  // 2024-02-29 12:34:56
        EXPECT_EQ(earliest(0, 0), 0u);
        // The year field 127 means 1980 + 127 = 2107, while unsigned 32-bit seconds end in 2106.
        // Such a date gives 0, like a missing one, instead of wrapping round to an early time.
        EXPECT_EQ(earliest((127 << 9) | (12 << 5) | 31, 0), 0u);  // 2107: beyond 32-bit seconds
    }
    {
        // Central European time, read without daylight saving even in summer: 12:00 is 11:00 UTC.
        TzGuard tz("CET-1CEST,M3.5.0,M10.5.0/3");
        // POSIX zone strings count westward, so CET-1 lies one hour east of UTC. With daylight
        // saving applied the result would be 3600 seconds lower.
        EXPECT_EQ(earliest(jul1, 12 << 11), 1719831600u);
    }
    TzGuard tz("UTC");
    const std::vector<Bytes> two = {ExFile(2, false, jul1, 0),  ExStream(6, 1), ExName(),
                                    ExFile(2, false, feb29, 0), ExStream(7, 1), ExName()};
    // The earlier date stands in the second set, so taking the first set's time would fail here.
    EXPECT_EQ(AnalyzeExfatDirSector(Concat(two).data(), 512, 0)->earliestCreated, 1709164800u);
}

// ---- Mutated sectors -------------------------------------------------------------------------------

// Thousands of mutated real and synthetic sectors through every test: nothing may read outside the
// bytes it is given (the buffers are exactly as long as stated, so the sanitizers see any overrun), and
// the records keep their invariants.
TEST(DirSectorFuzz, MutatedSectorsStayInBounds) {
    std::vector<Bytes> seeds;
    for (const char* f :
         {"fat16-root", "fat16-docs", "fat32-root", "fat32-photos", "fat32-longname", "fat32-table-first",
          "fat32-table-run", "exfat-root", "exfat-docs", "exfat-span", "random", "text"}) {
        const Bytes data = LoadSectors(f);
        // Cuts each fixture into single sectors; a rest shorter than 512 bytes is dropped.
        for (size_t off = 0; off + 512 <= data.size(); off += 512)
            seeds.emplace_back(data.begin() + off, data.begin() + off + 512);
    }
    // The run with its short entry takes 672 bytes, so this seed spans two sectors and lets
    // mutations reach a run across the border.
    seeds.push_back(Concat(Join(LiveRun(20), {Short("FILE    TXT", 0x20, 5, 100)}), 1024));
    // A missing fixture adds no seeds without any message, so this floor notices when many are
    // gone.
    ASSERT_GE(seeds.size(), 14u);

    // The fixed seed makes a failure repeatable: the same iteration produces the same bytes again.
    std::mt19937 rng(20240229);
    // Values with a meaning to the checks, such as entry types, order bytes and attributes. Random
    // bytes alone would seldom hit them and would mostly end in early refusals.
    const uint8_t interesting[] = {0x00, 0x01, 0x05, 0x0F, 0x10, 0x20, 0x2E, 0x40, 0x41, 0x54,
                                   0x55, 0x81, 0x82, 0x83, 0x85, 0xC0, 0xC1, 0xE5, 0xFF};
    for (int iter = 0; iter < 20000; ++iter) {
        // A copy, so mutations do not pile up in the seeds.
        Bytes s = seeds[rng() % seeds.size()];
        const int edits = 1 + int(rng() % 8);
        for (int k = 0; k < edits; ++k) {
            const size_t at = rng() % s.size();
            switch (rng() % 4) {
                case 0:
                    s[at] = uint8_t(rng());
                    break;
                case 1:
                    s[at] = interesting[rng() % sizeof interesting];
                    break;
                case 2:
                    // Clearing the low five bits moves to the first byte of the entry: offset 100
                    // becomes 96.
                    s[at & ~size_t(31)] = interesting[rng() % sizeof interesting];
                    break;  // type/order byte
                default: {
                    const size_t from = (rng() % (s.size() / 32)) * 32, to = (rng() % (s.size() / 32)) * 32;
                    // Both offsets are multiples of 32, so the ranges are either apart or the
                    // same; memmove also permits the second case.
                    std::memmove(&s[to], &s[from], 32);  // duplicate an entry
                }
            }
        }
        // Covers lengths from 0 to the whole seed, with most of them ending inside an entry.
        const uint32_t n = uint32_t(rng() % (s.size() + 1));
        const Bytes cut(s.begin(), s.begin() + n);  // exactly n bytes on the heap
        IsFatDirBlock(cut.data(), n);
        const auto ex = AnalyzeExfatDirSector(cut.data(), n, iter);
        // Whole entries, rounded up to sectors: 543 bytes give 16 entries and at most 1 sector,
        // 544 give 17 and at most 2.
        ASSERT_LE(ex->sectorsCovered, (n / 32 + 15) / 16);
        ASSERT_LE(ex->minCluster, ex->maxCluster);

        // The functions from here on are either given 512 bytes or take no length at all, so they
        // need a full sector rather than the cut one.
        const Bytes sector(s.begin(), s.begin() + 512);
        IsFatDirBlock(sector.data(), 512);
        // Picks one of the 16 entries; the last starts at 480, so its 32 bytes still end inside
        // the sector.
        IsValidFatShortEntry(sector.data() + 32 * (rng() % 16));
        if (const auto fat = AnalyzeFatDirSector(sector.data())) {
            // A record exists only where a short entry was found, so a count of 0 would break the
            // rule behind the null result.
            ASSERT_GE(fat->shortCount, 1);
            ASSERT_LE(fat->minCluster, fat->maxCluster);
            ASSERT_LE(fat->shortCount + fat->longNameCount, 16);
        }
        // The start index runs from 0 to 16, which includes the one just past the last entry.
        IsExfatDirBlock(sector.data(), rng() % 17);
        std::vector<uint32_t> values(128);
        std::memcpy(values.data(), sector.data(), 512);
        uint32_t estimate = 0;
        IsFat32FirstSector(values.data());
        // About half of the calls have no previous estimate; the others get an arbitrary 32-bit
        // one, so that very large numbers are tried as well.
        IsFat32TableSector(values.data(), rng() % 2 ? 0 : uint32_t(rng()), estimate);
    }
}

}  // namespace
