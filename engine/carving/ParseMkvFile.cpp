/*
 * Measures a Matroska or WebM file by arithmetic: the EBML header's size leads to the Segment,
 * whose own size gives the end of the file. Nothing inside the Segment is checked. Each call
 * starts over at offset 0, so a call after NeedMore repeats every test.
 */
#include "carving/ParseMkvFile.h"

#include "carving/ContainerFetch.h"

namespace belkor {

// The zero bits before the first set bit give the length: 40 02 has one, so it takes two bytes and
// reads as 2, or as 0x4002 when raw.
bool ReadMkvVint(const uint8_t* p, uint32_t& length, uint64_t& value, bool raw, bool* unknown) {
    const uint8_t first = p[0];
    if (first == 0) return false;
    uint32_t n = 1;
    while (!(first & (0x80 >> (n - 1)))) ++n;
    const uint8_t mask = uint8_t(0xFF >> n);  // the value bits of the first byte
    uint64_t v = raw ? first : (first & mask);
    bool allOnes = (first & mask) == mask;
    for (uint32_t i = 1; i < n; ++i) {
        v = v << 8 | p[i];
        allOnes = allOnes && p[i] == 0xFF;
    }
    length = n;
    value = v;
    if (unknown) *unknown = !raw && allOnes;
    return true;
}

ParseStatus ParseMkvFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    m_nCursor = 0;
    const uint8_t* p = nullptr;
    const ParseStatus fetched = FetchContainerBytes(*this, dataFirstLba, data, dataBytes, kStepBytes, &p);
    if (fetched != kParseDataReady) return fetched;

    if (!(p[0] == 0x1A && p[1] == 0x45 && p[2] == 0xDF && p[3] == 0xA3)) return kParseInvalid;
    uint32_t length = 0;
    uint64_t value = 0;
    if (!ReadMkvVint(p + 4, length, value, false) || value > kMaxSegmentAt) return kParseInvalid;
    const uint64_t next = 4 + length + value;
    // A Segment at 2016 at the latest leaves room in the 2048 bytes for its four ID bytes and a
    // size of up to eight.
    if (next > kMaxSegmentAt) return kParseInvalid;
    uint64_t id = 0;
    if (!ReadMkvVint(p + next, length, id, true) || length != 4 || id != 0x18538067) return kParseInvalid;
    bool unknown = false;
    uint64_t segmentSize = 0;
    if (!ReadMkvVint(p + next + 4, length, segmentSize, false, &unknown)) return kParseInvalid;
    if (unknown) return kParseUnmeasured;
    if (segmentSize > kContainerMaxCursor) return kParseInvalid;
    m_nSize = next + 4 + length + segmentSize;
    return kParseComplete;
}

}  // namespace belkor
