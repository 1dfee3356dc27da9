#pragma once
// NtfsLogReplay: rebuilds file records that only an NTFS volume's journal ($LogFile, MFT record 2) still
// describes.
//
// When a file is deleted and its MFT record is reused or cleared, the MFT walk no longer finds it, but the
// journal may still hold the index entry that named it, an image of its file record, its sizes, its data
// runs or the clusters it used. The replay reads the whole journal, collects its log records, decodes those
// that matter into operations, groups them by MFT record number and replays each group into rebuilt
// NtfsFileRecords. The tree build merges the rebuilt records that are not in use (NtfsLogMerge.h).
//
// Everything here is pure computation on local containers: no locks, no writes to the device, nothing
// logged. The journal is hostile input like any other disk structure: every length, offset and count read
// from it is checked against the bytes held before it is used, and no buffer is sized by a value from disk
// without a cap. Failures are quiet: unreadable parts read as zeros, damaged pages are skipped or
// resynchronised over, records that do not decode are dropped.
//
// Geometry. The volume's own cluster size, file record size and start LBA are used throughout (LBAs and run
// lengths count 512-byte sectors, as everywhere in the NTFS code): MFT positions in log records are turned
// into record numbers with the real record size, bitmap bits into clusters with the real cluster size, and
// the clusters that bitmap operations name become absolute LBAs, the same kind of LBA the MFT walk gives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "belkor/RFileNode.h"
#include "fs/ntfs/NtfsRecord.h"

namespace belkor {

class DiskReader;

// The journal is read as pages of this size.
inline constexpr uint32_t kNtfsLogPageSize = 4096;
// A journal shorter than this (two restart pages and two record pages) holds nothing to replay.
inline constexpr uint64_t kNtfsLogMinBytes = 16384;
// Journals above this size are not read (NTFS keeps them far smaller).
inline constexpr uint64_t kNtfsLogMaxBytes = 128ull * 1024 * 1024;
// Log records longer than this are not decoded (a record may span two pages at most).
inline constexpr uint32_t kNtfsLogMaxRecordBytes = 8192;
// Records 0 to 24 are the volume's own files and reserved records; the replay rebuilds none of them.
inline constexpr uint32_t kNtfsLogFirstUserRecord = 25;

// One collected log record: its LSN and its bytes (header and client data).
struct NtfsLogRecordEntry {
    uint64_t lsn = 0;
    uint32_t length = 0;  // == bytes.size()
    std::vector<uint8_t> bytes;
};

// What a decoded log record did.
enum NtfsLogOpKind : uint32_t {
    kLogOpNone = 0,
    kLogOpRecordImage = 1,       // InitializeFileRecordSegment: a file record image
    kLogOpRecordFreed = 2,       // DeallocateFileRecordSegment
    kLogOpIndexAdd = 3,          // AddIndexEntryRoot / AddIndexEntryAllocation
    kLogOpIndexDelete = 4,       // DeleteIndexEntryRoot / DeleteIndexEntryAllocation
    kLogOpTimes = 5,             // UpdateResidentValue on the standard information: new times
    kLogOpSizes = 6,             // SetNewAttributeSizes
    kLogOpMappingPairs = 7,      // UpdateMappingPairs
    kLogOpJournalEntry = 8,      // UpdateNonresidentValue writing a change-journal record (version 2)
    kLogOpClustersSet = 9,       // SetBitsInNonresidentBitMap on the volume's cluster bitmap
    kLogOpClustersCleared = 10,  // ClearBitsInNonresidentBitMap on the volume's cluster bitmap
    kLogOpRecordAllocated = 11,  // SetBitsInNonresidentBitMap on the MFT's record bitmap
    kLogOpRecordReleased = 12,   // ClearBitsInNonresidentBitMap on the MFT's record bitmap
};

// One decoded log record.
struct NtfsLogOperation {
    uint32_t kind = kLogOpNone;  // NtfsLogOpKind
    uint64_t lsn = 0;
    uint64_t previousLsn = 0;
    uint32_t recordNumber = 0;
    uint32_t secondNumber = 0;  // the parent record number where the kind has one
    uint16_t flags = 0;         // 2 = directory, or the record header flags & 3 of a record image
    uint8_t nameSpace = 0;
    uint64_t creationTime = 0;      // FILETIME
    uint64_t modificationTime = 0;  // FILETIME
    uint64_t size = 0;
    uint64_t dataPosition = 0;  // absolute LBA of the first cluster a cluster-bitmap operation names
    std::wstring name;
    std::vector<uint8_t> dataBytes;  // mapping pairs
    uint16_t attributeOffset = 0;
    uint8_t resident = 0;
    std::vector<uint8_t> residentBytes;
    uint32_t fileAttributes = 0;  // from a standard information or an index entry (low 16 bits)
    uint8_t dataHeader = 0;       // 1 when a record image gave the data attribute's header
    uint16_t dataFlags = 0;       // that header's flags and compression unit
    uint8_t compressionUnit = 0;
};

// The record being rebuilt while one record number's operations are replayed.
struct NtfsLogRecordState {
    uint32_t recordNumber = 0;
    uint32_t parentRecordNumber = 0;
    uint16_t flags = 0;
    uint8_t nameSpace = 0;
    uint64_t creationTime = 0;
    uint64_t modificationTime = 0;
    uint64_t size = 0;
    uint64_t dataStartLba = 0;
    std::wstring name;
    std::vector<uint8_t> mappingPairs;
    uint8_t resident = 0;
    std::vector<uint8_t> residentBytes;
    uint32_t fileAttributes = 0;
    uint8_t dataHeader = 0;
    uint16_t dataFlags = 0;
    uint8_t compressionUnit = 0;
};

// Reads the journal through its data runs (from MFT record 2) and replays it into `out`. `bitmapRuns` are
// the data runs of $Bitmap (MFT record 6), absolute. The geometry comes from the volume's boot sector. True
// when records were rebuilt. Records whose number lies beyond what the device could hold are dropped.
bool NtfsScanLogFile(DiskReader* reader, const NtfsBootInfo& boot, uint64_t volumeStartLba,
                     const std::vector<ExtentRun>& logRuns, uint64_t logSize,
                     const std::vector<ExtentRun>& bitmapRuns, std::vector<NtfsFileRecord>& out);

// Replays journal bytes already read. `relativeBitmapRuns` are $Bitmap's runs relative to the volume's start.
bool NtfsReplayLogRecords(const uint8_t* bytes, size_t count, const NtfsBootInfo& boot,
                          uint64_t volumeStartLba, std::vector<NtfsFileRecord>& out,
                          const std::vector<ExtentRun>& relativeBitmapRuns);

// Collects the log records of interest from the record pages ("RCRD") of the journal, after their
// update-sequence fix-up, sorted by LSN with repeated LSNs dropped. `out` is cleared first.
void NtfsReadLogPages(const uint8_t* bytes, size_t count, std::vector<NtfsLogRecordEntry>& out);

// Whether the bytes look like a log record header (`left` bytes are available from `record`).
bool NtfsIsLogRecordHeader(const uint8_t* record, size_t left);

// Whether `count` − 1 log records follow one another from `offset` in `buffer`, each a header whose previous
// LSN is 0 or the LSN of the one before (the first one's is compared with `expectedPreviousLsn` unless 0).
bool NtfsLogChainCheck(const uint8_t* buffer, size_t size, size_t offset, uint64_t expectedPreviousLsn,
                       uint32_t count);

// Joins consecutive cluster-bitmap operations that continue one another across a bitmap cluster boundary.
void NtfsMergeBitmapOps(std::vector<NtfsLogRecordEntry>& entries, uint32_t bytesPerCluster);

// Decodes one log record into an operation. `relativeBitmapRuns` tell changes of the volume's cluster bitmap
// from changes of the MFT's record bitmap. False when the record is malformed or of no interest.
bool NtfsDecodeLogRecord(const uint8_t* record, size_t length, const NtfsBootInfo& boot,
                         uint64_t volumeStartLba, const std::vector<ExtentRun>& relativeBitmapRuns,
                         NtfsLogOperation& out);

// Encodes one run of clusters as mapping pairs: the run starts at sector `firstSector` (a multiple of
// `sectorsPerCluster`) and holds `byteLength` bytes, rounded up to whole clusters. The output is 8 or 16
// bytes, zero-filled after the run (the zero ends the list).
bool NtfsEncodeSingleRun(uint64_t firstSector, uint32_t sectorsPerCluster, uint64_t byteLength,
                         std::vector<uint8_t>& out);

// Gives cluster-bitmap operations (which carry no record number) the record number of the file operations
// they belong to. The operations are in LSN order.
void NtfsPropagateLogRecordNumbers(std::vector<NtfsLogOperation>& operations);

// Groups the operations by record number and rebuilds each group's records, appended to `out` in
// ascending record number.
void NtfsBuildLogRecords(const std::vector<NtfsLogOperation>& operations, const NtfsBootInfo& boot,
                         uint64_t volumeStartLba, std::vector<NtfsFileRecord>& out);

// Replays the operations of one record number (in LSN order) into the records they describe.
void NtfsRebuildRecordFromOps(const std::vector<NtfsLogOperation>& operations,
                              std::vector<NtfsFileRecord>& out, const NtfsBootInfo& boot,
                              uint64_t volumeStartLba);

}  // namespace belkor
