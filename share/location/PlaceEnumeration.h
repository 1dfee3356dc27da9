#pragma once
// The places of this machine that can be scanned, listed anew on each call: the physical disks, the
// volumes with drive letters, and per disk the partitions without a letter and the unallocated areas of
// at least 50 MiB. Only a disk's partition table is read from it, and for a partition without a letter
// the structures of its volume (label, file system and space, storage/VolumeStructures.h). A device
// that cannot be asked is left out; a query that fails leaves its members at their defaults.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "location/ScanLocation.h"
#include "storage/StorageFacts.h"

// The smallest unallocated area offered as a place (0x3200000 bytes).
inline constexpr uint64_t kMinUnallocatedBytes = 50ull << 20;

// Kind-0 locations in ascending drive number. A disk without vendor or model text is named and
// described by its device path ("\\.\PhysicalDrive1").
std::vector<ScanLocation> EnumPhysicalDisks(const storage::StorageFacts& facts = storage::StorageFacts());
// The kind-0 location of one disk, from what the system tells of it; `identify` asks the device what it
// is (m_device, DeviceIdentity.h), which may open it.
ScanLocation DiskLocation(const storage::DiskFacts& disk, const storage::StorageFacts& facts, bool identify);

// Kind-1 locations in drive-letter order; the disks supply each volume's description and device flags.
std::vector<ScanLocation> EnumVolumes(const std::vector<ScanLocation>& disks,
                                      const storage::StorageFacts& facts = storage::StorageFacts());

// Per disk, in the order of disks (each read through the device it was listed with, m_strDevicePath,
// never through whatever carries its number now): the kind-3 locations in layout order, then the kind-2
// locations in ascending offset. A kind-3 location whose file system is known is named as a lettered volume
// with "*" for the letter: by its label, else "本地磁盘" ("RB1 (*:NTFS)", "本地磁盘 (*:FAT32)"). A disk whose
// layout cannot be read gets its unallocated areas from its lettered volumes; one the user may not read,
// without any, is one kind-3 place over the whole disk named "需要授权的磁盘".
std::vector<ScanLocation> EnumUnmountedPartitions(
    const std::vector<ScanLocation>& disks, const std::vector<ScanLocation>& volumes,
    const storage::StorageFacts& facts = storage::StorageFacts());

// label, " (", the letter, ":", the file-system name and ")": Data (D:NTFS).
std::wstring FormatVolumeName(wchar_t letter, const std::wstring& label, const std::wstring& fileSystem);

// A kind-1 location from a volume's facts; the first disk of that number gives its description and
// flags, else it is described by its volume path.
ScanLocation FillVolumeLocation(const std::vector<ScanLocation>& disks, const storage::VolumeFacts& volume);
// The same with the identity of the volume's device (m_device) where `identify` says to ask for it.
ScanLocation VolumeLocation(const std::vector<ScanLocation>& disks, const storage::VolumeFacts& volume,
                            const storage::StorageFacts& facts, bool identify);

using ByteRange = std::pair<uint64_t, uint64_t>;  // [begin, end) in bytes
// Sorted by begin, overlapping and touching ranges joined.
std::vector<ByteRange> MergeByteRanges(std::vector<ByteRange> ranges);
