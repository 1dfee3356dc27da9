/*
 * Sizes and types a RIFF file from its first 32 bytes alone: the little-endian size at byte 4,
 * then the form at byte 8.
 */
#include "carving/ParseRiffFile.h"

#include <cstring>

#include "carving/ContainerFetch.h"
#include "carving/HeaderBytes.h"

namespace belkor {

ParseStatus ParseRiffFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    m_nCursor = 0;
    const uint8_t* p = nullptr;
    const ParseStatus fetched = FetchContainerBytes(*this, dataFirstLba, data, dataBytes, kStepBytes, &p);
    if (fetched != kParseDataReady) return fetched;

    const uint64_t chunk = uint64_t(p[4]) | uint64_t(p[5]) << 8 | uint64_t(p[6]) << 16 | uint64_t(p[7]) << 24;
    // The stored size leaves out the 8-byte chunk header: 1000 gives 1008, rounded up to 1024. The
    // 64-bit sum cannot wrap for sizes near 2^32.
    m_nSize = (chunk + 8 + 511) / 512 * 512;
    if (BytesAre(p + 8, "WAVEfmt ")) {
        m_nTypeId = kWav;
    } else if (BytesAre(p + 8, "AVI LIST")) {
        m_nTypeId = kAvi;
    } else if (BytesAre(p + 8, "ACON")) {
        m_nTypeId = kAni;
    } else if (BytesAre(p + 8, "CDR")) {
        m_nTypeId = kCdr;
    } else {
        return kParseInvalid;
    }
    return kParseComplete;
}

}  // namespace belkor
