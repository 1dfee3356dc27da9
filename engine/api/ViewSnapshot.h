#pragma once
// View snapshots: the immutable published state of one partition view. Readers copy the snapshot's
// handle under the view's publish mutex and then read it without any lock, so a query never waits
// for a tick and sees one consistent state.
//
// Node states live in blocks of 1024 entries and child lists in blocks of 1024 list handles; a publish
// copies only the blocks that hold changed ids and shares every other block with the snapshot before.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/ScanPreview.h"

namespace belkor {

// The published state of one node; all zero for a node never published.
struct NodeStatusEntry {
    uint32_t parent = 0;
    uint64_t visibleFiles = 0;
    uint64_t visibleBytes = 0;
    uint64_t visibleChecked = 0;
    uint64_t allChecked = 0;
    uint8_t visible = 0;
    uint8_t isFolder = 0;
    uint8_t linked = 0;
    uint8_t checked = 0;

    bool IsZero() const {
        return parent == 0 && visibleFiles == 0 && visibleBytes == 0 && visibleChecked == 0 &&
               allChecked == 0 && visible == 0 && isFolder == 0 && linked == 0 && checked == 0;
    }
};

struct ScanPreview::ReadBlock {
    static constexpr uint32_t kSize = 1024;
    std::array<NodeStatusEntry, kSize> entries{};
};

// The three child lists of 1024 ids; a folder without entries in a list holds no vector for it.
struct ScanPreview::ListBlock {
    using Ids = std::shared_ptr<const std::vector<uint32_t>>;
    std::array<std::array<Ids, 3>, ReadBlock::kSize> lists;  // [id % 1024][ListKind]
};

struct ScanPreview::ReadView {
    std::vector<std::shared_ptr<const ReadBlock>> blocks;  // slot = id / 1024; empty: never published
    std::vector<std::shared_ptr<const ListBlock>> listBlocks;
    uint32_t recordCount = 0;

    // The entry of the id, or null when its block was never published.
    const NodeStatusEntry* Entry(uint32_t id) const {
        const uint32_t slot = id / ReadBlock::kSize;
        if (slot >= blocks.size() || !blocks[slot]) return nullptr;
        return &blocks[slot]->entries[id % ReadBlock::kSize];
    }
    // The id's list of that kind, or null when it has none.
    const std::vector<uint32_t>* List(uint32_t id, ListKind kind) const {
        const uint32_t slot = id / ReadBlock::kSize;
        if (slot >= listBlocks.size() || !listBlocks[slot]) return nullptr;
        return listBlocks[slot]->lists[id % ReadBlock::kSize][kind].get();
    }
};

}  // namespace belkor
