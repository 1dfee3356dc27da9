// The MPEG-TS fragment scan over a stream made from the input: every 8 input bytes become the header
// (time stamp, sync, PID, counter) of one 192-byte packet, or the last four of them the header of one
// 188-byte packet, so a small input covers the 2048-packet windows the tests work on. The first two bytes
// choose the packet size, the stream's byte offset in its first sector and a cluster boundary where it is
// cut in two; the second piece lies in front of the first. The scanner runs over one block holding both,
// then its fragments are grouped into files.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "carving/LookbackBlockCache.h"
#include "carving/MtsFragmentScanner.h"
#include "carving/MtsWindow.h"

using namespace belkor;  // the engine's own units under test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LookbackBlockCache* cache = new LookbackBlockCache;  // its buffer is made once
    static std::vector<uint8_t> block(kBlockBytes);
    static std::vector<uint8_t> stream;
    std::memset(block.data(), 0, block.size());
    if (size < 3) return 0;
    const uint32_t packetBytes = data[0] & 1 ? kTsPacketBytes : kMtsPacketBytes;
    const size_t phase = (data[0] >> 1) % 128 * 4;
    stream.assign(phase, 0);
    for (size_t i = 2; i + 8 <= size; i += 8) {
        const size_t p = stream.size();
        stream.resize(p + packetBytes);
        std::memcpy(&stream[p], data + i + (8 - (packetBytes - kTsPacketBytes) - 4),
                    packetBytes - kTsPacketBytes + 4);
    }
    if (stream.size() > kBlockBytes / 2 - 16384) stream.resize(kBlockBytes / 2 - 16384);
    // Cut at a 4 KiB boundary; the second piece goes to the block's start, the first behind it.
    const size_t cut = std::min<size_t>(size_t(data[1]) * 4096, stream.size());
    const size_t first = (stream.size() - cut + 4095) / 4096 * 4096 + 8192;
    std::memcpy(block.data(), stream.data() + cut, stream.size() - cut);
    std::memcpy(block.data() + first, stream.data(), cut);
    cache->Reset();
    MtsFragmentScanner scanner;
    scanner.Reset(cache, nullptr, nullptr, L"fuzz");
    cache->Push(0, block.data());
    scanner.ScanBlock(0);
    scanner.Finish();
    return 0;
}
