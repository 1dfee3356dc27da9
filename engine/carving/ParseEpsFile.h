#pragma once
// ParseEpsFile: EPS files that begin with the DOS EPS file header. The header gives the offset and
// length of the PostScript section and of the optional WMF and TIFF previews; the file ends where its
// furthest section ends.

#include <cstdint>

#include "carving/IParseFile.h"

namespace belkor {

// Whether a sector of `length` bytes starts a DOS EPS file: C5 D0 D3 C6, then a PostScript offset of 32.
bool IsEpsHeader(const uint8_t* sector, uint32_t length);

class ParseEpsFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 146;

    // Complete with the size set, NeedMore with the window of the first sector, or Invalid when bytes
    // 28-31 (the checksum and the two bytes after it) are none of the known patterns.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
};

}  // namespace belkor
