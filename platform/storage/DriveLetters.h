#pragma once
// Drive letters over the mount table: "/" is C:, further mounted block-device volumes take D:, E:, ...
// in the order of their device paths. One letter per device, whatever number of times it is mounted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/DeviceNames.h"

namespace storage {

struct DriveLetter {
    wchar_t letter = L'C';
    std::string device;      // /dev path of the block device; empty for a root that is not on one
    std::string mountPoint;  // where the volume is mounted (its shortest whole-volume mount)
    std::string fsType;
};

// The drive-letter map of this system, from paths.mountInfo.
std::vector<DriveLetter> DriveLetterMap(const SystemPaths& paths = {});
// The same from mountinfo text; block devices are recognised through paths.sysDevBlock.
std::vector<DriveLetter> DriveLettersFromMountInfo(std::string_view mountInfo, const SystemPaths& paths = {});
// The entry of one letter (either case).
std::optional<DriveLetter> FindDriveLetter(wchar_t letter, const SystemPaths& paths = {});
// The entry of the volume an absolute host path lies on: the mount whose mount point is the longest
// leading run of whole components of the path (resolved first when it exists), through its device.
// Nothing when that mount has no letter (a memory or network file system, a device beyond Z:).
std::optional<DriveLetter> DriveLetterOfPath(const std::string& hostPath, const SystemPaths& paths = {});
// The same mount also when it has no letter: then its letter is 0 (its device empty when it is not on a
// block device). Nothing for a path that is not absolute or when the mount table cannot be read.
std::optional<DriveLetter> VolumeOfPath(const std::string& hostPath, const SystemPaths& paths = {});

}  // namespace storage
