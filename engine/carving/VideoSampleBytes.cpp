#include "carving/VideoSampleBytes.h"

#include "carving/QtAtoms.h"

namespace belkor {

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

bool NalUnitLengthAt(const uint8_t* p, uint32_t& length) {
    length = ReadBe32(p);
    return length >= 2 && length < kMaxNalLength &&
           (OpensAvcSample(p[4], p[5]) || OpensHevcSample(p[4], p[5], p[6]));
}

void FindNalUnitLengths(const uint8_t* block, uint32_t bytes, std::vector<uint32_t>& positions,
                        std::vector<uint32_t>& lengths) {
    positions.clear();
    lengths.clear();
    uint32_t o = 0;
    if (bytes >= 75) {
        o = LookAtFlagged(block, 0, bytes - 11, NalUnitLengthLanes, NalUnitLengthBits, [&](uint32_t at) {
            uint32_t length;
            if (NalUnitLengthAt(block + at, length)) {
                positions.push_back(at);
                lengths.push_back(length);
            }
        });
    }
    FindNalUnitLengthsFrom(block, bytes, o, positions, lengths);
}

void FindNalUnitLengthsFrom(const uint8_t* block, uint32_t bytes, uint32_t from,
                            std::vector<uint32_t>& positions, std::vector<uint32_t>& lengths) {
    if (bytes < 7) return;
    for (uint32_t o = from; o <= bytes - 7; ++o) {
        uint32_t length;
        if (block[o] == 0 && NalUnitLengthAt(block + o, length)) {
            positions.push_back(o);
            lengths.push_back(length);
        }
    }
}

}  // namespace belkor
