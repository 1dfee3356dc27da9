#pragma once
// ParseRarFile: RAR archives of format versions 1.5 to 4.x. The archive is a chain of blocks, each with
// a small header that gives its type, its header size and, for blocks that carry data, the size added
// after the header; the walk follows the chain to the end-of-archive block, reading 16 bytes per block,
// so that an archive of any length is followed block by block across the look-back cache.

#include <cstdint>

#include "carving/IParseFile.h"

namespace belkor {

// Whether a sector of `length` bytes starts a RAR 1.5-4.x archive: "Rar!" 1A 07 00 (RAR 5 archives
// have 01 where the last zero is).
bool IsRarHeader(const uint8_t* sector, uint32_t length);

class ParseRarFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 62;

    // Complete at the end-of-archive block, NeedMore with the window of the next block header, Invalid
    // for a block type that ends the walk or a header size of 0. The cursor is the next block's offset.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
};

}  // namespace belkor
