/*
 * Accepts a sector by its first eight bytes alone and answers each parse call with the unmeasured
 * status, ignoring the data.
 */
#include "carving/ParseXmlFile.h"

#include "carving/HeaderBytes.h"
#include "carving/ParserRegistry.h"

bool IsXmlHeader(const uint8_t* sector, uint32_t length) {
    return length >= 8 && BytesAre(sector, "<Ui xmln");
}

ParseStatus ParseXmlFile::Parse(uint64_t, const uint8_t*, uint32_t) {
    return kParseUnmeasured;
}

namespace {
const ParserRegistrar kRegistrar = REGISTER_TEST(23, ParseXmlFile, IsXmlHeader);
}  // namespace
