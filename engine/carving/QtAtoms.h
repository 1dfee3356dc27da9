#pragma once
// Reading QuickTime / ISO base media atoms (a big-endian u32 size, then a four-character type): which
// types are acceptable, a walk over the atoms of a moov atom held in memory that collects the sample
// tables of its video track, and the file offset of every video sample computed from those tables.
// Only atom headers and the sample-table atoms are interpreted; the codec's configuration is kept as it
// stands.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace belkor {

// A four-character code read big-endian, so that it compares with a type field read the same way.
constexpr uint32_t QtFourCc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

inline uint32_t ReadBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t ReadBe64(const uint8_t* p) {
    return uint64_t(ReadBe32(p)) << 32 | ReadBe32(p + 4);
}

// Seconds from 1904-01-01 (the atoms' epoch) to 1970-01-01.
constexpr uint32_t kQtEpochTo1970 = 2082844800u;
// The most sample sizes a walk keeps: as many as a variable-size table could list inside the largest
// moov atom that is read (32 MiB), so a constant-size table cannot ask for billions of entries.
constexpr uint32_t kQtMaxSamples = 0x2000000 / 4;

// One entry of the sample-to-chunk table.
struct QtChunkRun {
    uint32_t firstChunk = 0;  // counted from 0
    uint32_t samplesPerChunk = 0;
    uint32_t chunkCount =
        0;  // up to the next run's first chunk; the last run's is set when the table is built
};

// What a walk collects. Created empty by the caller.
struct QtSampleTable {
    uint32_t handlerKind =
        0;  // of the track whose hdlr atom was read last: 0 other, 1 video, 2 sound, 3 subpicture
    std::vector<QtChunkRun> chunkRuns;
    std::vector<uint32_t> sampleOffsets;  // file offset of each video sample, once built
    std::vector<uint32_t> sampleSizes;
    std::vector<uint32_t> chunkOffsets;
    uint32_t built = 0;
    uint64_t creationTime = 0;    // seconds since 1970 of the last version-0 mvhd or mdhd walked
    uint32_t duration = 0;        // whole seconds, from the same atom
    uint32_t videoCoding = 0;     // the type of the video track's first sample description (avc1, mp4v ...)
    uint32_t nalLengthBytes = 0;  // H.264 and H.265: the size of the length before each NAL unit (1, 2, 4)
    std::vector<uint8_t> decoderConfig;  // H.264 and H.265: the body of the avcC or hvcC atom
};

// Whether a type is acceptable for an atom: every byte an ASCII letter or digit (which every known type is).
bool IsQtAtomType(uint32_t type);

// Walks the atoms lying in [begin, end), recursing into containers with depth + 1; always true. Only the
// sample tables of a video track are kept: those of a track of another kind are dropped when its stbl
// ends, so that a sound track met first cannot mix its entries into the video track's. The video track's
// sample description gives its coding.
bool QtAtomWalk(QtSampleTable& table, const uint8_t* begin, const uint8_t* end, uint32_t depth);

// Computes the video samples' file offsets from the collected tables; true when it did.
bool BuildVideoSampleTable(QtSampleTable& table);

// The sample offsets and sizes, the creation time and the duration of a built table whose two lists
// have the same length; false otherwise.
bool GetVideoSampleTable(const QtSampleTable& table, std::vector<uint32_t>& offsets,
                         std::vector<uint32_t>& sizes, uint64_t& creationTime, uint32_t& duration);

}  // namespace belkor
