// The signature carver with its registry, look-back cache and shared parser helpers: test-double
// parsers driven block by block as the engine drives them, the item table behind the pipeline, an image
// of real files laid into noise scanned through the engine's facade, and mutated blocks fed to every
// registered parser.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/ScanEngineImpl.h"
#include "belkor/ScanEngine.h"
#include "carving/IParseFile.h"
#include "carving/LookbackBlockCache.h"
#include "carving/ParserRegistry.h"
#include "carving/ParserTable.h"
#include "carving/SectorMatcher.h"
#include "carving/SignatureCarver.h"
#include "core/CarvedFileInfo.h"
#include "core/FileTypeTable.h"
#include "scan/DiskRecoveryEngine.h"
#include "support/Fixture.h"
#include "support/Mutator.h"
#include "support/TempImage.h"

using namespace belkor;  // the engine's own units under test

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// CopyFileRange and MakeFileCreateInfo

TEST(CopyFileRange, RangesAgainstTheDataInHand) {
    // The data: sectors 1000 to 1003, each byte numbered by its place in the data.
    constexpr uint64_t D = 1000;
    Bytes data(4 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 512);

    struct Case {
        const char* what;
        uint64_t firstLba, offset;
        uint32_t length;
        ParseStatus status;
        uint64_t w1 = 0, w2 = 0;  // the window with NeedMore
    };
    const Case cases[] = {
        {"wholly inside", D, 10, 100, kParseDataReady},
        {"one byte in the last sector", D + 3, 511, 1, kParseDataReady},
        {"ends with the data's last byte", D + 1, 24, 3 * 512 - 24, kParseDataReady},
        {"file starting inside, offset into a later sector", D + 2, 600, 300, kParseDataReady},
        {"ends one byte past the data", D, 2000, 49, kParseNeedMore, D + 3, D + 4},
        {"ends on the border one sector past", D, 2000, 560, kParseNeedMore, D + 3, D + 5},
        {"starts before the data", D - 1, 0, 1024, kParseNeedMore, D - 1, D + 1},
        {"starts 0x8000000 sectors past the last", D + 3 + 0x8000000, 0, 1, kParseNeedMore, D + 3 + 0x8000000,
         D + 3 + 0x8000000},
        {"starts 0x8000001 sectors past the last", D + 3 + 0x8000001, 0, 1, kParseInvalid},
        {"wholly before the data", 10, 0, 512, kParseInvalid},
        {"ends in the sector before the data", D - 2, 512, 512, kParseInvalid},
        {"length 0", D, 0, 0, kParseInvalid},
        {"length over 96 MiB", D, 0, 0x6000001, kParseInvalid},
        {"offset that wraps", D, UINT64_MAX - 10, 100, kParseInvalid},
        {"sector number that wraps", UINT64_MAX - 1, 4096, 1, kParseInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes dest((c.status == kParseDataReady ? c.length : 16) + 1, 0xEE);
        uint64_t window[2] = {7, 7};
        EXPECT_EQ(CopyFileRange({c.firstLba, c.offset, c.length}, D, data.data(), uint32_t(data.size()),
                                dest.data(), window),
                  c.status);
        if (c.status == kParseDataReady) {
            const uint64_t at = (c.firstLba - D) * 512 + c.offset;
            EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + c.length, data.begin() + at));
            EXPECT_EQ(dest[c.length], 0xEE) << "nothing past the range is written";
        } else {
            EXPECT_EQ(dest[0], 0xEE) << "nothing copied";
        }
        if (c.status == kParseNeedMore) {
            EXPECT_EQ(window[0], c.w1);
            EXPECT_EQ(window[1], c.w2);
        } else {
            EXPECT_EQ(window[0], 7u) << "the window is written only with NeedMore";
        }
    }
    uint64_t window[2];
    EXPECT_EQ(CopyFileRange({D, 0, 1}, D, data.data(), 2048, nullptr, window), kParseInvalid)
        << "no destination";
}

TEST(CopyFileRange, ReadsOnlyWholeSectorsOfTheDataHeld) {
    constexpr uint64_t D = 50;
    uint8_t byte = 0;
    uint64_t window[2] = {};
    // 1000 bytes hold one whole sector: byte 600 lies in the second, which is not held (the sanitizer
    // build would see a read past the buffer).
    Bytes data(1000, 1);
    EXPECT_EQ(CopyFileRange({D, 600, 1}, D, data.data(), uint32_t(data.size()), &byte, window),
              kParseNeedMore);
    EXPECT_EQ(window[0], D + 1);
    EXPECT_EQ(CopyFileRange({D, 511, 1}, D, data.data(), uint32_t(data.size()), &byte, window),
              kParseDataReady);
    // No data: whatever the length says, nothing is held.
    EXPECT_EQ(CopyFileRange({D, 0, 1}, D, nullptr, 4096, &byte, window), kParseNeedMore);
    EXPECT_EQ(CopyFileRange({D, 0, 1}, D, data.data(), 0, &byte, window), kParseNeedMore);

    // The longest range, 96 MiB, is copied when the data holds it.
    Bytes big(kMaxFileRangeBytes + 512);
    big[512] = 0x5A;
    big[kMaxFileRangeBytes + 511] = 0xA5;
    Bytes dest(kMaxFileRangeBytes);
    EXPECT_EQ(CopyFileRange({D + 1, 0, kMaxFileRangeBytes}, D, big.data(), uint32_t(big.size()), dest.data(),
                            window),
              kParseDataReady);
    EXPECT_EQ(dest.front(), 0x5A);
    EXPECT_EQ(dest.back(), 0xA5);
}

std::u16string Field(const char16_t* field) {
    return std::u16string(field);
}

TEST(MakeFileCreateInfo, TrimsCutsAndFallsBack) {
    EXPECT_EQ(MakeFileCreateInfo(L"", L" \t", L"\r\n", L"  "), nullptr) << "four blank texts: no record";

    struct Case {
        const char* what;
        std::wstring author, modifier, text, date;
        std::u16string wantAuthor, wantModifier, wantText, wantDate;
    };
    const std::wstring forty(40, L'a');
    const Case cases[] = {
        {"trimmed", L" \tAnn\r\n", L" Cam ", L"\nTitle\t", L" 2021:03:04 ", u"Ann", u"Cam", u"Title",
         u"2021:03:04"},
        {"empty author takes the modifier", L"", L"Lumera LX-5", L"", L"", u"Lumera LX-5", u"Lumera LX-5",
         u"", u""},
        {"a text alone is kept", L"", L"", L"Only text", L"", u"", u"", u"Only text", u""},
        {"date cut to ten characters", L"A", L"", L"", L"2021:03:04 10:11:12", u"A", u"", u"", u"2021:03:04"},
        {"author cut to 31", forty, L"", L"", L"", std::u16string(31, u'a'), u"", u"", u""},
        {"text cut to 63", L"A", L"", std::wstring(70, L'x'), L"", u"A", u"", std::u16string(63, u'x'), u""},
        {"a pair that does not fit is left out whole", std::wstring(30, L'a') + L"\U0001F600", L"", L"", L"",
         std::u16string(30, u'a'), u"", u"", u""},
        {"a pair that fits is kept", L"\U0001F600x", L"", L"", L"", u"\U0001F600x", u"", u"", u""},
        {"not a scalar value", std::wstring(1, wchar_t(0xD800)) + L"b", L"", L"", L"", u"\uFFFDb", u"", u"",
         u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto info = MakeFileCreateInfo(c.author, c.modifier, c.text, c.date);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(Field(info->Author), c.wantAuthor);
        EXPECT_EQ(Field(info->Modifier), c.wantModifier);
        EXPECT_EQ(Field(info->Text), c.wantText);
        EXPECT_EQ(Field(info->Date), c.wantDate);
        EXPECT_EQ(info->Author[31], 0);
        EXPECT_EQ(info->Text[63], 0);
        EXPECT_EQ(info->Date[11], 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Test-double parsers

// Device bytes outside planted headers: a fixed pattern of the absolute byte position, so that a
// parser can check that the data it was given is the device's.
uint64_t PatternWord(uint64_t index) {
    uint64_t z = index * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
    return z ^ (z >> 29);
}

uint8_t PatternByte(uint64_t position) {
    return uint8_t(PatternWord(position / 8) >> (8 * (position % 8)));
}

void FillPattern(uint64_t firstLba, uint8_t* out, size_t bytes) {
    const uint64_t base = firstLba * 512;
    for (size_t i = 0; i < bytes; i += 8) {
        const uint64_t word = PatternWord((base + i) / 8);  // little-endian: byte k is PatternByte(.. + k)
        std::memcpy(out + i, &word, std::min<size_t>(8, bytes - i));
    }
}

constexpr uint8_t kTagA[4] = {0xC7, 'c', 'v', 'A'};  // the magic of most doubles
constexpr uint8_t kTagB[4] = {0xC7, 'c', 'v', 'B'};  // recognised by a header test

// A header sector: the tag, the behaviour byte, the file's length and the type it ends with.
struct Header {
    const uint8_t* tag = kTagA;
    char behaviour = 'C';
    uint64_t length = 1000;
    uint32_t finalType = 0;
};

std::array<uint8_t, 512> HeaderSector(uint64_t lba, const Header& h) {
    std::array<uint8_t, 512> s;
    FillPattern(lba, s.data(), s.size());
    std::memcpy(s.data(), h.tag, 4);
    s[4] = uint8_t(h.behaviour);
    std::memcpy(&s[8], &h.length, 8);
    std::memcpy(&s[16], &h.finalType, 4);
    return s;
}

// Behaviours: 'C' complete at once (with a metadata record), 'U' unmeasured, 'W' needs the whole file
// (its first and last byte are checked against the device), 'R' as 'W' and then changes its type,
// 'B' asks for sectors behind the data, 'F' waits for a sector five blocks ahead, 'I' asks for its own
// sector again and completes when given it, 'X' answers with a status no job ends or waits with.
class DoubleParser : public IParseFile {
public:
    static inline int s_parses = 0;

    ParseStatus Parse(uint64_t D, const uint8_t* data, uint32_t n) override {
        ++s_parses;
        ++m_calls;
        if (m_calls == 1) {
            uint8_t h[32];
            uint64_t w[2];
            if (CopyFileRange({m_nFirstLba, 0, sizeof h}, D, data, n, h, w) != kParseDataReady)
                return kParseInvalid;
            m_behaviour = char(h[4]);
            std::memcpy(&m_length, &h[8], 8);
            std::memcpy(&m_finalType, &h[16], 4);
        }
        switch (m_behaviour) {
            case 'C':
                m_nSize = m_length;
                m_pCreateInfo = MakeFileCreateInfo(L"Ann", L"", L"", L"2020:01:02");
                return kParseComplete;
            case 'U':
                return kParseUnmeasured;
            case 'B':
                m_nWantFirstLba = 1, m_nWantLastLba = 2;
                return kParseNeedMore;
            case 'F':
                m_nWantFirstLba = m_nWantLastLba = m_nFirstLba + 5 * kBlockSectors;
                return kParseNeedMore;
            case 'I':
                if (m_calls == 1) {
                    m_nWantFirstLba = m_nWantLastLba = m_nFirstLba;
                    return kParseNeedMore;
                }
                m_nSize = m_length;
                return kParseComplete;
            case 'W':
            case 'R': {
                Bytes file(m_length);
                uint64_t w[2];
                const ParseStatus s =
                    CopyFileRange({m_nFirstLba, 0, uint32_t(m_length)}, D, data, n, file.data(), w);
                if (s == kParseNeedMore) m_nWantFirstLba = w[0], m_nWantLastLba = w[1];
                if (s != kParseDataReady) return s;
                if (std::memcmp(file.data() + 1, "cv", 2) != 0 ||
                    file.back() != PatternByte(m_nFirstLba * 512 + m_length - 1))
                    return kParseInvalid;  // not the device's bytes
                m_nSize = m_length;
                if (m_behaviour == 'R') m_nTypeId = m_finalType;
                return kParseComplete;
            }
            default:
                return kParseDataReady;
        }
    }

private:
    int m_calls = 0;
    char m_behaviour = 0;
    uint64_t m_length = 0;
    uint32_t m_finalType = 0;
};

bool IsTagB(const uint8_t* sector, uint32_t length) {
    return length >= 4 && std::memcmp(sector, kTagB, 4) == 0;
}

// Type ids of the doubles; the pipeline files them, so they are real ids.
constexpr uint32_t kZip = 61, kDocx = 37, k7z = 60, kRar = 62, kPdf = 40;

// Swaps the process's registry for the test's own registrations while it lives.
class ScopedRegistry {
public:
    explicit ScopedRegistry(std::vector<ParserRegistration> entries) {
        m_saved.swap(GetParserRegistry().entries);
        for (const auto& e : entries) RegisterParser(e);
    }
    ~ScopedRegistry() { m_saved.swap(GetParserRegistry().entries); }

private:
    std::vector<ParserRegistration> m_saved;
};

std::vector<ParserRegistration> DoubleRegistrations() {
    return {
        MakeMagicRegistration(1, kZip, 0, kTagA, 4, &MakeParser<DoubleParser>),
        MakeTestRegistration(2, k7z, IsTagB, &MakeParser<DoubleParser>),
        MakeTestRegistration(3, kRar, IsTagB, &MakeParser<DoubleParser>),  // a second parser for tag B
    };
}

// The carver over a made-up device, driven as the engine's analyser drives it: a block enters the cache
// before matching when a job waits, and after it when a job has started waiting.
class CarverTest : public ::testing::Test {
protected:
    CarverTest() : m_block(kBlockBytes) { UseRegistrations(DoubleRegistrations()); }

    void UseRegistrations(std::vector<ParserRegistration> entries) {
        ScopedRegistry registry(std::move(entries));
        carver.Reset(&cache, [this] { return goOn ? goOn() : true; });
    }
    void Plant(uint64_t lba, const Header& h) { m_planted[lba] = HeaderSector(lba, h); }

    std::vector<ScanItem> Analyse(uint64_t lba) {
        FillPattern(lba, m_block.data(), m_block.size());
        for (auto it = m_planted.lower_bound(lba); it != m_planted.end() && it->first < lba + kBlockSectors;
             ++it)
            std::memcpy(&m_block[(it->first - lba) * 512], it->second.data(), 512);
        bool cached = false;
        if (carver.PendingCount()) {
            cache.Push(lba, m_block.data());
            cached = true;
        }
        std::vector<ScanItem> items;
        carver.MatchHeaders(lba, m_block.data(), items);
        carver.ResumePending(lba, items);
        if (!cached && carver.PendingCount()) cache.Push(lba, m_block.data());
        return items;
    }

    static const ScanItem* Find(const std::vector<ScanItem>& items, uint64_t lba, uint32_t code) {
        for (const ScanItem& item : items)
            if (item.lba == lba && item.code == code) return &item;
        return nullptr;
    }

    LookbackBlockCache cache;
    SignatureCarver carver;
    std::function<bool()> goOn;
    Bytes m_block;
    std::map<uint64_t, std::array<uint8_t, 512>> m_planted;
};

TEST_F(CarverTest, BlockWithoutMatchesLeavesNothingAndZeroHeadsStartNothing) {
    EXPECT_TRUE(Analyse(0).empty());
    EXPECT_EQ(carver.PendingCount(), 0u);
    EXPECT_EQ(cache.BlockCount(), 0u) << "a block without waiting jobs is not cached";

    // A test that accepts every sector starts a job only where the first four bytes are not all zero,
    // and a magic behind four zero bytes never matches.
    static const uint8_t kBehindZeros[4] = {'z', 'e', 'r', 'o'};
    UseRegistrations(
        {MakeTestRegistration(
             1, kPdf, [](const uint8_t*, uint32_t n) { return n == 512; }, &MakeParser<DoubleParser>),
         MakeMagicRegistration(2, kZip, 20, kBehindZeros, 4, &MakeParser<DoubleParser>)});
    std::array<uint8_t, 512> zeros{};
    zeros[4] = 'C';
    std::memcpy(&zeros[20], kBehindZeros, 4);
    for (uint64_t lba = 0; lba < kBlockSectors; ++lba) m_planted[lba] = zeros;
    std::array<uint8_t, 512> one = zeros;
    one[0] = 1;
    m_planted[77] = one;
    const auto items = Analyse(0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].lba, 77u);
    EXPECT_EQ(items[0].code, kPdf);
    EXPECT_EQ(items[1].code, kZip);
}

TEST_F(CarverTest, FinalResultsInTheirBlock) {
    Plant(5, {kTagA, 'C', 777});
    Plant(6, {kTagA, 'U'});
    Plant(7, {kTagA, 'X'});                     // a status that ends the job without an item
    Plant(kBlockSectors - 1, {kTagA, 'C', 9});  // a header in the block's last sector
    const auto items = Analyse(0);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].lba, 5u);
    EXPECT_EQ(items[0].status, kParseComplete);
    EXPECT_EQ(items[0].size, 777u);
    EXPECT_EQ(items[0].code, kZip);
    const auto info = CarvedInfoOf(items[0]);
    ASSERT_NE(info, nullptr) << "the item holds the texts of the parser's record";
    EXPECT_EQ(Field(info->Record().Author), u"Ann");
    EXPECT_EQ(Field(info->Record().Date), u"2020:01:02");
    EXPECT_EQ(items[1].status, kParseUnmeasured);
    EXPECT_EQ(items[1].size, 0u);
    EXPECT_EQ(items[1].detail, nullptr);
    EXPECT_EQ(items[2].lba, kBlockSectors - 1);
    EXPECT_EQ(carver.PendingCount(), 0u);

    // Copies of an item share its detail.
    ScanItem copy = items[0];
    EXPECT_EQ(copy.detail.get(), items[0].detail.get());
}

TEST_F(CarverTest, FileAcrossBlocksIsServedFromTheCache) {
    // Starting in the block's last sector: the first Parse sees one sector of the file and waits.
    const uint64_t f = kBlockSectors - 1;
    Plant(f, {kTagA, 'W', 3 << 20});
    auto items = Analyse(0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, kParseNeedMore);
    EXPECT_EQ(items[0].code, kZip);
    EXPECT_EQ(items[0].size, 0u);
    EXPECT_EQ(carver.PendingCount(), 1u);
    EXPECT_EQ(cache.BlockCount(), 1u) << "the block where the waiting file starts is cached";

    items = Analyse(kBlockSectors);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].lba, f);
    EXPECT_EQ(items[0].status, kParseComplete) << "the cache handed the device's bytes across the border";
    EXPECT_EQ(items[0].size, 3u << 20);
    EXPECT_EQ(carver.PendingCount(), 0u);
}

TEST_F(CarverTest, WindowOfElevenBlocksIsServedOnlyFromAnUnbrokenRun) {
    // The file reaches from block 0 into block 11: the whole of it fits the cache only once blocks 0
    // to 11 are all there.
    const uint64_t f = 100;
    const uint64_t length = (11 * kBlockSectors + 50 - f) * 512;
    Plant(f, {kTagA, 'W', length});
    for (uint64_t k = 0; k < 11; ++k) {
        const auto items = Analyse(k * kBlockSectors);
        EXPECT_EQ(items.size(), k == 0 ? 1u : 0u) << "block " << k;
    }
    auto items = Analyse(11 * kBlockSectors);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, kParseComplete);
    EXPECT_EQ(items[0].size, length);

    // The same file when a block out of order restarts the cache: never served, and dropped once the
    // blocks have passed its window.
    carver.ClearPending();
    cache.Reset();
    const uint64_t base = 20 * kBlockSectors;
    Plant(base + f, {kTagA, 'W', length});
    ASSERT_EQ(Analyse(base).size(), 1u);
    Analyse(base + kBlockSectors);
    Analyse(base + kBlockSectors);  // read again: the cache restarts with it alone
    for (uint64_t k = 2; k <= 11; ++k)
        EXPECT_TRUE(Analyse(base + k * kBlockSectors).empty()) << "block " << k;
    EXPECT_EQ(carver.PendingCount(), 1u) << "still waiting: its window's last block has not passed";
    EXPECT_TRUE(Analyse(base + 12 * kBlockSectors).empty());
    EXPECT_EQ(carver.PendingCount(), 0u) << "dropped without a final item";
}

TEST_F(CarverTest, WindowBehindTheDataDropsTheJobWithItsPlaceholderLeft) {
    Plant(2 * kBlockSectors + 8, {kTagA, 'B'});
    const auto items = Analyse(2 * kBlockSectors);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, kParseNeedMore);
    EXPECT_EQ(carver.PendingCount(), 0u);
}

TEST_F(CarverTest, TwoParsersAtOneSectorAreServedIndependently) {
    const uint64_t f = kBlockSectors - 2;
    Plant(f, {kTagB, 'W', 2 << 20});
    auto items = Analyse(0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].code, k7z) << "in registry order";
    EXPECT_EQ(items[1].code, kRar);
    EXPECT_NE(items[0].value, items[1].value) << "each job has its own identity";
    EXPECT_EQ(carver.PendingCount(), 2u);
    items = Analyse(kBlockSectors);
    ASSERT_EQ(items.size(), 2u);
    ASSERT_NE(Find(items, f, k7z), nullptr);
    ASSERT_NE(Find(items, f, kRar), nullptr);
    EXPECT_EQ(Find(items, f, k7z)->status, kParseComplete);
    EXPECT_EQ(Find(items, f, kRar)->status, kParseComplete);
}

TEST_F(CarverTest, JobFinishingInItsOwnBlockReplacesItsPlaceholder) {
    // A job waiting from block 0 makes block 1 enter the cache before it is matched; the job that
    // starts in block 1 and asks for its own sector is served in the same block.
    Plant(kBlockSectors - 1, {kTagA, 'W', 4096});
    Analyse(0);
    const uint64_t f = kBlockSectors + 40;
    Plant(f, {kTagA, 'I', 600});
    const auto items = Analyse(kBlockSectors);
    ASSERT_EQ(items.size(), 2u) << "one item per file";
    const ScanItem* own = Find(items, f, kZip);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->status, kParseComplete);
    EXPECT_EQ(own->size, 600u);
    EXPECT_EQ(carver.PendingCount(), 0u);
}

TEST_F(CarverTest, StopDuringMatchingKeepsTheItemsFoundSoFar) {
    for (uint64_t lba = 0; lba < 1000; lba += 50) Plant(lba, {kTagA, 'C'});
    int asked = 0;
    goOn = [&] { return ++asked <= 2; };  // asked every 64 sectors: sectors 0 to 127 are tested
    const auto items = Analyse(0);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items.back().lba, 100u);
}

TEST_F(CarverTest, HostileAndUnusualRegistrations) {
    // Every sector starts a job that waits: the list stops growing at its bound, every job still
    // leaves its placeholder, and the bound keeps the time per block small.
    for (uint64_t lba = 0; lba < kBlockSectors; ++lba) Plant(lba, {kTagA, 'F'});
    auto items = Analyse(0);
    EXPECT_EQ(items.size(), kBlockSectors);
    EXPECT_EQ(carver.PendingCount(), SignatureCarver::kMaxPendingJobs);
    m_planted.clear();
    for (uint64_t k = 1; k <= 6; ++k) Analyse(k * kBlockSectors);
    EXPECT_EQ(carver.PendingCount(), 0u) << "dropped once their windows passed";

    // A type id that cannot be recorded leaves no item; a registration without a factory, or whose
    // factory makes nothing, starts no job.
    UseRegistrations({
        MakeMagicRegistration(1, 200, 0, kTagA, 4, &MakeParser<DoubleParser>),
        MakeMagicRegistration(2, kPdf, 0, kTagA, 4, nullptr),
        MakeMagicRegistration(3, kPdf, 0, kTagA, 4, [] { return std::unique_ptr<IParseFile>(); }),
        MakeMagicRegistration(4, kZip, 0, kTagA, 4, &MakeParser<DoubleParser>),
    });
    Plant(3 * kBlockSectors + 1, {kTagA, 'C'});
    DoubleParser::s_parses = 0;
    items = Analyse(3 * kBlockSectors);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].code, kZip);
    EXPECT_EQ(DoubleParser::s_parses, 2) << "the unrecorded type was still parsed";
}

TEST(SectorMatcher, HelpersFindWhatTheCallerAloneFinds) {
    // Headers on both sides of where the block is split between threads, two registrations matching one
    // sector, and sectors whose first four bytes are zero.
    Bytes block(kBlockBytes, 0);
    const uint32_t sectors[] = {0, 63, 64, 4095, 4096, 5461, 5462, 8191, 8192, 10922, 10923, 12288, 16383};
    for (uint32_t s : sectors) {
        std::memcpy(&block[size_t(s) * 512], s % 2 ? kTagA : kTagB, 4);
        block[size_t(s) * 512 + 511] = 1;
    }
    // A by its magic, B by two tests, the second told that its matches have 'B' at byte 3; and B's test
    // told that its matches start with 'Z', which no sector here does: the matcher never tries it.
    auto registry = DoubleRegistrations();
    registry[2].leadBytes = "B";
    registry[2].leadOffset = 3;
    registry.push_back(MakeTestRegistration(4, kRar, IsTagB, &MakeParser<DoubleParser>));
    registry.back().leadBytes = "Z";
    std::vector<uint64_t> expected;
    for (uint32_t s : sectors) {
        if (s % 2)
            expected.push_back(uint64_t(s) << 32 | 0);
        else
            expected.push_back(uint64_t(s) << 32 | 1), expected.push_back(uint64_t(s) << 32 | 2);
    }
    for (unsigned helpers : {0u, 1u, 3u}) {
        SectorMatcher matcher(helpers);
        std::vector<uint64_t> matches;
        for (int round = 0; round < 4; ++round) {  // the helpers serve one block after another
            // Every other round the caller has other work meanwhile, on its own thread, and the helpers
            // (where there are any) test its share.
            int meanwhileRuns = 0;
            std::thread::id meanwhileThread;
            std::function<void()> meanwhile;
            if (round % 2) meanwhile = [&] { ++meanwhileRuns, meanwhileThread = std::this_thread::get_id(); };
            matcher.Match(block.data(), kBlockSectors, registry, matches, meanwhile);
            EXPECT_EQ(matches, expected) << helpers << " helpers, round " << round;
            EXPECT_EQ(meanwhileRuns, round % 2);
            if (round % 2) {
                EXPECT_EQ(meanwhileThread, std::this_thread::get_id());
            }
        }
    }
}

TEST(SectorMatcher, LeadBytesOfTheTableHoldForEveryHeaderItsTestsAccept) {
    // The first sector of every fixture file, and headers of the forms the fixtures do not show. Where a
    // header test accepts one, the sector with any other value at the test's lead offset is accepted only
    // when the lead lists that value: a lead that leaves out a value would hide those files.
    std::vector<std::array<uint8_t, 512>> heads;
    auto addHead = [&](std::string_view bytes) {
        std::array<uint8_t, 512> head{};
        std::memcpy(head.data(), bytes.data(), std::min<size_t>(bytes.size(), head.size()));
        heads.push_back(head);
    };
    for (const char* folder : {"jpeg", "tiff", "media", "office", "docs", "containers", "video"}) {
        for (const auto& entry : std::filesystem::directory_iterator(FixturePath(folder))) {
            const std::string path = entry.path().string();
            const std::string command = (path.ends_with(".xz") ? "xz -dc '" : "cat '") + path + "'";
            std::unique_ptr<FILE, int (*)(FILE*)> in(popen(command.c_str(), "r"), pclose);
            ASSERT_TRUE(in);
            std::string bytes(512, '\0');
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in.get()));
            addHead(bytes);
        }
    }
    using namespace std::string_view_literals;
    for (std::string_view form : {"l version=\"1.0\"?>"sv,
                                  "\xFF\xFE<\0h\0t\0m\0l\0>\0"sv,
                                  "\r\n\r\n<!DOCTYPE html>"sv,
                                  "\xEF\xBB\xBF<html>           "sv,
                                  "<HEAD><TITLE>a</TITLE>"sv,
                                  "\xEF\xBB\xBFMIME-Version: 1.0"sv,
                                  "From: someone@example.org"sv,
                                  "ISc(\0\0\0\0"sv,
                                  "IIRO\x08\0\0\0"sv,
                                  "IIU\0\x08\0\0\0"sv,
                                  "MM\0*\0\0\0\x08"sv,
                                  "\xFF\xFA\x90\x40"sv,
                                  "\xFF\xE3\x20\xC0"sv,
                                  "LN\x02\0\0\0\0\0"sv,
                                  "\xEF\xBB\xBF\r\nMicrosoft Visual Studio Solution File"sv,
                                  "\x01\0\0\0\x47\x40\0\x10"sv,
                                  "\0\0\x01\xBA\x44\0\x04\0"sv,
                                  "\0\0\0\x18"
                                  "ftypisom\0\0\0\0"sv,
                                  "\0\0\0\x18"
                                  "ftyp3gp4"sv,
                                  "\0\0\0\x18"
                                  "ftypqt  "sv})
        addHead(form);

    for (const ParserRegistration& reg : ParserTable()) {
        if (!reg.headerTest || reg.leadBytes.empty()) continue;
        int accepted = 0;
        for (auto head : heads) {
            if (!reg.headerTest(head.data(), 512)) continue;
            ++accepted;
            for (int value = 0; value < 256; ++value) {
                head[reg.leadOffset] = uint8_t(value);
                if (reg.headerTest(head.data(), 512)) {
                    EXPECT_NE(reg.leadBytes.find(char(value)), std::string_view::npos)
                        << "type " << reg.typeId << " accepts " << value << " at byte " << reg.leadOffset;
                }
            }
        }
        EXPECT_GT(accepted, 0) << "no header of type " << reg.typeId << " to check its lead with";
    }
}

// ---------------------------------------------------------------------------------------------
// Registry

TEST(ParserRegistry, PlacedByOrderWhateverTheLoadOrder) {
    static const uint8_t kLong[40] = {1, 2, 3};
    {
        ScopedRegistry registry({});
        RegisterParser(MakeParserRegistration(900, 0, {'U'}));  // no place: after the placed ones
        RegisterParserWithTest(5, 105, IsTagB, &MakeParser<DoubleParser>);
        RegisterParserWithMagic(1, 101, 7, kLong, sizeof kLong, &MakeParser<DoubleParser>);
        RegisterParserWithMagic(3, 103, 0, kTagA, 4, &MakeParser<DoubleParser>);
        RegisterParserWithMagic(3, 104, 0, nullptr, 4, &MakeParser<DoubleParser>);  // same place: after
        const auto& entries = GetParserRegistry().entries;
        std::vector<uint32_t> types;
        for (const auto& e : entries) types.push_back(e.typeId);
        EXPECT_EQ(types, (std::vector<uint32_t>{101, 103, 104, 105, 900}));
        EXPECT_EQ(entries[0].magicOffset, 7u);
        EXPECT_EQ(entries[0].magicLength, 32u) << "a longer magic is cut to 32 bytes";
        EXPECT_EQ(entries[0].headerTest, nullptr);
        EXPECT_EQ(entries[2].magicLength, 0u) << "no magic bytes: matches nothing";
        uint8_t sector[512] = {};
        EXPECT_FALSE(SectorMatchesRegistration(entries[2], sector, 512));
        EXPECT_EQ(entries[3].magicLength, 0u);
        EXPECT_NE(entries[3].headerTest, nullptr);
    }
}

// The carver's table: the type id of each place; the registry starts as the parser table, each row at
// its place.
TEST(ParserRegistry, RegisteredParsersTakeTheirPlacesInTheTable) {
    const uint32_t kTable[49] = {0,  46, 51, 69, 68,  71, 72,  67, 88,  64, 86, 82,  147, 66, 108, 36, 40,
                                 39, 41, 42, 43, 164, 79, 163, 44, 45,  47, 48, 144, 61,  62, 63,  60, 84,
                                 54, 57, 55, 56, 59,  65, 74,  75, 146, 77, 78, 148, 80,  81, 145};
    const auto& entries = GetParserRegistry().entries;
    uint32_t previous = 0;
    for (const auto& e : entries) {
        ASSERT_GE(e.order, 1u);
        ASSERT_LE(e.order, 48u) << "type " << e.typeId << " registered outside the table";
        EXPECT_GT(e.order, previous) << "one registration per place, in order";
        EXPECT_EQ(e.typeId, kTable[e.order]) << "place " << e.order;
        EXPECT_NE(e.factory, nullptr);
        EXPECT_TRUE(e.headerTest || e.magicLength) << "place " << e.order << " recognises nothing";
        previous = e.order;
    }
    EXPECT_EQ(entries.size(), ParserTable().size());
}

TEST(ParserRegistry, SectorMatchRule) {
    uint8_t sector[512] = {};
    sector[100] = 'A', sector[101] = 'B';
    EXPECT_TRUE(SectorMatchesRegistration(MakeParserRegistration(1, 100, {'A', 'B'}), sector, 512));
    EXPECT_FALSE(SectorMatchesRegistration(MakeParserRegistration(1, 101, {'A', 'B'}), sector, 512));
    EXPECT_FALSE(SectorMatchesRegistration(MakeParserRegistration(1, 511, {0, 0}), sector, 512))
        << "past the sector";
    EXPECT_FALSE(SectorMatchesRegistration(MakeParserRegistration(1, 0, {}), sector, 512))
        << "nothing to compare";
    auto always = [](const uint8_t*, uint32_t n) { return n == 512; };
    EXPECT_TRUE(SectorMatchesRegistration(MakeParserRegistration(1, 0, {'Z'}, always), sector, 512))
        << "a header test alone decides";
}

// ---------------------------------------------------------------------------------------------
// Look-back cache

TEST(LookbackBlockCache, CachedBlocksReadAsOneArrayAcrossTheRing) {
    LookbackBlockCache cache;
    Bytes block(kBlockBytes);
    auto push = [&](uint64_t index) {
        std::memset(block.data(), int(index), block.size());
        block[0] = 0xF0, block.back() = 0x0F;  // the block's borders
        cache.Push(index * kBlockSectors, block.data());
    };
    auto holds = [&](uint64_t first, uint32_t count) {
        if (cache.BlockCount() != count || cache.FirstLba() != first * kBlockSectors ||
            cache.DataBytes() != count * kBlockBytes)
            return false;
        const uint8_t* data = cache.Data();
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* b = data + i * kBlockBytes;
            if (b[0] != 0xF0 || b[1] != uint8_t(first + i) || b[kBlockBytes / 2] != uint8_t(first + i) ||
                b[kBlockBytes - 2] != uint8_t(first + i) || b[kBlockBytes - 1] != 0x0F)
                return false;
        }
        return true;
    };
    EXPECT_EQ(cache.Data(), nullptr);
    for (uint64_t k = 0; k <= 12; ++k) push(k);
    EXPECT_TRUE(holds(1, 12)) << "K to K+12 leave K+1 to K+12";
    for (uint64_t k = 13; k <= 140; ++k) {
        push(k);  // the window goes round its ring of buffers and its view more than once
        ASSERT_TRUE(holds(k - 11, 12)) << "after block " << k;
    }
    uint8_t out[1024];
    ASSERT_TRUE(cache.Read(131 * kBlockSectors - 1, 256, 512, out)) << "across a block border";
    EXPECT_EQ(out[0], 130);
    EXPECT_EQ(out[255], 0x0F);
    EXPECT_EQ(out[256], 0xF0);
    EXPECT_EQ(out[257], 131);

    push(140);  // the same block again
    EXPECT_TRUE(holds(140, 1));
    push(142);  // not the next one
    EXPECT_TRUE(holds(142, 1));
    push(143);
    EXPECT_TRUE(holds(142, 2));
    cache.Reset();
    EXPECT_EQ(cache.BlockCount(), 0u);
    EXPECT_EQ(cache.Data(), nullptr);
}

// The cache keeps the reader's buffers and places each one it is given after the one before, so the
// window is read where it is, whatever other buffers were taken meanwhile and in whichever order the
// buffers come. Where the pool's range starts over onto a slot that another buffer is in, the window
// is read from a copy, made once per window. Either way the window reads as the blocks in order, every
// handle of a moved buffer sees its bytes, and the buffers the cache lets go of go back to the pool, warm
// ones first.
TEST(LookbackBlockCache, KeepsThePoolsBuffersInPlaceOrCopiesAWindowOutOfTurn) {
    for (const uint32_t slots : {BlockPool::kSlots, 32u}) {
        SCOPED_TRACE(slots);
        const bool turns = slots == 32;  // the range starts over every 32 blocks
        BlockPool pool(16, slots);
        LookbackBlockCache cache(pool);
        auto block = [&](uint64_t index) {
            BlockRef b = pool.Take();
            std::memset(b.Data(), int(index), kBlockBytes);
            return b;
        };
        auto holds = [&](uint64_t first, uint32_t count) {
            const uint8_t* data = cache.Data();
            for (uint32_t i = 0; i < count; ++i)
                for (uint64_t at : {uint64_t(0), kBlockBytes - 1})
                    if (data[i * kBlockBytes + at] != uint8_t(first + i)) return false;
            return cache.FirstLba() == first * kBlockSectors && cache.BlockCount() == count;
        };
        std::vector<const uint8_t*> data;  // of each block, once in the cache
        std::set<uint32_t> used;           // buffers handed out
        BlockRef aside;                    // taken out of turn from block 20 on
        for (uint64_t k = 0; k < 40; ++k) {
            if (k == 20) used.insert((aside = block(99)).Index());
            BlockRef b = block(k);
            const BlockRef view = b;  // a second handle: sees the buffer where the cache puts it
            used.insert(b.Index());
            cache.Push(k * kBlockSectors, std::move(b));
            data.push_back(view.Data());
            ASSERT_EQ(view.Data()[kBlockBytes / 2], uint8_t(k));
            const uint64_t first = k < 12 ? 0 : k - 11;
            ASSERT_TRUE(holds(first, uint32_t(k - first + 1))) << "block " << k;
            if (!turns) {
                EXPECT_EQ(cache.Data(), data[first]) << "block " << k << " is read in place";
            }
        }
        aside = BlockRef();
        EXPECT_EQ(pool.FreeCount(), 16u - 12u);
        // The window, the block being pushed and the one aside: a buffer let go of is taken again
        // before a fresh one.
        if (!turns) {
            EXPECT_EQ(used.size(), 14u);
        }
        cache.Reset();
        EXPECT_EQ(pool.FreeCount(), 16u);
    }
}

// A buffer's contents stay where its handles see them until the last handle is gone, however many
// buffers are taken and let go of meanwhile (the pool moves only free buffers).
TEST(BlockPool, HeldBufferKeepsItsContentsWhileOthersMove) {
    BlockPool pool(3, 8);
    BlockRef held = pool.Take();
    uint8_t* at = held.Data();
    std::memset(at, 0x5A, kBlockBytes);
    for (int i = 0; i < 20; ++i) {  // round the pool's range of 8 slots five times
        BlockRef a = pool.Take(), b = pool.Take();
        ASSERT_NE(a.Data(), at);
        ASSERT_NE(b.Data(), at);
        a.Data()[0] = 1, b.Data()[kBlockBytes - 1] = 2;
    }
    EXPECT_EQ(held.Data(), at);
    EXPECT_EQ(at[0], 0x5A);
    EXPECT_EQ(at[kBlockBytes / 2], 0x5A);
    EXPECT_EQ(at[kBlockBytes - 1], 0x5A);
}

// ---------------------------------------------------------------------------------------------
// Through the scan pipeline

// Writes a file of the test doubles (its header over the device pattern) into an image.
void WriteDoubleFile(TempImage& image, uint64_t lba, const Header& h) {
    Bytes file(std::max<uint64_t>(h.length, 512));
    FillPattern(lba, file.data(), file.size());
    const auto header = HeaderSector(lba, h);
    std::memcpy(file.data(), header.data(), 512);
    image.WriteAtLba(lba, file);
}

TEST(CarverPipeline, RetypedAndSharedSectorFilesKeepOneItemEach) {
    constexpr uint64_t kBlocks = 3;
    TempImage image(kBlocks * kBlockBytes);
    // Both wait for the next block: a zip found to be a docx, and two parsers at one sector.
    const uint64_t retyped = kBlockSectors - 3, shared = kBlockSectors - 1;
    WriteDoubleFile(image, retyped, {kTagA, 'R', 4096, kDocx});
    WriteDoubleFile(image, shared, {kTagB, 'W', 8192});
    WriteDoubleFile(image, 50, {kTagA, 'C', 700});

    ScanInput input;
    input.m_strDiskSymlink = image.WidePath();
    input.m_nSectorCount = kBlocks * kBlockSectors;
    std::unique_ptr<DiskRecoveryEngine> engine;
    {
        ScopedRegistry registry(DoubleRegistrations());
        engine = std::make_unique<DiskRecoveryEngine>(input);
        engine->Run();
    }
    std::vector<ScanItem> items;
    ASSERT_TRUE(engine->ItemTable().GetBlockItems(0, items));
    std::map<std::pair<uint64_t, uint32_t>, std::pair<uint8_t, uint64_t>> carved;  // status and size
    for (const auto& item : items)
        if (item.kind == kItemCarvedFile) carved[{item.lba, item.code}] = {item.status, item.size};
    // One item per file and parser, none left waiting: the docx replaced the zip placeholder it was
    // found from, and both parsers of the shared sector kept theirs.
    const std::map<std::pair<uint64_t, uint32_t>, std::pair<uint8_t, uint64_t>> expected = {
        {{50, kZip}, {kParseComplete, 700}},
        {{retyped, kDocx}, {kParseComplete, 4096}},
        {{shared, k7z}, {kParseComplete, 8192}},
        {{shared, kRar}, {kParseComplete, 8192}},
    };
    EXPECT_EQ(carved, expected);

    std::set<std::pair<uint64_t, uint32_t>> filed;
    const auto& part = engine->Signatures().Partition();
    ASSERT_NE(part, nullptr);
    for (uint32_t id = 0; id < part->nodes.NextId(); ++id)
        if (const RFileNode* node = part->nodes.At(id); node && node->IsFile())
            filed.insert({uint64_t(node->dataStart), uint32_t(node->typeId)});
    EXPECT_EQ(filed, (std::set<std::pair<uint64_t, uint32_t>>{
                         {50, kZip}, {retyped, kDocx}, {shared, k7z}, {shared, kRar}}));
}

// ---------------------------------------------------------------------------------------------
// Real files in noise, through the engine's facade

struct Planted {
    uint64_t offset = 0, length = 0;
    uint32_t type = 0;
    bool measured = false;
    std::string file;
};

// The fixture files whose type some registered parser gives, with the type and whether the parser
// measures the length. `shown`: only the types that the tree of found files shows (it leaves out
// executables).
std::vector<Planted> FixtureFiles(bool shown) {
    std::set<uint32_t> registered;
    for (const auto& e : GetParserRegistry().entries) registered.insert(e.typeId);
    std::vector<Planted> files;
    auto add = [&](const std::string& file, uint32_t type, bool measured) {
        if (!registered.count(type) || !FixtureExists(file)) return;
        if (shown && MakeCarvedFileName(type, 1, nullptr).empty()) return;
        files.push_back({0, 0, type, measured, FixturePath(file)});
    };
    std::ifstream jpeg(FixturePath("jpeg/manifest.tsv"));
    for (std::string line; std::getline(jpeg, line);) {
        if (line.empty() || line[0] == '#') continue;
        add("jpeg/" + line.substr(0, line.find('\t')), 46, true);
    }
    std::ifstream docs(FixturePath("docs/manifest.tsv"));
    for (std::string line; std::getline(docs, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, measured;
        uint32_t type = 0;
        uint64_t size = 0;
        if (fields >> name >> type >> size >> measured) add("docs/" + name, type, measured == "yes");
    }
    // Office documents and archives, with the type their content gives (their registrations are those of
    // the compound-file and ZIP containers).
    const bool containers = registered.count(36) && registered.count(61);
    std::ifstream office(FixturePath("office/manifest.tsv"));
    for (std::string line; containers && std::getline(office, line);) {
        std::istringstream fields(line);
        std::string name, type;
        if (!std::getline(fields, name, '\t') || !std::getline(fields, type, '\t')) continue;
        const uint32_t id = uint32_t(std::stoul(type));
        registered.insert(id);
        add("office/" + name, id, true);
    }
    return files;
}

// Runs the noise script; the planted files with their offsets, in the order given.
std::vector<Planted> MakeNoiseImage(const std::string& image, std::vector<Planted> files, uint64_t minSize) {
    const std::string manifest = image + ".tsv";
    std::string command = "tests/fixtures/noise/make-noise-fixture.sh --cross --seed 7 --size " +
                          std::to_string(minSize) + " '" + image + "' '" + manifest + "'";
    for (const auto& f : files) command += " '" + f.file + "=" + std::to_string(f.type) + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(manifest);
    for (auto& f : files) {
        std::string type, name;
        if (!(in >> f.offset >> f.length >> type >> name)) return {};
    }
    std::remove(manifest.c_str());
    return files;
}

TEST(CarverNoise, PlantedFilesAppearInTheReconstructedFiles) {
    std::vector<Planted> files = FixtureFiles(true);
    if (files.empty()) GTEST_SKIP() << "no registered parser has fixture files";
    // The files twice: back to back and apart in each pass, the middle one across the block border.
    // Then a sentinel, not checked: the scan's very last item is filed by the post-scan stages, which
    // are not what this test is about.
    const size_t checked = files.size() * 2;
    std::vector<Planted> all = files;
    all.insert(all.end(), files.begin(), files.end());
    all.push_back(files.front());

    TempImage image(uint64_t(0));
    all = MakeNoiseImage(image.Path(), all, 3 * kBlockBytes);
    ASSERT_EQ(all.size(), checked + 1) << "the noise script failed";

    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
        static void OnNotify(ScanEngine::Notify code, void* user) {
            auto* self = static_cast<Waiter*>(user);
            std::lock_guard lock(self->mutex);
            if (code != ScanEngine::Notify::Finished) return;
            self->finished = true;
            self->cv.notify_all();
        }
    } waiter;
    ScanEngine engine;
    engine.SetNotifyCallback(&Waiter::OnNotify, &waiter);
    ScanInput input;
    input.m_strDiskSymlink = image.WidePath();
    input.m_nSectorCount = std::ifstream(image.Path(), std::ios::ate | std::ios::binary).tellg() / 512;
    ASSERT_TRUE(engine.Start(input));
    {
        std::unique_lock lock(waiter.mutex);
        ASSERT_TRUE(waiter.cv.wait_for(lock, 120s, [&] { return waiter.finished; })) << "scan did not finish";
    }

    std::map<std::pair<uint64_t, uint32_t>, uint64_t> found;  // (first sector, type) -> size
    for (const auto& part : *ScanEngineImpl::Of(engine).GetPartitionList()) {
        if (part->kind != kPartSignature || part->displayName != L"重构的文件") continue;
        for (uint32_t id = 0; id < part->nodes.NextId(); ++id)
            if (const RFileNode* node = part->nodes.At(id); node && node->IsFile())
                found[{uint64_t(node->dataStart), uint32_t(node->typeId)}] = uint64_t(node->size);
    }
    for (size_t i = 0; i < checked; ++i) {
        const Planted& p = all[i];
        SCOPED_TRACE(p.file + " at byte " + std::to_string(p.offset));
        auto it = found.find({p.offset / 512, p.type});
        ASSERT_NE(it, found.end()) << "not found";
        if (p.measured) {
            EXPECT_EQ(it->second, p.length) << "length";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Mutated data through every registered parser

size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

TEST(CarverFuzz, MutatedBlocksThroughEveryRegisteredParser) {
    // The fixture files laid into the last 2 MiB of a block of noise, some in the block's last sectors
    // (parsers that copy from a file's start to the block's end copy little, so that many blocks pass
    // in the time given).
    std::vector<Bytes> samples;
    for (const Planted& f : FixtureFiles(false)) {
        std::ifstream in(f.file, std::ios::binary);
        samples.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (samples.empty()) GTEST_SKIP() << "no registered parser has fixture files";

    Mutator rng(20240611);
    Bytes base(kBlockBytes);
    for (auto& b : base) b = uint8_t(rng());
    std::vector<std::pair<size_t, size_t>> regions;  // (byte offset, length) of the laid files
    for (size_t at = kBlockBytes - (2 << 20), i = 0; at < kBlockBytes; ++i) {
        const Bytes& s = samples[i % samples.size()];
        const size_t sector = (i % 7 == 6) ? kBlockSectors - 1 - (i % 3) : at / 512;
        const size_t offset = sector * 512;
        const size_t length = std::min(s.size(), kBlockBytes - offset);
        std::memcpy(&base[offset], s.data(), length);
        regions.push_back({offset, length});
        at += ((s.size() + 511) / 512 + rng() % 8) * 512;
        if (regions.size() > 2000) break;
    }

    LookbackBlockCache cache;
    SignatureCarver carver;
    carver.Reset(&cache, nullptr);
    const size_t residentBefore = ResidentBytes();
    const auto deadline = std::chrono::steady_clock::now() + 4s;
    Bytes block(kBlockBytes);
    uint64_t lba = 0;
    size_t blocks = 0, items = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        block = base;
        // Mutate the laid files where the parsers read: headers, lengths, offsets, markers.
        const int mutations = 50 + int(rng() % 2000);
        for (int m = 0; m < mutations; ++m) {
            const auto& [offset, length] = regions[rng() % regions.size()];
            const size_t at =
                offset + (rng() % 3 == 0 ? rng() % std::min<size_t>(length, 64) : rng() % length);
            if (rng.OneIn(4))  // a copy of bytes from elsewhere in the file (a marker, a length)
                block[at] = block[offset + rng() % length];
            else
                rng.EditByte(block.data(), at);
        }
        // Mostly consecutive blocks, so that waiting jobs are served from the cache; now and then a
        // jump, which restarts the cache.
        lba = (rng() % 8 == 0) ? lba + (2 + rng() % 20) * kBlockSectors : lba + kBlockSectors;
        bool cached = false;
        if (carver.PendingCount()) {
            cache.Push(lba, block.data());
            cached = true;
        }
        std::vector<ScanItem> out;
        carver.MatchHeaders(lba, block.data(), out);
        carver.ResumePending(lba, out);
        if (!cached && carver.PendingCount()) cache.Push(lba, block.data());
        for (const ScanItem& item : out) {
            ASSERT_EQ(item.kind, kItemCarvedFile);
            ASSERT_LT(item.code, SignatureCarver::kItemTypeIdLimit);
            ASSERT_NE(item.status, kParseDataReady);
        }
        ASSERT_LE(carver.PendingCount(), SignatureCarver::kMaxPendingJobs);
        items += out.size();
        ++blocks;
    }
    EXPECT_GT(items, 0u);
    RecordProperty("blocks", int(blocks));
    // The cache, the copies the parsers make and the allocator's own keep stay far below this.
    EXPECT_LT(ResidentBytes(), residentBefore + (1536u << 20)) << "memory grew without bound";
}

}  // namespace
