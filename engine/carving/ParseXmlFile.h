#pragma once
// ParseXmlFile: XML user-interface layouts found by signature. Recognised by the header alone: the length
// is not measured (the scan gives the file the distance to the next found item).

#include <cstdint>

#include "carving/IParseFile.h"

// Whether a sector of `length` bytes starts an XML user-interface layout: "<Ui xmln".
bool IsXmlHeader(const uint8_t* sector, uint32_t length);

class ParseXmlFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 163;

    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
};
