#include "carving/ParseChmFile.h"

#include <cstring>

#include "carving/FileHeaderSector.h"
#include "carving/HeaderBytes.h"
#include "core/LittleEndian.h"

namespace belkor {

namespace {

// The two identifiers every ITSF header carries at bytes 24 and 40.
constexpr uint8_t kItsfGuid1[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                    0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
constexpr uint8_t kItsfGuid2[16] = {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                    0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
// Where header section 0 keeps the file size (it follows the 0x60-byte ITSF header).
constexpr size_t kFileSizeOffset = 104;

}  // namespace

bool IsChmHeader(const uint8_t* sector, uint32_t length) {
    return length >= 9 && BytesAre(sector, "ITSF") && sector[8] == 0x60;
}

ParseStatus ParseChmFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    const uint8_t* header = nullptr;
    const ParseStatus located = LocateHeaderSector(*this, dataFirstLba, data, dataBytes, &header);
    if (located != kParseDataReady) return located;

    if (std::memcmp(header + 24, kItsfGuid1, sizeof kItsfGuid1) != 0 ||
        std::memcmp(header + 40, kItsfGuid2, sizeof kItsfGuid2) != 0)
        return kParseInvalid;
    // With both identifiers in place the file is a CHM. A stored size too small to hold the header just
    // read, or beyond any disk the carver reaches, is a damaged field: keep the file, unmeasured, rather
    // than give it that size.
    const uint64_t size = Le64(header + kFileSizeOffset);
    if (size < kMinFileSize || size > kMaxFileSize) return kParseUnmeasured;
    m_nSize = size;
    return kParseComplete;
}

}  // namespace belkor
