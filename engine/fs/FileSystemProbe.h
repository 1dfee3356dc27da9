#pragma once
// Where the engine meets a volume: name its file system from the boot sector, open it as the right
// kind of partition (falling back to the backup boot sectors), build its tree, read its allocation.

#include <cstdint>
#include <memory>

#include "core/FileHeaderTest.h"
#include "core/PartInfo.h"

namespace belkor {

class DiskReader;

// The file system of the boot sector at lba by its type string (PartitionKind), 0 when none matches.
uint32_t ProbeFileSystem(DiskReader* reader, uint64_t lba);

// Opens the volume whose boot sector is at lba; where that sector cannot be read or names no file
// system, the copy its file system keeps is used instead (storage::ReadBootSector: FAT32's at lba + 6,
// exFAT's at lba + 12, NTFS's at the volume's last sector when sectorCount is known). The new partition
// has no nodes yet; its label is the one the volume holds (empty when none).
bool OpenPartition(DiskReader* reader, uint64_t lba, std::unique_ptr<PartInfo>& out, uint64_t sectorCount);

// Where the volume that the boot sector found at lba belongs begins: lba, or, where the sector is the
// copy its file system keeps (storage::BootSectorCopyOffset) and the volume's first sector still holds
// the same sector or its first table lies where the copy's place puts it, the volume's first sector
// before it. For a scan that meets the copy of a volume whose first sector it could not read.
uint64_t VolumeStartOfBootSector(DiskReader* reader, uint64_t lba, const uint8_t* sector);

// Builds the partition's node tree with the parser of its kind; FAT32 repairs deleted files' starts with
// the header test's help.
bool BuildPartitionTree(DiskReader* reader, PartInfo* partition, const ParseProgressFn& progress,
                        bool deletedVolume, bool deletedOnly, const FileHeaderTest& headerTest = {});

// Reads the cluster allocation of the volume whose boot sector is at lba.
bool ReadVolumeAllocationBitmap(DiskReader* reader, uint64_t lba, VolumeAllocationBitmap& bitmap);

}  // namespace belkor
