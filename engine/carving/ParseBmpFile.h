#pragma once
// ParseBmpFile: Windows bitmaps with a 40- or 124-byte DIB header. The file header stores the file's
// size; it is taken when it fits the headers and the pixel rows that the DIB header describes.

#include <cstdint>

#include "carving/IParseFile.h"

namespace belkor {

// Whether a sector of `length` bytes starts a bitmap: "BM", bytes 7, 9 and 15 zero, and byte 14 (the
// low byte of the DIB header size) 12, 40, 108 or 124.
bool IsBmpHeader(const uint8_t* sector, uint32_t length);

class ParseBmpFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 48;

    // Complete with the stored size; Unmeasured when the stored size is below the headers or, for
    // uncompressed pixels, larger than the pixel rows can make it; Invalid for non-zero reserved words
    // or a DIB header size other than 40 and 124; NeedMore for a first sector ahead of the data.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
};

}  // namespace belkor
