/*
 * Registers a four-byte signature at byte 0 and reports matches without a measured length.
 */
#include "carving/ParsePubFile.h"

#include "carving/ParserRegistry.h"

ParseStatus ParsePubFile::Parse(uint64_t, const uint8_t*, uint32_t) {
    return kParseUnmeasured;
}

namespace {
const ParserRegistrar kRegistrar = REGISTER_MAGIC(19, ParsePubFile, 0, ParsePubFile::kMagic);
}  // namespace
