#include "storage/ScannedDevice.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

namespace storage {
namespace {

namespace fs = std::filesystem;

fs::path SysfsNode(const SystemPaths& paths, dev_t dev) {
    return fs::path(paths.sysDevBlock) / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
}

// The sysfs folder of the whole disk that holds a block device (the device itself when it is a disk).
fs::path WholeDiskNode(const SystemPaths& paths, dev_t dev) {
    std::error_code ec;
    fs::path node = fs::canonical(SysfsNode(paths, dev), ec);
    if (ec) return {};
    if (fs::exists(node / "partition", ec)) node = node.parent_path();
    return node;
}

bool SameFile(const std::string& a, const struct stat& b) {
    struct stat st {};
    return stat(a.c_str(), &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
}

}  // namespace

bool FolderLiesOnScannedDevice(const std::string& folder, const std::wstring& scannedDevice,
                               const SystemPaths& paths) {
    struct stat target {};
    if (stat(folder.c_str(), &target) != 0) return true;
    int err = 0;
    const std::string scannedPath = ResolveDeviceName(scannedDevice, &err, paths);
    struct stat scanned {};
    if (scannedPath.empty() || stat(scannedPath.c_str(), &scanned) != 0) return true;

    const fs::path targetDisk = WholeDiskNode(paths, target.st_dev);
    if (S_ISBLK(scanned.st_mode)) {
        const fs::path scannedDisk = WholeDiskNode(paths, scanned.st_rdev);
        return scannedDisk.empty() || targetDisk == scannedDisk;
    }
    if (S_ISREG(scanned.st_mode)) {
        if (targetDisk.empty()) return false;  // not on a block device (tmpfs, overlay): not on the image
        std::ifstream backing(targetDisk / "loop" / "backing_file");
        std::string backingFile;
        return std::getline(backing, backingFile) && SameFile(backingFile, scanned);
    }
    return true;
}

}  // namespace storage
