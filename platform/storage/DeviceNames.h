#pragma once
// Windows device names, mapped to Linux device paths.
//
//   "\\.\PhysicalDriveN"  the Nth whole disk in a stable order from /sys/block (sd*, nvme*n*, vd*,
//                         mmcblk*, and loop devices that have a backing file), as /dev/NAME
//   "\\.\X:"              the block device mounted as drive letter X (DriveLetters.h)
//   anything else         a host path (an image file, or a Linux device path used as it is)

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace storage {

// Where the name maps look. Tests point these at a tree of their own.
struct SystemPaths {
    std::string sysBlock = "/sys/block";
    std::string sysDevBlock = "/sys/dev/block";
    std::string sysFs = "/sys/fs";  // what mounted file systems tell of their devices (btrfs, ext4)
    std::string dev = "/dev";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string proc = "/proc";               // the processes: what a FUSE daemon holds open
    std::string udevData = "/run/udev/data";  // the udev database: one file per device, "b<major>:<minor>"
};

// Whole disks in PhysicalDrive order: family (sd, nvme, vd, mmcblk, loop), then the kernel's order of the
// name (sdz before sdaa, nvme2n1 before nvme10n1). Device paths under paths.dev.
std::vector<std::string> ListPhysicalDrives(const SystemPaths& paths = {});

// The PhysicalDrive number that names the whole disk with device number `disk` now: disks come and go
// (loop devices, USB sticks) and the numbers of those after them move. Looks at the device nodes only.
std::optional<uint32_t> PhysicalDriveNumberOf(dev_t disk, const SystemPaths& paths = {});

// Maps a device name to a host path. On failure returns "" and sets *err to ENOENT (no such drive or
// letter); otherwise *err is 0.
std::string ResolveDeviceName(const std::wstring& name, int* err, const SystemPaths& paths = {});

// Natural order: digit runs compare as numbers, so that nvme2n1 < nvme10n1 and /dev/sda2 < /dev/sda10.
bool NaturalNameLess(const std::string& a, const std::string& b);

}  // namespace storage
