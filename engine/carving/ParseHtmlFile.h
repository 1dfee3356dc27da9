#pragma once
// ParseHtmlFile: HTML pages found by signature; XML documents that begin with a prolog are taken as
// pages too. Recognised by the header alone: the length is not measured (the scan gives the file the
// distance to the next found item).

#include <cstdint>

#include "carving/IParseFile.h"

// Whether a sector of `length` bytes starts an HTML page: an XML prolog, <HEAD>, <script, '<' after a
// byte-order mark, or after at most ten CR/LF bytes one of <html, <HTML, <!doctyp, <!DOCTYP, <!--, <?xml,
// <xs:schema (spellings compared exactly).
bool IsHtmlHeader(const uint8_t* sector, uint32_t length);

class ParseHtmlFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 79;

    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
};
