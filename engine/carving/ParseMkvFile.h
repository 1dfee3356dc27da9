#pragma once
// ParseMkvFile: Matroska and WebM files found by the EBML header ID. The file is the EBML header and
// the Segment after it; the Segment's size field measures the file in one step.

#include <cstdint>

#include "carving/ParseMovFile.h"

namespace belkor {

// Reads an EBML variable-length integer of 1 to 8 bytes at p (the caller holds 8 bytes there): its
// length and its value, the length marker bit removed unless `raw` (element IDs keep it). False for a
// first byte of 0. `unknown` is set when every value bit is 1, the EBML mark of an unknown size.
bool ReadMkvVint(const uint8_t* p, uint32_t& length, uint64_t& value, bool raw, bool* unknown = nullptr);

class ParseMkvFile final : public IParseVideoFile {
public:
    static constexpr FileTypeId kTypeId = 86;
    static constexpr uint32_t kStepBytes = 2048;
    // The EBML header must end early enough for the Segment ID and size to lie in the step's bytes.
    static constexpr uint32_t kMaxSegmentAt = 2016;

    // Complete with the end of the Segment; Unmeasured when the Segment's size is unknown (a stream that
    // was never finished); NeedMore for the first bytes outside the data; Invalid otherwise.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
};

}  // namespace belkor
