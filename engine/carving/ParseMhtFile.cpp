#include "carving/ParseMhtFile.h"

#include "carving/HeaderBytes.h"
#include "carving/ParserRegistry.h"

bool IsMhtHeader(const uint8_t* sector, uint32_t length) {
    if (length < 8) return false;
    // "MIME-Version:" with or without a UTF-8 byte-order mark, or the "From:" line a saved mail starts with.
    return BytesAre(sector, "\xEF\xBB\xBFMIME-") || BytesAre(sector, "MIME-Ver") || BytesAre(sector, "From:");
}

ParseStatus ParseMhtFile::Parse(uint64_t, const uint8_t*, uint32_t) {
    return kParseUnmeasured;
}

namespace {
const ParserRegistrar kRegistrar = REGISTER_TEST(20, ParseMhtFile, IsMhtHeader);
}  // namespace
