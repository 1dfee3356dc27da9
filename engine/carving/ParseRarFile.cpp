#include "carving/ParseRarFile.h"

#include "carving/HeaderBytes.h"
#include "core/LittleEndian.h"

namespace belkor {

namespace {

constexpr uint32_t kHeadBytes = 16;  // read per block: enough for the base header and the added size
constexpr uint8_t kEndOfArchive = 0x7B;
constexpr uint16_t kLongBlock = 0x8000;  // flag: the added size follows the base header

}  // namespace

bool IsRarHeader(const uint8_t* sector, uint32_t length) {
    return sector && length >= 7 && BytesAre(sector, "Rar!\x1A\x07\0");
}

ParseStatus ParseRarFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    for (;;) {
        const uint8_t* h = nullptr;
        uint64_t window[2] = {m_nWantFirstLba, m_nWantLastLba};
        const ParseStatus located = LocateFileRange(FileRange{m_nFirstLba, m_nCursor, kHeadBytes},
                                                    dataFirstLba, data, dataBytes, &h, window);
        if (located != kParseDataReady) {
            m_nWantFirstLba = window[0];
            m_nWantLastLba = window[1];
            return located;
        }
        const uint8_t type = h[2];
        const uint16_t flags = Le16(h + 3);
        const uint16_t headerSize = Le16(h + 5);
        if (type == kEndOfArchive && headerSize == 7) {
            m_nCursor += 7;
            m_nSize = m_nCursor;
            return kParseComplete;
        }
        switch (type) {
            case 0x72:  // marker block
            case 0x73:  // archive header
            case 0x74:  // file header
            case 0x7A:  // newer sub-block (comments, recovery record, ...)
            case kEndOfArchive:
                break;
            default:  // old-style comment, extra info, sub-block, authenticity, protect blocks
                return kParseInvalid;
        }
        if (headerSize == 0) return kParseInvalid;
        m_nCursor += headerSize;
        if (flags & kLongBlock) m_nCursor += Le32(h + 7);
    }
}

}  // namespace belkor
