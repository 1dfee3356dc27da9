#pragma once
// Reading sysfs attributes of block devices: one line of text, or a decimal number, each bounded.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "storage/DeviceNames.h"

namespace storage {

// The first line of an attribute file, blanks trimmed at both ends; nothing when it cannot be read.
std::optional<std::string> ReadSysfsLine(const std::filesystem::path& file);
// A plain decimal attribute (sizes and starts are in 512-byte units) that fits in 64 bits when
// multiplied by 512; nothing otherwise.
std::optional<uint64_t> ReadSysfsSectors(const std::filesystem::path& file);
// The sysfs folder of a block device name: a whole device under paths.sysBlock, or a partition in its
// disk's folder there. Empty when there is none.
std::filesystem::path SysfsNodeOf(const std::string& name, const SystemPaths& paths);

}  // namespace storage
