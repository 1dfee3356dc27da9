/*
 * Keeps the scan's devices and its partition list behind one mutex. AddPartition and
 * RemovePartition take a snapshot, edit a private copy outside the lock and hand it to Publish,
 * starting over from a fresh snapshot when another publish came first. Devices and their
 * bad-sector records sit in two vectors matched by index, so both grow together.
 */
#include "core/ScanOutput.h"

#include <algorithm>

namespace belkor {

ScanOutput::ScanOutput() : m_partitions(std::make_shared<const PartitionList>()) {}

std::shared_ptr<SectorRuns> ScanOutput::AddScannedDevice(const storage::DeviceIdentity& device) {
    std::lock_guard lock(m_mutex);
    // A device added again gets the record it already has, not a second one.
    for (size_t i = 0; i < m_scannedDevices.size(); ++i)
        if (m_scannedDevices[i].SameAs(device)) return m_knownBad[i];
    m_scannedDevices.push_back(device);
    return m_knownBad.emplace_back(std::make_shared<SectorRuns>());
}

std::shared_ptr<SectorRuns> ScanOutput::KnownBadOf(const storage::DeviceIdentity& device) const {
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_scannedDevices.size(); ++i)
        if (m_scannedDevices[i].SameAs(device)) return m_knownBad[i];
    return nullptr;
}

std::vector<storage::DeviceIdentity> ScanOutput::ScannedDevices() const {
    std::lock_guard lock(m_mutex);
    return m_scannedDevices;
}

ScanOutput::Snapshot ScanOutput::Partitions() const {
    std::lock_guard lock(m_mutex);
    return m_partitions;
}

bool ScanOutput::Publish(const Snapshot& expected, Snapshot next) {
    const size_t length = next->size();
    {
        std::lock_guard lock(m_mutex);
        // Comparing pointers is enough: the caller still holds expected, so no newer list can have
        // its address.
        if (m_partitions != expected) return false;
        m_partitions = std::move(next);
    }
    partitionCount.store(length);
    return true;
}

void ScanOutput::AddPartition(std::shared_ptr<PartInfo> part) {
    if (!part) return;
    for (;;) {
        const Snapshot current = Partitions();
        auto next = std::make_shared<PartitionList>(*current);
        // Copied rather than moved, because a lost race pushes the same part again.
        next->push_back(part);
        if (Publish(current, std::move(next))) return;
    }
}

void ScanOutput::RemovePartition(const PartInfo* part) {
    for (;;) {
        const Snapshot current = Partitions();
        auto next = std::make_shared<PartitionList>(*current);
        auto removed =
            std::remove_if(next->begin(), next->end(), [&](const auto& p) { return p.get() == part; });
        if (removed == next->end()) return;
        next->erase(removed, next->end());
        if (Publish(current, std::move(next))) return;
    }
}

}  // namespace belkor
