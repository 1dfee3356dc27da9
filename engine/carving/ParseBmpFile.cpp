#include "carving/ParseBmpFile.h"

#include "carving/FileHeaderSector.h"
#include "carving/HeaderBytes.h"
#include "core/LittleEndian.h"

namespace belkor {

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
// What a writer may leave after the last pixel row (some pad the file to a multiple of 4 bytes or add
// a colour profile after the pixels).
constexpr uint64_t kTrailerSlack = 0x10000;

// The largest size the stored size may be for pixels stored uncompressed (compression 0, or 3 and 6
// with bit masks): the pixel offset plus every row padded to 4 bytes. 0 when the pixels are compressed
// (the rows do not bound them) or the header's numbers cannot describe a picture.
uint64_t UncompressedBound(const uint8_t* h) {
    const uint32_t compression = Le32(h + 30);
    if (compression != 0 && compression != 3 && compression != 6) return 0;
    const int32_t width = int32_t(Le32(h + 18));
    const int32_t height = int32_t(Le32(h + 22));
    const uint32_t bits = Le16(h + 28);
    if (width <= 0 || height == 0 || height == INT32_MIN || bits == 0 || bits > 64) return 0;
    const uint64_t rowBytes = (uint64_t(width) * bits + 31) / 32 * 4;
    const uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : height);
    return uint64_t(Le32(h + 10)) + rowBytes * rows + kTrailerSlack;
}

}  // namespace

bool IsBmpHeader(const uint8_t* sector, uint32_t length) {
    if (!sector || length < 16 || !BytesAre(sector, "BM")) return false;
    if (sector[7] != 0 || sector[9] != 0 || sector[15] != 0) return false;
    return sector[14] == 12 || sector[14] == 40 || sector[14] == 108 || sector[14] == 124;
}

ParseStatus ParseBmpFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    const uint8_t* h = nullptr;
    const ParseStatus located = LocateHeaderSector(*this, dataFirstLba, data, dataBytes, &h);
    if (located != kParseDataReady) return located;
    if (Le16(h + 6) != 0 || Le16(h + 8) != 0) return kParseInvalid;
    const uint32_t dibSize = Le32(h + 14);
    if (dibSize != 40 && dibSize != 124) return kParseInvalid;

    // The stored size is kept only where the headers allow it: at least the two headers, and for
    // uncompressed pixels no more than their rows make.
    const uint64_t size = Le32(h + 2);
    const uint64_t bound = UncompressedBound(h);
    if (size < kFileHeaderBytes + dibSize || (bound != 0 && size > bound)) return kParseUnmeasured;
    m_nSize = size;
    return kParseComplete;
}

}  // namespace belkor
