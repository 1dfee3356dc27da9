/*
 * Changes the partition list by copying the current snapshot, editing the copy and swapping it in.
 * If another writer was faster, the failed exchange loads the newer list into `current` and the
 * loop starts again from it, so no change is lost. The count is stored after the swap and can
 * briefly lag behind the list.
 */
#include "core/scan/ScanOutput.h"

#include <algorithm>

// Starts with an empty list, not a null pointer, because both writers dereference the snapshot.
ScanOutput::ScanOutput() : m_partitions(std::make_shared<const PartitionList>()) {}

void ScanOutput::AddPartition(std::shared_ptr<PartInfo> part) {
    if (!part) return;
    Snapshot current = m_partitions.load();
    for (;;) {
        auto next = std::make_shared<PartitionList>(*current);
        // Copied, not moved, since a retry needs `part` again.
        next->push_back(part);
        const size_t length = next->size();
        if (m_partitions.compare_exchange_weak(current, Snapshot(std::move(next)))) {
            partitionCount.store(length);
            return;
        }
    }
}

void ScanOutput::RemovePartition(const PartInfo* part) {
    Snapshot current = m_partitions.load();
    for (;;) {
        auto next = std::make_shared<PartitionList>(*current);
        auto removed =
            std::remove_if(next->begin(), next->end(), [&](const auto& p) { return p.get() == part; });
        // Nothing to remove, so no new snapshot is published.
        if (removed == next->end()) return;
        next->erase(removed, next->end());
        const size_t length = next->size();
        if (m_partitions.compare_exchange_weak(current, Snapshot(std::move(next)))) {
            partitionCount.store(length);
            return;
        }
    }
}
