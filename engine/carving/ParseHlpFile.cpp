#include "carving/ParseHlpFile.h"

#include "carving/FileHeaderSector.h"
#include "core/LittleEndian.h"

namespace belkor {

namespace {

// The two header words a WinHelp file may begin with.
constexpr uint32_t kHelpMagic = 0x00035F3F;
constexpr uint32_t kHelpMagicOld = 0x00024E4C;

}  // namespace

bool IsHlpHeader(const uint8_t* sector, uint32_t length) {
    if (length < 4) return false;
    const uint32_t magic = Le32(sector);
    return magic == kHelpMagic || magic == kHelpMagicOld;
}

ParseStatus ParseHlpFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    const uint8_t* header = nullptr;
    const ParseStatus located = LocateHeaderSector(*this, dataFirstLba, data, dataBytes, &header);
    if (located != kParseDataReady) return located;

    // The file ends no earlier than its internal directory starts, and a help file is never below 512.
    const uint32_t directoryStart = Le32(header + 4);
    const uint32_t size = Le32(header + 12);
    if (size < kMinFileSize || size < directoryStart) return kParseInvalid;
    m_nSize = size;
    return kParseComplete;
}

}  // namespace belkor
