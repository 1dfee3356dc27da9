#pragma once
// ParseDwgFile: drawings found by their version text. Files of versions R13 to R2000 (AC1012 to
// AC1015) are measured from their file header: the section-locator records give each section's offset
// and size, and the section that lies furthest ends the file. Other versions, and headers that fail a
// check, are kept with size 0, so that the scan's size completion gives them a length later.

#include <cstdint>

#include "carving/IParseFile.h"

namespace belkor {

// Whether a sector of `length` bytes starts a drawing: one of the version texts AC1018, AC1015, AC1014,
// AC1013, AC1009, AC1012, AC1021, AC1024, AC1027, followed by two zero bytes.
bool IsDwgHeader(const uint8_t* sector, uint32_t length);

class ParseDwgFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 75;
    // The bytes of the file header read: enough for the preview-image sentinel anywhere it may lie.
    static constexpr uint32_t kHeaderBytes = 0x10000;

    // Complete (size 0 when not measured), NeedMore with the window of the file's first 64 KiB, or
    // Invalid when they lie behind the data or out of reach.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
};

}  // namespace belkor
