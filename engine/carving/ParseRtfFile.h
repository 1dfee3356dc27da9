#pragma once
// ParseRtfFile: RTF documents found by signature. Recognised by the header alone: the length
// is not measured (the scan gives the file the distance to the next found item).

#include <cstdint>

#include "carving/IParseFile.h"

// Whether a sector of `length` bytes starts an RTF file: "{\rtf1" at byte 0 or after any three bytes.
bool IsRtfHeader(const uint8_t* sector, uint32_t length);

class ParseRtfFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 164;

    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
};
