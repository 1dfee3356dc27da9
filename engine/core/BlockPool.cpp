#include "core/BlockPool.h"

#include <sys/mman.h>
#include <unistd.h>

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

BlockPool::BlockPool(uint32_t capacity, uint32_t lead)
    : m_capacity(capacity),
      m_refs(new std::atomic<uint32_t>[capacity]),
      m_made(capacity, false),
      m_handedOut(lead + 1, 0),
      m_takenAt(capacity, 0) {
    const size_t bytes = size_t(capacity) * kBlockBytes;
    m_fd = memfd_create("corvane-blocks", MFD_CLOEXEC);
    if (m_fd < 0) throw std::bad_alloc();
    uint8_t* base = nullptr;
    if (ftruncate(m_fd, off_t(bytes)) == 0) {
        void* reserved =
            mmap(nullptr, 2 * bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserved != MAP_FAILED) {
            auto* r = static_cast<uint8_t*>(reserved);
            if (mmap(r, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_fd, 0) != MAP_FAILED &&
                mmap(r + bytes, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_fd, 0) != MAP_FAILED)
                base = r;
            else
                munmap(reserved, 2 * bytes);
        }
    }
    if (!base) {
        close(m_fd);
        throw std::bad_alloc();
    }
    m_base = base;
    m_free.reserve(capacity);
    for (uint32_t i = capacity; i > 0; --i) {
        m_refs[i - 1].store(0, std::memory_order_relaxed);
        m_free.push_back(i - 1);
    }
}

BlockPool::~BlockPool() {
    munmap(m_base, 2 * size_t(m_capacity) * kBlockBytes);
    close(m_fd);
}

size_t BlockPool::PickFree() const {
    const size_t history = m_handedOut.size();
    const uint32_t last = m_takes ? m_handedOut[(m_takes - 1) % history] : m_capacity - 1;
    // The buffer handed out `history` takes ago, if it has not been handed out again since.
    const uint32_t old = m_handedOut[m_takes % history];
    const bool keeping = m_takes >= history && m_takenAt[old] == m_takes - history && m_refs[old].load() != 0;
    const uint32_t next = (last + 1) % m_capacity;
    size_t nextAt = SIZE_MAX, madeAt = SIZE_MAX;
    for (size_t i = 0; i < m_free.size(); ++i) {
        if (m_free[i] == next) nextAt = i;
        if (m_made[m_free[i]]) madeAt = i;
    }
    if (nextAt != SIZE_MAX && (keeping || madeAt == SIZE_MAX)) return nextAt;
    if (madeAt != SIZE_MAX) return madeAt;
    return m_free.size() - 1;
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
        m_takenAt[index] = m_takes;
        m_handedOut[m_takes++ % m_handedOut.size()] = index;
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

void BlockPool::MapInto(uint8_t* address, uint32_t index) const {
    if (mmap(address, kBlockBytes, PROT_READ, MAP_SHARED | MAP_FIXED, m_fd,
             off_t(uint64_t(index) * kBlockBytes)) == MAP_FAILED)
        throw std::bad_alloc();
}

}  // namespace belkor
