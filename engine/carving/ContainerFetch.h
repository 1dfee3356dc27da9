#pragma once
// The fetch step of the container parsers (FLV, Matroska, MPEG program stream, RIFF, RealMedia, ASF):
// each walk reads a few header bytes at its byte cursor, one structure at a time, straight out of the
// data in hand.

#include <cstdint>

#include "carving/IParseFile.h"

namespace belkor {

// How far past the data in hand the next header may lie and still be waited for (64 GiB of sectors).
constexpr uint64_t kContainerReachSectors = 0x8000000;
// A cursor beyond this lies past any device; the walk that reaches it is Invalid.
constexpr uint64_t kContainerMaxCursor = 1ull << 56;

// Points *bytes at the `count` bytes at the parser's cursor (counted from the start of its first
// sector) and answers DataReady when all of them lie inside the data. Bytes that end before the data,
// or begin more than kContainerReachSectors past its end, are Invalid. Otherwise the parser's window is
// set to the sectors that hold them (its last sector the one holding the byte just past them) and the
// answer is NeedMore.
ParseStatus FetchContainerBytes(IParseFile& parser, uint64_t dataFirstLba, const uint8_t* data,
                                uint32_t dataBytes, uint32_t count, const uint8_t** bytes);

inline uint32_t ReadU32Be(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint32_t ReadU24Be(const uint8_t* p) {
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
inline uint16_t ReadU16Be(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

}  // namespace belkor
