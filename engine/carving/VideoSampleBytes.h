#pragma once
// What the bytes of a video sample look like, so that a sample can be told on the device without
// decoding it: H.264 and H.265 samples of MP4 files are chains of NAL units, each behind its length
// (1, 2 or 4 bytes, big-endian) and opening with a NAL header of its coding, that end exactly where the
// sample ends; MPEG-4 Part 2 samples open with a start code. Also the scan of a block for the places where
// a length-prefixed NAL unit may begin, whose positions and lengths let a sample of known size be looked
// for among them.

#include <cstdint>
#include <functional>
#include <vector>

#include "carving/FlaggedOffsets.h"

namespace belkor {

enum class VideoSampleCoding { kUnknown, kAvc, kHevc, kMpeg4Visual };

// The coding of an MP4 video sample description type (avc1, avc3, hvc1, hev1, mp4v).
VideoSampleCoding CodingOfSampleEntry(uint32_t type);

// Reads `length` bytes of the file at a file offset; false when they cannot be had.
using FileBytesReader = std::function<bool(uint64_t offset, uint32_t length, uint8_t* out)>;

// Whether the file's bytes at [offset, offset + size), read through `read`, are a sample of the coding:
// for H.264 and H.265 a chain of NAL units behind lengths of nalLengthBytes bytes that ends exactly at
// the sample's end; for MPEG-4 Part 2 a start code of a video object layer, a group of planes or a plane
// at its start. False for an unknown coding. `checked` is set to the bytes from the sample's start up to
// the end of the last length or start code the test read (what the sample must hold where it was read).
bool SampleBytesMatch(const FileBytesReader& read, VideoSampleCoding coding, uint32_t nalLengthBytes,
                      uint64_t offset, uint32_t size, uint32_t& checked);

// The positions in a block where the first NAL unit of a sample, of 2 bytes to 4 MiB, may begin behind a
// 4-byte length, in ascending order, with the length read there: the length's first byte zero, then an
// H.264 or H.265 NAL header of a kind that opens a sample (an access unit delimiter, an SEI message, a
// sequence parameter set, the first slice of a picture) and what that kind's first bits must be.
// Offsets are tested sixteen at a time (NalUnitLengthBits) in rounds of 64 offsets while a round ends
// 11 bytes or more before the block's end; FindNalUnitLengthsFrom takes the offsets from there one by one.
void FindNalUnitLengths(const uint8_t* block, uint32_t bytes, std::vector<uint32_t>& positions,
                        std::vector<uint32_t>& lengths);

// The whole test of a position whose 4-byte length's first byte is zero, with the length read there;
// p[0..6] readable.
bool NalUnitLengthAt(const uint8_t* p, uint32_t& length);

// Of sixteen offsets from p, those where a length of under 4 MiB may begin: a zero byte, then one below
// 0x40 (a byte of 0xFF each); p[0..16] readable.
inline __m128i NalUnitLengthLanes(const uint8_t* p) {
    return _mm_and_si128(Is(Load16(p), 0), AtMost(Load16(p + 1), 0x3F));
}
// Of those, the ones whose length is 2 or more, so that runs of zeros pass as well (an H.265 header may
// begin with a zero byte); p[0..18] readable.
inline uint32_t NalUnitLengthBits(const uint8_t* p) {
    const __m128i under2 =
        _mm_and_si128(_mm_and_si128(Is(Load16(p + 1), 0), Is(Load16(p + 2), 0)), AtMost(Load16(p + 3), 1));
    return Bits(_mm_andnot_si128(under2, NalUnitLengthLanes(p)));
}

// Appends the positions from `from` on to the last one whose length, header and next byte lie in the
// block, each tested one by one (where FindNalUnitLengths' rounds stop).
void FindNalUnitLengthsFrom(const uint8_t* block, uint32_t bytes, uint32_t from,
                            std::vector<uint32_t>& positions, std::vector<uint32_t>& lengths);

}  // namespace belkor
