// Fragmented videos cut as file systems cut them, at any cluster boundary: how a sample is told by its
// bytes, where the scan sees NAL units begin, the cluster size that piece positions agree on, and the
// rebuild of the fixture videos cut into pieces (out of order among noise) through the scan and the
// rebuild that reads the device: whole where the samples pin every cut (or decoding the frame a cut goes
// through does), named partial where a piece is missing. Fixtures: tests/fixtures/video.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "carving/CutMoovJoin.h"
#include "carving/LookbackBlockCache.h"
#include "carving/MovFragmentRebuilder.h"
#include "carving/Mp4FragmentScanner.h"
#include "carving/QtAtoms.h"
#include "carving/SampleDecodeCheck.h"
#include "carving/VideoSampleBytes.h"
#include "support/Fixture.h"

using namespace belkor;  // the engine's own units under test

namespace {

using Bytes = std::vector<uint8_t>;

FileBytesReader Over(const Bytes& file) {
    return [&file](uint64_t offset, uint32_t length, uint8_t* out) {
        if (offset > file.size() || file.size() - offset < length) return false;
        std::memcpy(out, file.data() + offset, length);
        return true;
    };
}

TEST(VideoSampleBytes, ASampleIsToldByItsNalChainOrItsStartCode) {
    struct Case {
        const char* what;
        VideoSampleCoding coding;
        uint32_t lengthBytes;
        Bytes sample;
        bool match;
        uint32_t checked;
    } cases[] = {
        {"one H.264 unit", VideoSampleCoding::kAvc, 4, {0, 0, 0, 4, 0x65, 1, 2, 3}, true, 5},
        {"delimiter and slice",
         VideoSampleCoding::kAvc,
         4,
         {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 2, 0x41, 7},
         true,
         11},
        {"a length one short", VideoSampleCoding::kAvc, 4, {0, 0, 0, 3, 0x65, 1, 2, 3}, false, 0},
        {"the forbidden bit", VideoSampleCoding::kAvc, 4, {0, 0, 0, 4, 0xE5, 1, 2, 3}, false, 0},
        {"2-byte lengths", VideoSampleCoding::kAvc, 2, {0, 3, 0x41, 1, 2}, true, 3},
        {"one H.265 unit", VideoSampleCoding::kHevc, 4, {0, 0, 0, 3, 0x26, 0x01, 9}, true, 6},
        {"an H.265 layer", VideoSampleCoding::kHevc, 4, {0, 0, 0, 3, 0x26, 0x09, 9}, false, 0},
        {"a plane", VideoSampleCoding::kMpeg4Visual, 0, {0, 0, 1, 0xB6, 0x55, 0x66}, true, 4},
        {"no start code", VideoSampleCoding::kMpeg4Visual, 0, {0, 0, 2, 0xB6, 0x55, 0x66}, false, 0},
        {"an unknown coding", VideoSampleCoding::kUnknown, 4, {0, 0, 0, 4, 0x65, 1, 2, 3}, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t checked = 99;
        EXPECT_EQ(
            SampleBytesMatch(Over(c.sample), c.coding, c.lengthBytes, 0, uint32_t(c.sample.size()), checked),
            c.match)
            << c.what;
        if (c.match) {
            EXPECT_EQ(checked, c.checked) << c.what;
        }
    }
}

TEST(VideoSampleBytes, NalUnitLengthsAreFoundAtAnyByteAmongZerosAndOtherData) {
    Bytes block(0x10000, 0);
    std::mt19937 rng(5);
    for (size_t i = 0x8000; i < block.size(); ++i) block[i] = uint8_t(rng() | 0x80);  // no zero byte there
    const std::vector<std::pair<uint32_t, Bytes>> units = {
        {1000, {0, 0, 0x20, 0x00, 0x65, 0x88}},  // a picture's first IDR slice, 8192 bytes, among zeros
        {1500, {0, 0, 0x20, 0x00, 0x65, 0x08}},  // a slice that is not a picture's first
        {2003, {0, 0, 0, 2, 0x09, 0xF0}},        // a delimiter
        {0x9001, {0, 0, 0x10, 0, 0x41}},         // a slice among other data
        {0x9107, {0, 0, 0x10, 0, 0x26, 0x01}},   // an H.265 slice (and one byte on, what reads as H.264)
        {0x9180, {0, 0, 0x10, 0, 0x00, 0x01}},  // the same, its header beginning with a zero byte (and so on)
        {0x9200, {0, 0x40, 0, 0, 0x41}},        // 4 MiB: too long
        {0x9300, {0, 0, 0x10, 0, 0xC1}},        // the forbidden bit
    };
    for (const auto& [at, bytes] : units) std::memcpy(&block[at], bytes.data(), bytes.size());
    std::vector<uint32_t> positions, lengths;
    FindNalUnitLengths(block.data(), uint32_t(block.size()), positions, lengths);
    EXPECT_EQ(positions, (std::vector<uint32_t>{1000, 2003, 0x9001, 0x9107, 0x9108, 0x9180, 0x9181}));
    EXPECT_EQ(lengths, (std::vector<uint32_t>{0x2000, 2, 0x1000, 0x1000, 0x100026, 0x1000, 0x100000}));
}

TEST(MovPiecePlacement, TheClusterSizeIsWhatEveryPieceStartAgreesOn) {
    struct Case {
        std::vector<int64_t> starts;
        uint32_t cluster;
    } cases[] = {
        {{4096, 12288, 4096 * 11}, 8192},
        {{-32768, 65536 * 5, 32768}, 32768},
        {{0, 512 * 3}, 512},
        {{0, 65536 * 8}, 65536},
    };
    for (const Case& c : cases) EXPECT_EQ(CommonClusterBytes(c.starts), c.cluster);
}

// ---- the fixture videos cut into pieces, scanned and rebuilt ----

Bytes ReadFixture(const std::string& name) {
    std::ifstream in(FixturePath("video/" + name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Rebuilt {
    std::wstring folder, name;
    uint32_t typeId = 0, modified = 0;
    Bytes bytes;
    bool sparse = false;
};

// Cuts the file at the given clusters, lays its pieces out in reverse order among noise (leaving out the
// pieces listed as lost), scans the image and rebuilds with the device at hand.
std::vector<Rebuilt> CutScanRebuild(
    const Bytes& file, uint32_t cluster, const std::vector<uint32_t>& cuts,
    const std::vector<size_t>& lost = {},
    MovFragmentRebuilder::Container wanted = MovFragmentRebuilder::Container::Mov) {
    Bytes image(2 * kBlockBytes);
    std::mt19937 rng(11);
    for (auto& b : image) b = uint8_t(rng());
    std::vector<uint64_t> bounds{0};
    for (uint32_t k : cuts) bounds.push_back(uint64_t(k) * cluster);
    bounds.push_back(file.size());
    uint64_t at = 16 * cluster;
    for (size_t i = bounds.size() - 1; i-- > 0;) {
        const uint64_t bytes = bounds[i + 1] - bounds[i];
        if (std::find(lost.begin(), lost.end(), i) == lost.end())
            std::memcpy(&image[at], file.data() + bounds[i], bytes);
        at += (bytes + cluster - 1) / cluster * cluster + 5 * cluster;
    }
    LookbackBlockCache cache;
    Mp4FragmentScanner scanner;
    scanner.Reset(1, &cache);
    for (uint64_t b = 0; b * kBlockBytes < image.size(); ++b) {
        cache.Push(b * kBlockSectors, image.data() + b * kBlockBytes);
        scanner.ScanBlock(b * kBlockSectors, image.data() + b * kBlockBytes);
    }
    scanner.Finish();
    MovFragmentRebuilder rebuilder(
        [&image](uint64_t lba, uint32_t count, uint8_t* out) -> uint64_t {
            if (lba * 512 >= image.size()) return 0;
            const uint64_t bytes = std::min<uint64_t>(uint64_t(count) * 512, image.size() - lba * 512);
            std::memcpy(out, image.data() + lba * 512, bytes);
            return bytes;
        },
        {}, wanted);
    std::vector<Rebuilt> files;
    if (rebuilder.CollectPieces(scanner.Pieces()) == 0 || rebuilder.RebuildFiles({}) == 0) return files;
    const ExtFindPartInfo& partition = *rebuilder.Partition();
    for (uint32_t folderId : partition.GetLiveNode(MovFragmentRebuilder::kRootId)->children) {
        const RFileNode* folder = partition.GetLiveNode(folderId);
        for (uint32_t id : folder->children) {
            const RFileNode* node = partition.GetLiveNode(id);
            Rebuilt r;
            r.folder = *folder->name.Get();
            r.name = *node->name.Get();
            r.typeId = node->typeId;
            r.modified = node->modified;
            for (const ExtentRun& run : *node->runs.Get()) {
                r.sparse |= run.IsSparse();
                if (run.IsSparse())
                    r.bytes.insert(r.bytes.end(), run.sectors * 512, 0);
                else
                    r.bytes.insert(r.bytes.end(), image.begin() + run.lba * 512,
                                   image.begin() + (run.lba + run.sectors) * 512);
            }
            r.bytes.resize(std::min<uint64_t>(r.bytes.size(), node->size));
            files.push_back(std::move(r));
        }
    }
    return files;
}

bool NamedPartial(const Rebuilt& r) {
    return r.name.find(L"_partial") != std::wstring::npos;
}

TEST(MovFragmentRebuilder, CutsWhereTheSamplesPinThemComeBackByteForByte) {
    // Cuts at 4 KiB boundaries wherever the samples lie, pieces inside samples included; the moov first
    // or last. The samples of these files are small, so a length lies in every cluster.
    struct Case {
        const char* file;
        std::vector<uint32_t> cuts;
        uint32_t cluster = 4096;
    } cases[] = {
        {"h264_aud_faststart.mp4", {3, 11, 17}},
        {"h264_aud.m4v", {2, 9}},
        {"h264_aud.3gp", {5, 6}},  // a piece of one cluster
        // A cut inside a frame of one NAL unit over several clusters: decoding the frame tells the one.
        {"h264_big_moov_end.mp4", {30}},
        // Cuts through the moov's tables, its rest a piece of its own: the moov first, or last (a cut in
        // a table's entries in front of the next table, or of the next track).
        {"h264_aud_faststart.mp4", {2, 60}, 512},
        {"h264_aud.m4v", {30, 106}, 512},
        {"h264_aud.3gp", {93}, 512},
    };
    for (const Case& c : cases) {
        const Bytes file = ReadFixture(c.file);
        const auto files = CutScanRebuild(file, c.cluster, c.cuts);
        ASSERT_EQ(files.size(), 1u) << c.file;
        EXPECT_FALSE(NamedPartial(files[0])) << c.file;
        EXPECT_TRUE(files[0].bytes == file) << c.file;
    }
}

TEST(MovFragmentRebuilder, WhatCannotBePlacedWithoutDoubtIsAPartialVideo) {
    // A piece that was overwritten leaves a gap, in the middle or at the end: the file is listed, named
    // partial, at its size.
    struct Case {
        const char* file;
        std::vector<uint32_t> cuts;
        std::vector<size_t> lost;
        uint32_t sure;  // clusters at the start that come back as they were
        uint32_t cluster = 4096;
        bool gap = true;  // the lost piece is known to be missing (else foreign bytes take its place)
    } cases[] = {
        {"h264_aud.m4v", {3, 6, 9}, {1}, 3},
        {"h264_aud_faststart.mp4", {3, 11}, {2}, 11},  // the moov first, the last piece lost
        // The moov cut and its rest lost: the moov as it lies runs into foreign bytes.
        {"h264_aud.3gp", {93}, {1}, 93, 512, false},
    };
    for (const Case& c : cases) {
        const Bytes file = ReadFixture(c.file);
        const auto files = CutScanRebuild(file, c.cluster, c.cuts, c.lost);
        ASSERT_EQ(files.size(), 1u) << c.file;
        EXPECT_TRUE(NamedPartial(files[0])) << c.file;
        EXPECT_EQ(files[0].bytes.size(), file.size()) << c.file;
        EXPECT_EQ(files[0].sparse, c.gap) << c.file;
        EXPECT_TRUE(std::equal(file.begin(), file.begin() + c.cluster * c.sure, files[0].bytes.begin()))
            << c.file;
    }
}

// A rebuilt file is filed and named by the container its ftyp names, whatever the scan looked for, and
// dated by its movie's creation time. A movie whose creation time is 0 (as encoders write it unless told)
// has no date: its times stay 0 and its first sector names it.
TEST(MovFragmentRebuilder, AFileIsFiledByItsContainerAndDatedOnlyByItsMovie) {
    using Container = MovFragmentRebuilder::Container;
    // The movie's and the tracks' headers (version 0: the creation time follows the version and flags).
    Bytes undated = ReadFixture("h264_aud_faststart.mp4");
    int headers = 0;
    for (const char* type : {"mvhd", "mdhd"})
        for (auto at = undated.begin();
             (at = std::search(at, undated.end(), type, type + 4)) != undated.end(); ++headers, at += 4)
            std::fill(at + 8, at + 12, 0);
    ASSERT_EQ(headers, 3);  // the movie, its video and its audio
    struct Case {
        const char* what;
        Bytes file;
        Container wanted;
        const wchar_t *folder, *name;
        uint32_t typeId, modified;
    } cases[] = {
        {"mp4 looked for as mov", ReadFixture("h264_aud_faststart.mp4"), Container::Mov, L"MP4",
         L"2024-06-15_1345_", 72, 1718459130},
        {"mov looked for as mp4", ReadFixture("mpeg4_pcm.mov"), Container::Mp4, L"MOV", L"2024-06-15_1345_",
         67, 1718459130},
        {"mp4 without a creation time", undated, Container::Mp4, L"MP4", L"0x", 72, 0},
    };
    for (const Case& c : cases) {
        const auto files = CutScanRebuild(c.file, 4096, {3}, {}, c.wanted);
        ASSERT_EQ(files.size(), 1u) << c.what;
        EXPECT_EQ(files[0].folder, c.folder) << c.what;
        EXPECT_EQ(files[0].name.rfind(c.name, 0), 0u) << c.what;
        EXPECT_EQ(files[0].name.substr(files[0].name.size() - 4), c.typeId == 72 ? L".mp4" : L".mov")
            << c.what;
        EXPECT_EQ(files[0].typeId, c.typeId) << c.what;
        EXPECT_EQ(files[0].modified, c.modified) << c.what;
        EXPECT_TRUE(files[0].bytes == c.file) << c.what;
    }
}

TEST(CutMoovJoin, TheRestOfACutMoovIsThePieceThatContinuesItsAtomTree) {
    // The moov of h264_aud.m4v (file offsets 53354 to 54698) cut at 54272, inside its ctts table: the
    // first piece holds the moov's head from file offset 53248 on, the rest lies elsewhere; the scan saw
    // an atom header begin where the rest holds the stsc header (54369) and at places of look-alikes.
    const Bytes file = ReadFixture("h264_aud.m4v");
    constexpr uint32_t kMoovAt = 53354, kCut = 54272, kStsc = 54369;
    const Bytes moov(file.begin() + kMoovAt, file.end());
    std::mt19937 rng(7);
    struct Case {
        const char* what;
        std::vector<uint64_t> rests;  // device positions of copies of the rest
        int changedCopy;              // the copy whose stsc entries differ, or -1
        bool moovWhole;               // the moov lies whole, no cut
        bool joined;
    } cases[] = {
        {"one rest", {0x8000}, -1, false, true},
        {"the rest copied alike", {0x8000, 0xA000}, -1, false, true},
        {"two rests that differ", {0x8000, 0xA000}, 1, false, false},
        {"no rest", {}, -1, false, false},
        {"a whole moov", {}, -1, true, false},
    };
    for (const Case& c : cases) {
        Bytes image(0x10000);
        for (auto& b : image) b = uint8_t(rng());
        constexpr uint64_t kHead = 0x2000;
        const uint64_t headBytes = c.moovWhole ? file.size() - 53248 : kCut - 53248;
        std::memcpy(&image[kHead], &file[53248], headBytes);
        SampleStartIndex headers;
        for (size_t k = 0; k < c.rests.size(); ++k) {
            std::memcpy(&image[c.rests[k]], &file[kCut], file.size() - kCut);
            if (int(k) == c.changedCopy) image[c.rests[k] + kStsc - kCut + 20] ^= 1;
            headers.Add(c.rests[k] + kStsc - kCut, 0);
        }
        headers.Add(0x4000 + kStsc % 512, 0);  // look-alikes with the header's offset in their sector
        image[0x4000 + kStsc % 512 + 3] = 12;
        headers.Add(0xC000 + kStsc % 512, 0);
        DeviceBytes device([&image](uint64_t lba, uint32_t count, uint8_t* out) -> uint64_t {
            if (lba * 512 >= image.size()) return 0;
            const uint64_t bytes = std::min<uint64_t>(uint64_t(count) * 512, image.size() - lba * 512);
            std::memcpy(out, image.data() + lba * 512, bytes);
            return bytes;
        });
        CutMoov joined;
        ASSERT_EQ(JoinCutMoov(device, headers, kHead + kMoovAt - 53248, joined), c.joined) << c.what;
        if (!c.joined) continue;
        EXPECT_TRUE(joined.bytes == moov) << c.what;
        EXPECT_EQ(joined.cut, kCut - kMoovAt) << c.what;
        EXPECT_EQ(joined.restPosition, c.rests[0]) << c.what;
        EXPECT_EQ(joined.record.offset, kHead + kMoovAt - 53248) << c.what;
    }
}

TEST(SampleDecodeCheck, OnlyASampleWithoutForeignBytesInItsSliceDecodesCleanly) {
    // Every frame of this file is a picture of one slice that refers to no other.
    const Bytes file = ReadFixture("h264_big_moov_end.mp4");
    const size_t moovAt = std::string(file.begin(), file.end()).rfind("moov") - 4;
    QtSampleTable table;
    QtAtomWalk(table, file.data() + moovAt, file.data() + file.size(), 0);
    std::vector<uint32_t> offsets, sizes;
    uint64_t created;
    uint32_t duration;
    ASSERT_TRUE(GetVideoSampleTable(table, offsets, sizes, created, duration));
    auto check = SampleDecodeCheck::Open(VideoSampleCoding::kAvc, 4, table.decoderConfig);
    ASSERT_TRUE(check);
    const Bytes sample(file.begin() + offsets[20], file.begin() + offsets[20] + sizes[20]);
    EXPECT_TRUE(check->OpensRandomAccess(sample));
    EXPECT_TRUE(check->DecodesCleanly({}, sample));

    // As a wrong cut leaves it: a cluster of other data in the middle of the slice, or its end missing.
    Bytes foreign = sample;
    std::mt19937 rng(3);
    for (size_t i = 4096; i < 8192 && i < foreign.size(); ++i) foreign[i] = uint8_t(rng());
    EXPECT_FALSE(check->DecodesCleanly({}, foreign));
    Bytes zeros = sample;
    std::fill(zeros.begin() + 4096, zeros.end(), 0);
    EXPECT_FALSE(check->DecodesCleanly({}, zeros));

    // Once the scan is stopped, nothing decodes: the cut stays in doubt.
    bool stopped = false;
    check->SetStop([&stopped] { return stopped; });
    EXPECT_TRUE(check->DecodesCleanly({sample}, sample));
    stopped = true;
    EXPECT_FALSE(check->DecodesCleanly({sample}, sample));

    // Samples it cannot decode, a configuration it cannot use.
    EXPECT_FALSE(SampleDecodeCheck::Open(VideoSampleCoding::kMpeg4Visual, 4, table.decoderConfig));
    EXPECT_FALSE(SampleDecodeCheck::Open(VideoSampleCoding::kAvc, 4, {}));
    EXPECT_FALSE(SampleDecodeCheck::Open(VideoSampleCoding::kAvc, 3, table.decoderConfig));
}

}  // namespace
