#pragma once
// ScanOutput: what a scan publishes while it runs — progress counters and the list of partitions.
//
// The partition list is an immutable snapshot replaced whole (copy-on-write, compare-and-exchange),
// so readers on any thread take the current snapshot without waiting. A partition's index in the
// list is its index across the engine's interface.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/PartInfo.h"

class ScanOutput {
public:
    using PartitionList = std::vector<std::shared_ptr<PartInfo>>;
    using Snapshot = std::shared_ptr<const PartitionList>;

    ScanOutput();

    Snapshot Partitions() const { return m_partitions.load(); }
    void AddPartition(std::shared_ptr<PartInfo> part);
    void RemovePartition(const PartInfo* part);

    std::atomic<uint64_t> analysedSectors{0};
    std::atomic<uint64_t> totalSectors{0};
    std::atomic<uint64_t> foundFiles{0};
    std::atomic<uint64_t> partitionCount{0};

private:
    std::atomic<Snapshot> m_partitions;
};
