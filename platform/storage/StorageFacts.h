#pragma once
// What the program lists as places to scan, read from the system: the whole disks in
// "\\.\PhysicalDriveN" order with their sysfs properties, the mounted volumes under their drive letters
// with their extents, space (statvfs of the mount point) and file-system facts (the udev database, else
// the mount table, else the volume's own structures), and what lies on a partition that has no letter.
// The disk itself is read, read-only, for its partition layout (the project's MBR/EBR/GPT parser; where
// the disk cannot be opened the kernel's own partition list in sysfs stands in) and, for a volume that
// no mount answers for, for its label and its space (storage/VolumeStructures.h). What a disk's reads
// found is kept for its medium and taken again, and a disk that a reader of this process holds open (a
// scan) is not read (storage/DiskProbes.h).
//
// Every root it reads (/sys, /proc, the udev database, /dev) comes from SystemPaths, so that tests can
// point it at a tree of their own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/DeviceNames.h"
#include "storage/DriveLetters.h"
#include "storage/PartitionLayout.h"
#include "storage/VolumeExtents.h"
#include "storage/VolumeStructures.h"

namespace storage {

struct DiskFacts {
    uint32_t number = 0;  // N of "\\.\PhysicalDriveN"
    std::string device;   // its /dev path
    uint64_t size = 0;    // bytes
    std::string vendor;   // texts of the device, blanks trimmed; empty when it has none
    std::string model;
    bool external = false;       // removable media, or on a USB, SD or MMC bus
    bool noSeekPenalty = false;  // the kernel calls it not rotational
};

struct VolumeFacts {
    wchar_t letter = 0;
    std::string device;
    std::string mountPoint;
    std::vector<DiskExtent> extents;
    std::optional<uint64_t> totalBytes;  // from the mounted file system; nothing when it cannot be asked
    uint64_t freeBytes = 0;
    FileSystemFacts fileSystem;
};

// A partition of a disk's layout as the system knows it.
struct PartitionFacts {
    std::optional<uint64_t> totalBytes;  // nothing unless its file system is mounted
    // Of its mount, else as the volume's own allocation map counts them (0 where it cannot be read).
    uint64_t freeBytes = 0;
    FileSystemFacts fileSystem;
};

class StorageFacts {
public:
    explicit StorageFacts(SystemPaths paths = {}) : m_paths(std::move(paths)) {}
    virtual ~StorageFacts() = default;

    const SystemPaths& Paths() const { return m_paths; }

    // The whole disks, in drive-number order; those of size 0 (a card reader without a card) left out.
    // `drives` is one look at the machine's disks (ListPhysicalDrives): a listing takes one and numbers
    // every disk, volume and partition by it, as disks come and go meanwhile.
    std::vector<DiskFacts> Disks(const std::vector<std::string>& drives) const;
    std::vector<DiskFacts> Disks() const { return Disks(ListPhysicalDrives(m_paths)); }
    // The mounted volumes on block devices with their drive letters, in letter order, on the disks of
    // `drives`.
    std::vector<VolumeFacts> Volumes(const std::vector<std::string>& drives) const;
    std::vector<VolumeFacts> Volumes() const { return Volumes(ListPhysicalDrives(m_paths)); }
    // What a look at a volume asks: only what the system tells without asking the volume (its extents,
    // what udev recorded); that and what its device tells of itself where the system does not (its file
    // system, label and serial, from its structures), which a mount that does not answer (a FUSE daemon
    // stopped) does not hold up; or that and its mount's space too.
    enum class VolumeAsk { System, Device, Mount };
    // The volume of one drive letter; nothing when it lies on no disk of `drives`.
    std::optional<VolumeFacts> Volume(const DriveLetter& letter, const std::vector<std::string>& drives,
                                      VolumeAsk ask = VolumeAsk::Mount) const;
    // The partition layout of a disk: read from the device when it opens, else the kernel's list
    // (containers such as an MBR extended partition left out). A disk without partitions whose file
    // system covers it whole has that volume as its one partition, unless the disk cannot be read and
    // is mounted whole. Nothing when none can be had.
    std::optional<DriveLayout> Layout(const DiskFacts& disk) const;
    // The partition of a disk that starts at a byte offset, as the system knows it: a partition of the
    // kernel's, with what udev and its mount tell, and what its volume's own structures tell where they
    // do not (the file system, the label and the serial, and the space of a volume that is not mounted).
    // Where the kernel lists no partition (a disk formatted whole, at offset 0; a disk whose partitions
    // the kernel did not read), the volume that starts there when its structures name a file system;
    // nothing otherwise.
    std::optional<PartitionFacts> Partition(const DiskFacts& disk, uint64_t offset) const;
    // Whether the user may not read the disk (its open refused with EACCES or EPERM): what it holds is
    // then not known until the privileged opener is asked, which listing never does.
    bool ReadRefused(const DiskFacts& disk) const;

protected:
    // The size and free space of a mounted file system (statvfs), the blocks kept back for root
    // counted as free: what a volume's usage shows. The space the running user may write is
    // WritableFreeBytes (storage/FreeSpace.h).
    virtual std::optional<std::pair<uint64_t, uint64_t>> SpaceOf(const std::string& mountPoint) const;

private:
    // The partition table's layout, from the device or else the kernel's list.
    std::optional<DriveLayout> TableLayout(const DiskFacts& disk) const;
    // What the system knows of the block device at a sysfs node: its mount's space and its file system.
    PartitionFacts DeviceFacts(const std::filesystem::path& node) const;
    // Partition, reading a volume's space only when asked to.
    std::optional<PartitionFacts> PartitionAt(const DiskFacts& disk, uint64_t offset,
                                              VolumeDetail detail) const;

    SystemPaths m_paths;
};

// The file-system name that the program shows for a udev or mount-table type ("ntfs" is "NTFS",
// "vfat" is "FAT32" or "FAT" by its version, "exfat" is "exFAT"); other types keep their name.
std::string DisplayFileSystemName(const std::string& type, const std::string& version);

}  // namespace storage
