#pragma once
// The detail records of video pieces (ScanItems of kind kItemVideoPiece), as the MP4 block scanner and
// the MPEG-TS scanner attach them and as the scan progress file stores and rebuilds them.
//
// Details by piece kind (ScanItem::code):
//   1 ftyp atom              none
//   2 moov atom              MoovPieceRecord, when the status is 4 (ScanItem::DetailAs<MoovPieceRecord>)
//   3 mdat atom              MdatPieceRecord, when the status is 4
//   4 to 7 marker lists      a CountedU32BlobList itself, when the status is 4 (may be absent)
//   8, 9 MPEG-TS fragments   MtsFragmentRecord
//   10 NAL unit lengths      a CountedU32BlobList of two blobs: the positions, and the lengths there
//   11 atom headers          a CountedU32BlobList: where an atom of less than 64 KiB may begin (the
//                            progress file keeps the lists in a section of their own, ProgressFile.h)
// Codes up to 20 fit the progress file; pieces of other codes carry no detail there.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "belkor/RFileNode.h"
#include "core/CountedBlobs.h"

namespace belkor {

enum VideoFragmentKind : uint32_t {
    kVideoFtyp = 1,
    kVideoMoov = 2,
    kVideoMdat = 3,
    kVideoMarkersFirst = 4,
    kVideoMarkersLast = 7,
    kVideoMtsFragment = 8,
    kVideoMtsFragmentEnd = 9,
    kVideoNalUnits = 10,
    kVideoAtomHeaders = 11,
    kVideoLastStoredKind = 20,
};

// A moov atom whose sample tables were read.
struct MoovPieceRecord {
    static constexpr uint32_t kUnknownTime =
        0x420000;  // PackedTime of a creation time that could not be converted

    uint64_t offset = 0;  // byte offset of the atom on the device
    uint32_t atomSize = 0;
    uint32_t created = kUnknownTime;  // PackedTime of the movie's creation time
    uint32_t coding = 0;              // the video track's sample description type (avc1, hvc1, mp4v ...)
    uint32_t nalLengthBytes = 0;      // H.264 and H.265: the size of the length before each NAL unit
    std::array<uint8_t, 24> reserved{};
    uint32_t walkValue = 0;  // a further value the atom walk keeps with the piece
    // The video samples: blob 0 their file offsets, blob 1 (when present) their sizes; may be null.
    std::shared_ptr<CountedU32BlobList> sampleTables;
};

// An mdat atom.
struct MdatPieceRecord {
    uint64_t offset = 0;  // byte offset of the atom on the device
    uint64_t atomSize = 0;
};

// What the fragment scan that made an MPEG-TS record knows beyond its stored bytes (kept in memory only):
// the stream's packet size and the PIDs whose counters the record's four slots hold.
struct MtsRunEdges {
    uint32_t packetBytes = 0;  // 192 or 188; 0 for a record read back from a progress file
    std::array<uint16_t, 4> pids{};
};

// One MPEG-TS fragment of a video-fragment scan: 68 bytes carried as they are, of which the u64 at
// byte 4 is the fragment's first sector and the u64 at byte 40 its end sector (little-endian).
struct MtsFragmentRecord {
    static constexpr size_t kFirstSectorAt = 4;
    static constexpr size_t kEndSectorAt = 40;

    std::array<uint8_t, 68> bytes{};
    MtsRunEdges edges;  // not stored

    uint64_t FirstSector() const { return Get(kFirstSectorAt); }
    uint64_t EndSector() const { return Get(kEndSectorAt); }
    void SetFirstSector(uint64_t lba) { Set(kFirstSectorAt, lba); }
    void SetEndSector(uint64_t lba) { Set(kEndSectorAt, lba); }

private:
    uint64_t Get(size_t at) const {
        uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i) v |= uint64_t(bytes[at + i]) << (8 * i);
        return v;
    }
    void Set(size_t at, uint64_t v) {
        for (size_t i = 0; i < 8; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
    }
};

// A file the MOV/MP4 video rebuild made, as a progress save keeps it: what files it again in the video
// volume without rebuilding it.
struct RebuiltVideoFile {
    bool mp4 = false;  // filed under "MP4", else under "MOV"
    std::wstring name;
    uint64_t size = 0;
    uint32_t time = 0;  // created and modified (Unix time); 0 for a movie without a date
    std::vector<ExtentRun> runs;
    bool operator==(const RebuiltVideoFile&) const = default;
};

}  // namespace belkor
