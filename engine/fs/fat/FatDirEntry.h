#pragma once
// FatDirEntry: the entries of a FAT directory as the tree build and the rebuilders use them, one per
// short entry, with its long name joined to it.

#include <cstdint>
#include <string>
#include <vector>

namespace belkor {

struct UnreadSectors;

struct FatDirEntry {
    uint32_t firstCluster = 0;      // FAT32: (high << 16 | low) & 0x0FFFFFFF; FAT12/16: the low word
    uint32_t directoryCluster = 0;  // first cluster of the directory holding the entry (0: FAT16 root)
    uint32_t fileSize = 0;
    uint32_t attributes = 0;  // the attribute byte
    uint32_t deleted = 0;     // 1 for a deleted entry
    std::wstring name;
    uint64_t creationTime = 0;  // Unix seconds
    uint64_t writeTime = 0;     // Unix seconds
    // The name is the entry's 8.3 name (no long name was taken); a deleted entry's first character
    // (U+00E5, the deletion mark) is then not part of the real name.
    bool shortName = false;
};

// Whether a short entry may become a node: valid dates and times, a plausible 8.3 name, and a size that
// fits its kind (a directory has size 0; a live file with data has a start cluster).
bool IsAcceptableFatEntry(const uint8_t* entry);

// The standard checksum of a short entry's 11 name bytes, as its long-name entries carry it.
uint8_t FatShortNameChecksum(const uint8_t* entry);

// Appends one record per accepted short entry of `byteCount` bytes of directory data (it does not
// clear `out`). Joins long names to their short entries (live runs by their order bytes and checksum,
// deleted runs by their shared checksum byte), skips volume labels and the "." and ".." short entries
// (a long name "." or ".." is kept), and stops at the end-of-directory mark. Returns false only for null data
// or fewer than 32 bytes.
// `gaps` names the sectors of the data that could not be read (their zeros are no end mark): no long name
// is joined across them. A long name whose first entries they took (its end) is kept with what was read of
// it, marked as cut (CutEntryName); one whose short entry they took gives nothing. Each such file or
// folder adds one to `cut` (when given).
bool FatParseDirEntries(const uint8_t* data, uint32_t byteCount, uint32_t directoryCluster, bool isFat32,
                        std::vector<FatDirEntry>& out, const UnreadSectors* gaps = nullptr,
                        uint32_t* cut = nullptr);

}  // namespace belkor
