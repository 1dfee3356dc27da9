#pragma once
// The scan progress data file: one saved scan — its region map, every scan hit found so far with its
// detail record, and the files named in NTFS INDX records.
//
//   "RVQ4"
//   header           ProgressWString: the scan's disk description, or its device path
//   u32 B, B bytes   the state of each 8 MiB block of the region (0 pending, 1 taken, 2 analysed)
//   3 × u64          cursor, region start (always 0) and region end, relative to the region start
//   item list        the structure candidates and carved files
//   INDX entry list
//   item list        the video pieces
//   sections         to the end of the file, each: u32 tag, u64 byte count, that many bytes. A section
//                    is written only when it has something to hold (files written before there were
//                    sections end with the video pieces); a reader skips a tag it does not know.
//     tag 1          the MP4 atom-header lists: u32 N, then one blob list for each of the N video pieces
//                    of kind 11 and status 4, in the order of the video pieces
//     tag 2          the files of the video rebuild, once it has run to its end: u32 N, then N files of
//                    u8 container (0 MOV, 1 MP4), name (ProgressWString), u64 size, u32 time, u32 run
//                    count R and R runs of u64 first sector (relative to the item base; all ones for a
//                    run of zeros that lies nowhere on the device) and u64 sector count
//     tag 3          the sectors the scan could not read and what they cut, once there are any: u32 N,
//                    then N runs of u64 first sector of the device (not relative: they lie wherever the
//                    scan read), u64 sector count and u8 1 where the device failed them (0: they were not
//                    asked, as the device did not answer); then, where there are any (a section that
//                    ends behind the runs has none), u32 M and M INDX entries cut by such a sector, each
//                    u64 the record's sector of the device, u32 the entry's record number and u32 its
//                    directory's record number
//     tag 4          what was scanned: u8 kind (0 an image file, 1 a block device), u64 device and u64
//                    inode of the image file (for a loop device, of the file it is attached to; 0 and 0
//                    for another block device), u64 size in bytes, u32 N, then N bytes of the device's
//                    first sectors and N bytes of its last
//
// Positions are stored relative to the region's start (the scan's first sector rounded down to a
// block) and item LBAs relative to the scan's first sector itself, so a reader puts them back relative
// to its own scan input. Stored items and their detail blocks are described in ProgressFileWriter.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ScanItem.h"
#include "core/StructureRecords.h"
#include "core/VideoPieceRecords.h"

namespace belkor {

inline constexpr char kProgressDataMagic[4] = {'R', 'V', 'Q', '4'};

// What a scan read, as a saved scan records it: a resume takes the save for this very device or image
// only, however it is named then. A file by its file system and inode, a loop device by the file it is
// attached to; and each by its size and by what its first and last sectors hold, which tell another
// disk, another image in the place of an old one (its inode number given again) or one written over.
// A part of the fingerprint that could not be read (a failing or hanging sector) is recorded as unread:
// it tells nothing, and the other parts tell the device alone.
struct ScannedIdentity {
    uint8_t kind = 0;  // 0 an image file, 1 a block device
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    std::vector<uint8_t> first, last;  // zeros where not read
    bool firstRead = true, lastRead = true;
    bool operator==(const ScannedIdentity&) const = default;
};

// The in-memory image of one data file; positions and LBAs absolute.
struct ScanProgressSnapshot {
    std::wstring header;
    std::vector<uint32_t> blockStates;
    uint64_t cursor = 0;
    uint64_t regionStart = 0;
    uint64_t regionEnd = 0;       // first LBA of the region's last block
    std::vector<ScanItem> items;  // carved files and structure candidates
    std::vector<IndxFileEntry> indxEntries;
    std::vector<ScanItem> videoPieces;  // item kind 1
    // The files the video rebuild made; none where the rebuild had not run to its end.
    std::optional<std::vector<RebuiltVideoFile>> videoFiles;
    // What was scanned; none in files saved before it was recorded.
    std::optional<ScannedIdentity> identity;
    // The sectors of the device the scan could not read, in order; the volumes it found lost with them
    // what their tree builds lose again where the restored scan takes them as failed.
    struct UnreadRun {
        uint64_t first = 0;
        uint64_t count = 0;
        bool failed = false;
        bool operator==(const UnreadRun&) const = default;
    };
    std::vector<UnreadRun> unreadable;
    // The INDX entries found in raw sectors that such sectors cut, of the blocks the save holds analysed.
    std::vector<IndxCutEntry> indxCuts;
};

// The section tags of the data file.
inline constexpr uint32_t kProgressAtomHeadersSection = 1;
inline constexpr uint32_t kProgressVideoFilesSection = 2;
inline constexpr uint32_t kProgressUnreadableSection = 3;
inline constexpr uint32_t kProgressScannedIdentitySection = 4;

// The one-byte code an item is stored under: the file type of a carved file (below 178), 199 + the
// kind of a video piece (200 to 219), 220 + the structure code of a candidate (220 to 255), 0 for
// any other item kind. Computed modulo 256.
uint8_t EncodeStoredItemCode(uint32_t kind, uint32_t code);
// The kind and code a stored byte reads back as: below 178 a carved file, 200 to 219 a video piece,
// anything else a structure candidate with the byte minus 220 (modulo 2^32).
void DecodeStoredItemCode(uint8_t stored, uint32_t& kind, uint32_t& code);
// Whether an item reads back with its own kind and code. A carved file of a type id of 178 or more
// would come back as a video piece or a structure and take a detail block of another layout, so
// such items are not stored.
bool IsStorableScanItem(const ScanItem& item);

}  // namespace belkor
