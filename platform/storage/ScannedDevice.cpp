#include "storage/ScannedDevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "storage/BoundedWait.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 8;          // layers followed: a loop device on a file on a FUSE mount on ...
constexpr size_t kMaxStackedOn = 64;  // devices one block device is stacked on
constexpr int kMaxSymlinks = 40;      // dangling links followed to where a new file would be made
constexpr size_t kMaxMountLines = 1 << 16;
constexpr size_t kMaxProcessFiles = 1 << 20;  // open files of every process looked at for a FUSE daemon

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
    std::string id;  // the mount's id, as fdinfo names it
    dev_t dev = 0;
    std::string point, type, source, options;
};

bool IsFuse(const Mount& mount) {
    return mount.type == "fuse" || mount.type == "fuseblk" || mount.type.starts_with("fuse.");
}

// The mounts a mountinfo file lists.
std::vector<Mount> ReadMounts(const std::string& mountInfo) {
    std::vector<Mount> mounts;
    std::ifstream in(mountInfo);
    std::string line;
    for (size_t n = 0; n < kMaxMountLines && std::getline(in, line); ++n) {
        std::istringstream fields(line);
        Mount mount;
        std::string parent, number, root, point, options, field;
        unsigned maj = 0, min = 0;
        if (!(fields >> mount.id >> parent >> number >> root >> point >> options) ||
            std::sscanf(number.c_str(), "%u:%u", &maj, &min) != 2)
            continue;
        while (fields >> field && field != "-") {
        }
        if (!(fields >> mount.type >> mount.source)) continue;
        fields >> mount.options;
        mount.dev = makedev(maj, min);
        mount.point = UnescapeMountField(point);
        mount.source = UnescapeMountField(mount.source);
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

// The mount of the file system with this device number, from mountinfo.
bool FindMount(const std::string& mountInfo, dev_t dev, Mount& mount) {
    for (Mount& m : ReadMounts(mountInfo)) {
        if (m.dev != dev) continue;
        mount = std::move(m);
        return true;
    }
    return false;
}

// What the kernel says of a descriptor in a process's fdinfo: the mount and the inode of the file, and
// for /dev/fuse the connection it serves. Read from /proc alone: the file system the file lies on is
// never asked, so that a daemon that does not answer cannot block the look.
struct DescriptorInfo {
    std::string mountId;
    ino_t ino = 0;
    std::optional<uint64_t> fuseConnection;
};

std::optional<DescriptorInfo> ReadDescriptorInfo(const fs::path& fdinfo) {
    std::ifstream in(fdinfo);
    DescriptorInfo info;
    std::string line, key, value;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (!(fields >> key >> value)) continue;
        if (key == "mnt_id:") info.mountId = value;
        if (key == "ino:") info.ino = ino_t(std::strtoull(value.c_str(), nullptr, 10));
        if (key == "fuse_connection:") info.fuseConnection = std::strtoull(value.c_str(), nullptr, 10);
    }
    if (info.mountId.empty()) return std::nullopt;
    return info;
}

const Mount* MountById(const std::vector<Mount>& mounts, const std::string& id) {
    for (const Mount& m : mounts)
        if (m.id == id) return &m;
    return nullptr;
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
        std::string of;  // on the scanned side: the scanned device or image it belongs to
    };
    struct Disk {
        fs::path node;  // the whole disk's folder in sysfs
        std::string way;
        std::string of;
    };
    std::vector<File> files;
    std::vector<Disk> disks;
    std::string doubt;  // the first layer that could not be told

    // An existing path: the file or device itself and, when followed, the file system that holds it.
    void AddPath(const std::string& path, const std::string& way, int depth) {
        if (depth > kMaxDepth) return Doubt("too many layers beneath " + path);
        // Opened as a path only (nothing is read or started), so that its mount can be told by the
        // descriptor where its device number does not tell it.
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            const int err = errno;
            if (fd >= 0) close(fd);
            return Doubt("cannot look at " + path + ": " + std::strerror(err));
        }
        if (S_ISREG(st.st_mode)) files.push_back({st.st_dev, st.st_ino, way, m_of});
        if (S_ISBLK(st.st_mode)) AddBlockDevice(st.st_rdev, way, depth);
        if (m_followFileSystems) AddFileSystem(st.st_dev, path, way, depth, fd);
        close(fd);
    }

    // What a scan opened: the image, or the block device and what it rests on. A loop device counts as
    // the scanned disk only while it is still attached to the file it was attached to then; that file
    // stays the scanned image wherever it is attached again.
    void AddScanned(const DeviceIdentity& scanned) {
        m_of = scanned.path;
        if (scanned.kind == DeviceIdentity::Kind::kImageFile) {
            files.push_back({scanned.file.dev, scanned.file.ino, "", m_of});
            return;
        }
        if (scanned.loop && !scanned.backing)
            return Doubt("the scanned loop device " + scanned.Describe() +
                         " could not be asked which file it is attached to");
        if (scanned.backing)
            files.push_back(
                {scanned.backing->dev, scanned.backing->ino, "the file " + m_of + " is attached to", m_of});
        std::error_code ec;
        const fs::path node = fs::canonical(fs::path(m_paths.sysDevBlock) / DevNumber(scanned.number), ec);
        if (ec) {
            if (!scanned.backing)
                Doubt("the scanned device " + scanned.Describe() + " is no longer attached");
            return;
        }
        // Attached to another file since: the number names another disk now.
        if (scanned.backing && LoopBackingNow(scanned.number, m_paths) != scanned.backing) return;
        AddBlockDevice(scanned.number, "", 0);
    }

    void AddBlockDevice(dev_t dev, const std::string& way, int depth) {
        if (depth > kMaxDepth) return Doubt("too many layers beneath block device " + DevNumber(dev));
        if (!m_seenDevices.insert(dev).second) return;  // reached before by another way
        std::error_code ec;
        const fs::path node = fs::canonical(fs::path(m_paths.sysDevBlock) / DevNumber(dev), ec);
        if (ec) return Doubt("block device " + DevNumber(dev) + " is not in " + m_paths.sysDevBlock);
        const fs::path disk = fs::exists(node / "partition", ec) ? node.parent_path() : node;
        disks.push_back({disk, way, m_of});

        // A loop disk is asked for its file by number; the name sysfs shows for it is not looked at.
        if (fs::exists(disk / "loop", ec)) {
            const std::optional<FileId> backing = LoopBackingNow(dev, m_paths);
            if (!backing)
                return Doubt("cannot ask loop device " + disk.filename().string() +
                             " which file it is attached to");
            const std::string step =
                Then(way, "loop device " + disk.filename().string() + " is attached to inode " +
                              std::to_string(backing->ino) + " of " + DevNumber(backing->dev));
            files.push_back({backing->dev, backing->ino, step, m_of});
            if (m_followFileSystems)
                AddFileSystem(backing->dev, disk.filename().string() + "'s file", step, depth + 1);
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

    // The file system with device number dev, which holds path; `fd`, when given, is a descriptor of
    // path.
    void AddFileSystem(dev_t dev, const std::string& path, const std::string& way, int depth, int fd = -1) {
        if (depth > kMaxDepth) return Doubt("too many layers beneath " + path);
        if (major(dev) != 0) return AddBlockDevice(dev, way, depth + 1);
        if (!m_seenFileSystems.insert(dev).second) return;  // reached before by another way
        // No block device of its own (FUSE, overlay, tmpfs, network): what it is mounted from tells.
        Mount mount;
        if (!FindMount(m_paths.mountInfo, dev, mount) && !MountOfDescriptor(fd, mount))
            return Doubt("the file system holding " + path + " (device " + DevNumber(dev) +
                         ") is not listed in " + m_paths.mountInfo);
        if (IsFuse(mount)) {
            const std::string unclear = path + " lies on a FUSE file system (" + mount.type + " at " +
                                        mount.point + ", from \"" + mount.source +
                                        "\") whose storage cannot be told";
            const std::string served = Then(way, mount.point + " is a FUSE mount (" + mount.type + ")");
            struct stat st {};
            // A block device node, which only root can make or rename, is the device the daemon serves: a
            // disk mounted for the user by the desktop.
            if (mount.source.starts_with(m_paths.dev + "/") && lstat(mount.source.c_str(), &st) == 0 &&
                S_ISBLK(st.st_mode) && st.st_uid == 0)
                return AddBlockDevice(st.st_rdev, Then(served, "of " + mount.source), depth + 1);
            // Any other source is the text given when it was mounted: an image renamed since keeps its old
            // name there, and another file may have taken that name. It must at least name a local file or
            // folder ("/dev/fuse" and host names are no storage); what serves the mount is then told by
            // what its daemon holds open.
            if (!mount.source.starts_with("/") || stat(mount.source.c_str(), &st) != 0 ||
                !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)))
                return Doubt(unclear);
            if (!AddFuseDaemonFiles(dev, served, depth + 1))
                return Doubt(unclear + ": its daemon cannot be made out");
            // And the source as named now, for a daemon that opens it only for each request.
            return AddPath(mount.source, Then(served, "named " + mount.source), depth + 1);
        }
        if (mount.type == "overlay") {
            // Writes go to the upper layer, by way of the work folder; the lower layers are never written.
            // An overlay without an upper layer cannot be written at all.
            for (const char* layer : {"upperdir", "workdir"}) {
                const std::string folder = UnescapeMountField(OptionValue(mount.options, layer));
                if (!folder.empty())
                    AddPath(folder, Then(way, mount.point + " is an overlay written in " + folder),
                            depth + 1);
            }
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

    // The mount of one of our own descriptors, by the mount id the kernel gives it. A file on an overlay
    // whose layers lie on different file systems reports a device number of its layer's, which
    // mountinfo does not list.
    bool MountOfDescriptor(int fd, Mount& mount) const {
        if (fd < 0) return false;
        const auto info = ReadDescriptorInfo(fs::path(m_paths.proc) / "self" / "fdinfo" / std::to_string(fd));
        const std::vector<Mount> mounts = ReadMounts(m_paths.mountInfo);
        const Mount* found = info ? MountById(mounts, info->mountId) : nullptr;
        if (found) mount = *found;
        return found != nullptr;
    }

    // Adds what the daemons of the FUSE file system `dev` hold open: the processes holding /dev/fuse for
    // its connection, as the kernel names it for each descriptor; where the kernel names none, every
    // process holding /dev/fuse, and then every process must be open to a look. Only /proc is read to
    // find them (fdinfo): no file another process holds open is looked at, for it may lie on a mount
    // whose daemon does not answer. False when the daemons cannot be made out so.
    bool AddFuseDaemonFiles(dev_t dev, const std::string& way, int depth) {
        struct stat fuse {};
        if (stat((m_paths.dev + "/fuse").c_str(), &fuse) != 0 || !S_ISCHR(fuse.st_mode)) return false;
        const uint64_t connection = uint64_t(major(dev)) << 20 | minor(dev);
        std::vector<fs::path> serving, mayServe;
        bool hidden = false;
        size_t files = 0;
        std::error_code ec;
        for (fs::directory_iterator process(m_paths.proc, ec), end; !ec && process != end;
             process.increment(ec)) {
            const std::string pid = process->path().filename().string();
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code heldEc;
            fs::directory_iterator fd(process->path() / "fdinfo", heldEc);
            if (heldEc) {
                hidden |= heldEc != std::errc::no_such_file_or_directory;  // or it has ended meanwhile
                continue;
            }
            std::optional<std::vector<Mount>> mounts;  // the process's own, read for /dev/fuse only
            bool serves = false, may = false;
            for (fs::directory_iterator fdEnd; !heldEc && fd != fdEnd; fd.increment(heldEc)) {
                if (++files > kMaxProcessFiles) return false;
                const std::optional<DescriptorInfo> info = ReadDescriptorInfo(fd->path());
                if (!info) continue;  // closed meanwhile
                if (info->fuseConnection) {
                    serves |= *info->fuseConnection == connection;
                    continue;
                }
                // Where the kernel names no connection: /dev/fuse by its inode and its file system.
                if (info->ino != fuse.st_ino) continue;
                if (!mounts) mounts = ReadMounts((process->path() / "mountinfo").string());
                const Mount* mount = MountById(*mounts, info->mountId);
                may |= mount && mount->dev == fuse.st_dev;
            }
            if (serves) serving.push_back(process->path());
            if (may) mayServe.push_back(process->path());
        }
        if (serving.empty()) {
            if (hidden || mayServe.empty()) return false;
            serving = mayServe;
        }
        for (const fs::path& process : serving) AddHeldFiles(process, way, depth);
        return true;
    }

    // The files, devices and folders a daemon holds open, with what they rest on, each known by its
    // fdinfo and the daemon's mountinfo. One on a FUSE file system is asked nothing (its daemon may not
    // answer): its inode is compared and its file system followed to its own daemon. Only one on a
    // file system the kernel answers for is looked at through the descriptor: what it is (a block
    // device, a folder).
    void AddHeldFiles(const fs::path& process, const std::string& way, int depth) {
        const std::vector<Mount> mounts = ReadMounts((process / "mountinfo").string());
        std::error_code ec;
        for (fs::directory_iterator fdinfo(process / "fdinfo", ec), end; !ec && fdinfo != end;
             fdinfo.increment(ec)) {
            const std::optional<DescriptorInfo> info = ReadDescriptorInfo(fdinfo->path());
            const Mount* mount = info ? MountById(mounts, info->mountId) : nullptr;
            if (!mount) continue;  // closed meanwhile; or a pipe or a socket, which no mount lists
            const fs::path held = process / "fd" / fdinfo->path().filename();
            std::error_code nameEc;
            const std::string name = fs::read_symlink(held, nameEc).string();
            const std::string step =
                Then(way, "its daemon (process " + process.filename().string() + ") holds " + name);
            if (IsFuse(*mount)) {
                files.push_back({mount->dev, info->ino, step, m_of});
                AddFileSystem(mount->dev, name, step, depth);
                continue;
            }
            struct stat st {};
            if (stat(held.c_str(), &st) != 0) continue;  // closed meanwhile
            if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
            if (S_ISREG(st.st_mode)) files.push_back({st.st_dev, st.st_ino, step, m_of});
            if (S_ISBLK(st.st_mode))
                AddBlockDevice(st.st_rdev, step, depth);
            else
                AddFileSystem(st.st_dev, name, step, depth);
        }
    }

    const SystemPaths& m_paths;
    bool m_followFileSystems;
    std::set<dev_t> m_seenDevices;
    std::set<dev_t> m_seenFileSystems;
    std::string m_of;  // the scanned device being added, on the scanned side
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

// The verdict for what a write rests on: the way it reaches a scanned device or image, a doubt, or safe.
// `start` says where the way begins (a path not made yet: where it would be made).
OutputVerdict Compare(const Footing& target, const Footing& scanned, const std::string& start) {
    for (const auto& disk : target.disks)
        for (const auto& device : scanned.disks)
            if (disk.node == device.node)
                return {OutputVerdict::kOnScannedDevice,
                        Then(Then(start, disk.way),
                             "it is on disk " + disk.node.filename().string() + ", as " + device.of + " is")};
    for (const auto& file : target.files)
        for (const auto& image : scanned.files)
            if (file.dev == image.dev && file.ino == image.ino)
                return {OutputVerdict::kOnScannedDevice,
                        Then(start, file.way.empty() && image.way.empty()
                                        ? "it is " + image.of + " itself"
                                        : Then(file.way, file.way == image.way ? "" : image.way))};
    if (!target.doubt.empty()) return {OutputVerdict::kCannotTell, target.doubt};
    return {};
}

// A descriptor of the caller's, duplicated for a look that may outlive the call.
struct HeldDescriptor {
    explicit HeldDescriptor(int of) : fd(fcntl(of, F_DUPFD_CLOEXEC, 0)) {}
    ~HeldDescriptor() {
        if (fd >= 0) close(fd);
    }
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;
    const int fd;
};

// Runs `look` within the time a file system is given to answer (BoundedWait.h): a look that reaches a
// file system whose daemon does not answer leaves `shownAs` untold.
OutputVerdict WithinLimit(const std::string& shownAs, std::function<OutputVerdict()> look) {
    auto verdict = std::make_shared<OutputVerdict>();
    switch (WaitWithin(kAnswerLimit, [verdict, look = std::move(look)] { *verdict = look(); })) {
        case WaitEnd::kDone:
            return *verdict;
        case WaitEnd::kNoThread:
            return {OutputVerdict::kCannotTell, "cannot look at " + shownAs + ": no thread could be started"};
        case WaitEnd::kTimedOut:
        case WaitEnd::kStopped:
            break;
    }
    return {OutputVerdict::kCannotTell, "the file systems beneath " + shownAs + " did not answer within " +
                                            std::to_string(kAnswerLimit.count()) +
                                            " s: a FUSE daemon there may be stopped or hung"};
}

}  // namespace

struct ScannedDeviceGuard::Scanned {
    Scanned(const SystemPaths& paths) : footing(paths, false) {}
    std::vector<DeviceIdentity> devices;
    Footing footing;
};

ScannedDeviceGuard::ScannedDeviceGuard(std::vector<DeviceIdentity> scanned, const SystemPaths& paths)
    : m_paths(paths) {
    auto known = std::make_shared<Scanned>(m_paths);
    known->devices = std::move(scanned);
    for (const DeviceIdentity& device : known->devices) known->footing.AddScanned(device);
    m_scanned = std::move(known);
}

ScannedDeviceGuard::~ScannedDeviceGuard() = default;

std::optional<OutputVerdict> ScannedDeviceGuard::ScannedSideUnclear() const {
    if (m_scanned->devices.empty())
        return OutputVerdict{OutputVerdict::kCannotTell, "what was scanned is not known"};
    if (!m_scanned->footing.doubt.empty())
        return OutputVerdict{OutputVerdict::kCannotTell, m_scanned->footing.doubt};
    return std::nullopt;
}

OutputVerdict ScannedDeviceGuard::CheckPath(const std::string& path) const {
    if (auto unclear = ScannedSideUnclear()) return *unclear;
    return WithinLimit(path, [paths = m_paths, scanned = m_scanned, path] {
        bool exists = false;
        const std::string base = ExistingBase(path, exists);
        Footing target(paths, true);
        target.AddPath(base, "", 0);
        return Compare(target, scanned->footing, exists ? "" : "it would be made in " + base);
    });
}

OutputVerdict ScannedDeviceGuard::CheckOpened(int fd, const std::string& shownAs) {
    if (auto unclear = ScannedSideUnclear()) return *unclear;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return {OutputVerdict::kCannotTell, "cannot look at " + shownAs + ": " + std::strerror(errno)};
    Footing file(m_paths, false);
    if (S_ISREG(st.st_mode)) file.files.push_back({st.st_dev, st.st_ino, "", ""});
    if (S_ISBLK(st.st_mode)) file.AddBlockDevice(st.st_rdev, "", 0);
    const OutputVerdict itself = Compare(file, m_scanned->footing, "");
    if (itself.kind != OutputVerdict::kSafe) return itself;

    // The file system is looked at once; every folder and file on it shares the verdict.
    auto known = m_fileSystems.find(st.st_dev);
    if (known == m_fileSystems.end()) {
        auto held = std::make_shared<HeldDescriptor>(fd);
        const OutputVerdict verdict =
            WithinLimit(shownAs, [paths = m_paths, scanned = m_scanned, dev = st.st_dev, held, shownAs] {
                Footing fileSystem(paths, true);
                fileSystem.AddFileSystem(dev, shownAs, "", 0, held->fd);
                return Compare(fileSystem, scanned->footing, "");
            });
        known = m_fileSystems.emplace(st.st_dev, verdict).first;
    }
    return known->second;
}

}  // namespace storage
