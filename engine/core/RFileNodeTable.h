#pragma once
// RFileNodeTable: the paged array of one partition's nodes, indexed by node id.
//
// Pages grow with the id: page 0 holds ids 0-1999, page 1 2000-9999, page 2 10000-49999 and every
// further page 100000 ids, 1024 pages in all. A page is allocated whole on its first store and kept
// until the table dies, so a node's address never changes.
//
// One engine thread writes a table at a time. Readers on other threads load the next id (acquire)
// and read only ids below it: a node is completely written before the next id is raised past it
// (release), and a page pointer goes from null to its page exactly once. In-place edits after that
// follow the sharing rule of RFileNode.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "belkor/RFileNode.h"

namespace belkor {

class RFileNodeTable {
public:
    static constexpr uint32_t kPageCount = 1024;
    static constexpr uint32_t kMaxId = 50000u + (kPageCount - 3) * 100000u - 1;  // last id of page 1023

    RFileNodeTable() = default;
    ~RFileNodeTable() { FreePages(); }
    RFileNodeTable(const RFileNodeTable&) = delete;
    RFileNodeTable& operator=(const RFileNodeTable&) = delete;

    static bool Locate(uint32_t id, uint32_t& page, uint32_t& slot);
    static uint32_t PageSize(uint32_t page);
    static uint32_t PageFirstId(uint32_t page);

    // The slot of an id, or null when the id has no slot or its page is not allocated.
    RFileNode* At(uint32_t id) const;
    // The node when it is live, else null.
    RFileNode* Find(uint32_t id) const;
    // Moves the node into the slot of its id; returns the id, or 0 when the id has no slot.
    uint32_t Store(RFileNode&& node);

    uint32_t LiveCount() const { return m_liveCount.load(std::memory_order_acquire); }
    uint32_t NextId() const { return m_nextId.load(std::memory_order_acquire); }
    // Keeps the live count in step when an in-place edit changes a node's liveness.
    void AdjustLiveCount(int delta) {
        m_liveCount.fetch_add(static_cast<uint32_t>(delta), std::memory_order_acq_rel);
    }
    // Whether the page is allocated (readers treat an unallocated page as absent ids).
    bool HasPage(uint32_t page) const {
        return page < kPageCount && m_pages[page].load(std::memory_order_acquire);
    }

    void FreePages();

    // Calls fn(id, node) for every slot of an allocated page below `next`, in ascending id order
    // (empty slots included: callers test the kind). A function that answers bool ends the walk by
    // answering false.
    template <typename Fn>
    void ForEachSlot(uint32_t next, Fn&& fn) const {
        for (uint32_t page = 0; page < kPageCount; ++page) {
            const uint32_t first = PageFirstId(page);
            if (first >= next) return;
            RFileNode* nodes = m_pages[page].load(std::memory_order_acquire);
            if (!nodes) continue;
            const uint32_t count = std::min(next - first, PageSize(page));
            for (uint32_t i = 0; i < count; ++i) {
                if constexpr (std::is_same_v<std::invoke_result_t<Fn&, uint32_t, RFileNode&>, bool>) {
                    if (!fn(first + i, nodes[i])) return;
                } else {
                    fn(first + i, nodes[i]);
                }
            }
        }
    }

private:
    std::array<std::atomic<RFileNode*>, kPageCount> m_pages{};
    std::atomic<uint32_t> m_nextId{0};
    std::atomic<uint32_t> m_liveCount{0};
};

}  // namespace belkor
