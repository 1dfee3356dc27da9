#pragma once
// ParseWmvFile: ASF containers (WMV, ASF) found by the first bytes of the Header Object's GUID. The walk
// follows the top-level objects by their 64-bit sizes while their GUIDs are known ones.

#include <cstdint>

#include "carving/ParseMovFile.h"

namespace belkor {

// Whether the 16 bytes at p (in their stored order) are the GUID of a known ASF object.
bool IsAsfObjectGuid(const uint8_t* p);

class ParseWmvFile final : public IParseVideoFile {
public:
    static constexpr FileTypeId kTypeId = 108;
    static constexpr uint32_t kStepBytes = 512;

    // Complete with the end of the last object walked after at least two, NeedMore for an object header
    // outside the data, Invalid otherwise.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;

    uint32_t m_objectCount = 0;
};

}  // namespace belkor
