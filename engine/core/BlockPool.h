#pragma once
// BlockPool: a fixed number of 8 MiB block buffers that the scan's reader fills, its analyser reads and
// the look-back cache keeps. A buffer is handed out as a BlockRef, a counted handle; it goes back to the
// pool when its last handle is gone. So a block is read once into a buffer and then analysed and kept
// for look-back in place, never copied, and no buffer is filled again while anyone still holds it.
//
// The buffers form a ring in one memory file that is mapped twice, back to back: buffers that follow
// one another in the ring (the last one followed by the first) read as one array (Run). A buffer can
// also be mapped, read-only, at an address of the caller's (MapInto).
//
// Which free buffer is handed out: while blocks are being kept (a buffer handed out before the last
// `lead` ones is still held: the reader and the analyser hold no more than those, so the look-back
// cache holds it), the one after the last handed out, so that blocks read one after the other lie in a
// run and the cache reads them in place. Otherwise the one freed most recently among those whose pages
// are made, so that a scan that keeps nothing uses few buffers. A buffer's pages are made the first time
// it is handed out and kept for the pool's life.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/ScanItem.h"

namespace belkor {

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
    explicit BlockPool(uint32_t capacity, uint32_t lead = 0);
    ~BlockPool();  // every handle must be gone
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    uint32_t Capacity() const { return m_capacity; }
    // A free buffer, waiting while none is free; an empty handle once `stop` is requested.
    BlockRef Take(std::stop_token stop = {});
    // Buffers no handle refers to.
    uint32_t FreeCount() const;
    // Buffer `first` and the ones after it in the ring, up to Capacity() of them, as one array.
    const uint8_t* Run(uint32_t first) const { return BufferData(first); }
    // Maps buffer `index` read-only at `address` (page-aligned, inside a reservation of the caller),
    // replacing what was mapped there. Throws std::bad_alloc when the system refuses.
    void MapInto(uint8_t* address, uint32_t index) const;

private:
    friend class BlockRef;
    uint8_t* BufferData(uint32_t index) const { return m_base + uint64_t(index) * kBlockBytes; }
    void AddRef(uint32_t index) { m_refs[index].fetch_add(1, std::memory_order_relaxed); }
    void Release(uint32_t index);
    size_t PickFree() const;

    const uint32_t m_capacity;
    int m_fd = -1;
    uint8_t* m_base = nullptr;  // the ring, then the ring again
    std::unique_ptr<std::atomic<uint32_t>[]> m_refs;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_freed;
    std::vector<uint32_t> m_free;       // the most recently freed last
    std::vector<bool> m_made;           // whether a buffer's pages have been made
    std::vector<uint32_t> m_handedOut;  // the last lead + 1 buffers handed out, a ring
    std::vector<uint64_t> m_takenAt;    // of each buffer: m_takes when it was last handed out
    uint64_t m_takes = 0;               // buffers handed out so far
};

}  // namespace belkor
