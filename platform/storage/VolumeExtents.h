#pragma once
// Where a volume lies on the physical drives: the stand-in for the volume-disk-extents query.
//
// A mounted volume's block device is either a whole disk of the PhysicalDrive list (a file system
// without a partition table) or a partition of one; sysfs tells which (/sys/block/DISK/PART) and where
// the partition starts. A device-mapper or md volume lies on the devices sysfs lists as its slaves, one
// extent each (a logical volume spanning two disks has two). Volumes on anything else (a network or
// memory device) lie on no physical drive and have no extents.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/DeviceNames.h"

namespace storage {

struct DiskExtent {
    uint32_t diskNumber = 0;      // N of "\\.\PhysicalDriveN"
    uint64_t startingOffset = 0;  // bytes from the start of that disk
    uint64_t extentLength = 0;    // bytes
};

// The extents of the block device at volumeDevice (a path under paths.dev, such as a drive letter's
// device). Empty when it lies on no physical drive or sysfs cannot tell.
std::vector<DiskExtent> VolumeDiskExtents(const std::string& volumeDevice, const SystemPaths& paths = {});
// The same, the disks numbered by their place in `drives` (one look at ListPhysicalDrives).
std::vector<DiskExtent> VolumeDiskExtents(const std::string& volumeDevice,
                                          const std::vector<std::string>& drives,
                                          const SystemPaths& paths = {});

}  // namespace storage
