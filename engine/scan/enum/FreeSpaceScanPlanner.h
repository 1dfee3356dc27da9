#pragma once
// FreeSpaceScanPlanner: for a scan of a volume's free space, limits the sector scan to the 8 MiB blocks
// that hold at least one free cluster of the volume's allocation bitmap. Without a usable bitmap the
// region map is left alone and the whole region is scanned.

#include <cstdint>
#include <vector>

#include "core/DiskReader.h"
#include "core/PartInfo.h"
#include "scan/ScanRegionMap.h"

namespace belkor {

class FreeSpaceScanPlanner {
public:
    FreeSpaceScanPlanner(DiskReader& reader, ScanRegionMap& regionMap)
        : m_reader(reader), m_regionMap(regionMap) {}

    // Reads the allocation bitmap of the volume whose boot sector is at lba and plans the region
    // [lba, lba + sectorCount) from it. False (nothing changed) when there is no usable bitmap.
    bool Plan(uint64_t lba, uint64_t sectorCount);
    // The second half of Plan, from a bitmap already read: the region map becomes listed-only, with
    // the blocks that hold free clusters as its list (possibly none: then nothing is read).
    bool PlanFromBitmap(VolumeAllocationBitmap bitmap, uint64_t lba, uint64_t sectorCount);

    bool IsPlanned() const { return m_planned != 0; }
    const VolumeAllocationBitmap& Bitmap() const { return m_bitmap; }

private:
    DiskReader& m_reader;
    ScanRegionMap& m_regionMap;
    VolumeAllocationBitmap m_bitmap;
    uint8_t m_planned = 0;
};

// The bitmap has clusters, a cluster size and a bit for every cluster.
bool IsUsableAllocationBitmap(const VolumeAllocationBitmap& bitmap);

// First LBAs, ascending, of the blocks from the one holding lba up to the region's end (lba +
// sectorCount) that hold at least one free cluster. Blocks before the bitmap's first LBA and clusters
// beyond its cluster count are never looked at.
std::vector<uint64_t> FreeSpaceBlocks(const VolumeAllocationBitmap& bitmap, uint64_t lba,
                                      uint64_t sectorCount);

}  // namespace belkor
