/*
 * Pins down the containers that scan data passes through: the block queue and its buffer pool, the
 * region map that hands out blocks, the item table, the published partition list, the look-back
 * window and the counted blobs. Each test builds its own objects, so no test relies on another
 * having run. Addresses count sectors, and a block spans 16384 of them, which is why most
 * addresses are written as multiples of that number.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "carving/LookbackBlockCache.h"
#include "core/BlockPool.h"
#include "core/CountedBlobs.h"
#include "core/ScanOutput.h"
#include "scan/ScanBlockQueue.h"
#include "scan/ScanItemTable.h"
#include "scan/ScanRegionMap.h"

using namespace belkor;  // the engine's own units under test

namespace {

TEST(ScanBlockQueue, ClosedQueueDrainsThenEnds) {
    BlockPool pool(4);
    ScanBlockQueue queue;
    queue.Setup(pool);
    for (uint64_t lba : {0ull, 16384ull, 32768ull}) {
        ScanBlock b;
        b.buffer = queue.TakeBuffer();
        ASSERT_TRUE(b.buffer);
        b.lba = lba;
        ASSERT_TRUE(queue.Push(std::move(b)));
    }
    queue.Close();
    EXPECT_FALSE(queue.TakeBuffer()) << "no buffer once closed";
    EXPECT_FALSE(queue.Push(ScanBlock{})) << "a push on a closed queue ends at once";
    for (uint64_t lba : {0ull, 16384ull, 32768ull}) {
        // Declared inside the loop so that each popped block dies at the end of its pass and gives
        // its buffer back; the free count at the end relies on this.
        ScanBlock b;
        ASSERT_TRUE(queue.Pop(b));
        EXPECT_EQ(b.lba, lba);
    }
    ScanBlock b;
    EXPECT_FALSE(queue.Pop(b));
    EXPECT_EQ(pool.FreeCount(), 4u) << "every buffer is back in the pool";
}

// The reader waits while 8 blocks are queued, and while every buffer of the pool is held (by the analyser
// or the look-back cache); a close ends either wait.
TEST(ScanBlockQueue, ReaderWaitsForRoomAndForBuffers) {
    // Ten buffers against a queue limit of eight let one test reach both waits. The ninth block
    // already owns a buffer and waits in Push; once nine blocks are popped and held, the tenth
    // takes the last buffer, and the eleventh waits in TakeBuffer.
    BlockPool pool(10);
    ScanBlockQueue queue;
    queue.Setup(pool);
    std::atomic<int> pushed{0};
    std::thread reader([&] {
        for (int i = 0;; ++i) {
            ScanBlock b;
            b.buffer = queue.TakeBuffer();
            if (!b.buffer) return;
            b.lba = i;
            if (!queue.Push(std::move(b))) return;
            ++pushed;
        }
    });
    // Waiting for the count alone would only prove that the reader gets this far. The extra 50 ms
    // give it time to push one block too many, which the returned count would then show.
    auto settle = [&](int count) {
        while (pushed < count) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return pushed.load();
    };
    EXPECT_EQ(settle(8), 8) << "the ninth block waits for room";
    std::vector<ScanBlock> held(9);
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(queue.Pop(held[i]));
        EXPECT_EQ(held[i].lba, uint64_t(i));
    }
    EXPECT_EQ(settle(10), 10) << "with every buffer held the reader waits for one";
    // Overwriting the held block drops its buffer, and that one free buffer lets exactly one more
    // push through.
    held[3] = ScanBlock();
    EXPECT_EQ(settle(11), 11) << "a buffer let go of is filled again";
    // Must come before the join: the reader is waiting for a twelfth buffer while all are in use,
    // and only the close makes TakeBuffer return empty and end its loop.
    queue.Close();
    reader.join();
}

TEST(ScanRegionMap, RegionBlocks) {
    struct Case {
        // The expected count is the number of blocks the region touches, not its length divided by
        // the block size: 49152 sectors from sector 100 end at 49251, inside block 3, so blocks 0
        // to 3 make four.
        uint64_t start, count, blocks, alignedStart;
    } cases[] = {
        {0, 16384, 1, 0},  // an end on a block border adds no block past the region
        {0, 16385, 2, 0},       {16385, 0, 1, 16384},  // count 0: the block of the start
        {100, 16384 * 3, 4, 0}, {16384 * 5, 16384 * 2, 2, 16384 * 5},
    };
    for (const Case& c : cases) {
        ScanRegionMap map;
        map.Setup(c.start, c.count);
        EXPECT_EQ(map.BlockCount(), c.blocks) << c.start << "+" << c.count;
        EXPECT_EQ(map.AlignedStart(), c.alignedStart);
        uint64_t lba, handed = 0;
        while (map.NextBlock(lba)) ++handed;
        EXPECT_EQ(handed, c.blocks);
    }
}

TEST(ScanRegionMap, PriorityBlocksJumpTheQueueOnce) {
    ScanRegionMap map;
    map.Setup(0, 16384 * 4);
    map.RequestBlocks({16384 * 2 + 7, 16384 * 2, 16384 * 99});  // twice the same block, once outside
    uint64_t lba;
    ASSERT_TRUE(map.NextBlock(lba));
    EXPECT_EQ(lba, 16384u * 2);
    std::vector<uint64_t> rest;
    while (map.NextBlock(lba)) rest.push_back(lba);
    // Block 2 is missing here because the priority request already handed it out; the normal walk
    // skips it.
    EXPECT_EQ(rest, (std::vector<uint64_t>{0, 16384, 16384 * 3}));

    map.SetBlockState(0, ScanRegionMap::kDone);
    EXPECT_TRUE(map.IsBlockDone(0));
    EXPECT_FALSE(map.IsBlockDone(16384));
    EXPECT_EQ(map.CountDoneSectors(), 16384u);
    // Gives back blocks that were handed out but not finished, so block 1 can be read again while
    // block 0, marked done, stays taken.
    map.ReleaseTakenBlocks();
    EXPECT_FALSE(map.IsBlockTaken(16384));
    EXPECT_TRUE(map.IsBlockTaken(0));
}

TEST(ScanRegionMap, ListedOnlyReadsOnlyRequestedBlocks) {
    ScanRegionMap map;
    map.Setup(0, 16384 * 8);
    map.SetListedOnly();
    uint64_t lba;
    EXPECT_FALSE(map.NextBlock(lba));
    map.RequestBlock(16384 * 3);
    EXPECT_EQ(map.CountListedBlocks(), 1u);
    ASSERT_TRUE(map.NextBlock(lba));
    EXPECT_EQ(lba, 16384u * 3);
    EXPECT_FALSE(map.NextBlock(lba));
}

ScanItem Item(uint32_t kind, uint64_t lba, uint32_t code) {
    ScanItem item;
    item.kind = kind;
    item.lba = lba;
    item.code = code;
    return item;
}

TEST(ScanItemTable, FindStopsAtABlockWithoutList) {
    ScanItemTable table;
    table.Setup(0, 16384 * 4);
    table.SetBlockItems(0, {Item(0, 10, 46), Item(0, 20, 40)});
    table.SetBlockItems(16384 * 2, {});
    ScanItem found;
    // The search back from block 2 passes that block's empty list but stops at block 1, which has
    // none: an unanalysed block could still hold a nearer item, so the one at sector 20 can't be
    // trusted yet.
    EXPECT_FALSE(table.FindItemAtOrBefore(16384 * 2, found)) << "block 1 has no list";
    table.SetBlockItems(16384, {});
    ASSERT_TRUE(table.FindItemAtOrBefore(16384 * 2, found));
    EXPECT_EQ(found.lba, 20u);
    table.SetBlockItems(16384 * 3, {Item(0, 16384 * 3 + 5, 46)});
    ASSERT_TRUE(table.FindItemAtOrAfter(16384, found));
    EXPECT_EQ(found.lba, 16384u * 3 + 5);
    EXPECT_FALSE(table.FindItemAtOrAfter(16384 * 4, found)) << "outside the table";
}

TEST(ScanItemTable, UpsertKeepsDistinctFindsAtOneSector) {
    ScanItemTable table;
    table.Setup(0, 16384);
    ScanItem placeholder = Item(kItemCarvedFile, 100, 61);
    placeholder.status = kParseNeedMore;
    auto detail = std::make_shared<ScanItemDetailOf<int>>(7);
    // A weak pointer watches the detail without keeping it alive.
    std::weak_ptr<ScanItemDetail> oldDetail = detail;
    placeholder.detail = std::move(detail);
    table.SetBlockItems(0, {placeholder, Item(kItemCarvedFile, 100, 40)});
    // The table holds its own copy of the item, so this local reference has to go too, or the
    // detail would outlive its replacement.
    placeholder.detail.reset();

    ScanItem finished = Item(kItemCarvedFile, 100, 61);
    finished.status = kParseComplete;
    finished.size = 5000;
    // Sector and code together pick the item to replace: the code 61 placeholder is overwritten,
    // its code 40 neighbour is not.
    table.UpsertItem(0, finished);
    table.UpsertItem(0, Item(kItemCarvedFile, 300, 46));  // no placeholder: dropped
    table.UpsertItem(0, Item(kItemStructure, 100, 9));    // a structure at a carved file's sector
    table.UpsertItem(0, Item(kItemStructure, 50, 9));

    std::vector<ScanItem> items;
    ASSERT_TRUE(table.GetBlockItems(0, items));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].lba, 50u);
    EXPECT_EQ(items[1].code, 61u);
    EXPECT_EQ(items[1].status, kParseComplete);
    EXPECT_EQ(items[2].code, 40u) << "the second parser's item at the same sector survives";
    EXPECT_EQ(items[3].kind, kItemStructure);
    EXPECT_TRUE(oldDetail.expired()) << "the overwritten placeholder's detail is freed";
}

TEST(ScanOutput, CopyOnWritePublish) {
    struct Part : PartInfo {
        bool IsSectorFree(uint64_t) const override { return true; }
    };
    ScanOutput output;
    auto a = std::make_shared<Part>(), b = std::make_shared<Part>();
    output.AddPartition(a);
    auto before = output.Partitions();
    output.AddPartition(b);
    EXPECT_EQ(before->size(), 1u) << "a snapshot never changes";
    EXPECT_EQ(output.partitionCount.load(), 2u);
    // Never added to the output, so removing it must leave the list as it is.
    Part stranger;
    output.RemovePartition(&stranger);
    EXPECT_EQ(output.Partitions()->size(), 2u);
    output.RemovePartition(a.get());
    ASSERT_EQ(output.Partitions()->size(), 1u);
    EXPECT_EQ(output.Partitions()->front(), b);
    EXPECT_EQ(output.partitionCount.load(), 1u);
}

TEST(LookbackBlockCache, WindowOfTwelveConsecutiveBlocks) {
    LookbackBlockCache cache;
    std::vector<uint8_t> block(kBlockBytes);
    // Fills each block with its own index, so any byte read back tells which block it came from.
    auto push = [&](uint64_t index) {
        std::memset(block.data(), int(index), block.size());
        cache.Push(index * kBlockSectors, block.data());
    };
    // Fourteen pushes into a window of twelve drop blocks 0 and 1 and leave 2 to 13.
    for (uint64_t i = 0; i < 14; ++i) push(i);
    EXPECT_EQ(cache.BlockCount(), 12u);
    EXPECT_EQ(cache.FirstLba(), 2 * kBlockSectors);
    EXPECT_EQ(cache.LastLba(), 14 * kBlockSectors - 1);

    uint8_t out[1024];
    EXPECT_FALSE(cache.Read(kBlockSectors, 0, 16, out)) << "before the window";
    // Starts 256 bytes into the last sector of block 2, so the first 256 bytes come from block 2
    // and the other 256 from block 3.
    ASSERT_TRUE(cache.Read(3 * kBlockSectors - 1, 256, 512, out)) << "across a block border";
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[511], 3);
    // Only 512 bytes remain from here to the window's end, so 513 is one too many.
    EXPECT_FALSE(cache.Read(14 * kBlockSectors - 1, 0, 513, out)) << "past the window";

    push(20);  // a gap restarts the window
    EXPECT_EQ(cache.BlockCount(), 1u);
    EXPECT_EQ(cache.FirstLba(), 20 * kBlockSectors);
    push(3);  // a block before the window restarts it too
    EXPECT_EQ(cache.FirstLba(), 3 * kBlockSectors);
}

TEST(CountedBlobs, BlobsAndLists) {
    // A count larger than the number of values gives no blob.
    EXPECT_EQ(MakeCountedU32Blob({1, 2}, 3), nullptr);
    auto blob = MakeCountedU32Blob({0x101, 0x202, 0x303}, 2);
    ASSERT_NE(blob, nullptr);
    // The tail holds the low byte of each counted value: 0x101 gives 0x01 and 0x202 gives 0x02.
    // The third value lies beyond the count of 2, so its place stays zero.
    EXPECT_EQ(blob->tail[0], 0x01);
    EXPECT_EQ(blob->tail[1], 0x02);
    EXPECT_EQ(blob->tail[2], 0x00);

    std::shared_ptr<CountedU32BlobList> list;
    EXPECT_TRUE(IsValueNotInLastBlob(list.get(), {0x202}));
    // Appending null must not create the list; the first real blob does.
    AppendU64ToGrowArray(list, nullptr);
    EXPECT_EQ(list, nullptr);
    AppendU64ToGrowArray(list, blob);
    EXPECT_FALSE(IsValueNotInLastBlob(list.get(), {0x202}));
    EXPECT_TRUE(IsValueNotInLastBlob(list.get(), {0x999}));
}

}  // namespace
