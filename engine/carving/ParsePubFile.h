#pragma once
// ParsePubFile: PUB documents found by signature. Recognised by the header alone: the length
// is not measured (the scan gives the file the distance to the next found item).

#include <cstdint>

#include "carving/IParseFile.h"

class ParsePubFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 42;
    // Registered as a magic at byte 0 of the sector.
    static constexpr uint8_t kMagic[4] = {0x01, 0xC3, 0x5B, 0x50};

    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
};
