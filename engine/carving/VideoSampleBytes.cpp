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
    // A frame holds a few slices and parameter sets; a size from the table that needs more units than
    // this is not a frame, and reading its chain would only cost time.
    constexpr uint32_t kMaxUnits = 4096;
    uint64_t at = 0;
    for (uint32_t units = 0; at < size; ++units) {
        if (units == kMaxUnits || size - at < lengthBytes + headerBytes) return false;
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

// An H.264 NAL unit that can open a sample, by its header h and the byte after it.
bool OpensAvcSample(uint8_t h, uint8_t next) {
    if (h & 0x80) return false;
    const uint32_t type = h & 0x1F, reference = h >> 5;
    switch (type) {
        case 1:  // a slice, the picture's first: first_mb_in_slice 0 is a single 1 bit
            return next & 0x80;
        case 5:
            return reference != 0 && (next & 0x80);
        case 6:  // SEI
            return reference == 0;
        case 7:  // sequence parameter set of a known profile
            switch (next) {
                case 44:
                case 66:
                case 77:
                case 88:
                case 100:
                case 110:
                case 118:
                case 122:
                case 128:
                case 244:
                    return reference != 0;
                default:
                    return false;
            }
        case 9:  // access unit delimiter: the picture type, then the stop bit
            return reference == 0 && (next & 0x1F) == 0x10;
        default:
            return false;
    }
}

// An H.265 NAL unit that can open a sample, by its two header bytes and the byte after them.
bool OpensHevcSample(uint8_t h0, uint8_t h1, uint8_t next) {
    if (!IsHevcNalHeader(h0, h1)) return false;
    const uint32_t type = (h0 >> 1) & 0x3F;
    if (type <= 9 || (type >= 16 && type <= 21)) return next & 0x80;  // first_slice_segment_in_pic_flag
    if (type == 35) return (next & 0x1F) == 0x10;                     // access unit delimiter
    return (type >= 32 && type <= 34) || type == 39;                  // parameter sets, SEI
}

// The full test of a position whose length's first byte is zero (p[0..6] readable).
bool IsNalUnitStart(const uint8_t* p, uint32_t& length) {
    length = ReadBe32(p);
    return length >= 2 && length < kMaxNalLength &&
           (OpensAvcSample(p[4], p[5]) || OpensHevcSample(p[4], p[5], p[6]));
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

void FindNalUnitLengths(const uint8_t* block, uint32_t bytes, std::vector<uint32_t>& positions,
                        std::vector<uint32_t>& lengths) {
    positions.clear();
    lengths.clear();
    if (bytes < 7) return;
    const uint32_t last = bytes - 7;  // the last position whose length, header and next byte are in the block
    uint32_t o = 0;
    auto test = [&](uint32_t at) {
        uint32_t length;
        if (IsNalUnitStart(block + at, length)) {
            positions.push_back(at);
            lengths.push_back(length);
        }
    };
#if defined(__SSE2__)
    // Sixty-four positions at a time pass when none holds a zero byte (the common case in other data);
    // else sixteen at a time: a zero byte, a second byte below 0x40 and a non-zero byte where the header
    // goes, so that runs of zeros pass as well.
    const __m128i zero = _mm_setzero_si128(), high = _mm_set1_epi8(char(0xC0));
    auto load = [&](uint32_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at)); };
    for (; o + 64 + 4 <= last; o += 64) {
        const __m128i a = load(o), b = load(o + 16), c = load(o + 32), d = load(o + 48);
        const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
        if (!_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero))) continue;
        for (uint32_t q = o; q < o + 64; q += 16) {
            uint32_t m = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(load(q), zero)));
            if (!m) continue;
            m &= uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(load(q + 1), high), zero)));
            m &= ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(load(q + 4), zero)));
            for (; m; m &= m - 1) test(q + uint32_t(__builtin_ctz(m)));
        }
    }
#endif
    for (; o <= last; ++o)
        if (block[o] == 0) test(o);
}
