// Tests of the NTFS boot sector and MFT record parsing, and of the UTF-16LE codec names are decoded with.
// Records and boot sectors are built by tests/fs/ntfs_builders.h; the reading functions run against a
// small image file through a real DiskReader.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "encoding/TextCodec.h"
#include "fs/ntfs/NtfsPartInfo.h"
#include "fs/ntfs/NtfsRecord.h"
#include "fs/ntfs_builders.h"
#include "support/Mutator.h"

using namespace ntfs_test;

namespace {

// This value stands where a run's `lba` would be: the run has a length but no place on disk. Tests
// compare it like any other LBA, so an expected `{kSparse, 40}` means 40 sectors that belong to
// the file and are stored nowhere.
constexpr uint64_t kSparse = ExtentRun::kSparse;
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// Each unit is written low byte first by shifting, so the bytes come out the same on any host. For
// example 0xD83D becomes 3D D8.
Bytes Utf16Bytes(std::initializer_list<uint16_t> units) {
    Bytes b;
    for (uint16_t u : units) {
        b.push_back(uint8_t(u));
        b.push_back(uint8_t(u >> 8));
    }
    return b;
}

// ---------------------------------------------------------------------------------------------
// UTF-16LE codec

TEST(Utf16, DecodesBmpAndJoinsSurrogatePairs) {
    // The units D83D DE00 form one pair: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The zero unit
    // in the middle checks that decoding goes by the given count and does not stop at a
    // terminator. The expected string is joined from pieces because a wide literal passed to the
    // `std::wstring` constructor would end at an embedded zero.
    Bytes b = Utf16Bytes({0x0041, 0x00E9, 0x4E2D, 0xD83D, 0xDE00, 0x0000, 0x007A});
    EXPECT_EQ(Utf16LeToWide(b.data(), 7), std::wstring(L"A\u00E9\u4E2D\U0001F600") + L'\0' + L"z");
    EXPECT_EQ(Utf16LeToWide(b.data(), 0), L"");
    EXPECT_EQ(Utf16LeToWide(nullptr, 5), L"");
    // The appending form must keep what the string already holds, so it starts with a character of
    // its own.
    std::wstring acc = L">";
    AppendUtf16LeToWide(b.data(), 1, acc);
    EXPECT_EQ(acc, L">A");
    EXPECT_EQ(Utf16ToWide(u"x\U0001F600y"), L"x\U0001F600y");
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacementCharacters) {
    // A lone half must cost exactly one replacement character and must not swallow the unit after
    // it. In {D83D, D83D, DE00} the first high half is followed by another high half, so it is
    // replaced alone, and the second still has to be tried as the start of a pair. The last case
    // is the upper end of the range: 0x10000 + (0x3FF << 10) + 0x3FF = 0x10FFFF.
    struct Case {
        std::vector<uint16_t> units;
        std::wstring expected;
    } cases[] = {
        {{0xD800}, L"\uFFFD"},
        {{0xD800, 0x0041}, L"\uFFFDA"},
        {{0xDC00}, L"\uFFFD"},
        {{0xDC00, 0xD800}, L"\uFFFD\uFFFD"},
        {{0x0041, 0xD83D}, L"A\uFFFD"},
        {{0xD83D, 0xD83D, 0xDE00}, L"\uFFFD\U0001F600"},
        {{0xDBFF, 0xDFFF}, L"\U0010FFFF"},
    };
    for (const Case& c : cases) {
        Bytes b;
        for (uint16_t u : c.units) {
            b.push_back(uint8_t(u));
            b.push_back(uint8_t(u >> 8));
        }
        // The count passed is in 16-bit units, not bytes, so it is the size of `units` and half
        // the size of `b`.
        EXPECT_EQ(Utf16LeToWide(b.data(), c.units.size()), c.expected) << c.units.size();
    }
}

TEST(Utf16, EncodesPairsAndReplacesNonScalarValues) {
    std::wstring text = L"A\u00E9\u4E2D\U0001F600";
    EXPECT_EQ(WideToUtf16Le(text), Utf16Bytes({0x0041, 0x00E9, 0x4E2D, 0xD83D, 0xDE00}));
    EXPECT_EQ(WideToUtf16(text), u"A\u00E9\u4E2D\U0001F600");
    // Three characters take one unit each and the emoji takes two, which gives 5.
    EXPECT_EQ(Utf16UnitCount(text), 5u);
    Bytes enc = WideToUtf16Le(text);
    EXPECT_EQ(Utf16LeToWide(enc.data(), enc.size() / 2), text);

    // A surrogate value, a value just past 0x10FFFF and an all-ones value are no characters, and
    // each must give one FFFD unit. The second value needs a `wchar_t` wider than 16 bits, since a
    // narrower one would cut 0x110000 down to 0.
    std::wstring bad;
    bad += wchar_t(0xD800);
    bad += wchar_t(0x110000);
    bad += wchar_t(-1);
    EXPECT_EQ(WideToUtf16Le(bad), Utf16Bytes({0xFFFD, 0xFFFD, 0xFFFD}));

    Bytes acc = {0x01};
    AppendWideAsUtf16Le(L"b", acc);
    EXPECT_EQ(acc, (Bytes{0x01, 'b', 0}));
}

TEST(Utf16, FixedFieldNeverSplitsAPair) {
    uint8_t field[6];
    // The fill byte 0xEE tells bytes that were written from bytes that were left alone. The field
    // holds 6 bytes, which is 3 units, and the capacity passed below is counted in units.
    std::memset(field, 0xEE, sizeof field);
    EXPECT_EQ(WideToUtf16LeFixed(L"a\U0001F600", field, 2), 1u);  // the pair does not fit whole
    EXPECT_EQ(field[0], 'a');
    // The rest of the field keeps its fill: neither the first half of the pair nor any zero
    // padding is written after the `a`.
    EXPECT_EQ(field[2], 0xEE);
    EXPECT_EQ(WideToUtf16LeFixed(L"a\U0001F600", field, 3), 3u);
    EXPECT_EQ(Utf16LeToWide(field, 3), L"a\U0001F600");
}

// ---------------------------------------------------------------------------------------------
// Boot sector

struct BootCase {
    const char* what;
    uint16_t bytesPerSector;
    uint8_t spcByte;
    uint8_t recordByte;
    uint8_t indexByte;
    bool ok;
    uint32_t recordSize = 0;
    uint32_t indexSize = 0;
    uint32_t sectorsPerCluster = 0;  // 512-byte sectors
    uint32_t bytesPerCluster = 0;
};

// A record or index byte from 1 to 127 counts clusters, and a byte that is negative as a signed
// value, -n, means 2^n bytes. So 0xF6 is -10 and gives 1024, while 0x02 with 4 KiB clusters gives
// 8192. For sectors per cluster, 128 is still a plain count, but 0xF8 means 2^8 sectors. Accepted
// sizes run from 1 KiB to 64 KiB for records and 256 bytes to 64 KiB for index blocks, with
// clusters up to 2 MiB; the cases sit on both sides of these limits.
TEST(NtfsBootSector, SizeRuleAndRefusals) {
    const BootCase cases[] = {
        {"0xF6 gives 1024", 512, 8, 0xF6, 1, true, 1024, 4096, 8, 4096},
        {"2 clusters of 4 KiB give 8192", 512, 8, 0x02, 1, true, 8192, 4096, 8, 4096},
        {"0 gives the defaults", 512, 8, 0, 0, true, 1024, 4096, 8, 4096},
        {"1 cluster of 1 KiB", 512, 2, 0x01, 0x04, true, 1024, 4096, 2, 1024},
        {"16 clusters of 4 KiB give 64 KiB", 512, 8, 0x10, 0xF0, true, 65536, 65536, 8, 4096},
        {"64 KiB record", 512, 8, 0xF0, 1, true, 65536, 4096, 8, 4096},
        {"256-byte index block", 512, 8, 0xF6, 0xF8, true, 1024, 256, 8, 4096},
        // sector and cluster sizes
        {"4096-byte sectors", 4096, 1, 0xF4, 1, true, 4096, 4096, 8, 4096},
        {"2048-byte sectors", 2048, 2, 0xF6, 1, true, 1024, 4096, 8, 4096},
        {"1024-byte sectors", 1024, 4, 0xF6, 1, true, 1024, 4096, 8, 4096},
        {"64 KiB clusters stored as 128", 512, 128, 0xF6, 0xF4, true, 1024, 4096, 128, 65536},
        {"128 KiB clusters as 2^8 sectors", 512, 0xF8, 0xF6, 0xF4, true, 1024, 4096, 256, 131072},
        {"2 MiB clusters as 2^12 sectors", 512, 0xF4, 0xF6, 0xF4, true, 1024, 4096, 4096, 2097152},
        {"2 MiB clusters of 4 KiB sectors", 4096, 0xF7, 0xF6, 0xF4, true, 1024, 4096, 4096, 2097152},
        {"bytes per sector 0", 0, 8, 0xF6, 1, false},
        {"bytes per sector 256", 256, 8, 0xF6, 1, false},
        {"bytes per sector 513", 513, 8, 0xF6, 1, false},
        {"bytes per sector 8192", 8192, 1, 0xF6, 1, false},
        {"sectors per cluster 0", 512, 0, 0xF6, 1, false},
        {"sectors per cluster 3", 512, 3, 0xF6, 1, false},
        {"sectors per cluster 2^127", 512, 0x81, 0xF6, 1, false},
        {"4 MiB clusters", 512, 0xF3, 0xF6, 1, false},
        {"4 MiB clusters of 4 KiB sectors", 4096, 0xF6, 0xF6, 1, false},
        // record sizes
        {"record 2^128 (a shift by 128)", 512, 8, 0x80, 1, false},
        {"record 2^127", 512, 8, 0x81, 1, false},
        {"record 2^32", 512, 8, 0xE0, 1, false},
        {"record 2^31 (2 GiB from one byte)", 512, 8, 0xE1, 1, false},
        {"record 128 KiB", 512, 8, 0xEF, 1, false},
        {"record 512 bytes", 512, 8, 0xF7, 1, false},
        {"record 256 bytes", 512, 8, 0xF8, 1, false},
        {"record 3 clusters (not a power of two)", 512, 8, 0x03, 1, false},
        {"record 127 clusters", 512, 8, 0x7F, 1, false},
        {"record 32 clusters (128 KiB)", 512, 8, 0x20, 1, false},
        {"record of one 512-byte cluster", 512, 1, 0x01, 1, false},
        // index block sizes
        {"index 128 bytes", 512, 8, 0xF6, 0xF9, false},
        {"index 128 KiB", 512, 8, 0xF6, 0xEF, false},
        {"index 2^128", 512, 8, 0xF6, 0x80, false},
        {"index 127 clusters", 512, 8, 0xF6, 0x7F, false},
        {"index 3 clusters", 512, 8, 0xF6, 0x03, false},
    };
    for (const BootCase& c : cases) {
        // The parameters start from the defaults for each case, so only the four values under test
        // differ from a boot sector that parses.
        BootParams p;
        p.bytesPerSector = c.bytesPerSector;
        p.sectorsPerCluster = c.spcByte;
        p.clustersPerRecord = c.recordByte;
        p.clustersPerIndexBlock = c.indexByte;
        Bytes s = MakeBootSector(p);
        NtfsBootInfo info;
        ASSERT_EQ(NtfsParseBootSector(s.data(), s.size(), 0, info), c.ok) << c.what;
        // A refused boot sector has no sizes to compare, and the case's expected fields are just
        // zeros.
        if (!c.ok) continue;
        EXPECT_EQ(info.bytesPerSector, c.bytesPerSector) << c.what;
        EXPECT_EQ(info.fileRecordSize, c.recordSize) << c.what;
        EXPECT_EQ(info.indexBlockSize, c.indexSize) << c.what;
        EXPECT_EQ(info.sectorsPerCluster, c.sectorsPerCluster) << c.what;
        EXPECT_EQ(info.bytesPerCluster, c.bytesPerCluster) << c.what;
    }
}

TEST(NtfsBootSector, FillsLbasInDeviceSectors) {
    // The default geometry has 8 sectors of 512 bytes per cluster and 1024-byte records. The
    // volume start is added to both table positions: 786432 * 8 + 2048 = 6293504 for the MFT and 2
    // * 8 + 2048 = 2064 for the mirror. The total sector count is a length, so no start is added
    // to it.
    BootParams p;
    p.totalSectors = 123456789;
    p.mftCluster = 786432;
    p.mirrorCluster = 2;
    Bytes s = MakeBootSector(p);
    NtfsBootInfo info;
    ASSERT_TRUE(NtfsParseBootSector(s.data(), 2048, info));  // a whole sector
    EXPECT_EQ(info.totalSectors, 123456789u);
    EXPECT_EQ(info.mftLba, 786432u * 8 + 2048);
    EXPECT_EQ(info.mftMirrorLba, 2u * 8 + 2048);
    EXPECT_EQ(NtfsSectorsPerRecord(info), 2u);

    // On a 4096-byte-sector volume the LBAs still count 512-byte sectors.
    p.bytesPerSector = 4096;
    // One 4096-byte sector per cluster keeps the cluster at 4 KiB, so the MFT's LBA must come out
    // the same as before. The record byte 0xF4 is -12, giving 4096 bytes, or 8 units of 512.
    p.sectorsPerCluster = 1;
    p.clustersPerRecord = 0xF4;
    s = MakeBootSector(p);
    ASSERT_TRUE(NtfsParseBootSector(s.data(), s.size(), 2048, info));
    EXPECT_EQ(info.mftLba, 786432u * 8 + 2048);
    EXPECT_EQ(info.sectorsPerCluster, 8u);
    EXPECT_EQ(NtfsSectorsPerRecord(info), 8u);
}

TEST(NtfsBootSector, RefusesBadOemShortInputAndOverflowingLbas) {
    NtfsBootInfo info;
    // This marker value shows whether a refused parse writes to the caller's struct.
    info.fileRecordSize = 77;
    BootParams p;
    // Only the last of the eight signature bytes is wrong, so a comparison of just the first four
    // would let it through.
    p.oem = "NTFS   X";
    Bytes s = MakeBootSector(p);
    EXPECT_FALSE(NtfsParseBootSector(s.data(), s.size(), 0, info));
    EXPECT_EQ(info.fileRecordSize, 77u);  // untouched on refusal

    s = MakeBootSector();
    EXPECT_FALSE(NtfsParseBootSector(s.data(), 511, 0, info));
    EXPECT_FALSE(NtfsParseBootSector(nullptr, 512, 0, info));

    p = BootParams{};
    // The cluster number is 2^62 - 1, and times 8 it no longer fits in 64 bits. If the product
    // wrapped, the parser would return an LBA that looks ordinary but is wrong.
    p.mftCluster = kMax64 / 4;  // × 8 overflows
    s = MakeBootSector(p);
    EXPECT_FALSE(NtfsParseBootSector(s.data(), s.size(), 0, info));
    p = BootParams{};
    // Here (2^61 - 1) * 8 = 2^64 - 8 still fits, so the multiplication check alone passes. Adding
    // the start LBA of 1000 is what overflows, and that needs its own check.
    p.mirrorCluster = kMax64 / 8;  // fits, but + start LBA overflows
    s = MakeBootSector(p);
    EXPECT_FALSE(NtfsParseBootSector(s.data(), s.size(), 1000, info));
}

// ---------------------------------------------------------------------------------------------
// Mapping pairs

struct RunCase {
    const char* what;
    Bytes pairs;
    uint32_t spc;
    uint64_t start;
    std::vector<ExtentRun> expected;
};

TEST(NtfsDecodeDataRuns, Cases) {
    // In the first case, header 0x21 takes one length byte, 16 clusters, and two offset bytes,
    // cluster 256: LBA 100 + 256 * 8 = 2148 and 128 sectors. In the sparse case the middle run has
    // no offset bytes and leaves the running cluster at 10, so the next offset of 2 gives cluster
    // 12, LBA 96. Malformed or overflowing input stops the decoding but keeps the runs found
    // before it. A list may also end without a zero header, as the sparse case does.
    const RunCase cases[] = {
        {"one run", {0x21, 0x10, 0x00, 0x01, 0x00}, 8, 100, {{100 + 256 * 8, 128}}},
        {"negative offset",
         {0x31, 0x08, 0x00, 0x10, 0x00, 0x21, 0x04, 0x00, 0xF8, 0x00},
         1,
         0,
         {{0x1000, 8}, {0x800, 4}}},
        {"sparse run",
         {0x11, 0x02, 0x0A, 0x01, 0x05, 0x11, 0x01, 0x02},
         8,
         0,
         {{80, 16}, {kSparse, 40}, {96, 8}}},
        {"zero-length run moves the running cluster", {0x11, 0x00, 0x10, 0x11, 0x02, 0x04}, 1, 0, {{20, 2}}},
        {"negative running cluster gives no run, the next is relative to it",
         {0x11, 0x02, 0xF0, 0x11, 0x03, 0x20},
         1,
         0,
         {{16, 3}}},
        {"sparse run of length 0 gives nothing", {0x01, 0x00, 0x11, 0x01, 0x01}, 1, 0, {{1, 1}}},
        {"nine length bytes stop", {0x11, 0x01, 0x01, 0x09, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 0, {{1, 1}}},
        {"nine offset bytes stop", {0x11, 0x01, 0x01, 0x91, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 0, {{1, 1}}},
        {"length nibble 0 stops", {0x11, 0x01, 0x01, 0x10, 0x05, 0x11, 0x01, 0x01}, 1, 0, {{1, 1}}},
        {"a run that does not fit stops", {0x11, 0x01, 0x01, 0x21, 0x10, 0x00}, 1, 0, {{1, 1}}},
        {"header 0 ends the list", {0x11, 0x01, 0x01, 0x00, 0x11, 0x01, 0x01}, 1, 0, {{1, 1}}},
        {"eight offset bytes", {0x81, 0x01, 0x10, 0, 0, 0, 0, 0, 0, 0}, 1, 0, {{16, 1}}},
        {"eight length bytes", {0x18, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x05}, 4, 0, {{20, 8}}},
        {"running cluster overflow stops",  // a wrap would reach -2, and the last run cluster 1
         {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x81, 0x01,
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x11, 0x01, 0x03},
         1,
         0,
         {{uint64_t(std::numeric_limits<int64_t>::max()), 1}}},
        {"length x sectors per cluster overflow stops",
         {0x11, 0x01, 0x01, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x11, 0x01, 0x01},
         8,
         0,
         {{8, 8}}},
        {"cluster x sectors per cluster overflow stops",
         {0x11, 0x01, 0x01, 0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
         4096,
         0,
         {{4096, 4096}}},
        {"start LBA overflow stops", {0x11, 0x01, 0x10}, 1, kMax64 - 5, {}},
        {"sparse length overflow stops", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2, 0, {}},
    };
    for (const RunCase& c : cases) {
        // The output starts with old entries to check that a call replaces the vector's content
        // and does not append to it.
        std::vector<ExtentRun> out = {{1, 1}, {2, 2}};
        bool ok = NtfsDecodeDataRuns(c.pairs.data(), c.pairs.size(), c.start, c.spc, out);
        // Success means that at least one run was decoded. A list that breaks after its first run
        // therefore still returns true, with the runs before the break.
        EXPECT_EQ(ok, !c.expected.empty()) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

// Null data, an empty list and zero sectors per cluster are each refused, and the output is
// emptied first, so a caller that ignores the result does not keep old runs. The same three bytes
// then decode with valid arguments, which shows that the refusals came from the arguments and not
// from the list.
TEST(NtfsDecodeDataRuns, BadArgumentsGiveNothing) {
    Bytes pairs = {0x11, 0x01, 0x01};
    std::vector<ExtentRun> out = {{1, 1}};
    EXPECT_FALSE(NtfsDecodeDataRuns(nullptr, 3, 0, 8, out));
    EXPECT_TRUE(out.empty());
    out = {{1, 1}};
    EXPECT_FALSE(NtfsDecodeDataRuns(pairs.data(), 0, 0, 8, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(NtfsDecodeDataRuns(pairs.data(), 3, 0, 0, out));
    EXPECT_TRUE(NtfsDecodeDataRuns(pairs.data(), 3, 0, 8, out));
    EXPECT_EQ(out, (std::vector<ExtentRun>{{8, 8}}));
}

TEST(NtfsDecodeDataRuns, BuilderRoundTrip) {
    // A `ClusterRun` is written as length and then cluster, while an `ExtentRun` is LBA and then
    // sector count, so the two lists read in opposite order. {16, 1000} becomes LBA 64 + 1000 * 8
    // with 16 * 8 = 128 sectors. Going from cluster 1000 to 20 across the sparse run needs an
    // offset of -980, which tests both the sign and that a sparse run leaves the running cluster
    // alone.
    std::vector<ClusterRun> runs = {{16, 1000}, Sparse(4), {3, 20}, {70000, 1 << 20}, {1, 5}};
    Bytes pairs = EncodeMappingPairs(runs);
    std::vector<ExtentRun> out;
    ASSERT_TRUE(NtfsDecodeDataRuns(pairs.data(), pairs.size(), 64, 8, out));
    EXPECT_EQ(out, (std::vector<ExtentRun>{{64 + 8000, 128},
                                           {kSparse, 32},
                                           {64 + 160, 24},
                                           {64 + (uint64_t{1} << 23), 560000},
                                           {64 + 40, 8}}));
}

// ---------------------------------------------------------------------------------------------
// Fix-up

TEST(NtfsApplyFixup, RestoresSectorTails) {
    RecordBuilder b(30);
    b.Add(FileName(5, L"a.txt"));
    Bytes disk = b.Build();
    // `Build` gives the record as it lies on disk, with the last two bytes of each 512-byte block
    // replaced by a check number. `BuildUnprotected` gives the same record with its real bytes
    // there, which is what the fix-up must restore.
    Bytes truth = b.BuildUnprotected();
    Put16(truth, 510, 0x1234);  // make the restored values visible
    Put16(truth, 1022, 0xABCD);
    // Rebuild the protected form from those tails.
    Bytes protectedRec = truth;
    // The update array starts at byte 48: first the check number 7, then the original tail of each
    // block in order. The number 7 is also placed at the end of both blocks, and the fix-up must
    // find it there before it puts the saved value back.
    Put16(protectedRec, 48, 7);
    Put16(protectedRec, 50, 0x1234);
    Put16(protectedRec, 52, 0xABCD);
    Put16(protectedRec, 510, 7);
    Put16(protectedRec, 1022, 7);
    NtfsApplyFixup(protectedRec.data(), protectedRec.size());
    EXPECT_EQ(Get16(protectedRec, 510), 0x1234);
    EXPECT_EQ(Get16(protectedRec, 1022), 0xABCD);

    EXPECT_TRUE(NtfsFixupConsistent(disk.data(), disk.size()));
    NtfsApplyFixup(disk.data(), disk.size());
    // Comparing the whole record also catches a fix-up that changes bytes other than the block
    // tails.
    EXPECT_EQ(disk, b.BuildUnprotected());
}

TEST(NtfsApplyFixup, MismatchedSectorStaysAndLimitsHold) {
    Bytes rec = RecordBuilder(30).Add(FileName(5, L"a.txt")).Build();
    // The saved tails are set to values that differ from each other and from what the blocks end
    // with, so the checks below show which block was restored and from which array entry.
    Put16(rec, 50, 0x1111);
    Put16(rec, 52, 0x2222);
    Put16(rec, 1022, 0x9999);  // torn second sector
    Bytes fixed = rec;
    EXPECT_FALSE(NtfsFixupConsistent(rec.data(), rec.size()));
    NtfsApplyFixup(fixed.data(), fixed.size());
    // Each block is judged by itself: the first still ends in the check number and gets its tail
    // back, while the torn one keeps its bytes. The consistency check judges the record as a
    // whole, so one bad block is enough for it to say no.
    EXPECT_EQ(Get16(fixed, 510), 0x1111);
    EXPECT_EQ(Get16(fixed, 1022), 0x9999);

    // The array count includes the check number, so 3 entries cover two blocks and a count of 1
    // covers none. An offset of 1020 with 3 entries would end at 1020 + 6 = 1026, past the record.
    // In the last case only the size passed in is too small; the buffer itself is whole.
    struct Case {
        const char* what;
        uint16_t usaOffset, usaCount;
        size_t size;
    } cases[] = {
        {"count 1", 48, 1, 1024},
        {"count 0", 48, 0, 1024},
        {"array past 1024", 1020, 3, 1024},
        {"array offset huge", 0xFFFF, 3, 1024},
        {"record shorter than 1024", 48, 3, 1023},
    };
    for (const Case& c : cases) {
        Bytes r = rec;
        Put16(r, 4, c.usaOffset);
        Put16(r, 6, c.usaCount);
        // With array bounds or a size that cannot be used, the fix-up must do nothing at all, so
        // every byte is compared with this copy.
        Bytes before = r;
        EXPECT_FALSE(NtfsFixupConsistent(r.data(), c.size)) << c.what;
        NtfsApplyFixup(r.data(), c.size);
        EXPECT_EQ(r, before) << c.what;
    }
}

// A 4096-byte record is protected in eight 512-byte blocks: all of them get their tails back, as far as
// the array reaches and the bytes given hold them.
TEST(NtfsApplyFixup, EveryBlockTheArrayCovers) {
    RecordBuilder b(30, 4096);
    // The long run of 'q' bytes crosses several block ends, so a restored tail there holds 0x7171
    // and cannot be mistaken for the check number 7.
    b.Add(FileName(5, L"a.txt")).Add(ResidentData(Bytes(3000, 'q')));
    const Bytes truth = b.BuildUnprotected();
    Bytes rec = b.Build();
    NtfsApplyFixup(rec.data(), rec.size());
    EXPECT_EQ(rec, truth);

    // Only the first 2048 bytes given: blocks 1 to 4 are fixed, the rest is not touched.
    rec = b.Build();
    NtfsApplyFixup(rec.data(), 2048);
    // Block i ends at i * 512, so its tail is at i * 512 - 2. With 2048 bytes given, block 4 (tail
    // at 2046) is the last one that fits, and later blocks must still show the check number 7.
    // Writing to them would mean going past the size the caller passed.
    for (size_t i = 1; i <= 8; ++i)
        EXPECT_EQ(Get16(rec, i * 512 - 2), i <= 4 ? Get16(truth, i * 512 - 2) : 7) << i;

    // An array of three entries covers two blocks, whatever the record size.
    rec = b.Build();
    Put16(rec, 6, 3);
    NtfsApplyFixup(rec.data(), rec.size());
    for (size_t i = 1; i <= 8; ++i)
        EXPECT_EQ(Get16(rec, i * 512 - 2), i <= 2 ? Get16(truth, i * 512 - 2) : 7) << i;
}

// FILETIME counts 100 ns ticks since 1601; node times are 32-bit Unix seconds. Times past what those
// hold (February 2106) stay the latest time rather than wrapping round to the 1970s.
TEST(NtfsFileTimeToUnix, EpochAndClamp) {
    // `kEpoch` is the start of 1970 in FILETIME ticks and `kSecond` is the number of ticks in a
    // second. Times before 1970 give 0, and a part of a second is dropped. The case at 2^32 + 5
    // seconds would wrap to 5 if it were simply cut to 32 bits, so the limit has to be applied
    // before the narrowing.
    constexpr uint64_t kEpoch = 116444736000000000ull, kSecond = 10000000ull;
    const struct {
        uint64_t fileTime;
        uint32_t unix;
    } cases[] = {
        {0, 0},
        {kEpoch - 1, 0},
        {kEpoch, 0},
        {kEpoch + kSecond - 1, 0},
        {kEpoch + kSecond, 1},
        {kEpoch + 0xFFFFFFFFull * kSecond, 0xFFFFFFFFu},
        {kEpoch + 0x100000000ull * kSecond + 5 * kSecond, 0xFFFFFFFFu},
        {~0ull, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) EXPECT_EQ(NtfsFileTimeToUnix(c.fileTime), c.unix) << c.fileTime;
}

// ---------------------------------------------------------------------------------------------
// Record parsing

Bytes FullRecord(uint32_t number = 42) {
    return RecordBuilder(number)
        .Flags(kInUse | 0x0C)
        .Add(StandardInfo(0x01D0000000000000, 0x01D0000000001111, 0x21))
        .Add(FileName(0x0003000000000105ull, L"report.docx", kWin32, 999))
        .Add(NonResidentData({Sparse(2), {10, 300}, {5, 100}}, 50000))
        .Add(IndexAllocation({{1, 700}}, 4096))
        .Build();
}

TEST(NtfsParseMftRecord, ParsesEveryField) {
    Bytes rec = FullRecord();
    NtfsFileRecord r;
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 64, 8, r));
    EXPECT_EQ(r.recordNumber, 42u);
    // The parent reference carries a sequence number in its top 16 bits: 0x0003000000000105 is
    // record 0x105 with sequence 3, and only the record part is kept.
    EXPECT_EQ(r.parentRecordNumber, 0x105u);
    // The record was built with the extra bits 0x0C set, and the parser drops them.
    EXPECT_EQ(r.flags, 1u);
    EXPECT_EQ(r.fileAttributes, 0x21u);
    EXPECT_EQ(r.creationTime, 0x01D0000000000000u);
    EXPECT_EQ(r.modificationTime, 0x01D0000000001111u);
    // The file name attribute claims 999 bytes, but the data attribute's own size takes precedence
    // over it.
    EXPECT_EQ(r.size, 50000u);
    EXPECT_EQ(r.name, L"report.docx");
    EXPECT_EQ(r.dataRuns, (std::vector<ExtentRun>{{kSparse, 16}, {64 + 2400, 80}, {64 + 800, 40}}));
    // The start of the data is the first run that lies on disk. The file begins with a sparse run,
    // so the start comes from the second one: 64 + 300 * 8 = 2464.
    EXPECT_EQ(r.dataStartLba, 64u + 2400);
    EXPECT_EQ(r.resident, 0u);
    EXPECT_EQ(r.hasAttributeList, 0u);
    EXPECT_EQ(r.indexAllocationRuns, (std::vector<ExtentRun>{{64 + 5600, 8}}));
}

TEST(NtfsParseMftRecord, ResidentDataAndShortStandardInfo) {
    Bytes si = StandardInfoValue(11, 22, 0x20);
    // Only the two times are left, and the attribute bits 0x20 are cut off. The parser must take
    // each field only if the value reaches that far, so the times are read below and
    // `fileAttributes` stays 0.
    si.resize(16);  // times only
    Bytes rec = RecordBuilder(7)
                    .Flags(kDirectory)
                    .Add(ResidentAttr(kStandardInfo, si))
                    .Add(FileName(5, L"x"))
                    .Add(ResidentData({}))          // an empty resident stream does not count...
                    .Add(ResidentData({'h', 'i'}))  // ...so a later one is taken
                    .Build();
    NtfsFileRecord r;
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    EXPECT_EQ(r.flags, kDirectory);
    EXPECT_EQ(r.creationTime, 11u);
    EXPECT_EQ(r.modificationTime, 22u);
    EXPECT_EQ(r.fileAttributes, 0u);
    EXPECT_EQ(r.resident, 1u);
    EXPECT_EQ(r.size, 2u);
    EXPECT_EQ(r.residentData, (Bytes{'h', 'i'}));
    EXPECT_TRUE(r.dataRuns.empty());
}

TEST(NtfsParseMftRecord, NameChoice) {
    // A Win32 name, alone or combined with DOS, is taken over a POSIX or DOS one wherever it
    // stands in the record, and between equals the first wins. A POSIX or DOS name is used when
    // there is nothing better.
    struct Case {
        const char* what;
        std::vector<std::pair<std::wstring, uint8_t>> names;
        std::wstring expected;
        uint32_t parent;
    } cases[] = {
        {"DOS then Win32", {{L"LONGFI~1.TXT", kDos}, {L"Long file.txt", kWin32}}, L"Long file.txt", 2},
        {"POSIX only", {{L"posix:name", kPosix}}, L"posix:name", 1},
        {"two Win32 names: the first", {{L"first", kWin32}, {L"second", kWin32}}, L"first", 1},
        {"Win32 then DOS", {{L"win32 name", kWin32}, {L"WIN32N~1", kDos}}, L"win32 name", 1},
        {"DOS only", {{L"DOSNAME", kDos}}, L"DOSNAME", 1},
        {"POSIX then Win32-and-DOS", {{L"p", kPosix}, {L"BOTH.TXT", kWin32AndDos}}, L"BOTH.TXT", 2},
        {"Win32 then POSIX", {{L"w", kWin32}, {L"p", kPosix}}, L"w", 1},
        {"non-BMP name", {{L"\U0001F600.png", kWin32}}, L"\U0001F600.png", 1},
    };
    for (const Case& c : cases) {
        RecordBuilder b(100);
        uint32_t parent = 1;
        // Each name gets its own parent number, 1 for the first and 2 for the second. The parent
        // in the result thus shows which attribute was used, and it must be the one that gave the
        // name.
        for (const auto& [name, ns] : c.names) b.Add(FileName(parent++, name, ns));
        Bytes rec = b.Build();
        NtfsFileRecord r;
        ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r)) << c.what;
        EXPECT_EQ(r.name, c.expected) << c.what;
        EXPECT_EQ(r.parentRecordNumber, c.parent) << c.what;
    }
}

TEST(NtfsParseMftRecord, EmptyOrBrokenNameIsRefusedWithFieldsFilled) {
    // A record without a usable name is refused, but the rest of it must still be parsed into the
    // output. A record 0 without a name has to yield the MFT's runs all the same, as a test
    // further down requires.
    Bytes rec = RecordBuilder(77)
                    .Add(StandardInfo(5, 6, 0x2))
                    .Add(FileName(9, L"", kWin32))
                    .Add(ResidentData({'z'}))
                    .Build();
    NtfsFileRecord r;
    EXPECT_FALSE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    EXPECT_EQ(r.recordNumber, 77u);
    EXPECT_EQ(r.creationTime, 5u);
    EXPECT_EQ(r.fileAttributes, 2u);
    EXPECT_EQ(r.residentData, (Bytes{'z'}));
    EXPECT_EQ(r.parentRecordNumber, 9u);

    // A name length that runs past the value gives an empty name, so the record is refused.
    Bytes value = FileNameValue(5, L"abc");
    // Byte 64 of the value is the name length in units. Forty units need 80 bytes, while only the
    // 6 bytes of "abc" follow the 66-byte fixed part.
    value[64] = 40;
    rec = RecordBuilder(77).Add(ResidentAttr(kFileName, value)).Build();
    EXPECT_FALSE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));

    // A file-name value shorter than 66 bytes is no candidate at all.
    value.resize(60);
    rec = RecordBuilder(77).Add(ResidentAttr(kFileName, value)).Build();
    EXPECT_FALSE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
}

TEST(NtfsParseMftRecord, RecordNumberBounds) {
    struct Case {
        uint32_t number;
        bool ok;
    } cases[] = {
        {0, true},
        {3999999, true},
        {4000000, true},  // large volumes keep their files
        {kNtfsMaxRecordNumber, true},
        {kNtfsMaxRecordNumber + 1, false},
        {0xFFFFFFFF, false},
    };
    // Pinning the number here makes a change of the constant show up as a failure, since the cases
    // built from the constant would simply move with it.
    EXPECT_EQ(kNtfsMaxRecordNumber, 102149999u);
    for (const Case& c : cases) {
        Bytes rec = RecordBuilder(c.number).Add(FileName(5, L"f")).Build();
        NtfsFileRecord r;
        EXPECT_EQ(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r), c.ok) << c.number;
        if (c.ok) {
            EXPECT_EQ(r.recordNumber, c.number);
        }
    }
}

TEST(NtfsParseMftRecord, FirstAttributeOffsetBounds) {
    struct Case {
        uint16_t offset;
        bool ok;
    } cases[] = {{0, false},   {56, true},   {200, true},    {511, true},
                 {512, false}, {960, false}, {0xFFFF, false}};
    for (const Case& c : cases) {
        Bytes rec = RecordBuilder(40).Add(FileName(5, L"f")).Build();
        // For an accepted offset the builder really places the attributes there. Changing only the
        // header field would make the walk start on other bytes, and the record would then be
        // refused for having no name, whatever the offset rule says. For refused offsets it is
        // enough to overwrite the field at byte 20.
        if (c.offset >= 56 && c.offset <= 511) {
            rec = RecordBuilder(40).FirstAttributeOffset(c.offset).Add(FileName(5, L"f")).Build();
        } else {
            Put16(rec, 20, c.offset);
        }
        NtfsFileRecord r;
        EXPECT_EQ(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r), c.ok) << c.offset;
    }
}

TEST(NtfsParseMftRecord, RefusesShortMissingAndForeignRecords) {
    // The record is valid as built, so each refusal below comes from the one thing that was
    // changed: the pointer, a size one byte under 1024, or the signature.
    Bytes rec = FullRecord();
    NtfsFileRecord r;
    EXPECT_FALSE(NtfsParseMftRecord(nullptr, 1024, 0, 8, r));
    EXPECT_FALSE(NtfsParseMftRecord(rec.data(), 1023, 0, 8, r));
    Bytes baad = rec;
    std::memcpy(baad.data(), "BAAD", 4);
    EXPECT_FALSE(NtfsParseMftRecord(baad.data(), baad.size(), 0, 8, r));
}

TEST(NtfsParseMftRecord, OnlyTheUnnamedDataStreamIsTheFilesData) {
    NtfsFileRecord r;
    // A named stream before the unnamed one: the unnamed one is the file's data.
    Bytes rec = RecordBuilder(60)
                    .Add(FileName(5, L"f.txt", kWin32, 123))
                    .Add(ResidentData({'A', 'D', 'S'}, L"Zone.Identifier"))
                    .Add(ResidentData({'d', 'a', 't', 'a'}))
                    .Build();
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    EXPECT_EQ(r.residentData, (Bytes{'d', 'a', 't', 'a'}));
    EXPECT_EQ(r.size, 4u);

    // Non-resident streams likewise.
    rec = RecordBuilder(60)
              .Add(FileName(5, L"f.txt", kWin32, 123))
              .Add(NonResidentData({{2, 900}}, 8000, L"stream"))
              .Add(NonResidentData({{3, 50}}, 12000))
              .Build();
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    // Only the unnamed stream's run appears: cluster 50 * 8 = 400, with 3 * 8 = 24 sectors. The
    // named stream comes first in the record, so a parser that takes the first data attribute
    // would return LBA 7200 here.
    EXPECT_EQ(r.dataRuns, (std::vector<ExtentRun>{{400, 24}}));
    EXPECT_EQ(r.size, 12000u);

    // An empty file with an alternate stream: the stream is not its data.
    rec = RecordBuilder(60)
              .Add(FileName(5, L"empty.txt", kWin32, 0))
              .Add(ResidentData({}))
              .Add(ResidentData({'[', 'Z', 'o', 'n', 'e', ']'}, L"Zone.Identifier"))
              .Build();
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    // An empty resident stream leaves `resident` at 0, and the named stream after it must not turn
    // it on or lend its size.
    EXPECT_EQ(r.resident, 0u);
    EXPECT_TRUE(r.residentData.empty());
    EXPECT_EQ(r.size, 0u);

    // Two unnamed data attributes: the first wins.
    rec = RecordBuilder(60)
              .Add(FileName(5, L"f.txt"))
              .Add(ResidentData({'1'}))
              .Add(ResidentData({'2', '2'}))
              .Build();
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    EXPECT_EQ(r.residentData, (Bytes{'1'}));
}

TEST(NtfsParseMftRecord, AttributeListIsNoted) {
    // A resident list is copied out byte for byte. A non-resident one is only located: its runs
    // and its byte size are returned for `NtfsResolveAttributeList` to read later, and the data
    // field stays empty. In the second half the run holds 8 sectors, but just 96 bytes of it are
    // list.
    Bytes list = Concat({AttrListEntry(kStandardInfo, 0, 60), AttrListEntry(kData, 0, 61)});
    Bytes rec = RecordBuilder(60).Add(ResidentAttr(kAttributeList, list)).Add(FileName(5, L"f")).Build();
    NtfsFileRecord r;
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    EXPECT_EQ(r.hasAttributeList, 1u);
    EXPECT_EQ(r.attributeListData, list);

    rec = RecordBuilder(60)
              .Add(NonResidentAttr(kAttributeList, EncodeMappingPairs({{1, 33}}), 96))
              .Add(FileName(5, L"f", kWin32, 77))
              .Build();
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 10, 8, r));
    EXPECT_EQ(r.hasAttributeList, 1u);
    EXPECT_TRUE(r.attributeListData.empty());
    EXPECT_EQ(r.attributeListRuns, (std::vector<ExtentRun>{{10 + 264, 8}}));
    EXPECT_EQ(r.attributeListSize, 96u);
    EXPECT_EQ(r.size, 77u);  // no data attribute: the file name's size
}

// A 4096-byte record is parsed whole: attributes that lie beyond its first KiB, across fixed-up block
// tails, are found. Records declared larger still (only a crafted boot sector gives them) are parsed in
// their first 4 KiB.
TEST(NtfsParseMftRecord, LargeRecordsAreParsedWhole) {
    Bytes stream(1500);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a block tail that
    // was not restored, or data copied from the wrong offset, shows up in the comparison.
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = uint8_t(i * 13 + 5);
    RecordBuilder b(42, 4096);
    b.Add(StandardInfo(1, 2, 0))
        .Add(ResidentData(Bytes(1100, 's'), L"Zone.Identifier"))  // pushes what follows past 1 KiB
        .Add(FileName(5, L"big.bin"))
        .Add(ResidentData(stream));
    Bytes rec = b.Build();
    NtfsFileRecord r;
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    EXPECT_EQ(r.name, L"big.bin");
    EXPECT_EQ(r.residentData, stream);  // its bytes at 2046-2047 and 2558-2559 come back by the fix-up

    RecordBuilder c(43, 4096);
    c.Add(ResidentData(Bytes(1100, 's'), L"pad")).Add(FileName(5, L"runs.bin"));
    c.Add(NonResidentData({{4, 900}}, 16000));
    rec = c.Build();
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    EXPECT_EQ(r.dataRuns, (std::vector<ExtentRun>{{7200, 32}}));
    EXPECT_EQ(r.size, 16000u);
    // Given only its first KiB, the same record has no name there.
    EXPECT_FALSE(NtfsParseMftRecord(rec.data(), 1024, 0, 8, r));

    // An 8 KiB record: what lies past its first 4 KiB is not looked at.
    RecordBuilder d(44, 8192);
    // The two padding streams together hold 4100 bytes, so the name after them starts beyond 4
    // KiB. The record is refused because no name is found in the part that is parsed.
    d.Add(ResidentData(Bytes(3900, 's'), L"pad")).Add(ResidentData(Bytes(200, 't'), L"pad2"));
    d.Add(FileName(5, L"beyond"));
    rec = d.Build();
    EXPECT_FALSE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    RecordBuilder e(44, 8192);
    // The order is turned round: the name now lies inside the first 4 KiB and the data attribute
    // outside. The record is accepted, but the file's own data goes unseen.
    e.Add(FileName(5, L"within")).Add(ResidentData(Bytes(3900, 's'), L"pad")).Add(ResidentData({'z'}));
    rec = e.Build();
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    EXPECT_EQ(r.name, L"within");
    EXPECT_EQ(r.resident, 0u);  // the data attribute lies past 4 KiB
}

TEST(NtfsParseMftRecord, OffsetsAndLengthsOutsideTheAttributeAreIgnored) {
    NtfsFileRecord r;
    // A file-name value that claims more bytes than its attribute holds is no candidate.
    Bytes fn = FileName(5, L"claimed");
    // Byte 16 of a resident attribute holds the length of its value. The attribute's total length
    // is left correct, so the walk can still step over it and reach the second name.
    Put32(fn, 16, 400);
    Bytes rec = RecordBuilder(8).Add(fn).Add(FileName(6, L"real")).Build();
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    EXPECT_EQ(r.name, L"real");

    // Resident data whose value offset lies past its attribute is not taken.
    Bytes data = ResidentData({'a', 'b'});
    // Byte 20 holds the offset of the value, and 0x300 is 768, far past the end of this small
    // attribute. With the data not taken, the size falls back to the 55 given by the file name.
    Put16(data, 20, 0x300);
    rec = RecordBuilder(8).Add(FileName(6, L"n", kWin32, 55)).Add(data).Build();
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    EXPECT_EQ(r.resident, 0u);
    EXPECT_EQ(r.size, 55u);

    // A mapping-pairs offset at or past the attribute's length decodes nothing (the attribute still
    // counts as the data attribute and gives the size).
    Bytes nr = NonResidentData({{2, 10}}, 8192);
    // Byte 32 of a non-resident attribute holds the offset of its run list. Setting it to the
    // attribute's own length leaves no byte to decode.
    Put16(nr, 32, uint16_t(nr.size()));
    rec = RecordBuilder(8).Add(FileName(6, L"n")).Add(nr).Build();
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    EXPECT_TRUE(r.dataRuns.empty());
    EXPECT_EQ(r.size, 8192u);

    // A non-resident header too short to hold its fields is passed over.
    Bytes shortNr(56, 0);
    Put32(shortNr, 0, kData);
    Put32(shortNr, 4, 56);
    shortNr[8] = 1;
    rec = RecordBuilder(8).Add(FileName(6, L"n", kWin32, 9)).Add(shortNr).Build();
    ASSERT_TRUE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
    EXPECT_EQ(r.size, 9u);

    // Attribute length 0 ends the walk before the name.
    Bytes zero = ResidentData({'a'});
    // The walk moves on by each attribute's length, so a length of 0 would keep it on the same
    // attribute forever. It has to stop there, and then the name behind it is not found.
    Put32(zero, 4, 0);
    rec = RecordBuilder(8).Add(zero).Add(FileName(6, L"n")).Build();
    EXPECT_FALSE(NtfsParseMftRecord(rec.data(), rec.size(), 0, 8, r));
}

// ---------------------------------------------------------------------------------------------
// Locating records

TEST(NtfsLocateMftRecord, WalksRunsAndRefusesWhatLiesBeyond) {
    // Laid end to end, the runs cover data sectors 0-4, 5-8 (sparse) and 9-14. With 2 sectors per
    // record, record 5 starts at data sector 10, one into the last run, so it is at LBA 201. A
    // record must lie whole in one stored run: record 2 needs sectors 4 and 5, and record 7 needs
    // 14 and 15. A result of 0 means not found.
    std::vector<ExtentRun> runs = {{100, 5}, {kSparse, 4}, {200, 6}};
    struct Case {
        uint64_t number;
        uint64_t lba;
    } cases[] = {{0, 100},
                 {1, 102},
                 {2, 0} /* runs into the sparse run */,
                 {3, 0} /* sparse */,
                 {4, 0} /* from the sparse run into the next */,
                 {5, 201},
                 {6, 203},
                 {7, 0} /* past the end */};
    for (const Case& c : cases) EXPECT_EQ(NtfsLocateMftRecord(runs, c.number, 2), c.lba) << c.number;
    // Records are counted over the MFT's data: the 5-sector run ends inside record 2, so the next run's
    // records begin one sector in.
    EXPECT_EQ(NtfsLocateMftRecord(runs, 0, 0), 0u);
    EXPECT_EQ(NtfsLocateMftRecord({}, 0, 2), 0u);
    EXPECT_EQ(NtfsLocateMftRecord({{kMax64 - 3, 100}}, 10, 2), 0u);  // LBA overflow
    // The record's data sector, 2^64 - 2, falls inside the first run, but adding the run's LBA of
    // 10 no longer fits in 64 bits.
    EXPECT_EQ(NtfsLocateMftRecord({{10, kMax64}, {20, kMax64}}, kMax64 - 1, 1), 0u);
}

// ---------------------------------------------------------------------------------------------
// Reading through a DiskReader on an image file

constexpr uint64_t kStart = 64;  // volume start LBA
// At 4 MiB the image has 8192 sectors. With the volume starting at sector 64 and 8 sectors per
// cluster, whole clusters up to number 1015 fit, so test data has to stay at or below that.
constexpr uint64_t kImageBytes = 4 << 20;

// An NTFS-like image: the MFT in two extents of 8 clusters (clusters 16 and 100), the mirror at
// cluster 8. Clusters are 4 KiB, made of 512- or 4096-byte sectors; records 1 KiB or 4 KiB.
class NtfsImage {
public:
    // The layout is taken from the parsed boot sector, so the image and the reading functions work
    // from the same `info`. A failure throws because a gtest ASSERT cannot be used in a
    // constructor. The parameters must keep clusters at 4 KiB, since the cluster arithmetic below
    // uses a fixed 8 sectors. Each MFT extent is 32 KiB: 32 records of 1 KiB or 8 of 4 KiB.
    explicit NtfsImage(const BootParams& p = {}) : m_image(kImageBytes) {
        m_boot = MakeBootSector(p);
        m_image.WriteAtLba(kStart, m_boot);
        if (!NtfsParseBootSector(m_boot.data(), m_boot.size(), kStart, info))
            throw std::runtime_error("boot");
        m_recordsPerExtent = 8 * 4096 / info.fileRecordSize;
    }

    uint64_t ClusterLba(uint64_t cluster) const { return kStart + cluster * 8; }
    // With 1 KiB records, record 40 is number 8 of the second extent: cluster 100 is at LBA 864,
    // plus 8 * 2 gives 880. The number is not checked, so it must stay below twice
    // `m_recordsPerExtent`; a larger one would land in clusters that do not belong to the MFT.
    uint64_t RecordLba(uint32_t n) const {
        uint32_t spr = info.fileRecordSize / 512;
        if (n < m_recordsPerExtent) return ClusterLba(16) + uint64_t{n} * spr;
        return ClusterLba(100) + uint64_t{n - m_recordsPerExtent} * spr;
    }
    void WriteRecord(uint32_t n, const Bytes& rec) { m_image.WriteAtLba(RecordLba(n), rec); }
    void WriteMirrorRecord0(const Bytes& rec) { m_image.WriteAtLba(ClusterLba(8), rec); }
    void WriteAtCluster(uint64_t cluster, const Bytes& data) {
        m_image.WriteAtLba(ClusterLba(cluster), data);
    }

    // Record 0 describing both MFT extents in its own data attribute.
    Bytes Record0(bool withName = true) const {
        RecordBuilder b(0, info.fileRecordSize);
        b.Add(StandardInfo(1, 1, 6));
        if (withName) b.Add(FileName(5, L"$MFT", kWin32AndDos));
        // Each run is 8 clusters, at clusters 16 and 100. These must agree with `RecordLba` and
        // `MftRuns`, which state the same layout in sectors.
        b.Add(NonResidentData({{8, 16}, {8, 100}}, 2ull * m_recordsPerExtent * info.fileRecordSize));
        b.Add(NonResidentAttr(kBitmap, EncodeMappingPairs({{1, 7}}), 8));
        return b.Build();
    }
    // This is what the runs in `Record0` must decode to: 8 clusters are 64 sectors each, with the
    // volume start added.
    std::vector<ExtentRun> MftRuns() const { return {{ClusterLba(16), 64}, {ClusterLba(100), 64}}; }

    Bytes SimpleRecord(uint32_t n, const std::wstring& name) const {
        return RecordBuilder(n, info.fileRecordSize)
            .Add(FileName(5, name))
            .Add(ResidentData({'o', 'k'}))
            .Build();
    }

    bool Open(DiskReader& reader) const { return reader.OpenDevice(m_image.WidePath()); }

    NtfsBootInfo info;

private:
    TempImage m_image;
    Bytes m_boot;
    uint32_t m_recordsPerExtent = 0;
};

class NtfsImageTest : public ::testing::Test {
protected:
    // ASSERT_TRUE returns from the enclosing function, so this helper has to return void. On
    // failure it leaves only the helper, and the calling test goes on.
    void OpenReader(const NtfsImage& img) {
        ASSERT_TRUE(img.Open(reader)) << "DiskReader::OpenDevice failed on the image";
    }
    DiskReader reader;
};

TEST_F(NtfsImageTest, MftRunsFromRecord0AndRecordsInBothExtents) {
    struct Geometry {
        const char* what;
        BootParams params;
    };
    // In the second geometry a 1 KiB record is just a quarter of a device sector, so a record's
    // LBA need not fall on a sector boundary. In the third, a record fills a whole cluster.
    BootParams fourK;
    fourK.bytesPerSector = 4096;
    fourK.sectorsPerCluster = 1;
    BootParams bigRecords;
    bigRecords.clustersPerRecord = 0xF4;  // 4096-byte records
    const Geometry geometries[] = {
        {"512-byte sectors", BootParams{}}, {"4096-byte sectors", fourK}, {"4096-byte records", bigRecords}};
    for (const Geometry& g : geometries) {
        NtfsImage img(g.params);
        img.WriteRecord(0, img.Record0());
        uint32_t late = img.info.fileRecordSize == 1024 ? 40 : 10;  // a record in the second extent
        img.WriteRecord(5, img.SimpleRecord(5, L"."));
        img.WriteRecord(late, img.SimpleRecord(late, L"late.txt"));
        // Each geometry has its own image, so each pass opens its own reader and does not use the
        // fixture's.
        DiskReader r;
        ASSERT_TRUE(img.Open(r)) << g.what;

        std::vector<ExtentRun> runs;
        ASSERT_TRUE(NtfsReadMftRuns(&r, img.info, kStart, runs)) << g.what;
        EXPECT_EQ(runs, img.MftRuns()) << g.what;

        NtfsFileRecord rec;
        // The record in the second extent is found only if both runs were decoded and the records
        // are counted on across them. Reading record 5 into the same struct afterwards must
        // replace the earlier name.
        ASSERT_TRUE(NtfsReadMftRecord(&r, img.info, kStart, runs, late, rec)) << g.what;
        EXPECT_EQ(rec.name, L"late.txt") << g.what;
        EXPECT_EQ(rec.recordNumber, late) << g.what;
        ASSERT_TRUE(NtfsReadMftRecord(&r, img.info, kStart, runs, 5, rec)) << g.what;
        EXPECT_EQ(rec.name, L".") << g.what;
        EXPECT_FALSE(NtfsReadMftRecord(&r, img.info, kStart, runs, 6, rec)) << g.what;  // empty slot
        EXPECT_FALSE(NtfsReadMftRecord(&r, img.info, kStart, runs, 100000, rec)) << g.what;
    }
}

// A resident file whose node keeps no copy of its data is served by reading its MFT record again;
// a node whose record number is "same as the id" uses its id.
TEST_F(NtfsImageTest, ResidentDataIsReadAgainFromTheRecord) {
    NtfsImage img;
    img.WriteRecord(0, img.Record0());
    const Bytes text = {'r', 'e', 's', 'i', 'd', 'e', 'n', 't', ' ', 'd', 'a', 't', 'a'};
    img.WriteRecord(
        30, RecordBuilder(30).Flags(kInUse).Add(FileName(5, L"note.txt")).Add(ResidentData(text)).Build());
    OpenReader(img);
    auto part = NtfsPartInfo::Open(&reader, kStart);
    ASSERT_NE(part, nullptr);
    // Record 30 lies in cluster 23, the last one of the first MFT extent, and the volume's first
    // sector holds the boot sector; both must count as used. Cluster 50 lies between the two
    // extents, and nothing in the image claims it.
    EXPECT_FALSE(part->IsSectorFree(img.RecordLba(30)));
    EXPECT_FALSE(part->IsSectorFree(kStart));
    EXPECT_TRUE(part->IsSectorFree(img.ClusterLba(50)));

    // The first node leaves `recordNumber` at its default, so its id, 30, is the record. The
    // second has an id that is no record in this image, and its data is found only if
    // `recordNumber` is used in place of the id.
    RFileNode byId;
    byId.id = 30;
    byId.kind = kNodeFile;
    byId.resident = 1;
    byId.size = text.size();
    RFileNode byRecord;
    byRecord.id = 7000;
    byRecord.recordNumber = 30;
    byRecord.kind = kNodeFile;
    byRecord.resident = 1;
    byRecord.size = text.size();
    for (const RFileNode* node : {&byId, &byRecord}) {
        uint8_t buf[64] = {};
        // The buffer is larger than the file, so the read stops at the 13 bytes there are. Offset
        // 9 is the 'd' of "data", and a read starting exactly at the end returns 0.
        ASSERT_EQ(part->ReadFileData(&reader, node, 0, buf, sizeof buf), text.size());
        EXPECT_EQ(Bytes(buf, buf + text.size()), text);
        ASSERT_EQ(part->ReadFileData(&reader, node, 9, buf, 2), 2u);
        EXPECT_EQ(buf[0], 'd');
        EXPECT_EQ(part->ReadFileData(&reader, node, text.size(), buf, 4), 0u);
    }

    RFileNode withCopy;
    withCopy.id = 31;  // no such record: the copy alone answers
    withCopy.resident = 1;
    withCopy.size = 3;
    withCopy.residentData = Bytes{'a', 'b', 'c'};
    uint8_t buf[8] = {};
    // Starting at offset 1 of 3 bytes leaves 2 to return, although the buffer could take 8.
    ASSERT_EQ(part->ReadFileData(&reader, &withCopy, 1, buf, sizeof buf), 2u);
    EXPECT_EQ(buf[0], 'b');
}

TEST_F(NtfsImageTest, MirrorFallback) {
    NtfsImage img;
    img.WriteMirrorRecord0(img.Record0());
    // A zeroed record has no signature and fails to parse, which must send the reader to the
    // mirror's copy of record 0.
    img.WriteRecord(0, Bytes(1024, 0));  // the primary record 0 is gone
    OpenReader(img);
    std::vector<ExtentRun> runs;
    ASSERT_TRUE(NtfsReadMftRuns(&reader, img.info, kStart, runs));
    EXPECT_EQ(runs, img.MftRuns());

    // A primary that cannot even be read (beyond the image's end) also falls back.
    NtfsBootInfo far = img.info;
    far.mftLba = kImageBytes / 512 + 1000;
    // Clearing the vector makes sure that the runs checked next come from this call and not from
    // the one before.
    runs.clear();
    ASSERT_TRUE(NtfsReadMftRuns(&reader, far, kStart, runs));
    EXPECT_EQ(runs, img.MftRuns());
}

TEST_F(NtfsImageTest, NoUsableRecord0GivesFalse) {
    // Neither the primary nor the mirror position holds a record here, so both attempts fail. The
    // preset entry in `runs` must be gone afterwards, so that a caller does not go on with runs
    // from elsewhere.
    NtfsImage img;
    OpenReader(img);
    std::vector<ExtentRun> runs = {{1, 1}};
    EXPECT_FALSE(NtfsReadMftRuns(&reader, img.info, kStart, runs));
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(NtfsReadMftRuns(nullptr, img.info, kStart, runs));
    DiskReader closed;
    EXPECT_FALSE(NtfsReadMftRuns(&closed, img.info, kStart, runs));
    NtfsBootInfo broken = img.info;
    // A record size of 0 would leave nothing to read or parse, so it has to be refused even with
    // an open reader.
    broken.fileRecordSize = 0;
    EXPECT_FALSE(NtfsReadMftRuns(&reader, broken, kStart, runs));
}

TEST_F(NtfsImageTest, Record0WithoutNameStillGivesItsDataRuns) {
    NtfsImage img;
    // The parser returns false for a record with no name. The runs must still be taken from the
    // fields it filled, because without them no other record of the volume can be located.
    img.WriteRecord(0, img.Record0(/*withName=*/false));
    OpenReader(img);
    std::vector<ExtentRun> runs;
    ASSERT_TRUE(NtfsReadMftRuns(&reader, img.info, kStart, runs));
    EXPECT_EQ(runs, img.MftRuns());
}

TEST_F(NtfsImageTest, MftExtensionRunsThroughAttributeList) {
    NtfsImage img;
    // Record 0 holds the first extent; record 20 holds the second (VCN 8 on), behind a named stream
    // that must not be taken; the list also names a named stream in record 21 that must be skipped.
    Bytes list = Concat({AttrListEntry(kStandardInfo, 0, 0), AttrListEntry(kFileName, 0, 0),
                         AttrListEntry(kData, 0, 0), AttrListEntry(kData, 8, 20),
                         AttrListEntry(kData, 0, 21, L"$Junk")});
    // Record 0 maps only the first 8 clusters, which is records 0 to 31. Record 20 is within them,
    // so it can be read with the runs known so far, and its extent then makes the rest of the MFT
    // reachable. The size given here covers both extents: 64 KiB is 64 records.
    Bytes rec0 = RecordBuilder(0)
                     .Add(StandardInfo(1, 1, 6))
                     .Add(ResidentAttributeList({list}))
                     .Add(FileName(5, L"$MFT", kWin32AndDos))
                     .Add(NonResidentData({{8, 16}}, 64 * 1024))
                     .Build();
    // Both streams in this record start at VCN 8, so only the empty name tells the MFT's own
    // extent from the other one.
    Bytes rec20 = RecordBuilder(20)
                      .Add(NonResidentData({{1, 600}}, 0, L"$Junk", 8))
                      .Add(NonResidentData({{8, 100}}, 0, L"", 8))
                      .Build();
    Bytes rec21 = RecordBuilder(21).Add(NonResidentData({{1, 700}}, 4096, L"$Junk")).Build();
    img.WriteRecord(0, rec0);
    img.WriteRecord(20, rec20);
    img.WriteRecord(21, rec21);
    img.WriteRecord(40, img.SimpleRecord(40, L"beyond the first extent"));
    OpenReader(img);

    std::vector<ExtentRun> runs;
    ASSERT_TRUE(NtfsReadMftRuns(&reader, img.info, kStart, runs));
    EXPECT_EQ(runs, img.MftRuns());
    NtfsFileRecord rec;
    // Record 40 lies in the second extent, so this read works only with the run that came from
    // record 20.
    ASSERT_TRUE(NtfsReadMftRecord(&reader, img.info, kStart, runs, 40, rec));
    EXPECT_EQ(rec.name, L"beyond the first extent");
}

TEST_F(NtfsImageTest, ResolveAttributeListSplicesOnlyTheUnnamedStream) {
    NtfsImage img;
    // Base record 50 (in the MFT's second extent): its list lies in cluster 200; it has only a DOS
    // name and an alternate stream "ads". Record 51 holds the Win32 name, a "Zone.Identifier" stream
    // (first, so "the first data attribute" would pick it) and the unnamed stream's VCNs 0-3; record
    // 52 holds VCNs 4-6. The named streams' entries come first in the list, so an entry walk that
    // does not skip them meets them before the unnamed extent of the same VCN.
    Bytes list = Concat({AttrListEntry(kStandardInfo, 0, 50), AttrListEntry(kFileName, 0, 50),
                         AttrListEntry(kFileName, 0, 51), AttrListEntry(kData, 0, 50, L"ads"),
                         AttrListEntry(kData, 0, 51, L"Zone.Identifier"), AttrListEntry(kData, 0, 51),
                         AttrListEntry(kData, 4, 52)});
    // The size needs 7 clusters: 4 from record 51 and 3 from record 52. It is stored only with the
    // extent that starts at VCN 0; the later extent is built with size 0, so the size must not be
    // taken from there.
    const uint64_t kSize = 6 * 4096 + 100;
    img.WriteAtCluster(200, list);
    img.WriteRecord(50, RecordBuilder(50)
                            .Add(StandardInfo(3, 4, 0x20))
                            .Add(NonResidentAttr(kAttributeList, EncodeMappingPairs({{1, 200}}), list.size()))
                            .Add(FileName(5, L"LONGNA~1.TXT", kDos))
                            .Add(ResidentData({'A', 'D', 'S'}, L"ads"))
                            .Build());
    img.WriteRecord(51, RecordBuilder(51)
                            .Add(FileName(5, L"long name.txt", kWin32))
                            .Add(NonResidentData({{2, 300}}, 8000, L"Zone.Identifier"))
                            .Add(NonResidentData({{4, 400}}, kSize))
                            .Build());
    img.WriteRecord(52, RecordBuilder(52).Add(NonResidentData({{3, 500}}, 0, L"", 4)).Build());
    OpenReader(img);

    std::vector<ExtentRun> mft = img.MftRuns();
    NtfsFileRecord rec;
    // Reading the base record only notes the list and does not follow it. Until the list is
    // resolved, the record has its DOS name and no data.
    ASSERT_TRUE(NtfsReadMftRecord(&reader, img.info, kStart, mft, 50, rec));
    EXPECT_EQ(rec.name, L"LONGNA~1.TXT");
    EXPECT_EQ(rec.hasAttributeList, 1u);
    EXPECT_EQ(rec.attributeListRuns, (std::vector<ExtentRun>{{img.ClusterLba(200), 8}}));
    EXPECT_EQ(rec.attributeListSize, list.size());
    EXPECT_TRUE(rec.dataRuns.empty());
    EXPECT_EQ(rec.resident, 0u);  // the "ads" stream is not the file's data

    // Resolving reads the list from cluster 200, looks up the records it names and merges them
    // into `rec`. The Win32 name from record 51 replaces the DOS name. The unnamed extents are
    // joined in VCN order: 4 clusters at 400, then 3 at 500, or 32 and 24 sectors. Clearing the
    // flag marks the list as dealt with.
    NtfsResolveAttributeList(&reader, img.info, kStart, mft, NtfsSectorsPerRecord(img.info), rec);
    EXPECT_EQ(rec.hasAttributeList, 0u);
    EXPECT_EQ(rec.name, L"long name.txt");
    EXPECT_EQ(rec.parentRecordNumber, 5u);
    EXPECT_EQ(rec.dataRuns, (std::vector<ExtentRun>{{img.ClusterLba(400), 32}, {img.ClusterLba(500), 24}}));
    EXPECT_EQ(rec.size, kSize);
    EXPECT_EQ(rec.dataStartLba, img.ClusterLba(400));
}

TEST_F(NtfsImageTest, ResolveWithoutListOrReaderClearsTheFlag) {
    NtfsImage img;
    OpenReader(img);
    NtfsFileRecord rec;
    rec.name = L"kept";
    // The flag is set, but there are neither list bytes nor runs to read them from. The call must
    // still clear the flag and leave the name alone.
    rec.hasAttributeList = 1;
    NtfsResolveAttributeList(&reader, img.info, kStart, img.MftRuns(), 2, rec);
    EXPECT_EQ(rec.hasAttributeList, 0u);
    EXPECT_EQ(rec.name, L"kept");

    // The earlier call cleared the flag, so it is set again; otherwise the check after this call
    // would prove nothing. This time there is a list but no reader to follow it with.
    rec.hasAttributeList = 1;
    rec.attributeListData = AttrListEntry(kData, 0, 51);
    NtfsResolveAttributeList(nullptr, img.info, kStart, img.MftRuns(), 2, rec);
    EXPECT_EQ(rec.hasAttributeList, 0u);

    // A list naming records that are not there changes nothing but the flag.
    rec.hasAttributeList = 1;
    NtfsResolveAttributeList(&reader, img.info, kStart, img.MftRuns(), 2, rec);
    EXPECT_EQ(rec.hasAttributeList, 0u);
    EXPECT_EQ(rec.name, L"kept");
    EXPECT_TRUE(rec.dataRuns.empty());
}

TEST_F(NtfsImageTest, ReadAttributeDataIsBoundedByRunsAndCap) {
    NtfsImage img;
    Bytes pattern(2048);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + 1);
    img.WriteAtCluster(300, pattern);
    OpenReader(img);
    const uint64_t lba = img.ClusterLba(300);

    std::vector<uint8_t> out;
    // A sparse sector, then 700 − 512 = 188 bytes of the second run.
    ASSERT_TRUE(NtfsReadAttributeData(&reader, 512, {{kSparse, 1}, {lba, 2}}, 700, out));
    ASSERT_EQ(out.size(), 700u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 512), Bytes(512, 0));
    EXPECT_EQ(Bytes(out.begin() + 512, out.end()), Bytes(pattern.begin(), pattern.begin() + 188));

    // A size far beyond what the runs hold gives what they hold, and no more is reserved.
    std::vector<uint8_t> fresh;
    ASSERT_TRUE(NtfsReadAttributeData(&reader, 512, {{lba, 3}}, uint64_t{1} << 40, fresh));
    EXPECT_EQ(fresh.size(), 1536u);
    EXPECT_LE(fresh.capacity(), 1536u);
    EXPECT_EQ(fresh, Bytes(pattern.begin(), pattern.begin() + 1536));

    // Runs and size both huge: the cap holds.
    ASSERT_TRUE(NtfsReadAttributeData(&reader, 512, {{kSparse, uint64_t{1} << 40}}, kMax64, out));
    EXPECT_EQ(out.size(), kNtfsMaxAttributeListBytes);
    // The last argument replaces the default cap. The byte lengths of these runs would overflow 64
    // bits, so the limit must be applied without first adding them up. The sparse run alone fills
    // the 4096 bytes, and the second run's LBA range is not needed.
    ASSERT_TRUE(NtfsReadAttributeData(&reader, 512, {{kSparse, kMax64}, {lba, kMax64}}, kMax64, out, 4096));
    EXPECT_EQ(out.size(), 4096u);

    // With no runs there is nothing to read, and the content from the call before must be cleared.
    EXPECT_FALSE(NtfsReadAttributeData(&reader, 512, {}, 100, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(NtfsReadAttributeData(&reader, 512, {{lba, 1}}, 0, out));
    EXPECT_FALSE(NtfsReadAttributeData(nullptr, 512, {{lba, 1}}, 100, out));
    DiskReader closed;
    EXPECT_FALSE(NtfsReadAttributeData(&closed, 512, {{lba, 1}}, 100, out));
}

// ---------------------------------------------------------------------------------------------
// Fuzz-style: mutated records and run lists must never crash (run under ASan/UBSan).

// Damage aimed at what the record parser trusts: the header's offsets and counts, and the first
// attribute's header; else any byte.
void Mutate(Bytes& b, Mutator& m, size_t firstAttr) {
    for (int n = 1 + int(m.Below(6)); n > 0; --n) {
        switch (m.Below(6)) {
            case 0:
                m.EditByte(b.data(), m.Below(b.size()));
                break;
            case 1:
                // The upper bound is one less than the size because two bytes are written.
                m.PutExtreme16(b.data(), m.Below(b.size() - 1));
                break;
            case 2:
                // These are header fields: the place and count of the fix-up array, the offset of
                // the first attribute, and the two halves of the record number.
                m.PutExtreme16(b.data(), std::vector<size_t>{4, 6, 20, 44, 46}[m.Below(5)]);
                break;
            case 3:
                m.PutExtreme16(b.data(), firstAttr + m.Below(64));
                break;
            case 4:
                // Four bytes into the attribute is its length, which decides where the walk goes
                // next.
                m.PutExtreme32(b.data(), firstAttr + 4);
                break;
            default:
                m.EditByte(b.data(), firstAttr + m.Below(64));
                break;
        }
    }
}

TEST(NtfsFuzz, MutatedRecordsAndRunListsNeverCrash) {
    // The fixed seed makes each run produce the same damage, so a failing iteration can be
    // repeated.
    Mutator rng(20240611);
    Bytes list = Concat({AttrListEntry(kStandardInfo, 0, 60), AttrListEntry(kData, 0, 61)});
    // The seeds take different paths through the parser: all field kinds, an attribute list with
    // two names and a named stream, and two 4 KiB records, one of them with its name past the
    // first KiB.
    const std::vector<Bytes> seeds = {
        FullRecord(),
        RecordBuilder(61)
            .Add(ResidentAttr(kAttributeList, list))
            .Add(FileName(5, L"with list", kDos))
            .Add(FileName(5, L"with a list", kWin32))
            .Add(ResidentData({'1', '2', '3'}, L"s"))
            .Add(ResidentData({'a'}))
            .Build(),
        RecordBuilder(62, 4096).Add(FileName(5, L"big")).Add(NonResidentData({{4, 9}, Sparse(3)}, 1)).Build(),
        RecordBuilder(63, 4096)
            .Add(ResidentData(Bytes(1800, 'p'), L"pad"))
            .Add(FileName(5, L"late name"))
            .Add(ResidentData(Bytes(1500, 'd')))
            .Build(),
    };
    int parsed = 0;
    for (int iter = 0; iter < 6000; ++iter) {
        const Bytes& seed = seeds[iter % seeds.size()];
        Bytes rec = seed;
        Mutate(rec, rng, 56);
        NtfsFileRecord r;
        // Every seventh record is cut to its first KiB. For the 4 KiB seeds this leaves headers
        // and lengths that describe more than the buffer holds.
        size_t count = (iter % 7 == 0) ? 1024 : rec.size();
        Bytes exact(rec.begin(), rec.begin() + count);  // exact-size buffer: ASan sees any overrun
        if (NtfsParseMftRecord(exact.data(), exact.size(), 64, 8, r)) {
            ++parsed;
            EXPECT_FALSE(r.name.empty());
            EXPECT_LE(r.recordNumber, kNtfsMaxRecordNumber);
            EXPECT_LE(r.residentData.size(), kNtfsMaxParsedRecordBytes);
            EXPECT_LE(r.attributeListData.size(), kNtfsMaxParsedRecordBytes);
        }
        // The runs are checked for refused records as well, because the parser fills in fields
        // even when it returns false.
        for (const ExtentRun& run : r.dataRuns) EXPECT_NE(run.sectors, 0u);
    }
    // If every mutated record were refused, the checks inside the branch would not run and the
    // test would pass without proving much.
    EXPECT_GT(parsed, 0);

    std::uniform_int_distribution<int> len(0, 48), byte(0, 255);
    // The cluster sizes and volume starts include extremes that make the sector arithmetic
    // overflow. Since 5 and 3 share no factor, stepping through both by the iteration number
    // covers all 15 combinations.
    const uint32_t spcs[] = {1, 8, 128, 4096, 0xFFFFFFFF};
    const uint64_t starts[] = {0, 64, kMax64 - 5};
    for (int iter = 0; iter < 6000; ++iter) {
        Bytes pairs(len(rng));
        for (uint8_t& x : pairs) x = uint8_t(byte(rng));
        std::vector<ExtentRun> runs;
        NtfsDecodeDataRuns(pairs.data(), pairs.size(), starts[iter % 3], spcs[iter % 5], runs);
        // A run takes at least two bytes, its header and one length byte, so the list can hold no
        // more runs than half its bytes.
        EXPECT_LE(runs.size(), pairs.size() / 2);
        for (const ExtentRun& run : runs) {
            EXPECT_NE(run.sectors, 0u);
            if (!run.IsSparse()) {
                EXPECT_GE(run.lba + run.sectors, run.lba);  // no wrap
            }
        }
    }

    Bytes boot = MakeBootSector();
    for (int iter = 0; iter < 3000; ++iter) {
        Bytes s = boot;
        // These bytes hold the sector size (11 and 12), the sectors per cluster (13), and the
        // record and index block sizes (64 and 68). Each is changed only about half the time, so
        // some boot sectors still pass and the limits below get checked. Whatever is accepted must
        // lie inside the ranges that later code sizes its buffers by.
        for (size_t off : {11, 12, 13, 64, 68}) {
            if (rng() % 2) s[off] = uint8_t(byte(rng));
        }
        NtfsBootInfo info;
        if (NtfsParseBootSector(s.data(), s.size(), 0, info)) {
            EXPECT_GE(info.fileRecordSize, kNtfsMinFileRecordSize);
            EXPECT_LE(info.fileRecordSize, kNtfsMaxFileRecordSize);
            EXPECT_GE(info.indexBlockSize, kNtfsMinIndexBlockSize);
            EXPECT_LE(info.indexBlockSize, kNtfsMaxIndexBlockSize);
            EXPECT_LE(info.bytesPerCluster, kNtfsMaxClusterSize);
            EXPECT_GE(info.sectorsPerCluster, 1u);
        }
    }
}

TEST_F(NtfsImageTest, MutatedAttributeListsNeverCrash) {
    NtfsImage img;
    // Both records that the undamaged list points to exist, so lists that are only lightly damaged
    // still lead to real reads and merges and not just to early exits.
    img.WriteRecord(
        51, RecordBuilder(51).Add(FileName(5, L"ext", kWin32)).Add(NonResidentData({{4, 400}}, 100)).Build());
    img.WriteRecord(52, RecordBuilder(52).Add(NonResidentData({{3, 500}}, 0, L"", 4)).Build());
    OpenReader(img);
    Bytes list = Concat({AttrListEntry(kFileName, 0, 51), AttrListEntry(kData, 0, 51),
                         AttrListEntry(kData, 4, 52), AttrListEntry(kData, 0, 51, L"named")});
    Mutator rng(7);
    std::uniform_int_distribution<size_t> at(0, list.size() - 1);
    for (int iter = 0; iter < 1500; ++iter) {
        // Each pass starts from a fresh record and an undamaged list, so damage does not build up.
        NtfsFileRecord rec;
        rec.name = L"base";
        rec.hasAttributeList = 1;
        rec.attributeListData = list;
        for (int k = 0; k < 3; ++k) rng.EditByte(rec.attributeListData.data(), at(rng));
        // Every fifth list is also cut at a random length, possibly to nothing, which can end it
        // in the middle of an entry.
        if (iter % 5 == 0) rec.attributeListData.resize(at(rng));
        NtfsResolveAttributeList(&reader, img.info, kStart, img.MftRuns(), 2, rec);
        // Whatever the damage, the flag must be cleared and the record must still have a name: a
        // broken list may fail to add one, but it must not erase the one already there.
        EXPECT_EQ(rec.hasAttributeList, 0u);
        EXPECT_FALSE(rec.name.empty());
    }
}

}  // namespace
