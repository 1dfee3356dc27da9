#include "fs/ntfs/NtfsLogReplay.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "core/DiskReader.h"
#include "core/LittleEndian.h"
#include "encoding/TextCodec.h"
#include "fs/ntfs/NtfsRecord.h"

namespace {

constexpr uint32_t kSector = DiskReader::kSectorSize;
constexpr uint32_t kPage = kNtfsLogPageSize;
constexpr uint32_t kPageHeader = 64;    // log records start after the record page header
constexpr uint32_t kRecordHeader = 48;  // the log record header before the client data
constexpr uint32_t kFullHeader = 88;    // header and client data up to the target LCN
constexpr uint32_t kResyncWindow = 3 * kFullHeader;
constexpr uint16_t kMaxPartOffset = 4096;
constexpr uint64_t kLsnLimit = 0xFFEEEE11112222ull;  // LSNs above this are damage, not LSNs
constexpr uint32_t kUsaCount = 9;                    // one sequence number and one word per 512-byte sector
constexpr uint64_t kTimeFloor = 0xFFFFFF;            // smaller FILETIMEs are no real times

// NTFS redo operations the replay looks at.
enum : uint16_t {
    kOpCompensation = 1,
    kOpInitFileRecord = 2,
    kOpDeallocFileRecord = 3,
    kOpUpdateResidentValue = 7,
    kOpUpdateNonresidentValue = 8,
    kOpUpdateMappingPairs = 9,
    kOpSetNewAttributeSizes = 11,
    kOpAddIndexEntryRoot = 12,
    kOpDeleteIndexEntryRoot = 13,
    kOpAddIndexEntryAllocation = 14,
    kOpDeleteIndexEntryAllocation = 15,
    kOpSetBits = 21,
    kOpClearBits = 22,
};

constexpr uint32_t kAttrStandardInfo = 0x10;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;
constexpr uint32_t kFileAttributeCompressed = 0x800;

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t Align8(uint64_t v) {
    return (v + 7) & ~uint64_t{7};
}

inline bool Usable(DiskReader* reader) {
    return reader != nullptr && reader->IsOpen();
}

// The geometry the decoding works with: whole 512-byte sectors per cluster, a record size the boot-sector
// rule allows. (NtfsBootInfo can be filled by callers; never trust it blindly.)
bool GeometryUsable(const NtfsBootInfo& boot) {
    return boot.bytesPerCluster >= kSector && boot.bytesPerCluster % kSector == 0 &&
           boot.bytesPerCluster <= kNtfsMaxClusterSize && boot.fileRecordSize >= kNtfsMinFileRecordSize &&
           boot.fileRecordSize <= kNtfsMaxFileRecordSize;
}

// The fields of a log record header; the caller guarantees 88 bytes at p.
struct LogHeader {
    const uint8_t* p;
    uint64_t Lsn() const { return Le64(p); }
    uint64_t PreviousLsn() const { return Le64(p + 8); }
    uint32_t ClientLength() const { return Le32(p + 24); }
    uint32_t RecordType() const { return Le32(p + 32); }
    uint16_t RedoOp() const { return Le16(p + 48); }
    uint16_t UndoOp() const { return Le16(p + 50); }
    uint16_t RedoOffset() const { return Le16(p + 52); }
    uint16_t RedoLength() const { return Le16(p + 54); }
    uint16_t UndoOffset() const { return Le16(p + 56); }
    uint16_t UndoLength() const { return Le16(p + 58); }
    uint16_t RecordOffset() const { return Le16(p + 64); }
    uint16_t AttributeOffset() const { return Le16(p + 66); }
    uint16_t ClusterBlockOffset() const { return Le16(p + 68); }
    uint64_t TargetVcn() const { return Le64(p + 72); }
    uint64_t TargetLcn() const { return Le64(p + 80); }

    // The record's length from its client data length.
    uint64_t Length() const { return kRecordHeader + Align8(ClientLength()); }
    // The record's length from its redo and undo layout, for when the client data length is not trusted.
    uint64_t LayoutLength() const {
        if (uint32_t{RedoOffset()} + RedoLength() == UndoOffset())
            return Align8(uint64_t{kFullHeader} + RedoLength() + UndoLength());
        return Align8(uint64_t{kRecordHeader} + UndoOffset() + UndoLength());
    }
};

bool IsSignature(const uint8_t* page, const char* sig) {
    return std::memcmp(page, sig, 4) == 0;
}

// Undoes the update-sequence protection of a 4096-byte page in place when every sector carries the
// sequence number; a torn page stays as read.
void FixupPage(uint8_t* page) {
    if (!IsSignature(page, "RSTR") && !IsSignature(page, "RCRD") && !IsSignature(page, "BAAD") &&
        !IsSignature(page, "CHMD"))
        return;
    const uint32_t usaOffset = Le16(page + 4);
    const uint32_t usaCount = Le16(page + 6);
    if (usaOffset >= 512 || usaCount != kUsaCount) return;
    if (NtfsFixupConsistent(page, kPage)) NtfsApplyFixup(page, kPage);
}

bool IsCollectedOp(uint16_t op) {
    switch (op) {
        case kOpInitFileRecord:
        case kOpDeallocFileRecord:
        case kOpUpdateResidentValue:
        case kOpUpdateNonresidentValue:
        case kOpUpdateMappingPairs:
        case kOpSetNewAttributeSizes:
        case kOpAddIndexEntryRoot:
        case kOpDeleteIndexEntryRoot:
        case kOpAddIndexEntryAllocation:
        case kOpDeleteIndexEntryAllocation:
        case kOpSetBits:
        case kOpClearBits:
            return true;
        default:
            return false;
    }
}

// Finds the next offset after `offset` where a log record starts that a second, chained record follows.
bool Resynchronise(const uint8_t* buffer, size_t size, size_t& offset) {
    for (size_t at = offset + 8; at + kResyncWindow < size; at += 8) {
        if (!NtfsIsLogRecordHeader(buffer + at, size - at)) continue;
        const LogHeader h{buffer + at};
        const uint64_t next = at + h.LayoutLength();
        if (next >= size) continue;
        if (NtfsLogChainCheck(buffer, size, static_cast<size_t>(next), h.Lsn(), 2)) {
            offset = at;
            return true;
        }
    }
    return false;
}

// Walks the log records of one record page (or of a page joined with the part of a record carried over from
// the page before) and collects those of interest.
void WalkRecordPage(const uint8_t* buffer, size_t size, uint64_t lastLsn, uint64_t lastEndLsn,
                    std::vector<NtfsLogRecordEntry>& out) {
    size_t offset = kPageHeader;
    while (offset + kFullHeader < size) {
        const size_t left = size - offset;
        if (!NtfsIsLogRecordHeader(buffer + offset, left)) {
            if (!Resynchronise(buffer, size, offset)) return;
            continue;
        }
        const LogHeader h{buffer + offset};
        const uint64_t length = h.Length();
        if (left > kFullHeader && uint64_t{h.ClientLength()} + kRecordHeader <= left &&
            IsCollectedOp(h.RedoOp())) {
            NtfsLogRecordEntry entry;
            entry.lsn = h.Lsn();
            entry.length = static_cast<uint32_t>(std::min<uint64_t>(length, left));
            entry.bytes.assign(buffer + offset, buffer + offset + entry.length);
            out.push_back(std::move(entry));
        }
        // The last record that ends in this page is followed only by the start of one that continues on the
        // next.
        if (lastLsn > lastEndLsn && h.Lsn() == lastEndLsn) return;
        if (length >= size - offset) return;
        offset += static_cast<size_t>(length);
    }
}

// The record number of an MFT position named by a log record: the byte position in the MFT (target VCN in
// clusters, cluster block offset in 512-byte blocks) over the record size.
bool RecordNumberFromPosition(const LogHeader& h, const NtfsBootInfo& boot, uint32_t& out) {
    uint64_t position;
    if (__builtin_mul_overflow(h.TargetVcn(), uint64_t{boot.bytesPerCluster}, &position) ||
        __builtin_add_overflow(position, uint64_t{h.ClusterBlockOffset()} * kSector, &position))
        return false;
    const uint64_t number = position / boot.fileRecordSize;
    if (number > kNtfsMaxRecordNumber) return false;
    out = static_cast<uint32_t>(number);
    return true;
}

// Where the standard information attribute starts in a record of the volume's size: right after the header
// and its update-sequence array (one word per 512 bytes and the sequence number), 8-aligned.
uint32_t StandardInfoOffset(uint32_t recordSize) {
    return static_cast<uint32_t>(Align8(48 + 2 * (recordSize / 512 + 1)));
}

bool AllZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// A file record image (InitializeFileRecordSegment): flags, times, name, parent and the unnamed data stream.
bool DecodeRecordImage(const LogHeader& h, const uint8_t* redo, uint32_t redoLength, const NtfsBootInfo& boot,
                       NtfsLogOperation& op) {
    if (redoLength < 48 || std::memcmp(redo, "FILE", 4) != 0) return false;
    op.kind = kLogOpRecordImage;
    op.flags = Le16(redo + 22) & 3;
    size_t pos = Le16(redo + 20);
    while (pos + 16 <= redoLength) {
        const uint8_t* a = redo + pos;
        const uint32_t type = Le32(a);
        const uint32_t length = Le32(a + 4);
        if (type == 0 || type == kAttrEnd || length < 8 || length > redoLength - pos) break;
        const bool nonResident = a[8] != 0;
        if (type == kAttrStandardInfo && !nonResident && length >= 24) {
            const uint32_t valueOffset = Le16(a + 20);
            if (valueOffset + 16 <= length) {
                op.creationTime = Le64(a + valueOffset);
                op.modificationTime = Le64(a + valueOffset + 8);
            }
            if (valueOffset + 36 <= length) op.fileAttributes = Le32(a + valueOffset + 32) & 0xFFFF;
        } else if (type == kAttrFileName && !nonResident && length >= 24) {
            const uint32_t valueOffset = Le16(a + 20);
            if (valueOffset + 66 <= length) {
                const uint8_t* v = a + valueOffset;
                op.secondNumber = Le32(v);  // every file name sets the parent; the last one wins
                const uint32_t nameLength = v[64];
                const uint8_t ns = v[65];
                if (nameLength != 0 && valueOffset + 66 + 2 * nameLength <= length &&
                    (op.name.empty() || ns == 1 || ns == 3)) {
                    op.name = Utf16LeToWide(v + 66, nameLength);
                    op.nameSpace = ns;
                }
            }
        } else if (type == kAttrData && a[9] == 0) {
            // Only the unnamed stream is the file's data; named streams (a download's zone marker, say)
            // would otherwise replace it.
            if (!nonResident && length >= 24) {
                const uint32_t valueLength = Le32(a + 16);
                const uint32_t valueOffset = Le16(a + 20);
                op.size = valueLength;
                op.resident = 1;
                op.dataHeader = 1;
                op.dataFlags = Le16(a + 12);
                op.compressionUnit = 0;
                op.residentBytes.clear();
                if (uint64_t{valueOffset} + valueLength <= length)
                    op.residentBytes.assign(a + valueOffset, a + valueOffset + valueLength);
            } else if (a[8] == 1 && length >= 64) {
                op.size = Le64(a + 48);
                op.resident = 0;
                op.dataHeader = 1;
                op.dataFlags = Le16(a + 12);
                op.compressionUnit = a[34];
                const uint32_t pairsOffset = Le16(a + 32);
                if (pairsOffset < length) {
                    op.dataBytes.assign(a + pairsOffset, a + length);
                    op.attributeOffset = h.AttributeOffset();
                }
            }
        }
        pos += length;
    }
    return !op.name.empty() && RecordNumberFromPosition(h, boot, op.recordNumber);
}

// A directory index entry holding a file-name key: the file's record number, parent, times, size, the
// directory flag, namespace and name.
bool DecodeIndexEntry(const uint8_t* part, uint32_t length, NtfsLogOperation& op) {
    if (length < 82) return false;
    const uint32_t nameLength = part[80];
    if (nameLength == 0 || 82 + 2 * nameLength > length) return false;
    op.recordNumber = Le32(part);
    op.secondNumber = Le32(part + 16);
    op.creationTime = Le64(part + 24);
    op.modificationTime = Le64(part + 32);
    op.size = Le64(part + 64);
    op.flags = (Le32(part + 72) & 0x10000000) ? 2 : 0;
    op.fileAttributes = Le32(part + 72) & 0xFFFF;
    op.nameSpace = part[81];
    op.name = Utf16LeToWide(part + 82, nameLength);
    return true;
}

// A change-journal record of version 2 written into the change journal's data.
bool DecodeJournalEntry(const uint8_t* redo, uint32_t length, NtfsLogOperation& op) {
    if (length < 60 || Le16(redo + 4) != 2) return false;
    const uint32_t nameLength = Le16(redo + 56);
    const uint32_t nameOffset = Le16(redo + 58);
    if (nameLength < 1 || nameLength > 510 || nameOffset + nameLength > length) return false;
    op.kind = kLogOpJournalEntry;
    op.recordNumber = Le32(redo + 8);
    op.secondNumber = Le32(redo + 16);
    op.name = Utf16LeToWide(redo + nameOffset, nameLength / 2);
    return true;
}

bool InRuns(const std::vector<ExtentRun>& runs, uint64_t sector) {
    for (const ExtentRun& run : runs)
        if (!run.IsSparse() && run.sectors != 0 && sector >= run.lba && sector - run.lba < run.sectors)
            return true;
    return false;
}

// Bits set or cleared in a non-resident bitmap: either one MFT record taken or freed (a single bit in a
// bitmap that is not the volume's cluster bitmap), or clusters of the volume taken or freed.
bool DecodeBitmapChange(const LogHeader& h, const uint8_t* redo, uint32_t redoLength,
                        const NtfsBootInfo& boot, uint64_t volumeStartLba,
                        const std::vector<ExtentRun>& relativeBitmapRuns, NtfsLogOperation& op) {
    if (redoLength < 8) return false;
    const bool set = h.RedoOp() == kOpSetBits;
    const uint32_t firstBit = Le32(redo);
    const uint32_t bitCount = Le32(redo + 4);
    const uint32_t spc = boot.bytesPerCluster / kSector;
    const uint64_t bitsPerCluster = uint64_t{boot.bytesPerCluster} * 8;

    // The bit's position in its bitmap: the target VCN counts clusters of the bitmap, the first bit is
    // relative to that cluster.
    uint64_t bit;
    if (__builtin_mul_overflow(h.TargetVcn(), bitsPerCluster, &bit) ||
        __builtin_add_overflow(bit, uint64_t{firstBit}, &bit))
        return false;

    uint64_t lcnSector;
    const bool lcnAddressable = !__builtin_mul_overflow(h.TargetLcn(), uint64_t{spc}, &lcnSector);
    if (bitCount == 1 && !(lcnAddressable && InRuns(relativeBitmapRuns, lcnSector))) {
        if (bit > kNtfsMaxRecordNumber) return false;
        op.kind = set ? kLogOpRecordAllocated : kLogOpRecordReleased;
        op.recordNumber = static_cast<uint32_t>(bit);
        return true;
    }

    // Clusters of the volume: the run they form, and the absolute LBA of the first one.
    uint64_t firstSector, absolute;
    if (__builtin_mul_overflow(bit, uint64_t{spc}, &firstSector) ||
        __builtin_add_overflow(firstSector, volumeStartLba, &absolute))
        return false;
    if (!NtfsEncodeSingleRun(firstSector, spc, uint64_t{bitCount} * boot.bytesPerCluster, op.dataBytes))
        return false;
    op.kind = set ? kLogOpClustersSet : kLogOpClustersCleared;
    op.dataPosition = absolute;
    return true;
}

// The number of bytes a run value takes in mapping pairs (at least one), with room for the sign bit.
unsigned RunValueBytes(uint64_t v) {
    unsigned n = 1;
    while (n < 8 && (v >> (8 * n)) != 0) ++n;
    if ((v >> (8 * (n - 1))) & 0x80) ++n;
    return n;
}

inline bool NamesFile(const NtfsLogOperation& op) {
    return op.kind == kLogOpIndexAdd || op.kind == kLogOpIndexDelete || op.kind == kLogOpSizes ||
           op.kind == kLogOpMappingPairs;
}
inline bool IsClusterChange(const NtfsLogOperation& op) {
    return op.kind == kLogOpClustersSet || op.kind == kLogOpClustersCleared;
}

// Writes an operation's mapping-pair bytes into the state's, at the operation's attribute offset within
// an 8-byte unit, keeping any bytes beyond.
void ApplyDataBytes(NtfsLogRecordState& state, const NtfsLogOperation& op) {
    if (op.dataBytes.empty()) return;
    const size_t at = op.attributeOffset % 8;
    if (state.mappingPairs.size() < at + op.dataBytes.size())
        state.mappingPairs.resize(at + op.dataBytes.size(), 0);
    std::copy(op.dataBytes.begin(), op.dataBytes.end(), state.mappingPairs.begin() + at);
}

void Flush(const NtfsLogRecordState& s, std::vector<NtfsFileRecord>& out, const NtfsBootInfo& boot,
           uint64_t volumeStartLba) {
    if (s.name.empty()) return;
    NtfsFileRecord r;
    r.recordNumber = s.recordNumber;
    r.parentRecordNumber = s.parentRecordNumber;
    r.flags = s.flags;
    r.creationTime = s.creationTime;
    r.modificationTime = s.modificationTime;
    r.size = s.size;
    r.name = s.name;
    r.resident = s.resident != 0 && s.mappingPairs.empty() ? 1 : 0;
    if (r.resident) r.residentData = s.residentBytes;
    r.fileAttributes = s.fileAttributes;
    if (s.dataHeader) {
        r.dataFlags = s.dataFlags;
        r.compressionUnit = s.compressionUnit;
    } else if ((s.fileAttributes & kFileAttributeCompressed) && !r.resident) {
        // Only index entries named the file: they say it is compressed, and NTFS compresses in units of
        // 16 clusters.
        r.dataFlags = kNtfsDataLznt1;
        r.compressionUnit = kNtfsStandardCompressionUnit;
    }
    if (!s.mappingPairs.empty())
        NtfsDecodeDataRuns(s.mappingPairs.data(), s.mappingPairs.size(), volumeStartLba,
                           boot.bytesPerCluster / kSector, r.dataRuns);
    // The data start is the first cluster a bitmap operation named; without one, the first run that is not
    // sparse, as for records read from the MFT.
    r.dataStartLba = s.dataStartLba;
    if (r.dataStartLba == 0) {
        for (const ExtentRun& run : r.dataRuns) {
            if (run.IsSparse()) continue;
            r.dataStartLba = run.lba;
            break;
        }
    }
    out.push_back(std::move(r));
}

// Sectors the reader can deliver (from LBA 0); all ones when it does not know.
uint64_t DeviceSectors(DiskReader* reader) {
    const uint64_t last = reader->LastReadableSector();
    return last == ~uint64_t{0} ? last : last + 1;
}

}  // namespace

bool NtfsIsLogRecordHeader(const uint8_t* record, size_t left) {
    if (!record || left < kFullHeader) return false;
    const LogHeader h{record};
    if (h.RedoOp() >= 256 || h.UndoOp() >= 256) return false;
    if (h.RedoOffset() == 40) return h.UndoOffset() == 40 || h.UndoOffset() == 40 + Align8(h.RedoLength());
    // A client restart record has no redo and undo parts of the usual layout.
    return h.RedoOp() == kOpCompensation && h.UndoOp() == 0 && h.RedoOffset() == 0 && h.RecordType() == 2;
}

bool NtfsLogChainCheck(const uint8_t* buffer, size_t size, size_t offset, uint64_t expectedPreviousLsn,
                       uint32_t count) {
    if (count <= 1) return true;
    if (!buffer) return false;
    uint64_t at = offset;
    uint64_t expected = expectedPreviousLsn;
    for (uint32_t i = 1; i < count; ++i) {
        if (at >= size || size - at < kFullHeader) return false;
        if (!NtfsIsLogRecordHeader(buffer + at, static_cast<size_t>(size - at))) return false;
        const LogHeader h{buffer + at};
        if (expected != 0 && h.PreviousLsn() != 0 && h.PreviousLsn() != expected) return false;
        expected = h.Lsn();
        at += h.LayoutLength();
    }
    return true;
}

void NtfsReadLogPages(const uint8_t* bytes, size_t count, std::vector<NtfsLogRecordEntry>& out) {
    out.clear();
    if (!bytes || count < kNtfsLogMinBytes) return;
    const size_t pages = count / kPage;  // a partial last page is ignored

    std::vector<uint8_t> page(kPage);
    std::vector<uint8_t> carry;
    std::vector<uint8_t> joined;
    for (size_t p = 0; p < pages; ++p) {
        std::memcpy(page.data(), bytes + p * kPage, kPage);
        FixupPage(page.data());
        if (!IsSignature(page.data(), "RCRD")) continue;
        const uint64_t lastLsn = Le64(page.data() + 8);
        const uint32_t nextRecordOffset = Le16(page.data() + 24);
        const uint64_t lastEndLsn = Le64(page.data() + 32);

        if (!carry.empty()) {
            // The record carried over continues right after this page's header.
            joined.assign(page.begin(), page.begin() + kPageHeader);
            joined.insert(joined.end(), carry.begin(), carry.end());
            joined.insert(joined.end(), page.begin() + kPageHeader, page.end());
            carry.clear();
            WalkRecordPage(joined.data(), joined.size(), lastLsn, lastEndLsn, out);
        } else {
            WalkRecordPage(page.data(), page.size(), lastLsn, lastEndLsn, out);
        }

        // The last record starting in this page continues on the next record page.
        if (lastLsn > lastEndLsn && nextRecordOffset + 8 <= kPage &&
            Le64(page.data() + nextRecordOffset) == lastLsn)
            carry.assign(page.begin() + nextRecordOffset, page.end());
    }

    std::stable_sort(out.begin(), out.end(),
                     [](const NtfsLogRecordEntry& a, const NtfsLogRecordEntry& b) { return a.lsn < b.lsn; });
    out.erase(
        std::unique(out.begin(), out.end(),
                    [](const NtfsLogRecordEntry& a, const NtfsLogRecordEntry& b) { return a.lsn == b.lsn; }),
        out.end());
}

void NtfsMergeBitmapOps(std::vector<NtfsLogRecordEntry>& entries, uint32_t bytesPerCluster) {
    if (entries.size() < 2 || bytesPerCluster == 0) return;
    const uint64_t bitsPerCluster = uint64_t{bytesPerCluster} * 8;

    // Where the redo data of a bitmap change (first bit, bit count) starts in an entry; 0 when it is none.
    auto bitRange = [](const NtfsLogRecordEntry& e) -> size_t {
        if (e.bytes.size() < kFullHeader) return 0;
        const LogHeader h{e.bytes.data()};
        if (h.RedoOp() != kOpSetBits && h.RedoOp() != kOpClearBits) return 0;
        if (h.RedoLength() < 8 || e.bytes.size() < uint64_t{h.RedoOffset()} + 56) return 0;
        return kRecordHeader + h.RedoOffset();
    };

    std::vector<uint8_t> dropped(entries.size(), 0);
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        const size_t firstAt = bitRange(entries[i]);
        const size_t secondAt = bitRange(entries[i + 1]);
        if (firstAt == 0 || secondAt == 0) continue;
        const uint8_t* first = entries[i].bytes.data() + firstAt;
        uint8_t* bytes = entries[i + 1].bytes.data();
        uint8_t* second = bytes + secondAt;
        const LogHeader a{entries[i].bytes.data()};
        const LogHeader b{bytes};
        if (a.RedoOp() != b.RedoOp() || Le32(second) != 0 || b.TargetVcn() <= a.TargetVcn()) continue;
        const uint64_t endBit = uint64_t{Le32(first)} + Le32(first + 4);
        if (endBit % bitsPerCluster != 0 || endBit / bitsPerCluster != b.TargetVcn() - a.TargetVcn())
            continue;
        const uint64_t total = uint64_t{Le32(first + 4)} + Le32(second + 4);
        if (total > UINT32_MAX) continue;

        // The second change continues the first: it becomes one change from the first's start.
        Put64(bytes + 72, a.TargetVcn());
        Put64(bytes + 80, a.TargetLcn());
        Put32(second, Le32(first));
        Put32(second + 4, static_cast<uint32_t>(total));
        dropped[i] = 1;
    }
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (dropped[i]) continue;
        if (kept != i) entries[kept] = std::move(entries[i]);
        ++kept;
    }
    entries.resize(kept);
}

bool NtfsEncodeSingleRun(uint64_t firstSector, uint32_t sectorsPerCluster, uint64_t byteLength,
                         std::vector<uint8_t>& out) {
    out.clear();
    if (sectorsPerCluster == 0 || firstSector % sectorsPerCluster != 0 || byteLength == 0) return false;
    const uint64_t start = firstSector / sectorsPerCluster;
    const uint64_t clusterBytes = uint64_t{sectorsPerCluster} * kSector;
    const uint64_t clusters = byteLength / clusterBytes + (byteLength % clusterBytes != 0);
    const unsigned startBytes = RunValueBytes(start);
    const unsigned countBytes = RunValueBytes(clusters);
    // A mapping-pair header holds at most 8 bytes for each value.
    if (startBytes > 8 || countBytes > 8 || 1 + startBytes + countBytes >= 16) return false;
    out.assign(1 + startBytes + countBytes < 8 ? 8 : 16, 0);
    out[0] = static_cast<uint8_t>(startBytes << 4 | countBytes);
    for (unsigned i = 0; i < countBytes; ++i) out[1 + i] = static_cast<uint8_t>(clusters >> (8 * i));
    for (unsigned i = 0; i < startBytes; ++i)
        out[1 + countBytes + i] = static_cast<uint8_t>(start >> (8 * i));
    return true;
}

bool NtfsDecodeLogRecord(const uint8_t* record, size_t length, const NtfsBootInfo& boot,
                         uint64_t volumeStartLba, const std::vector<ExtentRun>& relativeBitmapRuns,
                         NtfsLogOperation& out) {
    out = NtfsLogOperation{};
    if (!record || length < kFullHeader || !GeometryUsable(boot)) return false;
    const LogHeader h{record};
    if (uint64_t{h.ClientLength()} + kRecordHeader > length) return false;
    if (h.RedoOffset() > kMaxPartOffset || h.UndoOffset() > kMaxPartOffset) return false;
    if (uint64_t{kRecordHeader} + h.RedoOffset() + h.RedoLength() > length ||
        uint64_t{kRecordHeader} + h.UndoOffset() + h.UndoLength() > length)
        return false;

    const uint8_t* redo = record + kRecordHeader + h.RedoOffset();
    const uint8_t* undo = record + kRecordHeader + h.UndoOffset();
    const uint32_t redoLength = h.RedoLength();
    const uint32_t undoLength = h.UndoLength();
    NtfsLogOperation op;
    op.lsn = h.Lsn();
    op.previousLsn = h.PreviousLsn();

    bool ok = false;
    switch (h.RedoOp()) {
        case kOpInitFileRecord:
            ok = DecodeRecordImage(h, redo, redoLength, boot, op);
            break;
        case kOpDeallocFileRecord:
            op.kind = kLogOpRecordFreed;
            ok = RecordNumberFromPosition(h, boot, op.recordNumber);
            break;
        case kOpUpdateResidentValue:
            // Only changes of the standard information, the first attribute of a record, are times.
            if (h.RecordOffset() != StandardInfoOffset(boot.fileRecordSize) || redoLength < 16) break;
            op.kind = kLogOpTimes;
            if (!RecordNumberFromPosition(h, boot, op.recordNumber)) break;
            if (h.AttributeOffset() == 24) {
                op.creationTime = Le64(redo);
                op.modificationTime = Le64(redo + 8);
            } else if (h.AttributeOffset() == 32) {
                op.modificationTime = Le64(redo);
            }
            ok = true;
            break;
        case kOpUpdateNonresidentValue:
            ok = DecodeJournalEntry(redo, redoLength, op);
            break;
        case kOpUpdateMappingPairs:
            if (redoLength >= 1 && redoLength <= 63 && !AllZero(redo, redoLength))
                op.dataBytes.assign(redo, redo + redoLength);
            else if (undoLength >= 1 && undoLength <= 63 && !AllZero(undo, undoLength))
                op.dataBytes.assign(undo, undo + undoLength);
            else
                break;
            op.kind = kLogOpMappingPairs;
            op.attributeOffset = h.AttributeOffset();
            ok = RecordNumberFromPosition(h, boot, op.recordNumber);
            break;
        case kOpSetNewAttributeSizes:
            if (redoLength >= 24)
                op.size = Le64(redo + 16);
            else if (undoLength >= 24)
                op.size = Le64(undo + 16);
            else
                break;
            op.kind = kLogOpSizes;
            ok = RecordNumberFromPosition(h, boot, op.recordNumber);
            break;
        case kOpAddIndexEntryRoot:
        case kOpAddIndexEntryAllocation:
            op.kind = kLogOpIndexAdd;
            ok = DecodeIndexEntry(redo, redoLength, op);
            break;
        case kOpDeleteIndexEntryRoot:
        case kOpDeleteIndexEntryAllocation:
            op.kind = kLogOpIndexDelete;
            ok = DecodeIndexEntry(undo, undoLength, op);
            break;
        case kOpSetBits:
        case kOpClearBits:
            ok = DecodeBitmapChange(h, redo, redoLength, boot, volumeStartLba, relativeBitmapRuns, op);
            break;
        default:
            break;
    }
    if (!ok) return false;
    out = std::move(op);
    return true;
}

void NtfsPropagateLogRecordNumbers(std::vector<NtfsLogOperation>& ops) {
    const size_t n = ops.size();
    if (n < 6) return;
    for (size_t i = 1; i + 5 <= n; ++i) {
        if (!IsClusterChange(ops[i])) continue;
        const uint64_t lsn = ops[i].lsn;
        uint32_t candidate = ops[i + 1].recordNumber;
        bool found = false;
        if (ops[i + 2].previousLsn == lsn && NamesFile(ops[i + 2])) {
            candidate = ops[i + 2].recordNumber;
            found = true;
        } else if (ops[i + 3].previousLsn == lsn && NamesFile(ops[i + 3])) {
            candidate = ops[i + 3].recordNumber;
            found = true;
        } else {
            found = NamesFile(ops[i + 1]);
        }
        // A rename: the old name's entry and another removed, the new one added, all in one chain.
        if (ops[i + 1].kind == kLogOpIndexDelete && ops[i + 2].kind == kLogOpIndexDelete &&
            ops[i + 3].kind == kLogOpIndexAdd && ops[i + 1].recordNumber == ops[i + 3].recordNumber &&
            ops[i + 1].previousLsn == lsn && ops[i + 2].previousLsn == ops[i + 1].lsn &&
            ops[i + 3].previousLsn == ops[i + 2].lsn) {
            candidate = ops[i + 2].recordNumber;
            found = true;
        }

        if (found) {
            ops[i].recordNumber = candidate;
            for (size_t j = i; j > 0; --j) {
                if (ops[j - 1].lsn != ops[j].previousLsn || !IsClusterChange(ops[j - 1])) break;
                ops[j - 1].recordNumber = candidate;
            }
        } else if ((ops[i - 1].kind == kLogOpRecordAllocated && ops[i].kind == kLogOpClustersSet) ||
                   (ops[i - 1].kind == kLogOpRecordReleased && ops[i].kind == kLogOpClustersCleared)) {
            ops[i].recordNumber = ops[i - 1].recordNumber;
        }
    }
}

void NtfsRebuildRecordFromOps(const std::vector<NtfsLogOperation>& ops, std::vector<NtfsFileRecord>& out,
                              const NtfsBootInfo& boot, uint64_t volumeStartLba) {
    if (ops.empty() || !GeometryUsable(boot)) return;
    NtfsLogRecordState s;
    s.recordNumber = ops.front().recordNumber;
    auto takeTimes = [&s](const NtfsLogOperation& op) {
        if (op.creationTime > kTimeFloor) s.creationTime = op.creationTime;
        if (op.modificationTime > kTimeFloor) s.modificationTime = op.modificationTime;
    };

    for (const NtfsLogOperation& op : ops) {
        switch (op.kind) {
            case kLogOpRecordAllocated:
                // The record was allocated anew: what came before belongs to another file.
                if (!s.name.empty()) {
                    Flush(s, out, boot, volumeStartLba);
                    const uint32_t number = s.recordNumber;
                    s = NtfsLogRecordState{};
                    s.recordNumber = number;
                }
                break;
            case kLogOpRecordImage:
                if (!s.name.empty() && !op.name.empty()) {
                    if (s.name != op.name) {
                        Flush(s, out, boot, volumeStartLba);
                        s = NtfsLogRecordState{};
                        s.recordNumber = op.recordNumber;
                        s.name = op.name;
                        ApplyDataBytes(s, op);
                    } else if (s.mappingPairs.empty()) {
                        ApplyDataBytes(s, op);
                    }
                } else if (!op.name.empty()) {
                    s.name = op.name;
                    s.nameSpace = 0;
                    ApplyDataBytes(s, op);
                }
                if (op.secondNumber != 0) s.parentRecordNumber = op.secondNumber;
                if (op.flags != 0) s.flags = op.flags;
                if (op.creationTime != 0) s.creationTime = op.creationTime;
                if (op.modificationTime != 0) s.modificationTime = op.modificationTime;
                if (op.size != 0) s.size = op.size;
                s.resident = op.resident;
                if (!op.residentBytes.empty()) s.residentBytes = op.residentBytes;
                if (op.fileAttributes != 0) s.fileAttributes = op.fileAttributes;
                if (op.dataHeader) {
                    s.dataHeader = 1;
                    s.dataFlags = op.dataFlags;
                    s.compressionUnit = op.compressionUnit;
                }
                break;
            case kLogOpIndexAdd:
            case kLogOpIndexDelete:
                if (s.parentRecordNumber == 0) s.parentRecordNumber = op.secondNumber;
                if (!op.name.empty()) {
                    // A Win32 name is preferred to a DOS or POSIX name of the same file.
                    if (s.name.empty() || (s.name != op.name && !(s.nameSpace & 1) && (op.nameSpace & 1))) {
                        s.name = op.name;
                        s.nameSpace = op.nameSpace;
                    }
                    if (op.size != 0) s.size = op.size;
                    s.flags = op.flags;
                    if (op.fileAttributes != 0) s.fileAttributes = op.fileAttributes;
                }
                takeTimes(op);
                break;
            case kLogOpTimes:
                takeTimes(op);
                break;
            case kLogOpSizes:
                if (op.size != 0) s.size = op.size;
                break;
            case kLogOpMappingPairs:
            case kLogOpClustersSet:
            case kLogOpClustersCleared:
                ApplyDataBytes(s, op);
                if (op.dataPosition != 0) s.dataStartLba = op.dataPosition;
                break;
            default:  // record freed, journal entries, record released: nothing to rebuild from
                break;
        }
    }
    Flush(s, out, boot, volumeStartLba);
}

void NtfsBuildLogRecords(const std::vector<NtfsLogOperation>& ops, const NtfsBootInfo& boot,
                         uint64_t volumeStartLba, std::vector<NtfsFileRecord>& out) {
    std::map<uint32_t, std::vector<size_t>> groups;
    for (size_t i = 0; i < ops.size(); ++i) {
        const uint32_t number = ops[i].recordNumber;
        if (number < kNtfsLogFirstUserRecord || number > kNtfsMaxRecordNumber) continue;
        groups[number].push_back(i);
    }
    std::vector<NtfsLogOperation> group;
    for (const auto& [number, indexes] : groups) {
        group.clear();
        for (size_t i : indexes) group.push_back(ops[i]);
        std::stable_sort(group.begin(), group.end(),
                         [](const NtfsLogOperation& a, const NtfsLogOperation& b) { return a.lsn < b.lsn; });
        NtfsRebuildRecordFromOps(group, out, boot, volumeStartLba);
    }
}

bool NtfsReplayLogRecords(const uint8_t* bytes, size_t count, const NtfsBootInfo& boot,
                          uint64_t volumeStartLba, std::vector<NtfsFileRecord>& out,
                          const std::vector<ExtentRun>& relativeBitmapRuns) {
    out.clear();
    if (!bytes || count < kNtfsLogMinBytes || !GeometryUsable(boot)) return false;
    std::vector<NtfsLogRecordEntry> entries;
    NtfsReadLogPages(bytes, count, entries);
    if (entries.empty()) return false;
    NtfsMergeBitmapOps(entries, boot.bytesPerCluster);

    std::vector<NtfsLogOperation> ops;
    NtfsLogOperation op;
    for (NtfsLogRecordEntry& e : entries) {
        const size_t length = e.bytes.size();
        if (length < kFullHeader || length > kNtfsLogMaxRecordBytes) continue;
        uint8_t* p = e.bytes.data();
        const LogHeader h{p};
        const uint64_t clientEnd = uint64_t{h.ClientLength()} + kRecordHeader;
        if (clientEnd > length) continue;
        if (h.Lsn() > kLsnLimit) Put64(p, 0);
        if (h.PreviousLsn() > kLsnLimit) Put64(p + 8, 0);
        // A part reaching beyond the client data is taken as empty.
        if (uint64_t{h.RedoOffset()} + h.RedoLength() > clientEnd) Put16(p + 54, 0);
        if (uint64_t{h.UndoOffset()} + h.UndoLength() > clientEnd) Put16(p + 58, 0);
        if (NtfsDecodeLogRecord(p, length, boot, volumeStartLba, relativeBitmapRuns, op))
            ops.push_back(std::move(op));
    }
    entries.clear();
    entries.shrink_to_fit();
    if (ops.empty()) return false;

    NtfsPropagateLogRecordNumbers(ops);
    NtfsBuildLogRecords(ops, boot, volumeStartLba, out);
    return !out.empty();
}

bool NtfsScanLogFile(DiskReader* reader, const NtfsBootInfo& boot, uint64_t volumeStartLba,
                     const std::vector<ExtentRun>& logRuns, uint64_t logSize,
                     const std::vector<ExtentRun>& bitmapRuns, std::vector<NtfsFileRecord>& out) {
    out.clear();
    if (!Usable(reader) || logRuns.empty() || logSize == 0 || logSize > kNtfsLogMaxBytes ||
        boot.bytesPerSector == 0 || !GeometryUsable(boot))
        return false;

    // $Bitmap's runs relative to the volume, to compare with the clusters that log records name.
    std::vector<ExtentRun> relative;
    for (const ExtentRun& run : bitmapRuns)
        if (!run.IsSparse() && run.sectors != 0 && run.lba >= volumeStartLba)
            relative.push_back(ExtentRun{run.lba - volumeStartLba, run.sectors});

    // Run lengths count 512-byte sectors; unreadable sectors and sparse runs read as zeros.
    std::vector<uint8_t> log;
    if (!NtfsReadAttributeData(reader, boot.bytesPerSector, logRuns, logSize, log, kNtfsLogMaxBytes))
        return false;
    NtfsReplayLogRecords(log.data(), log.size(), boot, volumeStartLba, out, relative);

    // No MFT holds more records than the device has room for: a larger number is damage, and a node stored
    // under it would only allocate table pages for nothing.
    const uint64_t deviceRecords = DeviceSectors(reader) / NtfsSectorsPerRecord(boot);
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const NtfsFileRecord& r) { return r.recordNumber >= deviceRecords; }),
              out.end());
    return !out.empty();
}
