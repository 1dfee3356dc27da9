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
void FindNalUnitLengths(const uint8_t* block, uint32_t bytes, std::vector<uint32_t>& positions,
                        std::vector<uint32_t>& lengths);

}  // namespace belkor
