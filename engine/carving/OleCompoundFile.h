#pragma once
// Reading compound files (OLE2 structured storage: the Word, Excel, PowerPoint, Project and Visio documents
// before Office Open XML) out of a copy of the file's bytes: the sector tables, the chains, the directory
// used as a flat list of entries, and one named stream.
//
// Every function reads the file that starts at `data` and no byte at or after `end`. A sector lies at
// (n + 1) × sector size (512 bytes, or 4096 for the version-4 files whose header names a sector shift of
// 12). A sector whose bytes would lie beyond the first 96 MiB of the file, or whose number is negative,
// makes a read Invalid; one within the 96 MiB but beyond `end` makes the measuring functions answer
// NeedMore, so that the caller tries again with more of the file.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/ScanItem.h"

namespace belkor {

// How far into a file its sectors may lie: the size of the look-back cache.
constexpr uint64_t kOleMaxFileBytes = 0x6000000;
// The most entries of the DIFAT list, the FAT and the mini FAT.
constexpr uint32_t kOleMaxTableEntries = 1024000;
// A chain walk that reaches this many sectors fails.
constexpr uint32_t kOleMaxChainSectors = 4096000;

// Whether a sector of `length` bytes starts a compound file: D0 CF 11 E0 A1 B1 1A E1.
bool IsOleHeader(const uint8_t* sector, uint32_t length);

// The sector size the header names: 4096 for a sector shift of 12, else 512. The header is 512 bytes.
uint32_t OleSectorBytes(const uint8_t* header);

// The size and Office kind (36 doc, 87 xls, 90 ppt, 91 mpp, 96 vsd) of the compound file at data: the end
// of the last sector the FAT does not mark free. Complete, NeedMore (a table or directory sector lies
// beyond `end`) or Invalid.
ParseStatus OleMeasure(const uint8_t* data, const uint8_t* end, uint32_t& typeId, uint64_t& size);

// The DIFAT list: the FAT sector numbers from the header, then from the chain of DIFAT sectors. A DIFAT
// sector met twice, a sector number listed twice or a list of kOleMaxTableEntries is Invalid.
ParseStatus OleReadDifat(const uint8_t* data, const uint8_t* end, std::vector<int32_t>& list);
// The FAT read from the sectors of the DIFAT list; Invalid when it is too long, disagrees with the
// header's FAT-sector count or fails OleCheckChainTable.
ParseStatus OleReadFat(const uint8_t* data, const uint8_t* end, const std::vector<int32_t>& list,
                       std::vector<int32_t>& fat);
// Whether a table of chains is sound: not empty, no entry below -4, no positive entry at or beyond the
// table's end and none twice (entries 0 and -1 to -4 may repeat).
bool OleCheckChainTable(const int32_t* table, size_t n);
// The chain from `start` over the table: at most `limit` sectors (when limit > 0), failing on an entry out
// of the table, a sector met twice, or kOleMaxChainSectors reached.
bool OleWalkChain(const int32_t* table, size_t n, int64_t start, uint32_t limit, std::vector<int32_t>& chain);
// The bytes of the chain from `start` over the FAT, whole sectors in chain order; a limit below 1 or above
// kOleMaxChainSectors means none. False on any failure, a sector beyond `end` included.
bool OleReadChain(const uint8_t* data, const uint8_t* end, const std::vector<int32_t>& fat, int64_t start,
                  int64_t limit, std::vector<uint8_t>& out);
// The Office kind from the first directory entry whose name is one of the kinds' stream names.
ParseStatus OleDetectKind(const uint8_t* data, const uint8_t* end, const std::vector<int32_t>& fat,
                          uint32_t& typeId);

// The bytes of the first directory stream whose name is exactly `name` (UTF-16 code units, as the entry
// holds them: "\x05SummaryInformation" for the summary property set): whole sectors (or 64-byte mini
// sectors below the cutoff), not cut to the stream's size. False when there is none or it cannot be read.
bool OleReadStream(const uint8_t* data, const uint8_t* end, std::u16string_view name,
                   std::vector<uint8_t>& out);

}  // namespace belkor
