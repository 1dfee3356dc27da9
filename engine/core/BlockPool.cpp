#include "core/BlockPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <utility>

namespace belkor {

BlockRef::BlockRef(const BlockRef& other) : m_pool(other.m_pool), m_index(other.m_index) {
    if (m_pool) m_pool->AddRef(m_index);
}

BlockRef::BlockRef(BlockRef&& other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr)), m_index(other.m_index) {}

BlockRef& BlockRef::operator=(BlockRef other) noexcept {
    std::swap(m_pool, other.m_pool);
    std::swap(m_index, other.m_index);
    return *this;
}

BlockRef::~BlockRef() {
    if (m_pool) m_pool->Release(m_index);
}

uint8_t* BlockRef::Data() const {
    return m_pool ? m_pool->BufferData(m_index) : nullptr;
}

namespace {
constexpr size_t kHugePageBytes = 2u << 20;
}  // namespace

// The range is address space only; a slot is memory while a buffer is in it. Slots are whole huge
// pages, so buffers move as huge pages.
BlockPool::BlockPool(uint32_t capacity, uint32_t slots)
    : m_capacity(capacity),
      m_slots(slots),
      m_refs(new std::atomic<uint32_t>[capacity]),
      m_made(capacity, false),
      m_address(capacity, nullptr) {
    static_assert(kBlockBytes % kHugePageBytes == 0);
    if (capacity > slots / 2) throw std::bad_alloc();
    m_mappingBytes = size_t(slots) * kBlockBytes + kHugePageBytes;
    m_mapping = mmap(nullptr, m_mappingBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m_mapping == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<uintptr_t>(m_mapping);
    m_range = static_cast<uint8_t*>(m_mapping) + ((kHugePageBytes - at % kHugePageBytes) % kHugePageBytes);
    m_free.reserve(capacity);
    for (uint32_t i = capacity; i > 0; --i) {
        m_refs[i - 1].store(0, std::memory_order_relaxed);
        m_address[i - 1] = Slot(i - 1);
        m_free.push_back(i - 1);
    }
    const size_t bytes = size_t(capacity) * kBlockBytes;
    if (mmap(m_range, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
             -1, 0) == MAP_FAILED) {
        munmap(m_mapping, m_mappingBytes);
        throw std::bad_alloc();
    }
    madvise(m_range, bytes, MADV_HUGEPAGE);  // where the system allows them; moves keep it
    m_nextSlot = capacity % slots;
}

BlockPool::~BlockPool() {
    munmap(m_mapping, m_mappingBytes);
}

size_t BlockPool::PickFree() const {
    for (size_t i = m_free.size(); i > 0; --i)
        if (m_made[m_free[i - 1]]) return i - 1;
    return m_free.size() - 1;
}

// To the next slot that no other buffer is in, with its pages; the slot it leaves becomes address
// space only again. Where the system cannot move it the buffer stays where it is.
void BlockPool::MoveToNextSlot(uint32_t index) {
    uint8_t* to = Slot(m_nextSlot);
    m_nextSlot = (m_nextSlot + 1) % m_slots;
    uint8_t* from = m_address[index];
    for (uint32_t other = 0; other < m_capacity; ++other)
        if (other != index && m_address[other] == to) return;  // only after a turn of the range
    if (to == from) return;
    if (mremap(from, kBlockBytes, kBlockBytes, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to) ==
        MAP_FAILED)
        return;
    m_address[index] = to;
    mmap(from, kBlockBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

void BlockPool::PlaceNext(const BlockRef& block) {
    if (block.m_pool != this) return;
    std::lock_guard lock(m_mutex);
    MoveToNextSlot(block.m_index);
}

BlockRef BlockPool::Take(std::stop_token stop) {
    uint32_t index;
    bool make;
    {
        std::unique_lock lock(m_mutex);
        if (!m_freed.wait(lock, stop, [&] { return !m_free.empty(); })) return {};
        const size_t at = PickFree();
        index = m_free[at];
        m_free.erase(m_free.begin() + std::ptrdiff_t(at));
        make = !m_made[index];
        m_made[index] = true;
    }
    m_refs[index].store(1, std::memory_order_relaxed);
    // The pages of a new buffer are made in one call rather than one fault at a time; where the system
    // cannot, the first writes make them.
    if (make) madvise(BufferData(index), kBlockBytes, MADV_POPULATE_WRITE);
    return BlockRef(this, index);
}

uint32_t BlockPool::FreeCount() const {
    std::lock_guard lock(m_mutex);
    return uint32_t(m_free.size());
}

void BlockPool::Release(uint32_t index) {
    if (m_refs[index].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(index);
    }
    m_freed.notify_one();
}

}  // namespace belkor
