#include "scan/enum/FreeSpaceScanPlanner.h"

#include <algorithm>
#include <utility>

#include "core/ScanItem.h"
#include "fs/FileSystemProbe.h"

namespace belkor {

namespace {

constexpr uint64_t kMax = ~0ull;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return b > kMax - a ? kMax : a + b;
}

// Whether any cluster of [c0, c1] is free; whole bytes of the bitmap are tested at once.
bool AnyFreeCluster(const VolumeAllocationBitmap& bitmap, uint64_t c0, uint64_t c1) {
    for (uint64_t c = c0; c <= c1;) {
        if (c % 8 == 0 && c1 - c >= 7) {
            if (bitmap.bits[c / 8] != 0xFF) return true;
            c += 8;
        } else {
            if (!bitmap.IsClusterUsed(static_cast<uint32_t>(c))) return true;
            ++c;
        }
    }
    return false;
}

}  // namespace

bool IsUsableAllocationBitmap(const VolumeAllocationBitmap& bitmap) {
    // A cluster size of 0 places no cluster anywhere, and a bitmap shorter than its cluster count would
    // read missing bits as free: either would plan a scan of the wrong blocks.
    return bitmap.clusterCount != 0 && bitmap.sectorsPerCluster != 0 && !bitmap.bits.empty() &&
           bitmap.bits.size() >= (uint64_t(bitmap.clusterCount) + 7) / 8;
}

std::vector<uint64_t> FreeSpaceBlocks(const VolumeAllocationBitmap& bitmap, uint64_t lba,
                                      uint64_t sectorCount) {
    std::vector<uint64_t> blocks;
    if (!IsUsableAllocationBitmap(bitmap)) return blocks;
    const uint64_t lba0 = bitmap.firstLba;
    const uint64_t spc = bitmap.sectorsPerCluster;
    const uint64_t clusters = bitmap.clusterCount;
    // No block past the volume's last cluster can list anything: the walk ends there whatever the
    // region says (clusters x spc fits: both are 32-bit).
    const uint64_t end = std::min(SaturatingAdd(lba, sectorCount), SaturatingAdd(lba0, clusters * spc));

    uint64_t b = BlockOf(lba);
    if (b < lba0 && lba0 - b >= kBlockSectors) b = BlockOf(lba0);  // blocks that end before LBA0
    while (b < end) {
        // Here b + 16384 > lba0, so b + 16383 - lba0 does not wrap.
        const uint64_t c0 = (std::max(b, lba0) - lba0) / spc;
        if (c0 >= clusters) break;  // ascending: no later block holds a cluster either
        const uint64_t c1 = std::min((b + (kBlockSectors - 1) - lba0) / spc, clusters - 1);
        if (AnyFreeCluster(bitmap, c0, c1)) blocks.push_back(b);
        if (b > kMax - kBlockSectors) break;
        b += kBlockSectors;
    }
    return blocks;
}

bool FreeSpaceScanPlanner::Plan(uint64_t lba, uint64_t sectorCount) {
    if (!m_reader.IsOpen()) return false;
    switch (ProbeFileSystem(&m_reader, lba)) {
        case kPartExfat:
        case kPartFat16:
        case kPartFat32:
        case kPartNtfs:
            break;
        default:
            return false;
    }
    VolumeAllocationBitmap bitmap;
    if (!ReadVolumeAllocationBitmap(&m_reader, lba, bitmap)) return false;
    return PlanFromBitmap(std::move(bitmap), lba, sectorCount);
}

bool FreeSpaceScanPlanner::PlanFromBitmap(VolumeAllocationBitmap bitmap, uint64_t lba, uint64_t sectorCount) {
    if (!IsUsableAllocationBitmap(bitmap)) return false;
    m_bitmap = std::move(bitmap);
    m_planned = 1;
    const std::vector<uint64_t> blocks = FreeSpaceBlocks(m_bitmap, lba, sectorCount);
    m_regionMap.SetListedOnly();  // even with no block listed: then nothing is read
    m_regionMap.RequestBlocks(blocks);
    return true;
}

}  // namespace belkor
