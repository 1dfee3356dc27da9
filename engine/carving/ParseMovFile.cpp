/*
 * Sorts ftyp files by brand and measures them by stepping from one top-level atom header to the
 * next, adding each atom's size to the cursor. Atom contents are not read, apart from the brand.
 * The cursor and the moov and mdat counts live in the object, so a call after NeedMore resumes at
 * the header it lacked.
 */
#include "carving/ParseMovFile.h"

#include <cstring>

#include "carving/HeaderBytes.h"
#include "carving/QtAtoms.h"

namespace belkor {

namespace {

// Twelve bytes cover size, type and brand, so callers may read the brand at offset 8 once this
// holds.
bool HasFtyp(const uint8_t* sector, uint32_t length) {
    return length >= 12 && BytesAre(sector + 4, "ftyp");
}

}  // namespace

// Any brand not listed falls through to kMov, "mp42" included.
uint32_t MovTypeOfBrand(const uint8_t* brand) {
    if (BytesAre(brand, "M4A ")) return ParseMovFile::kM4a;
    if (BytesAre(brand, "3gp")) return ParseMovFile::k3gp;
    if (BytesAre(brand, "M4V ")) return ParseMovFile::kM4v;
    if (BytesAre(brand, "isom") || BytesAre(brand, "mmp4")) return ParseMovFile::kMp4;
    return ParseMovFile::kMov;
}

bool IsM4aFtyp(const uint8_t* sector, uint32_t length) {
    return HasFtyp(sector, length) && MovTypeOfBrand(sector + 8) == ParseMovFile::kM4a;
}
bool Is3gpFtyp(const uint8_t* sector, uint32_t length) {
    return HasFtyp(sector, length) && MovTypeOfBrand(sector + 8) == ParseMovFile::k3gp;
}
bool IsM4vFtyp(const uint8_t* sector, uint32_t length) {
    return HasFtyp(sector, length) && MovTypeOfBrand(sector + 8) == ParseMovFile::kM4v;
}
bool IsMp4Ftyp(const uint8_t* sector, uint32_t length) {
    return HasFtyp(sector, length) && MovTypeOfBrand(sector + 8) == ParseMovFile::kMp4;
}
bool IsMovFtyp(const uint8_t* sector, uint32_t length) {
    return HasFtyp(sector, length) && MovTypeOfBrand(sector + 8) == ParseMovFile::kMov;
}

ParseStatus ParseMovFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    const uint64_t sectors = dataBytes / 512;
    for (;;) {
        // The next header's 16 bytes: sectors s..e of the file's data, e' the sector just past them.
        const uint64_t first = m_nFirstLba + m_nCursor / 512;
        const uint64_t pastLast = m_nFirstLba + (m_nCursor + 16) / 512;
        // A header ending exactly on a sector boundary needs nothing from the next sector: at
        // cursor 496 it ends at 512, so last is sector 0 although pastLast is 1.
        const uint64_t last = (m_nCursor + 16) % 512 == 0 ? pastLast - 1 : pastLast;
        if (last < dataFirstLba) return kParseInvalid;
        if (sectors == 0 || !data) {
            if (first - dataFirstLba > kMaxAheadSectors) return kParseInvalid;
            m_nWantFirstLba = first, m_nWantLastLba = pastLast;
            return kParseNeedMore;
        }
        const uint64_t dataLast = dataFirstLba + sectors - 1;
        // Testing first > dataLast beforehand keeps the unsigned subtraction from wrapping. The
        // limit equals 64 GiB of 512-byte sectors.
        if (first > dataLast && first - dataLast > kMaxAheadSectors) return kParseInvalid;
        if (first < dataFirstLba || last > dataLast) {
            m_nWantFirstLba = first, m_nWantLastLba = pastLast;
            return kParseNeedMore;
        }
        uint8_t header[16];
        std::memcpy(header, data + (first - dataFirstLba) * 512 + m_nCursor % 512, sizeof header);
        uint64_t size = ReadBe32(header);
        const uint32_t type = ReadBe32(header + 4);

        bool stop = false;
        if (size == 0) {
            stop = true;
        } else if (size == 1) {
            // Size 1 marks a 64-bit size after the type, which is why 16 bytes are read per
            // header.
            size = ReadBe64(header + 8);
            stop = size == 0;
        }
        if (!stop && !IsQtAtomType(type)) stop = true;
        // A second moov ends the walk at its own start and is left out of the size.
        if (!stop && type == QtFourCc("moov") && m_moovCount != 0) stop = true;
        if (stop) break;
        if (type == QtFourCc("mdat") && m_mdatCount != 0) {
            if (m_moovCount == 0) return kParseInvalid;
            m_nSize = m_nCursor;  // the file ends where a second mdat begins
            return kParseComplete;
        }
        if (type == QtFourCc("ftyp")) m_nTypeId = MovTypeOfBrand(header + 8);
        if (type == QtFourCc("mdat")) ++m_mdatCount;
        if (type == QtFourCc("moov")) ++m_moovCount;
        // A size no disk can hold ends the walk before the cursor arithmetic could wrap.
        if (size > (uint64_t(1) << 60) || m_nCursor > (uint64_t(1) << 60)) return kParseInvalid;
        m_nCursor += size;
    }
    // Every break lands here with the cursor on the atom that stopped the walk. With ftyp 32, moov
    // 1000 and mdat 5000 bytes long, followed by no known atom, the size is 6032.
    if (m_mdatCount > 0 && m_moovCount > 0) {
        m_nSize = m_nCursor;
        return kParseComplete;
    }
    return kParseInvalid;
}

}  // namespace belkor
