#pragma once
// NtfsRecord: the NTFS boot sector and the records of the master file table.
//
// Free functions without state: they parse a boot sector into an NtfsBootInfo, decode mapping pairs
// into ExtentRun lists, find the MFT's own runs, read MFT records by number and parse "FILE" records
// into NtfsFileRecord. They run on whichever engine thread calls them and take no locks.
//
// Units. Every LBA and every run length here counts 512-byte device sectors (DiskReader::kSectorSize),
// whatever the volume's own sector size: NtfsBootInfo::sectorsPerCluster is the cluster size in those
// 512-byte sectors, and sectors per record is the record size ÷ 512 (NtfsSectorsPerRecord). On the
// usual 512-byte-sector volume these are the on-disk values; on a 4096-byte-sector volume they are not,
// and using the on-disk values there would put every LBA in the wrong place.
//
// Everything read from a boot sector or a record is bounded before use: sizes are refused outside sane
// ranges, offsets and lengths are checked against the bytes held, run decoding stops on arithmetic
// overflow, and no buffer is sized by a value from disk without a cap.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "belkor/RFileNode.h"

namespace belkor {

class DiskReader;

// The highest MFT record number that the node table can hold as a node id
// (50000 + 1021 × 100000 − 1); records numbered above it are refused by NtfsParseMftRecord.
inline constexpr uint32_t kNtfsMaxRecordNumber = 50000u + 1021u * 100000u - 1u;

// Bounds of the sizes a boot sector may declare (NtfsParseBootSector refuses anything outside them).
inline constexpr uint32_t kNtfsMinFileRecordSize = 1024;  // the parser needs 1024 bytes
// The MFT records every mirror holds a copy of ($MFT, $MFTMirr, $LogFile, $Volume).
inline constexpr uint32_t kNtfsMirroredRecords = 4;
// The most records taken as the MFT's first extent when neither copy of record 0 can be read.
inline constexpr uint64_t kNtfsMaxRecordsWithoutRecord0 = 1u << 22;
inline constexpr uint32_t kNtfsMaxFileRecordSize = 64 * 1024;
// The part of a record that is parsed: the whole record up to this size. NTFS writes records of 1 KiB
// (512-byte sectors) or 4 KiB (4096-byte sectors); a larger size only comes from a damaged or crafted
// boot sector, and such records are parsed in their first 4 KiB.
inline constexpr uint32_t kNtfsMaxParsedRecordBytes = 4096;
inline constexpr uint32_t kNtfsMinIndexBlockSize = 256;
inline constexpr uint32_t kNtfsMaxIndexBlockSize = 64 * 1024;
inline constexpr uint32_t kNtfsMaxClusterSize = 2 * 1024 * 1024;  // the largest NTFS cluster (2 MiB)

// Cap of the bytes NtfsReadAttributeData produces by default. Attribute lists are what it reads; NTFS
// keeps them below 256 KiB, so 1 MiB is generous for real volumes and small for hostile ones.
inline constexpr uint64_t kNtfsMaxAttributeListBytes = 1024 * 1024;

// Flags of a data attribute's header. The low byte names the compression method: 1 is LZNT1, the only one
// NTFS writes into a file's data attribute.
inline constexpr uint16_t kNtfsDataCompressionMask = 0x00FF;
inline constexpr uint16_t kNtfsDataLznt1 = 0x0001;
inline constexpr uint16_t kNtfsDataEncrypted = 0x4000;
inline constexpr uint16_t kNtfsDataSparse = 0x8000;
// The compression unit NTFS gives compressed data: 2^4 = 16 clusters.
inline constexpr uint8_t kNtfsStandardCompressionUnit = 4;

// The fields of a boot sector that are used, in the units noted above.
struct NtfsBootInfo {
    uint16_t bytesPerSector = 0;     // as stored: 512, 1024, 2048 or 4096
    uint32_t sectorsPerCluster = 0;  // 512-byte sectors per cluster (bytes per cluster ÷ 512), 1..4096
    uint32_t bytesPerCluster = 0;
    uint64_t totalSectors = 0;    // as stored (in the volume's own sectors)
    uint64_t mftLba = 0;          // MFT cluster × sectors per cluster + volume start LBA
    uint64_t mftMirrorLba = 0;    // mirror cluster × sectors per cluster + volume start LBA
    uint32_t fileRecordSize = 0;  // bytes, power of two, 1 KiB..64 KiB
    uint32_t indexBlockSize = 0;  // bytes, power of two, 256 B..64 KiB
};

// One parsed "FILE" record. A default record has every number 0 and every vector and the name empty.
struct NtfsFileRecord {
    uint32_t recordNumber = 0;
    uint32_t parentRecordNumber = 0;  // low 32 bits of the chosen file name's parent reference
    uint16_t flags = 0;               // header flags & 3: bit 0 in use, bit 1 directory
    uint32_t fileAttributes = 0;      // from the standard information
    uint64_t creationTime = 0;        // FILETIME
    uint64_t modificationTime = 0;    // FILETIME
    uint64_t size = 0;
    uint64_t dataStartLba = 0;  // start of the first data run that is not sparse
    std::wstring name;
    std::vector<ExtentRun> dataRuns;
    uint32_t resident = 0;  // 1 when the data attribute was resident
    std::vector<uint8_t> residentData;
    // The unnamed data attribute's header flags (kNtfsData*) and, when it is compressed, log2 of the
    // clusters in one compression unit, both as stored.
    uint16_t dataFlags = 0;
    uint8_t compressionUnit = 0;
    // 1: a file whose record has no unnamed $DATA attribute and no attribute list, so no data of its own:
    // the system files that keep their contents in indexes ($Extend\$ObjId, $Quota, $Reparse).
    uint8_t withoutData = 0;
    uint32_t hasAttributeList = 0;           // 1 while an attribute list is still to be resolved
    std::vector<uint8_t> attributeListData;  // a resident attribute list's bytes
    std::vector<ExtentRun> attributeListRuns;
    uint64_t attributeListSize = 0;
    std::vector<ExtentRun> indexAllocationRuns;
};

// Sectors per record in 512-byte sectors: file record size ÷ 512, at least 1.
uint32_t NtfsSectorsPerRecord(const NtfsBootInfo& info);

// Parses the first `size` bytes (at least 512) of a volume's boot sector. False when the OEM name is
// not "NTFS    " or any size is out of bounds (bytes per sector other than 512/1024/2048/4096; a cluster
// that is not a power of two of at most 2 MiB; a record size or index block size outside its bounds).
bool NtfsParseBootSector(const uint8_t* sector, size_t size, uint64_t volumeStartLba, NtfsBootInfo& out);
// The same for a whole 512-byte sector.
bool NtfsParseBootSector(const uint8_t* sector, uint64_t volumeStartLba, NtfsBootInfo& out);

// Decodes mapping pairs into runs (512-byte sectors). Clears `out`; true when at least one run resulted.
// Decoding stops at a header byte 0, a malformed header, a run that does not fit, or arithmetic overflow.
bool NtfsDecodeDataRuns(const uint8_t* bytes, size_t count, uint64_t volumeStartLba,
                        uint32_t sectorsPerCluster, std::vector<ExtentRun>& out);

// Applies the update-sequence fix-up in place to a record of `size` bytes (nothing happens when size is
// below 1024): every 512-byte block that the update-sequence array covers and that lies wholly inside
// `size` gets its last two bytes back. The array itself must lie inside `size`.
void NtfsApplyFixup(uint8_t* record, size_t size);
// Whether a record of `size` bytes was written whole: its update-sequence array lies inside `size` (which
// is at least 1024) and every block it covers inside `size` ends in the sequence number. Callers that
// would rather drop a torn record than half-repair it check this before NtfsApplyFixup.
bool NtfsFixupConsistent(const uint8_t* record, size_t size);
// The 512-byte blocks of a record of `size` bytes that do not end in the sequence number, as bits (bit i
// for block i, blocks up to 63): torn when written, or zeros where the device could not be read. Blocks
// the array does not cover are not told; every bit is set when the array does not lie inside `size`.
uint64_t NtfsTornBlocks(const uint8_t* record, size_t size);

// A FILETIME (100 ns ticks since 1601) as Unix seconds: 0 for times up to 1970 (none known), and times
// past what 32 bits of seconds hold (February 2106) clamped to the last of them rather than wrapped.
uint32_t NtfsFileTimeToUnix(uint64_t fileTime);

// LBA of MFT record `recordNumber` through the MFT's runs; 0 when it lies beyond them (or in a run
// that is sparse or whose LBAs would overflow).
uint64_t NtfsLocateMftRecord(const std::vector<ExtentRun>& mftRuns, uint64_t recordNumber,
                             uint32_t sectorsPerRecord);

// Reads up to `size` bytes of an attribute's data through its runs. The bytes produced are also bounded
// by what the runs hold and by `maxBytes`. Run lengths count 512-byte sectors (see the units above), so
// `bytesPerSector` only has to be non-zero; it is kept so callers pass what they know. Unreadable sectors and
// sparse runs give zeros. True when any byte was produced.
bool NtfsReadAttributeData(DiskReader* reader, uint32_t bytesPerSector, const std::vector<ExtentRun>& runs,
                           uint64_t size, std::vector<uint8_t>& out,
                           uint64_t maxBytes = kNtfsMaxAttributeListBytes);

// Finds the MFT's own data runs from MFT record 0, at the MFT LBA or else at the mirror LBA. When neither
// copy can be read (a sector of either fails), the MFT is taken from where the boot sector puts it, as far as
// its records go on there without a break (records on sectors that cannot be read go on with it): its first
// extent, up to kNtfsMaxRecordsWithoutRecord0 records and the volume's end, once at least the records after
// the mirrored ones start there.
bool NtfsReadMftRuns(DiskReader* reader, const NtfsBootInfo& info, uint64_t volumeStartLba,
                     std::vector<ExtentRun>& out);

// Appends to MFT record 0's data runs the runs held in its extension records (through its attribute list).
void NtfsCollectMftExtensionRuns(DiskReader* reader, const NtfsBootInfo& info, uint64_t volumeStartLba,
                                 NtfsFileRecord& mftRecord0);

// Reads and parses MFT record `recordNumber`.
bool NtfsReadMftRecord(DiskReader* reader, const NtfsBootInfo& info, uint64_t volumeStartLba,
                       const std::vector<ExtentRun>& mftRuns, uint32_t recordNumber, NtfsFileRecord& out);

// Parses a "FILE" record of `count` bytes (at least 1024; the first kNtfsMaxParsedRecordBytes of them
// are used, so a 4 KiB record is parsed whole). `out` is reset first; on failure it keeps the fields filled
// before the failure point. Only the unnamed $DATA stream is the file's data: named streams (alternate data
// streams) are never taken.
bool NtfsParseMftRecord(const uint8_t* bytes, size_t count, uint64_t volumeStartLba,
                        uint32_t sectorsPerCluster, NtfsFileRecord& out);

// Resolves a parsed record's attribute list: takes the name from an extension record when the base has
// none usable, and gathers the unnamed $DATA stream's runs from all its extents. Clears the
// attribute-list flag in every case. `sectorsPerRecord` in 512-byte sectors (NtfsSectorsPerRecord).
void NtfsResolveAttributeList(DiskReader* reader, const NtfsBootInfo& info, uint64_t volumeStartLba,
                              const std::vector<ExtentRun>& mftRuns, uint32_t sectorsPerRecord,
                              NtfsFileRecord& record);

}  // namespace belkor
