#pragma once
// ParseTifFile: measures TIFF files and the camera RAW formats built on TIFF. It walks the chain of
// image file directories from the file's first byte, and every sub-directory they point to, and takes
// as the file's size the furthest byte that a directory, a value stored outside its entry, or the last
// strip or tile of an image reaches. The camera maker named in the directories decides the type.
//
// The walk needs the file's first 88 MiB in one piece: the first call asks for them, and the carver
// serves the job once the look-back cache holds them. A file that starts less than 88 MiB before the
// end of the scanned region is measured from the data there is when the region has been read.

#include <cstdint>
#include <string>

#include "carving/IParseFile.h"

namespace belkor {

// Whether a sector of `length` bytes starts a TIFF-structured file: 49 49 2A 00, 4D 4D 00 2A,
// 49 49 52 4F (a RAW variant of one maker) or 49 49 55 00 (another).
bool IsTifHeader(const uint8_t* sector, uint32_t length);

// The type of a TIFF-structured file by the camera maker in its Make text: the first maker name
// (case-sensitive) found anywhere in the text; a plain TIFF, or an unknown maker, is the generic RAW.
uint32_t CameraTypeFromMake(const std::wstring& make);

class ParseTifFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 51;
    // The bytes of the file that are walked: its first 88 MiB.
    static constexpr uint32_t kWalkBytes = 0x5800000;
    // Files that reach less than this are not taken.
    static constexpr uint64_t kMinFileSize = 0x200000;

    // Complete with the size and the camera type set, NeedMore with the wanted window set, or Invalid.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
    // Measures the file from the bytes the data holds from its first sector on (at most kWalkBytes).
    ParseStatus ParseAtRegionEnd(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;

private:
    ParseStatus Measure(const uint8_t* file, uint32_t bytes);
};

}  // namespace belkor
