// The RAR, MP3, DWG, EPS and BMP parsers: header tests and their places in the registry, the fixture
// files measured inside noise and across block borders, each parser's rules on hand-made files,
// mutated fixtures, and whole scans that find these files and the TIFF fixtures in noise and in a
// FAT32 image smaller than the 88 MiB a TIFF is walked over.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "belkor/FileTypes.h"
#include "carving/ParseBmpFile.h"
#include "carving/ParseDwgFile.h"
#include "carving/ParseEpsFile.h"
#include "carving/ParseMp3File.h"
#include "carving/ParseRarFile.h"
#include "carving/ParseTifFile.h"
#include "carving/ParserRegistry.h"
#include "encoding/TextCodec.h"
#include "scan/DiskRecoveryEngine.h"
#include "support/Fixture.h"
#include "support/TempImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Narrowed to 32 bits because it is passed as the length argument of Parse.
constexpr uint32_t kBlock = uint32_t(kBlockBytes);

// A xorshift generator with a multiplied output: the same seed gives the same bytes, so a failing
// placement can be repeated. The added 1 keeps seed 0 from giving the state 0, which the shifts
// would never leave.
void FillNoise(uint8_t* p, size_t n, uint64_t seed) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const uint64_t v = x * 0x2545F4914F6CDD1Dull;
        // Eight bytes are written per step, and the last step copies just what is left, so n need
        // not be a multiple of 8.
        std::memcpy(p + i, &v, std::min<size_t>(8, n - i));
    }
}

// A file that cannot be opened gives an empty vector, not an error.
Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The view runs to the first NUL, so the field must be terminated.
std::wstring Field(const char16_t* text) {
    return Utf16ToWide(std::u16string_view(text));
}

// A new parser of the registered type, as the carver makes it for a match at `lba`.
std::unique_ptr<IParseFile> NewJob(uint32_t typeId, uint64_t lba) {
    // Entries without a factory are passed over, and a type that has none gives nullptr. The two
    // job fields must be set before the first Parse, since the job finds its file in a served
    // block through m_nFirstLba.
    for (const auto& r : GetParserRegistry().entries) {
        if (r.typeId != typeId || !r.factory) continue;
        auto job = r.factory();
        job->m_nTypeId = typeId;
        job->m_nFirstLba = lba;
        return job;
    }
    return nullptr;
}

// Runs a job over an image from LBA 0 as the carver does: the block of its first sector, then, while
// it answers NeedMore, the cache of up to 12 consecutive blocks once the window lies in it.
ParseStatus Serve(IParseFile& job, const Bytes& image) {
    // Whole blocks only; a shorter rest at the end of the image would not be served.
    const uint64_t blocks = image.size() / kBlock;
    const uint64_t first = job.m_nFirstLba / kBlockSectors;
    // The data starts at the block border, not at the file, so the job has to skip to its own
    // first sector.
    ParseStatus status = job.Parse(first * kBlockSectors, image.data() + first * kBlock, kBlock);
    uint64_t cacheFirst = first;
    for (uint64_t b = first + 1; status == kParseNeedMore && b < blocks; ++b) {
        // Drops the oldest block once twelve are held. With the file in block 0, b = 12 moves the
        // cache from blocks 0 to 11 on to blocks 1 to 12.
        if (b - cacheFirst == 12) ++cacheFirst;
        const uint64_t c1 = cacheFirst * kBlockSectors, c2 = (b + 1) * kBlockSectors - 1;
        // An inverted window, or one that ends before block b, would bring nothing that could not
        // have been served earlier. The loop then ends and the caller sees NeedMore.
        if (job.m_nWantLastLba < job.m_nWantFirstLba || job.m_nWantLastLba < b * kBlockSectors) break;
        // The window has to lie in the cache as a whole. If it reaches past block b the loop just
        // takes in the next block; if it starts in a dropped block it is not served again. Sectors
        // c1 to c2 are inclusive, hence the + 1 in the length.
        if (job.m_nWantFirstLba >= c1 && job.m_nWantLastLba <= c2)
            status = job.Parse(c1, image.data() + c1 * 512, uint32_t((c2 - c1 + 1) * 512));
    }
    // Still kParseNeedMore when the image ended before the job's window was reached.
    return status;
}

// ---- fixtures ----

struct MediaFixture {
    std::string name;
    uint32_t type = 0;
    bool taken = true;  // "-": the parser refuses the file
    uint64_t size = 0;  // 0: found, not measured
    // UTF-8 as in the manifest. An artist of "-" stands for a file whose job must leave no song
    // record.
    std::string artist, title;
    Bytes bytes;
};

// Read once on the first call and shared by the tests, which copy the bytes before they change
// them. The tab-separated columns are name, type, size, artist and title.
const std::vector<MediaFixture>& Fixtures() {
    static const std::vector<MediaFixture> fixtures = [] {
        std::vector<MediaFixture> out;
        std::ifstream in(FixturePath("media/manifest.tsv"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            MediaFixture f;
            std::string type, size;
            std::getline(fields, f.name, '\t'), std::getline(fields, type, '\t');
            std::getline(fields, size, '\t'), std::getline(fields, f.artist, '\t');
            std::getline(fields, f.title, '\t');
            // stoul and stoull throw on an empty or non-numeric column, so a malformed manifest
            // row stops the test instead of giving type 0.
            f.type = uint32_t(std::stoul(type));
            // Two cases end with size 0: "-" for a file the parser refuses, and a plain 0 for one
            // it accepts without measuring. The taken flag tells them apart.
            f.taken = size != "-";
            f.size = f.taken ? std::stoull(size) : 0;
            f.bytes = ReadAll(FixturePath("media/" + f.name));
            out.push_back(std::move(f));
        }
        return out;
    }();
    return fixtures;
}

// "artist|title" of an MP3 job's record, or "-".
std::wstring Song(const IParseFile& job) {
    if (!job.m_pCreateInfo) return L"-";
    const _FILE_CREATE_INFO& i = *job.m_pCreateInfo;
    // Checks as well as reads: the parser may fill Author and Text, but must leave these two
    // fields empty.
    EXPECT_EQ(Field(i.Modifier), L"");
    EXPECT_EQ(Field(i.Date), L"");
    return Field(i.Author) + L"|" + Field(i.Text);
}
// Gives the expected song in the same form as the job's, so that the two strings can be compared
// directly.
std::wstring Song(const MediaFixture& f) {
    return f.artist == "-" ? L"-" : DecodeUtf8(f.artist) + L"|" + DecodeUtf8(f.title);
}

// ---- header tests and registry ----

TEST(MediaHeaders, EachTestTakesItsOwnHeadersOnly) {
    // Each accepted row ends with the last byte its header test needs, because the loop below also
    // offers that row one byte short. A row with spare bytes at its end would fail there.
    const struct {
        ParserHeaderTest test;
        Bytes bytes;
        bool expected;
    } cases[] = {
        {IsRarHeader, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}, true},
        {IsRarHeader, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01}, false},  // RAR 5
        {IsId3Header, {'I', 'D', '3', 2}, true},
        {IsId3Header, {'I', 'D', '3', 4}, true},
        {IsId3Header, {'I', 'D', '3', 5}, false},
        {IsId3Header, {'I', 'D', '3', 1}, false},
        {IsDwgHeader, {'A', 'C', '1', '0', '1', '5', 0, 0}, true},
        {IsDwgHeader, {'A', 'C', '1', '0', '2', '7', 0, 0}, true},
        {IsDwgHeader, {'A', 'C', '1', '0', '0', '9', 0, 0}, true},
        {IsDwgHeader, {'A', 'C', '1', '0', '1', '6', 0, 0}, false},
        {IsDwgHeader, {'A', 'C', '1', '0', '1', '5', 0, 1}, false},
        {IsEpsHeader, {0xC5, 0xD0, 0xD3, 0xC6, 32, 0, 0, 0}, true},
        {IsEpsHeader, {0xC5, 0xD0, 0xD3, 0xC6, 30, 0, 0, 0}, false},
        {IsBmpHeader, {'B', 'M', 1, 2, 3, 4, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0}, true},
        {IsBmpHeader, {'B', 'M', 1, 2, 3, 4, 0, 0, 0, 0, 54, 0, 0, 0, 12, 0}, true},
        {IsBmpHeader, {'B', 'M', 1, 2, 3, 4, 0, 0, 0, 0, 54, 0, 0, 0, 108, 0}, true},
        {IsBmpHeader, {'B', 'M', 1, 2, 3, 4, 0, 0, 0, 0, 54, 0, 0, 0, 124, 0}, true},
        {IsBmpHeader, {'B', 'M', 1, 2, 3, 4, 0, 1, 0, 0, 54, 0, 0, 0, 40, 0}, false},
        {IsBmpHeader, {'B', 'M', 1, 2, 3, 4, 0, 0, 0, 0, 54, 0, 0, 0, 64, 0}, false},
        {IsBmpHeader, {'B', 'M', 1, 2, 3, 4, 0, 0, 0, 0, 54, 0, 0, 0, 40, 1}, false},
    };
    for (const auto& c : cases) {
        // Bytes past the row are 0, so a test that looks further sees zeros and not leftovers of
        // the previous row.
        uint8_t sector[512] = {};
        std::copy(c.bytes.begin(), c.bytes.end(), sector);
        EXPECT_EQ(c.test(sector, 512), c.expected) << std::string(c.bytes.begin(), c.bytes.end());
        if (c.expected) {
            // The sector still holds the full header; just the stated length is one byte too
            // small. A test that ignores its length argument would still answer true.
            EXPECT_FALSE(c.test(sector, uint32_t(c.bytes.size() - 1))) << "reads past the length";
        }
    }
}

TEST(MediaHeaders, TheParsersTakeTheirPlacesInTheRegistry) {
    // A row pins the order number, the type and the header test of one parser, so renumbering a
    // registration has to be repeated here.
    const struct {
        uint32_t order, type;
        ParserHeaderTest test;
    } rows[] = {{2, 51, IsTifHeader},  {27, 48, IsBmpHeader}, {30, 62, IsRarHeader},
                {34, 54, IsId3Header}, {41, 75, IsDwgHeader}, {42, 146, IsEpsHeader}};
    const auto& entries = GetParserRegistry().entries;
    for (const auto& row : rows) {
        const auto it =
            std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.typeId == row.type; });
        ASSERT_NE(it, entries.end()) << row.type;
        EXPECT_EQ(it->order, row.order);
        EXPECT_EQ(it->headerTest, row.test) << row.type;
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [&](const auto& e) { return e.typeId == row.type; }),
                  1);
        // Strict comparison with both neighbours: an equal order number next to the entry fails
        // too, as the place between the two would then be undecided.
        EXPECT_TRUE(it == entries.begin() || std::prev(it)->order < row.order);
        EXPECT_TRUE(std::next(it) == entries.end() || std::next(it)->order > row.order);
    }
    for (const auto& f : Fixtures()) {
        // Counts over the whole registry, not just the six rows above, so a header test elsewhere
        // that also takes one of these first sectors makes the count 2. Files their parser refuses
        // are included: they must pass the header test and be turned down later.
        const auto matches = std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
            return SectorMatchesRegistration(e, f.bytes.data(), 512);
        });
        const auto it =
            std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.typeId == f.type; });
        EXPECT_TRUE(SectorMatchesRegistration(*it, f.bytes.data(), 512)) << f.name;
        EXPECT_EQ(matches, 1) << f.name;
    }
}

// ---- fixtures in noise ----

TEST(MediaParsers, MeasuresEveryFixtureInNoiseAndAcrossTheBlockEnd) {
    // Without this check a missing manifest would give an empty list, and the loops over the
    // fixtures would pass without testing anything.
    ASSERT_EQ(Fixtures().size(), 14u) << "tests/fixtures/media/manifest.tsv";
    Bytes image(3 * size_t(kBlock));
    for (const auto& f : Fixtures()) {
        // Rounded up: a file of 513 bytes takes 2 sectors, and placing it sectors / 2 before the
        // border puts one of them in the next block.
        const uint64_t sectors = (f.bytes.size() + 511) / 512;
        // In the middle of the first block, its last sector there, half of it in the next block.
        for (uint64_t at : {uint64_t(1234), kBlockSectors - 1, kBlockSectors - sectors / 2}) {
            // Refilled for each placement, so that no part of the file laid before remains where a
            // parser could run into it.
            FillNoise(image.data(), image.size(), at + f.bytes.size());
            std::copy(f.bytes.begin(), f.bytes.end(), image.begin() + at * 512);
            auto job = NewJob(f.type, at);
            ASSERT_NE(job, nullptr) << f.name;
            const ParseStatus status = Serve(*job, image);
            SCOPED_TRACE(f.name + " at " + std::to_string(at));
            EXPECT_EQ(status, f.taken ? kParseComplete : kParseInvalid);
            // For a refused file the expected size is 0, so the job must not leave a partly
            // counted size behind.
            EXPECT_EQ(job->m_nSize, f.size);
            EXPECT_EQ(job->m_nTypeId, f.type);
            if (f.type == ParseMp3File::kTypeId && at == 1234) {
                EXPECT_EQ(Song(*job), Song(f));
            }
        }
    }
}

// ---- RAR ----

// A RAR block: CRC (not checked), type, flags, header size, then the added size when flag 0x8000.
Bytes RarBlock(uint8_t type, uint16_t flags, uint16_t headerSize, uint32_t added = 0) {
    // Multi-byte fields are little-endian. The two CRC bytes stay 0.
    Bytes b = {
        0, 0, type, uint8_t(flags), uint8_t(flags >> 8), uint8_t(headerSize), uint8_t(headerSize >> 8)};
    if (flags & 0x8000)
        b.insert(b.end(), {uint8_t(added), uint8_t(added >> 8), uint8_t(added >> 16), uint8_t(added >> 24)});
    // Pads the header to its stated size but never cuts the fields already written: a headerSize
    // of 0 still gives 7 bytes that state the size 0. Added data is not appended; the caller does
    // that, as bigFile does.
    b.resize(std::max<size_t>(b.size(), headerSize));
    return b;
}

TEST(RarParser, FollowsTheBlockChainToItsEnd) {
    const Bytes marker = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    // Puts the 7-byte marker before the blocks, which is why the expected sizes start with 7:
    // marker 7, archive header 13 and end block 7 make 27.
    auto archive = [&](std::initializer_list<Bytes> blocks) {
        Bytes a = marker;
        for (const auto& b : blocks) a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The header says that 1,000,000 bytes follow its own 40, so the next block is expected
    // 1,000,040 bytes after this one starts. Without that added size the walk would land in the
    // 0x55 filling.
    Bytes bigFile = RarBlock(0x74, 0x8000, 40, 1000000);
    bigFile.resize(40 + 1000000, 0x55);
    const struct {
        const char* what;
        Bytes file;
        ParseStatus status;
        uint64_t size;
    } cases[] = {
        {"archive header and end", archive({RarBlock(0x73, 0, 13), RarBlock(0x7B, 0x4000, 7)}),
         kParseComplete, 27},
        {"an end block of another size is stepped over",
         archive({RarBlock(0x73, 0, 13), RarBlock(0x7B, 0, 20), RarBlock(0x7B, 0, 7)}), kParseComplete, 47},
        {"a file of 1,000,000 bytes", archive({RarBlock(0x73, 0, 13), bigFile, RarBlock(0x7B, 0, 7)}),
         kParseComplete, 7 + 13 + 40 + 1000000 + 7},
        {"a comment block", archive({RarBlock(0x73, 0, 13), RarBlock(0x75, 0, 13), RarBlock(0x7B, 0, 7)}),
         kParseInvalid, 0},
        {"a header size of 0", archive({RarBlock(0x73, 0, 0)}), kParseInvalid, 0},
    };
    Bytes image(3 * size_t(kBlock));
    for (const auto& c : cases) {
        // Noise follows the archive, so a walk that misses the end block runs into bytes that are
        // no valid chain.
        FillNoise(image.data(), image.size(), 1);
        std::copy(c.file.begin(), c.file.end(), image.begin() + 500 * 512);
        ParseRarFile job;
        job.m_nFirstLba = 500;
        EXPECT_EQ(Serve(job, image), c.status) << c.what;
        EXPECT_EQ(job.m_nSize, c.size) << c.what;
    }
    // An added size that points 4 GiB ahead is waited for; a cursor more than 64 GiB ahead is refused.
    const Bytes ahead = archive({RarBlock(0x74, 0x8000, 40, 0xFFFFFFF0)});
    std::copy(ahead.begin(), ahead.end(), image.begin());
    ParseRarFile job;
    EXPECT_EQ(job.Parse(0, image.data(), kBlock), kParseNeedMore);
    // The next block would start at byte 7 + 40 + 0xFFFFFFF0 = 0x10000001F, which is sector
    // 0x800000. The sum no longer fits in 32 bits, so a cursor of that width would wrap round to
    // sector 0.
    EXPECT_EQ(job.m_nWantFirstLba, (7 + 40 + 0xFFFFFFF0ull) / 512);
    ParseRarFile far;
    // 0x8000000 sectors are 64 GiB, so this cursor lies one sector more than that beyond the end
    // of the served block.
    far.m_nCursor = 0x8000001ull * 512 + kBlock;
    EXPECT_EQ(far.Parse(0, image.data(), kBlock), kParseInvalid);
}

// ---- MP3 ----

TEST(Mp3Parser, FrameLengthsFollowTheVersionLayerRateAndPadding) {
    const struct {
        uint8_t b1, b2;
        uint32_t length;
    } cases[] = {
        {0xFB, 0x90, 417},  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz
        {0xFB, 0x92, 418},  // the same with padding
        {0xF3, 0x80, 208},  // MPEG-2 Layer III, 64 kbit/s, 22050 Hz
        {0xFF, 0x18, 48},   // MPEG-1 Layer I, 32 kbit/s, 32000 Hz
        {0xE3, 0x10, 52},   // MPEG-2.5 Layer III, 8 kbit/s, 11025 Hz
        {0xFD, 0x14, 96},   // MPEG-1 Layer II, 32 kbit/s, 48000 Hz
        {0xFB, 0xF0, 0},    // bitrate index 15, no rate
        {0xFB, 0x00, 0},    // bitrate index 0
        {0xFB, 0x9C, 0},    // sample-rate index 3
        {0xEB, 0x90, 0},    // version bits 1
        {0xF9, 0x90, 0},    // layer bits 0
    };
    for (const auto& c : cases) {
        const uint8_t header[4] = {0xFF, c.b1, c.b2, 0};
        EXPECT_EQ(Mp3FrameLength(header), c.length) << std::hex << int(c.b1) << " " << int(c.b2);
    }
    // The other three bytes are those of a valid header, so the broken sync in the first byte
    // alone must cause the 0.
    const uint8_t noSync[4] = {0xFE, 0xFB, 0x90, 0};
    EXPECT_EQ(Mp3FrameLength(noSync), 0u);
}

TEST(Mp3Parser, DecodesTheTextEncodingsOfId3Frames) {
    // The first byte of a frame's text names its encoding and is not part of the result. An
    // unknown encoding or a missing text gives an empty string.
    const struct {
        Bytes text;
        std::wstring expected;
    } cases[] = {
        {{0, 'Z', 'o', 0xEB, 0, 'x'}, L"Zo\u00EB"},                // ISO-8859-1, cut at the NUL
        {{1, 0xFF, 0xFE, 'A', 0, 'B', 0}, L"AB"},                  // UTF-16, little-endian mark
        {{1, 0xFE, 0xFF, 0, 'A', 0x04, 0x10}, L"A\u0410"},         // UTF-16, big-endian mark
        {{1, 'A', 0, 0, 0, 'B', 0}, L"A"},                         // no mark, cut at the NUL
        {{2, 0, 'H', 0, 'i'}, L"Hi"},                              // UTF-16 big-endian
        {{1, 0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, L"\U0001F600"},  // a surrogate pair
        {{3, 0xC3, 0x98, 'r', 0}, L"\u00D8r"},                     // UTF-8
        {{4, 'a', 'b'}, L""},                                      // no such encoding
        {{1}, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeId3TextFrame(c.text.data(), uint32_t(c.text.size())), c.expected) << int(c.text[0]);
    // The limit counts the encoding byte: 1024 bytes are decoded to 1023 characters, while 1025
    // give an empty string rather than a shortened one.
    Bytes big(1025, 'a');
    big[0] = 0;
    EXPECT_EQ(DecodeId3TextFrame(big.data(), 1025), L"");
    EXPECT_EQ(DecodeId3TextFrame(big.data(), 1024).size(), 1023u);
}

// An MP3: an ID3v2 tag of `tagSize` bytes after its header holding the frames, then `frames` MPEG-1
// Layer III frames of 417 bytes, then `tail`.
Bytes Mp3(uint8_t version, uint32_t tagSize, const std::vector<std::pair<std::string, Bytes>>& id3Frames,
          int frames, const Bytes& tail = {}) {
    Bytes f = {'I', 'D', '3', version, 0, 0};
    // The tag size is synchsafe, seven bits to a byte: 2048 is written as 0, 0, 16, 0.
    for (int shift : {21, 14, 7, 0}) f.push_back(uint8_t((tagSize >> shift) & 0x7F));
    for (const auto& [id, payload] : id3Frames) {
        f.insert(f.end(), id.begin(), id.end());
        const uint32_t n = uint32_t(payload.size());
        // Version 2.4 writes the frame sizes synchsafe like the tag size, version 2.3 as plain
        // big-endian numbers.
        if (version == 4)
            for (int shift : {21, 14, 7, 0}) f.push_back(uint8_t((n >> shift) & 0x7F));
        else
            f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        f.insert(f.end(), {0, 0});
        f.insert(f.end(), payload.begin(), payload.end());
    }
    // Fills the rest of the tag with zeros, or cuts off what does not fit. The 3000-byte payload
    // in a tag of 2048 is cut this way, which leaves a frame whose size points beyond the tag.
    f.resize(10 + size_t(tagSize));
    for (int i = 0; i < frames; ++i) {
        const size_t at = f.size();
        // The filling 0x11 cannot be taken for a frame sync, so the frames are found only at
        // multiples of 417 bytes.
        f.resize(at + 417, 0x11);
        f[at] = 0xFF, f[at + 1] = 0xFB, f[at + 2] = 0x90;
    }
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
}

TEST(Mp3Parser, CountsUnitsAndReadsTheTagWithinItsBounds) {
    // Counts as one more unit after the frames: 10 frames alone are refused, but 10 frames and
    // this block reach the 11 that are enough.
    const Bytes tag128 = [] {
        Bytes t = {'T', 'A', 'G'};
        t.resize(128, ' ');
        return t;
    }();
    const Bytes footer = {'3', 'D', 'I', 4, 0, 0, 0, 0, 0, 0};
    const Bytes ab = {1, 0xFF, 0xFE, 'A', 0, 'B', 0};
    // A 200-byte frame whose synchsafe size differs from the plain reading of its bytes.
    const Bytes note = [] {
        // 200 is written synchsafe as 0, 0, 1, 72; read as a plain number that is 328. The walk
        // would then step past the TPE1 frame at offset 220 into the zeros behind it, and the
        // artist would be missing.
        Bytes n = {3};
        n.resize(200, 'n');
        return n;
    }();
    const struct {
        const char* what;
        Bytes file;
        ParseStatus status;
        uint64_t size;
        // "-" expects no record at all, while "|AB" expects one with an empty artist. A TIT2 frame
        // in a tag of 500 bytes gives no record, and the same frame in a tag of 2048 bytes does.
        std::wstring song = L"-";
    } cases[] = {
        {"10 frames", Mp3(3, 100, {}, 10), kParseInvalid, 0},
        {"11 frames", Mp3(3, 100, {}, 11), kParseComplete, 110 + 11 * 417},
        {"10 frames and a TAG block", Mp3(3, 100, {}, 10, tag128), kParseComplete, 110 + 10 * 417 + 128},
        {"a version 2.4 tag", Mp3(4, 100, {}, 20), kParseComplete, 110 + 20 * 417},
        {"a version 2.4 tag with a footer",
         [&] {
             Bytes f = Mp3(4, 100, {}, 0);
             // Sets the footer flag in the header. The footer then stands at byte 110, where the
             // tag without one has its first MPEG frame.
             f[5] = 0x10;
             f.insert(f.end(), footer.begin(), footer.end());
             const Bytes frames = Mp3(4, 0, {}, 20);
             // Skips the second file's own 10-byte tag header, so that just its frames are
             // appended.
             f.insert(f.end(), frames.begin() + 10, frames.end());
             return f;
         }(),
         kParseInvalid, 0},
        {"a tag of 500 bytes", Mp3(3, 500, {{"TIT2", ab}}, 12), kParseComplete, 510 + 12 * 417},
        {"TIT2 in a tag of 2048 bytes", Mp3(3, 2048, {{"TIT2", ab}}, 12), kParseComplete, 2058 + 12 * 417,
         L"|AB"},
        {"version 2.4 sizes are synchsafe", Mp3(4, 2048, {{"TXXX", note}, {"TPE1", ab}}, 12), kParseComplete,
         2058 + 12 * 417, L"AB|"},
        {"version 2.3 sizes are plain", Mp3(3, 2048, {{"TXXX", note}, {"TPE1", ab}}, 12), kParseComplete,
         2058 + 12 * 417, L"AB|"},
        {"a frame size beyond the tag", Mp3(3, 2048, {{"TIT2", Bytes(3000, 1)}}, 12), kParseComplete,
         2058 + 12 * 417},
        {"a tag of 0xA00001 bytes", Mp3(3, 0xA00001, {}, 0), kParseInvalid, 0},
    };
    Bytes image(4 * size_t(kBlock));
    for (const auto& c : cases) {
        // Zeros instead of noise: nothing after the last frame can pass for another unit and
        // lengthen the file.
        std::fill(image.begin(), image.end(), 0);
        std::copy(c.file.begin(), c.file.end(), image.begin() + 64 * 512);
        ParseMp3File job;
        job.m_nFirstLba = 64;
        EXPECT_EQ(Serve(job, image), c.status) << c.what;
        // The size is compared for accepted files alone; a refused one is judged by its status and
        // by having no song.
        if (c.status == kParseComplete) {
            EXPECT_EQ(job.m_nSize, c.size) << c.what;
        }
        // Artist first, title third: "artist|title".
        const std::wstring song =
            job.m_pCreateInfo ? Field(job.m_pCreateInfo->Author) + L"|" + Field(job.m_pCreateInfo->Text)
                              : L"-";
        EXPECT_EQ(song, c.song) << c.what;
    }
    // The largest tag taken: the walk waits for the sectors after it.
    const Bytes largest = Mp3(3, 0xA00000, {}, 0);
    // Ten bytes are enough, because the tag size in the header alone decides how far the walk
    // jumps.
    std::copy(largest.begin(), largest.begin() + 10, image.begin());
    ParseMp3File job;
    EXPECT_EQ(job.Parse(0, image.data(), kBlock), kParseNeedMore);
    // The first byte after the tag is 0xA00000 + 10 = 10485770, which lies in sector 20480.
    EXPECT_EQ(job.m_nWantFirstLba, (0xA00000 + 10) / 512);
}

// ---- DWG, EPS, BMP ----

Bytes Dwg(const char* version, uint32_t seeker, const std::vector<std::pair<uint32_t, uint32_t>>& sections,
          bool sentinel = true) {
    // The file is 64 KiB, but the sections may point beyond it: the expected sizes come from the
    // numbers in the header, not from the data present.
    Bytes f(0x10000, 0x33);
    std::memcpy(f.data(), version, 6);
    f[6] = f[7] = 0;
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0x0D, seeker);
    put32(0x15, uint32_t(sections.size()));
    // Records of 9 bytes from 0x19 on: a number, then a 32-bit seeker and a 32-bit size, both
    // unaligned, which is why put32 writes byte by byte.
    for (size_t k = 0; k < sections.size(); ++k) {
        f[0x19 + 9 * k] = uint8_t(k);
        put32(0x19 + 9 * k + 1, sections[k].first);
        put32(0x19 + 9 * k + 5, sections[k].second);
    }
    const uint8_t mark[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                              0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
    // The mark goes where the image seeker points, so the seeker must lie behind the records. With
    // 101 of them they end at 0x3A6, and that case therefore uses 0x1000 instead of 0x300.
    if (sentinel && seeker + 16 <= f.size()) std::memcpy(f.data() + seeker, mark, 16);
    return f;
}

// The six numbers after the magic are offset and length of the PostScript, the WMF and the TIFF
// part, in that order. The PostScript offset is fixed at 32, right behind this header, and b30 and
// b31 are the header's last two bytes.
Bytes Eps(uint8_t b30, uint8_t b31, uint32_t psLength, uint32_t wmfAt, uint32_t wmfLength, uint32_t tiffAt,
          uint32_t tiffLength) {
    Bytes f = {0xC5, 0xD0, 0xD3, 0xC6};
    for (uint32_t v : {32u, psLength, wmfAt, wmfLength, tiffAt, tiffLength})
        f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    f.insert(f.end(), {0xFF, 0xFF, b30, b31});
    f.resize(600, '%');
    return f;
}

// Builds one sector with just the headers. The pixel offset is set to 14 + dib, directly behind
// them, and size is written as given, so that cases can state sizes that do not fit the picture.
Bytes Bmp(uint32_t size, uint32_t dib, int32_t width, int32_t height, uint16_t bits, uint32_t compression,
          uint16_t reserved = 0) {
    Bytes f(512, 0);
    f[0] = 'B', f[1] = 'M';
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) f[at + i] = uint8_t(v >> (8 * i));
    };
    put(2, size, 4), put(6, reserved, 2), put(10, 14 + dib, 4), put(14, dib, 4);
    put(18, uint32_t(width), 4), put(22, uint32_t(height), 4), put(26, 1, 2), put(28, bits, 2);
    put(30, compression, 4);
    return f;
}

TEST(HeaderSizedParsers, TakeTheSizeTheirHeadersGiveWithinBounds) {
    // The DWG size is the end of the section with the highest seeker, not the furthest end: 0x5000
    // + 0x1200 = 0x6200 wins although 0x1000 + 0x9000 = 0xA000 lies further on. Of two equal
    // seekers the first counts, so 0x5000 + 0x10.
    const struct {
        const char* what;
        uint32_t type;
        Bytes file;
        // A DWG whose length cannot be told is still complete, with size 0, whereas a BMP with an
        // implausible size is kParseUnmeasured. BMP headers of 12 and 108 bytes pass the header
        // test above but are refused by the parser.
        ParseStatus status;
        // EPS takes the furthest end of its parts: 32 + 100, 132 + 5000 and 5132 + 300 give 5432.
        // With the last bytes 'i', 'I' just the PostScript counts, 32 + 700 = 732. In the first
        // BMP row the pixel rows need 96 * 10 = 960 bytes, and a size with four times that is
        // still taken.
        uint64_t size;
    } cases[] = {
        {"DWG AC1018", 75, Dwg("AC1018", 0x200, {{0x400, 0x100}}), kParseComplete, 0},
        {"DWG AC1015", 75, Dwg("AC1015", 0x300, {{0x400, 0x100}, {0x5000, 0x1200}, {0x1000, 0x9000}}),
         kParseComplete, 0x6200},
        {"DWG equal seekers: the first", 75, Dwg("AC1012", 0x300, {{0x5000, 0x10}, {0x5000, 0x20}}),
         kParseComplete, 0x5010},
        {"DWG without the sentinel", 75, Dwg("AC1015", 0x300, {{0x5000, 0x1200}}, false), kParseComplete, 0},
        {"DWG image seeker 0", 75, Dwg("AC1015", 0, {{0x5000, 0x1200}}), kParseComplete, 0},
        {"DWG 101 records", 75,
         Dwg("AC1015", 0x1000, std::vector<std::pair<uint32_t, uint32_t>>(101, {0x5000, 1})), kParseComplete,
         0},
        {"DWG seeker and size past 4 GiB", 75, Dwg("AC1014", 0x300, {{0xFFFFFF00, 0x200}}), kParseComplete,
         0x100000100ull},
        {"DWG ending inside its header", 75, Dwg("AC1015", 0x300, {{0x10, 0x8}}), kParseComplete, 0},
        {"EPS FF FF 25 21 without WMF", 146, Eps(0x25, 0x21, 100, 0, 0, 132, 5000), kParseComplete, 5132},
        {"EPS previews: the furthest end", 146, Eps(0, 0, 100, 5132, 300, 132, 5000), kParseComplete, 5432},
        {"EPS previews before the PostScript end", 146, Eps(0, 0, 9000, 200, 300, 500, 5000), kParseComplete,
         9032},
        {"EPS FF FF 69 49", 146, Eps('i', 'I', 700, 800, 100, 900, 100), kParseComplete, 732},
        {"EPS FF FF 4A 4A", 146, Eps('J', 'J', 700, 0, 0, 0, 0), kParseInvalid, 0},
        {"EPS sums past 4 GiB", 146, Eps(0, 0, 100, 0xFFFFFF00, 0x1000, 0, 0), kParseComplete,
         0x100000F00ull},
        {"BMP 40", 48, Bmp(54 + 96 * 4 * 10, 40, 32, -10, 24, 0), kParseComplete, 54 + 96 * 4 * 10},
        {"BMP 124", 48, Bmp(138 + 200, 124, 10, 10, 16, 3), kParseComplete, 338},
        {"BMP 108", 48, Bmp(122 + 200, 108, 10, 10, 16, 0), kParseInvalid, 0},
        {"BMP 12", 48, Bmp(26 + 200, 12, 10, 10, 16, 0), kParseInvalid, 0},
        {"BMP reserved word", 48, Bmp(254, 40, 10, 10, 16, 0, 1), kParseInvalid, 0},
        {"BMP size past its data", 48, Bmp(3000000, 40, 1000, 1000, 24, 0), kParseComplete, 3000000},
        {"BMP size below its headers", 48, Bmp(40, 40, 10, 10, 24, 0), kParseUnmeasured, 0},
        {"BMP size beyond its pixel rows", 48, Bmp(0xFFFFFFF0, 40, 10, 10, 24, 0), kParseUnmeasured, 0},
        {"BMP compressed pixels", 48, Bmp(0xFFFFFFF0, 40, 10, 10, 8, 1), kParseComplete, 0xFFFFFFF0},
    };
    Bytes image(2 * size_t(kBlock));
    for (const auto& c : cases) {
        FillNoise(image.data(), image.size(), 2);
        std::copy(c.file.begin(), c.file.end(), image.begin() + 8 * 512);
        auto job = NewJob(c.type, 8);
        EXPECT_EQ(Serve(*job, image), c.status) << c.what;
        EXPECT_EQ(job->m_nSize, c.size) << c.what;
    }
}

// ---- mutations ----

// Mutated fixtures near the end of a block of noise through every parser here: every answer is one a
// job may give, a NeedMore window begins at or after the file's first sector, and nothing outside the
// data is read (the sanitizer build checks).
TEST(MediaParsers, MutatedFixturesNeverReadOutsideTheirData) {
    // A fixed seed makes the same edits on every run, so a failing name and round can be
    // reproduced.
    std::mt19937 rng(1812);
    Bytes blocks(3 * size_t(kBlock));
    FillNoise(blocks.data(), blocks.size(), 77);
    // At most 40 sectors are laid here: 30 end the first block and the other 10 come into reach
    // when the larger buffer is served.
    const uint64_t at = kBlockSectors - 30;
    for (const auto& f : Fixtures()) {
        for (int round = 0; round < 150; ++round) {
            Bytes m = f.bytes;
            for (int e = 1 + int(rng() % 6); e > 0; --e) {
                // Most edits in the headers, where the sizes and counts are.
                const size_t i = (rng() % 3) ? rng() % std::min<size_t>(m.size(), 600) : rng() % m.size();
                // Overwrites a byte, flips one bit, sets a byte to 0xFF, sets two neighbours to
                // the extremes of a 16-bit field, or cuts the file at i. At least 16 bytes remain,
                // so the modulo in the next edit does not divide by 0.
                switch (rng() % 5) {
                    case 0:
                        m[i] = uint8_t(rng());
                        break;
                    case 1:
                        m[i] ^= uint8_t(1u << (rng() % 8));
                        break;
                    case 2:
                        m[i] = 0xFF;
                        break;
                    case 3:
                        if (i + 1 < m.size()) m[i] = m[i + 1] = (rng() & 1) ? 0xFF : 0x00;
                        break;
                    default:
                        m.resize(std::max<size_t>(16, i));
                        break;
                }
            }
            // The cap must match the 40 sectors refilled with noise at the end of the round; a
            // longer file would leave remains for the next one.
            if (m.size() > 40 * 512) m.resize(40 * 512);
            std::copy(m.begin(), m.end(), blocks.begin() + at * 512);
            auto job = NewJob(f.type, at);
            ParseStatus status = job->Parse(0, blocks.data(), kBlock);
            // The number of servings is bounded, so a job that keeps asking for the same window
            // cannot hold up the test.
            for (int served = 0; status == kParseNeedMore && served < 3; ++served) {
                ASSERT_GE(job->m_nWantLastLba, job->m_nWantFirstLba) << f.name;
                ASSERT_GE(job->m_nWantFirstLba, at) << f.name;
                // A window past the three blocks cannot be served, so the job stays at NeedMore,
                // which the check below accepts.
                if (job->m_nWantLastLba >= 3 * kBlockSectors) break;
                status = job->Parse(0, blocks.data(), uint32_t(blocks.size()));
            }
            ASSERT_TRUE(status == kParseComplete || status == kParseNeedMore || status == kParseInvalid ||
                        status == kParseUnmeasured)
                << f.name << " round " << round;
            FillNoise(blocks.data() + at * 512, 40 * 512, round);
        }
    }
}

// ---- whole scans ----

struct Found {
    uint64_t size;
    std::wstring name;
};

// Every carved file the scan filed, by (first sector, type).
std::map<std::pair<uint64_t, uint32_t>, Found> ScanImage(const std::string& path, uint64_t sectors) {
    ScanInput input;
    // Widens the path byte by byte, which is right for ASCII paths.
    input.m_strDiskSymlink = std::wstring(path.begin(), path.end());
    input.m_nSectorCount = sectors;
    DiskRecoveryEngine engine(input);
    engine.Run();
    std::map<std::pair<uint64_t, uint32_t>, Found> found;
    // No partition means that nothing was filed: the map stays empty and the lookups of the caller
    // fail.
    const auto part = engine.Signatures().Partition();
    if (!part) return found;
    // Ids can have no node, so the pointer is tested before use. Two nodes with the same first
    // sector and type share a key, and the later id stays.
    for (uint32_t id = 0; id < part->nodes.NextId(); ++id)
        if (const RFileNode* node = part->nodes.At(id); node && node->IsFile())
            found[{uint64_t(node->dataStart), uint32_t(node->typeId)}] = {uint64_t(node->size),
                                                                          node->name.Str()};
    return found;
}

// The name is the key into ExpectedFiles. In the noise scan lba stays 0 until the layout has been
// read.
struct Planted {
    std::string name;
    uint64_t lba = 0;
};

// What a planted fixture must be found as: its type, size and, for songs, the texts its name leads with.
struct Expected {
    uint32_t type;
    uint64_t size;
    std::wstring lead;
    // False for files the parser refuses and also for those it finds without measuring, as no size
    // could be compared for them.
    bool taken;
};
std::map<std::string, Expected> ExpectedFiles() {
    std::map<std::string, Expected> out;
    for (const auto& f : Fixtures()) {
        std::wstring lead;
        if (f.artist != "-") lead = DecodeUtf8(f.artist) + L"__" + DecodeUtf8(f.title) + L"__";
        // An empty lead, used for files without a song, matches whatever name the scan gave.
        out[f.name] = {f.type, f.size, lead, f.taken && f.size != 0};
    }
    std::ifstream in(FixturePath("tiff/manifest.tsv"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, size, type;
        // The columns here are name, size, type; the media manifest has the type before the size.
        std::getline(fields, name, '\t'), std::getline(fields, size, '\t'), std::getline(fields, type, '\t');
        out[name] = {uint32_t(std::stoul(type)), std::stoull(size), L"", true};
    }
    return out;
}

void ExpectFound(const std::map<std::pair<uint64_t, uint32_t>, Found>& found,
                 const std::vector<Planted>& planted) {
    const auto expected = ExpectedFiles();
    for (const auto& p : planted) {
        // at() throws for a name that is in neither manifest, so a misspelt fixture is not skipped
        // silently.
        const Expected& e = expected.at(p.name);
        if (!e.taken) continue;
        SCOPED_TRACE(p.name + " at sector " + std::to_string(p.lba));
        // The lookup goes from the planted files to the found ones. Further files that the scan
        // carved out of the noise are not counted as errors.
        const auto it = found.find({p.lba, e.type});
        // Leaves this function at the first missing file, so the files planted after it are not
        // looked at.
        ASSERT_NE(it, found.end()) << "not found";
        EXPECT_EQ(it->second.size, e.size);
        EXPECT_EQ(it->second.name.substr(0, e.lead.size()), e.lead);
    }
}

// All fixtures laid into noise by the noise script, the TIFFs last, so that they start within 88 MiB
// of the end of the image.
TEST(MediaInScans, AScanOfNoiseFindsEveryPlantedFile) {
    if (!GetBlockAnalyserFactories().carver)
        GTEST_SKIP() << "no signature carver is registered in this build";
    TempImage image(uint64_t(0));
    // Keeps the unpacked TIFFs alive until the script has read them by their paths.
    std::vector<std::unique_ptr<TempImage>> tiffs;
    std::vector<Planted> planted;
    // The script path is relative, so the test has to run from the directory that holds tests/.
    std::string command = "tests/fixtures/noise/make-noise-fixture.sh --cross --seed 18 '" + image.Path() +
                          "' '" + image.Path() + ".tsv'";
    for (const auto& f : Fixtures()) {
        command += " '" + FixturePath("media/" + f.name) + "'";
        planted.push_back({f.name});
    }
    std::ifstream manifest(FixturePath("tiff/manifest.tsv"));
    for (std::string line; std::getline(manifest, line);) {
        const std::string name = line.substr(0, line.find('\t'));
        tiffs.push_back(UnpackFixture("tiff/" + name + ".xz"));
        command += " '" + tiffs.back()->Path() + "'";
        planted.push_back({name});
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream layout(image.Path() + ".tsv");
    // The layout lines are matched to the planted files by position alone, so planted must keep
    // the order of the files in the command. The name read from the line is not compared.
    for (auto& p : planted) {
        uint64_t offset = 0, length = 0;
        std::string type, file;
        ASSERT_TRUE(layout >> offset >> length >> type >> file);
        // The layout gives byte offsets, while the scan reports sectors.
        p.lba = offset / 512;
    }
    std::remove((image.Path() + ".tsv").c_str());
    const uint64_t sectors =
        uint64_t(std::ifstream(image.Path(), std::ios::ate | std::ios::binary).tellg()) / 512;
    ExpectFound(ScanImage(image.Path(), sectors), planted);
}

// The files in a FAT32 image of 40 MiB, some deleted, one TIFF across the first block border. With the
// boot sectors wiped no file system lists them: the scan finds every one by its signature.
TEST(MediaInScans, AScanOfAFat32ImageFindsLiveAndDeletedFiles) {
    if (!GetBlockAnalyserFactories().carver)
        GTEST_SKIP() << "no signature carver is registered in this build";
    std::vector<Planted> planted;
    std::ifstream in(FixturePath("media/fs-media.manifest"));
    int deleted = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, lba, state;
        std::getline(fields, name, '\t'), std::getline(fields, lba, '\t'), std::getline(fields, state, '\t');
        planted.push_back({name, std::stoull(lba)});
        // Adds 1 for a deleted file and 0 otherwise. The check below makes sure that the image
        // really covers the deleted case.
        deleted += state == "deleted";
    }
    ASSERT_EQ(planted.size(), 14u);
    EXPECT_GT(deleted, 0);
    const auto disk = UnpackFixture("media/fat32-media.img.xz");
    const uint64_t sectors =
        uint64_t(std::ifstream(disk->Path(), std::ios::ate | std::ios::binary).tellg()) / 512;
    // Sector 0 holds the FAT32 boot sector and sector 6 its usual backup. Both are zeroed, since
    // the file system could still be recognised from the copy.
    for (uint64_t lba : {uint64_t(0), uint64_t(6)}) disk->WriteAtLba(lba, Bytes(512));
    ExpectFound(ScanImage(disk->Path(), sectors), planted);
}

}  // namespace
