#pragma once
// ScanOutput: what a scan publishes while it runs — progress counters, the list of partitions, and the
// devices it read, as they were opened, each with the record of its sectors known to fail that every
// reader of it in the run shares (the scan's, and the readers of the files found).
//
// The partition list is an immutable snapshot replaced whole (copy-on-write): readers on any thread
// take the current snapshot under a lock held only for the pointer copy, and keep it as long as they
// like. A partition's index in the list is its index across the engine's interface.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/PartInfo.h"
#include "core/SectorRuns.h"
#include "storage/DeviceIdentity.h"

namespace belkor {

class ScanOutput {
public:
    using PartitionList = std::vector<std::shared_ptr<PartInfo>>;
    using Snapshot = std::shared_ptr<const PartitionList>;

    ScanOutput();

    Snapshot Partitions() const;
    void AddPartition(std::shared_ptr<PartInfo> part);
    void RemovePartition(const PartInfo* part);

    // Every device or image the scan has read, each once, in the order they were opened. Adding one gives
    // its record of the sectors known to fail (DiskReader::ShareKnownBad).
    std::shared_ptr<SectorRuns> AddScannedDevice(const storage::DeviceIdentity& device);
    std::vector<storage::DeviceIdentity> ScannedDevices() const;
    // The record of a device the scan read; none for another device.
    std::shared_ptr<SectorRuns> KnownBadOf(const storage::DeviceIdentity& device) const;

    std::atomic<uint64_t> analysedSectors{0};
    std::atomic<uint64_t> totalSectors{0};
    std::atomic<uint64_t> foundFiles{0};
    std::atomic<uint64_t> partitionCount{0};

private:
    // Publishes next when the list is still `expected`; false when another publish came first.
    bool Publish(const Snapshot& expected, Snapshot next);

    mutable std::mutex m_mutex;
    Snapshot m_partitions;
    std::vector<storage::DeviceIdentity> m_scannedDevices;   // guarded by m_mutex
    std::vector<std::shared_ptr<SectorRuns>> m_knownBad;     // of each scanned device; guarded by m_mutex
};

}  // namespace belkor
