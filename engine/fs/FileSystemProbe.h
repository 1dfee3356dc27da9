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

// Opens the volume whose boot sector is at lba; when that sector names no file system, a FAT backup
// at lba + 6, an exFAT backup at lba + 12 or an NTFS backup at the volume's last sector (sectorCount
// known) is used instead. The new partition has no nodes yet; its label is the one the volume holds
// (empty when none).
bool OpenPartition(DiskReader* reader, uint64_t lba, std::unique_ptr<PartInfo>& out, uint64_t sectorCount);

// Builds the partition's node tree with the parser of its kind; FAT32 repairs deleted files' starts with
// the header test's help.
bool BuildPartitionTree(DiskReader* reader, PartInfo* partition, const ParseProgressFn& progress,
                        bool deletedVolume, bool deletedOnly, const FileHeaderTest& headerTest = {});

// Reads the cluster allocation of the volume whose boot sector is at lba.
bool ReadVolumeAllocationBitmap(DiskReader* reader, uint64_t lba, VolumeAllocationBitmap& bitmap);

}  // namespace belkor
