#pragma once
// ParseDocFile: compound documents (Word, Excel, PowerPoint, Project, Visio before Office Open XML) found
// by signature. The parser measures the file from its sector allocation table, decides the Office kind
// from the stream names of its directory, and reads the document's metadata record once measured.
//
// It reads the file from its first byte in one piece: while a table or directory sector lies beyond the
// data in hand it asks for a window 8 MiB larger, up to the 96 MiB of the look-back cache.

#include <cstdint>

#include "carving/IParseFile.h"
#include "carving/OleCompoundFile.h"

namespace belkor {

class ParseDocFile final : public IParseFile {
public:
    static constexpr uint32_t kTypeId = 36;

    // Complete with the size, kind and metadata set, NeedMore with the wanted window set, or Invalid.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;

    // How many bytes of the file, from its first byte, the next pass reads; 0 before the first Parse.
    uint32_t m_nWindowBytes = 0;
};

}  // namespace belkor
