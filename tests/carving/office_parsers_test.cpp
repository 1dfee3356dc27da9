// Compound documents (DOC, XLS, PPT and the rest), their metadata, and ZIP archives with the Office Open XML
// documents carried in them: fixtures made by LibreOffice, zip and jar measured in noise and across block
// ends, hand-built compound files and archives for the damaged and hostile cases, and mutation loops.
// Fixtures: tests/fixtures/office (manifest.tsv lists them with their expected metadata).

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "carving/OleCompoundFile.h"
#include "carving/OleDocumentMetadata.h"
#include "carving/OoxmlProperties.h"
#include "carving/ParseDocFile.h"
#include "carving/ParseZipFile.h"
#include "carving/ParserRegistry.h"
#include "core/LittleEndian.h"
#include "encoding/TextCodec.h"
#include "scan/DiskRecoveryEngine.h"
#include "support/Fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = uint32_t(kBlockBytes);

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A committed fixture; one kept as NAME.xz is unpacked.
Bytes ReadFixture(const std::string& name) {
    if (FixtureExists("office/" + name)) return ReadFile(FixturePath("office/" + name));
    const std::string command = "xz -dc '" + FixturePath("office/" + name + ".xz") + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot unpack " + name);
    Bytes out;
    uint8_t buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.insert(out.end(), buffer, buffer + n);
    pclose(pipe);
    return out;
}

// One line of tests/fixtures/office/manifest.tsv.
struct OfficeFixture {
    std::string name;
    uint32_t typeId = 0;
    uint64_t size = 0;
    std::string author, date, text;  // "-": empty
    Bytes bytes;
    bool Ole() const { return typeId == 36 || typeId == 87 || typeId == 90; }
};

const std::vector<OfficeFixture>& Fixtures() {
    static const std::vector<OfficeFixture> fixtures = [] {
        std::vector<OfficeFixture> out;
        std::ifstream in(FixturePath("office/manifest.tsv"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            OfficeFixture f;
            std::string type, size;
            std::getline(fields, f.name, '\t'), std::getline(fields, type, '\t');
            std::getline(fields, size, '\t'), std::getline(fields, f.author, '\t');
            std::getline(fields, f.date, '\t'), std::getline(fields, f.text, '\t');
            for (std::string* s : {&f.author, &f.date, &f.text})
                if (*s == "-") s->clear();
            f.typeId = uint32_t(std::stoul(type));
            f.size = std::stoull(size);
            f.bytes = ReadFixture(f.name);
            out.push_back(std::move(f));
        }
        return out;
    }();
    return fixtures;
}

const OfficeFixture& Fixture(const std::string& name) {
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

// An image of `blocks` blocks of noise with `file` written at sector `lba`.
Bytes Image(uint64_t blocks, uint64_t lba, const Bytes& file) {
    Bytes image(blocks * kBlock);
    FillNoise(image.data(), image.size(), lba + file.size());
    std::copy(file.begin(), file.end(), image.begin() + lba * 512);
    return image;
}

std::string Narrow(const char16_t* text) {
    const std::wstring w = Utf16ToWide(std::u16string_view(text));
    std::string out;
    for (wchar_t c : w) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {  // UTF-8 of a BMP character, enough for these texts
            if (c < 0x800) {
                out.push_back(char(0xC0 | (c >> 6)));
            } else {
                out.push_back(char(0xE0 | (c >> 12)));
                out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            }
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The metadata record as "author|date|text" ("-" without a record); the modifier is always empty.
std::string Metadata(const IParseFile& job) {
    if (!job.m_pCreateInfo) return "-";
    const _FILE_CREATE_INFO& i = *job.m_pCreateInfo;
    EXPECT_EQ(Narrow(i.Modifier), "");
    return Narrow(i.Author) + "|" + Narrow(i.Date) + "|" + Narrow(i.Text);
}

std::string Expected(const OfficeFixture& f) {
    if (f.author.empty() && f.date.empty() && f.text.empty()) return "-";
    return f.author + "|" + f.date + "|" + f.text;
}

// A new job of the registration that recognises the file's first sector, as the carver makes it.
std::unique_ptr<IParseFile> NewJob(uint32_t registeredType, uint64_t firstLba) {
    for (const auto& r : GetParserRegistry().entries) {
        if (r.typeId != registeredType || !r.factory) continue;
        auto job = r.factory();
        job->m_nTypeId = registeredType;
        job->m_nFirstLba = firstLba;
        return job;
    }
    throw std::runtime_error("no registration of type " + std::to_string(registeredType));
}
std::unique_ptr<IParseFile> NewJobFor(const OfficeFixture& f, uint64_t firstLba) {
    return NewJob(f.Ole() ? 36 : 61, firstLba);
}

// Runs one job over an image as the carver does: the block that holds the file's first sector, then,
// once per following block while the job answers NeedMore, the look-back cache (up to 12 consecutive
// blocks) when the wanted window lies inside it.
struct Served {
    ParseStatus status;
    int calls;
};
Served Serve(IParseFile& job, const Bytes& image) {
    const uint64_t blocks = image.size() / kBlock;
    const uint64_t first = job.m_nFirstLba / kBlockSectors;
    ParseStatus status = job.Parse(first * kBlockSectors, image.data() + first * kBlock, kBlock);
    int calls = 1;
    uint64_t cacheFirst = first;
    for (uint64_t b = first + 1; status == kParseNeedMore && b < blocks; ++b) {
        if (b - cacheFirst == 12) ++cacheFirst;  // the full cache slides
        const uint64_t c1 = cacheFirst * kBlockSectors, c2 = (b + 1) * kBlockSectors - 1;
        if (job.m_nWantLastLba < job.m_nWantFirstLba || job.m_nWantLastLba < b * kBlockSectors) break;
        // Jobs are served while the window lies in the cache; one served without finishing is served again
        // in the same block when its new window lies there too.
        while (status == kParseNeedMore && job.m_nWantFirstLba >= c1 && job.m_nWantLastLba <= c2) {
            status = job.Parse(c1, image.data() + c1 * 512, uint32_t((c2 - c1 + 1) * 512));
            ++calls;
        }
    }
    return {status, calls};
}

// ---- little-endian writing ----

void PutU16(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void PutU32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}
Bytes B(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// ---- registry ----

TEST(OfficeRegistry, CompoundFilesAndZipArchivesHaveTheirRows) {
    const ParserRegistration* ole = nullptr;
    const ParserRegistration* zip = nullptr;
    for (const auto& r : GetParserRegistry().entries) {
        if (r.typeId == 36) ole = &r;
        if (r.typeId == 61) zip = &r;
    }
    ASSERT_TRUE(ole && zip);
    EXPECT_EQ(ole->order, 15u);
    EXPECT_EQ(ole->headerTest, &IsOleHeader);
    EXPECT_EQ(zip->order, 29u);
    EXPECT_EQ(zip->headerTest, nullptr);
    EXPECT_EQ(Bytes(zip->magic, zip->magic + zip->magicLength), (Bytes{0x50, 0x4B, 0x03, 0x04}));
    EXPECT_NE(dynamic_cast<ParseDocFile*>(ole->factory().get()), nullptr);
    EXPECT_NE(dynamic_cast<ParseZipFile*>(zip->factory().get()), nullptr);

    ASSERT_EQ(Fixtures().size(), 10u) << "tests/fixtures/office/manifest.tsv";
    for (const auto& f : Fixtures()) {
        EXPECT_EQ(SectorMatchesRegistration(*ole, f.bytes.data(), 512), f.Ole()) << f.name;
        EXPECT_EQ(SectorMatchesRegistration(*zip, f.bytes.data(), 512), !f.Ole()) << f.name;
    }
    uint8_t sector[512] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A};
    EXPECT_FALSE(IsOleHeader(sector, 512)) << "seven bytes of the signature";
    sector[7] = 0xE1;
    EXPECT_TRUE(IsOleHeader(sector, 8));
    EXPECT_FALSE(IsOleHeader(sector, 7)) << "reads only what the length covers";
}

// ---- the fixtures ----

// Every fixture inside a block of noise: at its start, in its middle and ending in its last sector, measured
// exactly, typed from its content and with the metadata its maker gave it. Among them: a version-4 compound
// file (4096-byte sectors), LibreOffice's Office Open XML files (every entry with a data descriptor), an
// archive written to a pipe whose 20 KB entry has its descriptor far beyond one 4 KiB window, and a JAR.
TEST(OfficeParsers, EveryFixtureIsMeasuredTypedAndReadInsideABlockOfNoise) {
    Bytes block(kBlock);
    for (const auto& f : Fixtures()) {
        ASSERT_EQ(f.bytes.size(), f.size) << f.name;
        const uint64_t sectors = (f.size + 511) / 512;
        for (uint64_t at : {uint64_t(0), uint64_t(7777), kBlockSectors - sectors}) {
            FillNoise(block.data(), block.size(), at);
            std::copy(f.bytes.begin(), f.bytes.end(), block.begin() + at * 512);
            const uint64_t base = 5 * kBlockSectors;
            auto job = NewJobFor(f, base + at);
            ASSERT_EQ(job->Parse(base, block.data(), kBlock), kParseComplete) << f.name << " at " << at;
            EXPECT_EQ(job->m_nSize, f.size) << f.name << " at " << at;
            EXPECT_EQ(job->m_nTypeId, f.typeId) << f.name;
            EXPECT_EQ(Metadata(*job), Expected(f)) << f.name;
        }
    }
}

// Files that begin shortly before the end of a block wait for the next block and are finished from the
// look-back cache with the same result. memo.doc eight sectors before the end keeps its FAT in the first
// block and its directory in the second; the Office Open XML files are measured first and then wait for
// the whole archive to read their metadata.
TEST(OfficeParsers, FilesCrossingTheBlockEndAreFinishedFromTheCache) {
    for (const auto& f : Fixtures()) {
        const uint64_t sectors = (f.size + 511) / 512;
        for (uint64_t before : {uint64_t(1), uint64_t(8), std::max<uint64_t>(2, sectors / 2)}) {
            if (before >= sectors) continue;
            const uint64_t at = 2 * kBlockSectors - before;
            auto job = NewJobFor(f, at);
            const Served served = Serve(*job, Image(4, at, f.bytes));
            EXPECT_EQ(served.status, kParseComplete) << f.name << " " << before << " sectors before";
            EXPECT_GT(served.calls, 1) << f.name;
            EXPECT_EQ(job->m_nSize, f.size) << f.name;
            EXPECT_EQ(job->m_nTypeId, f.typeId) << f.name;
            EXPECT_EQ(Metadata(*job), Expected(f)) << f.name;
        }
    }
}

// ---- hand-built compound files ----

// A version-3 compound file: sector 0 the FAT, sector 1 the directory (the root and up to three streams),
// the streams' sectors after it. The mini-stream cutoff is 1, so every stream lies in whole sectors.
struct Cfb {
    Bytes file;
    size_t Fat(size_t index) const { return 512 + 4 * index; }

    static Bytes Entry(std::u16string_view name, int32_t start, uint32_t size) {
        Bytes e(128);
        for (size_t i = 0; i < name.size() && i < 32; ++i) PutU16(e, 2 * i, name[i]);
        PutU16(e, 64, uint16_t(std::min<size_t>(name.size() + 1, 32) * 2));
        e[66] = name == u"Root Entry" ? 5 : 2;
        PutU32(e, 68, 0xFFFFFFFF), PutU32(e, 72, 0xFFFFFFFF), PutU32(e, 76, 0xFFFFFFFF);
        PutU32(e, 116, uint32_t(start));
        PutU32(e, 120, size);
        return e;
    }

    explicit Cfb(const std::vector<std::pair<std::u16string, Bytes>>& streams) {
        file.assign(512, 0);
        const uint8_t sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::copy(sig, sig + 8, file.begin());
        PutU16(file, 24, 0x3E), PutU16(file, 26, 3), PutU16(file, 28, 0xFFFE), PutU16(file, 30, 9);
        PutU16(file, 32, 6);
        PutU32(file, 44, 1);           // FAT sectors
        PutU32(file, 48, 1);           // first directory sector
        PutU32(file, 56, 1);           // cutoff: no stream goes into the mini stream
        PutU32(file, 60, 0xFFFFFFFE);  // no mini FAT
        PutU32(file, 68, 0xFFFFFFFE);  // no DIFAT sectors
        for (size_t i = 0; i < 109; ++i) PutU32(file, 76 + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);

        std::vector<int32_t> fat = {-3, -2};
        Bytes directory = Entry(u"Root Entry", -2, 0);
        Bytes data;
        for (const auto& [name, bytes] : streams) {
            const int32_t first = int32_t(fat.size());
            const size_t count = (bytes.size() + 511) / 512;
            for (size_t k = 0; k < count; ++k) fat.push_back(k + 1 < count ? first + int32_t(k) + 1 : -2);
            Append(directory, Entry(name, first, uint32_t(bytes.size())));
            Bytes padded = bytes;
            padded.resize(count * 512);
            Append(data, padded);
        }
        directory.resize(512);
        Bytes fatSector(512, 0xFF);
        for (size_t i = 0; i < fat.size(); ++i) PutU32(fatSector, 4 * i, uint32_t(fat[i]));
        Append(file, fatSector);
        Append(file, directory);
        Append(file, data);
    }
};

struct Measured {
    ParseStatus status;
    uint64_t size;
    uint32_t type;
};
Measured MeasureInBlock(const Bytes& file) {
    Bytes block(kBlock);
    FillNoise(block.data(), block.size(), 3);
    std::copy(file.begin(), file.end(), block.begin() + 512 * 64);
    ParseDocFile job;
    job.m_nTypeId = 36;
    job.m_nFirstLba = 64;
    const ParseStatus status = job.Parse(0, block.data(), kBlock);
    return {status, job.m_nSize, job.m_nTypeId};
}

TEST(OleParser, TablesDirectoriesAndKindsOfBuiltFiles) {
    const Bytes word(4096, 'w');  // eight sectors: the last FAT entry in use is 9
    struct Case {
        const char* what;
        std::vector<std::pair<std::u16string, Bytes>> streams;
        std::function<void(Cfb&)> edit;
        Measured expected;
    };
    const std::vector<Case> cases = {
        {"a FAT whose last entry in use is 9",
         {{u"WordDocument", word}},
         nullptr,
         {kParseComplete, 5632, 36}},
        {"a FAT of free entries only",
         {{u"WordDocument", word}},
         [](Cfb& c) {
             for (size_t i = 0; i < 128; ++i) PutU32(c.file, c.Fat(i), 0xFFFFFFFF);
         },
         {kParseComplete, 512, 36}},
        {"two FAT entries naming one sector",
         {{u"WordDocument", word}},
         [](Cfb& c) { PutU32(c.file, c.Fat(3), 5); },
         {kParseInvalid, 0, 36}},
        {"two FAT entries naming sector 0",
         {{u"WordDocument", word}},
         [](Cfb& c) { PutU32(c.file, c.Fat(9), 0), PutU32(c.file, c.Fat(20), 0); },
         {kParseComplete, 21 * 512 + 512, 36}},
        {"a FAT sector listed twice",
         {{u"WordDocument", word}},
         [](Cfb& c) { PutU32(c.file, 80, 0), PutU32(c.file, 44, 2); },
         {kParseInvalid, 0, 36}},
        {"a FAT-sector count other than the list's",
         {{u"WordDocument", word}},
         [](Cfb& c) { PutU32(c.file, 44, 2); },
         {kParseInvalid, 0, 36}},
        {"a DIFAT sector that links to itself, 2^32 - 1 of them",
         {{u"WordDocument", word}},
         [](Cfb& c) {
             // Sector 9 (the stream's last) as a DIFAT sector of free entries whose next link is itself.
             const size_t s = 512 * (9 + 1);
             std::fill(c.file.begin() + s, c.file.begin() + s + 508, 0xFF);
             PutU32(c.file, s + 508, 9);
             PutU32(c.file, 68, 9), PutU32(c.file, 72, 0xFFFFFFFF);
         },
         {kParseInvalid, 0, 36}},
        {"a directory sector beyond 96 MiB",
         {{u"WordDocument", word}},
         [](Cfb& c) { PutU32(c.file, 48, 200000), PutU32(c.file, c.Fat(1), 0xFFFFFFFF); },
         {kParseInvalid, 0, 36}},
        {"a FAT sector beyond 96 MiB",
         {{u"WordDocument", word}},
         [](Cfb& c) { PutU32(c.file, 76, 196608); },
         {kParseInvalid, 0, 36}},
        {"a directory chain that runs into itself",
         {{u"WordDocument", word}},
         [](Cfb& c) { PutU32(c.file, c.Fat(1), 1); },
         {kParseInvalid, 0, 36}},
        {"no root entry",
         {{u"WordDocument", word}},
         [](Cfb& c) { PutU16(c.file, 1024, 'r'); },
         {kParseInvalid, 0, 36}},
        {"no stream of a known kind", {{u"Contents", word}}, nullptr, {kParseInvalid, 0, 36}},
        {"a workbook listed before the Word stream",
         {{u"Workbook", Bytes(8, 1)}, {u"WordDocument", word}},
         nullptr,
         {kParseComplete, 12 * 512, 87}},
        {"a storage named Book", {{u"Book", {}}}, nullptr, {kParseComplete, 3 * 512, 87}},
        {"a Project file",
         {{u"\x05SummaryInformation", Bytes(8, 1)}, {u"Props", Bytes(8, 1)}},
         nullptr,
         {kParseComplete, 5 * 512, 91}},
        {"a Visio file", {{u"VisioDocument", Bytes(8, 1)}}, nullptr, {kParseComplete, 4 * 512, 96}},
        {"a PowerPoint file by its pictures",
         {{u"Pictures", Bytes(8, 1)}},
         nullptr,
         {kParseComplete, 4 * 512, 90}},
        {"a kind name inside a longer one", {{u"WordDocuments", word}}, nullptr, {kParseInvalid, 0, 36}},
        {"a kind name with a control character",
         {{u"\x01WordDocument", word}},
         nullptr,
         {kParseInvalid, 0, 36}},
    };
    for (const auto& c : cases) {
        Cfb cfb(c.streams);
        if (c.edit) c.edit(cfb);
        const Measured m = MeasureInBlock(cfb.file);
        EXPECT_EQ(m.status, c.expected.status) << c.what;
        if (c.expected.status == kParseComplete) {
            EXPECT_EQ(m.size, c.expected.size) << c.what;
            EXPECT_EQ(m.type, c.expected.type) << c.what;
        }
    }
}

// A file whose FAT lies beyond the data in hand is waited for while it lies within the 96 MiB the cache
// holds; a FAT sector whose number puts it beyond that reach ends the job at once.
TEST(OleParser, TablesBeyondTheBlockAreWaitedForWithinTheCachesReach) {
    const Cfb cfb({{u"WordDocument", Bytes(4096, 'w')}});
    const Bytes fatSector(cfb.file.begin() + 512, cfb.file.begin() + 1024);
    // The FAT moved to sector `at` of the file (sector 0 left as a spare): the header lists it there.
    auto moved = [&](size_t at) {
        Bytes file = cfb.file;
        file.resize((at + 2) * 512);
        std::copy(fatSector.begin(), fatSector.end(), file.begin() + (at + 1) * 512);
        PutU32(file, 76, uint32_t(at));
        return file;
    };
    const Bytes inReach = moved(2 * 16384 + 100);  // in the file's third block
    ParseDocFile job;
    job.m_nTypeId = 36;
    const Served served = Serve(job, Image(4, 0, inReach));
    EXPECT_EQ(served.status, kParseComplete);
    // The first window asks for the sector after the second block, so the job is served once the third
    // block is there, and grows to it within that call.
    EXPECT_EQ(served.calls, 2);
    EXPECT_EQ(job.m_nSize, 5632u);

    // The last sector whose bytes end within 96 MiB, and the one after it.
    for (const size_t at : {size_t(0x6000000 / 512 - 2), size_t(0x6000000 / 512 - 1)}) {
        Bytes image(12 * size_t(kBlock));
        const Bytes file = moved(at);
        std::copy(file.begin(), file.begin() + std::min(file.size(), image.size()), image.begin());
        ParseDocFile far;
        far.m_nTypeId = 36;
        const ParseStatus first = far.Parse(0, image.data(), kBlock);
        if (at == 0x6000000 / 512 - 1) {
            EXPECT_EQ(first, kParseInvalid) << "beyond reach";
            continue;
        }
        EXPECT_EQ(first, kParseNeedMore);
        EXPECT_EQ(far.Parse(0, image.data(), uint32_t(image.size())), kParseComplete);
    }
}

// ---- metadata of compound documents ----

// A property set stream of sections, each a list of (id, type, value bytes).
struct Property {
    uint32_t id, type;
    Bytes value;  // the bytes after the type
};
Bytes PropertySet(const std::vector<std::vector<Property>>& sections) {
    Bytes s(28 + 20 * sections.size());
    PutU16(s, 0, 0xFFFE);
    PutU32(s, 24, uint32_t(sections.size()));
    for (size_t i = 0; i < sections.size(); ++i) {
        const size_t section = s.size();
        PutU32(s, 28 + 20 * i + 16, uint32_t(section));
        Bytes body(8 + 8 * sections[i].size());
        for (size_t j = 0; j < sections[i].size(); ++j) {
            const Property& p = sections[i][j];
            PutU32(body, 8 + 8 * j, p.id);
            PutU32(body, 12 + 8 * j, uint32_t(body.size()));
            const size_t at = body.size();
            PutU32(body, at, p.type);
            Append(body, p.value);
            body.resize((body.size() + 3) / 4 * 4);
        }
        PutU32(body, 0, uint32_t(body.size()));
        PutU32(body, 4, uint32_t(sections[i].size()));
        Append(s, body);
    }
    return s;
}
Property Ansi(uint32_t id, std::string_view text, int32_t count = -1) {
    Bytes v(4);
    PutU32(v, 0, uint32_t(count < 0 ? text.size() + 1 : count));
    Append(v, B(text));
    v.push_back(0);
    return {id, 30, v};
}
Property Wide(uint32_t id, std::u16string_view text) {
    Bytes v(4);
    PutU32(v, 0, uint32_t(text.size() + 1));
    for (char16_t c : text) v.push_back(uint8_t(c)), v.push_back(uint8_t(c >> 8));
    v.push_back(0), v.push_back(0);
    return {id, 31, v};
}
// A FILETIME of a Unix time.
Property Time(uint32_t id, int64_t unixSeconds) {
    Bytes v(8);
    const uint64_t ft = uint64_t(unixSeconds + 11644473600) * 10000000;
    PutU32(v, 0, uint32_t(ft)), PutU32(v, 4, uint32_t(ft >> 32));
    return {id, 64, v};
}

TEST(OleMetadata, SummaryInformationPersonAndDate) {
    const int64_t t1 = 1614852672;  // 2021-03-04 10:11:12 UTC
    const int64_t t2 = 1651820889;  // 2022-05-06 07:08:09 UTC
    struct Case {
        const char* what;
        std::vector<std::vector<Property>> sections;
        std::wstring person, date;
    };
    const std::vector<Case> cases = {
        {"last author and last-saved time win",
         {{Ansi(4, "Ann"), Ansi(8, "Bo"), Time(12, t1), Time(13, t2)}},
         L"Bo",
         L"2022-05-06 07:08:09"},
        {"an empty last author gives the author",
         {{Ansi(4, "Ann"), Ansi(8, ""), Time(12, t1)}},
         L"Ann",
         L"2021-03-04 10:11:12"},
        {"UTF-16 strings, trailing zero units dropped", {{Wide(8, u"Żaneta")}}, L"Żaneta", L""},
        {"8-bit strings in the legacy code page", {{Ansi(4, "\xD5\xC5\xC8\xFD")}}, L"张三", L""},
        {"a string count of 256 ends its section, later sections are read",
         {{Ansi(4, "Ann", 256), Time(13, t2)}, {Ansi(8, "Cy")}},
         L"Cy",
         L""},
        {"a later section replaces an earlier one", {{Ansi(8, "Bo")}, {Ansi(8, "Di")}}, L"Di", L""},
        {"times as strings and names as times are ignored",
         {{Ansi(13, "2020"), Time(4, t1), Ansi(4, "Ann")}},
         L"Ann",
         L""},
        {"no section", {}, L"", L""},
    };
    for (const auto& c : cases) {
        const Bytes stream = PropertySet(c.sections);
        std::wstring person = L"x", date = L"x";
        OleReadSummaryInfo(stream.data(), stream.size(), person, date);
        EXPECT_EQ(person, c.person) << c.what;
        EXPECT_EQ(date, c.date) << c.what;
    }
    // A section offset or a property count out of bounds stops the whole read.
    Bytes stream = PropertySet({{Ansi(8, "Bo")}, {Ansi(4, "Ann")}});
    PutU32(stream, 28 + 20 + 16, 0x7FFFFFF0);
    std::wstring person, date;
    OleReadSummaryInfo(stream.data(), stream.size(), person, date);
    EXPECT_EQ(person, L"");
    // Every cut of a stream reads inside it.
    const Bytes whole = PropertySet({{Ansi(4, "Ann"), Wide(8, u"Bo"), Time(12, t1), Time(13, t2)}});
    for (size_t n = 0; n <= whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + n);
        OleReadSummaryInfo(cut.data(), cut.size(), person, date);
    }
}

// The summary stream is found by its exact name: a DocumentSummaryInformation stream listed first is not
// taken for it.
TEST(OleMetadata, TheSummaryStreamIsFoundByItsExactName) {
    const Bytes summary = PropertySet({{Ansi(8, "Bo Marsh")}});
    const Bytes other = PropertySet({{Ansi(2, "Category")}});
    Cfb cfb({{u"\x05"
              u"DocumentSummaryInformation",
              other},
             {u"\x05"
              u"SummaryInformation",
              summary},
             {u"PowerPoint Document", Bytes(8, 1)}});
    const auto info = MakeOleCreateInfo(cfb.file.data(), cfb.file.size(), 90);
    ASSERT_TRUE(info);
    EXPECT_EQ(Narrow(info->Author), "Bo Marsh");
    EXPECT_EQ(Narrow(info->Text), "") << "no excerpt for a presentation";

    Cfb none({{u"\x05"
               u"DocumentSummaryInformation",
               other},
              {u"PowerPoint Document", Bytes(8, 1)}});
    EXPECT_EQ(MakeOleCreateInfo(none.file.data(), none.file.size(), 90), nullptr);
}

// A WordDocument stream with a File Information Block naming its table stream, and pieces of text.
Bytes WordStream(bool oneTable, uint32_t fcClx, const std::string& text8, const std::u16string& text16) {
    Bytes w(1024);
    PutU16(w, 0, 0xA5EC);
    PutU16(w, 0x0A, oneTable ? 0x0200 : 0);
    PutU32(w, 0x1A2, fcClx);
    std::copy(text8.begin(), text8.end(), w.begin() + 900);
    for (size_t i = 0; i < text16.size(); ++i) PutU16(w, 950 + 2 * i, text16[i]);
    return w;
}
// A table stream with a piece table at `fcClx`: pieces of (length, fc).
Bytes TableStream(uint32_t fcClx, const std::vector<std::pair<uint32_t, uint32_t>>& pieces) {
    Bytes t(fcClx);
    t.push_back(2);
    const size_t lcbAt = t.size();
    PutU32(t, lcbAt, uint32_t(4 + 12 * pieces.size()));
    uint32_t cp = 0;
    PutU32(t, t.size(), cp);
    for (const auto& p : pieces) PutU32(t, t.size(), cp += p.first);
    for (const auto& p : pieces) {
        const size_t at = t.size();
        PutU16(t, at, 0), PutU32(t, at + 2, p.second), PutU16(t, at + 6, 0);
    }
    return t;
}

TEST(OleMetadata, WordExcerptFromTheTableStreamTheBlockNames) {
    const uint32_t compressedAt = 0x40000000 | (900 * 2);
    const std::string text8 = "Caf\xE9 \tnotes\r\n";
    const std::u16string text16 = u"  Wide text";
    // The named table holds the real pieces; the other one a stale piece of other text.
    const Bytes real =
        TableStream(16, {{uint32_t(text8.size()), compressedAt}, {uint32_t(text16.size()), 950}});
    const Bytes stale = TableStream(16, {{6, 950 + 2 * 7}});
    for (bool oneTable : {true, false}) {
        Cfb cfb({{u"WordDocument", WordStream(oneTable, 16, text8, text16)},
                 {u"1Table", oneTable ? real : stale},
                 {u"0Table", oneTable ? stale : real}});
        EXPECT_EQ(WordTextExcerpt(cfb.file.data(), cfb.file.data() + cfb.file.size()),
                  L"Café notes Wide text")
            << "table " << oneTable;
    }
    const Bytes full = WordStream(true, 16, text8, text16);
    struct Case {
        const char* what;
        Bytes word, table;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {"a WordDocument stream shorter than 886 bytes", Bytes(full.begin(), full.begin() + 800), real, L""},
        {"the piece table past the table stream", WordStream(true, 4000, text8, text16), real, L""},
        {"a piece past the WordDocument stream", WordStream(true, 16, text8, text16),
         TableStream(16, {{4, 954}, {100, 100000}}), L"Wide"},
        {"an empty piece is skipped", WordStream(true, 16, text8, text16),
         TableStream(16, {{0, 950}, {4, 954}}), L"Wide"},
        {"no pieces", WordStream(true, 16, text8, text16), TableStream(16, {}), L""},
        {"a long piece gives 64 units", WordStream(true, 16, std::string(40, 'a'), text16),
         TableStream(16, {{500, compressedAt}}), L""},
    };
    for (const auto& c : cases) {
        Cfb cfb({{u"WordDocument", c.word}, {u"1Table", c.table}});
        const std::wstring excerpt = WordTextExcerpt(cfb.file.data(), cfb.file.data() + cfb.file.size());
        if (std::string(c.what) == "a long piece gives 64 units") {
            EXPECT_EQ(excerpt.substr(0, 40), std::wstring(40, L'a')) << c.what;
            EXPECT_LE(excerpt.size(), 64u) << c.what;
        } else {
            EXPECT_EQ(excerpt, c.expected) << c.what;
        }
    }
}

// BIFF records: sheets (0x85) and shared strings (0xFC).
Bytes Record(uint16_t type, const Bytes& body) {
    Bytes r(4);
    PutU16(r, 0, type), PutU16(r, 2, uint16_t(body.size()));
    Append(r, body);
    return r;
}
Bytes Sheet(std::string_view name) {
    Bytes b(8);
    b[6] = uint8_t(name.size());
    Append(b, B(name));
    return Record(0x85, b);
}
Bytes SharedStrings(const std::vector<std::string>& strings, uint32_t count = UINT32_MAX) {
    Bytes b(8);
    PutU32(b, 0, count == UINT32_MAX ? uint32_t(strings.size()) : count);
    for (const auto& s : strings) {
        PutU16(b, b.size(), uint16_t(s.size()));
        b.push_back(0);
        Append(b, B(s));
    }
    return Record(0xFC, b);
}

TEST(OleMetadata, ExcelExcerptOfSheetNamesThenSharedStrings) {
    Bytes book = Record(0x809, Bytes(16));
    Append(book, Sheet("Sheet1"));
    Append(book, Sheet("Sheet2"));
    Append(book, SharedStrings({"a", "", "b"}));
    Append(book, Record(0x0A, {}));
    Cfb cfb({{u"Workbook", book}});
    EXPECT_EQ(ExcelTextExcerpt(cfb.file.data(), cfb.file.data() + cfb.file.size()),
              L"Sheet1 | Sheet2 | a | b");

    // An older workbook stream, a count larger than the strings held, and a record running past the stream.
    Bytes old = Sheet("Data");
    Append(old, SharedStrings({"x", "y"}, 5000));
    Bytes cut = Sheet("Tail");
    PutU16(cut, 2, 0xFFF0);  // its data would run past the stream's end
    Append(old, cut);
    Cfb older({{u"Book", old}});
    EXPECT_EQ(ExcelTextExcerpt(older.file.data(), older.file.data() + older.file.size()), L"Data | x | y");
}

// ---- hand-built ZIP archives ----

// A stored entry: local header, name, data; the central directory and end record are added by Finish.
struct Zip {
    Bytes bytes;
    Bytes central;
    uint16_t entries = 0;

    void Add(std::string_view name, const Bytes& data, uint16_t method = 0,
             uint32_t declaredSize = UINT32_MAX, uint32_t rawSize = 0) {
        const uint32_t offset = uint32_t(bytes.size());
        Bytes h(30);
        PutU32(h, 0, 0x04034B50), PutU16(h, 4, 20), PutU16(h, 8, method);
        PutU32(h, 18, uint32_t(data.size()));
        PutU32(h, 22,
               declaredSize != UINT32_MAX ? declaredSize
               : method == 0              ? uint32_t(data.size())
                                          : rawSize);
        PutU16(h, 26, uint16_t(name.size()));
        Append(h, B(name));
        Append(bytes, h);
        Append(bytes, data);
        Bytes c(46);
        PutU32(c, 0, 0x02014B50), PutU16(c, 10, method), PutU32(c, 20, uint32_t(data.size()));
        PutU16(c, 28, uint16_t(name.size())), PutU32(c, 42, offset);
        Append(c, B(name));
        Append(central, c);
        ++entries;
    }
    void AddDeflated(std::string_view name, const std::string& text, uint32_t declaredSize = UINT32_MAX) {
        Bytes out(compressBound(uLong(text.size())) + 64);
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = uInt(text.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        Add(name, out, 8, declaredSize, uint32_t(text.size()));
    }
    Bytes Finish(std::string_view comment = "") const {
        Bytes all = bytes;
        const uint32_t at = uint32_t(all.size());
        Append(all, central);
        Bytes end(22);
        PutU32(end, 0, 0x06054B50), PutU16(end, 8, entries), PutU16(end, 10, entries);
        PutU32(end, 12, uint32_t(central.size())), PutU32(end, 16, at),
            PutU16(end, 20, uint16_t(comment.size()));
        Append(end, B(comment));
        Append(all, end);
        return all;
    }
};

struct ZipRun {
    ParseStatus status;
    uint64_t size;
    uint32_t type;
    std::string metadata;
};
ZipRun ParseZipInBlock(const Bytes& archive) {
    Bytes block(kBlock);
    FillNoise(block.data(), block.size(), 11);
    std::copy(archive.begin(), archive.end(), block.begin() + 512 * 40);
    auto job = NewJob(61, 40);
    const ParseStatus status = job->Parse(0, block.data(), kBlock);
    return {status, job->m_nSize, job->m_nTypeId, Metadata(*job)};
}

TEST(ZipParser, TheFirstEntryNamesTellTheKind) {
    auto names = [](std::vector<std::string> list) {
        Zip z;
        for (const auto& n : list) z.Add(n, B("x"));
        return z.Finish();
    };
    std::vector<std::string> many;
    for (int i = 0; i < 129; ++i) many.push_back("f" + std::to_string(i));
    std::vector<std::string> late = many;
    late.push_back("word/_rels/document.xml.rels");
    std::vector<std::string> last = many;
    last.back() = "ppt/_rels/presentation.xml.rels";
    const struct {
        const char* what;
        Bytes archive;
        uint32_t type;
    } cases[] = {
        {"a plain archive", names({"a.txt", "b.txt"}), 61},
        {"a workbook's relationships as the fourth entry",
         names({"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"}), 38},
        {"a document", names({"word/_rels/document.xml.rels", "xl/_rels/workbook.xml.rels"}), 37},
        {"links, then the drawing's content", names({"META-INF/links.xml", "content/riffData.cdr"}), 118},
        {"the drawing's content, then links", names({"content/dataFileList.dat", "links.xml"}), 118},
        {"links alone", names({"links.xml", "a"}), 61},
        {"the drawing's content alone", names({"content/riffData.cdr", "content/dataFileList.dat"}), 61},
        {"relationships as the 130th entry", names(late), 61},
        {"relationships as the 129th entry", names(last), 89},
        {"a name that only begins like one", names({"word/_rels/document.xml.rels.bak"}), 61},
    };
    for (const auto& c : cases) {
        const ZipRun run = ParseZipInBlock(c.archive);
        EXPECT_EQ(run.status, kParseComplete) << c.what;
        EXPECT_EQ(run.size, c.archive.size()) << c.what;
        EXPECT_EQ(run.type, c.type) << c.what;
    }
}

TEST(ZipParser, RecordsCommentsAndDescriptors) {
    Zip z;
    z.Add("a.txt", B("hello"));
    const size_t endRecord = z.bytes.size() + z.central.size();
    const Bytes commented = z.Finish("0123456789");
    // Noise follows the comment: the size is the end record's place + 22 + the comment's 10 bytes.
    EXPECT_EQ(ParseZipInBlock(commented).size, endRecord + 32);

    // An entry whose local header gives no sizes, its data longer than several windows without a "PK",
    // then a data descriptor with its signature.
    Zip s;
    Bytes data(30000);
    FillNoise(data.data(), data.size(), 5);
    for (size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 'P' && data[i + 1] == 'K') data[i] = 'p';
    s.Add("big.bin", data);
    PutU32(s.bytes, 18, 0), PutU32(s.bytes, 22, 0), PutU16(s.bytes, 6, 8);
    Bytes descriptor(16);
    PutU32(descriptor, 0, 0x08074B50), PutU32(descriptor, 8, uint32_t(data.size()));
    Append(s.bytes, descriptor);
    s.Add("after.txt", B("after"));
    const Bytes streamed = s.Finish();
    const ZipRun run = ParseZipInBlock(streamed);
    EXPECT_EQ(run.status, kParseComplete);
    EXPECT_EQ(run.size, streamed.size());

    // Zeros where a record should be, with no "PK" for 96 MiB: the search gives up.
    Bytes image(13 * size_t(kBlock), 0x00);
    std::copy(streamed.begin(), streamed.begin() + 100, image.begin());
    auto job = NewJob(61, 0);
    EXPECT_EQ(Serve(*job, image).status, kParseInvalid);
}

// An archive that ends in the last sectors of the scanned region is measured with the data there is: no
// window after it is ever analysed.
TEST(ZipParser, AnArchiveEndingAtTheEndOfTheRegionCompletes) {
    for (const std::string name : {"plain.zip", "tool.jar", "memo.docx"}) {
        const OfficeFixture& f = Fixture(name);
        const uint64_t sectors = (f.size + 511) / 512;
        Bytes block(kBlock);
        FillNoise(block.data(), block.size(), 9);
        const uint64_t at = kBlockSectors - sectors;
        std::copy(f.bytes.begin(), f.bytes.end(), block.begin() + at * 512);
        auto job = NewJobFor(f, at);
        EXPECT_EQ(job->Parse(0, block.data(), kBlock), kParseComplete) << name;
        EXPECT_EQ(job->m_nSize, f.size) << name;
        EXPECT_EQ(Metadata(*job), Expected(f)) << name;
    }
}

// An Office document larger than the cache is measured and left without metadata, and so is one whose
// blocks the cache cannot hold together.
TEST(ZipParser, DocumentsBeyondTheCachesReachAreMeasuredWithoutMetadata) {
    Zip z;
    z.Add("word/_rels/document.xml.rels", B("<Relationships/>"));
    z.AddDeflated("docProps/core.xml", "<cp:coreProperties><dc:creator>Ann</dc:creator></cp:coreProperties>");
    z.Add("word/media/big.bin", Bytes(97u << 20, 0x20));
    const Bytes big = z.Finish();
    Bytes image(14 * size_t(kBlock));
    std::copy(big.begin(), big.end(), image.begin() + 512);
    auto job = NewJob(61, 1);
    EXPECT_EQ(Serve(*job, image).status, kParseComplete);
    EXPECT_EQ(job->m_nSize, big.size());
    EXPECT_EQ(job->m_nTypeId, 37u);
    EXPECT_EQ(Metadata(*job), "-");

    // 90 MiB from the last sectors of a block: twelve blocks do not hold it from its first block on.
    Zip y;
    y.Add("word/_rels/document.xml.rels", B("<Relationships/>"));
    y.AddDeflated("docProps/core.xml", "<cp:coreProperties><dc:creator>Ann</dc:creator></cp:coreProperties>");
    y.Add("word/media/big.bin", Bytes(90u << 20, 0x20));
    const Bytes late = y.Finish();
    std::fill(image.begin(), image.end(), 0);
    const uint64_t at = kBlockSectors - 100;
    std::copy(late.begin(), late.end(), image.begin() + at * 512);
    auto lateJob = NewJob(61, at);
    EXPECT_EQ(Serve(*lateJob, image).status, kParseComplete);
    EXPECT_EQ(lateJob->m_nSize, late.size());
    EXPECT_EQ(Metadata(*lateJob), "-");
}

// ---- Office Open XML metadata ----

TEST(OoxmlMetadata, AuthorDateAndExcerptOfBuiltDocuments) {
    const std::string body =
        "<w:document><w:body><w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t>World</w:t></w:r></w:p>"
        "<w:p><w:t>a &amp;lt;b&amp;gt; c\t\td</w:t></w:p></w:body></w:document>";
    auto core = [](const std::string& inner) {
        return "<cp:coreProperties>" + inner + "</cp:coreProperties>";
    };
    struct Case {
        const char* what;
        std::function<void(Zip&)> build;
        std::string expected;  // author|date|text, or "-"
    };
    const std::vector<Case> cases = {
        {"modifier and modified time win",
         [&](Zip& z) {
             z.AddDeflated(
                 "docProps/core.xml",
                 core("<dc:creator>Ann</dc:creator><cp:lastModifiedBy>Bo</cp:lastModifiedBy>"
                      "<dcterms:created xsi:type=\"W3CDTF\">2019-03-01T08:00:00Z</dcterms:created>"
                      "<dcterms:modified xsi:type=\"W3CDTF\">2020-04-02T08:00:00Z</dcterms:modified>"));
             z.AddDeflated("word/document.xml", body);
         },
         "Bo|2020-04-02|Hello World a &lt;b&gt; c d"},
        {"an empty modifier and no modified time",
         [&](Zip& z) {
             z.AddDeflated("docProps/core.xml",
                           core("<dc:creator> Ann </dc:creator><cp:lastModifiedBy></cp:lastModifiedBy>"
                                "<dcterms:created>2019-03-01T08:00:00Z</dcterms:created>"));
         },
         "Ann|2019-03-01|"},
        {"a stored core part and no content part",
         [&](Zip& z) { z.Add("docProps/core.xml", B(core("<dc:creator>Stored</dc:creator>"))); }, "Stored||"},
        // Without an author the record's author copies the (empty) modifier.
        {"no core part, text only", [&](Zip& z) { z.AddDeflated("word/document.xml", body); },
         "||Hello World a &lt;b&gt; c d"},
        {"neither", [&](Zip& z) { z.Add("other.xml", B("<x/>")); }, "-"},
        {"a declared size of 4 GiB - 1",
         [&](Zip& z) {
             z.AddDeflated("docProps/core.xml", core("<dc:creator>Big</dc:creator>"), 0xFFFFFFFF);
         },
         "Big||"},
        {"a declared size too small for the data",
         [&](Zip& z) { z.AddDeflated("docProps/core.xml", core("<dc:creator>Cut</dc:creator>"), 10); }, "-"},
        {"an unknown method",
         [&](Zip& z) { z.Add("docProps/core.xml", B(core("<dc:creator>X</dc:creator>")), 12); }, "-"},
        {"damaged deflate data", [&](Zip& z) { z.Add("docProps/core.xml", Bytes(40, 0xFF), 8, 100); }, "-"},
    };
    for (const auto& c : cases) {
        Zip z;
        z.Add("word/_rels/document.xml.rels", B("<Relationships/>"));
        c.build(z);
        const ZipRun run = ParseZipInBlock(z.Finish());
        EXPECT_EQ(run.status, kParseComplete) << c.what;
        EXPECT_EQ(run.type, 37u) << c.what;
        EXPECT_EQ(run.metadata, c.expected) << c.what;
    }
}

TEST(OoxmlMetadata, XmlTextHelpers) {
    EXPECT_EQ(DecodeXmlEntities("&amp;lt;b&amp;gt; &quot;q&apos; &#65;"), "&lt;b&gt; \"q' &#65;");
    std::string v;
    EXPECT_TRUE(ExtractXmlElementText("<a><dc:creator x=\"1\">\n Ann \n</dc:creator>", "dc:creator", v));
    EXPECT_EQ(v, "Ann");
    EXPECT_TRUE(ExtractXmlElementText("<dc:creator>Unclosed<next/>", "dc:creator", v));
    EXPECT_EQ(v, "Unclosed");
    EXPECT_FALSE(ExtractXmlElementText("<dc:creator></dc:creator>", "dc:creator", v));
    EXPECT_FALSE(ExtractXmlElementText("<dc:creator>", "dc:creator", v));
    EXPECT_FALSE(ExtractXmlElementText("<dc:title>T</dc:title>", "dc:creator", v));

    std::string words;
    for (int i = 0; i < 600; ++i) words += "<w:t>word" + std::to_string(i) + "</w:t>";
    const std::string excerpt = ExtractXmlPlainText(words);
    EXPECT_LE(excerpt.size(), 256u);
    EXPECT_EQ(excerpt.substr(0, 17), "word0 word1 word2");
    EXPECT_EQ(ExtractXmlPlainText("<a>\x01x\ty</a>"), "x y");
    EXPECT_EQ(ExtractXmlPlainText("<a/><b/>"), "");
}

// ---- mutations ----

// Mutated fixtures near the end of a block of noise, some resumed with the next block: every answer is one
// a job may give, sizes and windows are sound, and nothing reads outside the data (the sanitizer build).
TEST(OfficeParsers, MutatedFixturesNeverMisbehave) {
    std::mt19937 rng(20240619);
    Bytes blocks(3 * size_t(kBlock));
    FillNoise(blocks.data(), blocks.size(), 77);
    int resumed = 0;
    for (const auto& f : Fixtures()) {
        const Bytes head(f.bytes.begin(), f.bytes.begin() + std::min<size_t>(f.bytes.size(), 64 * 512));
        const uint64_t at = kBlockSectors - 40;
        for (int round = 0; round < 150; ++round) {
            Bytes m = head;
            const int edits = 1 + int(rng() % 8);
            for (int e = 0; e < edits; ++e) {
                // Mostly where the tables are: the header, the first sectors, the end of a ZIP.
                const size_t span = rng() % 3 == 0 ? m.size() : std::min<size_t>(m.size(), 1536);
                size_t i = rng() % span;
                if (!f.Ole() && rng() % 2) i = m.size() - 1 - rng() % std::min<size_t>(m.size(), 200);
                switch (rng() % 5) {
                    case 0:
                        m[i] = uint8_t(rng());
                        break;
                    case 1:
                        m[i] ^= uint8_t(1u << (rng() % 8));
                        break;
                    case 2:  // a number made huge, negative or zero
                        for (size_t k = i; k < std::min(m.size(), i + 4); ++k)
                            m[k] = (rng() & 1) ? 0xFF : 0x00;
                        break;
                    case 3:
                        if (i + 4 < m.size()) PutU32(m, i - i % 4, uint32_t(rng() % 64));
                        break;
                    default:
                        m.resize(std::max<size_t>(8, i));
                        break;
                }
            }
            FillNoise(blocks.data() + at * 512, 64 * 512, round);
            std::copy(m.begin(), m.end(), blocks.begin() + at * 512);
            auto job = NewJobFor(f, at);
            ParseStatus status = job->Parse(0, blocks.data(), kBlock);
            if (status == kParseNeedMore && job->m_nWantLastLba < 3 * kBlockSectors &&
                job->m_nWantFirstLba <= job->m_nWantLastLba && round % 3 == 0) {
                ++resumed;
                status = job->Parse(0, blocks.data(), uint32_t(blocks.size()));
            }
            ASSERT_TRUE(status == kParseComplete || status == kParseNeedMore || status == kParseInvalid)
                << f.name << " round " << round;
            if (status == kParseComplete) {
                ASSERT_GT(job->m_nSize, 0u);
                ASSERT_LT(job->m_nTypeId, 178u);
                if (f.Ole()) {
                    ASSERT_LE(job->m_nSize, 0x6000000u) << f.name;
                }
            }
            if (status == kParseNeedMore) {
                ASSERT_LE(job->m_nWantFirstLba, job->m_nWantLastLba) << f.name;
            }
        }
    }
    EXPECT_GT(resumed, 0);
}

// ---- documents in a volume ----

// The files of tests/fixtures/office/fs-office.manifest in a FAT32 image, two of them deleted, memo.doc with
// its directory in the second block. With the boot sector and its copy wiped no file system lists them, so
// a scan finds every one by its signature: exact length, kind, and the metadata in its name.
TEST(OfficeInVolumes, AScanOfTheImageFindsEveryDocumentBySignature) {
    if (!GetBlockAnalyserFactories().carver)
        GTEST_SKIP() << "no signature carver is registered in this build";
    const auto disk = UnpackFixture("office/fat32-office.img.xz");
    const uint64_t sectors =
        uint64_t(std::ifstream(disk->Path(), std::ios::ate | std::ios::binary).tellg()) / 512;
    for (uint64_t lba : {uint64_t(0), uint64_t(6)}) disk->WriteAtLba(lba, Bytes(512));

    ScanInput input;
    input.m_strDiskSymlink = disk->WidePath();
    input.m_nSectorCount = sectors;
    DiskRecoveryEngine engine(input);
    engine.Run();
    const auto part = engine.Signatures().Partition();
    ASSERT_TRUE(part);

    std::ifstream in(FixturePath("office/fs-office.manifest"));
    int checked = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, lba, size;
        std::getline(fields, name, '\t'), std::getline(fields, lba, '\t'), std::getline(fields, size, '\t');
        const OfficeFixture& f = Fixture(name);
        const RFileNode* found = nullptr;
        for (uint32_t id = 0; id < part->nodes.NextId(); ++id) {
            const RFileNode* node = part->nodes.At(id);
            if (node && node->IsFile() && node->dataStart == std::stoull(lba) && node->typeId == f.typeId)
                found = node;
        }
        if (!found) {
            ADD_FAILURE() << name << " at " << lba << " not found as type " << f.typeId;
            continue;
        }
        ++checked;
        EXPECT_EQ(found->size, std::stoull(size)) << name;
        // The name leads with the texts of the record, trimmed, each followed by "__", "|" made "_".
        std::string lead;
        for (std::string text : {f.author, f.date, f.text}) {
            while (!text.empty() && text.back() == ' ') text.pop_back();
            if (text.empty()) continue;
            std::replace(text.begin(), text.end(), '|', '_');
            lead += text + "__";
        }
        const std::string ext = name.substr(name.find('.') + 1);
        char tail[64];
        snprintf(tail, sizeof tail, "%llx.%s", static_cast<unsigned long long>(std::stoull(lba)),
                 name == "tool.jar" || name == "streamed.zip" || name == "plain.zip" ? "zip" : ext.c_str());
        std::string expected = lead + tail;
        EXPECT_EQ(found->name.Str(), std::wstring(expected.begin(), expected.end())) << name;
    }
    EXPECT_EQ(checked, 10);
}

}  // namespace
