// Stages 1 and 2: the items of the scan region in one list, and sizes for the carved files whose
// parser did not measure them.

#include <algorithm>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

#include "core/BlockAnalysers.h"
#include "core/SectorSize.h"
#include "scan/ScanItemTable.h"
#include "scan/SignatureResults.h"
#include "scan/enum/FreeSpaceScanPlanner.h"
#include "scan/stages/PostScanStages.h"

namespace belkor {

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

StageItems::StageItems(const std::vector<ScanItem>& items) {
    for (const ScanItem& item : items) Add(item);
}

void StageItems::Add(const ScanItem& item) {
    found.push_back(&item);
    sizes.push_back(item.size);
    statuses.push_back(item.status);
}

ScanItem StageItems::Final(size_t i) const {
    ScanItem item = *found[i];
    item.size = sizes[i];
    item.status = statuses[i];
    return item;
}

void PostScanStages::CollectScanResults(StageItems& items, std::vector<ScanItem>& pieces) {
    items = {};
    pieces.clear();

    const VolumeAllocationBitmap* bitmap = FreeSpaceMode() ? &m_freeSpacePlanner->Bitmap() : nullptr;
    const size_t count = m_itemTable.ItemCount();
    items.found.reserve(count);
    items.sizes.reserve(count);
    items.statuses.reserve(count);
    m_itemTable.ForEachItem([&](const ScanItem& item) {
        // In a free-space scan files start on a cluster: a carved file elsewhere is a false find inside
        // a used file.
        if (bitmap && item.kind == kItemCarvedFile) {
            const uint64_t spc = bitmap->sectorsPerCluster;
            if (spc == 0 || item.lba < bitmap->firstLba || (item.lba - bitmap->firstLba) % spc != 0) return;
        }
        items.Add(item);
    });

    if (m_mp4Scanner) pieces = m_mp4Scanner->Pieces();
}

void PostScanStages::CompleteFileSizes(StageItems& items) {
    if (items.Count() == 0) return;
    const uint64_t regionEnd = SaturatingAdd(m_input.m_nStartSector, m_input.m_nSectorCount);
    const bool freeSpace = FreeSpaceMode();
    const VolumeAllocationBitmap* bitmap = freeSpace ? &m_freeSpacePlanner->Bitmap() : nullptr;

    // A sizeless carved file reaches up to the first later file or structure (video pieces lie inside
    // files) whose LBA is greater, or to the region's end. One forward pass finds them all: the files
    // still waiting for theirs are kept lowest LBA first, and each file or structure ends the wait of
    // those below it. Files come in LBA order, so few wait at a time.
    const auto guess = [&](size_t i, uint64_t next) {
        const uint64_t lba = items.found[i]->lba;
        uint64_t size =
            next > lba ? std::min(next - lba, SignatureResults::kMaxGuessedSectors) * kSectorBytes : 0;
        if (bitmap && size > 0 && bitmap->clusterCount > 0 && !bitmap->bits.empty() &&
            bitmap->sectorsPerCluster != 0 && lba >= bitmap->firstLba) {
            const uint64_t wanted = (size + kSectorBytes - 1) / kSectorBytes;
            size = std::min(FreeSectorsFrom(*bitmap, lba, wanted) * kSectorBytes, size);
        }
        items.sizes[i] = size;
    };
    using Waiting = std::pair<uint64_t, size_t>;  // LBA, index
    std::priority_queue<Waiting, std::vector<Waiting>, std::greater<>> waiting;
    const uint64_t deviceSectors = m_reader.IsOpen() ? m_reader.LastReadableSector() + 1 : 0;
    for (size_t i = 0; i < items.Count(); ++i) {
        const ScanItem& item = *items.found[i];
        if (item.kind != kItemCarvedFile && item.kind != kItemStructure) continue;
        for (; !waiting.empty() && waiting.top().first < item.lba; waiting.pop())
            guess(waiting.top().second, item.lba);
        if (item.kind != kItemCarvedFile) continue;
        items.sizes[i] = SignatureResults::SizeOnDevice(item.lba, items.sizes[i], deviceSectors);
        if (items.sizes[i] == 0) waiting.emplace(item.lba, i);
    }
    for (; !waiting.empty(); waiting.pop()) guess(waiting.top().second, regionEnd);
}

}  // namespace belkor
