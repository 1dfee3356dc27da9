#pragma once
// ParseHlpFile: WinHelp files found by signature. The 16-byte header holds the start of the internal
// directory and the size of the whole file, so one sector measures the file.

#include <cstdint>

#include "carving/IParseFile.h"

namespace belkor {

// Whether a sector of `length` bytes starts a WinHelp file: the u32 0x00035F3F or 0x00024E4C at byte 0.
bool IsHlpHeader(const uint8_t* sector, uint32_t length);

class ParseHlpFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 41;
    static constexpr uint32_t kMinFileSize = 512;

    // Complete with the size stored at byte 12 when it is at least 512 and not below the directory start
    // at byte 4, else Invalid; Invalid too when the first sector lies before the data or out of reach;
    // NeedMore for the first sector when it lies ahead of the data within reach.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
};

}  // namespace belkor
