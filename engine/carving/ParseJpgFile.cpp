#include "carving/ParseJpgFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "carving/HeaderBytes.h"
#include "encoding/TextCodec.h"

namespace {

// The copy of the file grows by one block at a time. CopyFileRange refuses more than the look-back
// cache holds (kMaxFileRangeBytes, 96 MiB), which ends the growth long before the two bounds below.
constexpr uint32_t kWindowStep = 0x800000;
constexpr uint32_t kMaxResumeWindow = 0x10000000;
constexpr uint32_t kMaxGrowWindow = 0x20000000;
// A segment chain that runs past the copy by less than this is followed into a larger copy.
constexpr uint64_t kMaxSegmentOverrun = 0x100000;

// EXIF texts are kept up to this many bytes.
constexpr size_t kMaxExifText = 64;
// EXIF has one nested directory (the EXIF directory under the first one). A pointer that leads back
// to a directory already being read, or a chain of them, stops after this many directories.
constexpr int kMaxExifDirectories = 4;

uint16_t Be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// One EXIF text as found: where its bytes lie, and whether a tag set it (an empty text that a tag set
// still replaces what an earlier tag gave).
struct ExifText {
    std::string_view bytes;
    bool set = false;
};

// What one ReadExifIfd call tree reads. Texts stay as views into the data until the end, so that a
// directory of many text entries costs no conversion per entry.
struct ExifRead {
    std::span<const uint8_t> tiff;
    uint32_t limit = 0;
    bool bigEndian = false;
    ExifText make, model, date;
    bool dateGiven = false;  // the caller's date was not empty
    int directoriesLeft = kMaxExifDirectories;

    uint16_t U16(uint64_t at) const {
        const uint8_t* p = tiff.data() + at;
        return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t U32(uint64_t at) const {
        const uint8_t* p = tiff.data() + at;
        return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

    // The text at v: bytes up to the first zero, at most kMaxExifText, only inside the directory's
    // range [ifd, ifd + limit) and the data held; empty when it starts outside.
    ExifText TextAt(uint64_t v, uint64_t ifd) const {
        const uint64_t high = std::min<uint64_t>(ifd + limit, tiff.size());
        if (v < ifd || v >= high) return {{}, true};
        const size_t room = size_t(std::min<uint64_t>(high - v, kMaxExifText));
        const char* p = reinterpret_cast<const char*>(tiff.data() + v);
        const void* zero = std::memchr(p, 0, room);
        return {{p, zero ? size_t(static_cast<const char*>(zero) - p) : room}, true};
    }

    bool DateEmpty() const { return date.set ? date.bytes.empty() : !dateGiven; }

    bool ReadDirectory(uint64_t ifd) {
        if (directoriesLeft == 0) return false;
        --directoriesLeft;
        const uint64_t end = tiff.size();
        if (ifd + 2 >= end) return false;
        const uint32_t count = U16(ifd);
        for (uint32_t k = 0; k < count; ++k) {
            const uint64_t e = ifd + 2 + 12 * uint64_t(k);
            if (e + 12 > end) return false;
            const uint16_t tag = U16(e);
            const uint16_t type = U16(e + 2);
            const uint32_t valueCount = U32(e + 4);
            if (type == 0 || type > 12) return false;
            static constexpr uint8_t kElementSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
            const uint64_t v = uint64_t(kElementSize[type]) * valueCount <= 4 ? e + 8 : U32(e + 8);
            if (v > e + limit) return false;
            switch (tag) {
                case 271:
                    make = TextAt(v, ifd);
                    break;
                case 272:
                case 305:
                    model = TextAt(v, ifd);
                    break;
                case 306:
                case 36867:
                    date = TextAt(v, ifd);
                    break;
                case 36868:
                    if (DateEmpty()) date = TextAt(v, ifd);
                    break;
                case 34665:
                    if (v + 4 >= end) return false;
                    ReadDirectory(U32(v));  // a damaged EXIF directory keeps what the first one gave
                    break;
                default:
                    break;
            }
        }
        return true;
    }
};

// EXIF texts are 8-bit texts in the system's ANSI code page, which is UTF-8 here.
void TakeText(const ExifText& text, std::wstring& out) {
    if (text.set) out = DecodeUtf8(text.bytes);
}

// The APP1 segment whose marker code is at p (with p + 3 < n): a new metadata record from its EXIF
// data, or none when it carries no usable EXIF data, so that the last APP1 segment decides.
void ReadApp1Segment(ParseJpgFile& parser, const uint8_t* b, size_t n, size_t p) {
    const size_t d = p + 3;  // the first byte after the length field
    const uint32_t length = Be16(b + p + 1);
    std::wstring make, model, date;
    // Every byte compared lies before d + 16, so the test of the data end comes first.
    if (length >= 32 && d + 16 < n && BytesAre(b + d, "Exif\0\0")) {
        const uint8_t* tiff = b + d + 6;
        const bool little = BytesAre(tiff, "II*\0\x08\0\0\0");
        const bool big = BytesAre(tiff, "MM\0*\0\0\0\x08");
        if (little || big) {
            // The directories belong to the segment: reading stops at its end (or the end of the copy),
            // which also keeps the work of a file made of many small segments linear.
            const size_t segmentEnd = std::min<size_t>(n, p + 1 + length);
            const std::span<const uint8_t> bytes(tiff, segmentEnd - (d + 6));
            ReadExifIfd(bytes, 8, length - 14, big, make, model, date);
        }
    }
    parser.m_pCreateInfo = MakeFileCreateInfo(std::move(make), std::move(model), L"", std::move(date));
}

}  // namespace

bool IsJpgHeader(const uint8_t* sector, uint32_t length) {
    if (!sector || length < 4 || !BytesAre(sector, "\xFF\xD8\xFF")) return false;
    switch (sector[3]) {
        case 0xC4:
        case 0xDB:
        case 0xE0:
        case 0xE1:
        case 0xE9:
        case 0xEB:
        case 0xEE:
        case 0xFE:
            return true;
        default:
            return false;
    }
}

bool ReadExifIfd(std::span<const uint8_t> tiff, uint64_t ifd, uint32_t limit, bool bigEndian,
                 std::wstring& make, std::wstring& model, std::wstring& date) {
    ExifRead read;
    read.tiff = tiff;
    read.limit = limit;
    read.bigEndian = bigEndian;
    read.dateGiven = !date.empty();
    const bool whole = read.ReadDirectory(ifd);
    TakeText(read.make, make);
    TakeText(read.model, model);
    TakeText(read.date, date);
    return whole;
}

ParseStatus WalkJpgMarkers(ParseJpgFile& parser, const uint8_t* start, const uint8_t* end) {
    const size_t n = start && end > start ? size_t(end - start) : 0;
    size_t p = 0;
    while (p < n && start[p] == 0xFF) {
        while (p < n && start[p] == 0xFF) ++p;  // fill bytes
        if (p == n) break;
        const uint8_t marker = start[p];
        if (marker == 0xDA) {  // start of scan: the compressed data follows
            parser.m_nScanOffset = uint32_t(p);
            break;
        }
        if (marker == 0xD8) {  // start of image: no length follows
            ++p;
            continue;
        }
        // An APP1 segment whose length field is cut by the end of the copy is followed like any other
        // segment: its chain runs on past the copy, and a larger copy reads it whole.
        if (marker == 0xE1 && p + 3 < n) ReadApp1Segment(parser, start, n, p);
        if (p + 2 >= n) break;
        const uint32_t length = Be16(start + p + 1);
        if (length == 0) break;
        p += 1 + length;
    }
    if (parser.m_nScanOffset != 0) return kParseDataReady;
    if (p + 2 < n) return kParseInvalid;  // the chain broke inside the copy
    return p + 2 - n < kMaxSegmentOverrun ? kParseNeedMore : kParseInvalid;
}

// The window's bytes where they lie in the data, when the data holds all of them; null otherwise.
const uint8_t* ParseJpgFile::InPlace(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) const {
    if (!data || m_nFirstLba < dataFirstLba || m_nFirstLba - dataFirstLba >= dataBytes / 512) return nullptr;
    const uint64_t offset = (m_nFirstLba - dataFirstLba) * 512;
    return dataBytes - offset >= m_nWindowBytes ? data + offset : nullptr;
}

ParseStatus ParseJpgFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    if (m_nWindowBytes == 0) {
        // The first call holds the block where the header matched: copy up to that block's end.
        if (m_nFirstLba < dataFirstLba || m_nFirstLba - dataFirstLba >= kBlockSectors) return kParseInvalid;
        m_nWindowBytes = uint32_t((dataFirstLba + kBlockSectors - m_nFirstLba) * 512);
    } else if (m_nWindowBytes > kMaxResumeWindow) {
        return kParseInvalid;
    }
    for (;;) {
        // The copy would refuse this window; refuse it before allocating the buffer.
        if (m_nWindowBytes > kMaxFileRangeBytes) return kParseInvalid;
        const uint8_t* b = InPlace(dataFirstLba, data, dataBytes);
        std::unique_ptr<uint8_t[]> buffer;
        if (!b) {
            // The window reaches beyond the data in hand: copy what there is, or ask for the rest.
            buffer = std::make_unique_for_overwrite<uint8_t[]>(m_nWindowBytes);
            uint64_t window[2] = {m_nWantFirstLba, m_nWantLastLba};
            const ParseStatus copied = CopyFileRange(FileRange{m_nFirstLba, 0, m_nWindowBytes}, dataFirstLba,
                                                     data, dataBytes, buffer.get(), window);
            if (copied != kParseDataReady) {
                m_nWantFirstLba = window[0];
                m_nWantLastLba = window[1];
                return copied;
            }
            b = buffer.get();
        }
        const size_t n = m_nWindowBytes;

        bool search = true;
        if (m_nScanOffset == 0) {
            const ParseStatus walked = WalkJpgMarkers(*this, b, b + n);
            if (m_nScanOffset == 0) {
                if (walked != kParseNeedMore) return walked;
                search = false;
            }
        }
        if (search) {
            // The end-of-image marker: FF D9 at the first position p with p + 1 inside the copy.
            for (size_t p = m_nScanOffset; p + 1 < n;) {
                const void* hit = std::memchr(b + p, 0xFF, n - 1 - p);
                if (!hit) break;
                p = size_t(static_cast<const uint8_t*>(hit) - b);
                if (b[p + 1] == 0xD9) {
                    m_nSize = p + 2;
                    return kParseComplete;
                }
                ++p;
            }
            // The last byte may be the FF of a marker cut by the end of the copy.
            m_nScanOffset = uint32_t(n - 1);
        }
        m_nWindowBytes += kWindowStep;
        if (m_nWindowBytes > kMaxGrowWindow) return kParseNeedMore;
    }
}
