#include "storage/DeviceIdentity.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "storage/BoundedWait.h"
#include "storage/OverlayLayers.h"
#include "storage/ScannedDevice.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

std::string Number(dev_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

// A device number in the kernel's 32-bit encoding, as a loop device tells it.
dev_t DecodeDevice(uint64_t encoded) {
    const unsigned maj = unsigned((encoded >> 8) & 0xfff);
    const unsigned min = unsigned((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
    return makedev(maj, min);
}

// The loop device's own answer: the file and, for a block device's node, the device it stands for.
std::optional<LoopBacking> LoopStatusBacking(int fd) {
    loop_info64 info{};
    if (ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return std::nullopt;
    return LoopBacking{{DecodeDevice(info.lo_device), ino_t(info.lo_inode)}, DecodeDevice(info.lo_rdevice)};
}

// Asks the loop disk whose sysfs folder is `disk` for its file, through the disk's node in paths.dev,
// taken only when it is the device sysfs numbers that disk. The name sysfs shows for the file is never
// used: it may hold a newline, or name another file by now.
std::optional<LoopBacking> AskLoopDisk(const fs::path& disk, const SystemPaths& paths) {
    std::ifstream in(disk / "dev");
    unsigned maj = 0, min = 0;
    char colon = 0;
    if (!(in >> maj >> colon >> min) || colon != ':') return std::nullopt;
    const std::string node = paths.dev + "/" + disk.filename().string();
    const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<LoopBacking> backing;
    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == makedev(maj, min))
        backing = LoopStatusBacking(fd);
    close(fd);
    return backing;
}

// An image file, by a descriptor of it (O_PATH will do).
DeviceIdentity ImageFile(const struct stat& st, int fd, const std::string& path, const SystemPaths& paths) {
    DeviceIdentity id;
    id.path = path;
    id.kind = DeviceIdentity::Kind::kImageFile;
    id.file = {st.st_dev, st.st_ino};
    LayerFiles below = FindLayerFiles(fd, LayerUse::kReadFrom, paths);
    id.layerFiles = std::move(below.files);
    id.unclear = std::move(below.unknown);
    // Read through an overlay, it is read from its layers' files, whose file systems tell the rest; the
    // overlay's own numbers may name no mount at all.
    std::vector<dev_t> fileSystems;
    for (const FileId& layer : id.layerFiles) fileSystems.push_back(layer.dev);
    if (fileSystems.empty()) fileSystems.push_back(st.st_dev);
    for (const dev_t fileSystem : fileSystems) {
        // The file's own descriptor places it by its mount ID (a btrfs subvolume's device number is
        // listed nowhere); a layer's file lies on a file system whose number tells its mount.
        FilesBeneath beneath =
            FilesBeneathFileSystem(fileSystem, path, paths, fileSystem == st.st_dev ? fd : -1);
        id.filesBeneath.insert(id.filesBeneath.end(), beneath.files.begin(), beneath.files.end());
        id.fileSystemsBeneath.insert(id.fileSystemsBeneath.end(), beneath.fileSystems.begin(),
                                     beneath.fileSystems.end());
        if (id.unclear.empty()) id.unclear = std::move(beneath.unknown);
        if (id.doubtful.empty()) id.doubtful = std::move(beneath.doubtful);
    }
    return id;
}

// A block device; `fd`, when given, is open on it.
std::optional<DeviceIdentity> BlockDevice(const struct stat& st, int fd, const std::string& path,
                                          const SystemPaths& paths) {
    if (!S_ISBLK(st.st_mode)) return std::nullopt;
    DeviceIdentity id;
    id.path = path;
    id.kind = DeviceIdentity::Kind::kBlockDevice;
    id.number = st.st_rdev;
    const fs::path disk = DiskFolder(st.st_rdev, paths);
    if (disk.empty()) return id;
    id.diskSequence = DiskSequence(disk);
    std::error_code ec;
    if (fs::exists(disk / "loop", ec)) {
        id.loop = true;
        const std::optional<LoopBacking> backing = fd >= 0 ? LoopStatusBacking(fd) : AskLoopDisk(disk, paths);
        if (backing) id.backing = backing->file;
    }
    return id;
}

}  // namespace

// The sysfs folder of the whole disk that holds the block device `dev`; empty when sysfs has none.
std::filesystem::path DiskFolder(dev_t dev, const SystemPaths& paths) {
    std::error_code ec;
    const fs::path node = fs::canonical(fs::path(paths.sysDevBlock) / Number(dev), ec);
    if (ec) return {};
    return fs::exists(node / "partition", ec) ? node.parent_path() : node;
}

uint64_t DiskSequence(const std::filesystem::path& disk) {
    std::ifstream in(disk / "diskseq");
    uint64_t sequence = 0;
    return in >> sequence ? sequence : 0;
}

std::optional<LoopBacking> LoopBackingNow(dev_t number, const SystemPaths& paths) {
    const fs::path disk = DiskFolder(number, paths);
    std::error_code ec;
    if (disk.empty() || !fs::exists(disk / "loop", ec)) return std::nullopt;
    return AskLoopDisk(disk, paths);
}

int OpenLoopFile(dev_t number, const FileId& file, const SystemPaths& paths) {
    const fs::path disk = DiskFolder(number, paths);
    if (disk.empty()) return -1;
    // The whole attribute, a name with a newline in it too; the kernel ends it with one more. Taken
    // through the stream, which turns a failed read (the loop device detached meanwhile) into no text.
    std::ifstream in(disk / "loop" / "backing_file");
    std::ostringstream whole;
    whole << in.rdbuf();
    std::string name = std::move(whole).str();
    if (name.empty() || name.back() != '\n' || name.size() > 4097) return -1;
    name.pop_back();
    struct Look {
        ~Look() {
            if (fd >= 0) close(fd);
        }
        int fd = -1;
    };
    auto look = std::make_shared<Look>();
    // The name may lead through a FUSE mount whose daemon does not answer.
    if (WaitWithin(kAnswerLimit, [look, name, file] {
            const int fd = open(name.c_str(), O_PATH | O_CLOEXEC);
            struct stat st {};
            if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && FileId{st.st_dev, st.st_ino} == file)
                look->fd = fd;
            else if (fd >= 0)
                close(fd);
        }) != WaitEnd::kDone)
        return -1;
    return std::exchange(look->fd, -1);
}

bool DeviceIdentity::SameAs(const DeviceIdentity& other) const {
    if (kind != other.kind) return false;
    if (kind == Kind::kImageFile) return file == other.file;
    // A loop device's file is compared where both sides could ask for it: a place listed for a user who
    // may not open the device knows none, and is told by the device's number and disk sequence then.
    return number == other.number && diskSequence == other.diskSequence &&
           (!backing || !other.backing || backing == other.backing);
}

std::string DeviceIdentity::Describe() const {
    if (kind == Kind::kImageFile)
        return path + " (inode " + std::to_string(file.ino) + " of " + Number(file.dev) + ")";
    std::string text = path + " (block device " + Number(number);
    if (backing)
        text += ", attached to inode " + std::to_string(backing->ino) + " of " + Number(backing->dev);
    return text + ")";
}

std::optional<DeviceIdentity> IdentifyOpened(int fd, const std::string& path, const SystemPaths& paths) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode)) return ImageFile(st, fd, path, paths);
    return BlockDevice(st, fd, path, paths);
}

std::optional<DeviceIdentity> IdentifyPath(const std::string& path, const SystemPaths& paths) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return BlockDevice(st, -1, path, paths);
    // An image file is looked at through a descriptor, which tells what an overlay reads it from.
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    std::optional<DeviceIdentity> id;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) id = ImageFile(st, fd, path, paths);
    if (fd >= 0) close(fd);
    return id;
}

}  // namespace storage
