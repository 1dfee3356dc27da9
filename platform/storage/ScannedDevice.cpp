#include "storage/ScannedDevice.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "encoding/TextCodec.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 8;          // layers followed: a loop device on a file on a FUSE mount on ...
constexpr size_t kMaxStackedOn = 64;  // devices one block device is stacked on
constexpr int kMaxSymlinks = 40;      // dangling links followed to where a new file would be made
constexpr size_t kMaxMountLines = 1 << 16;

std::string DevNumber(dev_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Mount sources and points in mountinfo escape space, tab, newline and backslash as \ooo.
std::string UnescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

struct Mount {
    std::string point, type, source, options;
};

// The mount of the file system with this device number, from mountinfo.
bool FindMount(const std::string& mountInfo, dev_t dev, Mount& mount) {
    std::ifstream in(mountInfo);
    const std::string wanted = DevNumber(dev);
    std::string line;
    for (size_t n = 0; n < kMaxMountLines && std::getline(in, line); ++n) {
        std::istringstream fields(line);
        std::string id, parent, number, root, point, options, field;
        if (!(fields >> id >> parent >> number >> root >> point >> options) || number != wanted) continue;
        while (fields >> field && field != "-") {
        }
        if (!(fields >> mount.type >> mount.source)) continue;
        fields >> mount.options;
        mount.point = UnescapeMountField(point);
        mount.source = UnescapeMountField(mount.source);
        return true;
    }
    return false;
}

std::string OptionValue(const std::string& options, const std::string& key) {
    std::istringstream in(options);
    std::string option;
    while (std::getline(in, option, ','))
        if (option.compare(0, key.size() + 1, key + "=") == 0) return option.substr(key.size() + 1);
    return {};
}

// A way through the layers, one step after another.
std::string Then(const std::string& way, const std::string& step) {
    if (way.empty() || step.empty()) return way + step;
    return way + "; " + step;
}

// What a path or device rests on: the regular files that writes would land in, and the whole disks
// beneath, each with the way it was reached.
class Footing {
public:
    Footing(const SystemPaths& paths, bool followFileSystems)
        : m_paths(paths), m_followFileSystems(followFileSystems) {}

    struct File {
        dev_t dev;
        ino_t ino;
        std::string way;
    };
    struct Disk {
        fs::path node;  // the whole disk's folder in sysfs
        std::string way;
    };
    std::vector<File> files;
    std::vector<Disk> disks;
    std::string doubt;  // the first layer that could not be told

    // An existing path: the file or device itself and, when followed, the file system that holds it.
    void AddPath(const std::string& path, const std::string& way, int depth) {
        if (depth > kMaxDepth) return Doubt("too many layers beneath " + path);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            return Doubt("cannot look at " + path + ": " + std::strerror(errno));
        if (S_ISREG(st.st_mode)) files.push_back({st.st_dev, st.st_ino, way});
        if (S_ISBLK(st.st_mode)) AddBlockDevice(st.st_rdev, way, depth);
        if (m_followFileSystems) AddFileSystem(st.st_dev, path, way, depth);
    }

    void AddBlockDevice(dev_t dev, const std::string& way, int depth) {
        if (depth > kMaxDepth) return Doubt("too many layers beneath block device " + DevNumber(dev));
        if (!m_seenDevices.insert(dev).second) return;  // reached before by another way
        std::error_code ec;
        const fs::path node = fs::canonical(fs::path(m_paths.sysDevBlock) / DevNumber(dev), ec);
        if (ec) return Doubt("block device " + DevNumber(dev) + " is not in " + m_paths.sysDevBlock);
        const fs::path disk = fs::exists(node / "partition", ec) ? node.parent_path() : node;
        disks.push_back({disk, way});

        std::string backing = FirstLine(disk / "loop" / "backing_file");
        if (!backing.empty()) {
            const std::string deleted = " (deleted)";
            if (backing.size() > deleted.size() && backing.ends_with(deleted)) {
                return Doubt("the backing file of loop device " + disk.filename().string() + " was deleted");
            }
            AddPath(backing,
                    Then(way, "loop device " + disk.filename().string() + " is backed by " + backing),
                    depth + 1);
        }
        // Device mapper and md devices name the devices they are stacked on.
        size_t seen = 0;
        for (const fs::path& folder : {node, disk}) {
            for (fs::directory_iterator it(folder / "slaves", ec), end; !ec && it != end; it.increment(ec)) {
                if (++seen > kMaxStackedOn)
                    return Doubt("too many devices beneath " + disk.filename().string());
                const std::string number = FirstLine(it->path() / "dev");
                unsigned maj = 0, min = 0;
                if (std::sscanf(number.c_str(), "%u:%u", &maj, &min) != 2)
                    return Doubt("cannot read " + (it->path() / "dev").string());
                AddBlockDevice(
                    makedev(maj, min),
                    Then(way, disk.filename().string() + " is stacked on " + it->path().filename().string()),
                    depth + 1);
            }
            if (folder == disk) break;
        }
    }

    // The file system with device number dev, which holds path.
    void AddFileSystem(dev_t dev, const std::string& path, const std::string& way, int depth) {
        if (major(dev) != 0) return AddBlockDevice(dev, way, depth + 1);
        // No block device of its own (FUSE, overlay, tmpfs, network): what it is mounted from tells.
        Mount mount;
        if (!FindMount(m_paths.mountInfo, dev, mount))
            return Doubt("the file system holding " + path + " (device " + DevNumber(dev) +
                         ") is not listed in " + m_paths.mountInfo);
        const bool fuse = mount.type == "fuse" || mount.type == "fuseblk" || mount.type.starts_with("fuse.");
        if (fuse) {
            struct stat st {};
            // The source must name the image, device or folder it serves; "/dev/fuse" or a host name do not.
            if (!mount.source.starts_with("/") || stat(mount.source.c_str(), &st) != 0 ||
                !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)))
                return Doubt(path + " lies on a FUSE file system (" + mount.type + " at " + mount.point +
                             ", from \"" + mount.source + "\") whose storage cannot be told");
            return AddPath(
                mount.source,
                Then(way, mount.point + " is a FUSE mount (" + mount.type + ") of " + mount.source),
                depth + 1);
        }
        if (mount.type == "overlay") {
            const std::string upper = UnescapeMountField(OptionValue(mount.options, "upperdir"));
            if (!upper.empty())
                AddPath(upper, Then(way, mount.point + " is an overlay over " + upper), depth + 1);
            return;
        }
        // File systems on devices that report no number of their own (btrfs) name the device.
        struct stat st {};
        if (mount.source.starts_with("/") && stat(mount.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            AddBlockDevice(st.st_rdev, Then(way, mount.point + " is mounted from " + mount.source),
                           depth + 1);
    }

private:
    void Doubt(const std::string& why) {
        if (doubt.empty()) doubt = why;
    }

    const SystemPaths& m_paths;
    bool m_followFileSystems;
    std::set<dev_t> m_seenDevices;
};

// Where a write to path lands: the path itself when it exists (following links, dangling ones too),
// otherwise its nearest existing parent, where it would be made.
std::string ExistingBase(const std::string& path, bool& exists) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    for (int n = 0; n < kMaxSymlinks && fs::is_symlink(fs::symlink_status(p, ec)) && !fs::exists(p, ec);
         ++n) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    exists = fs::exists(p, ec);
    while (!fs::exists(p, ec) && p.has_relative_path()) p = p.parent_path();
    return p.string();
}

// The verdict for what a write rests on: the way it reaches the scanned device or image, a doubt, or safe.
// `start` says where the way begins (a path not made yet: where it would be made).
OutputVerdict Compare(const Footing& target, const Footing& scanned, const std::string& scannedPath,
                      const std::string& start) {
    for (const auto& disk : target.disks)
        for (const auto& device : scanned.disks)
            if (disk.node == device.node)
                return {OutputVerdict::kOnScannedDevice,
                        Then(Then(start, disk.way), "it is on disk " + disk.node.filename().string() +
                                                        ", as " + scannedPath + " is")};
    for (const auto& file : target.files)
        for (const auto& image : scanned.files)
            if (file.dev == image.dev && file.ino == image.ino)
                return {OutputVerdict::kOnScannedDevice,
                        Then(start, file.way.empty() && image.way.empty()
                                        ? "it is " + scannedPath + " itself"
                                        : Then(file.way, file.way == image.way ? "" : image.way))};
    if (!target.doubt.empty()) return {OutputVerdict::kCannotTell, target.doubt};
    return {};
}

}  // namespace

struct ScannedDeviceGuard::Scanned {
    Scanned(const SystemPaths& paths) : footing(paths, false) {}
    std::string path;  // the host path the device name maps to; empty when it maps to none
    Footing footing;
};

ScannedDeviceGuard::ScannedDeviceGuard(const std::wstring& scannedDevice, const SystemPaths& paths)
    : m_paths(paths), m_scanned(std::make_unique<Scanned>(m_paths)), m_deviceName(EncodeUtf8(scannedDevice)) {
    int err = 0;
    m_scanned->path = ResolveDeviceName(scannedDevice, &err, m_paths);
    if (!m_scanned->path.empty()) m_scanned->footing.AddPath(m_scanned->path, "", 0);
}

ScannedDeviceGuard::~ScannedDeviceGuard() = default;

std::optional<OutputVerdict> ScannedDeviceGuard::ScannedSideUnclear() const {
    if (m_scanned->path.empty())
        return OutputVerdict{OutputVerdict::kCannotTell,
                             "the scanned device " + m_deviceName + " is not known"};
    if (!m_scanned->footing.doubt.empty())
        return OutputVerdict{OutputVerdict::kCannotTell, m_scanned->footing.doubt};
    return std::nullopt;
}

OutputVerdict ScannedDeviceGuard::CheckPath(const std::string& path) const {
    if (auto unclear = ScannedSideUnclear()) return *unclear;
    bool exists = false;
    const std::string base = ExistingBase(path, exists);
    Footing target(m_paths, true);
    target.AddPath(base, "", 0);
    return Compare(target, m_scanned->footing, m_scanned->path, exists ? "" : "it would be made in " + base);
}

OutputVerdict ScannedDeviceGuard::CheckOpened(int fd, const std::string& shownAs) {
    if (auto unclear = ScannedSideUnclear()) return *unclear;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return {OutputVerdict::kCannotTell, "cannot look at " + shownAs + ": " + std::strerror(errno)};
    Footing file(m_paths, false);
    if (S_ISREG(st.st_mode)) file.files.push_back({st.st_dev, st.st_ino, ""});
    if (S_ISBLK(st.st_mode)) file.AddBlockDevice(st.st_rdev, "", 0);
    const OutputVerdict itself = Compare(file, m_scanned->footing, m_scanned->path, "");
    if (itself.kind != OutputVerdict::kSafe) return itself;

    // The file system is looked at once; every folder and file on it shares the verdict.
    auto known = m_fileSystems.find(st.st_dev);
    if (known == m_fileSystems.end()) {
        Footing fileSystem(m_paths, true);
        fileSystem.AddFileSystem(st.st_dev, shownAs, "", 0);
        known = m_fileSystems.emplace(st.st_dev, Compare(fileSystem, m_scanned->footing, m_scanned->path, ""))
                    .first;
    }
    return known->second;
}

OutputVerdict CheckOutputPath(const std::string& path, const std::wstring& scannedDevice,
                              const SystemPaths& paths) {
    return ScannedDeviceGuard(scannedDevice, paths).CheckPath(path);
}

}  // namespace storage
