#pragma once
// The rebuild of FAT16 and FAT32 volumes whose boot sector and tables are lost. Every subdirectory's first
// sector names its own first cluster (".") and its parent's (".."); cluster c of a volume lies at
// D + (c - 2) × s, with D the LBA of cluster 2 and s the sectors per cluster, so every directory start is
// one equation in D and s. The pairs that several starts agree on become volumes, read from the
// directories at the places the pair predicts. No FAT is read: a file's data is taken as one contiguous
// run from its first cluster.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/DirSectorRecords.h"
#include "core/PartInfo.h"
#include "core/VolumeFormatReaders.h"
#include "core/ScanItem.h"

namespace belkor {

class DiskReader;

struct FatDirCandidate {
    uint64_t lba = 0;
    const FatDirSectorInfo* info = nullptr;  // borrowed from the scan item
};

struct FatDataStartHypothesis {
    uint64_t dataStart = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t votes = 0;
};

struct FatVolumeHypothesis {
    uint64_t dataStart = 0;
    uint32_t sectorsPerCluster = 0;
    std::vector<FatDirCandidate> starts;  // directory starts on the pair's grid
    std::vector<FatDirCandidate> others;  // further directory sectors at or above the data start
    // A FAT16 root directory: it lies outside the data area, just below it. 0 sectors when none was seen.
    uint64_t rootLba = 0;
    uint32_t rootSectors = 0;
};

// The most sectors below the data area searched for a FAT16 root directory (16384 entries).
inline constexpr uint32_t kMaxFatRootSectors = 1024;

// The (data start, sectors per cluster) pairs that enough directory starts agree on, most votes first.
std::vector<FatDataStartHypothesis> VoteFatDataStart(const std::vector<FatDirCandidate>& starts);

// The volumes of the accepted pairs: the starts on each pair's grid (three at least), the other sectors
// (and unmatched starts) of the nearest volume below them, and each volume's FAT16 root directory among
// `rootSectors` (sectors that start a root with a label, or hold other entries), when one lies just below
// its data area.
std::vector<FatVolumeHypothesis> MatchFatVolumes(const std::vector<FatDirCandidate>& starts,
                                                 const std::vector<FatDataStartHypothesis>& accepted,
                                                 const std::vector<FatDirCandidate>& others,
                                                 const std::vector<FatDirCandidate>& rootSectors);

// The volume of one hypothesis, or null when it holds no file and nothing but its root and lost-path
// folder.
std::unique_ptr<PartInfo> BuildFatVolume(DiskReader* reader, const FatVolumeHypothesis& hypothesis,
                                         const VolumeFormatReaders& readers);

}  // namespace belkor
