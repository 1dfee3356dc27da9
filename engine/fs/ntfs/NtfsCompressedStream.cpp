#include "fs/ntfs/NtfsCompressedStream.h"

#include <algorithm>
#include <cstring>

#include "core/DiskReader.h"
#include "fs/ntfs/Lznt1.h"

namespace belkor {

namespace {

constexpr uint64_t kSector = DiskReader::kSectorSize;
constexpr uint8_t kMaxUnitLog2 = 16;  // checked before any shift; the byte bound is the real limit

// A stretch of a unit: sectors on the device from `lba`, or sparse.
struct Piece {
    uint64_t lba = 0;
    uint64_t sectors = 0;
    bool IsSparse() const { return lba == ExtentRun::kSparse; }
};

// Finds the runs behind stretches of the stream, asked for in increasing order, walking the runs once.
class RunCursor {
public:
    explicit RunCursor(const std::vector<ExtentRun>& runs) : m_runs(runs) {}

    // The pieces behind the stream's sectors [from, to), in order; they stop early where the runs do.
    void Collect(uint64_t from, uint64_t to, std::vector<Piece>& out) {
        out.clear();
        for (; m_index < m_runs.size(); Advance()) {
            const ExtentRun& run = m_runs[m_index];
            if (run.sectors == 0) continue;  // holds nothing, and would make an empty piece
            const uint64_t runEnd = run.sectors > ~m_runStart ? ~uint64_t{0} : m_runStart + run.sectors;
            if (runEnd <= from) continue;
            if (m_runStart >= to) return;
            const uint64_t a = std::max(from, m_runStart);
            const uint64_t b = std::min(to, runEnd);
            // The run decoder keeps lba + sectors within 64 bits, so lba + (a − start) cannot overflow.
            out.push_back({run.IsSparse() ? ExtentRun::kSparse : run.lba + (a - m_runStart), b - a});
            if (runEnd > to) return;  // the run goes on into the next unit
        }
    }

private:
    void Advance() {
        const uint64_t sectors = m_runs[m_index].sectors;
        m_runStart = sectors > ~m_runStart ? ~uint64_t{0} : m_runStart + sectors;
        ++m_index;
    }

    const std::vector<ExtentRun>& m_runs;
    size_t m_index = 0;
    uint64_t m_runStart = 0;  // the stream sector where run m_index begins
};

// The bytes that [begin, end) and [from, to) share.
uint64_t Overlap(uint64_t begin, uint64_t end, uint64_t from, uint64_t to) {
    const uint64_t lo = std::max(begin, from);
    const uint64_t hi = std::min(end, to);
    return hi > lo ? hi - lo : 0;
}

// Reads `sectors` sectors at lba into `out`; the sectors of it that are zeros for want of a read.
UnreadSectors ReadPiece(DiskReader* reader, uint64_t lba, uint64_t sectors, uint8_t* out) {
    UnreadSectors unread;
    // A piece lies inside one unit, so it is far below 2^32 sectors.
    reader->ReadSectors(out, lba, static_cast<uint32_t>(sectors), &unread);
    return unread;
}

// The bytes of [from, reach) that lie on the unread sectors of a piece read at `at` of the unit and
// reaching to `limit`.
uint64_t LostBytes(const UnreadSectors& unread, uint64_t at, uint64_t limit, uint64_t from, uint64_t reach) {
    uint64_t lost = 0;
    for (const UnreadSectors::Run& r : unread.runs)
        lost += Overlap(at + uint64_t{r.first} * kSector,
                        std::min(limit, at + (uint64_t{r.first} + r.count) * kSector), from, reach);
    return lost;
}

// Produces the first `want` bytes of one unit, laid out by `pieces`, into `out`. The number of bytes
// produced; fewer than `want` (and `failure` set) when the unit cannot be read that far. `lost` grows by
// the bytes from `from` on that are zeros because a sector could not be read.
uint64_t ReadUnit(DiskReader* reader, const std::vector<Piece>& pieces, uint8_t* out, uint64_t from,
                  uint64_t want, std::vector<uint8_t>& packed, NtfsReadFailure& failure, uint64_t& lost) {
    uint64_t covered = 0;
    uint64_t held = 0;  // sectors that are not sparse
    for (const Piece& p : pieces) {
        covered += p.sectors;
        if (!p.IsSparse()) held += p.sectors;
    }
    const uint64_t reach = std::min(want, covered * kSector);
    if (reach < want) failure = NtfsReadFailure::kMissingRuns;

    if (held == 0) {  // a sparse unit
        std::memset(out, 0, reach);
        return reach;
    }

    if (pieces.back().IsSparse()) {
        // Clusters and then sparse ones: the clusters hold the unit compressed.
        if (reach < want) return 0;
        packed.resize(held * kSector);
        bool readable = true;
        uint64_t at = 0;
        for (const Piece& p : pieces) {
            if (p.IsSparse()) continue;
            readable = !ReadPiece(reader, p.lba, p.sectors, packed.data() + at).Any() && readable;
            at += p.sectors * kSector;
        }
        if (!readable) {  // unreadable sectors give zeros, for the whole unit they are part of
            std::memset(out, 0, want);
            lost += want - std::min(from, want);
            return want;
        }
        if (!Lznt1Decompress(packed.data(), packed.size(), out, want)) {
            failure = NtfsReadFailure::kDamagedCompression;
            return 0;
        }
        return want;
    }

    // Stored as it is: the pieces in order, sparse ones as zeros.
    uint64_t at = 0;
    for (const Piece& p : pieces) {
        if (at >= reach) break;
        const uint64_t bytes = std::min(p.sectors * kSector, reach - at);
        if (p.IsSparse()) {
            std::memset(out + at, 0, bytes);
        } else {
            const uint64_t wholeEnd = at + bytes / kSector * kSector;
            if (wholeEnd != at) {
                lost += LostBytes(ReadPiece(reader, p.lba, bytes / kSector, out + at), at, wholeEnd, from, reach);
            }
            if (wholeEnd != at + bytes) {
                uint8_t sector[kSector] = {};
                if (ReadPiece(reader, p.lba + bytes / kSector, 1, sector).Any())
                    lost += Overlap(wholeEnd, at + bytes, from, reach);
                std::memcpy(out + wholeEnd, sector, at + bytes - wholeEnd);
            }
        }
        at += bytes;
    }
    return reach;
}

}  // namespace

const char* NtfsReadFailureText(NtfsReadFailure failure) {
    switch (failure) {
        case NtfsReadFailure::kNone:
            return "no failure";
        case NtfsReadFailure::kEncrypted:
            return "the file is encrypted (EFS); its data cannot be read without its owner's key";
        case NtfsReadFailure::kUnsupportedCompression:
            return "the file is compressed in a way that cannot be read";
        case NtfsReadFailure::kDamagedCompression:
            return "the file's compressed data is damaged";
        case NtfsReadFailure::kMissingRuns:
            return "the file's data runs end before its data does";
    }
    return "unknown failure";
}

bool NtfsCompressionUnitUsable(uint32_t sectorsPerCluster, uint8_t unitLog2) {
    if (sectorsPerCluster == 0 || unitLog2 == 0 || unitLog2 > kMaxUnitLog2) return false;
    return (uint64_t{sectorsPerCluster} << unitLog2) * kSector <= kNtfsMaxCompressionUnitBytes;
}

uint32_t NtfsReadCompressedStream(DiskReader* reader, const NtfsCompressedStream& stream, uint64_t offset,
                                  uint8_t* buffer, uint32_t length, NtfsReadFailure& failure,
                                  uint32_t* unreadable) {
    failure = NtfsReadFailure::kNone;
    if (unreadable) *unreadable = 0;
    if (!reader || !buffer || length == 0 || offset >= stream.size) return 0;
    if (!NtfsCompressionUnitUsable(stream.sectorsPerCluster, stream.unitLog2)) {
        failure = NtfsReadFailure::kUnsupportedCompression;
        return 0;
    }
    const uint64_t unitSectors = uint64_t{stream.sectorsPerCluster} << stream.unitLog2;
    const uint64_t unitBytes = unitSectors * kSector;
    const uint64_t end = offset + std::min<uint64_t>(length, stream.size - offset);

    RunCursor cursor(stream.runs);
    std::vector<Piece> pieces;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> unit;
    uint64_t lost = 0;
    uint64_t pos = offset;
    while (pos < end) {
        const uint64_t index = pos / unitBytes;
        const uint64_t unitStart = index * unitBytes;  // at most pos: no overflow
        const uint64_t from = pos - unitStart;
        const uint64_t to = std::min(end - unitStart, std::min(unitBytes, stream.size - unitStart));
        cursor.Collect(index * unitSectors, index * unitSectors + unitSectors, pieces);
        if (pieces.empty()) {
            failure = NtfsReadFailure::kMissingRuns;
            break;
        }
        // A read that begins at the unit's start takes the unit straight into the caller's buffer.
        uint8_t* target = buffer + (pos - offset);
        if (from != 0) {
            unit.resize(to);
            target = unit.data();
        }
        const uint64_t produced = ReadUnit(reader, pieces, target, from, to, packed, failure, lost);
        if (from != 0 && produced > from)
            std::memcpy(buffer + (pos - offset), unit.data() + from, produced - from);
        if (produced < to) {
            pos = std::max(pos, unitStart + produced);
            break;
        }
        pos = unitStart + to;
    }
    if (unreadable) *unreadable = static_cast<uint32_t>(lost);
    return static_cast<uint32_t>(pos - offset);
}

}  // namespace belkor
