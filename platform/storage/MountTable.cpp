/*
 * Parses the kernel's text on mounts and descriptors into structs, and gets a file system's uuid
 * by ioctl. ReadMountTable skips lines it cannot parse; the mount id that ReadDescriptorInfo finds
 * can then be looked up with MountWithId. Roots, mount points and sources are unescaped on
 * reading, but the options stay escaped until MountOptionValues has split them.
 */
#include "storage/MountTable.h"

#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace storage {
namespace {

constexpr size_t kMaxMountLines = 1 << 16;

// FS_IOC_GETFSUUID (newer than this system's headers).
struct FsUuid {
    uint8_t length;
    uint8_t uuid[16];
};
// The request number encodes the size of FsUuid, 17 bytes, so changing the struct would change the
// request.
constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, FsUuid);

// Names and options in mountinfo escape space, tab, newline, backslash (and, in options, the comma) as
// \ooo.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The first digit stops at 3 so that the value fits a byte: \040 gives 4 * 8 = 32, a
        // space, and \377 gives 255. Anything else is copied as it stands.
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

}  // namespace

std::vector<MountEntry> ReadMountTable(const std::string& mountInfo) {
    std::vector<MountEntry> mounts;
    std::ifstream in(mountInfo);
    std::string line;
    for (size_t n = 0; n < kMaxMountLines && std::getline(in, line); ++n) {
        std::istringstream fields(line);
        MountEntry mount;
        std::string parent, number, root, point, options, field;
        unsigned maj = 0, min = 0;
        if (!(fields >> mount.id >> parent >> number >> root >> point >> options) ||
            std::sscanf(number.c_str(), "%u:%u", &maj, &min) != 2)
            continue;
        // A varying number of optional fields stands before the "-". If the "-" is missing, this
        // runs to the end of the line, the next extraction fails and the line is skipped.
        while (fields >> field && field != "-") {
        }
        if (!(fields >> mount.type >> mount.source)) continue;
        // These are the file system's own options, not the per-mount ones read into the local
        // variable above. A line without them is kept, with options empty.
        fields >> mount.options;
        mount.dev = makedev(maj, min);
        mount.root = Unescape(root);
        mount.point = Unescape(point);
        mount.source = Unescape(mount.source);
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

// The result points into the caller's vector, so it is valid only until that vector is changed or
// destroyed.
const MountEntry* MountWithId(const std::vector<MountEntry>& mounts, const std::string& id) {
    for (const MountEntry& m : mounts)
        if (m.id == id) return &m;
    return nullptr;
}

bool IsFuse(const MountEntry& mount) {
    return mount.type == "fuse" || mount.type == "fuseblk" || mount.type.starts_with("fuse.");
}

std::vector<std::string> MountOptionValues(const MountEntry& mount, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream in(mount.options);
    std::string option;
    // Splitting comes before unescaping, so an escaped comma stays inside its value:
    // "upperdir=/a\054b" yields "/a,b".
    while (std::getline(in, option, ','))
        if (option.compare(0, key.size() + 1, key + "=") == 0)
            values.push_back(Unescape(option.substr(key.size() + 1)));
    return values;
}

std::optional<DescriptorInfo> ReadDescriptorInfo(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    DescriptorInfo info;
    std::string line, key, value;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (!(fields >> key >> value)) continue;
        if (key == "mnt_id:") info.mountId = value;
        if (key == "ino:") info.ino = ino_t(std::strtoull(value.c_str(), nullptr, 10));
        if (key == "fuse_connection:") info.fuseConnection = std::strtoull(value.c_str(), nullptr, 10);
        // The kernel prints flags in octal, unlike the decimal numbers above.
        if (key == "flags:") info.flags = int(std::strtol(value.c_str(), nullptr, 8));
    }
    // A file that could not be opened ends here too, since no line was read and the id is still
    // empty.
    if (info.mountId.empty()) return std::nullopt;
    return info;
}

std::optional<FileSystemUuid> UuidOfFileSystem(int fd) {
    FsUuid got{};
    if (ioctl(fd, kGetFsUuid, &got) != 0 || got.length != sizeof(got.uuid)) return std::nullopt;
    FileSystemUuid uuid;
    std::copy(got.uuid, got.uuid + sizeof(got.uuid), uuid.begin());
    return uuid;
}

}  // namespace storage
