#pragma once
// Placing the pieces of a fragmented MOV/MP4 file by reading the device. A file system cuts a file at
// cluster boundaries wherever its samples lie, so a piece may begin inside a sample. The moov atom tells
// the file offset and size of every video sample; a sample is known on the device by its bytes (its
// chain of length-prefixed NAL units ends exactly at its end, or it opens with a start code). From the
// file's start (its ftyp, and its moov or its mdat header) the samples are walked through the sample
// table for as long as they are found where the current piece puts them; the next piece is looked for
// among the positions where the scan saw a NAL unit (or a start code) begin, as the first sample whose
// bytes match its size there; and a moov kept at the file's end places the last piece. Between two
// pieces the cut lies on a cluster boundary: of the boundaries between the last byte found in the one
// piece and the first found in the next, those are kept under which every sample in between still
// matches when read across the cut. The cluster size is the largest of 512 bytes to 64 KiB that every
// piece found on the device agrees with and that places every cut of the file.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "belkor/RFileNode.h"
#include "carving/SampleDecodeCheck.h"
#include "carving/VideoSampleBytes.h"

namespace belkor {

// Reads whole 512-byte sectors of the device: how many bytes from the start of `out` it could read.
using DeviceSectorReader = std::function<uint64_t(uint64_t lba, uint32_t count, uint8_t* out)>;

// Bytes of the device at any byte position, read a chunk of sectors at a time and kept for a while, so
// that walking the samples of a piece reads each part of it once.
class DeviceBytes {
public:
    explicit DeviceBytes(DeviceSectorReader read) : m_read(std::move(read)) {}
    bool Read(uint64_t position, uint32_t length, uint8_t* out);

private:
    static constexpr uint32_t kChunkBytes = 0x10000;
    static constexpr size_t kChunks = 32;

    const std::vector<uint8_t>& Chunk(uint64_t index);

    DeviceSectorReader m_read;
    std::map<uint64_t, std::vector<uint8_t>> m_chunks;  // by chunk index: the bytes that could be read
    std::vector<uint64_t> m_order;                      // chunk indexes, oldest first
};

// The device positions where a sample may begin, as the scan saw them (with the length of the NAL unit
// there, or 0 for a start code), grouped by their offset in the sector so that the candidates of one
// sample are looked at alone: every piece lies on sector boundaries, so a sample's device position has
// the offset in its sector that its file offset has.
class SampleStartIndex {
public:
    void Add(uint64_t position, uint32_t length);
    bool Empty() const { return m_count == 0; }
    const std::vector<std::pair<uint64_t, uint32_t>>& At(uint32_t sectorOffset) const {
        return m_byOffset[sectorOffset % 512];
    }

private:
    std::vector<std::pair<uint64_t, uint32_t>> m_byOffset[512];
    size_t m_count = 0;
};

// The video samples of a moov and how to know them.
struct MovSampleTable {
    std::vector<uint64_t> offsets;  // file offsets, in sample order
    std::vector<uint32_t> sizes;
    VideoSampleCoding coding = VideoSampleCoding::kUnknown;
    uint32_t nalLengthBytes = 0;

    // The end of the last video sample in the file.
    uint64_t SamplesEnd() const;
};

// What the pieces found by the scan say of a file's head and tail.
struct MovFileFrame {
    uint64_t start = 0;  // device position of the file's byte 0 (its ftyp)
    uint32_t ftypBytes = 0;
    bool moovFirst = false;     // the moov follows the ftyp; else it is kept after the mdat
    uint64_t moovPosition = 0;  // on the device
    uint32_t moovBytes = 0;
    uint32_t moovCut = 0;           // where in the moov a piece of its own begins; 0 when it lies whole
    uint64_t moovRestPosition = 0;  // on the device, that piece
    uint64_t mdatOffset = 0;        // in the file; 0 when no mdat header was matched
    uint64_t mdatPosition = 0;      // on the device
    uint64_t mdatBytes = 0;
};

// A stretch of the file that lies unbroken on the device: device position = file offset + displacement.
struct MovStretch {
    int64_t displacement = 0;
    uint64_t low = 0, high = 0;  // the file's bytes [low, high) were found here as expected
    uint32_t firstSample = 0, samples = 0;
};

// The file laid out on the device: extent runs (sparse where nothing was found), its length, and whether
// every byte was placed without doubt.
struct MovPlacement {
    std::vector<ExtentRun> runs;
    uint64_t length = 0;
    bool certain = false;  // every cut on the one boundary that fits, nothing unknown
};

// The decode check of a file's samples, opened when first asked for (a file whose cuts all fit one
// boundary never needs it); null when its samples cannot be decoded.
using SampleDecodeOpener = std::function<SampleDecodeCheck*()>;

class MovPiecePlacer {
public:
    MovPiecePlacer(DeviceBytes& device, const SampleStartIndex& starts, SampleDecodeOpener decoder = {})
        : m_device(device), m_starts(starts), m_decoder(std::move(decoder)) {}

    // The stretches of a file, in file order: its head (and its tail with a moov at the end), and the
    // samples walked and looked for on the device. False when not even the head's samples can be read.
    bool FindStretches(const MovSampleTable& table, const MovFileFrame& frame,
                       std::vector<MovStretch>& stretches);

    // The file's runs, with cuts on a cluster boundary of at most `largestCluster` bytes (a power of two,
    // 512 to 64 KiB); unplaced parts become sparse runs.
    MovPlacement Place(const MovSampleTable& table, const MovFileFrame& frame,
                       const std::vector<MovStretch>& stretches, uint32_t largestCluster);
    // Called by Place each time it has settled the cut between two stretches (decoding may take a while).
    void OnCutSettled(std::function<void()> fn) { m_cutSettled = std::move(fn); }

    // Whether a sample's bytes match at a displacement; `checkedEnd` is the file offset just after the
    // last byte the test read.
    bool SampleAt(const MovSampleTable& table, uint32_t sample, int64_t displacement, uint64_t* checkedEnd);

private:
    // Looks for the first sample from `from` up to `to` (exclusive) whose bytes match at one of the
    // positions the scan saw; the stretch found there, walked on in both directions.
    bool SearchStretch(const MovSampleTable& table, uint32_t from, uint32_t to, MovStretch& found);
    // Adds to a stretch the samples next to it that match at its displacement, down to `lowest` and up to
    // `highest` (exclusive).
    void Walk(const MovSampleTable& table, MovStretch& stretch, uint32_t lowest, uint32_t highest);
    // The file's bytes at a displacement.
    bool ReadAt(uint64_t offset, uint32_t length, int64_t displacement, uint8_t* out);
    // The cluster boundaries between stretches a and b at which every sample between them matches when
    // read across the cut (at most a few more than one: then the cut is in doubt).
    std::vector<uint64_t> CutsBetween(const MovSampleTable& table, const MovStretch& a, const MovStretch& b,
                                      uint32_t cluster);
    // Of several cuts through the one sample between stretches k and k + 1, those under which that sample
    // decodes without error; the cuts as they are when nothing can be decoded.
    std::vector<uint64_t> DecodingCuts(const MovSampleTable& table, const std::vector<MovStretch>& stretches,
                                       size_t k, const std::vector<uint64_t>& cuts);
    // The file's bytes with a cut at x: in front of it at a's displacement, from it on at b's.
    FileBytesReader ReaderAcross(const MovStretch& a, const MovStretch& b, uint64_t x);
    // The bytes of sample i, read at the displacement of the stretch among the first `count` that holds it.
    bool ReadPlacedSample(const MovSampleTable& table, const std::vector<MovStretch>& stretches, size_t count,
                          uint32_t i, std::vector<uint8_t>& out);

    DeviceBytes& m_device;
    const SampleStartIndex& m_starts;
    SampleDecodeOpener m_decoder;
    uint32_t m_searchReads = 0;  // candidates read for the current file
    std::function<void()> m_cutSettled;
};

// The largest power of two from 512 to 64 KiB that divides every difference between the device positions
// of cluster starts (the starts of files and pieces, as displacements: every piece's file offset is a
// multiple of the cluster size): the cluster size of the file system they lie in.
uint32_t CommonClusterBytes(const std::vector<int64_t>& displacements);

}  // namespace belkor
