/*
 * One mutex guards a ring of slots: Push fills the slot behind the last queued block, Pop empties
 * the one at m_head, and each wakes the other side through its own condition variable. Setup has
 * to come first, as TakeBuffer gives nothing without a pool.
 */
#include "scan/ScanBlockQueue.h"

namespace belkor {

void ScanBlockQueue::Setup(BlockPool& pool) {
    std::lock_guard lock(m_mutex);
    for (ScanBlock& b : m_ring) b = ScanBlock();
    m_head = m_count = 0;
    m_closed = false;
    m_pool = &pool;
    // A stop request cannot be withdrawn, so opening again after Close needs a new source.
    m_stop = std::stop_source();
}

void ScanBlockQueue::Close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_stop.request_stop();
    }
    m_notEmpty.notify_all();
    m_notFull.notify_all();
}

bool ScanBlockQueue::IsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

BlockRef ScanBlockQueue::TakeBuffer() {
    BlockPool* pool;
    std::stop_token stop;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || !m_pool) return {};
        pool = m_pool;
        stop = m_stop.get_token();
    }
    // Waits without m_mutex, which Close needs to request the stop that ends this wait.
    return pool->Take(stop);
}

bool ScanBlockQueue::Push(ScanBlock block) {
    {
        std::unique_lock lock(m_mutex);
        m_notFull.wait(lock, [&] { return m_closed || m_count < kCapacity; });
        if (m_closed) return false;
        // Wraps round: head 6 with 3 queued writes slot 1.
        m_ring[(m_head + m_count) % kCapacity] = std::move(block);
        ++m_count;
    }
    m_notEmpty.notify_one();
    return true;
}

bool ScanBlockQueue::Pop(ScanBlock& block) {
    {
        std::unique_lock lock(m_mutex);
        m_notEmpty.wait(lock, [&] { return m_closed || m_count != 0; });
        if (m_count == 0) return false;
        block = std::move(m_ring[m_head]);
        m_ring[m_head] = ScanBlock();
        m_head = (m_head + 1) % kCapacity;
        --m_count;
    }
    m_notFull.notify_one();
    return true;
}

}  // namespace belkor
