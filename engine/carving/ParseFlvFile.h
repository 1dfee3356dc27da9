#pragma once
// ParseFlvFile: Flash Video files found by their "FLV" header (version 1). The walk follows the tags,
// each checked against the previous-tag-size field behind it, and the file ends where a tag breaks the
// chain.

#include <cstdint>

#include "carving/ParseMovFile.h"

namespace belkor {

class ParseFlvFile final : public IParseVideoFile {
public:
    static constexpr FileTypeId kTypeId = 64;
    static constexpr uint32_t kStepBytes = 15;  // a previous-tag-size field and the tag header

    // Complete after at least two tags, NeedMore for a tag outside the data, Invalid otherwise.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;

    uint32_t m_headerSeen = 0;
    uint32_t m_tagCount = 0;
    uint32_t m_expectedTagSize = 0;  // the previous-tag-size the field at the cursor must hold
};

}  // namespace belkor
