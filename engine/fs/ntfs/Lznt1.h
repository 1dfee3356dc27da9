#pragma once
// Lznt1: decompression of LZNT1, the method NTFS compresses a file's data with, one compression unit at a
// time.
//
// The compressed bytes of a unit are a run of chunks, each standing for 4096 bytes of the unit:
//   - a 2-byte little-endian header: bits 0-11 the chunk's byte count after the header minus 1, bit 15 set
//     when the chunk is compressed; a header of 0 ends the unit's data;
//   - a chunk that is not compressed holds its bytes as they are;
//   - a compressed chunk is groups of a flag byte and up to eight items, each a literal byte (flag bit 0)
//     or a 2-byte back reference into what the chunk has produced so far (flag bit 1). The reference's
//     split between distance and length depends on how far into the chunk the output is: the further,
//     the more bits the distance takes (4 bits at first, up to 12).
// A chunk that produces fewer than 4096 bytes is followed by zeros up to its 4096; what the chunks of a
// unit do not reach reads as zeros.
//
// The input comes from the disk: every header, count, distance and length is checked against the bytes
// held and produced before use.

#include <cstddef>
#include <cstdint>

namespace belkor {

inline constexpr size_t kLznt1ChunkBytes = 4096;

// Decompresses `in` (the compressed bytes of one unit) into the first `outSize` bytes of the unit at `out`.
// Decoding stops as soon as those bytes are produced, so bytes of the input past them are never looked at.
// False when the input breaks the format before then (a chunk that runs past the input, a reference
// before the chunk's start or past its 4096 bytes, a chunk producing more than 4096 bytes); `out` then
// holds no meaningful data.
bool Lznt1Decompress(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize);

}  // namespace belkor
