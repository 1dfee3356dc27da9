#pragma once
// DirSectorTests: recognising FAT and exFAT directory data and FAT32 table sectors in raw bytes,
// without any knowledge of the volume they came from.
//
// The raw structure detector runs these on every scanned sector and keeps the two verdict records
// with its structure candidates; the scan progress file stores the records byte for byte, and the
// rebuilders of damaged volumes read them to infer lost volumes. The FAT parser uses IsFatDirBlock to
// accept a directory's data before it lists it.
//
// Every function is a pure function of the bytes it is given: no reads, no state between calls, no
// allocation but the returned record. Multi-byte values are little-endian. Every read stays inside
// the bytes the caller names: 512 bytes for the sector functions, 128 values for the FAT32 table test,
// 32 bytes for one entry.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/DirSectorRecords.h"

namespace belkor {

// The longest live long-name run taken as directory content: 20 entries of 13 characters hold the
// longest FAT name (255 characters). The FAT parser takes runs of the same length.
inline constexpr uint32_t kMaxLongNameEntries = 20;

// Bytes that may not appear in a short name or label: 0x00-0x19, " * / : < > ? \ | and 0xFF.
bool IsIllegalShortNameChar(uint8_t b);

// 0, or a date whose month is 1 to 12 and whose day is not 0.
bool IsValidFatDate(uint16_t date);

// 0, or a time with hour below 24, minute below 60 and two-second count below 30.
bool IsValidFatTime(uint16_t time);

// Whether one 32-byte entry is a plausible short (8.3) entry, live or deleted.
bool IsValidFatShortEntry(const uint8_t* entry);

// Whether byteCount bytes, read as consecutive 32-byte entries, are plausible FAT directory content:
// valid short entries, labels, well-formed long-name runs, and only zeros after an end marker.
// Running out of bytes (including a partial entry at the end) accepts.
bool IsFatDirBlock(const uint8_t* data, uint32_t byteCount);

// Examines the 16 entries of a 512-byte sector. Null when the sector is refused: no short entry, a
// live first cluster out of range, two live entries naming one cluster, or a misplaced label.
std::unique_ptr<FatDirSectorInfo> AnalyzeFatDirSector(const uint8_t* sector);

// Whether values 0 and 1 of a sector (128 values) carry the media and end-of-chain entries that start
// a FAT32 table.
bool IsFat32FirstSector(const uint32_t* values);

// Whether the 128 values of a sector look like a run of FAT32 table entries. previousEstimate is the
// estimate of the preceding sector of the same table (0 when none); on acceptance estimate receives
// the value entry 0 of this sector would hold in a contiguous chain (0 on refusal).
bool IsFat32TableSector(const uint32_t* values, uint32_t previousEstimate, uint32_t& estimate);

// Whether the entries of a 512-byte sector, from entry startIndex (0 to 15) on, are well-formed exFAT
// directory entries holding at least one complete entry set (or one set running past the sector).
bool IsExfatDirBlock(const uint8_t* sector, uint32_t startIndex);

// Examines exFAT directory entries (byteCount bytes) of the sector at lba. Always returns a record;
// kind 3 with zero counts when nothing is recognised.
std::unique_ptr<ExfatDirSectorInfo> AnalyzeExfatDirSector(const uint8_t* data, uint32_t byteCount,
                                                          uint64_t lba);

}  // namespace belkor
