#pragma once
// What a FAT, exFAT or NTFS volume says of itself in its own structures, read from the volume without
// mounting it: its file system, label and serial number, the bytes its clusters cover and how many of
// them its allocation map (the FAT, exFAT's allocation bitmap, NTFS's $Bitmap) marks free. This is how a
// volume that no mount answers for (a partition without a letter, a disk formatted whole) shows its
// label and its usage.
//
// Every value read from the volume is checked before use: sizes and counts are bounded, no read leaves
// the volume, the allocation map is read only up to kMaxAllocationMapBytes, and a structure that does
// not check out leaves what it would have told unknown.

#include <cstdint>
#include <optional>
#include <string>

#include "storage/PartitionLayout.h"

namespace storage {

class RawDevice;

// What a file system tells of itself; empty texts and 0 where it is not known.
struct FileSystemFacts {
    std::string label;       // UTF-8
    std::string fileSystem;  // "NTFS", "FAT32", "FAT", "exFAT", or the Linux name ("ext4" ...)
    uint32_t serial = 0;     // the volume serial number of the FAT, exFAT and NTFS families
};

struct VolumeStructureFacts {
    FileSystemFacts fileSystem;          // fileSystem empty: none of the three starts the volume
    std::optional<uint64_t> totalBytes;  // the clusters' bytes; with freeBytes, only where the map was read
    uint64_t freeBytes = 0;
};

// An allocation map larger than this is not read (a volume of several TiB): its usage stays unknown.
inline constexpr uint64_t kMaxAllocationMapBytes = 32ull << 20;

// A volume's boot sector as it was found: its first sector, or the copy its file system keeps of it.
struct BootSector {
    uint8_t bytes[512] = {};
    uint64_t offset = 0;  // where it was read, in bytes from the volume's first sector
    bool found = false;   // false: neither it nor a copy names NTFS, exFAT or FAT
};

// The boot sector of the volume that `read` reads at byte offsets from its first sector, `volumeBytes`
// long (0: not known). Where the first sector cannot be read or names none of the three file systems, the
// copy each keeps is taken instead: FAT32's at sector 6, exFAT's at sector 12 (in sectors of 512 or 4096
// bytes), NTFS's at the volume's last sector when its length is known; a copy counts only where its own
// fields place it there (FAT16, which has no such field, at sector 6). The one reading of a boot sector
// for the places the home page lists and for every volume the engine opens.
BootSector ReadBootSector(const DeviceReadFn& read, uint64_t volumeBytes);

// How many bytes after the volume's first sector the copy of this boot sector lies, by its own fields
// (FAT32's backup sector, exFAT's sector size, NTFS's sector count); 0 for a sector that names none.
uint64_t BootSectorCopyOffset(const uint8_t* sector);

// How much to read: the label alone (a mounted volume, whose mount tells its space), or its space too.
enum class VolumeDetail { Label, LabelAndSpace };

// The facts of the volume that `read` reads at byte offsets from its first sector; `volumeBytes` is the
// room it has on its device, which no read passes.
VolumeStructureFacts ReadVolumeStructures(const DeviceReadFn& read, uint64_t volumeBytes,
                                          VolumeDetail detail = VolumeDetail::LabelAndSpace);
// The same for the volume at a byte offset of an open device, read with time limits.
VolumeStructureFacts ReadVolumeStructures(RawDevice& device, uint64_t offset, uint64_t volumeBytes,
                                          VolumeDetail detail = VolumeDetail::LabelAndSpace);

}  // namespace storage
