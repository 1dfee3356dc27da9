#pragma once
// ParseMhtFile: MHT web archives and stored mail messages found by signature. Recognised by the header alone:
// the length is not measured (the scan gives the file the distance to the next found item).

#include <cstdint>

#include "carving/IParseFile.h"

// Whether a sector of `length` bytes starts an MHT file: "MIME-Ver", "MIME-" after a UTF-8 byte-order
// mark, or "From:" (which a stored mail message begins with too).
bool IsMhtHeader(const uint8_t* sector, uint32_t length);

class ParseMhtFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 43;

    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
};
