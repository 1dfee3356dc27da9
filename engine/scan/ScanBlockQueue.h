#pragma once
// ScanBlockQueue: the bounded hand-over of read blocks from the reader thread to the analyser.
//
// At most 8 blocks wait in the queue. Blocks are never copied: the reader fills a buffer of the block
// pool in place and queues a handle to it; the analyser takes the handle and works on the buffer, which
// goes back to the pool when the analyser and the look-back cache have let go of it. Closing wakes both
// sides; blocks already queued are still handed out before the queue reports its end.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "core/BlockPool.h"

namespace belkor {

struct ScanBlock {
    BlockRef buffer;      // kBlockBytes: 16384 sectors
    uint64_t lba = 0;     // first LBA of the block
    uint32_t status = 0;  // 1 read, 0 failed (the data is then all zeros)

    const uint8_t* Data() const { return buffer.Data(); }
};

class ScanBlockQueue {
public:
    static constexpr size_t kCapacity = 8;

    // Empties the queue (letting go of the blocks in it) and opens it; the reader's buffers come from
    // `pool`.
    void Setup(BlockPool& pool);
    // Sets the closed flag and wakes every waiter.
    void Close();
    bool IsClosed() const;

    // A free buffer for the reader to fill, waiting while none is free; empty once closed.
    BlockRef TakeBuffer();
    // Queues the block, waiting while 8 blocks are queued; false (the block is dropped) once closed.
    bool Push(ScanBlock block);
    // The oldest queued block, waiting while none is queued; false when closed and drained.
    bool Pop(ScanBlock& block);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::array<ScanBlock, kCapacity> m_ring;
    size_t m_head = 0;   // the oldest queued block
    size_t m_count = 0;  // blocks queued
    bool m_closed = false;
    BlockPool* m_pool = nullptr;
    std::stop_source m_stop;  // requested by Close: ends a wait for a free buffer
};

}  // namespace belkor
