#include "carving/ParseHtmlFile.h"

#include "carving/HeaderBytes.h"
#include "carving/ParserRegistry.h"

namespace {
constexpr uint32_t kMaxLeadingLineBreaks = 10;
}  // namespace

bool IsHtmlHeader(const uint8_t* sector, uint32_t length) {
    if (length < 16) return false;
    // Openings recognised at byte 0 as they stand: an XML prolog (or the middle of one, "l ve" of
    // "<?xml version"), an upper-case head, a script, or '<' after a UTF-16LE or UTF-8 byte-order mark.
    if (BytesAre(sector, "<?xm") || BytesAre(sector, "l ve")) return true;
    if (BytesAre(sector, "<HEAD>")) return true;
    if (BytesAre(sector, "<script")) return true;
    if (BytesAre(sector, "\xFF\xFE<\0") || BytesAre(sector, "\xEF\xBB\xBF<")) return true;

    // Otherwise a markup opening, after at most ten line-break bytes.
    if (sector[0] != 0x0D && sector[0] != 0x0A && sector[0] != '<') return false;
    uint32_t pos = 0;
    while (pos < kMaxLeadingLineBreaks && pos < length && (sector[pos] == 0x0D || sector[pos] == 0x0A)) ++pos;
    if (pos >= length || sector[pos] != '<') return false;
    const uint8_t* p = sector + pos;
    const uint32_t r = length - pos;
    return (r >= 5 && (BytesAre(p, "<html") || BytesAre(p, "<HTML"))) ||
           (r >= 8 && (BytesAre(p, "<!doctyp") || BytesAre(p, "<!DOCTYP"))) ||
           (r >= 4 && BytesAre(p, "<!--")) || (r >= 6 && BytesAre(p, "<?xml")) ||
           (r >= 10 && BytesAre(p, "<xs:schema"));
}

ParseStatus ParseHtmlFile::Parse(uint64_t, const uint8_t*, uint32_t) {
    return kParseUnmeasured;
}

namespace {
const ParserRegistrar kRegistrar = REGISTER_TEST(22, ParseHtmlFile, IsHtmlHeader);
}  // namespace
