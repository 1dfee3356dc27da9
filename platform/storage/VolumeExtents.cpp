#include "storage/VolumeExtents.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace storage {

namespace {

namespace fs = std::filesystem;

// A sysfs number (start, size: always in 512-byte units), or nothing when the file is missing or does
// not hold a plain decimal that fits.
std::optional<uint64_t> ReadSectorsValue(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!std::getline(in, text) || text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (~0ull - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value > ~0ull / 512) return std::nullopt;  // would not fit as bytes
    return value;
}

}  // namespace

std::vector<DiskExtent> VolumeDiskExtents(const std::string& volumeDevice, const SystemPaths& paths) {
    const std::string name = fs::path(volumeDevice).filename().string();
    if (name.empty()) return {};
    const std::vector<std::string> drives = ListPhysicalDrives(paths);
    for (size_t n = 0; n < drives.size(); ++n) {
        const std::string disk = fs::path(drives[n]).filename().string();
        const fs::path diskNode = fs::path(paths.sysBlock) / disk;
        if (name == disk) {
            const std::optional<uint64_t> size = ReadSectorsValue(diskNode / "size");
            return {{static_cast<uint32_t>(n), 0, size.value_or(0) * 512}};
        }
        std::error_code ec;
        const fs::path partNode = diskNode / name;
        if (!fs::is_directory(partNode, ec)) continue;
        const std::optional<uint64_t> start = ReadSectorsValue(partNode / "start");
        if (!start) return {};
        const std::optional<uint64_t> size = ReadSectorsValue(partNode / "size");
        return {{static_cast<uint32_t>(n), *start * 512, size.value_or(0) * 512}};
    }
    return {};
}

}  // namespace storage
