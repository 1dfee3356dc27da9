#include "carving/HeaderOnlyFileTypes.h"

#include "carving/HeaderBytes.h"

namespace belkor {

bool IsPngHeader(const uint8_t* sector, uint32_t length) {
    return length >= 8 && BytesAre(sector, "\x89PNG\r\n\x1A\n");
}

bool IsGifHeader(const uint8_t* sector, uint32_t length) {
    return length >= 6 && BytesAre(sector, "GIF8") && (sector[4] == '7' || sector[4] == '9') &&
           sector[5] == 'a';
}

bool IsPsdHeader(const uint8_t* sector, uint32_t length) {
    return length >= 8 && BytesAre(sector, "8BPS\0\1\0\0");
}

bool IsRafHeader(const uint8_t* sector, uint32_t length) {
    return length >= 8 && BytesAre(sector, "FUJIFILM");
}

bool Is7zHeader(const uint8_t* sector, uint32_t length) {
    return length >= 5 && BytesAre(sector, "7z\xBC\xAF\x27");
}

bool IsCabHeader(const uint8_t* sector, uint32_t length) {
    return length >= 8 && (BytesAre(sector, "MSCF\0\0\0\0") || BytesAre(sector, "ISc("));
}

bool IsWmaHeader(const uint8_t* sector, uint32_t length) {
    return length >= 4 && (BytesAre(sector, "\xFF\xFA\x90\x40") || BytesAre(sector, "\xFF\xE3\x20\xC0"));
}

bool IsExeHeader(const uint8_t* sector, uint32_t length) {
    return length >= 6 && BytesAre(sector, "MZ") && sector[3] <= 2 && sector[5] <= 2;
}

bool IsAccdbHeader(const uint8_t* sector, uint32_t length) {
    return length >= 19 && BytesAre(sector, "\0\1\0\0Standard ACE DB");
}

bool IsDswHeader(const uint8_t* sector, uint32_t length) {
    return length >= 32 && BytesAre(sector, "Micr") && BytesAre(sector + 28, "orks");
}

bool IsSlnHeader(const uint8_t* sector, uint32_t length) {
    if (length < 32) return false;
    return (BytesAre(sector, "Micr") && BytesAre(sector + 24, "Solu")) ||
           (BytesAre(sector, "\xEF\xBB\xBF\r") && BytesAre(sector + 28, " Sol"));
}

bool IsPdfHeader(const uint8_t* sector, uint32_t length) {
    return length >= 7 && BytesAre(sector, "%PDF-1.");
}

bool IsMhtHeader(const uint8_t* sector, uint32_t length) {
    if (length < 8) return false;
    // "MIME-Version:" with or without a UTF-8 byte-order mark, or the "From:" line a saved mail starts with.
    return BytesAre(sector, "\xEF\xBB\xBFMIME-") || BytesAre(sector, "MIME-Ver") || BytesAre(sector, "From:");
}

bool IsRtfHeader(const uint8_t* sector, uint32_t length) {
    if (length < 9) return false;
    // At byte 3 the opening follows a three-byte prefix such as a UTF-8 byte-order mark.
    return BytesAre(sector + 3, "{\\rtf1") || BytesAre(sector, "{\\rtf1");
}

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

bool IsXmlHeader(const uint8_t* sector, uint32_t length) {
    return length >= 8 && BytesAre(sector, "<Ui xmln");
}

}  // namespace belkor
