// The TIFF and camera RAW parser: its header test, the camera type by maker, the TIFF fixtures measured
// from the look-back cache in both byte orders, the directory walk's rules on hand-made files (byte
// orders, inline values, broken chains, values past the walked bytes, sums near 2^32, sub-directory
// loops), files measured from what a short region holds, and mutated fixtures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "carving/ParseTifFile.h"
#include "carving/ParserRegistry.h"
#include "encoding/TextCodec.h"
#include "support/Fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kBlock = kBlockBytes;
constexpr uint64_t kCacheBlocks = 12;

void FillNoise(uint8_t* p, size_t n, uint64_t seed) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const uint64_t v = x * 0x2545F4914F6CDD1Dull;
        std::memcpy(p + i, &v, std::min<size_t>(8, n - i));
    }
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::wstring Field(const char16_t* text) {
    return Utf16ToWide(std::u16string_view(text));
}

// The record as "maker|model|date", or "-".
std::wstring Metadata(const IParseFile& job) {
    if (!job.m_pCreateInfo) return L"-";
    const _FILE_CREATE_INFO& i = *job.m_pCreateInfo;
    return Field(i.Author) + L"|" + Field(i.Modifier) + L"|" + Field(i.Date);
}

ParseTifFile NewJob(uint64_t firstLba) {
    ParseTifFile job;
    job.m_nTypeId = ParseTifFile::kTypeId;
    job.m_nFirstLba = firstLba;
    return job;
}

// The 12-block look-back cache, zeroed, shared by the tests (96 MiB).
Bytes& Cache() {
    static Bytes cache(kCacheBlocks * kBlock);
    return cache;
}

// Runs a job as the carver does: the block of its first sector, then the whole cache once the window
// lies in it. The file lies at sector `at` of the cache, which begins at LBA 0.
ParseStatus Serve(ParseTifFile& job, const Bytes& cache) {
    const uint64_t block = job.m_nFirstLba / kBlockSectors * kBlockSectors;
    const ParseStatus first = job.Parse(block, cache.data() + block * 512, uint32_t(kBlock));
    if (first != kParseNeedMore) return first;
    EXPECT_EQ(job.m_nWantFirstLba, job.m_nFirstLba);
    EXPECT_EQ(job.m_nWantLastLba, job.m_nFirstLba + 0x2C000);
    if (job.m_nWantLastLba >= kCacheBlocks * kBlockSectors) return kParseNeedMore;
    return job.Parse(0, cache.data(), uint32_t(cache.size()));
}

// A TIFF structure written at chosen offsets in the chosen byte order.
struct Tiff {
    bool big = false;
    Bytes b;

    explicit Tiff(bool bigEndian, uint32_t firstIfd = 8) : big(bigEndian) {
        b = big ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
        U32(4, firstIfd);
    }
    void Grow(size_t n) {
        if (b.size() < n) b.resize(n);
    }
    void U16(size_t at, uint16_t v) {
        Grow(at + 2);
        b[at + (big ? 0 : 1)] = uint8_t(v >> 8), b[at + (big ? 1 : 0)] = uint8_t(v);
    }
    void U32(size_t at, uint32_t v) {
        Grow(at + 4);
        for (int i = 0; i < 4; ++i) b[at + (big ? i : 3 - i)] = uint8_t(v >> (24 - 8 * i));
    }
    void Text(size_t at, const std::string& s) {
        Grow(at + s.size() + 1);
        std::copy(s.begin(), s.end(), b.begin() + at);
    }
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // A directory at `at`: the count, the entries, the next-directory offset.
    void Ifd(size_t at, const std::vector<Entry>& entries, uint32_t next = 0) {
        U16(at, uint16_t(entries.size()));
        for (size_t k = 0; k < entries.size(); ++k) {
            const size_t e = at + 2 + 12 * k;
            U16(e, entries[k].tag), U16(e + 2, entries[k].type), U32(e + 4, entries[k].count);
            U32(e + 8, entries[k].value);
        }
        U32(at + 2 + 12 * entries.size(), next);
    }
    // A SHORT held in the entry's value field, as the field reads as a 32-bit value in this byte order.
    uint32_t Short(uint16_t v) const { return big ? uint32_t(v) << 16 : v; }
};

// The file at sector 100 of the cache; what the job answers once served.
struct Outcome {
    ParseStatus status;
    uint64_t size;
    uint32_t type;
    std::wstring metadata;
};
Outcome Measure(const Tiff& t) {
    Bytes& cache = Cache();
    std::fill(cache.begin(), cache.begin() + 100 * 512 + std::min<size_t>(t.b.size() + 4096, 1 << 20), 0);
    std::copy(t.b.begin(), t.b.end(), cache.begin() + 100 * 512);
    ParseTifFile job = NewJob(100);
    const ParseStatus status = Serve(job, cache);
    Outcome out{status, job.m_nSize, job.m_nTypeId, Metadata(job)};
    std::fill(cache.begin() + 100 * 512, cache.begin() + 100 * 512 + t.b.size(), 0);
    return out;
}

// ---- header test and maker ----

TEST(TiffHeader, RecognisesTheFourByteOrderMarks) {
    const struct {
        const char* bytes;
        bool expected;
    } cases[] = {
        {"II*\0", true},  {"MM\0*", true},  {"IIRO", true},  {"IIU\0", true},
        {"II\0*", false}, {"MM*\0", false}, {"IIro", false}, {"MI*\0", false},
    };
    for (const auto& c : cases) {
        uint8_t sector[512] = {1};
        std::memcpy(sector, c.bytes, 4);
        EXPECT_EQ(IsTifHeader(sector, 512), c.expected) << c.bytes;
        EXPECT_FALSE(IsTifHeader(sector, 3)) << "reads only what the length covers";
    }
    const auto& entries = GetParserRegistry().entries;
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[1].order, 2u);
    EXPECT_EQ(entries[1].typeId, 51u);
    EXPECT_EQ(entries[1].headerTest, &IsTifHeader);
    ASSERT_NE(entries[1].factory, nullptr);
    EXPECT_NE(dynamic_cast<ParseTifFile*>(entries[1].factory().get()), nullptr);
}

TEST(TiffHeader, TheFirstMakerNameFoundInTheMakeTextDecidesTheType) {
    const struct {
        const wchar_t* make;
        uint32_t type;
    } cases[] = {
        {L"Canon", 49},
        {L"NIKON CORPORATION", 92},
        {L"nikon corporation", 50},
        {L"PENTAX", 98},
        {L"SONY", 101},
        {L"OLYMPUS IMAGING", 104},
        {L"Panasonic", 50},
        {L"Hasselblad", 50},
        {L"SAMSUNG TECHWIN", 52},
        {L"Mamiya", 102},
        {L"", 50},
        {L"Lumera", 50},
        {L"SONY by Canon", 49},  // "Canon" is tried first
    };
    for (const auto& c : cases) EXPECT_EQ(CameraTypeFromMake(c.make), c.type) << c.make;
}

// ---- fixtures ----

struct TiffFixture {
    std::string name;
    uint64_t size = 0;
    uint32_t type = 0;
    std::wstring metadata;
};

std::vector<TiffFixture> Fixtures() {
    std::vector<TiffFixture> out;
    std::ifstream in(FixturePath("tiff/manifest.tsv"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, size, type, maker, model, date;
        std::getline(fields, name, '\t'), std::getline(fields, size, '\t'), std::getline(fields, type, '\t');
        std::getline(fields, maker, '\t'), std::getline(fields, model, '\t'),
            std::getline(fields, date, '\t');
        if (maker == "-") maker.clear();
        if (model == "-") model.clear();
        out.push_back(
            {name, std::stoull(size), uint32_t(std::stoul(type)),
             DecodeUtf8(maker.empty() ? model : maker) + L"|" + DecodeUtf8(model) + L"|" + DecodeUtf8(date)});
    }
    return out;
}

Bytes Unpacked(const std::string& name) {
    const auto file = UnpackFixture("tiff/" + name + ".xz");
    return ReadAll(file->Path());
}

TEST(TiffParser, MeasuresEveryFixtureOnceTheCacheHoldsItsFirst88MiB) {
    const auto fixtures = Fixtures();
    ASSERT_EQ(fixtures.size(), 11u) << "tests/fixtures/tiff/manifest.tsv";
    Bytes& cache = Cache();
    FillNoise(cache.data(), cache.size(), 3);
    uint64_t at = 7;
    for (const auto& f : fixtures) {
        const Bytes file = Unpacked(f.name);
        ASSERT_EQ(file.size(), f.size) << f.name;
        std::copy(file.begin(), file.end(), cache.begin() + at * 512);
        ParseTifFile job = NewJob(at);
        EXPECT_EQ(Serve(job, cache), kParseComplete) << f.name;
        EXPECT_EQ(job.m_nSize, f.size) << f.name;
        EXPECT_EQ(job.m_nTypeId, f.type) << f.name;
        EXPECT_EQ(Metadata(job), f.metadata) << f.name;
        at += 1 + 3 * kBlockSectors / 4;  // the next one starts at another place of its block
        at %= kBlockSectors;
    }
    std::fill(cache.begin(), cache.end(), 0);
}

// ---- the walk ----

TEST(TiffParser, TheWalkFollowsTheDirectoriesWithinItsBounds) {
    constexpr uint32_t MiB = 1 << 20;
    struct Case {
        const char* what;
        Tiff tiff;
        ParseStatus status;
        uint64_t size;
        std::wstring metadata = L"-";
    };
    std::vector<Case> cases;
    {
        Tiff t(false);  // a 20 MiB Canon file: strips to 20 MiB, DateTimeOriginal in the EXIF directory
        t.Ifd(8, {{271, 2, 6, 200},
                  {272, 2, 13, 210},
                  {273, 4, 4, 300},
                  {279, 4, 4, 320},
                  {306, 2, 20, 230},
                  {34665, 4, 1, 400}});
        t.Text(200, "Canon"), t.Text(210, "Canon EOS R5"), t.Text(230, "2020:01:01 00:00:00");
        for (int k = 0; k < 4; ++k)
            t.U32(300 + 4 * k, 4096 + k * 5 * MiB), t.U32(320 + 4 * k, 5 * MiB - 4096);
        t.Ifd(400, {{36867, 2, 20, 450}});
        t.Text(450, "2019:05:06 12:00:00");
        cases.push_back(
            {"a 20 MiB Canon file", t, kParseComplete, 20 * MiB, L"Canon|Canon EOS R5|2019:05:06"});
    }
    {
        Tiff t(true);  // a 1.5 MiB file
        t.Ifd(8, {{273, 4, 1, 512}, {279, 4, 1, 3 * MiB / 2 - 512}});
        cases.push_back({"a 1.5 MiB file", t, kParseInvalid, 0});
    }
    {
        Tiff t(true);  // big-endian, one strip whose byte count is an inline SHORT above 1407
        t.Ifd(8, {{273, 4, 1, 3 * MiB}, {279, 3, 1, t.Short(0xF000)}});
        cases.push_back({"an inline big-endian SHORT byte count", t, kParseComplete, 3 * MiB + 0xF000});
    }
    {
        Tiff t(false);  // the same in little-endian, the offsets an inline LONG
        t.Ifd(8, {{273, 4, 1, 3 * MiB}, {279, 3, 1, t.Short(0xF000)}});
        cases.push_back({"an inline little-endian SHORT byte count", t, kParseComplete, 3 * MiB + 0xF000});
    }
    {
        Tiff t(true);  // tiles; their offsets and byte counts SHORT and LONG arrays
        t.Ifd(8, {{324, 4, 3, 100}, {325, 3, 3, 120}});
        for (int k = 0; k < 3; ++k) t.U32(100 + 4 * k, (k + 1) * MiB), t.U16(120 + 2 * k, 0x8000);
        cases.push_back({"tiles", t, kParseComplete, 3 * MiB + 0x8000});
    }
    {
        Tiff t(false);  // the second directory points back to the first: the extent measured counts
        t.Ifd(8, {{273, 4, 1, 2 * MiB}, {279, 4, 1, 0x100}}, 100);
        t.Ifd(100, {{273, 4, 1, 4 * MiB}, {279, 4, 1, 0x100}}, 8);
        cases.push_back({"a chain pointing backwards", t, kParseComplete, 4 * MiB + 0x100});
    }
    {
        Tiff t(false);  // a directory of 600 entries ends the chain before it is read
        t.Ifd(8, {{273, 4, 1, 2 * MiB}, {279, 4, 1, 0x100}}, 100);
        std::vector<Tiff::Entry> many(600, {273, 4, 1, 9 * MiB});
        many.push_back({279, 4, 1, 0x100});
        t.Ifd(100, many);
        cases.push_back({"a directory of 600 entries", t, kParseComplete, 2 * MiB + 0x100});
    }
    {
        Tiff t(true);  // a value ending past 88 MiB: the rest of its directory is not read
        t.Ifd(8, {{273, 4, 1, 2 * MiB},
                  {279, 4, 1, 0x100},
                  {300, 1, 64, 0x5800000 - 63},
                  {271, 2, 4, t.Short(0)}});
        t.U32(8 + 2 + 36 + 8, 'N' << 24 | 'o' << 16);
        cases.push_back({"a value past 88 MiB", t, kParseComplete, 2 * MiB + 0x100});
    }
    {
        Tiff t(false);  // a strip ending past 88 MiB: its end counts, the next directory is not read
        t.Ifd(8, {{273, 4, 1, 0x5700000}, {279, 4, 1, 0x200000}}, 100);
        t.Ifd(100, {{271, 2, 4, 'X' | 'y' << 8}});
        cases.push_back({"a strip past 88 MiB", t, kParseComplete, 0x5900000});
    }
    {
        Tiff t(true);  // a count whose byte size wraps to 4 in 32 bits ends its directory
        t.Ifd(8, {{273, 4, 1, 2 * MiB}, {279, 4, 1, 0x100}, {300, 4, 0x40000001, 64}, {271, 2, 4, 0}});
        t.U32(8 + 2 + 36 + 8, 'N' << 24 | 'o' << 16);
        cases.push_back({"a byte size that wraps in 32 bits", t, kParseComplete, 2 * MiB + 0x100});
    }
    {
        Tiff t(false);  // a strip whose end lies past 4 GiB keeps it
        t.Ifd(8, {{273, 4, 1, 0xFFFFF000}, {279, 4, 1, 0x2000}});
        cases.push_back({"a strip end past 4 GiB", t, kParseComplete, 0x100001000ull});
    }
    {
        Tiff t(true);  // sub-directories pointing to themselves and to the first directory
        t.Ifd(8, {{273, 4, 1, 2 * MiB}, {279, 4, 1, 0x100}, {330, 4, 2, 100}});
        t.U32(100, 200), t.U32(104, 8);
        t.Ifd(200, {{330, 4, 1, 200}, {34665, 4, 1, 8}, {273, 4, 1, 3 * MiB}, {279, 4, 1, 0x300}});
        cases.push_back({"sub-directory loops", t, kParseComplete, 3 * MiB + 0x300});
    }
    {
        // Every directory lists 500 sub-directories, all of which list the same 500 again: each is
        // read once, and the furthest strip counts.
        Tiff t(false);
        constexpr uint32_t kList = 0x10000, kDirs = 0x20000, kFan = 500;
        t.Ifd(8, {{273, 4, 1, 2 * MiB}, {279, 4, 1, 0x40}, {330, 4, kFan, kList}});
        for (uint32_t k = 0; k < kFan; ++k) t.U32(kList + 4 * k, kDirs + 64 * k);
        for (uint32_t k = 0; k < kFan; ++k)
            t.Ifd(kDirs + 64 * k, {{273, 4, 1, 2 * MiB + k}, {279, 4, 1, 0x40}, {330, 4, kFan, kList}});
        cases.push_back({"a fan of sub-directories", t, kParseComplete, 2 * MiB + kFan - 1 + 0x40});
    }
    for (const auto& c : cases) {
        const Outcome out = Measure(c.tiff);
        EXPECT_EQ(out.status, c.status) << c.what;
        EXPECT_EQ(out.metadata, c.metadata) << c.what;
        if (c.status == kParseComplete) {
            EXPECT_EQ(out.size, c.size) << c.what;
            EXPECT_EQ(out.type, c.metadata == L"-" ? 50u : 49u) << c.what;
        }
    }
}

// ---- short regions ----

// A file that starts less than 88 MiB before the end of the data is measured from the bytes there are
// once no more will come; one whose first sector is not in the data keeps waiting.
TEST(TiffParser, AtTheEndOfTheRegionTheFileIsMeasuredFromTheDataThereIs) {
    const TiffFixture f = Fixtures().front();
    const Bytes file = Unpacked(f.name);
    Bytes data(3 * kBlock);
    FillNoise(data.data(), data.size(), 9);
    const uint64_t at = 2 * kBlockSectors - 100;  // it crosses into the last block
    std::copy(file.begin(), file.end(), data.begin() + at * 512);

    ParseTifFile job = NewJob(1000000 + at);
    EXPECT_EQ(job.Parse(1000000 + kBlockSectors, data.data() + kBlock, uint32_t(kBlock)), kParseNeedMore);
    EXPECT_EQ(job.Parse(1000000, data.data(), uint32_t(data.size())), kParseNeedMore) << "88 MiB not there";
    EXPECT_EQ(job.ParseAtRegionEnd(1000000, data.data(), uint32_t(data.size())), kParseComplete);
    EXPECT_EQ(job.m_nSize, f.size);
    EXPECT_EQ(job.m_nTypeId, f.type);

    // The data ends inside the pixels: the strips the first directory lists still give the size.
    ParseTifFile cut = NewJob(1000000 + at);
    EXPECT_EQ(cut.ParseAtRegionEnd(1000000, data.data(), uint32_t(at * 512 + 1024 * 1024)), kParseComplete);
    EXPECT_EQ(cut.m_nSize, f.size);

    ParseTifFile before = NewJob(5);
    EXPECT_EQ(before.ParseAtRegionEnd(1000000, data.data(), uint32_t(data.size())), kParseNeedMore);
}

// ---- mutations ----

// Mutated directories (the first and last 4 KiB of the fixtures, where ImageMagick and exiftool put
// them): every answer is final, a size is at least 2 MiB, and nothing outside the cache is read.
TEST(TiffParser, MutatedFixturesGiveAFinalAnswer) {
    std::mt19937 rng(20261213);
    Bytes& cache = Cache();
    FillNoise(cache.data(), cache.size(), 4);
    const auto fixtures = Fixtures();
    int complete = 0;
    for (size_t i = 0; i < fixtures.size(); i += 2) {
        const Bytes file = Unpacked(fixtures[i].name);
        for (int round = 0; round < 60; ++round) {
            Bytes m = file;
            for (int e = 1 + int(rng() % 8); e > 0; --e) {
                const size_t span = std::min<size_t>(4096, m.size());
                const size_t at = (rng() & 1) ? rng() % span : m.size() - 1 - rng() % span;
                switch (rng() % 4) {
                    case 0:
                        m[at] = uint8_t(rng());
                        break;
                    case 1:
                        m[at] ^= uint8_t(1u << (rng() % 8));
                        break;
                    case 2:
                        m[at] = 0xFF;
                        break;
                    default:
                        m[at] = 0;
                        break;
                }
            }
            const uint64_t lba = kBlockSectors - 1 - rng() % 64;
            std::copy(m.begin(), m.end(), cache.begin() + lba * 512);
            ParseTifFile job = NewJob(lba);
            const ParseStatus status = Serve(job, cache);
            ASSERT_TRUE(status == kParseComplete || status == kParseInvalid) << round;
            if (status == kParseComplete) {
                ++complete;
                EXPECT_GE(job.m_nSize, ParseTifFile::kMinFileSize);
            }
            FillNoise(cache.data() + lba * 512, m.size(), round);
        }
    }
    EXPECT_GT(complete, 0);
    std::fill(cache.begin(), cache.end(), 0);
}

}  // namespace
