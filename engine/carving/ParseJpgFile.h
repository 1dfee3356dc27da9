#pragma once
// ParseJpgFile: measures a JPEG file found by its header. It walks the marker segments from the file's
// first byte to the first start-of-scan marker, so that whatever the header segments embed (an EXIF
// thumbnail with its own end marker) is stepped over, then searches the compressed data for the
// end-of-image marker FF D9. On the way it takes the camera maker, model (or software) and date from an
// EXIF APP1 segment into the file's metadata record.
//
// The parser needs the file from its first byte in one piece: while the end lies beyond the data in
// hand it asks for a window 8 MiB larger and tries again once those sectors are in the look-back cache.

#include <cstdint>
#include <span>
#include <string>

#include "carving/IParseFile.h"

namespace belkor {

// Whether a sector starts a JPEG file: FF D8 FF, then one of the marker codes that open real files
// (C4, DB, E0, E1, E9, EB, EE, FE). Reads four bytes.
bool IsJpgHeader(const uint8_t* sector, uint32_t length);

class ParseJpgFile : public IParseFile {
public:
    static constexpr uint32_t kTypeId = 46;

    // Complete with the size set, NeedMore with the wanted window set, or Invalid.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;

    // How many bytes of the file, from its first byte, the next call reads; 0 before the first Parse.
    uint32_t m_nWindowBytes = 0;
    // 0 until the scan data has been found; then where the search for FF D9 goes on (first the offset
    // of the start-of-scan marker's code byte, later where the last search stopped).
    uint32_t m_nScanOffset = 0;
};

// The marker walk over a copy of the file that begins at its first byte: sets the parser's scan offset
// when it reaches the start-of-scan marker and its metadata record from the APP1 segments on the way.
// Returns DataReady when the scan data was found, NeedMore when the segment chain runs on past the
// copy, Invalid when it breaks inside the copy.
ParseStatus WalkJpgMarkers(ParseJpgFile& parser, const uint8_t* start, const uint8_t* end);

// Reads Make (271), Model (272) or Software (305), and the date (DateTime 306, DateTimeOriginal 36867,
// DateTimeDigitized 36868) from the EXIF image file directory at offset `ifd` of `tiff` (the bytes from
// the TIFF header to the end of the data it may read), following the EXIF directory pointer (34665).
// Texts lie inside [ifd, ifd + limit). False when the directory is damaged; the texts read before the
// damage remain in the outputs.
bool ReadExifIfd(std::span<const uint8_t> tiff, uint64_t ifd, uint32_t limit, bool bigEndian,
                 std::wstring& make, std::wstring& model, std::wstring& date);

}  // namespace belkor
