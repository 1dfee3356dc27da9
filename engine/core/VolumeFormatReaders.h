#pragma once
// VolumeFormatReaders: the decoders of on-disk FAT, exFAT and NTFS structures, handed as a table of
// functions to code that needs them but sits beside the file-system parsers rather than above them (the
// rebuilders of damaged volumes). The file-system parsers supply the table; the records here are the
// plain results those decoders give, in the units the rebuilders use.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "belkor/RFileNode.h"

namespace belkor {

// One directory entry: a FAT short entry with its long name joined, or an exFAT entry set.
struct DirEntryBrief {
    uint32_t firstCluster = 0;  // FAT: (high << 16 | low) & 0x0FFFFFFF
    uint64_t size = 0;          // FAT: the 32-bit file size; exFAT: the valid data length
    uint32_t attributes = 0;    // FAT: the attribute byte; exFAT: the file attributes
    bool directory = false;
    bool deleted = false;
    bool usesFatChain = false;  // exFAT: the data is not marked contiguous
    std::wstring name;
    uint64_t created = 0;   // Unix seconds, 0 = none
    uint64_t modified = 0;  // Unix seconds, 0 = none
};

// What the rebuilders read of one MFT "FILE" record.
struct MftRecordFacts {
    std::vector<ExtentRun> indexAllocationRuns;  // of the directory index (0xA0), in run order
    bool resident = false;                       // the unnamed data attribute is resident
    std::vector<uint8_t> residentData;           // its bytes when resident
};

struct VolumeFormatReaders {
    // Appends the entries of `bytes` bytes of FAT directory data (32-byte entries, up to the end mark);
    // false for null data or fewer than 32 bytes.
    bool (*parseFatDirectory)(const uint8_t* data, uint32_t bytes, std::vector<DirEntryBrief>& out) = nullptr;
    // Appends the complete entry sets of `bytes` bytes of exFAT directory data; false for null data.
    bool (*parseExfatDirectory)(const uint8_t* data, uint32_t bytes,
                                std::vector<DirEntryBrief>& out) = nullptr;
    // Parses a "FILE" record of `bytes` bytes (the update-sequence fix-up applied in place); runs are
    // given in 512-byte sectors from the volume start. False when the bytes hold no valid record.
    bool (*parseMftRecord)(uint8_t* record, uint32_t bytes, uint32_t sectorsPerCluster,
                           MftRecordFacts& out) = nullptr;
    // Decodes NTFS mapping pairs into runs of 512-byte sectors; true when at least one run resulted.
    bool (*decodeDataRuns)(const uint8_t* pairs, size_t count, uint64_t volumeStartLba,
                           uint32_t sectorsPerCluster, std::vector<ExtentRun>& out) = nullptr;
    // The file-type id of a name by its extension; 0 when unknown.
    uint32_t (*fileTypeOfName)(std::wstring_view name) = nullptr;
};

}  // namespace belkor
