#include "scan/ScanBlockQueue.h"

void ScanBlockQueue::Setup() {
    std::lock_guard lock(m_mutex);
    if (m_blocks.empty()) {
        std::vector<ScanBlock> blocks(kCapacity + 2);
        for (ScanBlock& b : blocks) b.data.reset(new uint8_t[kBlockBytes]);
        m_blocks = std::move(blocks);
    }
    m_free.clear();
    for (ScanBlock& b : m_blocks) m_free.push_back(&b);
    m_queued.clear();
    m_filling = m_analysing = nullptr;
    m_closed = false;
}

void ScanBlockQueue::Close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_notEmpty.notify_all();
    m_notFull.notify_all();
}

bool ScanBlockQueue::IsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

ScanBlock* ScanBlockQueue::BeginPush() {
    std::unique_lock lock(m_mutex);
    m_notFull.wait(lock, [&] { return m_closed || !m_free.empty(); });
    if (m_closed || m_free.empty()) return nullptr;
    m_filling = m_free.back();
    m_free.pop_back();
    return m_filling;
}

bool ScanBlockQueue::EndPush() {
    bool queued = false;
    {
        std::unique_lock lock(m_mutex);
        if (!m_filling) return false;
        m_notFull.wait(lock, [&] { return m_closed || m_queued.size() < kCapacity; });
        if (m_closed) {
            m_free.push_back(m_filling);
        } else {
            m_queued.push_back(m_filling);
            queued = true;
        }
        m_filling = nullptr;
    }
    if (queued) m_notEmpty.notify_one();
    return queued;
}

ScanBlock* ScanBlockQueue::BeginPop() {
    ScanBlock* block;
    {
        std::unique_lock lock(m_mutex);
        m_notEmpty.wait(lock, [&] { return m_closed || !m_queued.empty(); });
        if (m_queued.empty()) return nullptr;
        block = m_analysing = m_queued.front();
        m_queued.pop_front();
    }
    m_notFull.notify_all();  // room in the queue
    return block;
}

void ScanBlockQueue::EndPop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_analysing) return;
        m_free.push_back(m_analysing);
        m_analysing = nullptr;
    }
    m_notFull.notify_all();  // the reader may wait for a free block or for room in the queue
}
