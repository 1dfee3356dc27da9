// The container parsers (FLV, Matroska, MPEG program stream, RIFF, RealMedia, ASF, MPEG transport
// stream): ffmpeg-made files carved out of an image through the carver, the walks' end rules on
// made-up files, and mutated files that must never make a parser read outside its data.
// Fixtures: tests/fixtures/containers (make-containers.sh, manifest.tsv).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "carving/LookbackBlockCache.h"
#include "carving/ParseFlvFile.h"
#include "carving/ParseMkvFile.h"
#include "carving/ParseMpgFile.h"
#include "carving/ParseMtsFile.h"
#include "carving/ParseRiffFile.h"
#include "carving/ParseRmvbFile.h"
#include "carving/ParseWmvFile.h"
#include "carving/ParserRegistry.h"
#include "carving/SignatureCarver.h"
#include "support/Fixture.h"

using namespace belkor;  // the engine's own units under test

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Unxz(const std::string& relative) {
    Bytes out;
    FILE* pipe = popen(("xz -dc '" + FixturePath(relative) + "'").c_str(), "r");
    if (!pipe) return out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
    pclose(pipe);
    return out;
}

struct Fixture {
    std::string name;
    uint32_t type = 0;
    uint64_t size = 0;
    Bytes bytes;
};

std::vector<Fixture> LoadFixtures() {
    std::vector<Fixture> all;
    std::ifstream manifest(FixturePath("containers/manifest.tsv"));
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        Fixture f;
        fields >> f.name >> f.type >> f.size;
        f.bytes = Unxz("containers/" + f.name + ".xz");
        all.push_back(std::move(f));
    }
    return all;
}

void Noise(uint8_t* p, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(rng());
}

// Runs the carver over the image block by block as the engine's analyser does; the last item of each
// (first LBA, job) is the job's outcome.
std::map<uint64_t, ScanItem> Carve(const Bytes& image) {
    LookbackBlockCache cache;
    SignatureCarver carver;
    carver.Reset(&cache, [] { return true; });
    std::map<uint64_t, ScanItem> found;
    for (uint64_t lba = 0; lba * 512 < image.size(); lba += kBlockSectors) {
        const uint8_t* block = image.data() + lba * 512;
        bool cached = false;
        if (carver.PendingCount()) cache.Push(lba, block), cached = true;
        std::vector<ScanItem> items;
        carver.MatchHeaders(lba, block, items);
        carver.ResumePending(lba, items);
        if (!cached && carver.PendingCount()) cache.Push(lba, block);
        for (const ScanItem& item : items) found[item.lba] = item;
    }
    return found;
}

// The size each walk gives a whole file followed by zeros: RIFF files are rounded up to whole sectors;
// a program stream ends before its last packet, which in these files is the padding packet that fills
// their last pack.
uint64_t ExpectedSize(const Fixture& f) {
    if (f.type == ParseRiffFile::kWav || f.type == ParseRiffFile::kAvi) return (f.size + 511) / 512 * 512;
    if (f.type == ParseMpgFile::kTypeId) {
        static const uint8_t kPadding[4] = {0, 0, 1, 0xBE};
        for (size_t at = f.bytes.size() - 4; at > 0; --at)
            if (std::memcmp(&f.bytes[at], kPadding, 4) == 0) return at;
    }
    return f.size;
}

TEST(VideoContainers, FixturesAreCarvedFromAnImageWithTheirLengthAndType) {
    const std::vector<Fixture> fixtures = LoadFixtures();
    ASSERT_EQ(fixtures.size(), 10u);
    // Each file at a sector start behind noise, zeros after it; the first one crosses a block border.
    Bytes image(2 * kBlockBytes);
    Noise(image.data(), image.size(), 5);
    std::map<uint64_t, const Fixture*> planted;
    uint64_t lba = kBlockSectors - 40;
    for (const Fixture& f : fixtures) {
        ASSERT_EQ(f.bytes.size(), f.size) << f.name;
        std::memcpy(&image[lba * 512], f.bytes.data(), f.size);
        const uint64_t end = (lba * 512 + f.size + 0xFFFF) / 0x10000 * 0x10000;
        std::memset(&image[lba * 512 + f.size], 0, end - lba * 512 - f.size);
        planted[lba] = &f;
        lba = end / 512 + 7;
    }
    ASSERT_LT(lba * 512, image.size());
    const auto found = Carve(image);
    for (const auto& [at, f] : planted) {
        const auto it = found.find(at);
        ASSERT_NE(it, found.end()) << f->name;
        EXPECT_EQ(it->second.status, kParseComplete) << f->name;
        EXPECT_EQ(it->second.code, f->type) << f->name;
        EXPECT_EQ(it->second.size, ExpectedSize(*f)) << f->name;
    }
}

// A parser run over one buffer holding the whole file (and what follows it) from sector 100 on.
template <class Parser>
ParseStatus ParseAll(Parser& p, const Bytes& file, uint64_t* size = nullptr) {
    Bytes data((file.size() + 511) / 512 * 512 + 4096);
    std::memcpy(data.data(), file.data(), file.size());
    p.m_nFirstLba = 100;
    const ParseStatus s = p.Parse(100, data.data(), uint32_t(data.size()));
    if (size) *size = p.m_nSize;
    return s;
}

void Be(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void Le(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Text(Bytes& b, const char* s) {
    b.insert(b.end(), s, s + std::strlen(s));
}

// An FLV file of `tags` tags of 20 data bytes; wrongSizeOf makes the size field after that tag lie.
Bytes Flv(int tags, int wrongSizeOf = -1) {
    Bytes b;
    Text(b, "FLV");
    b.insert(b.end(), {1, 5});
    Be(b, 9, 4);
    Be(b, 0, 4);
    for (int i = 0; i < tags; ++i) {
        b.push_back(i % 2 ? 8 : 9);
        Be(b, 20, 3);
        b.resize(b.size() + 7 + 20, 0x11);
        Be(b, i == wrongSizeOf ? 99 : 31, 4);
    }
    return b;
}

TEST(VideoContainers, FlvEndsWhereTheTagChainEnds) {
    uint64_t size = 0;
    ParseFlvFile three;
    EXPECT_EQ(ParseAll(three, Flv(3), &size), kParseComplete);
    EXPECT_EQ(size, 13u + 3 * 35) << "up to and with the fourth previous-tag-size field";
    ParseFlvFile one;
    EXPECT_EQ(ParseAll(one, Flv(1)), kParseInvalid);
    // The field after the second tag is the first one checked: the file ends before the second tag.
    ParseFlvFile lying;
    EXPECT_EQ(ParseAll(lying, Flv(4, 1), &size), kParseComplete);
    EXPECT_EQ(size, 13u + 35);
}

// An EBML header of 0x10 bytes and a Segment whose size field is `sizeField`.
Bytes Mkv(const Bytes& sizeField) {
    Bytes b = {0x1A, 0x45, 0xDF, 0xA3, 0x90};
    b.resize(b.size() + 0x10, 0x42);
    b.insert(b.end(), {0x18, 0x53, 0x80, 0x67});
    b.insert(b.end(), sizeField.begin(), sizeField.end());
    return b;
}

TEST(VideoContainers, MatroskaSegmentSizesOfEveryWidth) {
    struct Case {
        Bytes sizeField;
        ParseStatus status;
        uint64_t size;
    } cases[] = {
        {{0x81}, kParseComplete, 25 + 1 + 1},
        {{0x20, 0x10, 0x00}, kParseComplete, 25 + 3 + 0x1000},  // 3-byte field
        {{0x01, 0, 0, 0, 0, 0, 0x20, 0}, kParseComplete, 25 + 8 + 0x2000},
        {{0x01, 0, 0, 0x01, 0, 0, 0, 0}, kParseComplete, 25 + 8 + 0x100000000ull},  // over 4 GiB
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kParseUnmeasured, 0},    // unknown size
        {{0xFF}, kParseUnmeasured, 0},
        {{0x00, 1}, kParseInvalid, 0},
    };
    for (const Case& c : cases) {
        ParseMkvFile p;
        uint64_t size = 0;
        EXPECT_EQ(ParseAll(p, Mkv(c.sizeField), &size), c.status) << int(c.sizeField[0]);
        EXPECT_EQ(size, c.size) << int(c.sizeField[0]);
    }
    Bytes noSegment = Mkv({0x81});
    noSegment[5 + 0x10] = 0x19;
    ParseMkvFile p;
    EXPECT_EQ(ParseAll(p, noSegment), kParseInvalid);
}

// A program stream: a pack header (MPEG-1: 12 bytes, MPEG-2: 14), a system header, then `packets`
// PES packets of 100 bytes and zeros.
Bytes Mpg(bool mpeg1, int packets) {
    Bytes b = {0, 0, 1, 0xBA};
    if (mpeg1)
        b.insert(b.end(), {0x21, 0, 1, 0, 1, 0x80, 0, 1});
    else
        b.insert(b.end(), {0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8});
    b.insert(b.end(), {0, 0, 1, 0xBB, 0, 6});
    b.resize(b.size() + 6, 0x77);
    for (int i = 0; i < packets; ++i) {
        b.insert(b.end(), {0, 0, 1, 0xE0, 0, 94});
        b.resize(b.size() + 94, 0x55);
    }
    return b;
}

TEST(VideoContainers, ProgramStreamsNeedElevenPacketsAndEndBeforeTheLast) {
    for (bool mpeg1 : {true, false}) {
        const uint64_t first = (mpeg1 ? 12 : 14) + 12;
        ASSERT_TRUE(IsMpgHeader(Mpg(mpeg1, 1).data(), 512));
        uint64_t size = 0;
        ParseMpgFile eleven;  // the first packet is the one behind the system header
        EXPECT_EQ(ParseAll(eleven, Mpg(mpeg1, 12), &size), kParseComplete) << mpeg1;
        EXPECT_EQ(size, first + 11 * 100) << mpeg1;
        ParseMpgFile ten;
        EXPECT_EQ(ParseAll(ten, Mpg(mpeg1, 11)), kParseInvalid) << mpeg1;
    }
}

Bytes Riff(uint32_t chunk, const char* form) {
    Bytes b;
    Text(b, "RIFF");
    Le(b, chunk, 4);
    Text(b, form);
    b.resize(32, 0);
    return b;
}

TEST(VideoContainers, RiffSizeIsTheChunkRoundedToSectorsAndTheFormGivesTheType) {
    struct Case {
        uint32_t chunk;
        const char* form;
        ParseStatus status;
        uint64_t size;
        uint32_t type;
    } cases[] = {
        {1000, "WAVEfmt ", kParseComplete, 1024, ParseRiffFile::kWav},
        {1024, "AVI LIST", kParseComplete, 1536, ParseRiffFile::kAvi},
        {1016, "ACONanih", kParseComplete, 1024, ParseRiffFile::kAni},
        {5000, "CDRXvrsn", kParseComplete, 5120, ParseRiffFile::kCdr},
        {0xFFFFFFFF, "WAVEfmt ", kParseComplete, 0x100000200ull, ParseRiffFile::kWav},
        {1000, "AVI JUNK", kParseInvalid, 1024, ParseRiffFile::kTypeId},
    };
    for (const Case& c : cases) {
        ParseRiffFile p;
        p.m_nTypeId = ParseRiffFile::kTypeId;
        uint64_t size = 0;
        EXPECT_EQ(ParseAll(p, Riff(c.chunk, c.form), &size), c.status) << c.form;
        EXPECT_EQ(size, c.size) << c.form;
        EXPECT_EQ(p.m_nTypeId, c.type) << c.form;
    }
}

TEST(VideoContainers, RealMediaAndAsfNeedAChunkAfterTheData) {
    auto rm = [](bool index) {
        Bytes b;
        for (const char* id : {".RMF", "PROP", "MDPR", "DATA", "INDX"}) {
            if (!index && std::strcmp(id, "INDX") == 0) break;
            Text(b, id);
            Be(b, 40, 4);
            b.resize(b.size() + 32, 0x33);
        }
        return b;
    };
    uint64_t size = 0;
    ParseRmvbFile withIndex, without;
    EXPECT_EQ(ParseAll(withIndex, rm(true), &size), kParseComplete);
    EXPECT_EQ(size, 200u);
    EXPECT_EQ(ParseAll(without, rm(false)), kParseInvalid);

    // Header Object, Data Object, Simple Index Object (GUIDs in their stored form).
    const uint8_t header[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const uint8_t data[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const uint8_t index[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                               0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
    Bytes asf;
    for (const auto* guid : {header, data, index}) {
        asf.insert(asf.end(), guid, guid + 16);
        Le(asf, 700, 8);
        asf.resize(asf.size() + 676, 0x44);
    }
    ParseWmvFile wmv;
    EXPECT_EQ(ParseAll(wmv, asf, &size), kParseComplete);
    EXPECT_EQ(size, 2100u);
    ParseWmvFile headerOnly;
    asf.resize(700);
    EXPECT_EQ(ParseAll(headerOnly, asf), kParseInvalid);
}

TEST(VideoContainers, TransportStreamEndsAtTheFirstBreakAndOnlyWhereAStreamStarts) {
    const Bytes stream = Unxz("containers/stream.m2ts.xz");
    ASSERT_GT(stream.size(), 3u * kMtsWindowBytes);
    ASSERT_TRUE(IsMtsHeader(stream.data(), 512));
    // Followed by noise, the job ends: it is no longer resumed through all later data.
    Bytes image(stream.size() + 2 * kMtsWindowBytes);
    Noise(image.data(), image.size(), 9);
    std::memcpy(image.data(), stream.data(), stream.size());
    ParseMtsFile whole;
    EXPECT_EQ(whole.Parse(0, image.data(), uint32_t(image.size())), kParseComplete);
    EXPECT_EQ(whole.m_nSize, stream.size());
    // Given the data a portion at a time it waits for the next window, then ends the same way.
    ParseMtsFile portions;
    ParseStatus s = kParseNeedMore;
    for (uint32_t bytes = 512 * 1000; s == kParseNeedMore && bytes <= image.size(); bytes += 512 * 1000)
        s = portions.Parse(0, image.data(), bytes);
    EXPECT_EQ(s, kParseComplete);
    EXPECT_EQ(portions.m_nSize, stream.size());
    // A packet in the second window whose counter skips ends the file there.
    Bytes skipped = image;
    const size_t at = (kMtsWindowPackets + 10) * kMtsPacketBytes;
    for (size_t p = at;; p += kMtsPacketBytes)
        if (((skipped[p + 5] << 8 | skipped[p + 6]) & 0x1FFF) == 0x1011) {
            skipped[p + 7] = uint8_t((skipped[p + 7] & 0xF0) | ((skipped[p + 7] + 2) & 0x0F));
            ParseMtsFile cut;
            EXPECT_EQ(cut.Parse(0, skipped.data(), uint32_t(skipped.size())), kParseComplete);
            EXPECT_EQ(cut.m_nSize, p);
            break;
        }
    // From a sector in the middle of the stream nothing starts.
    ParseMtsFile middle;
    middle.m_nFirstLba = 3;
    EXPECT_EQ(middle.Parse(0, image.data(), uint32_t(image.size())), kParseInvalid);
}

TEST(VideoContainers, MutatedFixturesNeverMisbehave) {
    // Header and length bytes changed at random, the file cut short: every parser reads only the data it
    // is given (the sanitizer build checks) and answers one of its statuses.
    std::mt19937 rng(21);
    for (const Fixture& f : LoadFixtures()) {
        const size_t head = std::min<size_t>(f.bytes.size(), f.type == 88 ? 0x70000 : 4096);
        for (int round = 0; round < 60; ++round) {
            Bytes file(f.bytes.begin(),
                       f.bytes.begin() + (rng() % 4 ? f.bytes.size() : rng() % f.bytes.size()));
            if (file.empty()) continue;
            for (int k = 1 + int(rng() % 8); k > 0; --k) {
                const size_t at = rng() % 2 ? rng() % std::min<size_t>(64, file.size())
                                            : rng() % std::min(head, file.size());
                file[at] = rng() % 3 ? uint8_t(rng()) : uint8_t(rng() % 2 ? 0xFF : 0);
            }
            Bytes data((file.size() + 511) / 512 * 512);
            std::memcpy(data.data(), file.data(), file.size());
            for (const ParserRegistration& r : GetParserRegistry().entries) {
                if (r.typeId != f.type && !(r.typeId == 147 && (f.type == 53 || f.type == 73))) continue;
                if (!r.factory) continue;
                auto job = r.factory();
                job->m_nTypeId = r.typeId;
                const ParseStatus s = job->Parse(0, data.data(), uint32_t(data.size()));
                EXPECT_TRUE(s == kParseComplete || s == kParseInvalid || s == kParseNeedMore ||
                            s == kParseUnmeasured)
                    << f.name;
                if (s == kParseNeedMore) {
                    EXPECT_LE(job->m_nWantFirstLba, job->m_nWantLastLba) << f.name;
                }
            }
        }
    }
}

}  // namespace
