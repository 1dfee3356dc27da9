/*
 * Recognises PDF documents by their opening bytes and registers that test, leaving the length
 * unmeasured.
 */
#include "carving/ParsePdfFile.h"

#include "carving/HeaderBytes.h"
#include "carving/ParserRegistry.h"

bool IsPdfHeader(const uint8_t* sector, uint32_t length) {
    // Only 1.x headers match; "%PDF-2.0" does not.
    return length >= 7 && BytesAre(sector, "%PDF-1.");
}

ParseStatus ParsePdfFile::Parse(uint64_t, const uint8_t*, uint32_t) {
    return kParseUnmeasured;
}

namespace {
const ParserRegistrar kRegistrar = REGISTER_TEST(16, ParsePdfFile, IsPdfHeader);
}  // namespace
