/*
 * Turns a node id into a page and a slot by plain arithmetic, then reads or fills that slot in
 * pages allocated on demand. At and Store ask Locate first, so an id without a slot never reaches
 * a page pointer. Store works in a fixed order: page pointer, node contents, live count, and the
 * next id last.
 */
#include "core/RFileNodeTable.h"

namespace belkor {

namespace {
constexpr uint32_t kBigPageFirstId = 50000;
constexpr uint32_t kBigPageSize = 100000;
}  // namespace

uint32_t RFileNodeTable::PageSize(uint32_t page) {
    switch (page) {
        case 0:
            return 2000;
        case 1:
            return 8000;
        case 2:
            return 40000;
        default:
            return page < kPageCount ? kBigPageSize : 0;
    }
}

uint32_t RFileNodeTable::PageFirstId(uint32_t page) {
    switch (page) {
        case 0:
            return 0;
        case 1:
            return 2000;
        case 2:
            return 10000;
        default:
            return kBigPageFirstId + (page - 3) * kBigPageSize;
    }
}

bool RFileNodeTable::Locate(uint32_t id, uint32_t& page, uint32_t& slot) {
    if (id < 2000) {
        page = 0, slot = id;
    } else if (id < 10000) {
        page = 1, slot = id - 2000;
    } else if (id < kBigPageFirstId) {
        page = 2, slot = id - 10000;
    } else {
        // The last id with a slot is 102149999: 3 + 102099999 / 100000 gives page 1023, slot
        // 99999. One id more gives page 1024, which the return below refuses.
        page = 3 + (id - kBigPageFirstId) / kBigPageSize;
        slot = (id - kBigPageFirstId) % kBigPageSize;
    }
    return page < kPageCount;
}

RFileNode* RFileNodeTable::At(uint32_t id) const {
    uint32_t page, slot;
    if (!Locate(id, page, slot)) return nullptr;
    RFileNode* nodes = m_pages[page].load(std::memory_order_acquire);
    return nodes ? nodes + slot : nullptr;
}

RFileNode* RFileNodeTable::Find(uint32_t id) const {
    RFileNode* node = At(id);
    return node && node->IsLive() ? node : nullptr;
}

uint32_t RFileNodeTable::Store(RFileNode&& node) {
    const uint32_t id = node.id;
    uint32_t page, slot;
    if (!Locate(id, page, slot)) return 0;

    RFileNode* nodes = m_pages[page].load(std::memory_order_acquire);
    if (!nodes) {
        nodes = new RFileNode[PageSize(page)];  // throws std::bad_alloc before anything changes
        m_pages[page].store(nodes, std::memory_order_release);
    }

    RFileNode& target = nodes[slot];
    // Liveness is taken on both sides of the move, so replacing one live node with another leaves
    // the count alone.
    const bool wasLive = target.IsLive();
    target = std::move(node);
    const bool isLive = target.IsLive();
    if (isLive && !wasLive) AdjustLiveCount(1);
    if (!isLive && wasLive) AdjustLiveCount(-1);

    uint32_t next = m_nextId.load(std::memory_order_relaxed);
    // The mark only rises: storing id 5 when it is already 10 changes nothing. A failed exchange
    // reloads next, and the test runs again.
    while (next < id + 1 && !m_nextId.compare_exchange_weak(next, id + 1, std::memory_order_release,
                                                            std::memory_order_relaxed)) {
    }
    return id;
}

void RFileNodeTable::FreePages() {
    for (auto& page : m_pages) delete[] page.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace belkor
