#pragma once
// ScanItemTable: the items found in each block of the scan region, one list per block, in LBA order.
//
// While the analyser runs only it touches the lists; the post-scan stages and the progress save
// read them once it has ended or is paused.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ScanItem.h"

namespace belkor {

class ScanItemTable {
public:
    using ItemList = std::vector<ScanItem>;

    // One empty slot per block of the region [start, start + count) (count 0: the block of start).
    void Setup(uint64_t start, uint64_t count);
    bool BlockIndex(uint64_t lba, size_t& index) const;

    void SetBlockItems(uint64_t lba, std::vector<ScanItem> items);
    bool GetBlockItems(uint64_t lba, std::vector<ScanItem>& out) const;
    bool FindItemAtOrBefore(uint64_t lba, ScanItem& out) const;
    bool FindItemAtOrAfter(uint64_t lba, ScanItem& out) const;
    // Merges an item found from another block into its own block's list (see the .cpp).
    void UpsertItem(uint64_t blockLba, const ScanItem& item);
    void CollectAll(std::vector<ScanItem>& out) const;
    size_t ItemCount() const;
    // Calls fn(item) for every item, block by block.
    template <typename Fn>
    void ForEachItem(Fn&& fn) const {
        for (const auto& list : m_blocks)
            if (list)
                for (const ScanItem& item : *list) fn(item);
    }

    uint64_t Base() const { return m_base; }
    size_t BlockCount() const { return m_blocks.size(); }

private:
    uint64_t m_base = 0;
    std::vector<std::shared_ptr<ItemList>> m_blocks;
};

}  // namespace belkor
