#pragma once
// A FAT volume's allocation table as its copies give it together: each sector from the first copy that
// reads it, so that a sector one copy lost costs nothing while another holds it, and only where every copy
// fails is that part of the table unknown. The one reading of the table for the engine's walks and its
// free-space map and for the usage the home page shows of a volume.

#include <cstdint>
#include <functional>
#include <vector>

#include "storage/PartitionLayout.h"

namespace storage {

// The unit of the table's reads: sectors of 512 bytes, whatever the volume's own sector size.
inline constexpr uint32_t kFatTableSectorBytes = 512;

// A stretch of sectors, counted from the first of a read.
struct SectorRun {
    uint64_t first = 0;
    uint64_t count = 0;
};

// Reads `count` sectors from sector `sector` into `dst`, adding to `failed` (in order) the sectors that could
// not be read, counted from `sector`.
using SectorRunReadFn =
    std::function<void(uint8_t* dst, uint64_t sector, uint32_t count, std::vector<SectorRun>& failed)>;

// Reads the table's first `sectors` sectors into `table` (sectors × 512 bytes), copy k lying at
// `firstSector + k × copySectors` for k below `copies` (at least 1). A sector no copy gives is left as
// zeros. Returns one flag per sector, set where no copy gave it; empty when every sector was given.
std::vector<bool> ReadFatTable(const SectorRunReadFn& read, uint64_t firstSector, uint64_t copySectors,
                               unsigned copies, uint64_t sectors, uint8_t* table);

// Failed requests one call of the reading below spends on a table, whatever its size: a first copy dead
// across the largest table read for a volume's usage (32 MiB, a request each MiB) leaves as many again to
// narrow down what neither copy gives.
inline constexpr uint32_t kFatTableFailedReads = 64;

// The same through a function that reads whole byte ranges or fails (sector k at byte k × 512). Each copy
// is asked for a stretch whole before any is narrowed down, so that a stretch one copy lost costs one
// request while another holds it; a stretch no copy gives is then halved until the sectors that fail are
// found. After kFatTableFailedReads failed requests nothing more is asked: the rest of the table is
// unknown, so that a dead table costs a bounded number of requests.
std::vector<bool> ReadFatTable(const DeviceReadFn& read, uint64_t firstSector, uint64_t copySectors,
                               unsigned copies, uint64_t sectors, uint8_t* table);

}  // namespace storage
