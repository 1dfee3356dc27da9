// The MP4 video-fragment scan and the rebuild of fragmented videos: the pieces and candidate positions a
// block yields, moov atoms and unit chains finished from the look-back cache or at the end of the scan,
// the bounds on what a scan keeps, packed local times, and the rebuild of synthetic layouts (placing,
// ordering, naming, sizes beyond 4 GiB, a moov kept apart from its file).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "carving/LookbackBlockCache.h"
#include "carving/MovFragmentRebuilder.h"
#include "carving/Mp4FragmentScanner.h"
#include "carving/QtAtoms.h"
#include "core/CountedBlobs.h"
#include "core/VideoPieceRecords.h"
#include "support/Fixture.h"

using namespace belkor;  // the engine's own units under test

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kBlock = uint32_t(kBlockBytes);

void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// Scans the blocks of an image as the engine does in a video-fragment scan: each block enters the cache,
// then the scanner looks at it.
struct ScanRun {
    LookbackBlockCache cache;
    Mp4FragmentScanner scanner;
    explicit ScanRun() { scanner.Reset(1, &cache); }
    void Block(uint64_t index, const uint8_t* data) {
        cache.Push(index * kBlockSectors, data);
        scanner.ScanBlock(index * kBlockSectors, data);
    }
    void All(const Bytes& image) {
        for (uint64_t b = 0; b * kBlock < image.size(); ++b) Block(b, image.data() + b * kBlock);
    }
    std::vector<ScanItem> Of(uint32_t code) const {
        std::vector<ScanItem> out;
        for (const ScanItem& i : scanner.Pieces())
            if (i.kind == kItemVideoPiece && i.code == code) out.push_back(i);
        return out;
    }
};

std::vector<uint32_t> Values(const ScanItem& item) {
    std::vector<uint32_t> out;
    if (auto* list = dynamic_cast<const CountedU32BlobList*>(item.detail.get()))
        for (const auto& blob : list->blobs) out.insert(out.end(), blob->values.begin(), blob->values.end());
    return out;
}

TEST(Mp4FragmentScanner, PatternPositionsFollowTheirAlignmentRules) {
    struct Case {
        uint32_t at;
        std::vector<uint32_t> kind5, kind6;
    } cases[] = {{4, {8}, {4}}, {6, {}, {6}}};
    for (const Case& c : cases) {
        Bytes block(kBlock, 0xFF);
        const uint8_t bytes[] = {0, 0, 0, 2, 0, 0, 0, 0x20};
        std::memcpy(&block[c.at], bytes, sizeof bytes);
        const uint8_t startCode[] = {0, 0, 1};
        std::memcpy(&block[1001], startCode, 3);
        ScanRun run;
        run.Block(0, block.data());
        auto kind5 = run.Of(5), kind6 = run.Of(6), kind7 = run.Of(7);
        EXPECT_EQ(kind5.empty() ? std::vector<uint32_t>{} : Values(kind5[0]), c.kind5) << c.at;
        ASSERT_EQ(kind6.size(), 1u);
        EXPECT_EQ(Values(kind6[0]), c.kind6);
        ASSERT_EQ(kind7.size(), 1u);
        EXPECT_EQ(Values(kind7[0]), std::vector<uint32_t>{1001});
    }
    // A block without any pattern leaves its chain search waiting and no position item.
    Bytes plain(kBlock, 0xFF);
    ScanRun run;
    run.Block(0, plain.data());
    EXPECT_EQ(run.scanner.Pieces().size(), 0u);
    EXPECT_EQ(run.scanner.PendingMoovCount(), 1u);
}

TEST(Mp4FragmentScanner, PatternsAmongZerosAreFoundAtEveryByteOfAWord) {
    // Runs of zeros are passed over a word at a time, and sectors of zeros without a look: a pattern at
    // any byte of a word, or reaching from a sector of zeros into the next, is still found.
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t code;
        uint32_t step;  // it is kept only at multiples of this
    } cases[] = {
        {"a start code", {0, 0, 1}, 7, 1},
        {"a value 2", {0, 0, 0, 2}, 6, 1},
        {"a value 32", {0, 0, 0, 32}, 5, 4},
        {"an atom header", {0, 0, 0, 16, 't', 'r', 'a', 'k'}, kVideoAtomHeaders, 1},
        {"a NAL unit", {0, 0x20, 0, 0, 0x65, 0x88}, kVideoNalUnits, 1},
    };
    for (const Case& c : cases) {
        const uint32_t zeros = uint32_t(
            std::find_if(c.bytes.begin(), c.bytes.end(), [](uint8_t b) { return b != 0; }) - c.bytes.begin());
        std::vector<uint32_t> expected;
        for (uint32_t r = 0; r < 8; ++r) expected.push_back(4000 + 100 * r + r);
        // Its zeros at the end of a sector of zeros, the rest at the start of the next.
        for (uint32_t k = 1; k <= 4; ++k) expected.push_back(512 * (40 + 2 * k) - zeros);
        Bytes block(kBlock, 0);
        for (const uint32_t at : expected) std::memcpy(&block[at], c.bytes.data(), c.bytes.size());
        std::erase_if(expected, [&](uint32_t at) { return at % c.step != 0; });
        ScanRun run;
        run.Block(0, block.data());
        const auto pieces = run.Of(c.code);
        ASSERT_EQ(pieces.size(), 1u) << c.what;
        auto found = Values(pieces[0]);
        if (c.code == kVideoNalUnits) found.resize(found.size() / 2);  // the lengths follow
        EXPECT_EQ(found, expected) << c.what;
    }
}

TEST(Mp4FragmentScanner, AtomsBecomePieces) {
    Bytes block(kBlock, 0xFF);
    const auto atom = [&](uint32_t at, uint32_t size, const char* type) {
        PutBe32(&block[at], size);
        std::memcpy(&block[at + 4], type, 4);
    };
    atom(512, 32, "ftyp");    // at a sector start: a piece
    atom(1100, 32, "ftyp");   // elsewhere: nothing
    atom(2048, 600, "ftyp");  // 511 bytes or more: nothing
    atom(4096, 1, "mdat");    // 64-bit size of 6 GiB
    PutBe32(&block[4104], 1);
    PutBe32(&block[4108], 0x80000000);
    atom(8192 + 7, 5000, "mdat");
    ScanRun run;
    run.Block(0, block.data());
    const auto ftyps = run.Of(kVideoFtyp);
    ASSERT_EQ(ftyps.size(), 1u);
    EXPECT_EQ(ftyps[0].lba, 1u);
    EXPECT_EQ(ftyps[0].size, 32u);
    const auto mdats = run.Of(kVideoMdat);
    ASSERT_EQ(mdats.size(), 2u);
    EXPECT_EQ(mdats[0].DetailAs<MdatPieceRecord>()->atomSize, 6ull << 30);
    EXPECT_EQ(mdats[1].DetailAs<MdatPieceRecord>()->offset, 8192u + 7);
    EXPECT_EQ(mdats[1].lba, 16u);
}

Bytes ReadFixture(const std::string& name) {
    std::ifstream in(FixturePath("video/" + name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The moov atom of a fixture file.
Bytes FixtureMoov(const std::string& name) {
    const Bytes file = ReadFixture(name);
    for (size_t p = 0; p + 8 <= file.size();) {
        const uint32_t size = ReadBe32(&file[p]);
        if (std::memcmp(&file[p + 4], "moov", 4) == 0)
            return Bytes(file.begin() + p, file.begin() + p + size);
        if (size < 8) break;
        p += size;
    }
    return {};
}

TEST(Mp4FragmentScanner, AMoovCutByTheBlockEndIsReadFromTheCache) {
    const Bytes moov = FixtureMoov("h264_aud_faststart.mp4");
    ASSERT_GT(moov.size(), 1000u);
    QtSampleTable table;
    QtAtomWalk(table, moov.data(), moov.data() + moov.size(), 0);
    ASSERT_TRUE(table.built);

    Bytes image(2 * kBlock, 0xFF);
    const uint32_t at = kBlock - 1000;
    std::copy(moov.begin(), moov.end(), image.begin() + at);
    ScanRun run;
    run.Block(0, image.data());
    auto pieces = run.Of(kVideoMoov);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].status, kParseNeedMore);
    run.Block(1, image.data() + kBlock);
    pieces = run.Of(kVideoMoov);
    ASSERT_EQ(pieces[0].status, kParseComplete);
    const MoovPieceRecord* record = pieces[0].DetailAs<MoovPieceRecord>();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->offset, at);
    EXPECT_EQ(record->atomSize, moov.size());
    EXPECT_EQ(record->walkValue, 4u);  // seconds
    EXPECT_EQ(record->sampleTables->blobs[0]->values, table.sampleOffsets);
}

TEST(Mp4FragmentScanner, AMoovWithTooFewSamplesIsRefused) {
    // The fixture's moov cut down to a video track of 4 samples: one chunk of 4 samples.
    Bytes stbl;
    auto atom = [](const char* type, Bytes payload) {
        Bytes a(8);
        PutBe32(a.data(), uint32_t(payload.size() + 8));
        std::memcpy(&a[4], type, 4);
        a.insert(a.end(), payload.begin(), payload.end());
        return a;
    };
    auto words = [](std::vector<uint32_t> w) {
        Bytes b(4 * w.size());
        for (size_t i = 0; i < w.size(); ++i) PutBe32(&b[4 * i], w[i]);
        return b;
    };
    for (uint32_t samples : {4u, 5u}) {
        Bytes sizes = words({0, 0, samples});
        for (uint32_t i = 0; i < samples; ++i) sizes.insert(sizes.end(), {0, 0, 1, 0});
        Bytes tables = atom("stsc", words({0, 1, 1, samples, 1}));
        for (const Bytes& a : {atom("stsz", sizes), atom("stco", words({0, 1, 4096}))})
            tables.insert(tables.end(), a.begin(), a.end());
        Bytes hdlr = atom("hdlr", words({0, 0, 0x76696465, 0, 0, 0}));
        Bytes minf = atom("minf", atom("stbl", tables));
        hdlr.insert(hdlr.end(), minf.begin(), minf.end());
        const Bytes moov = atom("moov", atom("trak", atom("mdia", hdlr)));
        Bytes block(kBlock, 0xFF);
        std::copy(moov.begin(), moov.end(), block.begin() + 700);
        ScanRun run;
        run.Block(0, block.data());
        const auto pieces = run.Of(kVideoMoov);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0].status, samples == 4 ? kParseInvalid : kParseComplete) << samples;
        EXPECT_EQ(pieces[0].detail != nullptr, samples == 5);
    }
}

// Units of `count` length prefixes holding `length` bytes of `fill` each, at `at` of the image.
void PutUnits(Bytes& image, size_t at, uint32_t count, uint32_t length, uint8_t fill = 0xEE) {
    for (uint32_t i = 0; i < count; ++i, at += 4 + length) {
        PutBe32(&image[at], length);
        std::memset(&image[at + 4], fill, length);
    }
}

TEST(Mp4FragmentScanner, UnitChainsNeedSevenUnitsAndFinishAtTheEndOfTheScan) {
    struct Case {
        uint32_t units, length;
        size_t positions;  // 0: no chain
    } cases[] = {{6, 9000, 0}, {7, 9000, 5}, {10, 30000, 8}, {9, 8192, 0}};
    for (const Case& c : cases) {
        // Four blocks: the first block's search runs once the fourth is in the cache.
        Bytes image(4 * kBlock, 0xFF);
        PutUnits(image, 3000, c.units, c.length);
        ScanRun run;
        run.All(image);
        auto chains = run.Of(4);
        ASSERT_EQ(chains.size(), c.positions ? 1u : 0u) << c.units;
        if (c.positions) {
            EXPECT_EQ(chains[0].lba, 0u);
            const auto values = Values(chains[0]);
            ASSERT_EQ(values.size(), c.positions);
            EXPECT_EQ(values[0], 3000u);
            EXPECT_EQ(values[1], 3000u + 4 + c.length);
        }
    }
    // A scan of one block: the search waits for blocks that never come and runs when the scan ends.
    Bytes one(kBlock, 0xFF);
    PutUnits(one, kBlock - 7 * 9004 - 100, 7, 9000);
    ScanRun run;
    run.All(one);
    EXPECT_TRUE(run.Of(4).empty());
    run.scanner.Finish();
    ASSERT_EQ(run.Of(4).size(), 1u);
    EXPECT_EQ(Values(run.Of(4)[0]).size(), 5u);
    EXPECT_EQ(run.scanner.PendingMoovCount(), 0u);
}

// The search of block k looks for chains starting in blocks k and k + 1; a block's starts are found once
// for both searches that cover it, and each search reports them at its own offsets.
TEST(Mp4FragmentScanner, EachSearchReportsTheChainsStartingInItsTwoBlocks) {
    Bytes image(6 * kBlock, 0xFF);
    PutUnits(image, 3000, 7, 9000);                // block 0
    PutUnits(image, kBlock + 5000, 8, 30000);      // block 1
    PutUnits(image, 3 * kBlock - 20000, 9, 9000);  // block 2, running on into block 3
    ScanRun run;
    run.All(image);
    run.scanner.Finish();
    std::map<uint64_t, std::vector<std::vector<uint32_t>>> found;  // search block -> chains found
    for (const ScanItem& item : run.Of(4)) {
        const auto* list = dynamic_cast<const CountedU32BlobList*>(item.detail.get());
        ASSERT_NE(list, nullptr);
        for (const auto& blob : list->blobs) found[item.lba / kBlockSectors].push_back(blob->values);
    }
    auto chain = [](uint32_t at, uint32_t records, uint32_t length) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < records; ++i) v.push_back(at + i * (4 + length));
        return v;
    };
    const std::map<uint64_t, std::vector<std::vector<uint32_t>>> expected = {
        {0, {chain(3000, 5, 9000), chain(kBlock + 5000, 6, 30000)}},
        {1, {chain(5000, 6, 30000), chain(2 * kBlock - 20000, 7, 9000)}},
        {2, {chain(kBlock - 20000, 7, 9000)}},  // in block 3 its units continue no chain of their own
    };
    EXPECT_EQ(found, expected);
}

TEST(Mp4FragmentScanner, UnitChainsAmongZerosAreFoundAtEveryByteOfAWord) {
    // Zeros all around and inside the units: a length whose second byte is zero (8193 is 00 00 20 01)
    // or not (70000 is 00 01 11 70). In a scan of one block, whose search runs at its end on what there
    // is, starting at any byte of a word; in a scan of four, where the first block's search runs whole,
    // late in a 64-byte stretch or in the block's last bytes.
    struct Case {
        uint32_t blocks, start;
    };
    std::vector<Case> cases = {{4, 3050}, {4, 3063}, {4, kBlock - 30}};
    for (uint32_t r = 0; r < 8; ++r) cases.push_back({1, 3000 + r});
    // Its first bytes at the end of a sector of zeros.
    for (const uint32_t start : {4094u, 4095u}) cases.push_back({1, start});
    for (const uint32_t length : {8193u, 70000u})
        for (const Case& c : cases) {
            Bytes image(c.blocks * size_t(kBlock), 0);
            PutUnits(image, c.start, 7, length, 0);
            ScanRun run;
            run.All(image);
            run.scanner.Finish();
            auto chains = run.Of(4);
            ASSERT_EQ(chains.size(), 1u) << c.blocks << " blocks, " << length << " at " << c.start;
            const auto values = Values(chains[0]);
            ASSERT_EQ(values.size(), 5u) << c.blocks << " blocks, " << length << " at " << c.start;
            EXPECT_EQ(values[0], c.start);
            EXPECT_EQ(values[1], c.start + 4 + length);
        }
}

// A chain whose later units lie in a block too dense with possible unit lengths for its scan to note them
// all (00 1F over and over inside the first unit: one at every even offset, more than a block's notes
// hold, all before the second unit): the search reads those units from the sectors. The first unit
// begins among the last bytes of its block, whose value runs into the next block.
TEST(Mp4FragmentScanner, AChainRunningIntoABlockTooDenseToNoteIsFound) {
    Bytes image(4 * size_t(kBlock), 0xFF);
    PutUnits(image, kBlock - 3, 7, 600000);
    for (size_t i = kBlock + 2; i < kBlock + 600000; i += 2) image[i] = 0, image[i + 1] = 0x1F;
    ScanRun run;
    run.All(image);
    run.scanner.Finish();
    std::vector<uint32_t> first;
    for (const ScanItem& item : run.Of(4))
        if (item.lba == 0) first = Values(item);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[0], kBlock - 3);
    EXPECT_EQ(first[4], kBlock - 3 + 4 * 600004);
}

TEST(Mp4FragmentScanner, EachPatternIsFoundAtEveryByteOfARoundAndAtTheBlockEnd) {
    // Other data passes 64 offsets at a time: a pattern at any offset of such a stretch, and at the last
    // offset where the block holds it, is still found. One block per pattern, no zero byte elsewhere.
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t code, last;  // the piece kind; the last offset the pattern is found at
        uint32_t step;        // it is kept only at multiples of this
    } cases[] = {
        {"a start code", {0, 0, 1}, 7, kBlock - 4, 1},
        {"a value 2", {0, 0, 0, 2}, 6, kBlock - 4, 1},
        {"a value 36", {0, 0, 0, 36}, 5, kBlock - 4, 4},
        {"an atom header", {0, 0, 0, 16, 't', 'r', 'a', 'k'}, kVideoAtomHeaders, kBlock - 8, 1},
        {"an mdat of 16 MiB", {1, 0, 0, 0, 'm', 'd', 'a', 't'}, kVideoMdat, kBlock - 8, 1},
        {"a NAL unit of 2 MiB", {0, 0x20, 0, 0, 0x65, 0x88}, kVideoNalUnits, kBlock - 7, 1},
    };
    for (const Case& c : cases) {
        Bytes block(kBlock, 0xFF);
        std::vector<uint32_t> expected;
        for (uint32_t r = 0; r < 64; ++r) expected.push_back((1u << 20) + 129 * r);
        expected.push_back(c.last);
        for (const uint32_t at : expected) std::memcpy(&block[at], c.bytes.data(), c.bytes.size());
        std::erase_if(expected, [&](uint32_t at) { return at % c.step != 0; });
        ScanRun run;
        run.Block(0, block.data());
        std::vector<uint32_t> found;
        for (const ScanItem& item : run.Of(c.code)) {
            if (c.code == kVideoMdat) {
                found.push_back(uint32_t(item.DetailAs<MdatPieceRecord>()->offset));
                continue;
            }
            found = Values(item);
            if (c.code == kVideoNalUnits) found.resize(found.size() / 2);  // the lengths follow
        }
        EXPECT_EQ(found, expected) << c.what;
    }
    // Unit chains whose first length lies at each offset of a stretch, all in the first of four blocks.
    Bytes image(4 * size_t(kBlock), 0xFF);
    for (uint32_t r = 0; r < 64; ++r) PutUnits(image, 61440 * r + r, 7, 8193);
    ScanRun run;
    run.All(image);
    std::vector<uint32_t> starts;
    for (const ScanItem& item : run.Of(4)) {
        if (item.lba != 0) continue;
        const auto* list = dynamic_cast<const CountedU32BlobList*>(item.detail.get());
        ASSERT_NE(list, nullptr);
        for (const auto& blob : list->blobs) starts.push_back(blob->values.front());
    }
    std::vector<uint32_t> expected;
    for (uint32_t r = 0; r < 64; ++r) expected.push_back(61440 * r + r);
    EXPECT_EQ(starts, expected);
}

TEST(Mp4FragmentScanner, DensePatternsAreNotKept) {
    // A block of 00 00 01 repeated: millions of start codes say nothing about where samples begin.
    Bytes block(kBlock);
    for (size_t i = 2; i < block.size(); i += 3) block[i] = 1;
    ScanRun run;
    run.Block(0, block.data());
    EXPECT_TRUE(run.Of(7).empty());
    EXPECT_EQ(run.scanner.KeptPositions(), 0u);
}

TEST(PackLocalTime, PacksFieldsOfTheLocalTime) {
    const char* zone = std::getenv("TZ");
    const std::string saved = zone ? zone : "";
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        int64_t time;
        uint32_t packed;
    } cases[] = {
        {1718459130, 44u << 26 | 6u << 22 | 15u << 17 | 13u << 12 | 45u << 6 | 30u},  // 2024-06-15 13:45:30
        {157766400, 0u << 26 | 1u << 22 | 1u << 17},  // 1975-01-01: year raised to 1980
        {INT64_MAX, 0x420000},                        // not convertible
    };
    for (const Case& c : cases) EXPECT_EQ(PackLocalTime(c.time), c.packed) << c.time;
    EXPECT_EQ(movrebuild::PackedTimeToUnix(cases[0].packed), 1718459130u);
    if (zone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// ---- the rebuild over synthetic pieces ----

ScanItem Piece(uint32_t code, uint64_t lba, uint64_t size = 0, std::shared_ptr<ScanItemDetail> detail = {}) {
    ScanItem item;
    item.kind = kItemVideoPiece;
    item.code = code;
    item.lba = lba;
    item.size = size;
    item.status = kParseComplete;
    item.detail = std::move(detail);
    return item;
}

ScanItem MoovPiece(uint64_t position, uint32_t size, const std::vector<uint32_t>& offsets, uint32_t packed) {
    MoovPieceRecord record;
    record.offset = position;
    record.atomSize = size;
    record.created = packed;
    AppendU64ToGrowArray(record.sampleTables, MakeCountedU32Blob(offsets, 5));
    return Piece(kVideoMoov, position / 512, 0, std::make_shared<ScanItemDetailOf<MoovPieceRecord>>(record));
}

ScanItem MdatPiece(uint64_t position, uint64_t size) {
    return Piece(kVideoMdat, position / 512, 0,
                 std::make_shared<ScanItemDetailOf<MdatPieceRecord>>(MdatPieceRecord{position, size}));
}

ScanItem Positions(uint32_t kind, uint64_t blockLba, const std::vector<uint32_t>& values) {
    std::shared_ptr<CountedU32BlobList> list;
    AppendU64ToGrowArray(list, MakeCountedU32Blob(values, 1));
    return Piece(kind, blockLba, 0, list);
}

constexpr uint32_t kPacked = 44u << 26 | 6u << 22 | 15u << 17 | 13u << 12 | 45u << 6;

// A file laid out ftyp (32 bytes), moov (480), mdat with n samples of `sample` bytes, starting at sector
// `lba`: its pieces and the sample-start positions (kind 6).
struct Layout {
    std::vector<ScanItem> pieces;
    std::vector<uint32_t> offsets;
    uint64_t length = 0;
};
Layout Contiguous(uint64_t lba, uint32_t n, uint32_t sample, uint64_t mdatSize = 0) {
    Layout l;
    const uint64_t start = lba * 512;
    for (uint32_t i = 0; i < n; ++i) l.offsets.push_back(520 + i * sample);
    const uint64_t mdat = mdatSize ? mdatSize : 8 + uint64_t(n) * sample;
    l.length = 512 + mdat;
    l.pieces = {Piece(kVideoFtyp, lba, 32), MoovPiece(start + 32, 480, l.offsets, kPacked),
                MdatPiece(start + 512, mdat)};
    std::vector<uint32_t> positions;
    for (uint32_t o : l.offsets) positions.push_back(uint32_t(start - BlockOf(lba) * 512 + o));
    l.pieces.push_back(Positions(6, BlockOf(lba), positions));
    return l;
}

std::vector<const RFileNode*> Files(const MovFragmentRebuilder& r) {
    std::vector<const RFileNode*> out;
    const RFileNode* folder = r.Partition()->GetLiveNode(MovFragmentRebuilder::kMovFolderId);
    if (folder)
        for (uint32_t id : folder->children) out.push_back(r.Partition()->GetLiveNode(id));
    return out;
}

TEST(MovFragmentRebuilder, AContiguousFileIsOneRunWithItsExactLength) {
    const Layout l = Contiguous(0x12345, 20, 1000);
    MovFragmentRebuilder r;
    ASSERT_EQ(r.CollectPieces(l.pieces), 1);
    ASSERT_EQ(r.RebuildFiles({}), 1);
    const auto files = Files(r);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<ExtentRun> runs = *files[0]->runs.Get();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].lba, 0x12345u);
    EXPECT_EQ(runs[0].sectors, (l.length + 511) / 512);
    EXPECT_EQ(files[0]->size, l.length);
    EXPECT_EQ(*files[0]->name.Get(), L"2024-06-15_1345_2345.mov");
    EXPECT_EQ(files[0]->typeId, 67u);
    EXPECT_EQ(r.Partition()->label, L"视频文件");
    const RFileNode* root = r.Partition()->GetLiveNode(MovFragmentRebuilder::kRootId);
    EXPECT_EQ(root->children, (std::vector<uint32_t>{MovFragmentRebuilder::kLostFolderId,
                                                     MovFragmentRebuilder::kMovFolderId}));
}

TEST(MovFragmentRebuilder, FewSamplesAreNeverPlaced) {
    for (uint32_t n : {5u, 6u, 7u, 8u}) {
        MovFragmentRebuilder r;
        ASSERT_EQ(r.CollectPieces(Contiguous(1000, n, 3000).pieces), 1);
        EXPECT_EQ(r.RebuildFiles({}), n == 8 ? 1 : 0) << n;
    }
}

TEST(MovFragmentRebuilder, ManyFilesGetTheirOwnIdsAndNames) {
    std::vector<ScanItem> pieces;
    const uint32_t count = 70;
    for (uint32_t j = 0; j < count; ++j) {
        // Every second file's first sector differs from another's only above the low 16 bits.
        const uint64_t lba = 0x10000 * (j % 2) + 200 * (j / 2) + 64;
        const Layout l = Contiguous(lba, 12, 1000 + j);
        pieces.insert(pieces.end(), l.pieces.begin(), l.pieces.end());
    }
    MovFragmentRebuilder r;
    ASSERT_EQ(r.CollectPieces(pieces), 1);
    ASSERT_EQ(r.RebuildFiles({}), int(count));
    std::set<uint32_t> ids;
    std::set<std::wstring> names;
    for (const RFileNode* f : Files(r)) {
        ids.insert(f->id);
        names.insert(*f->name.Get());
    }
    EXPECT_EQ(ids.size(), count);
    EXPECT_EQ(names.size(), count);
    EXPECT_EQ(ids.count(MovFragmentRebuilder::kMovFolderId), 0u);
}

TEST(MovFragmentRebuilder, MdatSizesBeyond4GiBAreKept) {
    const uint64_t mdat = (5ull << 30) + 8;
    const Layout l = Contiguous(2048, 20, 1000, mdat);
    MovFragmentRebuilder r;
    ASSERT_EQ(r.CollectPieces(l.pieces), 1);
    ASSERT_EQ(r.RebuildFiles({}), 1);
    EXPECT_EQ(Files(r)[0]->size, 512 + mdat);
}

TEST(MovFragmentRebuilder, TheEarlierMoovTakesSharedPositions) {
    // Two moovs whose samples fit the same positions: the one with the smaller last sample is placed
    // first and takes them; the other finds too few left.
    Layout a = Contiguous(4096, 30, 1000);
    Layout b = Contiguous(4096, 20, 1000);
    std::vector<ScanItem> pieces = a.pieces;
    pieces.push_back(MoovPiece(4096 * 512 + 32, 480, b.offsets, kPacked + (1 << 6)));  // made a minute later
    MovFragmentRebuilder r;
    ASSERT_EQ(r.CollectPieces(pieces), 1);
    ASSERT_EQ(r.RebuildFiles({}), 1);
    EXPECT_EQ(*Files(r)[0]->name.Get(), L"2024-06-15_1346_1000.mov");
}

TEST(MovFragmentRebuilder, AMoovFoundApartEndsTheFile) {
    // A camera layout: ftyp, mdat, ..., moov; the moov's sectors lie elsewhere on the device.
    const uint64_t lba = 800, start = lba * 512;
    std::vector<uint64_t> A, L;
    for (uint32_t i = 0; i < 10; ++i) A.push_back(40 + 8 + i * 2000), L.push_back(start + A.back());
    const uint64_t mdatSize = 8 + 10 * 2000, moovAt = 50000 * 512 + 100;
    std::vector<uint32_t> offsets(A.begin(), A.end());
    const ScanItem ftyp = Piece(kVideoFtyp, lba, 32), moov = MoovPiece(moovAt, 900, offsets, kPacked),
                   mdat = MdatPiece(start + 40, mdatSize);
    std::vector<ExtentRun> runs;
    uint64_t length = 0;
    ASSERT_TRUE(movrebuild::BuildMovRuns(ftyp, moov, mdat, A, L, runs, length));
    EXPECT_EQ(length, 40 + mdatSize + 900);
    const uint64_t q = (900 + 100 + 511) / 512;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (ExtentRun{lba, (length + 511) / 512 - q}));
    EXPECT_EQ(runs[1], (ExtentRun{moovAt / 512, q}));
}

}  // namespace
