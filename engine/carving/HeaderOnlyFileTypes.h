#pragma once
// File types recognised by their first bytes alone. Their files are never measured: the parser made for
// one answers Unmeasured at once, and the scan later gives the file the distance to the next found item as
// its size. Such a type is a row of the parser table (ParserTable.cpp) with its header test below (a
// sector of `length` bytes starts a file of the type) or its magic bytes, and the one parser class
// UnmeasuredParser.

#include <cstdint>

#include "carving/IParseFile.h"

namespace belkor {

// The parser of every header-only type: it measures nothing.
class UnmeasuredParser final : public IParseFile {
public:
    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// Whether a sector of `length` bytes starts a PDF file: "%PDF-1.".
bool IsPdfHeader(const uint8_t* sector, uint32_t length);

// Whether a sector of `length` bytes starts an MHT file: "MIME-Ver", "MIME-" after a UTF-8 byte-order
// mark, or "From:" (which a stored mail message begins with too).
bool IsMhtHeader(const uint8_t* sector, uint32_t length);

// Whether a sector of `length` bytes starts an RTF file: "{\rtf1" at byte 0 or after any three bytes.
bool IsRtfHeader(const uint8_t* sector, uint32_t length);

// Whether a sector of `length` bytes starts an HTML page: an XML prolog, <HEAD>, <script, '<' after a
// byte-order mark, or after at most ten CR/LF bytes one of <html, <HTML, <!doctyp, <!DOCTYP, <!--, <?xml,
// <xs:schema (spellings compared exactly).
bool IsHtmlHeader(const uint8_t* sector, uint32_t length);

// Whether a sector of `length` bytes starts an XML user-interface layout: "<Ui xmln".
bool IsXmlHeader(const uint8_t* sector, uint32_t length);

// PNG pictures: 89 50 4E 47 0D 0A 1A 0A
bool IsPngHeader(const uint8_t* sector, uint32_t length);

// GIF pictures: "GIF87a" or "GIF89a"
bool IsGifHeader(const uint8_t* sector, uint32_t length);

// PSD pictures: "8BPS", then 00 01 00 00 (version 1; large documents are version 2)
bool IsPsdHeader(const uint8_t* sector, uint32_t length);

// RAF camera RAW files: "FUJIFILM"
bool IsRafHeader(const uint8_t* sector, uint32_t length);

// 7z archives: 37 7A BC AF 27 (the sixth signature byte is not compared)
bool Is7zHeader(const uint8_t* sector, uint32_t length);

// Cabinet archives: "MSCF" and four zero bytes, or "ISc(" (an installer cabinet)
bool IsCabHeader(const uint8_t* sector, uint32_t length);

// Type 59 (wma): FF FA 90 40 or FF E3 20 C0
// Two MPEG audio frame heads (MPEG-1 Layer III 128 kbit/s 44100 Hz joint stereo with CRC, and
// MPEG-2.5 Layer III 16 kbit/s 11025 Hz mono), not the ASF header of a WMA file: a tagless MP3 that
// begins with one of them is recorded under this type.
bool IsWmaHeader(const uint8_t* sector, uint32_t length);

// DOS and Windows executables: "MZ", bytes 3 and 5 at most 2
// Bytes 3 and 5 are the high bytes of the last-page byte count and of the page count.
bool IsExeHeader(const uint8_t* sector, uint32_t length);

// ACCDB databases: 00 01 00 00, then "Standard ACE DB"
bool IsAccdbHeader(const uint8_t* sector, uint32_t length);

// DSW workspaces: "Micr" at 0 and "orks" at 28
// Fixed positions in the heading line of a workspace file.
bool IsDswHeader(const uint8_t* sector, uint32_t length);

// SLN solutions: "Micr" at 0 and "Solu" at 24, or EF BB BF 0D at 0 and " Sol" at 28
// Fixed positions in the heading line of a solution file, saved without a byte-order mark, or with a
// UTF-8 byte-order mark, CR and LF in front of it.
bool IsSlnHeader(const uint8_t* sector, uint32_t length);

}  // namespace belkor
