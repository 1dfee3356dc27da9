// LZNT1 decompression of one compression unit from arbitrary bytes, into the whole unit and into a
// shorter prefix whose length the input decides. Decoding stops once the asked bytes are produced, so a
// unit that decodes whole decodes into any prefix too, to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fs/ntfs/Lznt1.h"

using namespace belkor;  // the engine's own units under test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kUnitBytes = 16 * kLznt1ChunkBytes;  // the largest unit: 16 clusters of 4 KiB
    // Exact-size copies, so that a read or write one byte past either end is caught.
    const auto in = std::make_unique<uint8_t[]>(size);
    if (size) std::memcpy(in.get(), data, size);
    const auto whole = std::make_unique<uint8_t[]>(kUnitBytes);
    const bool wholeDecoded = Lznt1Decompress(in.get(), size, whole.get(), kUnitBytes);

    const size_t prefixBytes = 1 + (size * 2654435761u) % kUnitBytes;
    const auto prefix = std::make_unique<uint8_t[]>(prefixBytes);
    const bool prefixDecoded = Lznt1Decompress(in.get(), size, prefix.get(), prefixBytes);
    if (wholeDecoded && (!prefixDecoded || std::memcmp(whole.get(), prefix.get(), prefixBytes) != 0))
        std::abort();
    return 0;
}
