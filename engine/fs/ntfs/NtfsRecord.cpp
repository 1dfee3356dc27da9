#include "fs/ntfs/NtfsRecord.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/DiskReader.h"
#include "core/LittleEndian.h"
#include "encoding/TextCodec.h"
#include "fs/ntfs/NtfsAttributeWalk.h"

namespace belkor {

namespace {

constexpr uint32_t kSector = DiskReader::kSectorSize;  // the unit of every LBA and run length here
constexpr size_t kMinParsedBytes = kNtfsMinFileRecordSize;
constexpr size_t kMaxParsedBytes = kNtfsMaxParsedRecordBytes;  // the part of a record that is parsed
constexpr uint32_t kFixupStride = 512;        // NTFS protects records in 512-byte blocks, whatever the sector
constexpr uint32_t kReadChunkSectors = 2048;  // one read of NtfsReadAttributeData at most

constexpr uint32_t kAttrStandardInfo = 0x10;
constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrIndexAllocation = 0xA0;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

constexpr uint32_t kResidentHeader = 24;     // a resident attribute's header
constexpr uint32_t kNonResidentHeader = 64;  // a non-resident attribute's header (all fields read lie in it)
constexpr uint32_t kFileNameMin = 66;        // a file-name value up to its first name character
constexpr size_t kListEntryMin = 26;

// A record's bytes as they are parsed: the first `size` bytes of the record (kMinParsedBytes to
// kMaxParsedBytes), fix-up applied.
struct RecordCopy {
    std::array<uint8_t, kMaxParsedBytes> bytes;
    size_t size = 0;

    // Copies the parsed part of a record of `count` bytes (at least kMinParsedBytes) and fixes it up.
    void Take(const uint8_t* record, size_t count) {
        size = std::min(count, kMaxParsedBytes);
        std::memcpy(bytes.data(), record, size);
        NtfsApplyFixup(bytes.data(), size);
    }
    const uint8_t* data() const { return bytes.data(); }
};

inline bool IsPowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}
inline bool StartsWithFile(const uint8_t* p) {
    return std::memcmp(p, "FILE", 4) == 0;
}

inline bool Usable(DiskReader* reader) {
    return reader != nullptr && reader->IsOpen();
}

// A geometry the reading functions can work with: a record size the boot-sector rule allows and a
// non-zero sector size. (NtfsBootInfo can be filled by callers; never trust it blindly.)
inline bool GeometryUsable(const NtfsBootInfo& info) {
    return info.bytesPerSector != 0 && info.fileRecordSize >= kNtfsMinFileRecordSize &&
           info.fileRecordSize <= kNtfsMaxFileRecordSize;
}

inline uint32_t SectorsForBytes(uint32_t bytes) {
    return (bytes + kSector - 1) / kSector;
}

// The size rule of the clusters-per-record and clusters-per-index-block bytes; 0 when the result is
// not a power of two within [lo, hi].
uint32_t SizeFromClustersByte(uint8_t v, uint64_t bytesPerCluster, uint32_t defaultSize, uint32_t lo,
                              uint32_t hi) {
    uint64_t size;
    if (v == 0) {
        size = defaultSize;
    } else if (v < 128) {
        size = v * bytesPerCluster;  // at most 127 × 2 MiB: no overflow
    } else {
        unsigned shift = 256u - v;
        if (shift > 31) return 0;
        size = uint64_t{1} << shift;
    }
    if (!IsPowerOfTwo(size) || size < lo || size > hi) return 0;
    return static_cast<uint32_t>(size);
}

// One attribute of a record copy; the walk guarantees that [p, p + length) lies inside the copy.
struct Attr {
    const uint8_t* p = nullptr;
    uint32_t type = 0;
    uint32_t length = 0;

    bool NonResident() const { return p[8] != 0; }
    uint8_t NameLength() const { return p[9]; }

    // A resident value lying wholly inside the attribute.
    bool ResidentValue(const uint8_t*& value, uint32_t& valueLength) const {
        if (NonResident() || length < kResidentHeader) return false;
        uint32_t len = Le32(p + 16);
        uint32_t off = Le16(p + 20);
        if (static_cast<uint64_t>(off) + len > length) return false;
        value = p + off;
        valueLength = len;
        return true;
    }
    // The start of a resident value inside the attribute, and how many of its bytes lie inside.
    bool ResidentValueStart(const uint8_t*& value, uint32_t& declared, uint32_t& available) const {
        if (NonResident() || length < kResidentHeader) return false;
        uint32_t off = Le16(p + 20);
        if (off >= length) return false;
        value = p + off;
        declared = Le32(p + 16);
        available = std::min(declared, length - off);
        return true;
    }

    bool NonResidentUsable() const { return NonResident() && length >= kNonResidentHeader; }
    uint16_t Flags() const { return Le16(p + 12); }
    uint8_t CompressionUnit() const { return p[34]; }
    uint64_t LowestVcn() const { return Le64(p + 16); }
    uint64_t DataSize() const { return Le64(p + 48); }
    // Mapping pairs of a non-resident attribute: from its mapping-pairs offset to its end.
    bool MappingPairs(const uint8_t*& bytes, size_t& count) const {
        if (!NonResidentUsable()) return false;
        uint32_t off = Le16(p + 32);
        if (off >= length) return false;
        bytes = p + off;
        count = length - off;
        return true;
    }
};

// Walks the attributes of a record copy (see NtfsWalkAttributes). `visit` returns false to stop.
template <typename Visit>
void WalkAttributes(const RecordCopy& copy, Visit visit) {
    NtfsWalkAttributes(copy.data(), copy.size, [&](const NtfsAttributeSpan& span) {
        Attr a;
        a.p = copy.data() + span.offset;
        a.type = span.type;
        a.length = span.length;
        return visit(a);
    });
}

// The unnamed $DATA attribute of a record copy: the first one, or with `vcn` set the first non-resident
// one whose extent starts at that VCN. Named data attributes are alternate streams and never taken.
bool FindUnnamedData(const RecordCopy& rec, Attr& found, const uint64_t* vcn = nullptr) {
    bool ok = false;
    WalkAttributes(rec, [&](const Attr& a) {
        if (a.type != kAttrData || a.NameLength() != 0) return true;
        if (vcn && (!a.NonResidentUsable() || a.LowestVcn() != *vcn)) return true;
        found = a;
        ok = true;
        return false;
    });
    return ok;
}

// One attribute-list entry.
struct ListEntry {
    uint32_t type;
    uint8_t nameLength;
    uint64_t vcn;
    uint32_t recordNumber;
};

// Walks attribute-list entries: stop at type 0xFFFFFFFF, a length below 26 or past the list's end.
template <typename Visit>
void WalkListEntries(const uint8_t* list, size_t count, Visit visit) {
    size_t pos = 0;
    while (count - pos >= kListEntryMin) {
        const uint8_t* e = list + pos;
        uint32_t type = Le32(e);
        if (type == kAttrEnd) return;
        uint16_t len = Le16(e + 4);
        if (len < kListEntryMin || len > count - pos) return;
        visit(ListEntry{type, e[6], Le64(e + 8), Le32(e + 16)});
        pos += len;
    }
}

// The bytes of a record's attribute list: its resident bytes, else read through its runs.
bool AttributeListBytes(DiskReader* reader, const NtfsBootInfo& info, const NtfsFileRecord& record,
                        std::vector<uint8_t>& storage, const uint8_t*& bytes, size_t& count) {
    if (!record.attributeListData.empty()) {
        bytes = record.attributeListData.data();
        count = record.attributeListData.size();
        return true;
    }
    if (record.attributeListRuns.empty()) return false;
    if (!NtfsReadAttributeData(reader, info.bytesPerSector, record.attributeListRuns,
                               record.attributeListSize, storage))
        return false;
    bytes = storage.data();
    count = storage.size();
    return true;
}

// The unnamed-$DATA entries of an attribute list as (starting VCN, record number), in VCN order, one
// per VCN (a repeated VCN would splice the same extent twice).
std::vector<std::pair<uint64_t, uint32_t>> UnnamedDataExtents(const uint8_t* list, size_t count) {
    std::vector<std::pair<uint64_t, uint32_t>> extents;
    WalkListEntries(list, count, [&](const ListEntry& e) {
        if (e.type == kAttrData && e.nameLength == 0) extents.emplace_back(e.vcn, e.recordNumber);
    });
    std::stable_sort(extents.begin(), extents.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    extents.erase(std::unique(extents.begin(), extents.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  extents.end());
    return extents;
}

// Reads MFT record `number` (the part of it that is parsed: up to kMaxParsedBytes of its recordSize
// bytes) into `copy` and applies the fix-up.
bool ReadRecord(DiskReader* reader, const std::vector<ExtentRun>& mftRuns, uint32_t number,
                uint32_t sectorsPerRecord, uint32_t recordSize, RecordCopy& copy) {
    uint64_t lba = NtfsLocateMftRecord(mftRuns, number, sectorsPerRecord);
    if (lba == 0) return false;
    const size_t size = std::clamp<size_t>(recordSize, kMinParsedBytes, kMaxParsedBytes);
    std::array<uint8_t, kMaxParsedBytes> raw{};
    if (!reader->ReadSectors(raw.data(), lba, static_cast<uint32_t>(SectorsForBytes(uint32_t(size)))))
        return false;
    if (!StartsWithFile(raw.data())) return false;
    copy.Take(raw.data(), size);
    return true;
}

inline uint64_t FirstNonSparseLba(const std::vector<ExtentRun>& runs) {
    for (const ExtentRun& r : runs)
        if (!r.IsSparse()) return r.lba;
    return 0;
}

}  // namespace

uint32_t NtfsSectorsPerRecord(const NtfsBootInfo& info) {
    return std::max<uint32_t>(1, info.fileRecordSize / kSector);
}

bool NtfsParseBootSector(const uint8_t* sector, size_t size, uint64_t volumeStartLba, NtfsBootInfo& out) {
    if (!sector || size < 512) return false;
    if (std::memcmp(sector + 3, "NTFS    ", 8) != 0) return false;

    uint16_t bytesPerSector = Le16(sector + 11);
    if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096)
        return false;

    // Sectors per cluster: 1..128 as stored (a power of two); above 128 the byte is a negative exponent,
    // 2^(256 − v) sectors, which is how clusters beyond 64 KiB are written.
    uint8_t spcByte = sector[13];
    uint64_t bytesPerCluster;
    if (spcByte == 0) return false;
    if (spcByte <= 128) {
        if (!IsPowerOfTwo(spcByte)) return false;
        bytesPerCluster = uint64_t{bytesPerSector} * spcByte;
    } else {
        unsigned shift = 256u - spcByte;
        if (shift > 12) return false;  // 2^12 × 512 bytes is already the 2 MiB limit
        bytesPerCluster = uint64_t{bytesPerSector} << shift;
    }
    if (bytesPerCluster > kNtfsMaxClusterSize) return false;

    uint32_t recordSize = SizeFromClustersByte(sector[64], bytesPerCluster, 1024, kNtfsMinFileRecordSize,
                                               kNtfsMaxFileRecordSize);
    uint32_t indexSize = SizeFromClustersByte(sector[68], bytesPerCluster, 4096, kNtfsMinIndexBlockSize,
                                              kNtfsMaxIndexBlockSize);
    if (recordSize == 0 || indexSize == 0) return false;

    uint32_t sectorsPerCluster = static_cast<uint32_t>(bytesPerCluster / kSector);
    uint64_t mftLba, mirrorLba;
    if (__builtin_mul_overflow(Le64(sector + 48), uint64_t{sectorsPerCluster}, &mftLba) ||
        __builtin_add_overflow(mftLba, volumeStartLba, &mftLba) ||
        __builtin_mul_overflow(Le64(sector + 56), uint64_t{sectorsPerCluster}, &mirrorLba) ||
        __builtin_add_overflow(mirrorLba, volumeStartLba, &mirrorLba))
        return false;

    NtfsBootInfo info;
    info.bytesPerSector = bytesPerSector;
    info.sectorsPerCluster = sectorsPerCluster;
    info.bytesPerCluster = static_cast<uint32_t>(bytesPerCluster);
    info.totalSectors = Le64(sector + 40);
    info.mftLba = mftLba;
    info.mftMirrorLba = mirrorLba;
    info.fileRecordSize = recordSize;
    info.indexBlockSize = indexSize;
    out = info;
    return true;
}

bool NtfsParseBootSector(const uint8_t* sector, uint64_t volumeStartLba, NtfsBootInfo& out) {
    return NtfsParseBootSector(sector, 512, volumeStartLba, out);
}

bool NtfsDecodeDataRuns(const uint8_t* bytes, size_t count, uint64_t volumeStartLba,
                        uint32_t sectorsPerCluster, std::vector<ExtentRun>& out) {
    out.clear();
    if (!bytes || count == 0 || sectorsPerCluster == 0) return false;

    int64_t cluster = 0;  // running start cluster
    size_t pos = 0;
    while (pos < count) {
        uint8_t header = bytes[pos];
        if (header == 0) break;
        unsigned lenBytes = header & 0x0F;
        unsigned offBytes = header >> 4;
        if (lenBytes < 1 || lenBytes > 8 || offBytes > 8) break;
        if (1 + lenBytes + offBytes > count - pos) break;

        const uint8_t* p = bytes + pos + 1;
        uint64_t length = 0;
        for (unsigned i = 0; i < lenBytes; ++i) length |= static_cast<uint64_t>(p[i]) << (8 * i);

        uint64_t sectors;
        if (__builtin_mul_overflow(length, uint64_t{sectorsPerCluster}, &sectors)) break;

        if (offBytes > 0) {
            uint64_t raw = 0;
            for (unsigned i = 0; i < offBytes; ++i) raw |= static_cast<uint64_t>(p[lenBytes + i]) << (8 * i);
            if (offBytes < 8 && (raw >> (8 * offBytes - 1)) & 1) raw |= ~uint64_t{0} << (8 * offBytes);
            if (__builtin_add_overflow(cluster, static_cast<int64_t>(raw), &cluster)) break;
            if (cluster >= 0 && length != 0) {
                uint64_t lba, end;
                if (__builtin_mul_overflow(static_cast<uint64_t>(cluster), uint64_t{sectorsPerCluster},
                                           &lba) ||
                    __builtin_add_overflow(lba, volumeStartLba, &lba) ||
                    __builtin_add_overflow(lba, sectors, &end))
                    break;  // a run that cannot be addressed ends the list
                out.push_back(ExtentRun{lba, sectors});
            }
        } else if (length != 0) {
            out.push_back(ExtentRun{ExtentRun::kSparse, sectors});
        }
        pos += 1 + lenBytes + offBytes;
    }
    return !out.empty();
}

namespace {

// Whether the update-sequence array of a record of `size` bytes lies inside it and protects any block.
bool FixupArrayUsable(const uint8_t* record, size_t size, uint32_t& usaOffset, uint32_t& usaCount) {
    if (!record || size < kMinParsedBytes) return false;
    usaOffset = Le16(record + 4);
    usaCount = Le16(record + 6);
    return usaCount >= 2 && usaOffset + 2 * usaCount <= size;
}

}  // namespace

void NtfsApplyFixup(uint8_t* record, size_t size) {
    uint32_t usaOffset = 0, usaCount = 0;
    if (!FixupArrayUsable(record, size, usaOffset, usaCount)) return;
    uint16_t usn = Le16(record + usaOffset);
    // Entry i of the array holds the true last two bytes of block i; blocks past `size` are not held.
    for (uint32_t i = 1; i < usaCount && size_t{i} * kFixupStride <= size; ++i) {
        uint8_t* tail = record + size_t{i} * kFixupStride - 2;
        if (Le16(tail) != usn) continue;  // a torn sector stays as it is
        tail[0] = record[usaOffset + 2 * i];
        tail[1] = record[usaOffset + 2 * i + 1];
    }
}

bool NtfsFixupConsistent(const uint8_t* record, size_t size) {
    uint32_t usaOffset = 0, usaCount = 0;
    if (!FixupArrayUsable(record, size, usaOffset, usaCount)) return false;
    const uint16_t usn = Le16(record + usaOffset);
    for (uint32_t i = 1; i < usaCount && size_t{i} * kFixupStride <= size; ++i)
        if (Le16(record + size_t{i} * kFixupStride - 2) != usn) return false;
    return true;
}

uint64_t NtfsTornBlocks(const uint8_t* record, size_t size) {
    uint32_t usaOffset = 0, usaCount = 0;
    if (!FixupArrayUsable(record, size, usaOffset, usaCount)) return ~uint64_t{0};
    const uint16_t usn = Le16(record + usaOffset);
    uint64_t torn = 0;
    for (uint32_t i = 1; i < usaCount && i <= 64 && size_t{i} * kFixupStride <= size; ++i)
        if (Le16(record + size_t{i} * kFixupStride - 2) != usn) torn |= uint64_t{1} << (i - 1);
    return torn;
}

uint32_t NtfsFileTimeToUnix(uint64_t fileTime) {
    constexpr uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns ticks since 1601
    constexpr uint64_t kTicksPerSecond = 10000000ull;
    if (fileTime <= kUnixEpoch) return 0;
    const uint64_t seconds = (fileTime - kUnixEpoch) / kTicksPerSecond;
    return seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}

uint64_t NtfsLocateMftRecord(const std::vector<ExtentRun>& mftRuns, uint64_t recordNumber,
                             uint32_t sectorsPerRecord) {
    // Record n begins n records into the MFT's data, which the runs lay out one after the other.
    uint64_t first;
    if (sectorsPerRecord == 0 || __builtin_mul_overflow(recordNumber, sectorsPerRecord, &first)) return 0;
    uint64_t passed = 0;  // sectors of the runs before the current one; never above first
    for (const ExtentRun& run : mftRuns) {
        if (first - passed < run.sectors) {
            const uint64_t within = first - passed;
            // A record in a sparse run, or one that runs on into the next run, cannot be read in place.
            if (run.IsSparse() || run.sectors - within < sectorsPerRecord) return 0;
            uint64_t lba;
            if (__builtin_add_overflow(run.lba, within, &lba)) return 0;
            return lba;
        }
        passed += run.sectors;
    }
    return 0;
}

bool NtfsReadAttributeData(DiskReader* reader, uint32_t bytesPerSector, const std::vector<ExtentRun>& runs,
                           uint64_t size, std::vector<uint8_t>& out, uint64_t maxBytes) {
    out.clear();
    if (!Usable(reader) || bytesPerSector == 0) return false;

    // Never more than the runs hold, nor than the cap, whatever the size claims.
    uint64_t held = 0;
    for (const ExtentRun& run : runs) {
        uint64_t bytes;
        if (__builtin_mul_overflow(run.sectors, uint64_t{kSector}, &bytes) ||
            __builtin_add_overflow(held, bytes, &held)) {
            held = ~uint64_t{0};
            break;
        }
    }
    uint64_t want = std::min({size, held, maxBytes});
    if (want == 0) return false;
    out.reserve(static_cast<size_t>(want));

    std::vector<uint8_t> chunk;
    for (const ExtentRun& run : runs) {
        uint64_t missing = want - out.size();
        uint64_t runBytes = run.sectors > ~uint64_t{0} / kSector ? ~uint64_t{0} : run.sectors * kSector;
        uint64_t take = std::min(runBytes, missing);
        if (take == 0) break;
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(take));  // zeros: what a sparse run or a failed read gives
        if (run.IsSparse()) continue;
        for (uint64_t done = 0; done < take;) {
            uint64_t part = std::min<uint64_t>(take - done, uint64_t{kReadChunkSectors} * kSector);
            uint32_t sectors = static_cast<uint32_t>((part + kSector - 1) / kSector);
            uint64_t lba;
            if (__builtin_add_overflow(run.lba, done / kSector, &lba)) break;
            chunk.assign(size_t{sectors} * kSector, 0);
            reader->ReadSectors(chunk.data(), lba, sectors);  // unread sectors come back as zeros
            std::memcpy(out.data() + at + done, chunk.data(), static_cast<size_t>(part));
            done += part;
        }
    }
    return !out.empty();
}

namespace {

// The MFT's first extent as the records at the MFT LBA show it, for a volume whose record 0 cannot be read.
bool MftExtentFromBoot(DiskReader* reader, const NtfsBootInfo& info, uint64_t volumeStartLba,
                       std::vector<ExtentRun>& out) {
    const uint32_t sectorsPerRecord = SectorsForBytes(info.fileRecordSize);
    // No further than the volume and the device reach.
    uint64_t end = reader->LastReadableSector();
    end = end == ~0ull ? end : end + 1;
    const uint64_t scale = std::max<uint64_t>(info.bytesPerSector / kSector, 1);
    if (info.totalSectors <= (~0ull - volumeStartLba) / scale)
        end = std::min(end, volumeStartLba + info.totalSectors * scale);
    if (info.mftLba >= end) return false;
    const uint64_t maxRecords =
        std::min<uint64_t>(kNtfsMaxRecordsWithoutRecord0, (end - info.mftLba) / sectorsPerRecord);
    constexpr uint32_t kChunkRecords = 64;
    std::vector<uint8_t> chunk(size_t{kChunkRecords} * sectorsPerRecord * kSector);
    uint64_t records = 0, readable = 0;
    for (bool going = true; going && records < maxRecords;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kChunkRecords, maxRecords - records));
        UnreadSectors unread;
        std::fill(chunk.begin(), chunk.end(), 0);
        reader->ReadSectors(chunk.data(), info.mftLba + records * sectorsPerRecord, n * sectorsPerRecord,
                            &unread);
        for (uint32_t k = 0; k < n && going; ++k) {
            const size_t at = size_t{k} * sectorsPerRecord * kSector;
            if (unread.BytesIn(at, size_t{sectorsPerRecord} * kSector) == 0) {
                going = StartsWithFile(chunk.data() + at) || std::memcmp(chunk.data() + at, "BAAD", 4) == 0;
                readable += going;
            }
            records += going;
        }
        if (reader->IsDeviceLost()) break;
    }
    if (readable == 0 || records <= kNtfsMirroredRecords) return false;
    out = {ExtentRun{info.mftLba, records * sectorsPerRecord}};
    return true;
}

}  // namespace

bool NtfsReadMftRuns(DiskReader* reader, const NtfsBootInfo& info, uint64_t volumeStartLba,
                     std::vector<ExtentRun>& out) {
    if (!Usable(reader) || !GeometryUsable(info)) return false;

    uint32_t sectors = SectorsForBytes(info.fileRecordSize);
    std::vector<uint8_t> buffer;
    bool unreadable = true;  // no copy of record 0 could be read whole
    for (uint64_t lba : {info.mftLba, info.mftMirrorLba}) {
        buffer.assign(size_t{sectors} * kSector, 0);
        if (!reader->ReadSectors(buffer.data(), lba, sectors)) continue;
        unreadable = false;

        NtfsFileRecord record0;
        if (NtfsParseMftRecord(buffer.data(), info.fileRecordSize, volumeStartLba, info.sectorsPerCluster,
                               record0) &&
            !record0.dataRuns.empty()) {
            if (record0.hasAttributeList) NtfsCollectMftExtensionRuns(reader, info, volumeStartLba, record0);
            out = std::move(record0.dataRuns);
            return true;
        }

        // Record 0 that does not parse as a file (a damaged name, say) may still carry the MFT's runs.
        if (!StartsWithFile(buffer.data())) continue;
        RecordCopy copy;
        copy.Take(buffer.data(), info.fileRecordSize);
        Attr data;
        const uint8_t* pairs;
        size_t pairCount;
        if (FindUnnamedData(copy, data) && data.MappingPairs(pairs, pairCount) &&
            NtfsDecodeDataRuns(pairs, pairCount, volumeStartLba, info.sectorsPerCluster, out))
            return true;
    }
    out.clear();
    return unreadable && MftExtentFromBoot(reader, info, volumeStartLba, out);
}

void NtfsCollectMftExtensionRuns(DiskReader* reader, const NtfsBootInfo& info, uint64_t volumeStartLba,
                                 NtfsFileRecord& mftRecord0) {
    if (!Usable(reader) || !GeometryUsable(info)) return;
    std::vector<uint8_t> storage;
    const uint8_t* list;
    size_t count;
    if (!AttributeListBytes(reader, info, mftRecord0, storage, list, count)) return;

    uint32_t sectorsPerRecord = NtfsSectorsPerRecord(info);
    RecordCopy copy;
    std::vector<ExtentRun> runs;
    for (const auto& [vcn, number] : UnnamedDataExtents(list, count)) {
        if (vcn == 0 || number == 0) continue;  // the first extent is record 0's own
        // Extension records are found through the runs gathered so far.
        if (!ReadRecord(reader, mftRecord0.dataRuns, number, sectorsPerRecord, info.fileRecordSize, copy))
            return;
        Attr data;
        const uint8_t* pairs;
        size_t pairCount;
        if (!FindUnnamedData(copy, data, &vcn) || !data.MappingPairs(pairs, pairCount)) return;
        if (NtfsDecodeDataRuns(pairs, pairCount, volumeStartLba, info.sectorsPerCluster, runs))
            mftRecord0.dataRuns.insert(mftRecord0.dataRuns.end(), runs.begin(), runs.end());
    }
}

bool NtfsReadMftRecord(DiskReader* reader, const NtfsBootInfo& info, uint64_t volumeStartLba,
                       const std::vector<ExtentRun>& mftRuns, uint32_t recordNumber, NtfsFileRecord& out) {
    if (!Usable(reader) || !GeometryUsable(info) || mftRuns.empty()) return false;
    uint64_t lba = NtfsLocateMftRecord(mftRuns, recordNumber, NtfsSectorsPerRecord(info));
    if (lba == 0) return false;
    uint32_t sectors = SectorsForBytes(info.fileRecordSize);
    std::vector<uint8_t> buffer(size_t{sectors} * kSector, 0);
    if (!reader->ReadSectors(buffer.data(), lba, sectors)) return false;
    return NtfsParseMftRecord(buffer.data(), info.fileRecordSize, volumeStartLba, info.sectorsPerCluster,
                              out);
}

bool NtfsParseMftRecord(const uint8_t* bytes, size_t count, uint64_t volumeStartLba,
                        uint32_t sectorsPerCluster, NtfsFileRecord& out) {
    out = NtfsFileRecord{};
    if (!bytes || count < kMinParsedBytes || !StartsWithFile(bytes)) return false;

    RecordCopy rec;
    rec.Take(bytes, count);

    uint32_t number = Le32(rec.data() + 44);
    if (number > kNtfsMaxRecordNumber || !NtfsFirstAttributeOffsetOk(Le16(rec.data() + 20))) return false;
    out.flags = Le16(rec.data() + 22) & 3;
    out.recordNumber = number;

    const uint8_t* nameValue = nullptr;  // the chosen file-name value
    uint32_t nameValueLength = 0;
    bool nameIsWin32 = false;
    bool dataTaken = false;
    bool dataSeen = false;  // an unnamed $DATA attribute, usable or not

    WalkAttributes(rec, [&](const Attr& a) {
        const uint8_t* value;
        uint32_t valueLength;
        const uint8_t* pairs;
        size_t pairCount;
        switch (a.type) {
            case kAttrStandardInfo: {
                uint32_t declared, available;
                if (!a.ResidentValueStart(value, declared, available)) break;
                if (available >= 16) {
                    out.creationTime = Le64(value);
                    out.modificationTime = Le64(value + 8);
                }
                if (available >= 36) out.fileAttributes = Le32(value + 32);
                break;
            }
            case kAttrAttributeList:
                if (a.NonResident()) {
                    if (!a.MappingPairs(pairs, pairCount)) break;
                    out.hasAttributeList = 1;
                    out.attributeListSize = a.DataSize();
                    NtfsDecodeDataRuns(pairs, pairCount, volumeStartLba, sectorsPerCluster,
                                       out.attributeListRuns);
                } else if (a.ResidentValue(value, valueLength) && valueLength > 0) {
                    out.hasAttributeList = 1;
                    out.attributeListData.assign(value, value + valueLength);
                }
                break;
            case kAttrFileName: {
                if (!a.ResidentValue(value, valueLength) || valueLength < kFileNameMin) break;
                uint8_t ns = value[65];
                bool win32 = ns == 1 || ns == 3;
                if (!nameValue || (!nameIsWin32 && win32)) {
                    nameValue = value;
                    nameValueLength = valueLength;
                    nameIsWin32 = win32;
                }
                break;
            }
            case kAttrData:
                // Only the unnamed stream is the file's data; named streams are alternate data streams.
                if (dataTaken || a.NameLength() != 0) break;
                dataSeen = true;
                if (a.NonResident()) {
                    if (!a.NonResidentUsable()) break;
                    out.size = a.DataSize();
                    out.dataFlags = a.Flags();
                    out.compressionUnit = a.CompressionUnit();
                    if (a.MappingPairs(pairs, pairCount) &&
                        NtfsDecodeDataRuns(pairs, pairCount, volumeStartLba, sectorsPerCluster, out.dataRuns))
                        out.dataStartLba = FirstNonSparseLba(out.dataRuns);
                    dataTaken = true;
                } else if (a.ResidentValue(value, valueLength) && valueLength > 0) {
                    out.resident = 1;
                    out.size = valueLength;
                    out.dataFlags = a.Flags();
                    out.residentData.assign(value, value + valueLength);
                    dataTaken = true;
                }
                break;
            case kAttrIndexAllocation:
                if (a.MappingPairs(pairs, pairCount))
                    NtfsDecodeDataRuns(pairs, pairCount, volumeStartLba, sectorsPerCluster,
                                       out.indexAllocationRuns);
                break;
            default:
                break;
        }
        return true;
    });

    if (!nameValue) return false;
    out.parentRecordNumber = Le32(nameValue);
    uint32_t nameLength = nameValue[64];
    if (nameLength != 0 && kFileNameMin + 2 * nameLength <= nameValueLength)
        out.name = Utf16LeToWide(nameValue + kFileNameMin, nameLength);
    if (out.name.empty()) return false;
    if (!dataTaken) out.size = Le64(nameValue + 48);
    out.withoutData = !dataSeen && (out.flags & 2) == 0 && out.hasAttributeList == 0 ? 1 : 0;
    return true;
}

void NtfsResolveAttributeList(DiskReader* reader, const NtfsBootInfo& info, uint64_t volumeStartLba,
                              const std::vector<ExtentRun>& mftRuns, uint32_t sectorsPerRecord,
                              NtfsFileRecord& record) {
    struct ClearFlag {
        NtfsFileRecord& r;
        ~ClearFlag() { r.hasAttributeList = 0; }
    } clearFlag{record};

    if (!Usable(reader) || !GeometryUsable(info)) return;
    std::vector<uint8_t> storage;
    const uint8_t* list;
    size_t count;
    if (!AttributeListBytes(reader, info, record, storage, list, count)) return;
    sectorsPerRecord = std::max<uint32_t>(1, sectorsPerRecord);

    // The entries often name the same record one after another: keep the last one read.
    RecordCopy copy;
    uint64_t cached = ~uint64_t{0};
    bool cachedOk = false;
    auto readRecord = [&](uint32_t number) {
        if (cached != number) {
            cached = number;
            cachedOk = ReadRecord(reader, mftRuns, number, sectorsPerRecord, info.fileRecordSize, copy);
        }
        return cachedOk;
    };

    // The name: the first usable non-DOS name in a record that a file-name entry names.
    bool nameFound = false;
    std::wstring name;
    uint32_t parent = 0;
    WalkListEntries(list, count, [&](const ListEntry& e) {
        if (e.type != kAttrFileName || nameFound || !readRecord(e.recordNumber)) return;
        WalkAttributes(copy, [&](const Attr& a) {
            const uint8_t* value;
            uint32_t valueLength;
            if (a.type != kAttrFileName || !a.ResidentValue(value, valueLength) || valueLength < kFileNameMin)
                return true;
            uint8_t ns = value[65];
            uint32_t nameLength = value[64];
            if (ns == 2 || nameLength == 0 || kFileNameMin + 2 * nameLength > valueLength) return true;
            name = Utf16LeToWide(value + kFileNameMin, nameLength);
            if (name.empty()) return true;
            parent = Le32(value);
            nameFound = true;
            return false;
        });
    });

    // The data: the extents of the unnamed $DATA stream, in VCN order. Entries of named streams are
    // skipped, and in each record only the unnamed extent starting at the entry's VCN is taken, so an
    // alternate data stream is never spliced into the file's data.
    std::vector<ExtentRun> gathered;
    std::vector<ExtentRun> runs;
    uint64_t gatheredSize = 0;
    uint16_t gatheredFlags = 0;
    uint8_t gatheredUnit = 0;
    bool sizeTaken = false;
    for (const auto& [vcn, number] : UnnamedDataExtents(list, count)) {
        if (!readRecord(number)) continue;
        Attr data;
        const uint8_t* pairs;
        size_t pairCount;
        if (!FindUnnamedData(copy, data, &vcn) || !data.MappingPairs(pairs, pairCount)) continue;
        if (vcn == 0) {  // only the first extent carries the stream's sizes and compression
            gatheredSize = data.DataSize();
            gatheredFlags = data.Flags();
            gatheredUnit = data.CompressionUnit();
            sizeTaken = true;
        }
        if (NtfsDecodeDataRuns(pairs, pairCount, volumeStartLba, info.sectorsPerCluster, runs))
            gathered.insert(gathered.end(), runs.begin(), runs.end());
    }

    if (nameFound) {
        record.name = std::move(name);
        record.parentRecordNumber = parent;
    }
    if (!gathered.empty()) {
        record.dataRuns = std::move(gathered);
        if (sizeTaken) {
            record.size = gatheredSize;
            record.dataFlags = gatheredFlags;
            record.compressionUnit = gatheredUnit;
        }
        record.dataStartLba = FirstNonSparseLba(record.dataRuns);
    }
}

}  // namespace belkor
