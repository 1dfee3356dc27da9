#pragma once
// ParseRiffFile: RIFF files (WAV, AVI, animated cursors, CorelDRAW drawings) found by "RIFF". The RIFF
// chunk's size measures the file; its form decides the type.

#include <cstdint>

#include "carving/ParseMovFile.h"

namespace belkor {

class ParseRiffFile final : public IParseVideoFile {
public:
    static constexpr FileTypeId kTypeId = 147;
    static constexpr FileTypeId kWav = 53, kAvi = 73, kAni = 85, kCdr = 118;
    static constexpr uint32_t kStepBytes = 32;

    // Complete with the chunk's size (and its 8-byte header) rounded up to whole sectors and the type of
    // a known form; Invalid for any other form (the size is stored all the same); NeedMore for a first
    // sector outside the data.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
};

}  // namespace belkor
