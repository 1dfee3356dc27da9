// The MPEG-TS fragment scan over a stream made from the input: every 8 input bytes become the header
// (time stamp, sync, PID, counter) of one 192-byte packet, so a small input covers the 2048-packet
// windows the tests work on. The scanner runs over one block holding the stream, then its fragments
// are grouped into files.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "carving/LookbackBlockCache.h"
#include "carving/MtsFragmentScanner.h"
#include "carving/MtsWindow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LookbackBlockCache* cache = new LookbackBlockCache;  // its buffer is made once
    static std::vector<uint8_t> block(kBlockBytes);
    std::memset(block.data(), 0, block.size());
    if (size < 2) return 0;
    // The first byte places the stream at a byte offset inside its first sector.
    const size_t at = (data[0] % 4) * 64;
    for (size_t i = 1; i + 8 <= size; i += 8) {
        const size_t p = at + (i / 8) * kMtsPacketBytes;
        if (p + kMtsPacketBytes > block.size()) break;
        std::memcpy(&block[p], data + i, 8);
    }
    cache->Reset();
    MtsFragmentScanner scanner;
    scanner.Reset(cache, nullptr, nullptr, L"fuzz");
    cache->Push(0, block.data());
    scanner.ScanBlock(0);
    scanner.Finish();
    return 0;
}
