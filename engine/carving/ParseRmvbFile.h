#pragma once
// ParseRmvbFile: RealMedia files found by ".RMF". The walk follows the top-level chunks by their sizes;
// a file counts once its DATA chunk is followed by a further known chunk (normally INDX).

#include <cstdint>

#include "carving/ParseMovFile.h"

namespace belkor {

// Whether the four bytes at p are one of the top-level chunk IDs the walk follows.
bool IsRmvbChunkId(const uint8_t* p);

class ParseRmvbFile final : public IParseVideoFile {
public:
    static constexpr FileTypeId kTypeId = 66;
    static constexpr uint32_t kStepBytes = 8;

    // Complete with the end of the last chunk walked, NeedMore for a chunk header outside the data,
    // Invalid when no known chunk follows the DATA chunk.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;

    uint32_t m_chunkCount = 0;  // 0 until DATA, then the chunks from DATA on
};

}  // namespace belkor
