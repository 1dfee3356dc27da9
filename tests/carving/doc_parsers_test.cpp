// The document, help and header-only file types: their header tests and magics as the carver runs them
// from the registry, the length the CHM and WinHelp parsers read from a file's header, and the parsers
// that only recognise a header. Fixtures: tests/fixtures/docs (manifest.tsv lists them).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "carving/HeaderOnlyFileTypes.h"
#include "carving/IParseFile.h"
#include "carving/ParseChmFile.h"
#include "carving/ParseHlpFile.h"
#include "carving/ParserRegistry.h"
#include "carving/SignatureCarver.h"
#include "support/Fixture.h"
#include "support/Mutator.h"

using namespace belkor;  // the engine's own units under test

namespace {

using Bytes = std::vector<uint8_t>;

// The types of these parsers, in the carver's order of tests.
const std::vector<FileTypeId> kOurTypesInOrder = {40, 39, 41, 42, 43, 164, 79, 163, 44, 45,  47, 144, 63, 60,
                                                  84, 57, 55, 56, 59, 65,  74, 77,  78, 148, 80, 81,  145};
// Their places in that order (the rows of the registry table).
const std::map<FileTypeId, uint32_t> kOrderOfType = {
    {40, 16}, {39, 17}, {41, 18},  {42, 19}, {43, 20}, {164, 21}, {79, 22}, {163, 23}, {44, 24},
    {45, 25}, {47, 26}, {144, 28}, {63, 31}, {60, 32}, {84, 33},  {57, 35}, {55, 36},  {56, 37},
    {59, 38}, {65, 39}, {74, 40},  {77, 43}, {78, 44}, {148, 45}, {80, 46}, {81, 47},  {145, 48}};

bool IsOurs(FileTypeId id) {
    return kOrderOfType.count(id) != 0;
}

Bytes B(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

struct DocFixture {
    std::string name;
    FileTypeId typeId = 0;
    uint64_t size = 0;
    bool measured = false;
    Bytes bytes;
};

const std::vector<DocFixture>& Fixtures() {
    static const std::vector<DocFixture> fixtures = [] {
        std::vector<DocFixture> out;
        std::ifstream manifest(FixturePath("docs/manifest.tsv"));
        std::string line;
        while (std::getline(manifest, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            DocFixture f;
            std::string measured;
            fields >> f.name >> f.typeId >> f.size >> measured;
            f.measured = measured == "yes";
            std::ifstream file(FixturePath("docs/" + f.name), std::ios::binary);
            f.bytes.assign(std::istreambuf_iterator<char>(file), {});
            out.push_back(std::move(f));
        }
        return out;
    }();
    return fixtures;
}

// The first sector of a file as the carver sees it: the file's first 512 bytes, zeros after a short file.
Bytes FirstSector(const Bytes& file) {
    Bytes s(512, 0);
    std::copy_n(file.begin(), std::min<size_t>(file.size(), 512), s.begin());
    return s;
}

// The type ids of our registrations that match a 512-byte sector, in registry order.
std::vector<FileTypeId> OurMatches(const Bytes& sector) {
    std::vector<FileTypeId> ids;
    for (const auto& r : GetParserRegistry().entries)
        if (IsOurs(r.typeId) && SectorMatchesRegistration(r, sector.data(), uint32_t(sector.size())))
            ids.push_back(r.typeId);
    return ids;
}

const ParserRegistration* RegistrationOf(FileTypeId id) {
    for (const auto& r : GetParserRegistry().entries)
        if (r.typeId == id) return &r;
    return nullptr;
}

// Runs a parser made by the registration of the type over the data, as the carver does: type id from
// the registration, first LBA set, then Parse.
struct ParseRun {
    std::unique_ptr<IParseFile> parser;
    ParseStatus status = kParseInvalid;
};

ParseRun RunParser(FileTypeId id, uint64_t firstLba, uint64_t dataFirstLba, const Bytes& data) {
    ParseRun run;
    const ParserRegistration* r = RegistrationOf(id);
    if (!r || !r->factory) return run;
    run.parser = r->factory();
    run.parser->m_nTypeId = id;
    run.parser->m_nFirstLba = firstLba;
    run.status = run.parser->Parse(dataFirstLba, data.data(), uint32_t(data.size()));
    return run;
}

// A block of `sectors` sectors of noise with the file laid in from sector `at` on (cut at the block end).
Bytes BlockWith(const Bytes& file, size_t sectors, size_t at, uint32_t seed = 7) {
    Bytes block = Noise(sectors * 512, seed);
    const size_t room = block.size() - at * 512;
    std::copy_n(file.begin(), std::min(room, file.size()), block.begin() + at * 512);
    return block;
}

constexpr uint64_t kBlockLba = 3 * 16384;

const DocFixture& FixtureNamed(const std::string& name) {
    for (const auto& f : Fixtures())
        if (f.name == name) return f;
    throw std::runtime_error("no fixture " + name);
}

// --- Registry ---------------------------------------------------------------------------------------

TEST(DocParserRegistry, EveryTypeRegisteredOnceInTheCarversOrder) {
    std::vector<FileTypeId> seen;
    for (const auto& r : GetParserRegistry().entries) {
        if (!IsOurs(r.typeId)) continue;
        seen.push_back(r.typeId);
        EXPECT_EQ(r.order, kOrderOfType.at(r.typeId)) << "type " << r.typeId;
        EXPECT_NE(r.factory, nullptr) << "type " << r.typeId;
        // Registrations with a test carry no magic; magics sit inside the sector.
        if (r.headerTest) {
            EXPECT_EQ(r.magicLength, 0u) << "type " << r.typeId;
        }
        EXPECT_LE(r.magicOffset + r.magicLength, 512) << "type " << r.typeId;
    }
    EXPECT_EQ(seen, kOurTypesInOrder);
}

// --- Header tests -----------------------------------------------------------------------------------

// Each fixture's first sector starts a job of its own type and of no other of these types.
TEST(DocHeaders, EachFixtureMatchesItsOwnTypeOnly) {
    ASSERT_FALSE(Fixtures().empty()) << "missing tests/fixtures/docs/manifest.tsv";
    for (const auto& f : Fixtures()) {
        ASSERT_FALSE(f.bytes.empty()) << f.name;
        EXPECT_EQ(OurMatches(FirstSector(f.bytes)), std::vector<FileTypeId>{f.typeId}) << f.name;
    }
}

// Sectors of noise, zeros and text start none of these types.
TEST(DocHeaders, NoiseMatchesNothing) {
    for (uint32_t seed = 0; seed < 4000; ++seed) {
        const Bytes sector = Noise(512, seed);
        EXPECT_TRUE(OurMatches(sector).empty()) << "seed " << seed;
    }
    EXPECT_TRUE(OurMatches(Bytes(512, 0)).empty());
    EXPECT_TRUE(OurMatches(Bytes(512, 0xFF)).empty());
    Bytes text = B("The quick brown fox jumps over the lazy dog. ");
    while (text.size() < 512) text.insert(text.end(), text.begin(), text.begin() + 45);
    text.resize(512);
    EXPECT_TRUE(OurMatches(text).empty());
}

// Openings that differ from a rule by a little, and the cases the rules single out. Each sector is
// the given bytes followed by spaces; 0 expects no match.
TEST(DocHeaders, NearMissesAndSingledOutCases) {
    const std::string crlf10(10, '\n');
    struct Case {
        const char* what;
        std::string head;
        FileTypeId expect;
    } cases[] = {
        {"pdf 1.x", "%PDF-1.7", 40},
        {"pdf 2.0", "%PDF-2.0", 0},
        {"pdf lower case", "%pdf-1.4", 0},
        {"chm header length 0x60", std::string("ITSF\3\0\0\0\x60", 9), 39},
        {"chm other header length", std::string("ITSF\3\0\0\0\x58", 9), 0},
        {"hlp", std::string("\x3F\x5F\x03\x00", 4), 41},
        {"hlp older magic", std::string("\x4C\x4E\x02\x00", 4), 41},
        {"hlp near", std::string("\x3F\x5F\x02\x00", 4), 0},
        {"pub", std::string("\x01\xC3\x5B\x50", 4), 42},
        {"pub near", std::string("\x01\xC3\x5B\x51", 4), 0},
        {"mht", "MIME-Version: 1.0", 43},
        {"mht with mark", "\xEF\xBB\xBFMIME-Version: 1.0", 43},
        {"stored mail", "From: someone@example.org", 43},
        {"From without colon", "From someone", 0},
        {"mime lower case", "mime-version: 1.0", 0},
        {"rtf", "{\\rtf1\\ansi", 164},
        {"rtf after a mark", "\xEF\xBB\xBF{\\rtf1\\ansi", 164},
        {"rtf after any three bytes", "abc{\\rtf1\\ansi", 164},
        {"rtf after two bytes", "ab{\\rtf1\\ansi", 0},
        {"rtf version 2", "{\\rtf2\\ansi", 0},
        {"html", "<html><body>", 79},
        {"HTML", "<HTML><BODY>", 79},
        {"mixed-case Html", "<Html><body>", 0},
        {"doctype", "<!DOCTYPE html>", 79},
        {"lower doctype", "<!doctype html>", 79},
        {"mixed-case Doctype", "<!Doctype html>", 0},
        {"comment", "<!-- saved -->", 79},
        {"xml prolog is a page", "<?xml version=\"1.0\"?>", 79},
        {"middle of a prolog", "l version=\"1.0\"?>", 79},
        {"HEAD", "<HEAD><TITLE>", 79},
        {"lower head", "<head><title>", 0},
        {"script", "<script type=x>", 79},
        {"schema", "<xs:schema xmlns:xs=", 79},
        {"utf-16 page", std::string("\xFF\xFE<\0h\0t\0m\0l\0", 12), 79},
        {"utf-16 mark then line break", std::string("\xFF\xFE\r\0\n\0<\0h\0", 10), 0},
        {"utf-8 page", "\xEF\xBB\xBF<p>", 79},
        {"ten line breaks", std::string("\r\n\r\n\r\n\r\n\r\n") + "<html>", 79},
        {"eleven line breaks", std::string("\r\n\r\n\r\n\r\n\r\n\n") + "<html>", 0},
        {"ten line breaks then prolog", crlf10 + "<?xml", 79},
        {"other tag", "<body>", 0},
        {"space first", " <html>", 0},
        {"ui layout", "<Ui xmlns=\"x\">", 163},
        {"ui layout near", "<UI xmlns=\"x\">", 0},
        {"png", "\x89PNG\r\n\x1A\n", 44},
        {"png near", "\x89PNG\r\n\x1A\r", 0},
        {"gif87a", "GIF87a", 45},
        {"gif89a", "GIF89a", 45},
        {"gif88a", "GIF88a", 0},
        {"psd", std::string("8BPS\0\1\0\0", 8), 47},
        {"large psd", std::string("8BPS\0\2\0\0", 8), 0},
        {"raf", "FUJIFILMCCD-RAW", 144},
        {"raf near", "FUJIFILmCCD-RAW", 0},
        {"jar", "\x5F\x27\xA8\x89", 63},
        {"7z", "7z\xBC\xAF\x27\x1C", 60},
        {"7z other sixth byte", std::string("7z\xBC\xAF\x27\x00", 6), 60},
        {"7z near", "7z\xBC\xAF\x28", 0},
        {"cab", std::string("MSCF\0\0\0\0", 8), 84},
        {"cab reserved bytes set", std::string("MSCF\1\0\0\0", 8), 0},
        {"installer cabinet", "ISc(\x0C\x60", 84},
        {"mid", "MThd", 57},
        {"ogg", "OggS", 55},
        {"ape", "MAC ", 56},
        {"ape near", std::string("MAC\0", 4), 0},
        {"mpeg frame with crc", "\xFF\xFA\x90\x40", 59},
        {"mpeg-2.5 frame", "\xFF\xE3\x20\xC0", 59},
        {"mpeg frame without crc", "\xFF\xFB\x90\x40", 0},
        {"ram", ".ra?", 65},
        {"realaudio head", ".ra\xFD", 0},
        {"exe", std::string("MZ\x90\0\3\0", 6), 74},
        {"exe limits", std::string("MZ\xFF\2\xFF\2", 6), 74},
        {"exe byte 3 is 3", std::string("MZ\x90\3\3\0", 6), 0},
        {"exe byte 5 is 3", std::string("MZ\x90\0\3\3", 6), 0},
        {"mdb", std::string("\0\1\0\0Standard Jet DB", 19), 77},
        {"mdb anywhere before", std::string("\xAA\xBB\xCC\xDDStandard Jet DB", 19), 77},
        {"accdb", std::string("\0\1\0\0Standard ACE DB", 19), 78},
        {"accdb without lead", std::string("\0\2\0\0Standard ACE DB", 19), 0},
        {"class", "\xCA\xFE\xBA\xBE", 148},
        {"dsw", "Microsoft Developer Studio Workspace File", 80},
        {"sln", "Microsoft Visual Studio Solution File", 81},
        {"sln with mark", "\xEF\xBB\xBF\r\nMicrosoft Visual Studio Solution File", 81},
        {"sln with mark, no CR", "\xEF\xBB\xBF\nMicrosoft Visual Studio Solution File", 0},
        {"other heading", "Microsoft Visual Studio Something", 0},
        {"mcb", "MVCL", 145},
    };
    for (const auto& c : cases) {
        Bytes sector(512, ' ');
        std::copy(c.head.begin(), c.head.end(), sector.begin());
        const std::vector<FileTypeId> expect =
            c.expect ? std::vector<FileTypeId>{c.expect} : std::vector<FileTypeId>{};
        EXPECT_EQ(OurMatches(sector), expect) << c.what;
    }
}

// Each test reads nothing past the length it is given: a sector cut one byte short of what a rule
// needs fails (ASan reports a read past the buffer, which holds exactly `length` bytes).
TEST(DocHeaders, TestsStayWithinTheLength) {
    struct Case {
        const char* what;
        ParserHeaderTest test;
        std::string head;
        uint32_t minimum;
    } cases[] = {
        {"pdf", IsPdfHeader, "%PDF-1.", 7},
        {"chm", IsChmHeader, std::string("ITSF\3\0\0\0\x60", 9), 9},
        {"hlp", IsHlpHeader, std::string("\x3F\x5F\x03\x00", 4), 4},
        {"mht", IsMhtHeader, "MIME-Ver", 8},
        {"mail", IsMhtHeader, "From:xyz", 8},
        {"rtf at 0", IsRtfHeader, "{\\rtf1xyz", 9},
        {"rtf at 3", IsRtfHeader, "abc{\\rtf1", 9},
        {"html", IsHtmlHeader, "<html><body>....", 16},
        {"html after breaks", IsHtmlHeader, "\n\n\n\n\n\n\n\n\n\n<html>", 16},
        {"xml", IsXmlHeader, "<Ui xmln", 8},
        {"png", IsPngHeader, "\x89PNG\r\n\x1A\n", 8},
        {"gif", IsGifHeader, "GIF89a", 6},
        {"psd", IsPsdHeader, std::string("8BPS\0\1\0\0", 8), 8},
        {"raf", IsRafHeader, "FUJIFILM", 8},
        {"7z", Is7zHeader, "7z\xBC\xAF\x27", 5},
        {"cab", IsCabHeader, std::string("MSCF\0\0\0\0", 8), 8},
        {"installer cabinet", IsCabHeader, "ISc(abcd", 8},
        {"wma", IsWmaHeader, "\xFF\xFA\x90\x40", 4},
        {"exe", IsExeHeader, std::string("MZ\x90\0\3\0", 6), 6},
        {"accdb", IsAccdbHeader, std::string("\0\1\0\0Standard ACE DB", 19), 19},
        {"dsw", IsDswHeader, "Microsoft Developer Studio Works", 32},
        {"sln", IsSlnHeader, "Microsoft Visual Studio Solution", 32},
        {"sln with mark", IsSlnHeader, "\xEF\xBB\xBF\r\nMicrosoft Visual Studio Sol", 32},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.head.size(), c.minimum) << c.what;
        const Bytes exact(c.head.begin(), c.head.end());
        EXPECT_TRUE(c.test(exact.data(), c.minimum)) << c.what;
        const Bytes shorter(c.head.begin(), c.head.end() - 1);
        EXPECT_FALSE(c.test(shorter.data(), c.minimum - 1)) << c.what;
        EXPECT_FALSE(c.test(shorter.data(), 0)) << c.what;
    }
    // After ten line breaks in 16 bytes, an opening longer than the six bytes left is not compared.
    const Bytes late = B(std::string(10, '\n') + "<xs:sc");
    EXPECT_FALSE(IsHtmlHeader(late.data(), uint32_t(late.size())));
}

// --- Parsers that only recognise the header ---------------------------------------------------------

TEST(DocParsers, HeaderOnlyFilesAreUnmeasuredAndLeftAsTheyAre) {
    for (const auto& f : Fixtures()) {
        if (f.measured) continue;
        const Bytes block = BlockWith(f.bytes, 64, 5);
        ParseRun run = RunParser(f.typeId, kBlockLba + 5, kBlockLba, block);
        ASSERT_TRUE(run.parser) << f.name;
        EXPECT_EQ(run.status, kParseUnmeasured) << f.name;
        EXPECT_EQ(run.parser->m_nTypeId, f.typeId) << f.name;
        EXPECT_EQ(run.parser->m_nSize, 0u) << f.name;
        EXPECT_EQ(run.parser->m_nCursor, 0u) << f.name;
        EXPECT_EQ(run.parser->m_nWantFirstLba, 0u) << f.name;
        EXPECT_EQ(run.parser->m_nWantLastLba, 0u) << f.name;
        EXPECT_FALSE(run.parser->m_pCreateInfo) << f.name;
    }
}

// --- CHM and WinHelp: the length from the header ----------------------------------------------------

std::vector<const DocFixture*> MeasuredFixtures() {
    std::vector<const DocFixture*> out;
    for (const auto& f : Fixtures())
        if (f.measured) out.push_back(&f);
    return out;
}

// Laid at a sector offset inside a block of noise (or in its last sector), each file measures exactly
// its own length, whatever follows it.
TEST(DocParsers, MeasuredFilesGiveTheirExactLength) {
    const auto measured = MeasuredFixtures();
    ASSERT_EQ(measured.size(), 2u);
    for (const DocFixture* f : measured) {
        for (size_t at : {size_t(0), size_t(37), size_t(255)}) {
            const Bytes block = BlockWith(f->bytes, 256, at, uint32_t(at));
            ParseRun run = RunParser(f->typeId, kBlockLba + at, kBlockLba, block);
            ASSERT_TRUE(run.parser) << f->name;
            EXPECT_EQ(run.status, kParseComplete) << f->name << " at " << at;
            EXPECT_EQ(run.parser->m_nSize, f->size) << f->name << " at " << at;
            EXPECT_EQ(run.parser->m_nTypeId, f->typeId) << f->name;
            EXPECT_FALSE(run.parser->m_pCreateInfo) << f->name;
        }
    }
}

// A file whose first sector lies past the data waits for that one sector, within reach; then the call
// with data that holds it measures the file. A first sector before the data, or out of reach, is Invalid.
TEST(DocParsers, FirstSectorOutsideTheData) {
    const Bytes block = Noise(16 * 512, 3);
    const uint64_t last = kBlockLba + 15;
    for (const DocFixture* f : MeasuredFixtures()) {
        struct Case {
            uint64_t firstLba;
            ParseStatus expect;
        } cases[] = {
            {kBlockLba - 1, kParseInvalid},
            {last + 1, kParseNeedMore},
            {last + 0x8000000, kParseNeedMore},
            {last + 0x8000001, kParseInvalid},
        };
        for (const auto& c : cases) {
            ParseRun run = RunParser(f->typeId, c.firstLba, kBlockLba, block);
            ASSERT_TRUE(run.parser) << f->name;
            EXPECT_EQ(run.status, c.expect) << f->name << " first LBA " << c.firstLba;
            if (c.expect == kParseNeedMore) {
                EXPECT_EQ(run.parser->m_nWantFirstLba, c.firstLba) << f->name;
                EXPECT_EQ(run.parser->m_nWantLastLba, c.firstLba) << f->name;
            }
            EXPECT_EQ(run.parser->m_nSize, 0u) << f->name;
        }

        // Across the block end: the next call carries the wanted sector (here with the rest of the file).
        ParseRun run = RunParser(f->typeId, last + 1, kBlockLba, block);
        ASSERT_EQ(run.status, kParseNeedMore);
        const Bytes next = BlockWith(f->bytes, 16, 0, 9);
        EXPECT_EQ(run.parser->Parse(last + 1, next.data(), uint32_t(next.size())), kParseComplete) << f->name;
        EXPECT_EQ(run.parser->m_nSize, f->size) << f->name;

        // No data at all: the first sector is still ahead.
        ParseRun empty = RunParser(f->typeId, kBlockLba, kBlockLba, Bytes());
        EXPECT_EQ(empty.status, kParseNeedMore) << f->name;
    }
}

void PutU32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void PutU64(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

TEST(DocParsers, ChmHeaderChecksAndStoredSize) {
    const Bytes& chm = FixtureNamed("help.chm").bytes;
    struct Case {
        const char* what;
        size_t byte;    // a byte to flip, or npos
        uint64_t size;  // stored at byte 104 when storeSize
        bool storeSize;
        ParseStatus expect;
        uint64_t expectSize;
    } cases[] = {
        {"first identifier damaged", 24 + 5, 0, false, kParseInvalid, 0},
        {"second identifier damaged", 40 + 15, 0, false, kParseInvalid, 0},
        {"smallest size that holds the header", std::string::npos, 0x78, true, kParseComplete, 0x78},
        // A stored size that cannot be the file's keeps the file, unmeasured.
        {"size 0", std::string::npos, 0, true, kParseUnmeasured, 0},
        {"size inside the header", std::string::npos, 0x77, true, kParseUnmeasured, 0},
        {"size at the carver's reach", std::string::npos, 0x8000000ull * 512, true, kParseComplete,
         0x8000000ull * 512},
        {"size beyond any reach", std::string::npos, 0x8000000ull * 512 + 1, true, kParseUnmeasured, 0},
        {"size all ones", std::string::npos, ~0ull, true, kParseUnmeasured, 0},
    };
    for (const auto& c : cases) {
        Bytes file = chm;
        if (c.byte != std::string::npos) file[c.byte] ^= 0x01;
        if (c.storeSize) PutU64(file, 104, c.size);
        const Bytes block = BlockWith(file, 32, 2);
        ParseRun run = RunParser(ParseChmFile::kTypeId, kBlockLba + 2, kBlockLba, block);
        EXPECT_EQ(run.status, c.expect) << c.what;
        EXPECT_EQ(run.parser->m_nSize, c.expectSize) << c.what;
    }
}

TEST(DocParsers, HlpSizeAgainstDirectoryAndMinimum) {
    const Bytes& hlp = FixtureNamed("help.hlp").bytes;
    struct Case {
        uint32_t directoryStart;
        uint32_t size;
        ParseStatus expect;
    } cases[] = {
        {16, 511, kParseInvalid},   {16, 512, kParseComplete},       {600, 599, kParseInvalid},
        {600, 600, kParseComplete}, {0, 0xFFFFFFFF, kParseComplete}, {0xFFFFFFFF, 0xFFFFFFFE, kParseInvalid},
    };
    for (const auto& c : cases) {
        Bytes file = hlp;
        PutU32(file, 4, c.directoryStart);
        PutU32(file, 12, c.size);
        const Bytes block = BlockWith(file, 32, 1);
        ParseRun run = RunParser(ParseHlpFile::kTypeId, kBlockLba + 1, kBlockLba, block);
        EXPECT_EQ(run.status, c.expect) << c.directoryStart << " " << c.size;
        EXPECT_EQ(run.parser->m_nSize, c.expect == kParseComplete ? c.size : 0u) << c.size;
    }
}

// A file cut after its first sector still measures from its header: only that sector is read.
TEST(DocParsers, TruncatedFileMeasuresFromItsHeaderSector) {
    for (const DocFixture* f : MeasuredFixtures()) {
        const Bytes sector = FirstSector(f->bytes);
        ParseRun run = RunParser(f->typeId, kBlockLba, kBlockLba, sector);
        EXPECT_EQ(run.status, kParseComplete) << f->name;
        EXPECT_EQ(run.parser->m_nSize, f->size) << f->name;
    }
}

// --- Through the carver -----------------------------------------------------------------------------

// Every fixture laid into one block, the last one cut by the block end, leaves exactly one final item
// of its type at its first sector: measured files with their length, the others unmeasured.
TEST(DocParsers, CarverRecordsEveryFixtureOfABlock) {
    Bytes block(kBlockBytes, 0);
    std::map<uint64_t, const DocFixture*> laidAt;
    size_t sector = 100;
    for (const auto& f : Fixtures()) {
        std::copy(f.bytes.begin(), f.bytes.end(), block.begin() + sector * 512);
        laidAt[kBlockLba + sector] = &f;
        sector += (f.bytes.size() + 511) / 512 + 3;
    }
    const DocFixture& chm = FixtureNamed("help.chm");
    std::copy_n(chm.bytes.begin(), 512, block.end() - 512);
    laidAt[kBlockLba + kBlockSectors - 1] = &chm;

    LookbackBlockCache cache;
    SignatureCarver carver;
    carver.Reset(&cache, nullptr);
    std::vector<ScanItem> items;
    carver.MatchHeaders(kBlockLba, block.data(), items);
    EXPECT_EQ(carver.PendingCount(), 0u);

    std::map<uint64_t, std::vector<const ScanItem*>> itemsAt;
    for (const ScanItem& item : items) itemsAt[item.lba].push_back(&item);
    for (const auto& [lba, f] : laidAt) {
        ASSERT_EQ(itemsAt[lba].size(), 1u) << f->name << " at " << lba;
        const ScanItem& item = *itemsAt[lba][0];
        EXPECT_EQ(item.kind, kItemCarvedFile) << f->name;
        EXPECT_EQ(item.code, f->typeId) << f->name;
        EXPECT_EQ(item.status, f->measured ? kParseComplete : kParseUnmeasured) << f->name;
        EXPECT_EQ(item.size, f->measured ? f->size : 0u) << f->name;
        EXPECT_FALSE(item.detail) << f->name;
    }
}

// --- Mutations --------------------------------------------------------------------------------------

// Damaged copies of every fixture, run through every header test of these types at every length and
// through the measuring parsers: no crash, no read past the data (ASan/UBSan), and only sound results.
TEST(DocParsers, MutatedFixturesNeverMisbehave) {
    Mutator rng(20240607);
    std::vector<ParserHeaderTest> tests;
    for (const auto& r : GetParserRegistry().entries)
        if (IsOurs(r.typeId) && r.headerTest) tests.push_back(r.headerTest);
    ASSERT_FALSE(tests.empty());

    for (const auto& f : Fixtures()) {
        for (int round = 0; round < 300; ++round) {
            Bytes file = f.bytes;
            const int edits = 1 + int(rng() % 8);
            for (int e = 0; e < edits; ++e) {
                rng.EditByte(file.data(), rng() % std::min<size_t>(file.size(), 128));  // mostly the header
            }
            if (rng() % 4 == 0) file.resize(1 + rng() % file.size());

            // Header tests on a buffer that holds exactly the length they are told.
            const uint32_t length = uint32_t(std::min<size_t>(file.size(), rng() % 40));
            const Bytes cut(file.begin(), file.begin() + length);
            for (auto* test : tests) (void)test(cut.data(), length);
            for (auto* test : tests) (void)test(FirstSector(file).data(), 512);

            for (FileTypeId id : {ParseChmFile::kTypeId, ParseHlpFile::kTypeId}) {
                const size_t sectors = 1 + rng() % 4;
                const size_t at = rng() % sectors;
                const Bytes block = BlockWith(file, sectors, at, uint32_t(round));
                ParseRun run = RunParser(id, kBlockLba + at, kBlockLba, block);
                ASSERT_TRUE(run.status == kParseComplete || run.status == kParseInvalid ||
                            run.status == kParseUnmeasured)
                    << f.name;
                if (run.status == kParseComplete) {
                    const uint64_t minimum =
                        id == ParseChmFile::kTypeId ? ParseChmFile::kMinFileSize : ParseHlpFile::kMinFileSize;
                    EXPECT_GE(run.parser->m_nSize, minimum) << f.name;
                    EXPECT_LE(run.parser->m_nSize, ParseChmFile::kMaxFileSize) << f.name;
                } else {
                    EXPECT_EQ(run.parser->m_nSize, 0u);
                }
            }
        }
    }
}

}  // namespace
