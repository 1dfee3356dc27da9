#pragma once
// ParseMovFile: MOV, MP4, 3GP, M4A and M4V files found by signature. The file starts with an ftyp atom
// at a sector start; the parser walks the top-level atoms from there and measures the file as far as
// its moov and mdat atoms go. The ftyp's brand decides the file type; five header tests split the
// brands among the five types, so each sector with an ftyp matches exactly one of them.

#include <cstdint>

#include "carving/IParseFile.h"

namespace belkor {

bool IsM4aFtyp(const uint8_t* sector, uint32_t length);  // brand "M4A "
bool Is3gpFtyp(const uint8_t* sector, uint32_t length);  // a brand beginning "3gp"
bool IsM4vFtyp(const uint8_t* sector, uint32_t length);  // brand "M4V "
bool IsMp4Ftyp(const uint8_t* sector, uint32_t length);  // brand "isom" or "mmp4"
bool IsMovFtyp(const uint8_t* sector, uint32_t length);  // any other brand

// The file type of an ftyp brand (the four bytes after the type).
uint32_t MovTypeOfBrand(const uint8_t* brand);

// The base of the parsers of audio and video containers.
class IParseVideoFile : public IParseFile {
public:
    uint64_t m_nVideoValue = 0;  // a further value some container parsers keep
};

class ParseMovFile final : public IParseVideoFile {
public:
    static constexpr FileTypeId kM4a = 69, k3gp = 68, kM4v = 71, kMp4 = 72, kMov = 67;
    // How far past the data in hand the next atom header may lie and still be waited for.
    static constexpr uint64_t kMaxAheadSectors = 0x8000000;

    // Complete when the walk met a moov and an mdat (size up to where it stopped, or up to a second mdat);
    // NeedMore for a header outside the data; Invalid otherwise.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;

    uint8_t m_moovCount = 0;
    uint8_t m_mdatCount = 0;
};

}  // namespace belkor
