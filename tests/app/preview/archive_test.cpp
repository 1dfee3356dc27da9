// Zip and RAR listings: their lines, what is skipped, and the listing's limit.
#include <gtest/gtest.h>

#include "PreviewTestMedia.h"
#include "app/preview/ArchiveListing.h"

namespace {

// Checks archive listings as exact text, from single lines up to whole archives built by MakeZip
// and MakeRar. A listing is this header followed by one line per listed file. Several tests reuse
// one output string across calls, so they also check that a later call replaces the earlier text.
const std::wstring kHeader = L"压缩率  文件最后修改时间   文件名\r\n";

// The ratio is packed size over unpacked: 400 of 1000 gives 40%. Ratio and padding fill eight
// columns up to three digits, the ratio stops at 10000% even for the largest packed size, and an
// unpacked size of 0 gives no line.
TEST(ArchiveEntryLine, RatioPaddingDateAndName) {
    struct Case {
        uint64_t packed, unpacked;
        std::wstring line;
    } cases[] = {
        {400, 1000, L"40%     2019-03-07 09:05   a.txt\r\n"},
        {5, 1000, L"0%      2019-03-07 09:05   a.txt\r\n"},
        {1000, 1000, L"100%    2019-03-07 09:05   a.txt\r\n"},
        {1200, 1000, L"120%    2019-03-07 09:05   a.txt\r\n"},  // stored larger than its content
        {UINT64_MAX, 1, L"10000%    2019-03-07 09:05   a.txt\r\n"},
        {10, 0, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatArchiveEntryLine(c.packed, c.unpacked, 2019, 3, 7, 9, 5, L"a.txt"), c.line)
            << c.packed;
    EXPECT_EQ(FormatArchiveEntryLine(1, 1, 2019, 3, 7, 9, 5, L""), L"");
}

TEST(ZipListing, ListsFilesNotFoldersWithTheirNames) {
    std::wstring out;
    // The last two names are the same character, in UTF-8 with the flag set and in GBK without it,
    // so both lines must match.
    ASSERT_TRUE(ListZipArchive(MakeZip({{"docs/", 0, 0},
                                        {"docs/notes.txt", 1000, 400},
                                        {"\xe4\xb8\xad.txt", 10, 10, true},
                                        {"\xd6\xd0.txt", 10, 10, false}}),
                               out));
    EXPECT_EQ(out, kHeader + L"40%     2019-03-07 09:05   docs/notes.txt\r\n" +
                       L"100%    2019-03-07 09:05   中.txt\r\n" + L"100%    2019-03-07 09:05   中.txt\r\n");
}

TEST(ZipListing, FoldersOnlyDamagedAndEmptyArchivesFail) {
    std::wstring out;
    EXPECT_FALSE(ListZipArchive(MakeZip({{"a/", 0, 0}, {"a/b/", 0, 0}}), out));
    // Failure does not mean empty output: an archive that opens but lists nothing leaves the
    // header.
    EXPECT_EQ(out, kHeader);
    std::vector<uint8_t> damaged = MakeZip({{"a.txt", 10, 10}});
    // The end record takes 22 bytes, so cutting 30 removes it and part of the central directory.
    damaged.resize(damaged.size() - 30);
    EXPECT_FALSE(ListZipArchive(damaged, out));
    EXPECT_EQ(out, L"");
    EXPECT_FALSE(ListZipArchive({}, out));
}

TEST(ZipListing, AManyEntryListingEndsAtTheLimitWithItsLastLineCut) {
    std::vector<ZipEntrySpec> entries;
    for (int i = 0; i < 2000; ++i) entries.push_back({"file-number-" + std::to_string(i) + ".txt", 100, 50});
    std::wstring out;
    // Uncut, the 2000 lines would take 96,890 characters after the header.
    ASSERT_TRUE(ListZipArchive(MakeZip(entries), out));
    EXPECT_EQ(out.size(), kMaxListingChars);
    EXPECT_NE(out.substr(out.size() - 2), L"\r\n");
}

TEST(RarListing, ListsFileHeadersAndSkipsLargeFileAndEmptyEntries) {
    // DOS date packing: years since 1980 from bit 9, month from bit 5, then the day; hours from
    // bit 11, minutes from bit 5.
    const uint32_t dos = (uint32_t(2019 - 1980) << 9 | 3 << 5 | 7) << 16 | (9 << 11 | 5 << 5);
    std::wstring out;
    ASSERT_TRUE(ListRarArchive(MakeRar({{"big.bin", 8, 100, dos, 0x100},  // 64-bit sizes: skipped
                                        {"empty.txt", 0, 0, dos},
                                        {"a.txt", 45, 100, dos},
                                        {"b.txt", 10, 10, 0xFFFFFFFF}}),  // every date field out of range
                               out));
    // All bits set give year 1980 + 127 = 2107, month 15, day 31, hour 31 and minute 63: the month
    // becomes 1 and the time 00:00, while day 31 stands.
    EXPECT_EQ(out,
              kHeader + L"45%     2019-03-07 09:05   a.txt\r\n" + L"100%    2107-01-31 00:00   b.txt\r\n");
}

TEST(RarListing, ShortUnknownAndTruncatedStreamsStopTheWalk) {
    std::wstring out;
    EXPECT_FALSE(ListRarArchive({'R', 'a', 'r', '!', 0x1A, 0x07}, out));
    EXPECT_EQ(out, L"");

    // A file whose data area runs past the end is listed, and the walk ends there.
    std::vector<uint8_t> cut = MakeRar({{"a.txt", 45, 100, 0}, {"b.txt", 1000, 2000, 0}, {"c.txt", 1, 1, 0}});
    // The last 45 bytes are c.txt's block (37 + 1) and the end block (7), so b.txt loses 555 of
    // its 1000 data bytes.
    cut.resize(cut.size() - 600);
    ASSERT_TRUE(ListRarArchive(cut, out));
    EXPECT_NE(out.find(L"b.txt"), std::wstring::npos);
    EXPECT_EQ(out.find(L"c.txt"), std::wstring::npos);

    std::vector<uint8_t> unknown = MakeRar({{"a.txt", 45, 100, 0}});
    // The marker takes 7 bytes and the header's CRC 2, which puts the type byte at offset 9.
    unknown[7 + 2] = 0x75;  // a comment block where the archive header stands
    EXPECT_FALSE(ListRarArchive(unknown, out));
    EXPECT_EQ(out, kHeader);
}

}  // namespace
