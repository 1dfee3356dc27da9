#include "carving/ParseMp3File.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "carving/FileHeaderSector.h"
#include "carving/HeaderBytes.h"
#include "core/LittleEndian.h"
#include "encoding/TextCodec.h"

namespace {

constexpr uint32_t kUnitWindow = 512;  // read at each unit: its header and, for tags, their size
constexpr uint32_t kMaxMetadataBytes = 0x10000;
constexpr uint32_t kMaxTextFrame = 1024;
// Frames are read only while this many bytes of the copied tag remain from the frame's start on.
constexpr uint32_t kFrameRoom = 1034;

// Bitrates in kbit/s by row and index 0-14: MPEG-1 Layer I, II, III; MPEG-2/2.5 Layer I; MPEG-2/2.5
// Layers II and III (rows 4 and 5 share one table).
constexpr uint16_t kBitrates[6][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr uint32_t kCoefficients[6] = {12, 144, 144, 12, 144, 72};

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// ID3v2 sizes of seven bits a byte ("synchsafe"); false when a byte has its top bit set.
bool Synchsafe(const uint8_t* p, uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] >= 0x80) return false;
        out = out << 7 | p[i];
    }
    return true;
}

}  // namespace

bool IsId3Header(const uint8_t* sector, uint32_t length) {
    return sector && length >= 4 && BytesAre(sector, "ID3") && sector[3] >= 2 && sector[3] <= 4;
}

uint32_t Mp3FrameLength(const uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    const uint32_t version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const uint32_t layer = (p[1] >> 1) & 3;    // 3 Layer I, 2 Layer II, 1 Layer III
    const uint32_t rateIndex = (p[2] >> 2) & 3;
    const uint32_t bitrateIndex = p[2] >> 4;
    if (version == 1 || layer == 0 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15) return 0;
    static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
    const uint32_t rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const uint32_t row = (version == 3 ? 0 : 3) + (3 - layer);
    const uint32_t padding = (p[2] >> 1) & 1;
    const uint32_t slot = layer == 3 ? 4 : 1;
    return (kBitrates[row][bitrateIndex] * kCoefficients[row] * 1000 / rate + padding) * slot;
}

std::wstring DecodeId3TextFrame(const uint8_t* text, uint32_t size) {
    if (size < 1 || size > kMaxTextFrame) return {};
    const uint8_t encoding = text[0];
    const uint8_t* p = text + 1;
    const uint32_t n = size - 1;
    if (encoding == 1 || encoding == 2) {
        size_t units = n / 2;
        // Encoding 2 is big-endian without a mark; encoding 1 carries a byte-order mark.
        bool big = encoding == 2;
        if (units && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
            big = p[0] == 0xFE;
            p += 2, --units;
        }
        std::u16string u;
        for (size_t i = 0; i < units; ++i) {
            const char16_t c =
                big ? char16_t(p[2 * i] << 8 | p[2 * i + 1]) : char16_t(p[2 * i + 1] << 8 | p[2 * i]);
            if (c == 0) break;
            u.push_back(c);
        }
        return Utf16ToWide(u);
    }
    if (encoding == 0 || encoding == 3) {
        const void* zero = std::memchr(p, 0, n);
        const size_t length = zero ? size_t(static_cast<const uint8_t*>(zero) - p) : n;
        if (encoding == 3) return DecodeUtf8(std::string_view(reinterpret_cast<const char*>(p), length));
        return std::wstring(p, p + length);  // ISO-8859-1: each byte is its code point
    }
    return {};
}

void ParseMp3File::ReadId3Metadata(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes,
                                   uint32_t tagSize, uint8_t majorVersion) {
    if (m_pCreateInfo) return;
    const uint32_t n = std::min(tagSize + 10, kMaxMetadataBytes);
    const uint8_t* tag = nullptr;
    // Only what the first data holds: no window is asked for the metadata.
    if (LocateFileRange(FileRange{m_nFirstLba, 0, n}, dataFirstLba, data, dataBytes, &tag, nullptr) !=
        kParseDataReady)
        return;
    std::wstring title, artist;
    for (uint32_t o = 0; o + kFrameRoom <= n && o < tagSize;) {
        const uint8_t* frame = tag + 10 + o;
        // Version 2.4 stores frame sizes synchsafe, like the tag's own size; 2.3 as plain integers.
        uint32_t size = Be32(frame + 4);
        if (majorVersion == 4 && !Synchsafe(frame + 4, size)) break;
        if (size == 0 || size > n) break;
        if (uint64_t(20) + o + size > n) break;  // its text runs past the copy
        if (std::memcmp(frame, "TIT2", 4) == 0) title = DecodeId3TextFrame(frame + 10, size);
        if (std::memcmp(frame, "TPE1", 4) == 0) artist = DecodeId3TextFrame(frame + 10, size);
        o += 10 + size;
    }
    if (!title.empty() || !artist.empty()) m_pCreateInfo = MakeFileCreateInfo(artist, L"", title, L"");
}

ParseStatus ParseMp3File::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    if (m_nStage == kTagUnread) {
        const uint8_t* header = nullptr;
        const ParseStatus located = LocateHeaderSector(*this, dataFirstLba, data, dataBytes, &header);
        if (located != kParseDataReady) {
            if (located == kParseNeedMore) m_nWantLastLba = m_nFirstLba + 1;
            return located;
        }
        if (!IsId3Header(header, 512)) return kParseInvalid;
        uint32_t tagSize = 0;
        if (!Synchsafe(header + 6, tagSize) || tagSize > kMaxTagSize) return kParseInvalid;
        ReadId3Metadata(dataFirstLba, data, dataBytes, tagSize, header[3]);
        m_nStage = kWalkingFrames;
        m_nCursor = uint64_t(tagSize) + 10;
    }
    for (;;) {
        const uint8_t* u = nullptr;
        uint64_t window[2] = {m_nWantFirstLba, m_nWantLastLba};
        const ParseStatus located = LocateFileRange(FileRange{m_nFirstLba, m_nCursor, kUnitWindow},
                                                    dataFirstLba, data, dataBytes, &u, window);
        if (located != kParseDataReady) {
            m_nWantFirstLba = window[0];
            m_nWantLastLba = window[1];
            return located;
        }
        uint64_t step = 0;
        if (BytesAre(u, "APETAGEX")) {
            // The first APE tag met is its header: its size reaches the footer, which is then stepped over.
            if (m_nStage == kWalkingFrames) {
                step = Le32(u + 12);
                m_nStage = kAfterApeTag;
            } else {
                step = 32;
            }
        } else if (BytesAre(u, "TAG")) {
            step = 128;
        } else {
            step = Mp3FrameLength(u);
            if (step == 0) break;
        }
        ++m_nUnits;
        m_nSize = m_nCursor;
        m_nCursor += step;
    }
    if (m_nUnits <= kMinUnits) return kParseInvalid;
    m_nSize = m_nCursor;
    return kParseComplete;
}
