#pragma once
// The rebuild of exFAT volumes whose boot sector, FAT or root directory is lost. Cluster c of a volume
// lies at H + (c - 2) × s, with H the LBA of cluster 2 (the cluster heap start) and s the sectors per
// cluster. The directory sectors the scan found give s (the size of their directory) and, through the
// first clusters their entries name, H: matched against complete carved files of the same type and size,
// against other directory sectors, or against the directory's own clusters. Each inferred volume is then
// walked from the directories that lie on its cluster grid.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/PartInfo.h"
#include "core/VolumeFormatReaders.h"
#include "core/ScanItem.h"

namespace belkor {

class DiskReader;

struct ExfatDirCandidate {
    uint64_t lba = 0;
    uint32_t sectorKind = 0;     // ExfatDirSectorInfo kind
    uint32_t clusterBytes = 0;   // the directory size seen, a power of two from 512 to 16 MiB; 0 when none
    uint32_t lowestCluster = 0;  // lowest first cluster of the sector's entry sets, 0 when none
    uint32_t earliestTime = 0;   // earliest creation time of its file entries, 0 when none
};

// Complete carved files by (type id in the low 16 bits | size << 16): their first LBAs in item order.
using CarvedFileIndex = std::unordered_map<uint64_t, std::vector<uint64_t>>;

struct ExfatVolumeHypothesis {
    uint64_t heapStart = 0;
    uint32_t sectorsPerCluster = 0;
    std::vector<ExfatDirCandidate> directories;  // sorted by LBA, no LBA twice
};

// Whether a file type takes part in matching directory entries with carved files.
bool IsExfatMatchingType(uint32_t typeId);

uint64_t CarvedFileKey(uint32_t typeId, uint64_t size);

// The usable exFAT directory-sector candidates of `items`, sorted by LBA.
std::vector<ExfatDirCandidate> CollectExfatDirCandidates(const std::vector<ScanItem>& items);

// The complete carved files of the matching types among `items`.
CarvedFileIndex IndexCarvedFiles(const std::vector<ScanItem>& items);

void InferExfatVolumes(DiskReader* reader, const std::vector<ExfatDirCandidate>& candidates,
                       const CarvedFileIndex& carved, const VolumeFormatReaders& readers,
                       std::vector<ExfatVolumeHypothesis>& out);

bool IsOnClusterGrid(uint64_t lba, uint64_t heapStart, uint32_t sectorsPerCluster);

// The volume of one hypothesis, or null when it holds no file and nothing but its root and lost-path
// folder.
std::unique_ptr<PartInfo> BuildExfatVolume(DiskReader* reader, const ExfatVolumeHypothesis& hypothesis,
                                           const VolumeFormatReaders& readers);

}  // namespace belkor
