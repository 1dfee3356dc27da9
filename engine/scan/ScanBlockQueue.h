#pragma once
// ScanBlockQueue: the bounded hand-over of read blocks from the reader thread to the analyser.
//
// At most 8 blocks wait in the queue. Blocks are never copied: the reader fills a free block in
// place and queues it, the analyser works on the oldest queued block in place and gives it back.
// Closing wakes both sides; blocks already queued are still handed out before the queue reports
// its end.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ScanItem.h"

struct ScanBlock {
    std::unique_ptr<uint8_t[]> data;  // kBlockBytes: 16384 sectors
    uint64_t lba = 0;                 // first LBA of the block
    uint32_t status = 0;              // 1 read, 0 failed (the data is then all zeros)
};

class ScanBlockQueue {
public:
    static constexpr size_t kCapacity = 8;

    // Allocates the blocks on first use (throws when memory is short), empties the queue and opens it.
    void Setup();
    // Sets the closed flag and wakes every waiter.
    void Close();
    bool IsClosed() const;

    // A free block for the reader to fill, waiting while none is free; null once closed.
    ScanBlock* BeginPush();
    // Queues the block handed out by BeginPush, waiting while 8 blocks are queued; false (the block
    // is dropped) when the queue is closed.
    bool EndPush();
    // The oldest queued block, waiting while none is queued; null when closed and drained.
    ScanBlock* BeginPop();
    // Gives the block handed out by BeginPop back.
    void EndPop();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::vector<ScanBlock> m_blocks;  // the queue's 8 plus the one being filled and the one being analysed
    std::vector<ScanBlock*> m_free;
    std::deque<ScanBlock*> m_queued;
    ScanBlock* m_filling = nullptr;
    ScanBlock* m_analysing = nullptr;
    bool m_closed = false;
};
