#pragma once
// BlockPool: a fixed number of 8 MiB block buffers that the scan's reader fills, its analyser reads and
// the look-back cache keeps. A buffer is handed out as a BlockRef, a counted handle; it goes back to the
// pool when its last handle is gone. So a block is read once into a buffer and then analysed and kept
// for look-back in place, never copied, and no buffer is filled again while anyone still holds it.
//
// The buffers are anonymous memory in huge pages where the system gives them: the reader's copy and the
// analysers' first look at each sector then cost no more than a walk over memory, where small pages cost
// a page-table lookup (on some virtual machines a trip to the host) every 4 KiB. A buffer lives in
// one of many 8 MiB slots of one address range. A buffer stays in its slot while it is filled and
// analysed; only when the look-back cache keeps it is it moved, with its pages and contents, to the slot
// after the one the cache's block before it went to (by the cache as it takes it, or, in a scan whose
// every block the cache keeps, by the reader before it fills it): the blocks the cache keeps one after
// the other read as one array where they are. A scan that keeps no block (most of the time on data
// without files) moves nothing: each move costs page-table work on every thread's processor.
//
// Which free buffer is handed out: the one freed most recently among those whose pages are made, so
// that the scan's working set stays as small as what it holds at one time. A buffer's pages are made
// the first time it is handed out and kept for the pool's life.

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
    // Slots of the address range by default. After the last one the next buffer placed goes to the
    // first again, so blocks placed across that turn do not read as one array.
    static constexpr uint32_t kSlots = 4096;

    // Reserves room for `capacity` buffers in `slots` slots, at least twice the capacity (throws
    // std::bad_alloc otherwise, or when the system refuses).
    explicit BlockPool(uint32_t capacity, uint32_t slots = kSlots);
    ~BlockPool();  // every handle must be gone
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    uint32_t Capacity() const { return m_capacity; }
    // A free buffer, waiting while none is free; an empty handle once `stop` is requested.
    BlockRef Take(std::stop_token stop = {});
    // Moves a held buffer, contents and all, to the slot after the one the last buffer placed went to,
    // unless another buffer is in that slot (after a turn of the range): then it stays. Every handle
    // sees the new place; a pointer taken from Data() before is no longer valid. Only for the holder of
    // a buffer that no other thread reads meanwhile.
    void PlaceNext(const BlockRef& block);
    // Buffers no handle refers to.
    uint32_t FreeCount() const;

private:
    friend class BlockRef;
    uint8_t* BufferData(uint32_t index) const { return m_address[index]; }
    void AddRef(uint32_t index) { m_refs[index].fetch_add(1, std::memory_order_relaxed); }
    void Release(uint32_t index);
    size_t PickFree() const;
    void MoveToNextSlot(uint32_t index);
    uint8_t* Slot(uint32_t slot) const { return m_range + uint64_t(slot) * kBlockBytes; }

    const uint32_t m_capacity;
    const uint32_t m_slots;
    void* m_mapping = nullptr;  // the range as mapped, before alignment
    size_t m_mappingBytes = 0;
    uint8_t* m_range = nullptr;  // m_slots slots, aligned to a huge page
    std::unique_ptr<std::atomic<uint32_t>[]> m_refs;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_freed;
    std::vector<uint32_t> m_free;     // the most recently freed last
    std::vector<bool> m_made;         // whether a buffer's pages have been made
    std::vector<uint8_t*> m_address;  // of each buffer: the slot it is in (written under m_mutex)
    uint32_t m_nextSlot = 0;          // where the next buffer placed goes
};

}  // namespace belkor
