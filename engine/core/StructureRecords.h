#pragma once
// The records of the raw structure detector: the codes of its structure candidates (ScanItems of kind
// kItemStructure), the brief of an MFT "FILE" record found in raw sectors, the files named in NTFS
// "INDX" records, and the detector's working lists that later blocks and the post-scan stages read.
//
// Candidate details by code (ScanItem::DetailAs<T>):
//   1, 2, 3, 6, 7, 10  SectorCopy: the 512 bytes of the sector
//   4                  MftRecordBrief
//   5                  none; ScanItem::value holds the MFT record number of the directory that owns
//                      the INDX record
//   8, 12              none
//   9                  FatDirSectorInfo (core/DirSectorRecords.h)
//   11                 ExfatDirSectorInfo (core/DirSectorRecords.h)
// Every candidate has status 0.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace belkor {

enum StructureCode : uint32_t {
    kStructMbr = 1,             // partition table at LBA 0
    kStructPartitionTable = 2,  // partition table elsewhere: an extended boot record, an image's MBR
    kStructNtfsBoot = 3,
    kStructMftRecord = 4,
    kStructIndxRecord = 5,
    kStructFat16Boot = 6,
    kStructFat32Boot = 7,
    kStructFat32Table = 8,  // size: bytes from it to the table's second copy, 0 when not found
    kStructFatDirSector = 9,
    kStructExfatBoot = 10,
    kStructExfatDir = 11,  // size: 0 for one sector, sectors × 512 for a whole root directory
    kStructGptHeader = 12,
};

// A copy of one 512-byte sector.
using SectorCopy = std::array<uint8_t, 512>;

// What an MFT "FILE" record found in raw sectors tells: enough for the rebuilders to regroup records
// into volumes and place files without reading the record again.
struct MftRecordBrief {
    static constexpr uint8_t kInUse = 1;
    static constexpr uint8_t kDirectory = 2;
    static constexpr uint8_t kResidentData = 4;
    static constexpr uint8_t kHasIndexAllocation = 8;

    uint32_t recordNumber = 0;
    uint32_t parentRecordNumber = 0;  // low 32 bits of the chosen file name's parent reference
    uint32_t created = 0;             // Unix seconds, 0 up to 1970-01-01
    uint32_t modified = 0;
    std::u16string name;                // UTF-16 units as stored (at most 255)
    std::vector<uint8_t> mappingPairs;  // the data attribute's mapping pairs (at most 1023 bytes)
    uint64_t dataSize = 0;
    uint64_t allocatedSize = 0;  // 0 when the data is resident
    uint8_t flags = 0;

    uint16_t NameLength() const { return static_cast<uint16_t>(name.size()); }
    uint16_t MappingPairsLength() const { return static_cast<uint16_t>(mappingPairs.size()); }
};

// A file named in an INDX record (a directory's index) found in raw sectors.
struct IndxFileEntry {
    uint32_t recordNumber = 0;        // low 32 bits of the entry's file reference
    uint32_t parentRecordNumber = 0;  // the directory that owns the INDX record
    uint64_t dataStartLba = 0;        // 0 when captured; filled when a carved file is matched to it
    uint64_t size = 0;                // the file name's real size in bytes
    uint32_t created = 0;             // Unix seconds, 0 up to 1970-01-01
    uint32_t modified = 0;
    uint32_t typeId = 0;  // FileTypeId from the name
    std::wstring name;
};

// An entry of an INDX record found in raw sectors that a sector which could not be read cut: nothing of it
// is taken. The volume that holds the record counts it among its cut entries, unless it shows the file.
struct IndxCutEntry {
    uint64_t recordLba = 0;
    uint32_t recordNumber = 0;        // low 32 bits of the entry's file reference
    uint32_t parentRecordNumber = 0;  // the directory that owns the INDX record
    bool operator==(const IndxCutEntry&) const = default;
};

// A run of sectors that continues past the sector where it was recognised; for now only an exFAT root
// directory (kind 1), completed when the blocks holding its next sectors are scanned.
struct PendingStructureRun {
    static constexpr uint32_t kExfatRootDirectory = 1;

    uint32_t kind = kExfatRootDirectory;
    uint64_t firstLba = 0;
    uint32_t sectorCount = 0;
};

// A FAT32 allocation table whose second copy was found: the sectors of both copies are not examined
// again.
struct RecognisedFat32Table {
    uint64_t firstLba = 0;      // first sector of the first copy
    uint32_t copyDistance = 0;  // sectors from it to the second copy
};

}  // namespace belkor
