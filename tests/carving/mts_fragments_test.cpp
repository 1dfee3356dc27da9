// The video-fragment scan of MPEG transport streams: an ffmpeg-made camcorder-style stream (192-byte
// packets, PIDs 0x0000, 0x1011, 0x1100, 0x1200), and the same as a broadcast stream of 188-byte packets
// with other PIDs, planted in images whole, in pieces stored out of order at every packet phase, cut at
// cluster boundaries as a file system cuts them, with a counter skip, behind an unreadable block and up
// to the region's end; the files rebuilt from the fragments must read back byte for byte. Fixture:
// tests/fixtures/containers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "carving/LookbackBlockCache.h"
#include "carving/MtsFragmentGrouping.h"
#include "carving/MtsFragmentScanner.h"
#include "carving/MtsWindow.h"
#include "core/VideoPieceRecords.h"
#include "scan/ScanItemTable.h"
#include "support/Fixture.h"

using namespace belkor;  // the engine's own units under test

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes& Stream() {
    static const Bytes stream = [] {
        Bytes out;
        FILE* pipe = popen(("xz -dc '" + FixturePath("containers/stream.m2ts.xz") + "'").c_str(), "r");
        if (!pipe) return out;
        uint8_t buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
        pclose(pipe);
        return out;
    }();
    return stream;
}

// The fixture stream as a broadcast stream: 188-byte packets (the time stamps dropped) on other PIDs.
const Bytes& PlainStream() {
    static const Bytes plain = [] {
        const std::map<uint32_t, uint32_t> pids = {
            {0x100, 0x1000}, {0x1011, 0x100}, {0x1100, 0x101}, {0x1200, 0x102}};
        const Bytes& stream = Stream();
        Bytes out;
        for (size_t p = 0; p + kMtsPacketBytes <= stream.size(); p += kMtsPacketBytes) {
            uint8_t packet[kTsPacketBytes];
            std::memcpy(packet, &stream[p + 4], kTsPacketBytes);
            const auto to = pids.find((packet[1] & 0x1F) << 8 | packet[2]);
            if (to != pids.end()) {
                packet[1] = uint8_t((packet[1] & 0xE0) | to->second >> 8);
                packet[2] = uint8_t(to->second);
            }
            out.insert(out.end(), packet, packet + kTsPacketBytes);
        }
        return out;
    }();
    return plain;
}

Bytes NoiseImage(uint64_t blocks, uint32_t seed) {
    Bytes image(blocks * kBlockBytes);
    std::mt19937 rng(seed);
    for (auto& b : image) b = uint8_t(rng());
    return image;
}

struct ScanResult {
    std::shared_ptr<ExtFindPartInfo> partition;
    ScanItemTable items;
    uint32_t fragments = 0;
};

// Scans the image as the engine's video-fragment scan does: every block that was read enters the cache
// and goes to the scanner; the blocks listed as unreadable do neither.
void Scan(const Bytes& image, ScanResult& result, const std::set<uint64_t>& unreadable = {}) {
    LookbackBlockCache cache;
    MtsFragmentScanner scanner([](ScanItemTable* table, uint64_t lba, std::vector<ScanItem> items) {
        table->SetBlockItems(lba, std::move(items));
    });
    result.items.Setup(0, image.size() / 512);
    scanner.Reset(&cache, &result.items, nullptr, L"/dev/test");
    for (uint64_t lba = 0; lba * 512 < image.size(); lba += kBlockSectors) {
        if (unreadable.count(lba / kBlockSectors)) continue;
        cache.Push(lba, image.data() + lba * 512);
        scanner.ScanBlock(lba);
    }
    scanner.Finish();
    result.partition = scanner.Partition();
    result.fragments = scanner.FragmentCount();
}

std::vector<const RFileNode*> Files(const ScanResult& r) {
    std::vector<const RFileNode*> files;
    const RFileNode* folder = r.partition ? r.partition->GetLiveNode(kMtsFolderId) : nullptr;
    if (folder)
        for (uint32_t id : folder->children) files.push_back(r.partition->GetLiveNode(id));
    return files;
}

// A file's bytes read through its runs, as the result model reads them.
Bytes Read(const Bytes& image, const RFileNode& node) {
    Bytes out;
    for (const ExtentRun& run : *node.runs.Value())
        out.insert(out.end(), image.begin() + run.lba * 512, image.begin() + (run.lba + run.sectors) * 512);
    out.resize(std::min<uint64_t>(out.size(), node.size));
    return out;
}

// The file holds the whole stream, followed by at most the rest of the stream's last sector.
void ExpectHoldsStream(const Bytes& file, const Bytes& stream, const std::string& what) {
    ASSERT_GE(file.size(), stream.size()) << what;
    EXPECT_LT(file.size() - stream.size(), 512u) << what;
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), file.begin())) << what;
}

// A walk restarted after a run follows the next one exactly as a new walk does: no counter of a PID the
// earlier run saw is left behind, whether the next run is of the other packet size or of the same stream
// further on (where every counter would otherwise break at once).
// The sync search: three sync bytes a packet of 188 or 192 bytes apart, at any byte of the data. Lone sync
// bytes and pairs are passed over, and so is a 192-byte packet whose time stamp would begin before
// `from`; a triple reaching past the last place the search may take is not taken, and the answer says
// where to look again once more data is there.
TEST(MtsFindSync, FindsTheFirstThreePacketsInSync) {
    struct Syncs {
        uint64_t at;
        uint32_t apart, count;
    };
    struct Case {
        uint64_t from;
        std::vector<Syncs> syncs;
        bool found;
        uint64_t at;
        uint32_t packetBytes;  // when found
    };
    constexpr uint64_t kBytes = 4096, kLastSync = kBytes - 2 * kMtsPacketBytes - 1;
    std::vector<Case> cases = {
        {0, {{1000, 188, 2}, {1100, 192, 2}, {1200, 1, 1}, {1305, 192, 3}}, true, 1301, 192},
        {998, {{1000, 192, 3}}, false, kLastSync - 3, 0},  // its stamp would begin before `from`
        {996, {{1000, 192, 3}}, true, 996, 192},
        {0, {{kLastSync, 188, 3}}, true, kLastSync, 188},
        {0, {{kLastSync, 192, 3}}, true, kLastSync - 4, 192},
        {0, {{kLastSync + 1, 188, 3}}, false, kLastSync - 3, 0},
        {0, {}, false, kLastSync - 3, 0},
    };
    for (uint32_t lane = 0; lane < 17; ++lane)  // at every position of a sixteen-byte test and past it
        cases.push_back({0, {{1000 + lane, 188, 3}}, true, 1000 + lane, 188});
    std::mt19937 random(7);
    for (const Case& c : cases) {
        Bytes data(kBytes);
        for (uint8_t& b : data) {
            b = uint8_t(random());
            if (b == 0x47) b = 0x48;  // no sync byte but the planted ones
        }
        for (const Syncs& s : c.syncs)
            for (uint32_t k = 0; k < s.count; ++k) data[s.at + k * s.apart] = 0x47;
        uint64_t at = 0;
        uint32_t packetBytes = 0;
        const bool found = MtsFindSync(data.data(), data.size(), c.from, at, packetBytes);
        const uint64_t first = c.syncs.empty() ? 0 : c.syncs.back().at;
        EXPECT_EQ(found, c.found) << first;
        EXPECT_EQ(at, c.at) << first;
        if (c.found) {
            EXPECT_EQ(packetBytes, c.packetBytes) << first;
        }
    }
}

TEST(MtsWalk, ARestartedWalkFollowsLikeANewOne) {
    const Bytes& stream = Stream();
    const Bytes& plain = PlainStream();
    ASSERT_GE(stream.size(), 3 * kMtsWindowBytes);
    const struct {
        const uint8_t* window;
        uint32_t packetBytes;
    } runs[] = {{stream.data(), kMtsPacketBytes},
                {plain.data(), kTsPacketBytes},
                {stream.data() + kMtsWindowBytes + 17 * kMtsPacketBytes, kMtsPacketBytes},
                {plain.data() + 5 * kTsPacketBytes, kTsPacketBytes}};
    MtsWalk reused;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.window - (run.packetBytes == kTsPacketBytes ? plain.data() : stream.data()));
        MtsWalk fresh(run.packetBytes);
        reused.Restart(run.packetBytes);
        const uint32_t followed = fresh.Follow(run.window, kMtsWindowPackets);
        EXPECT_EQ(followed, kMtsWindowPackets);
        EXPECT_EQ(reused.Follow(run.window, kMtsWindowPackets), followed);
        MtsPids freshPids, reusedPids;
        MtsCounters freshFirst, freshLast, reusedFirst, reusedLast;
        fresh.Slots(freshPids, freshFirst, freshLast);
        reused.Slots(reusedPids, reusedFirst, reusedLast);
        EXPECT_EQ(reusedPids, freshPids);
        EXPECT_EQ(reusedFirst, freshFirst);
        EXPECT_EQ(reusedLast, freshLast);
    }
}

TEST(MtsFragments, WholeStreamsBecomeOneFileEachUpToTheRegionsEnd) {
    const Bytes& stream = Stream();
    ASSERT_GT(stream.size(), 0x300000u);
    // One stream behind noise; another that runs up to the last byte of the region.
    Bytes image = NoiseImage(2, 1);
    const uint64_t a = 1000, b = image.size() / 512 - (stream.size() + 511) / 512;
    std::memcpy(&image[a * 512], stream.data(), stream.size());
    std::memcpy(&image[b * 512], stream.data(), stream.size());
    std::memset(&image[b * 512 + stream.size()], 0x47, image.size() - b * 512 - stream.size());
    // Its first time stamp byte is too high for a file start: the run is picked up inside a stream.
    image[b * 512] = 2;

    ScanResult r;
    Scan(image, r);
    ASSERT_TRUE(r.partition);
    EXPECT_EQ(r.partition->displayName, L"视频文件");
    const auto files = Files(r);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->name.Str(), L"0x3E8.mts");
    ExpectHoldsStream(Read(image, *files[0]), stream, "first");
    EXPECT_EQ(files[1]->dataStart, b);
    Bytes atEnd = Read(image, *files[1]);
    atEnd[0] = stream[0];
    ExpectHoldsStream(atEnd, stream, "at the end");

    // The fragments are items of the blocks where they start, with their records.
    std::vector<ScanItem> items;
    ASSERT_TRUE(r.items.GetBlockItems(0, items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].code, uint32_t(kVideoMtsFragment));
    const MtsFragmentRecord* record = items[0].DetailAs<MtsFragmentRecord>();
    ASSERT_NE(record, nullptr) << "the record outlives the grouping";
    EXPECT_EQ(record->FirstSector(), a);
    EXPECT_EQ(record->EndSector(), a + (stream.size() + 192) / 512);
    ASSERT_TRUE(r.items.GetBlockItems(BlockOf(b), items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].code, uint32_t(kVideoMtsFragmentEnd));
}

TEST(MtsFragments, PiecesStoredOutOfOrderAreChainedByTheirCounters) {
    // Cut at 1 MiB and 2 MiB, the second and third pieces begin with packets at phases 128 and 64; the
    // pieces are stored third, first, second with noise between.
    const Bytes& stream = Stream();
    const size_t cut1 = 0x100000, cut2 = 0x200000;
    Bytes image = NoiseImage(2, 2);
    const uint64_t at3 = 300, at1 = 5000, at2 = 14000;
    std::memcpy(&image[at3 * 512], stream.data() + cut2, stream.size() - cut2);
    std::memcpy(&image[at1 * 512], stream.data(), cut1);
    std::memcpy(&image[at2 * 512], stream.data() + cut1, cut2 - cut1);

    ScanResult r;
    Scan(image, r);
    EXPECT_EQ(r.fragments, 3u);
    const auto files = Files(r);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->name.Str(), L"0x1388.mts");
    const auto runs = *files[0]->runs.Value();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].lba, at1);
    EXPECT_EQ(runs[1].lba, at2);
    EXPECT_EQ(runs[2].lba, at3);
    ExpectHoldsStream(Read(image, *files[0]), stream, "rebuilt");
}

TEST(MtsFragments, ACounterSkipEndsTheRunAndTheSearchGoesOn) {
    Bytes stream = Stream();
    // An audio packet (PID 0x1100) past the first 8000 packets is lost: the counter skips a value there.
    size_t skip = 8000 * kMtsPacketBytes;
    while (((stream[skip + 5] << 8 | stream[skip + 6]) & 0x1FFF) != 0x1100) skip += kMtsPacketBytes;
    stream.erase(stream.begin() + skip, stream.begin() + skip + kMtsPacketBytes);
    Bytes image = NoiseImage(1, 3);
    std::memcpy(&image[2048 * 512], stream.data(), stream.size());

    ScanResult r;
    Scan(image, r);
    EXPECT_EQ(r.fragments, 2u);
    const auto files = Files(r);
    ASSERT_EQ(files.size(), 2u) << "the pieces do not chain across the skip";
    // It ends with the packet before the skip.
    const Bytes first = Read(image, *files[0]);
    EXPECT_EQ(first.size(), skip);
    EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + std::min(first.size(), skip), first.begin()));
    // The second run starts in the sector of the skipping packet.
    EXPECT_EQ(files[1]->dataStart, 2048 + skip / 512);
}

TEST(MtsFragments, AnUnreadableBlockDoesNotEndTheScan) {
    // The first stream runs into a block that cannot be read; a second stream lies after it.
    const Bytes& stream = Stream();
    Bytes image = NoiseImage(3, 4);
    const uint64_t a = kBlockSectors - 4000, b = 2 * kBlockSectors + 100;
    std::memcpy(&image[a * 512], stream.data(), stream.size());
    std::memcpy(&image[b * 512], stream.data(), stream.size());

    ScanResult r;
    Scan(image, r, {1});
    const auto files = Files(r);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->dataStart, a);
    const Bytes cut = Read(image, *files[0]);
    EXPECT_LE(cut.size(), 4000u * 512) << "the first file ends before the unreadable block";
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), stream.begin()));
    EXPECT_EQ(files[1]->dataStart, b);
    ExpectHoldsStream(Read(image, *files[1]), stream, "after the gap");
}

TEST(MtsFragments, StreamsCutAtClusterBoundariesComeBackByteForByte) {
    // As a file system cuts a file: at cluster boundaries wherever the packets lie, the pieces on the
    // cluster grid out of order. The cuts include one at a packet boundary and a piece one cluster long.
    struct Case {
        const Bytes* stream;
        uint32_t cluster;
        std::vector<size_t> cuts;  // in clusters
        const wchar_t* extension;
    } cases[] = {
        {&Stream(), 4096, {3, 4, 200, 500}, L"mts"},
        {&PlainStream(), 32768, {1, 2, 40, 70}, L"ts"},
    };
    for (const Case& c : cases) {
        const Bytes& stream = *c.stream;
        std::vector<size_t> bounds{0};
        for (size_t k : c.cuts) bounds.push_back(k * c.cluster);
        bounds.push_back(stream.size());
        Bytes image = NoiseImage(3, 5);
        // Piece i goes to cluster slot 3 * (pieces - i), with noise between: last piece first.
        const size_t pieces = bounds.size() - 1;
        std::vector<uint64_t> at(pieces);
        uint64_t slot = 8;
        for (size_t i = pieces; i-- > 0;) {
            at[i] = slot * c.cluster;
            std::memcpy(&image[at[i]], stream.data() + bounds[i], bounds[i + 1] - bounds[i]);
            slot += (bounds[i + 1] - bounds[i] + c.cluster - 1) / c.cluster + 3;
        }
        ASSERT_LE(slot * c.cluster, image.size());

        ScanResult r;
        Scan(image, r);
        const auto files = Files(r);
        ASSERT_EQ(files.size(), 1u) << c.extension;
        wchar_t name[64];
        std::swprintf(name, 64, L"0x%llX.%ls", static_cast<unsigned long long>(at[0] / 512), c.extension);
        EXPECT_EQ(files[0]->name.Str(), name);
        EXPECT_TRUE(Read(image, *files[0]) == stream) << c.extension;
    }
}

MtsRun Fragment(uint64_t start, uint64_t sectors, uint32_t firstCounter, uint32_t lastCounter) {
    MtsRun run;
    run.kind = MtsRun::kFileStart;
    run.startLba = start;
    run.endLba = start + sectors;
    run.first.fill(firstCounter);
    run.last.fill(lastCounter);
    return run;
}

std::list<ScanItem> Items(std::initializer_list<MtsRun> runs) {
    std::list<ScanItem> items;
    for (const MtsRun& run : runs) {
        ScanItem item;
        item.kind = kItemVideoPiece;
        item.code = kVideoMtsFragment;
        item.lba = run.startLba;
        item.detail = std::make_shared<ScanItemDetailOf<MtsFragmentRecord>>(run.ToRecord());
        items.push_back(item);
    }
    return items;
}

TEST(MtsFragments, OnlyChainsOverOneMebibyteBecomeFiles) {
    struct Case {
        std::list<ScanItem> fragments;
        int files;
        bool folder;
    } cases[] = {
        {{}, 0, false},
        {Items({Fragment(100, 2048, 0, 5)}), 0, true},                              // exactly 1 MiB
        {Items({Fragment(100, 2049, 0, 5)}), 1, true},                              // a single fragment
        {Items({Fragment(100, 1000, 0, 5), Fragment(9000, 1049, 6, 9)}), 1, true},  // two that chain
        {Items({Fragment(100, 1000, 0, 5), Fragment(9000, 1049, 7, 9)}), 0, true},  // two that do not
    };
    for (Case& c : cases) {
        MtsPartitionBuild build;
        MakeMtsPartition(build, L"/dev/test");
        EXPECT_EQ(GroupMtsFragments(build, c.fragments), c.files);
        EXPECT_TRUE(c.fragments.empty());
        EXPECT_EQ(build.partition->GetLiveNode(kMtsFolderId) != nullptr, c.folder);
        EXPECT_NE(build.partition->GetLiveNode(kMtsLostFolderId), nullptr);
    }
}

}  // namespace
