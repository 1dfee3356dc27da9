#pragma once
// ScanPreview::PartView: the result model's view of one partition — a NodeViewRecord per node id,
// paged like the node table, the view's collector counts, its refilter state and its published
// snapshot. Every change happens under the update lock held exclusively.
//
// The view's tree is kept free of parent cycles: a node is never linked under a parent whose chain of
// linked ancestors reaches back to the node (damaged volumes do hold such cycles), so every walk up
// the tree ends; each walk is bounded by the record count as well.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "api/NodeViewRecord.h"
#include "api/ScanPreview.h"
#include "api/ViewSnapshot.h"
#include "core/RFileNodeTable.h"

namespace belkor {

class ScanPreview::PartView {
public:
    static constexpr uint32_t kNoTreeIndex = 0xFFFFFFFF;

    explicit PartView(std::shared_ptr<PartInfo> part);
    ~PartView();
    PartView(const PartView&) = delete;
    PartView& operator=(const PartView&) = delete;

    // The record of an id, or null when its page was never allocated (or the id has no slot).
    NodeViewRecord* Record(uint32_t id) const;
    // The record of an id, allocating its page; null only for ids without a slot.
    NodeViewRecord* Ensure(uint32_t id);

    // Notes a change of the record for the next publish.
    void Mark(uint32_t id, NodeViewRecord& rec, uint8_t bits) {
        if ((rec.dirty & bits) == bits) return;
        if (rec.dirty == 0) dirtyIds.push_back(id);
        rec.dirty |= bits;
    }

    // Adds a child to one of the owner's lists (once) and marks the list.
    void AppendToList(uint32_t owner, ListKind kind, uint32_t member);
    // Takes a child out of one of the owner's lists; marks the list when it changed.
    void RemoveFromList(uint32_t owner, ListKind kind, uint32_t member);
    // Puts the owner's sub-folder or visible-file list back into the order of its complete child list
    // (the order the children were found in) when filters brought members back out of that order.
    void KeepChildOrder(NodeViewRecord& owner, ListKind kind);

    // Adds or subtracts a contribution along the chain of ancestors from `start`, keeping the
    // sub-folder lists in step with the visible-files counts. Subtraction stops at 0.
    void AdjustAncestorCounts(uint32_t start, const Contribution& delta, bool add);
    // Whether linking `id` under `parent` would close a cycle of linked records.
    bool WouldCycle(uint32_t id, uint32_t parent) const;
    // Clears bit `position` of every record's collector mask.
    void ClearCollectorBit(int position);

    const std::shared_ptr<PartInfo> part;  // keeps the record alive, so its address keys no other view

    std::shared_mutex updateLock;
    uint32_t nodeCursor = 0;   // every id below it has been taken in
    uint32_t recordCount = 0;  // one more than the highest id whose record was ever needed
    std::array<uint64_t, kCollectorSlots> collectorCounts{};
    uint32_t refilterCursor = 0;
    bool refiltering = false;
    uint64_t targetGeneration = 0;
    uint64_t doneGeneration = 0;
    std::vector<uint32_t> dirtyIds;                              // ids whose record has dirty bits
    std::unordered_map<uint32_t, std::vector<uint32_t>> parked;  // missing parent -> waiting ids
    // What this view has put into the model's totals, taken back when the partition leaves.
    uint64_t foundFiles = 0;
    uint64_t foundBytes = 0;
    uint64_t checkedBytes = 0;
    bool dropped = false;  // the partition left the scan: the view no longer changes

    std::atomic<uint32_t> treeIndex{kNoTreeIndex};
    std::array<std::atomic<uint64_t>, kCollectorSlots> publishedCounts{};

    std::mutex publishMutex;  // guards only the snapshot handle
    std::shared_ptr<const ReadView> snapshot;

    std::shared_ptr<const ReadView> Snapshot() {
        std::lock_guard lock(publishMutex);
        return snapshot;
    }

private:
    IdList& ListOf(NodeViewRecord& owner, ListKind kind);
    static uint32_t& PosOf(NodeViewRecord& member, ListKind kind) {
        return kind == kChildList ? member.childPos : member.listPos;
    }
    void Squeeze(IdList& list, ListKind kind);

    std::array<std::unique_ptr<NodeViewRecord[]>, RFileNodeTable::kPageCount> m_pages;
};

}  // namespace belkor
