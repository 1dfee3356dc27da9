#include "carving/ParseRtfFile.h"

#include "carving/HeaderBytes.h"
#include "carving/ParserRegistry.h"

bool IsRtfHeader(const uint8_t* sector, uint32_t length) {
    if (length < 9) return false;
    // At byte 3 the opening follows a three-byte prefix such as a UTF-8 byte-order mark.
    return BytesAre(sector + 3, "{\\rtf1") || BytesAre(sector, "{\\rtf1");
}

ParseStatus ParseRtfFile::Parse(uint64_t, const uint8_t*, uint32_t) {
    return kParseUnmeasured;
}

namespace {
const ParserRegistrar kRegistrar = REGISTER_TEST(21, ParseRtfFile, IsRtfHeader);
}  // namespace
