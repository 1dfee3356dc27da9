#include "storage/VolumeExtents.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "storage/Sysfs.h"

namespace storage {

namespace {

namespace fs = std::filesystem;

// Device mapper and md volumes lie on the devices in their "slaves" folder, which may be stacked
// again; deeper stacks than this are not followed.
constexpr int kMaxStackDepth = 8;

std::vector<DiskExtent> ExtentsOf(const std::string& name, const std::vector<std::string>& drives,
                                  const SystemPaths& paths, int depth) {
    for (size_t n = 0; n < drives.size(); ++n) {
        const std::string disk = fs::path(drives[n]).filename().string();
        const fs::path diskNode = fs::path(paths.sysBlock) / disk;
        if (name == disk) {
            const std::optional<uint64_t> size = ReadSysfsSectors(diskNode / "size");
            return {{static_cast<uint32_t>(n), 0, size.value_or(0) * 512}};
        }
        std::error_code ec;
        const fs::path partNode = diskNode / name;
        if (!fs::is_directory(partNode, ec)) continue;
        const std::optional<uint64_t> start = ReadSysfsSectors(partNode / "start");
        if (!start) return {};
        const std::optional<uint64_t> size = ReadSysfsSectors(partNode / "size");
        return {{static_cast<uint32_t>(n), *start * 512, size.value_or(0) * 512}};
    }
    if (depth >= kMaxStackDepth) return {};
    // A volume stacked on others (a spanned logical volume, a mirror, an encrypted partition): one
    // extent per device underneath, in the order of their names.
    std::vector<std::string> slaves;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(paths.sysBlock) / name / "slaves", ec), end; !ec && it != end;
         it.increment(ec))
        slaves.push_back(it->path().filename().string());
    std::sort(slaves.begin(), slaves.end(), NaturalNameLess);
    std::vector<DiskExtent> out;
    for (const std::string& slave : slaves) {
        const std::vector<DiskExtent> below = ExtentsOf(slave, drives, paths, depth + 1);
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

}  // namespace

std::vector<DiskExtent> VolumeDiskExtents(const std::string& volumeDevice, const SystemPaths& paths) {
    return VolumeDiskExtents(volumeDevice, ListPhysicalDrives(paths), paths);
}

std::vector<DiskExtent> VolumeDiskExtents(const std::string& volumeDevice,
                                          const std::vector<std::string>& drives, const SystemPaths& paths) {
    const std::string name = fs::path(volumeDevice).filename().string();
    if (name.empty()) return {};
    return ExtentsOf(name, drives, paths, 0);
}

}  // namespace storage
