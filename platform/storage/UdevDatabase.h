#pragma once
// What udev recorded about a block device: the "E:" properties of its file in the udev database
// (/run/udev/data/b<major>:<minor>), such as ID_FS_TYPE, ID_FS_LABEL_ENC, ID_FS_UUID, ID_BUS,
// ID_PART_ENTRY_TYPE. Reading it opens no device. Empty where udev runs not or knows nothing.

#include <map>
#include <string>

#include "storage/DeviceNames.h"

namespace storage {

using UdevProperties = std::map<std::string, std::string>;

// The properties of the device whose sysfs folder is sysfsNode (its "dev" attribute names it).
UdevProperties ReadUdevProperties(const std::string& sysfsNode, const SystemPaths& paths);

// A value as udev's *_ENC properties write it: bytes other than safe ASCII as \xNN.
std::string DecodeUdevString(const std::string& encoded);

}  // namespace storage
