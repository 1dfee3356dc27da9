#include "carving/ParseEpsFile.h"

#include <algorithm>

#include "carving/HeaderBytes.h"
#include "core/LittleEndian.h"

namespace belkor {

namespace {

constexpr uint32_t kHeaderWindow = 512;
constexpr uint32_t kPostScriptOffset = 32;

// The end of a section (offset + length, in 64 bits); 0 when the section is absent.
uint64_t SectionEnd(const uint8_t* h, uint32_t at) {
    const uint32_t length = Le32(h + at + 4);
    return length ? uint64_t(Le32(h + at)) + length : 0;
}

uint8_t Lower(uint8_t c) {
    return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c;
}

}  // namespace

bool IsEpsHeader(const uint8_t* sector, uint32_t length) {
    return sector && length >= 8 && BytesAre(sector, "\xC5\xD0\xD3\xC6") &&
           Le32(sector + 4) == kPostScriptOffset;
}

ParseStatus ParseEpsFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    const uint8_t* h = nullptr;
    uint64_t window[2] = {m_nWantFirstLba, m_nWantLastLba};
    const ParseStatus located =
        LocateFileRange(FileRange{m_nFirstLba, 0, kHeaderWindow}, dataFirstLba, data, dataBytes, &h, window);
    if (located != kParseDataReady) {
        m_nWantFirstLba = window[0];
        m_nWantLastLba = window[1];
        return located;
    }
    if (h[28] != 0xFF || h[29] != 0xFF) return kParseInvalid;
    const uint8_t a = Lower(h[30]), b = Lower(h[31]);
    const uint64_t postScriptEnd = uint64_t(Le32(h + 4)) + Le32(h + 8);
    if ((a == 0x25 && b == 0x21) || (a == 0 && b == 0)) {
        // With previews: the file ends with the section that lies furthest (the previews normally
        // follow the PostScript, in either order).
        m_nSize = std::max({postScriptEnd, SectionEnd(h, 12), SectionEnd(h, 20)});
    } else if (a == 'i' && b == 'i') {
        m_nSize = postScriptEnd;
    } else {
        return kParseInvalid;
    }
    return kParseComplete;
}

}  // namespace belkor
