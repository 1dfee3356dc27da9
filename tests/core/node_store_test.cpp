/*
 * Pins down how numbered file nodes are stored in pages, counted as live, hidden, and turned back
 * into file bytes. RFileNodeTable maps an id to a page and slot; PartInfo builds on it with file
 * counts, a sorted index of file starts, a time range and reads through runs. Nodes come from
 * MakeNode, are handed to the table or the part, and are then looked up by id. The read tests open
 * a patterned image with DiskReader, so a byte can be checked against its sector. The last test
 * shares one PartInfo between a writing and a reading thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/DiskReader.h"
#include "core/PartInfo.h"
#include "support/TempImage.h"

using namespace belkor;  // the engine's own units under test

namespace {

// Calls every sector free, so a part can be set up without allocation data.
class PlainPart : public PartInfo {
public:
    bool IsSectorFree(uint64_t) const override { return true; }
};

// An inUse of 0 gives a hidden node: it still occupies its slot, but is not counted as live.
RFileNode MakeNode(uint32_t id, uint32_t kind, uint8_t inUse = 1) {
    RFileNode n;
    n.id = id;
    n.kind = kind;
    n.inUse = inUse;
    return n;
}

TEST(NodeTable, PagesByIdRange) {
    // Page capacity grows with the id: 2000 slots in page 0, 8000 in page 1, 40000 in page 2 and
    // 100000 from page 3 on. Id 9999 is thus slot 9999 - 2000 = 7999 of page 1. The largest id
    // closes page 1023: 50000 + 1021 * 100000 - 1 = 102149999.
    struct Case {
        uint32_t id, page, slot;
    } cases[] = {
        {1999, 0, 1999},
        {2000, 1, 0},
        {9999, 1, 7999},
        {10000, 2, 0},
        {49999, 2, 39999},
        {50000, 3, 0},
        {50000 + 100000 - 1, 3, 99999},
        {50000 + 100000, 4, 0},
        {RFileNodeTable::kMaxId, 1023, 99999},
    };
    for (const Case& c : cases) {
        uint32_t page = 0, slot = 0;
        ASSERT_TRUE(RFileNodeTable::Locate(c.id, page, slot)) << c.id;
        EXPECT_EQ(page, c.page) << c.id;
        EXPECT_EQ(slot, c.slot) << c.id;
    }
    uint32_t page, slot;
    EXPECT_FALSE(RFileNodeTable::Locate(RFileNodeTable::kMaxId + 1, page, slot));

    RFileNodeTable table;
    // Store answers with the id it filled, or 0 when the id has no slot. The refused node leaves
    // NextId as the first store set it.
    EXPECT_EQ(table.Store(MakeNode(RFileNodeTable::kMaxId, kNodeFile)), RFileNodeTable::kMaxId);
    EXPECT_EQ(table.Store(MakeNode(RFileNodeTable::kMaxId + 1, kNodeFile)), 0u);
    EXPECT_EQ(table.NextId(), RFileNodeTable::kMaxId + 1);
    EXPECT_EQ(table.At(5), nullptr) << "page 0 was never written";
}

TEST(NodeTable, LiveCountAndNextId) {
    RFileNodeTable table;
    table.Store(MakeNode(9, kNodeFile));
    EXPECT_EQ(table.LiveCount(), 1u);
    table.Store(MakeNode(7, kNodeFile));
    EXPECT_EQ(table.NextId(), 10u) << "storing a lower id never lowers the next id";
    EXPECT_EQ(table.LiveCount(), 2u);

    // The count follows the change of state in the slot, not the number of stores. Overwriting 7
    // with another live node leaves 2, and hiding it leaves 1, for id 9.
    table.Store(MakeNode(7, kNodeFolder));  // live over live
    EXPECT_EQ(table.LiveCount(), 2u);
    table.Store(MakeNode(7, kNodeFile, 0));  // hidden over live
    EXPECT_EQ(table.LiveCount(), 1u);
    // Find passes over hidden nodes, while At still returns the slot.
    EXPECT_EQ(table.Find(7), nullptr);
    ASSERT_NE(table.At(7), nullptr);
    table.Store(MakeNode(7, kNodeEmpty));  // empty over hidden
    EXPECT_EQ(table.LiveCount(), 1u);
}

TEST(NodeTable, MoveLeavesSourceEmpty) {
    RFileNodeTable table;
    RFileNode n = MakeNode(3, kNodeFile);
    n.name = L"photo.jpg";
    n.runs = {{100, 4}};
    n.children = {4, 5};
    n.extension.Set(std::make_shared<RFileNodeRecycleName>(L"old.jpg"));
    table.Store(std::move(n));
    // Reading n after the move is intended: Store has to empty each of these fields, so that the
    // source keeps no share in the stored node's runs or extension.
    EXPECT_TRUE(n.name.Empty());
    EXPECT_TRUE(n.runs.Empty());
    EXPECT_TRUE(n.children.empty());
    EXPECT_EQ(n.extension.Get(), nullptr);

    const RFileNode* stored = table.Find(3);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->name.Str(), L"photo.jpg");
    EXPECT_EQ(stored->children.size(), 2u);
    ASSERT_NE(stored->RecycleName(), nullptr);
    EXPECT_EQ(stored->RecycleName()->Name(), L"old.jpg");
}

TEST(PartInfoTest, FileCountAndPresence) {
    PlainPart part;
    part.AddNode(MakeNode(3, kNodeFile));
    part.AddNode(MakeNode(4, kNodeDeletedFile));
    part.AddNode(MakeNode(5, kNodeFolder));
    part.AddNode(MakeNode(6, kNodeFile, 0));
    part.AddNode(MakeNode(RFileNodeTable::kMaxId + 1, kNodeFile));  // no slot: not counted
    // Live files and live deleted files count here, ids 3 and 4. The live count adds folder 5,
    // while hidden node 6 enters neither.
    EXPECT_EQ(part.fileCount, 2u);
    EXPECT_EQ(part.LiveNodeCount(), 3u);

    EXPECT_TRUE(part.SetNodePresent(3, false));
    EXPECT_EQ(part.fileCount, 1u);
    EXPECT_EQ(part.LiveNodeCount(), 2u);
    EXPECT_TRUE(part.SetNodePresent(6, true));
    EXPECT_EQ(part.fileCount, 2u);
    EXPECT_TRUE(part.SetNodePresent(6, true));  // no change, no double count
    EXPECT_EQ(part.fileCount, 2u);
    // The return value tells whether there is a node to change, not whether its state changed.
    EXPECT_FALSE(part.SetNodePresent(7, true));  // empty slot

    EXPECT_EQ(part.NextFreeId(), 7u);
}

TEST(PartInfoTest, FileStartIndex) {
    PlainPart part;
    EXPECT_FALSE(part.HasFileStart(100, 46));
    auto add = [&](uint32_t id, uint32_t kind, uint64_t start, uint32_t type, uint8_t inUse = 1) {
        RFileNode n = MakeNode(id, kind, inUse);
        n.dataStart = start;
        n.typeId = type;
        part.AddNode(std::move(n));
    };
    add(3, kNodeFile, 500, 46);
    add(4, kNodeDeletedFile, 500, 46);  // duplicate pair
    add(5, kNodeFolder, 200, 0);        // folders never appear
    add(6, kNodeFile, 100, 37, 0);      // hidden nodes do
    add(2500, kNodeFile, 700, 40);      // second page
    // Builds fileStarts from the nodes added so far, sorted by start and without duplicates. Id
    // 2500 sits in page 1, so the build has to go beyond the first page.
    part.BuildFileStartIndex();
    using Start = std::pair<uint64_t, uint32_t>;
    EXPECT_EQ(part.fileStarts, (std::vector<Start>{{100, 37}, {500, 46}, {700, 40}}));
    EXPECT_TRUE(part.HasFileStart(500, 46));
    EXPECT_FALSE(part.HasFileStart(500, 37));
    EXPECT_FALSE(part.HasFileStart(200, 0));
}

TEST(PartInfoTest, TimeRange) {
    auto node = [](uint32_t kind, uint32_t created, uint32_t modified) {
        RFileNode n = MakeNode(1, kind);
        n.created = created;
        n.modified = modified;
        return n;
    };
    PlainPart unlisted;
    unlisted.TrackTimeRange(node(kNodeFile, 1000, 2000));
    unlisted.TrackTimeRange(node(kNodeDeletedFile, 500, 0));
    unlisted.TrackTimeRange(node(kNodeFolder, 10, 9000));
    unlisted.TrackTimeRange(node(kNodeFile, 0, 3000));
    // A time of 0 means unknown and is skipped, and folders take no part: the folder's 10 and 9000
    // leave no trace. The deleted file still supplies 500.
    EXPECT_EQ(unlisted.earliest, 500u);
    EXPECT_EQ(unlisted.latest, 3000u);

    PlainPart listed;
    // With this flag set, deleted files are passed over as well. The creation time also feeds the
    // latest value, which is why 1000 appears at both ends when the modification time is 0.
    listed.liveOnlyTimeRange = 1;
    listed.TrackTimeRange(node(kNodeFile, 1000, 0));
    listed.TrackTimeRange(node(kNodeDeletedFile, 500, 9000));
    EXPECT_EQ(listed.earliest, 1000u);
    EXPECT_EQ(listed.latest, 1000u);
}

// An image whose sector n is filled with the byte (n & 0xFF) ^ 0x5A, so every byte tells where it came from.
std::vector<uint8_t> PatternImage(uint32_t sectors) {
    std::vector<uint8_t> bytes(sectors * 512ull);
    // The pattern repeats after 256 sectors. In an image of up to 90 sectors no byte is 0, which
    // lets the tests tell real data from zeros filled in for gaps.
    for (uint32_t s = 0; s < sectors; ++s) std::memset(&bytes[s * 512ull], (s & 0xFF) ^ 0x5A, 512);
    return bytes;
}

uint8_t PatternByte(uint64_t lba) {
    return static_cast<uint8_t>((lba & 0xFF) ^ 0x5A);
}

TEST(PartInfoTest, ReadRunDataOverRuns) {
    TempImage image(PatternImage(64));
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));

    PlainPart part;
    RFileNode file = MakeNode(3, kNodeFile);
    // bytes 0-1023: sectors 10-11; 1024-1535: sparse; 1536-2559: sectors 40-41
    file.runs = {{10, 2}, {ExtentRun::kSparse, 1}, {40, 2}};
    file.size = 2200;
    part.AddNode(std::move(file));
    const RFileNode* node = part.GetLiveNode(3);

    // Works out the sector from the run list by hand: position 1000 lies in sector 10 + 1 = 11,
    // position 2048 in sector 40 + 1 = 41.
    auto expected = [](uint64_t pos) -> uint8_t {
        if (pos < 1024) return PatternByte(10 + pos / 512);
        if (pos < 1536) return 0;
        return PatternByte(40 + (pos - 1536) / 512);
    };
    struct Case {
        uint64_t offset;
        uint32_t length, got;
    } cases[] = {
        {0, 2200, 2200}, {300, 100, 100}, {1000, 700, 700}, {2150, 100, 50}, {2200, 10, 0}, {700, 1, 1},
    };
    // The request at 1000 crosses two run borders: 24 bytes of sector 11, 512 sparse zeros and 164
    // bytes of sector 40. The request at 2150 stops at the file size of 2200, although the last
    // run goes on to 2560.
    for (const Case& c : cases) {
        std::vector<uint8_t> buf(c.length, 0xEE);
        ASSERT_EQ(part.ReadFileData(&reader, node, c.offset, buf.data(), c.length), c.got) << c.offset;
        for (uint32_t i = 0; i < c.got; ++i)
            ASSERT_EQ(buf[i], expected(c.offset + i)) << c.offset << "+" << i;
    }

    EXPECT_EQ(part.ReadFileData(nullptr, node, 0, nullptr, 10), 0u);
    RFileNode noRuns = MakeNode(4, kNodeFile);
    noRuns.size = 100;
    uint8_t b[16];
    EXPECT_EQ(part.ReadFileData(&reader, &noRuns, 0, b, sizeof b), 0u);
}

TEST(PartInfoTest, ReadRunDataPastTheDeviceGivesZeros) {
    TempImage image(PatternImage(8));
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));
    PlainPart part;
    RFileNode file = MakeNode(3, kNodeFile);
    file.runs = {{6, 4}};  // sectors 8 and 9 are beyond the image
    file.size = 2048;
    std::vector<uint8_t> buf(2048, 0xEE);
    // The count still covers the whole request, so only the zeros show that two of the four
    // sectors were missing.
    ASSERT_EQ(part.ReadFileData(&reader, &file, 0, buf.data(), 2048), 2048u);
    EXPECT_EQ(buf[0], PatternByte(6));
    EXPECT_EQ(buf[1023], PatternByte(7));
    EXPECT_EQ(buf[1024], 0);  // the read failed past the end: zeros, never stale bytes
}

// Readers on another thread follow the table while the engine stores nodes and edits published
// ones in place; run under ThreadSanitizer this shows the sharing rule holds.
TEST(NodeTableConcurrency, ReadersSeeWholeFieldsWhileTheEngineEdits) {
    PlainPart part;
    constexpr uint32_t kCount = 20000;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        uint64_t seen = 0;
        while (!done.load()) {
            const uint32_t next = part.nodes.NextId();
            for (uint32_t id = 0; id < next; ++id) {
                const RFileNode* n = part.nodes.At(id);
                if (!n || !n->IsLive()) continue;
                // The local keeps one value for both the null check and the size, even if the
                // writer renames the node in between.
                auto name = n->name.Get();
                if (name) seen += name->size();
                seen += n->runs.Size() + n->kind + n->typeId;
            }
        }
        EXPECT_GT(seen, 0u);
    });
    for (uint32_t id = 1; id < kCount; ++id) {
        RFileNode n = MakeNode(id, kNodeFile);
        n.name = L"file" + std::to_wstring(id);
        n.runs = {{id, 1}};
        part.AddNode(std::move(n));
        // Both id / 2 and id / 3 lie below id, so those nodes are already stored: at 7 they are 3
        // and 2. The fields change one at a time, so the reader may meet a new kind with an old
        // name; only single fields have to be whole.
        if (id % 7 == 0) {  // edit an earlier, already visible node in place
            RFileNode* old = part.nodes.At(id / 2);
            old->kind = kNodeDeletedFile;
            old->name = L"renamed";
            old->typeId = 46;
            part.SetNodePresent(id / 3, false);
        }
    }
    // The flag goes up after the last store. The join must come before part and done leave scope,
    // since the reader uses both by reference.
    done = true;
    reader.join();
    EXPECT_EQ(part.nodes.NextId(), kCount);
}

}  // namespace
