// Stages 1 and 2: the items of the scan region in one list, and sizes for the carved files whose
// parser did not measure them.

#include <algorithm>
#include <limits>

#include "core/BlockAnalysers.h"
#include "core/SectorSize.h"
#include "scan/ScanItemTable.h"
#include "scan/SignatureResults.h"
#include "scan/enum/FreeSpaceScanPlanner.h"
#include "scan/stages/PostScanStages.h"

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > kMaxU64 - b ? kMaxU64 : a + b;
}

// Sectors of a free run of clusters from the file's start at lba, up to `wanted` sectors: the walk ends
// at the first cluster in use or at the end of the bitmap.
uint64_t FreeSectorsFrom(const VolumeAllocationBitmap& bitmap, uint64_t lba, uint64_t wanted) {
    const uint64_t spc = bitmap.sectorsPerCluster;
    // A cluster without a bit of its own counts as beyond the volume.
    const uint64_t clusters = std::min<uint64_t>(bitmap.clusterCount, uint64_t{bitmap.bits.size()} * 8);
    uint64_t c = (lba - bitmap.firstLba) / spc;
    if (c >= clusters) return 0;
    const uint64_t fileEnd = SaturatingAdd(lba, wanted);
    uint64_t counted = 0;
    while (counted < wanted && c < clusters && !bitmap.IsClusterUsed(static_cast<uint32_t>(c))) {
        const uint64_t clusterStart = SaturatingAdd(bitmap.firstLba, c * spc);
        const uint64_t clusterEnd = SaturatingAdd(clusterStart, spc);
        const uint64_t from = std::max(clusterStart, lba), to = std::min(clusterEnd, fileEnd);
        if (to > from) counted += to - from;
        ++c;
    }
    return counted;
}

}  // namespace

void PostScanStages::CollectScanResults(std::vector<ScanItem>& items, std::vector<ScanItem>& pieces) {
    std::vector<ScanItem> collected;
    m_itemTable.CollectAll(collected);
    items.clear();
    pieces.clear();
    items.reserve(collected.size());

    const bool freeSpace = FreeSpaceMode();
    const VolumeAllocationBitmap* bitmap = freeSpace ? &m_freeSpacePlanner->Bitmap() : nullptr;
    for (ScanItem& item : collected) {
        if (bitmap && item.kind == kItemCarvedFile) {
            // Files start on a cluster: a carved file elsewhere is a false find inside a used file.
            const uint64_t spc = bitmap->sectorsPerCluster;
            if (spc == 0 || item.lba < bitmap->firstLba || (item.lba - bitmap->firstLba) % spc != 0) continue;
        }
        items.push_back(std::move(item));
    }

    if (m_mp4Scanner) pieces = m_mp4Scanner->Pieces();
}

void PostScanStages::CompleteFileSizes(std::vector<ScanItem>& items) {
    if (items.empty()) return;
    const uint64_t regionEnd = SaturatingAdd(m_input.m_nStartSector, m_input.m_nSectorCount);
    const bool freeSpace = FreeSpaceMode();
    const VolumeAllocationBitmap* bitmap = freeSpace ? &m_freeSpacePlanner->Bitmap() : nullptr;

    // The next LBA of each sizeless carved file is that of the first later file or structure (video
    // pieces lie inside files) whose LBA is greater. One backward pass finds them all: the stack holds
    // the LBAs of the files and structures after the current item that no earlier one hides (each is
    // greater than every LBA below it on the stack).
    std::vector<uint64_t> later;
    const uint64_t deviceSectors = m_reader.IsOpen() ? m_reader.LastReadableSector() + 1 : 0;
    for (size_t i = items.size(); i-- > 0;) {
        ScanItem& item = items[i];
        if (item.kind != kItemCarvedFile && item.kind != kItemStructure) continue;
        if (item.kind == kItemCarvedFile) item.size = SignatureResults::SizeOnDevice(item, deviceSectors);
        while (!later.empty() && later.back() <= item.lba) later.pop_back();
        if (item.kind == kItemCarvedFile && item.size == 0) {
            const uint64_t next = later.empty() ? regionEnd : later.back();
            uint64_t size =
                next > item.lba
                    ? std::min(next - item.lba, SignatureResults::kMaxGuessedSectors) * kSectorBytes
                    : 0;
            if (bitmap && size > 0 && bitmap->clusterCount > 0 && !bitmap->bits.empty() &&
                bitmap->sectorsPerCluster != 0 && item.lba >= bitmap->firstLba) {
                const uint64_t wanted = (size + kSectorBytes - 1) / kSectorBytes;
                size = std::min(FreeSectorsFrom(*bitmap, item.lba, wanted) * kSectorBytes, size);
            }
            item.size = size;
        }
        later.push_back(item.lba);
    }
}
