// The QuickTime atom reader and the MOV/MP4 parser: atom types, the video sample table built from a moov
// (chunk runs, several tracks, times, hostile counts and sizes), the measuring walk over top-level atoms,
// the ffmpeg-made fixtures carved with their exact length and type, and mutated files under the sanitizer.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "carving/ParseMovFile.h"
#include "carving/ParserRegistry.h"
#include "carving/QtAtoms.h"
#include "support/Fixture.h"

using namespace belkor;  // the engine's own units under test

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kBlock = uint32_t(kBlockBytes);

void Be32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// An atom: size, type, payload.
Bytes Atom(const char (&type)[5], const Bytes& payload = {}) {
    Bytes a;
    Be32(a, uint32_t(payload.size() + 8));
    a.insert(a.end(), type, type + 4);
    a.insert(a.end(), payload.begin(), payload.end());
    return a;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words) Be32(b, w);
    return b;
}
Bytes Ftyp(const char (&brand)[5]) {
    Bytes p(brand, brand + 4);
    Be32(p, 0x200);
    return Atom("ftyp", p);
}

Bytes Hdlr(const char (&kind)[5]) {
    Bytes p = Words({0, 0});
    p.insert(p.end(), kind, kind + 4);
    return Atom("hdlr", Cat({p, Words({0, 0, 0})}));
}
// A version-0 mdhd with the creation time, time scale and duration.
Bytes Mdhd(uint32_t created, uint32_t scale, uint32_t duration) {
    return Atom("mdhd", Words({0, created, created, scale, duration, 0}));
}
// A track of the handler kind with the tables given as (first chunk, samples per chunk) runs, sample
// sizes and chunk offsets.
Bytes Track(const char (&kind)[5], const std::vector<std::pair<uint32_t, uint32_t>>& runs,
            const std::vector<uint32_t>& sizes, const std::vector<uint32_t>& chunks,
            bool wideOffsets = false) {
    Bytes stsc = Words({0, uint32_t(runs.size())});
    for (auto [first, per] : runs) stsc = Cat({stsc, Words({first, per, 1})});
    Bytes stsz = Words({0, 0, uint32_t(sizes.size())});
    for (uint32_t s : sizes) Be32(stsz, s);
    Bytes stco = Words({0, uint32_t(chunks.size())});
    for (uint32_t c : chunks) stco = Cat({stco, wideOffsets ? Words({7, c}) : Words({c})});
    const Bytes stbl = Atom("stbl", Cat({Atom("stsd", Words({0, 0})), Atom("stsc", stsc), Atom("stsz", stsz),
                                         wideOffsets ? Atom("co64", stco) : Atom("stco", stco)}));
    return Atom("trak", Atom("mdia", Cat({Mdhd(0, 0, 0), Hdlr(kind), Atom("minf", stbl)})));
}

QtSampleTable Walk(const Bytes& moov) {
    QtSampleTable table;
    QtAtomWalk(table, moov.data(), moov.data() + moov.size(), 0);
    return table;
}

TEST(QtAtoms, AcceptsLettersAndDigitsOnly) {
    for (const char* ok : {"moov", "CNTH", "avc1", "abcd", "WXYZ", "0123", "co64"})
        EXPECT_TRUE(IsQtAtomType(ReadBe32(reinterpret_cast<const uint8_t*>(ok)))) << ok;
    for (const char* bad : {"url ", "a-bc", "ab\0c", "\xA9nam", "ab.c"})
        EXPECT_FALSE(IsQtAtomType(ReadBe32(reinterpret_cast<const uint8_t*>(bad)))) << bad;
}

TEST(QtAtoms, ChunkRunsGiveEverySampleItsOffset) {
    // Runs (1: 1 sample a chunk) and (3: 2 samples a chunk) over 4 chunks, 6 samples, 64-bit offsets.
    const Bytes moov = Atom(
        "moov", Track("vide", {{1, 1}, {3, 2}}, {10, 20, 30, 40, 50, 60}, {1000, 2000, 3000, 4000}, true));
    std::vector<uint32_t> offsets, sizes;
    uint64_t created = 1;
    uint32_t duration = 1;
    ASSERT_TRUE(GetVideoSampleTable(Walk(moov), offsets, sizes, created, duration));
    EXPECT_EQ(offsets, (std::vector<uint32_t>{1000, 2000, 3000, 3030, 4000, 4050}));
    EXPECT_EQ(sizes.size(), 6u);
}

TEST(QtAtoms, OnlyTheVideoTrackIsKept) {
    const Bytes sound = Track("soun", {{1, 3}}, {7, 7, 7, 7, 7, 7}, {50, 80});
    const Bytes video = Track("vide", {{1, 1}}, {100, 100, 100}, {500, 900, 1300});
    std::vector<uint32_t> offsets, sizes;
    uint64_t created;
    uint32_t duration;
    // Sound first: its tables do not mix into the video track's. Video first: later tracks are not walked.
    for (const Bytes& moov : {Atom("moov", Cat({sound, video})), Atom("moov", Cat({video, sound}))}) {
        ASSERT_TRUE(GetVideoSampleTable(Walk(moov), offsets, sizes, created, duration));
        EXPECT_EQ(offsets, (std::vector<uint32_t>{500, 900, 1300}));
    }
    EXPECT_FALSE(GetVideoSampleTable(Walk(Atom("moov", sound)), offsets, sizes, created, duration));
}

TEST(QtAtoms, CreationTimeCountsFrom1904WithoutAZoneOffset) {
    struct Case {
        uint32_t stored;
        uint64_t unix;
    } cases[] = {
        {2082844800u, 0},                         // 1970-01-01 00:00:00
        {2082844800u + 1718459130u, 1718459130},  // 2024-06-15 13:45:30 UTC
        {0, 0},                                   // unset: no time, not 2040
    };
    for (const Case& c : cases) {
        // The last header walked gives the time: here the movie header after the track's.
        const Bytes moov = Atom("moov", Cat({Track("vide", {{1, 1}}, {1}, {8}),
                                             Atom("mvhd", Words({0, c.stored, c.stored, 600, 6000, 0}))}));
        QtSampleTable table = Walk(moov);
        EXPECT_EQ(table.creationTime, c.unix) << c.stored;
    }
    QtSampleTable table = Walk(Atom("moov", Atom("mvhd", Words({0, 0, 0, 600, 6000, 0}))));
    EXPECT_EQ(table.duration, 10u);
}

TEST(QtAtoms, HostileCountsAndSizesStayBounded) {
    // A constant-size table asking for 2^32 - 1 samples.
    Bytes stbl =
        Atom("stbl", Cat({Atom("stsc", Words({0, 1, 1, 0xFFFFFFFF, 1})),
                          Atom("stsz", Words({0, 100, 0xFFFFFFFF})), Atom("stco", Words({0, 1, 64}))}));
    QtSampleTable table =
        Walk(Atom("moov", Atom("trak", Atom("mdia", Cat({Hdlr("vide"), Atom("minf", stbl)})))));
    EXPECT_LE(table.sampleSizes.size(), kQtMaxSamples);
    EXPECT_EQ(table.sampleOffsets.size(), table.sampleSizes.size());

    // Counts whose byte size wraps in 32 bits, runs out of order, atoms claiming more than they hold,
    // a size with the top bit set and nesting far deeper than any file: the walk ends, reads nothing
    // outside the buffer (the sanitizer build checks) and keeps what it had.
    stbl =
        Atom("stbl", Cat({Atom("stsc", Words({0, 0x15555556, 1, 1, 1})),
                          Atom("stsz", Words({0, 0, 0x40000001})), Atom("stco", Words({0, 0x40000001, 8}))}));
    Walk(Atom("moov", Atom("trak", Atom("mdia", Cat({Hdlr("vide"), Atom("minf", stbl)})))));
    Walk(Atom("moov", Track("vide", {{5, 1}, {2, 1}, {9, 1}}, {1, 2, 3}, {10, 20, 30, 40})));
    Bytes tooBig = Atom("moov", Atom("stco", Words({0, 2, 8, 9})));
    tooBig[11] = 0x7F;  // the inner atom's size now runs far past the moov
    Walk(tooBig);
    Bytes negative = Cat({Atom("free"), Atom("trak")});
    negative[0] = 0x80;
    Walk(negative);
    Bytes deep = Atom("udta");
    for (int i = 0; i < 5000; ++i) deep = Atom("udta", deep);
    Walk(deep);
}

ParseMovFile NewJob(uint64_t firstLba) {
    ParseMovFile job;
    job.m_nFirstLba = firstLba;
    return job;
}

// A block of zeros with the file at sector `lba`.
Bytes Block(const Bytes& file, uint64_t lba = 0) {
    Bytes block(kBlock);
    std::copy(file.begin(), file.end(), block.begin() + lba * 512);
    return block;
}

TEST(ParseMovFile, BrandDecidesTheTypeAndExactlyOneTestMatches) {
    struct Case {
        const char* brand;
        uint32_t type;
    } cases[] = {{"M4A ", 69}, {"3gp5", 68}, {"3gp4", 68}, {"M4V ", 71}, {"isom", 72},
                 {"mmp4", 72}, {"qt  ", 67}, {"mp42", 67}, {"3g2a", 67}};
    const ParserHeaderTest tests[] = {IsM4aFtyp, Is3gpFtyp, IsM4vFtyp, IsMp4Ftyp, IsMovFtyp};
    for (const Case& c : cases) {
        Bytes ftyp = Atom("ftyp", Bytes(c.brand, c.brand + 4));
        const Bytes file = Cat({ftyp, Atom("moov", Bytes(100)), Atom("mdat", Bytes(3000))});
        int matches = 0;
        for (ParserHeaderTest t : tests) matches += t(file.data(), 512);
        EXPECT_EQ(matches, 1) << c.brand;
        ParseMovFile job = NewJob(0);
        const Bytes block = Block(file);
        ASSERT_EQ(job.Parse(0, block.data(), kBlock), kParseComplete) << c.brand;
        EXPECT_EQ(job.m_nTypeId, c.type) << c.brand;
        EXPECT_EQ(job.m_nSize, file.size());
    }
    EXPECT_FALSE(IsMovFtyp(Ftyp("qt  ").data(), 11));
}

TEST(ParseMovFile, TheWalkEndsWhereTheAtomsSay) {
    const Bytes ftyp = Ftyp("isom"), moov = Atom("moov", Bytes(200)), mdat = Atom("mdat", Bytes(5000));
    struct Case {
        const char* name;
        Bytes file;
        ParseStatus status;
        uint64_t size;
    } cases[] = {
        {"ftyp mdat moov, then zeros", Cat({ftyp, mdat, moov}), kParseComplete,
         ftyp.size() + mdat.size() + moov.size()},
        {"a second mdat ends the file", Cat({ftyp, moov, mdat, mdat}), kParseComplete,
         ftyp.size() + moov.size() + mdat.size()},
        {"mdat twice without moov", Cat({ftyp, mdat, mdat}), kParseInvalid, 0},
        {"a second moov stops before any mdat", Cat({ftyp, moov, moov, mdat}), kParseInvalid, 0},
        {"a refused type stops the walk", Cat({ftyp, moov, mdat, Atom("url ")}), kParseComplete,
         ftyp.size() + moov.size() + mdat.size()},
        {"no mdat", Cat({ftyp, moov}), kParseInvalid, 0},
    };
    for (const Case& c : cases) {
        ParseMovFile job = NewJob(16);
        const Bytes block = Block(c.file, 16);
        EXPECT_EQ(job.Parse(0, block.data(), kBlock), c.status) << c.name;
        if (c.status == kParseComplete) {
            EXPECT_EQ(job.m_nSize, c.size) << c.name;
        }
    }
}

TEST(ParseMovFile, LargeAndStraddlingAtomsAreWaitedFor) {
    // A 64-bit mdat of 5 GiB: the next header is asked for 5 GiB later.
    const uint64_t big = 5ull << 30;
    Bytes mdat = Cat({Words({1}), Bytes{'m', 'd', 'a', 't'}, Words({uint32_t(big >> 32), uint32_t(big)})});
    const Bytes ftyp = Ftyp("isom"), moov = Atom("moov", Bytes(100));
    Bytes block = Block(Cat({ftyp, moov, mdat}));
    ParseMovFile job = NewJob(0);
    ASSERT_EQ(job.Parse(0, block.data(), kBlock), kParseNeedMore);
    const uint64_t next = ftyp.size() + moov.size() + big;
    EXPECT_EQ(job.m_nWantFirstLba, next / 512);
    EXPECT_EQ(job.m_nWantLastLba, (next + 16) / 512);

    // A header cut by the end of the block: NeedMore for its 16 bytes, then the walk goes on from it.
    const uint64_t lba = kBlockSectors - 1;
    const Bytes file = Cat({Ftyp("qt  "), Atom("moov", Bytes(512 - 24 - 8 - 4)), Atom("mdat", Bytes(9000))});
    Bytes two(2 * kBlock);
    std::copy(file.begin(), file.end(), two.begin() + lba * 512);
    ParseMovFile cut = NewJob(lba);
    ASSERT_EQ(cut.Parse(0, two.data(), kBlock), kParseNeedMore);
    EXPECT_EQ(cut.m_nWantFirstLba, lba);
    EXPECT_EQ(cut.m_nWantLastLba, lba + 1);
    ASSERT_EQ(cut.Parse(0, two.data(), 2 * kBlock), kParseComplete);
    EXPECT_EQ(cut.m_nSize, file.size());
    EXPECT_EQ(cut.m_nTypeId, ParseMovFile::kMov);
}

Bytes ReadFixture(const std::string& name) {
    std::ifstream in(FixturePath("video/" + name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs the registered parser of the sector at `lba` of the image as the carver does, over the whole
// image as its data.
ParseStatus CarveAt(const Bytes& image, uint64_t lba, uint32_t& type, uint64_t& size) {
    const uint8_t* sector = image.data() + lba * 512;
    for (const ParserRegistration& r : GetParserRegistry().entries) {
        if (!SectorMatchesRegistration(r, sector, 512) || !r.factory) continue;
        auto job = r.factory();
        job->m_nTypeId = r.typeId;
        job->m_nFirstLba = lba;
        const ParseStatus status = job->Parse(0, image.data(), uint32_t(image.size()));
        type = job->m_nTypeId, size = job->m_nSize;
        return status;
    }
    return kParseUnmeasured;
}

TEST(ParseMovFile, FixturesAreCarvedWithTheirLengthAndType) {
    struct Case {
        const char* name;
        uint32_t type;
    } cases[] = {{"h264_aud_faststart.mp4", 72},
                 {"h264_big_moov_end.mp4", 72},
                 {"mpeg4_pcm.mov", 67},
                 {"h264_aud.3gp", 68},
                 {"tone.m4a", 69},
                 {"h264_aud.m4v", 71}};
    std::mt19937 noise(7);
    for (const Case& c : cases) {
        const Bytes file = ReadFixture(c.name);
        ASSERT_FALSE(file.empty()) << c.name;
        Bytes image(2 * kBlock);
        for (auto& b : image) b = uint8_t(noise());
        const uint64_t lba = 3333;
        std::copy(file.begin(), file.end(), image.begin() + lba * 512);
        uint32_t type = 0;
        uint64_t size = 0;
        EXPECT_EQ(CarveAt(image, lba, type, size), kParseComplete) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(size, file.size()) << c.name;
    }
}

TEST(ParseMovFile, MutatedFixturesNeverMisbehave) {
    // Bytes of the atom headers and sample tables changed at random: the parser and the moov walk read
    // only what they hold (the sanitizer build checks) and give a status.
    std::mt19937 rng(11);
    for (const char* name : {"h264_aud_faststart.mp4", "mpeg4_pcm.mov", "tone.m4a"}) {
        const Bytes original = ReadFixture(name);
        size_t moovAt = 0;
        for (size_t p = 0; p + 8 <= original.size();) {
            const uint32_t size = ReadBe32(&original[p]);
            if (std::memcmp(&original[p + 4], "moov", 4) == 0) moovAt = p;
            if (size < 8) break;
            p += size;
        }
        for (int round = 0; round < 300; ++round) {
            Bytes file = original;
            const int changes = 1 + int(rng() % 8);
            for (int k = 0; k < changes; ++k) {
                // Mostly the moov and the top-level headers, where the sizes and counts are.
                const size_t at = rng() % 2 ? moovAt + rng() % (file.size() - moovAt) : rng() % 64;
                file[at] = rng() % 3 ? uint8_t(rng()) : uint8_t(rng() % 2 ? 0xFF : 0);
            }
            Bytes data = file;
            data.resize((file.size() + 511) / 512 * 512);
            ParseMovFile job = NewJob(0);
            const ParseStatus status = job.Parse(0, data.data(), uint32_t(data.size()));
            EXPECT_TRUE(status == kParseComplete || status == kParseInvalid || status == kParseNeedMore);
            QtSampleTable table;
            QtAtomWalk(table, file.data() + moovAt, file.data() + file.size(), 0);
            EXPECT_LE(table.sampleOffsets.size(), kQtMaxSamples);
        }
    }
}

}  // namespace
