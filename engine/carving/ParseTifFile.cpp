#include "carving/ParseTifFile.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "carving/HeaderBytes.h"
#include "encoding/TextCodec.h"

namespace {

// Texts are kept up to this many bytes.
constexpr size_t kMaxText = 64;
// Directories with more entries than this end their chain.
constexpr uint32_t kMaxEntries = 512;
// Sub-directories may point anywhere, back to an enclosing directory too, and each may list up to 512
// more: the walk of one file reads no directory twice, goes at most this deep below the main chain and
// reads at most this many directories in all. Real files nest two or three levels and hold a few
// dozen directories.
constexpr int kMaxSubDirectoryDepth = 8;
constexpr uint32_t kMaxDirectories = 8192;

// Element sizes of the TIFF field types 0 to 12; other types have size 0.
uint32_t ElementSize(uint32_t type) {
    static constexpr uint8_t kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < 13 ? kSizes[type] : 0;
}

struct Entry {
    uint64_t at = 0;  // offset of the entry in the file
    uint16_t tag = 0, type = 0;
    uint32_t count = 0, value = 0;
    uint64_t Bytes() const { return uint64_t(ElementSize(type)) * count; }
};

// One walk of a file's directories: the bytes walked, the byte order, and what the walk has found.
// All positions and sums are 64-bit, so that counts and offsets near 2^32 cannot wrap around.
struct TiffWalk {
    const uint8_t* copy = nullptr;
    uint64_t size = 0;  // S: the bytes walked
    bool bigEndian = false;
    uint64_t extent = 0;
    std::wstring make, model, date;
    std::unordered_set<uint64_t> walked;  // directories read
    uint32_t directoriesLeft = kMaxDirectories;

    // Per directory: the offset of the last strip and of the last tile, and the index of the last
    // element read from an offsets array.
    uint64_t lastStrip = 0, lastTile = 0;
    int64_t index = 0;

    uint16_t U16(uint64_t at) const {
        const uint8_t* p = copy + at;
        return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t U32(uint64_t at) const {
        const uint8_t* p = copy + at;
        return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    void Reach(uint64_t end) { extent = std::max(extent, end); }

    // The text of an entry: inside its value field when it is at most 4 bytes long, else at the offset
    // the field gives; read up to the first zero, at most 64 bytes, never past the copy.
    std::wstring ReadAnsiText(uint64_t position) const {
        if (position >= size) return {};
        const size_t room = size_t(std::min<uint64_t>(size - position, kMaxText));
        const char* p = reinterpret_cast<const char*>(copy + position);
        const void* zero = std::memchr(p, 0, room);
        // 8-bit texts of pictures are in the system's ANSI code page, which is UTF-8 here.
        return DecodeUtf8(std::string_view(p, zero ? size_t(static_cast<const char*>(zero) - p) : room));
    }
    std::wstring TextOf(const Entry& e) const { return ReadAnsiText(e.Bytes() <= 4 ? e.at + 8 : e.value); }

    // The first element when the values lie in the entry's field: a 16-bit element for the SHORT types
    // (the field's first two bytes in the byte order), the whole field otherwise.
    uint32_t InlineValue(const Entry& e) const {
        return (e.type == 3 || e.type == 8) ? U16(e.at + 8) : e.value;
    }
    // Element i of an array stored outside the entry; false when it lies past the copy or is neither
    // 16 nor 32 bits wide.
    bool ElementAt(const Entry& e, uint64_t i, uint32_t& out) const {
        const uint64_t s = ElementSize(e.type);
        if (e.Bytes() > size || e.value > size - e.Bytes()) return false;
        const uint64_t at = e.value + s * i;
        if (s == 2) {
            out = U16(at);
            return true;
        }
        if (s == 4) {
            out = U32(at);
            return true;
        }
        return false;
    }

    // The last element of an entry's array, and its index (-1 for a value in the entry's field).
    bool ReadTiffLastValue(const Entry& e, uint32_t& out, int64_t& outIndex) const {
        out = 0;
        outIndex = -1;
        if (e.Bytes() <= 4) {
            out = InlineValue(e);
            return true;
        }
        if (!ElementAt(e, e.count - 1, out)) return false;
        outIndex = int64_t(e.count) - 1;
        return true;
    }
    // Element i of an entry's array (the value in the entry's field whatever i is).
    bool ReadTiffValueAt(const Entry& e, uint32_t& out, int64_t i) const {
        if (e.Bytes() <= 4) {
            out = InlineValue(e);
            return true;
        }
        if (i < 0 || i >= int64_t(e.count)) return false;
        return ElementAt(e, uint64_t(i), out);
    }

    void SubDirectories(const Entry& e, int depth) {
        const uint32_t s = ElementSize(e.type);
        if (e.type == 0 || e.type > 12 || e.count == 0 || e.count > kMaxEntries) return;
        if (depth >= kMaxSubDirectoryDepth) return;
        for (uint32_t k = 0; k < e.count; ++k) {
            uint64_t directory = e.value;
            if (e.Bytes() > 4) {
                const uint64_t q = e.value + uint64_t(s) * k;
                if (q == 0 || q + 4 > size) return;
                directory = U32(q);
            }
            WalkTiffIfdChain(directory, depth + 1);
        }
    }

    void WalkTiffIfdEntries(uint64_t e, uint32_t count, int depth) {
        if (e + 12ull * count >= size) return;
        lastStrip = lastTile = 0;
        index = 0;
        for (uint32_t k = 0; k < count; ++k) {
            Entry entry;
            entry.at = e + 12ull * k;
            entry.tag = U16(entry.at);
            entry.type = U16(entry.at + 2);
            entry.count = U32(entry.at + 4);
            entry.value = U32(entry.at + 8);
            if (entry.Bytes() > 4) {
                const uint64_t end = uint64_t(entry.value) + entry.Bytes();
                if (end > size) return;  // the rest of this directory is not read
                Reach(end);
            }
            uint32_t v = 0;
            switch (entry.tag) {
                case 271:
                    make = TextOf(entry);
                    break;
                case 272:
                    model = TextOf(entry);
                    break;
                case 306:
                case 36867:
                    date = TextOf(entry);
                    break;
                case 273:  // StripOffsets
                case 513:  // JPEGInterchangeFormat
                    if (ReadTiffLastValue(entry, v, index)) lastStrip = v;
                    break;
                case 279:  // StripByteCounts
                case 514:  // JPEGInterchangeFormatLength
                    // Strips follow each other in index order: the last one's end is the image's end,
                    // which may lie beyond the bytes walked.
                    if (ReadTiffValueAt(entry, v, index)) Reach(lastStrip + v);
                    break;
                case 324:  // TileOffsets
                    if (ReadTiffLastValue(entry, v, index)) lastTile = v;
                    break;
                case 325:  // TileByteCounts
                    if (ReadTiffValueAt(entry, v, index)) Reach(lastTile + v);
                    break;
                case 330:    // SubIFDs
                case 34665:  // the EXIF directory
                {
                    // The sub-directories have their own strips; this directory's go on after them.
                    const uint64_t strip = lastStrip, tile = lastTile;
                    const int64_t at = index;
                    SubDirectories(entry, depth);
                    lastStrip = strip, lastTile = tile, index = at;
                    break;
                }
                default:
                    break;
            }
        }
    }

    // A chain of directories from offset o; offsets must grow strictly, which also ends loops.
    void WalkTiffIfdChain(uint64_t o, int depth) {
        while (o != 0) {
            if (o + 2 > size) return;
            if (directoriesLeft == 0 || !walked.insert(o).second) return;
            --directoriesLeft;
            const uint32_t count = U16(o);
            if (count == 0 || count > kMaxEntries) return;
            const uint64_t e = o + 2;
            const uint64_t p = e + 12ull * count;  // the next-directory pointer
            Reach(p);
            if (extent > size) return;
            WalkTiffIfdEntries(e, count, depth);
            if (p + 4 > size) return;
            const uint64_t next = U32(p);
            if (next == 0 || next <= p) return;
            o = next;
        }
    }
};

}  // namespace

bool IsTifHeader(const uint8_t* sector, uint32_t length) {
    if (!sector || length < 4) return false;
    if (sector[0] == 'M') return BytesAre(sector, "MM\0*");
    return sector[0] == 'I' &&
           (BytesAre(sector, "II*\0") || BytesAre(sector, "IIRO") || BytesAre(sector, "IIU\0"));
}

uint32_t CameraTypeFromMake(const std::wstring& make) {
    static constexpr struct {
        const wchar_t* maker;
        uint32_t type;
    } kMakers[] = {
        {L"Canon", 49},     {L"NIKON", 92},      {L"PENTAX", 98},  {L"SONY", 101},   {L"OLYMPUS", 104},
        {L"Panasonic", 50}, {L"Hasselblad", 50}, {L"SAMSUNG", 52}, {L"Mamiya", 102},
    };
    for (const auto& m : kMakers)
        if (make.find(m.maker) != std::wstring::npos) return m.type;
    return 50;
}

ParseStatus ParseTifFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    // The file's first 88 MiB where they lie in the data (the look-back cache is one array), or the
    // window to wait for.
    const uint8_t* file = nullptr;
    uint64_t window[2] = {m_nWantFirstLba, m_nWantLastLba};
    const ParseStatus located =
        LocateFileRange(FileRange{m_nFirstLba, 0, kWalkBytes}, dataFirstLba, data, dataBytes, &file, window);
    if (located != kParseDataReady) {
        m_nWantFirstLba = window[0];
        m_nWantLastLba = window[1];
        return located;
    }
    return Measure(file, kWalkBytes);
}

ParseStatus ParseTifFile::ParseAtRegionEnd(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    const uint64_t sectors = dataBytes / 512;
    if (!data || m_nFirstLba < dataFirstLba || m_nFirstLba - dataFirstLba >= sectors) return kParseNeedMore;
    const uint64_t offset = (m_nFirstLba - dataFirstLba) * 512;
    return Measure(data + offset, uint32_t(std::min<uint64_t>(dataBytes - offset, kWalkBytes)));
}

ParseStatus ParseTifFile::Measure(const uint8_t* file, uint32_t bytes) {
    if (bytes < 8) return kParseInvalid;
    TiffWalk walk;
    walk.copy = file;
    walk.size = bytes;
    walk.bigEndian = file[0] == 0x4D && file[1] == 0x4D;
    walk.WalkTiffIfdChain(walk.U32(4), 0);

    m_pCreateInfo = MakeFileCreateInfo(walk.make, walk.model, L"", walk.date);
    if (walk.extent < kMinFileSize) return kParseInvalid;
    m_nSize = walk.extent;
    m_nTypeId = CameraTypeFromMake(walk.make);
    return kParseComplete;
}
