#include "carving/VideoSampleBytes.h"

#include "carving/QtAtoms.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kMaxNalLength = 0x400000;  // 4 MiB: a length's first byte 0, its second below 0x40

// Any NAL unit inside a sample: H.264 types 1 to 23, H.265 types 0 to 40 on the base layer.
bool IsAvcNalHeader(uint8_t h) {
    return !(h & 0x80) && (h & 0x1F) != 0 && (h & 0x1F) <= 23;
}
bool IsHevcNalHeader(uint8_t h0, uint8_t h1) {
    return !(h0 & 0x80) && ((h0 >> 1) & 0x3F) <= 40 && (h0 & 1) == 0 && (h1 >> 3) == 0 && (h1 & 7) != 0;
}

bool NalChainMatches(const FileBytesReader& read, bool hevc, uint32_t lengthBytes, uint64_t offset,
                     uint32_t size, uint32_t& checked) {
    if (lengthBytes != 1 && lengthBytes != 2 && lengthBytes != 4) return false;
    const uint32_t headerBytes = hevc ? 2 : 1;
    uint64_t at = 0;
    while (at < size) {
        if (size - at < lengthBytes + headerBytes) return false;
        uint8_t b[6];
        if (!read(offset + at, lengthBytes + headerBytes, b)) return false;
        uint32_t length = 0;
        for (uint32_t i = 0; i < lengthBytes; ++i) length = length << 8 | b[i];
        const uint8_t* h = b + lengthBytes;
        if (length < headerBytes || length > size - at - lengthBytes) return false;
        if (hevc ? !IsHevcNalHeader(h[0], h[1]) : !IsAvcNalHeader(h[0])) return false;
        checked = uint32_t(at + lengthBytes + headerBytes);
        at += lengthBytes + length;
    }
    return at == size;
}

bool OpensMpeg4VisualSample(const FileBytesReader& read, uint64_t offset, uint32_t size, uint32_t& checked) {
    uint8_t b[4];
    if (size < 4 || !read(offset, 4, b) || b[0] != 0 || b[1] != 0 || b[2] != 1) return false;
    checked = 4;
    // Video object and object layer (0x00 to 0x2F), sequence (B0), user data (B2), group (B3), video
    // object (B5), plane (B6).
    return b[3] <= 0x2F || b[3] == 0xB0 || b[3] == 0xB2 || b[3] == 0xB3 || b[3] == 0xB5 || b[3] == 0xB6;
}

// The full test of a position whose length's first byte is zero.
bool IsNalUnitStart(const uint8_t* p, uint32_t& length) {
    length = ReadBe32(p);
    return length >= 2 && length < kMaxNalLength &&
           (IsAvcSampleNalHeader(p[4]) || IsHevcSampleNalHeader(p[4], p[5]));
}

}  // namespace

VideoSampleCoding CodingOfSampleEntry(uint32_t type) {
    switch (type) {
        case QtFourCc("avc1"):
        case QtFourCc("avc3"):
            return VideoSampleCoding::kAvc;
        case QtFourCc("hvc1"):
        case QtFourCc("hev1"):
            return VideoSampleCoding::kHevc;
        case QtFourCc("mp4v"):
            return VideoSampleCoding::kMpeg4Visual;
        default:
            return VideoSampleCoding::kUnknown;
    }
}

bool SampleBytesMatch(const FileBytesReader& read, VideoSampleCoding coding, uint32_t nalLengthBytes,
                      uint64_t offset, uint32_t size, uint32_t& checked) {
    checked = 0;
    switch (coding) {
        case VideoSampleCoding::kAvc:
            return NalChainMatches(read, false, nalLengthBytes, offset, size, checked);
        case VideoSampleCoding::kHevc:
            return NalChainMatches(read, true, nalLengthBytes, offset, size, checked);
        case VideoSampleCoding::kMpeg4Visual:
            return OpensMpeg4VisualSample(read, offset, size, checked);
        default:
            return false;
    }
}

bool IsAvcSampleNalHeader(uint8_t h) {
    if (h & 0x80) return false;
    const uint32_t type = h & 0x1F, reference = h >> 5;
    switch (type) {
        case 1:
            return true;
        case 5:
        case 7:
        case 8:
            return reference != 0;
        case 6:
        case 9:
            return reference == 0;
        default:
            return false;
    }
}

bool IsHevcSampleNalHeader(uint8_t first, uint8_t second) {
    if (!IsHevcNalHeader(first, second)) return false;
    const uint32_t type = (first >> 1) & 0x3F;
    // Slices (0 to 9, 16 to 21), parameter sets (32 to 34), delimiters (35), SEI (39).
    return type <= 9 || (type >= 16 && type <= 21) || (type >= 32 && type <= 35) || type == 39;
}

void FindNalUnitLengths(const uint8_t* block, uint32_t bytes, std::vector<uint32_t>& positions,
                        std::vector<uint32_t>& lengths) {
    positions.clear();
    lengths.clear();
    if (bytes < 6) return;
    const uint32_t last = bytes - 6;  // the last position whose length and two header bytes are in the block
    uint32_t o = 0;
    auto test = [&](uint32_t at) {
        uint32_t length;
        if (IsNalUnitStart(block + at, length)) {
            positions.push_back(at);
            lengths.push_back(length);
        }
    };
#if defined(__SSE2__)
    // Sixteen positions at a time: a zero byte, a second byte below 0x40 and a non-zero byte where the
    // header goes. Runs of zeros and data without zero bytes are passed over at once.
    const __m128i zero = _mm_setzero_si128(), high = _mm_set1_epi8(char(0xC0));
    for (; o + 16 <= last; o += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + o));
        uint32_t m = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero)));
        if (!m) continue;
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + o + 1));
        const __m128i header = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + o + 4));
        m &= uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(second, high), zero)));
        m &= ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(header, zero)));
        for (; m; m &= m - 1) test(o + uint32_t(__builtin_ctz(m)));
    }
#endif
    for (; o <= last; ++o)
        if (block[o] == 0) test(o);
}
