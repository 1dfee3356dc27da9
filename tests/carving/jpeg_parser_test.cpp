// The JPEG parser: its header test and registration, files measured exactly inside a block of noise,
// files that cross the end of the block and are finished from the look-back cache, broken and hostile
// files, EXIF metadata, and a mutation loop over the fixtures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "carving/ParseJpgFile.h"
#include "carving/ParserRegistry.h"
#include "encoding/TextCodec.h"
#include "scan/DiskRecoveryEngine.h"
#include "support/Fixture.h"
#include "support/Mutator.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = uint32_t(kBlockBytes);

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One line of tests/fixtures/jpeg/manifest.tsv.
struct JpegFixture {
    std::string name;
    uint64_t size = 0;
    std::string maker, model, date;  // "-": the parser keeps no record
    Bytes bytes;
};

const std::vector<JpegFixture>& Fixtures() {
    static const std::vector<JpegFixture> fixtures = [] {
        std::vector<JpegFixture> out;
        std::ifstream in(FixturePath("jpeg/manifest.tsv"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            JpegFixture f;
            std::string size;
            std::getline(fields, f.name, '\t');
            std::getline(fields, size, '\t');
            std::getline(fields, f.maker, '\t');
            std::getline(fields, f.model, '\t');
            std::getline(fields, f.date, '\t');
            f.size = std::stoull(size);
            f.bytes = ReadFile(FixturePath("jpeg/" + f.name));
            out.push_back(std::move(f));
        }
        return out;
    }();
    return fixtures;
}

const JpegFixture& Fixture(const std::string& name) {
    for (const auto& f : Fixtures())
        if (f.name == name) return f;
    throw std::runtime_error("no fixture " + name);
}

// Deterministic noise, eight bytes a step.
void FillNoise(uint8_t* p, size_t n, uint64_t seed) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const uint64_t v = x * 0x2545F4914F6CDD1Dull;
        std::memcpy(p + i, &v, std::min<size_t>(8, n - i));
    }
}

// An image of `blocks` blocks of noise (or zeros) with `file` written at sector `lba`.
Bytes Image(uint64_t blocks, uint64_t lba, const Bytes& file, bool noise = true) {
    Bytes image(blocks * kBlock);
    if (noise) FillNoise(image.data(), image.size(), lba + file.size());
    std::copy(file.begin(), file.end(), image.begin() + lba * 512);
    return image;
}

std::wstring Field(const char16_t* text) {
    return Utf16ToWide(std::u16string_view(text));
}
std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// The metadata record as "maker|model|date", or "-".
std::wstring Metadata(const IParseFile& job) {
    if (!job.m_pCreateInfo) return L"-";
    const _FILE_CREATE_INFO& i = *job.m_pCreateInfo;
    EXPECT_EQ(Field(i.Text), L"");
    return Field(i.Author) + L"|" + Field(i.Modifier) + L"|" + Field(i.Date);
}

std::wstring Expected(const JpegFixture& f) {
    return f.maker == "-" ? L"-" : Wide(f.maker + "|" + f.model + "|" + f.date);
}

ParseJpgFile NewJob(uint64_t firstLba) {
    ParseJpgFile job;
    job.m_nTypeId = ParseJpgFile::kTypeId;
    job.m_nFirstLba = firstLba;
    return job;
}

// Runs one job over an image as the carver does: the block that holds the file's first sector, then,
// once per following block while the job answers NeedMore, the look-back cache (up to 12 consecutive
// blocks) when the wanted window lies inside it. A window that is inverted or lies behind the block ends
// the job without a final status.
struct Served {
    ParseStatus status;
    int calls;
};
Served Serve(ParseJpgFile& job, const Bytes& image) {
    const uint64_t blocks = image.size() / kBlock;
    const uint64_t first = job.m_nFirstLba / kBlockSectors;
    ParseStatus status = job.Parse(first * kBlockSectors, image.data() + first * kBlock, kBlock);
    int calls = 1;
    uint64_t cacheFirst = first;
    for (uint64_t b = first + 1; status == kParseNeedMore && b < blocks; ++b) {
        if (b - cacheFirst == 12) ++cacheFirst;  // the full cache slides
        const uint64_t c1 = cacheFirst * kBlockSectors, c2 = (b + 1) * kBlockSectors - 1;
        if (job.m_nWantLastLba < job.m_nWantFirstLba || job.m_nWantLastLba < b * kBlockSectors) break;
        if (job.m_nWantFirstLba >= c1 && job.m_nWantLastLba <= c2) {
            status = job.Parse(c1, image.data() + c1 * 512, uint32_t((c2 - c1 + 1) * 512));
            ++calls;
        }
    }
    return {status, calls};
}

// ---- building JPEG files ----

void Put16(Bytes& b, uint16_t v) {
    b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
}

// A segment: FF, the marker code, the length and the payload.
Bytes Segment(uint8_t marker, const Bytes& payload) {
    Bytes s = {0xFF, marker};
    Put16(s, uint16_t(payload.size() + 2));
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// A small JPEG-shaped file: SOI, the segments, a start of scan, `scanBytes` of compressed data without
// a marker, and EOI.
Bytes MiniJpeg(const std::vector<Bytes>& segments, size_t scanBytes = 1000) {
    Bytes f = {0xFF, 0xD8};
    for (const auto& s : segments) f.insert(f.end(), s.begin(), s.end());
    const Bytes sos = Segment(0xDA, {1, 1, 0, 0, 0x3F, 0});
    f.insert(f.end(), sos.begin(), sos.end());
    for (size_t i = 0; i < scanBytes; ++i) f.push_back(uint8_t(0x21 + i % 90));
    f.insert(f.end(), {0xFF, 0xD9});
    return f;
}

// A TIFF structure for an EXIF segment, written at chosen offsets in the chosen byte order.
struct Tiff {
    bool big = true;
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
    void Text(size_t at, const std::string& s, bool terminated = true) {
        Grow(at + s.size() + (terminated ? 1 : 0));
        std::copy(s.begin(), s.end(), b.begin() + at);
    }
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // A directory at `at`: the count, then the entries.
    void Ifd(size_t at, const std::vector<Entry>& entries) {
        U16(at, uint16_t(entries.size()));
        for (size_t k = 0; k < entries.size(); ++k) {
            const size_t e = at + 2 + 12 * k;
            U16(e, entries[k].tag), U16(e + 2, entries[k].type), U32(e + 4, entries[k].count);
            U32(e + 8, entries[k].value);
        }
        Grow(at + 2 + 12 * entries.size() + 4);
    }
    // An inline ASCII value of at most 4 bytes, as the value field reads in this byte order.
    uint32_t Inline(const std::string& s) const {
        uint8_t v[4] = {};
        for (size_t i = 0; i < s.size() && i < sizeof v; ++i) v[i] = uint8_t(s[i]);
        return big ? uint32_t(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3]
                   : uint32_t(v[3]) << 24 | v[2] << 16 | v[1] << 8 | v[0];
    }
};

Bytes ExifSegment(const Tiff& tiff) {
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.b.begin(), tiff.b.end());
    return Segment(0xE1, payload);
}

// A comment segment of n payload bytes (no FF among them).
Bytes Comment(size_t n) {
    return Segment(0xFE, Bytes(n, 'c'));
}

// ---- header test and registration ----

TEST(JpegHeader, RecognisesTheMarkerCodesThatOpenAFile) {
    const struct {
        Bytes bytes;
        bool expected;
    } cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xC4}, true},  {{0xFF, 0xD8, 0xFF, 0xDB}, true},
        {{0xFF, 0xD8, 0xFF, 0xE0}, true},  {{0xFF, 0xD8, 0xFF, 0xE1}, true},
        {{0xFF, 0xD8, 0xFF, 0xE9}, true},  {{0xFF, 0xD8, 0xFF, 0xEB}, true},
        {{0xFF, 0xD8, 0xFF, 0xEE}, true},  {{0xFF, 0xD8, 0xFF, 0xFE}, true},
        {{0xFF, 0xD8, 0xFF, 0xC0}, false}, {{0xFF, 0xD8, 0xFF, 0xE2}, false},
        {{0xFF, 0xD8, 0xFF, 0xDA}, false}, {{0xFF, 0xD8, 0xFF, 0xFF}, false},
        {{0xFF, 0xD9, 0xFF, 0xE0}, false}, {{0xFE, 0xD8, 0xFF, 0xE0}, false},
        {{0xFF, 0xD8, 0xFE, 0xE0}, false},
    };
    for (const auto& c : cases) {
        uint8_t sector[512] = {};
        std::copy(c.bytes.begin(), c.bytes.end(), sector);
        EXPECT_EQ(IsJpgHeader(sector, 512), c.expected)
            << std::hex << int(c.bytes[1]) << " " << int(c.bytes[3]);
        if (c.expected) {
            EXPECT_TRUE(IsJpgHeader(sector, 4));
            EXPECT_FALSE(IsJpgHeader(sector, 3)) << "reads only what the length covers";
        }
    }
    EXPECT_FALSE(IsJpgHeader(nullptr, 512));
}

TEST(JpegHeader, IsTheFirstRegistrationOfTheRegistry) {
    const auto& entries = GetParserRegistry().entries;
    ASSERT_FALSE(entries.empty());
    const ParserRegistration& r = entries.front();
    EXPECT_EQ(r.order, 1u);
    EXPECT_EQ(r.typeId, 46u);
    EXPECT_EQ(r.headerTest, &IsJpgHeader);
    ASSERT_NE(r.factory, nullptr);
    const auto parser = r.factory();
    const auto* jpg = dynamic_cast<const ParseJpgFile*>(parser.get());
    ASSERT_NE(jpg, nullptr);
    EXPECT_EQ(jpg->m_nWindowBytes, 0u);
    EXPECT_EQ(jpg->m_nScanOffset, 0u);
    for (const auto& f : Fixtures()) EXPECT_TRUE(SectorMatchesRegistration(r, f.bytes.data(), 512)) << f.name;
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.typeId == 46; }), 1);
}

// ---- measuring ----

TEST(JpegParser, MeasuresEveryFixtureExactlyInsideABlockOfNoise) {
    ASSERT_EQ(Fixtures().size(), 7u) << "tests/fixtures/jpeg/manifest.tsv";
    Bytes block(kBlock);
    for (const auto& f : Fixtures()) {
        ASSERT_EQ(f.bytes.size(), f.size) << f.name;
        if (f.name == "exif-thumb.jpg") {
            // The thumbnail inside the APP1 segment ends with its own FF D9, long before the picture.
            const uint8_t eoi[] = {0xFF, 0xD9};
            ASSERT_LT(std::search(f.bytes.begin(), f.bytes.end(), eoi, eoi + 2) - f.bytes.begin(), 2000);
        }
        const uint64_t sectors = (f.size + 511) / 512;
        // At the start of the block (the fourth of the device), in its middle, and in its last sectors.
        for (uint64_t at : {uint64_t(0), uint64_t(7777), kBlockSectors - sectors}) {
            FillNoise(block.data(), block.size(), at);
            std::copy(f.bytes.begin(), f.bytes.end(), block.begin() + at * 512);
            const uint64_t base = 3 * kBlockSectors;
            ParseJpgFile job = NewJob(base + at);
            ASSERT_EQ(job.Parse(base, block.data(), kBlock), kParseComplete) << f.name << " at " << at;
            EXPECT_EQ(job.m_nSize, f.size) << f.name << " at " << at;
            EXPECT_EQ(job.m_nTypeId, 46u);
            EXPECT_EQ(Metadata(job), Expected(f)) << f.name;
        }
    }
}

TEST(JpegParser, AFileCrossingTheBlockEndWaitsForTheBlockAfterTheNext) {
    const JpegFixture& f = Fixture("exif-be.jpg");
    // First sector 16383 (only 512 bytes in hand: the walk itself needs more) and 16380 (the walk
    // reaches the scan data, the search does not reach the end).
    for (uint64_t at : {kBlockSectors - 1, kBlockSectors - 4}) {
        const Bytes image = Image(3, at, f.bytes);
        ParseJpgFile job = NewJob(at);
        ASSERT_EQ(job.Parse(0, image.data(), kBlock), kParseNeedMore) << at;
        // The copy grew by one block from the file's first byte; it asks for the sector past it.
        EXPECT_EQ(job.m_nWantFirstLba, at);
        EXPECT_EQ(job.m_nWantLastLba, 2 * kBlockSectors);
        EXPECT_EQ(job.m_nWindowBytes, (kBlockSectors - at) * 512 + kBlock);

        ASSERT_EQ(job.Parse(0, image.data(), 3 * kBlock), kParseComplete) << at;
        EXPECT_EQ(job.m_nSize, f.size);
        EXPECT_EQ(Metadata(job), Expected(f));
    }
}

// Files larger than a block: a header of many comment segments (the walk follows the chain across
// blocks) or long compressed data (the search goes on where it stopped).
TEST(JpegParser, MeasuresFilesLargerThanABlockAcrossTheCache) {
    const Bytes& base = Fixture("exif-le.jpg").bytes;
    const struct {
        const char* what;
        size_t headerBytes, scanBytes;
        uint64_t at;
    } cases[] = {
        {"9 MiB of comments", 9u << 20, 0, 100},
        {"12 MiB of data", 0, 12u << 20, 5000},
        {"20 MiB of data from the last sector", 0, 20u << 20, kBlockSectors - 1},
    };
    for (const auto& c : cases) {
        Bytes file(base.begin(), base.begin() + 2);  // SOI, then the comments, then the rest
        for (size_t n = 0; n < c.headerBytes; n += 65533) {
            const Bytes com = Comment(65533);
            file.insert(file.end(), com.begin(), com.end());
        }
        file.insert(file.end(), base.begin() + 2, base.end() - 2);
        file.insert(file.end(), c.scanBytes, 0x00);
        file.insert(file.end(), {0xFF, 0xD9});
        const uint64_t blocks = (c.at * 512 + file.size()) / kBlock + 3;
        const Bytes image = Image(blocks, c.at, file, false);
        ParseJpgFile job = NewJob(c.at);
        const Served served = Serve(job, image);
        EXPECT_EQ(served.status, kParseComplete) << c.what;
        EXPECT_EQ(job.m_nSize, file.size()) << c.what;
        EXPECT_EQ(Metadata(job), Expected(Fixture("exif-le.jpg"))) << c.what;
        EXPECT_GT(served.calls, 1) << c.what;
    }
}

TEST(JpegParser, AnEndMoreThan96MiBAfterTheStartIsInvalid) {
    // The whole cache in one piece, zeros after the header: no end marker in 96 MiB.
    const Bytes& header = Fixture("baseline.jpg").bytes;
    Bytes cache(12 * size_t(kBlock));
    std::copy(header.begin(), header.end() - 2, cache.begin());
    ParseJpgFile job = NewJob(0);
    ASSERT_EQ(job.Parse(0, cache.data(), kBlock), kParseNeedMore);
    EXPECT_EQ(job.Parse(0, cache.data(), uint32_t(cache.size())), kParseInvalid);
}

// ---- broken files ----

TEST(JpegParser, BrokenHeadersAreInvalidAndCutFilesGiveASoundAnswer) {
    const Bytes& good = Fixture("baseline.jpg").bytes;
    const size_t sos = 332;  // the FF of the start-of-scan marker
    ASSERT_EQ(good[sos + 1], 0xDA);
    const size_t dqt = 20;  // the first DQT marker, after APP0
    ASSERT_EQ(good[dqt + 1], 0xDB);

    struct Case {
        const char* what;
        Bytes file;
        bool noise;  // what follows the file: noise, or zeros to the end of the block
        ParseStatus expected;
    };
    std::vector<Case> cases;
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes f = good;
        std::copy(bytes.begin(), bytes.end(), f.begin() + at);
        return f;
    };
    cases.push_back(
        {"a byte other than FF where a marker must begin", with(dqt, {0x7F}), true, kParseInvalid});
    cases.push_back({"a zero segment length", with(dqt + 2, {0, 0}), true, kParseInvalid});
    cases.push_back({"a segment length that lands inside the next segment", with(dqt + 2, {0, 0x30}), true,
                     kParseInvalid});
    cases.push_back({"cut inside the header, zeros after", Bytes(good.begin(), good.begin() + 200), false,
                     kParseInvalid});
    cases.push_back({"cut inside the compressed data, zeros after", Bytes(good.begin(), good.begin() + 3000),
                     false, kParseNeedMore});
    cases.push_back(
        {"only the header sector", Bytes(good.begin(), good.begin() + 512), true, kParseComplete});
    for (const auto& c : cases) {
        Bytes block(kBlock);
        if (c.noise) FillNoise(block.data(), block.size(), 5);
        std::copy(c.file.begin(), c.file.end(), block.begin() + 64 * 512);
        ParseJpgFile job = NewJob(64);
        const ParseStatus status = job.Parse(0, block.data(), kBlock);
        EXPECT_EQ(status, c.expected) << c.what;
        if (status == kParseComplete) {
            // Noise after a cut file: the size runs to the first FF D9 of the noise, inside the data.
            EXPECT_GT(job.m_nSize, c.file.size()) << c.what;
            EXPECT_LE(job.m_nSize, kBlock - 64 * 512) << c.what;
            EXPECT_EQ(block[64 * 512 + job.m_nSize - 2], 0xFF);
            EXPECT_EQ(block[64 * 512 + job.m_nSize - 1], 0xD9);
        }
        if (status == kParseNeedMore) {
            EXPECT_EQ(job.m_nWantFirstLba, 64u) << c.what;
            EXPECT_GE(job.m_nWantLastLba, kBlockSectors) << c.what;
        }
    }
}

// ---- EXIF ----

TEST(JpegExif, DirectoriesAndTextsAreReadWithinTheirBounds) {
    const std::string maker = "Orrin Works";
    struct Case {
        const char* what;
        Tiff tiff;
        std::wstring expected;
    };
    std::vector<Case> cases;
    {
        Tiff t(true, 10);  // the first directory not at offset 8: no texts are read
        t.Ifd(10, {{271, 2, uint32_t(maker.size() + 1), 40}});
        t.Text(40, maker);
        cases.push_back({"first directory at offset 10", t, L"-"});
    }
    {
        Tiff t(false);  // an EXIF directory pointer back to the first directory
        t.Ifd(8, {{271, 2, uint32_t(maker.size() + 1), 60}, {34665, 4, 1, 8}});
        t.Text(60, maker);
        cases.push_back({"EXIF pointer to its own directory", t, L"Orrin Works||"});
    }
    {
        Tiff t(true);  // a chain of EXIF directories, each pointing to the next
        std::vector<Tiff::Entry> first = {{272, 2, 4, t.Inline("M1")}, {34665, 4, 1, 40}};
        t.Ifd(8, first);
        for (uint32_t at = 40; at < 400; at += 40)
            t.Ifd(at, {{306, 2, 4, t.Inline("D9")}, {34665, 4, 1, at + 40}});
        cases.push_back({"a chain of EXIF directories", t, L"M1|M1|D9"});
    }
    {
        Tiff t(true);  // a text that starts before its directory is empty and replaces the earlier one
        t.Ifd(8, {{271, 2, uint32_t(maker.size() + 1), 50}, {34665, 4, 1, 80}});
        t.Text(50, maker);
        t.Ifd(80, {{36867, 2, 20, 52}});
        cases.push_back({"a date text before its directory", t, L"Orrin Works||"});
    }
    {
        Tiff t(false);  // a type out of range ends the directory; the texts before it remain
        t.Ifd(8, {{271, 2, 4, t.Inline("Abc")}, {305, 13, 1, 0}, {272, 2, 4, t.Inline("Xyz")}});
        cases.push_back({"a type out of range", t, L"Abc||"});
    }
    {
        Tiff t(true);  // a value far beyond the segment
        t.Ifd(8, {{271, 2, 4, t.Inline("Abc")}, {272, 2, 40, 0x7FFFFFF0}});
        cases.push_back({"a value offset past the segment", t, L"Abc||"});
    }
    {
        Tiff t(true);  // a text without its terminating zero stops at 64 bytes
        t.Ifd(8, {{271, 2, 100, 40}});
        t.Text(40, std::string(100, 'k'), false);
        t.Grow(200);
        cases.push_back({"a long text without a zero", t, std::wstring(31, L'k') + L"||"});
    }
    {
        Tiff t(true);  // the directory count runs past the segment end
        t.Ifd(8, {{271, 2, 4, t.Inline("Abc")}});
        t.U16(8, 0xFFFF);
        cases.push_back({"an entry count past the segment", t, L"Abc||"});
    }
    {
        Tiff t(false);  // DateTimeDigitized fills only an empty date
        t.Ifd(8, {{36868, 2, 4, t.Inline("D1")}, {306, 2, 4, t.Inline("D2")}, {34665, 4, 1, 60}});
        t.Ifd(60, {{36868, 2, 4, t.Inline("D3")}});
        cases.push_back({"DateTimeDigitized after DateTime", t, L"||D2"});
    }
    for (const auto& c : cases) {
        // Noise right after the file, so that a read past the segment would show.
        const Bytes file = MiniJpeg({ExifSegment(c.tiff)});
        ParseJpgFile job = NewJob(8);
        EXPECT_EQ(Serve(job, Image(1, 8, file)).status, kParseComplete) << c.what;
        EXPECT_EQ(job.m_nSize, file.size()) << c.what;
        EXPECT_EQ(Metadata(job), c.expected) << c.what;
    }
}

TEST(JpegExif, TheLastApp1SegmentDecides) {
    Tiff t(true);
    t.Ifd(8, {{271, 2, 4, t.Inline("Abc")}});
    const Bytes exif = ExifSegment(t);
    const Bytes xmp = Segment(0xE1, Bytes(200, 'x'));
    const struct {
        std::vector<Bytes> segments;
        std::wstring expected;
    } cases[] = {
        {{exif}, L"Abc||"},
        {{exif, xmp}, L"-"},
        {{xmp, exif}, L"Abc||"},
        {{exif, Comment(100)}, L"Abc||"},
    };
    for (const auto& c : cases) {
        ParseJpgFile job = NewJob(0);
        EXPECT_EQ(Serve(job, Image(1, 0, MiniJpeg(c.segments))).status, kParseComplete);
        EXPECT_EQ(Metadata(job), c.expected);
    }
}

// A file whose first sector is the last of the block: the first copy ends inside its header. An EXIF
// text or an APP1 marker at that end is read only as far as the copy goes, and the file is measured
// once the next blocks are there.
TEST(JpegExif, ASegmentCutByTheEndOfTheFirstCopyIsReadWhenTheRestArrives) {
    const std::string maker = "Harrow & Vale Imaging Co.";
    for (size_t markerAt = 500; markerAt <= 512; ++markerAt) {
        // A comment that puts the APP1 marker code at byte markerAt of the file.
        const Bytes pad = Comment(markerAt - 1 - 2 - 4);
        Tiff t(true);
        t.Ifd(8, {{271, 2, uint32_t(maker.size() + 1), 40}, {272, 2, 4, t.Inline("V1")}});
        t.Text(40, maker);
        const Bytes file = MiniJpeg({pad, ExifSegment(t)});
        ASSERT_EQ(file[markerAt], 0xE1);
        const uint64_t at = kBlockSectors - 1;
        ParseJpgFile job = NewJob(at);
        const Served served = Serve(job, Image(3, at, file));
        EXPECT_EQ(served.status, kParseComplete) << markerAt;
        EXPECT_EQ(served.calls, 2) << markerAt;
        EXPECT_EQ(job.m_nSize, file.size()) << markerAt;
        EXPECT_EQ(Metadata(job), Wide(maker + "|V1|")) << markerAt;
    }
    // The maker's text itself straddles the end of the first copy.
    Tiff t(false);
    t.Ifd(8, {{271, 2, uint32_t(maker.size() + 1), 480}});
    t.Text(480, maker);
    const Bytes file = MiniJpeg({ExifSegment(t)});
    const uint64_t at = kBlockSectors - 1;
    ParseJpgFile job = NewJob(at);
    EXPECT_EQ(Serve(job, Image(3, at, file)).status, kParseComplete);
    EXPECT_EQ(Metadata(job), Wide(maker + "||"));
}

// ---- mutations ----

// Mutated fixtures near the end of a block of noise: every answer is one of the three a job may give,
// a size lies inside the data and ends on FF D9, a window starts at the file's first sector.
TEST(JpegParser, MutatedFixturesNeverReadOutsideTheirData) {
    Mutator rng(20240601);
    Bytes blocks(3 * size_t(kBlock));
    FillNoise(blocks.data(), blocks.size(), 99);
    const uint64_t at = kBlockSectors - 40;  // 20 KiB before the block's end: short copies
    int resumed = 0;
    for (const auto& f : Fixtures()) {
        for (int round = 0; round < 200; ++round) {
            Bytes m = f.bytes;
            const int edits = 1 + int(rng() % 6);
            for (int e = 0; e < edits; ++e) {
                const size_t i = rng() % m.size();
                switch (rng() % 4) {
                    case 0:
                        rng.EditByte(m.data(), i);
                        break;
                    case 1:  // a length or count made huge or zero
                        if (i + 1 < m.size()) m[i] = m[i + 1] = (rng() & 1) ? 0xFF : 0x00;
                        break;
                    case 2:
                        m.resize(std::max<size_t>(4, i));
                        break;
                    default:
                        m.insert(m.begin() + i, {0xFF, 0xE1, 0x00, 0x30});
                        break;
                }
            }
            if (m.size() > 40 * 512) m.resize(40 * 512);
            std::copy(m.begin(), m.end(), blocks.begin() + at * 512);
            ParseJpgFile job = NewJob(at);
            ParseStatus status = job.Parse(0, blocks.data(), kBlock);
            if (status == kParseNeedMore && round % 25 == 0) {
                ++resumed;
                EXPECT_EQ(job.m_nWantFirstLba, at);
                status = job.Parse(0, blocks.data(), uint32_t(blocks.size()));
            }
            ASSERT_TRUE(status == kParseComplete || status == kParseNeedMore || status == kParseInvalid)
                << f.name << " round " << round;
            if (status == kParseComplete) {
                ASSERT_GE(job.m_nSize, 4u);
                ASSERT_LE(at * 512 + job.m_nSize, blocks.size());
                ASSERT_EQ(blocks[at * 512 + job.m_nSize - 1], 0xD9);
            }
            if (status == kParseNeedMore) {
                ASSERT_EQ(job.m_nWantFirstLba, at);
                ASSERT_GT(job.m_nWantLastLba, job.m_nWantFirstLba);
            }
            FillNoise(blocks.data() + at * 512, 40 * 512, round);
        }
    }
    EXPECT_GT(resumed, 0);
}

// ---- pictures in volumes ----

// The pictures of tests/fixtures/jpeg/fs-jpegs.manifest in a FAT32 and an NTFS image, some deleted, one
// crossing the end of the first block. With the volumes' boot sectors wiped no file system lists them,
// so a scan of the image finds every one by its signature, measured exactly and named after its
// metadata, in the partition of files found by signature.
TEST(JpegInVolumes, AScanOfTheImageFindsEveryPictureBySignature) {
    if (!GetBlockAnalyserFactories().carver)
        GTEST_SKIP() << "no signature carver is registered in this build";
    struct Row {
        std::string name;
        uint64_t lba, size;
    };
    std::map<std::string, std::vector<Row>> images;
    std::ifstream in(FixturePath("jpeg/fs-jpegs.manifest"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string image, name, lba, size;
        std::getline(fields, image, '\t'), std::getline(fields, name, '\t');
        std::getline(fields, lba, '\t'), std::getline(fields, size, '\t');
        images[image].push_back({name, std::stoull(lba), std::stoull(size)});
    }
    ASSERT_EQ(images.size(), 2u);

    for (const auto& [image, rows] : images) {
        const auto disk = UnpackFixture("jpeg/" + image + ".img.xz");
        const uint64_t sectors =
            uint64_t(std::ifstream(disk->Path(), std::ios::ate | std::ios::binary).tellg()) / 512;
        // Boot sector and its copies: FAT32 keeps one at sector 6, NTFS in the last sector.
        for (uint64_t lba : {uint64_t(0), uint64_t(6), sectors - 1}) disk->WriteAtLba(lba, Bytes(512));

        ScanInput input;
        input.m_strDiskSymlink = disk->WidePath();
        input.m_nSectorCount = sectors;
        DiskRecoveryEngine engine(input);
        engine.Run();
        const auto part = engine.Signatures().Partition();
        ASSERT_TRUE(part) << image;
        EXPECT_EQ(part->displayName, L"重构的文件");

        bool crossing = false;
        for (const Row& row : rows) {
            const RFileNode* found = nullptr;
            for (uint32_t id = 0; id < part->nodes.NextId(); ++id) {
                const RFileNode* node = part->nodes.At(id);
                if (node && node->IsFile() && node->dataStart == row.lba && node->typeId == 46u) found = node;
            }
            if (!found) {
                ADD_FAILURE() << image << ": " << row.name << " at " << row.lba << " not found";
                continue;
            }
            EXPECT_EQ(found->size, row.size) << image << " " << row.name;
            const JpegFixture& f = Fixture(row.name);
            wchar_t hex[32];
            swprintf(hex, 32, L"%llx.jpg", static_cast<unsigned long long>(row.lba));
            // The name leads with maker, model and date ("__" after each, ":" made "_").
            std::string lead;
            if (f.maker != "-") lead = f.maker + "__" + f.model + "__" + f.date + "__";
            std::replace(lead.begin(), lead.end(), ':', '_');
            EXPECT_EQ(found->name.Str(), Wide(lead) + hex) << image;
            crossing |= row.lba < kBlockSectors && row.lba + (row.size + 511) / 512 > kBlockSectors;
        }
        if (image == "fat32-jpegs") {
            EXPECT_TRUE(crossing) << "a picture crosses the end of the first block";
        }
    }
}

}  // namespace
