#pragma once
// LookbackBlockCache: the last analysed blocks (up to 12 consecutive ones, 96 MiB), kept so that a
// parser measuring a file across block borders reads the sectors it needs from memory instead of
// from the device again. Parsers get the cached sectors as one contiguous byte array.
//
// The cache keeps the blocks in the buffers the reader filled: it holds a handle to each block's buffer
// in the block pool, so that the buffer is not filled again while the block is in the window, and
// nothing is copied. Each buffer pushed is moved, pages and all, to the pool's slot after the one pushed
// before it (or was put there by the reader when it took it, where every block is pushed), so the
// window reads as one array where it is. Where it does not (the pool's range starting over), the window
// is copied into an array of the cache's own when the cached sectors are asked for, once per window.

#include <cstdint>
#include <memory>

#include "core/BlockPool.h"
#include "core/ScanItem.h"

namespace belkor {

class LookbackBlockCache {
public:
    static constexpr uint32_t kMaxBlocks = 12;
    static constexpr uint64_t kBufferBytes = kMaxBlocks * kBlockBytes;

    // A cache that keeps buffers of `pool` (the pool must outlive it).
    explicit LookbackBlockCache(BlockPool& pool);
    // A cache with a pool of its own, for blocks that are pushed as plain memory.
    LookbackBlockCache();
    ~LookbackBlockCache();
    LookbackBlockCache(const LookbackBlockCache&) = delete;
    LookbackBlockCache& operator=(const LookbackBlockCache&) = delete;

    // Empties the window and lets go of its buffers.
    void Reset();
    void Clear() { Reset(); }
    // Adds a block: appended when it follows the cached ones (the oldest leaves when 12 are held),
    // otherwise the window restarts with this block alone. The cache keeps the handle; a buffer of
    // another pool is copied into one of the cache's pool. Unless `placed` says that the caller placed
    // the buffer itself when it took it, the buffer may move (BlockPool::PlaceNext): a pointer taken
    // from its Data() before the push is no longer valid.
    void Push(uint64_t blockLba, BlockRef block, bool placed = false);
    // The same for a block in plain memory, which is copied into a buffer of the cache's pool.
    void Push(uint64_t blockLba, const uint8_t* data);
    // Copies length bytes starting offset bytes into sector lba; false unless every sector touched
    // lies inside the window.
    bool Read(uint64_t lba, uint32_t offset, uint32_t length, uint8_t* destination) const;

    uint32_t BlockCount() const { return m_count; }
    uint64_t FirstLba() const { return m_firstLba; }
    // Last sector of the window; only meaningful while BlockCount() is not 0.
    uint64_t LastLba() const { return m_firstLba + kBlockSectors * m_count - 1; }
    // The cached sectors, FirstLba() onward, as one read-only array of DataBytes() bytes; null while
    // empty. Valid until the next Push or Reset. Throws std::bad_alloc when the window must be copied
    // and no memory is left for that.
    const uint8_t* Data() const;
    uint32_t DataBytes() const { return static_cast<uint32_t>(m_count * kBlockBytes); }

private:
    void DropOldest();

    std::unique_ptr<BlockPool> m_ownPool;
    BlockPool* m_pool;
    BlockRef m_blocks[kMaxBlocks];  // a ring: block i of the window is m_blocks[(m_first + i) % kMaxBlocks]
    uint32_t m_first = 0;
    uint32_t m_count = 0;
    uint64_t m_firstLba = 0;

    mutable std::unique_ptr<uint8_t[]> m_joined;  // kBufferBytes: a window that does not lie in one piece
    mutable bool m_joinedValid = false;           // m_joined holds the current window
};

}  // namespace belkor
