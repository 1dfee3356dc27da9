// The MP4 video-fragment scan's readers of raw bytes: the moov walk and sample table over the input,
// the scanner's atom tests and moov reading with the input at the end of a block (so that a moov runs
// past it and is finished from the next block), and the unit-chain search over the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "carving/LookbackBlockCache.h"
#include "carving/Mp4FragmentScanner.h"
#include "carving/QtAtoms.h"

namespace {

struct Scan {
    LookbackBlockCache cache;
    Mp4FragmentScanner scanner;
    std::vector<uint8_t> block = std::vector<uint8_t>(kBlockBytes);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QtSampleTable table;
    QtAtomWalk(table, data, data + size, 0);
    std::vector<uint32_t> offsets, sizes;
    uint64_t created;
    uint32_t duration;
    GetVideoSampleTable(table, offsets, sizes, created, duration);

    std::vector<UnitChainRecord> records;
    for (uint32_t start = 0; start < std::min<size_t>(size, 64); ++start)
        FindUnitChain(0, data, data + size, start, records);

    static Scan* scan = new Scan;  // the cache's buffers are made once
    const size_t n = std::min<size_t>(size, 0x10000);
    const uint32_t at = uint32_t(kBlockBytes - n);
    scan->scanner.Reset(1, &scan->cache);
    scan->cache.Reset();
    std::memset(scan->block.data() + at - 4096, 0, 4096);
    std::memcpy(scan->block.data() + at, data, n);
    for (uint32_t o = at; o + 8 <= kBlockBytes; ++o) scan->scanner.CheckAtomAt(0, scan->block.data(), o);
    if (scan->scanner.PendingMoovCount() == 0) return 0;  // no moov ran past the block
    scan->cache.Push(0, scan->block.data());
    std::memset(scan->block.data() + at - 4096, 0, n + 4096);  // the next block: zeros where the input was
    scan->cache.Push(kBlockSectors, scan->block.data());
    scan->scanner.ResumeMoovJobs();
    scan->scanner.Finish();
    return 0;
}
