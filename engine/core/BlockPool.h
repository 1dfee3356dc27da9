#pragma once
// BlockPool: a fixed number of 8 MiB block buffers that the scan's reader fills, its analyser reads and
// the look-back cache keeps. A buffer is handed out as a BlockRef, a counted handle; it goes back to the
// pool when its last handle is gone. So a block is read once into a buffer and then analysed and kept
// for look-back in place, never copied, and no buffer is filled again while anyone still holds it.
//
// The buffers are the pages of one memory file, so that a buffer can also be mapped, read-only, at
// another address (MapInto): the look-back cache lines the buffers it holds up there as one array.
// A buffer's pages are made the first time it is handed out and kept for the pool's life.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/ScanItem.h"

class BlockPool;

class BlockRef {
public:
    BlockRef() = default;
    BlockRef(const BlockRef& other);
    BlockRef(BlockRef&& other) noexcept;
    BlockRef& operator=(BlockRef other) noexcept;
    ~BlockRef();

    explicit operator bool() const { return m_pool != nullptr; }
    // kBlockBytes of the buffer, writable through every handle (only the reader writes, before it shares
    // the block).
    uint8_t* Data() const;
    BlockPool* Pool() const { return m_pool; }
    uint32_t Index() const { return m_index; }

private:
    friend class BlockPool;
    BlockRef(BlockPool* pool, uint32_t index) : m_pool(pool), m_index(index) {}

    BlockPool* m_pool = nullptr;
    uint32_t m_index = 0;
};

class BlockPool {
public:
    // Reserves room for `capacity` buffers (throws std::bad_alloc when the system refuses).
    explicit BlockPool(uint32_t capacity);
    ~BlockPool();  // every handle must be gone
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    uint32_t Capacity() const { return m_capacity; }
    // A free buffer, waiting while none is free; an empty handle once `stop` is requested.
    BlockRef Take(std::stop_token stop = {});
    // Buffers no handle refers to.
    uint32_t FreeCount() const;
    // Maps buffer `index` read-only at `address` (page-aligned, inside a reservation of the caller),
    // replacing what was mapped there. Throws std::bad_alloc when the system refuses.
    void MapInto(uint8_t* address, uint32_t index) const;

private:
    friend class BlockRef;
    uint8_t* BufferData(uint32_t index) const { return m_base + uint64_t(index) * kBlockBytes; }
    void AddRef(uint32_t index) { m_refs[index].fetch_add(1, std::memory_order_relaxed); }
    void Release(uint32_t index);

    const uint32_t m_capacity;
    int m_fd = -1;
    uint8_t* m_base = nullptr;
    std::unique_ptr<std::atomic<uint32_t>[]> m_refs;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_freed;
    std::vector<uint32_t> m_free;  // the most recently freed last: its pages are the likeliest warm
    std::vector<bool> m_made;      // whether a buffer's pages have been made
};
