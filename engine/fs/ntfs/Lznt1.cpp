#include "fs/ntfs/Lznt1.h"

#include <algorithm>
#include <cstring>

#include "core/LittleEndian.h"

namespace belkor {

namespace {

constexpr uint16_t kChunkCompressed = 0x8000;
constexpr uint16_t kChunkSizeMask = 0x0FFF;

// Decodes one compressed chunk's items [in, inEnd) into out[0, window), writing no further than `limit`
// (at most `window`). The number of bytes produced, or -1 when the chunk is damaged.
ptrdiff_t DecodeChunk(const uint8_t* in, const uint8_t* inEnd, uint8_t* out, size_t window, size_t limit) {
    size_t pos = 0;
    while (in < inEnd) {
        const uint8_t flags = *in++;
        for (int item = 0; item < 8 && in < inEnd; ++item) {
            if (pos >= limit) return ptrdiff_t(pos);  // what was asked for is there
            if (((flags >> item) & 1) == 0) {
                if (pos >= window) return -1;
                out[pos++] = *in++;
                continue;
            }
            if (inEnd - in < 2 || pos == 0) return -1;
            const uint16_t token = Le16(in);
            in += 2;
            // The further into the chunk, the more of the token's 16 bits name the distance.
            unsigned distanceBits = 4;
            for (size_t p = pos - 1; p >= 0x10; p >>= 1) ++distanceBits;
            const unsigned lengthBits = 16 - distanceBits;
            const size_t distance = size_t(token >> lengthBits) + 1;
            const size_t length = size_t(token & ((1u << lengthBits) - 1)) + 3;
            if (distance > pos || length > window - pos) return -1;
            const size_t copy = std::min(length, limit - pos);
            uint8_t* to = out + pos;
            const uint8_t* from = to - distance;
            if (distance >= copy) {
                std::memcpy(to, from, copy);
            } else {  // the reference repeats bytes it is itself producing
                for (size_t i = 0; i < copy; ++i) to[i] = from[i];
            }
            pos += copy;
        }
    }
    return ptrdiff_t(pos);
}

}  // namespace

bool Lznt1Decompress(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
    size_t inPos = 0;
    size_t outPos = 0;
    while (outPos < outSize && inSize - inPos >= 2) {
        const uint16_t header = Le16(in + inPos);
        if (header == 0) break;  // the end of the unit's data
        const size_t chunkBytes = size_t(header & kChunkSizeMask) + 1;
        if (chunkBytes > inSize - inPos - 2) return false;
        const uint8_t* chunk = in + inPos + 2;
        inPos += 2 + chunkBytes;

        const size_t limit = std::min(kLznt1ChunkBytes, outSize - outPos);
        size_t produced;
        if (header & kChunkCompressed) {
            const ptrdiff_t n = DecodeChunk(chunk, chunk + chunkBytes, out + outPos, kLznt1ChunkBytes, limit);
            if (n < 0) return false;
            produced = size_t(n);
        } else {
            produced = std::min(chunkBytes, limit);
            std::memcpy(out + outPos, chunk, produced);
        }
        // A short chunk stands for 4096 bytes all the same: the rest are zeros.
        std::memset(out + outPos + produced, 0, limit - produced);
        outPos += limit;
    }
    std::memset(out + outPos, 0, outSize - outPos);
    return true;
}

}  // namespace belkor
