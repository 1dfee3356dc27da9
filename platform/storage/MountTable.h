#pragma once
// The mounts of this system and where a descriptor lies among them, as /proc tells them.
//
// Read from /proc alone: no file system is asked anything, so that a mount whose FUSE daemon does not
// answer cannot block the read (but for the uuid of a file system, asked through a descriptor of it).

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace storage {

// One line of a mountinfo file, its names unescaped.
struct MountEntry {
    std::string id;    // the mount's id, as fdinfo names it
    dev_t dev = 0;     // the file system's device number
    std::string root;  // the folder of the file system that is mounted, "/" for all of it
    std::string point, type, source, options;
};

// The mounts a mountinfo file lists.
std::vector<MountEntry> ReadMountTable(const std::string& mountInfo);
// The mount with this id; null when none has it.
const MountEntry* MountWithId(const std::vector<MountEntry>& mounts, const std::string& id);
bool IsFuse(const MountEntry& mount);

// Every value of the option `key` in a mount's options ("upperdir" in "rw,upperdir=/a,workdir=/b"), in
// order and unescaped; an option may be given more than once ("lowerdir+").
std::vector<std::string> MountOptionValues(const MountEntry& mount, const std::string& key);

// What the kernel says of a descriptor in a process's fdinfo: the mount and the inode of the file, and
// for /dev/fuse the connection it serves.
struct DescriptorInfo {
    std::string mountId;
    ino_t ino = 0;
    std::optional<uint64_t> fuseConnection;
    int flags = 0;  // as it was opened: O_RDONLY, O_WRONLY or O_RDWR and the rest
};
// Nothing when the file cannot be read (the descriptor is closed) or names no mount.
std::optional<DescriptorInfo> ReadDescriptorInfo(const std::string& fdinfo);

// The uuid of the file system holding the open descriptor `fd`, as the kernel keeps it
// (FS_IOC_GETFSUUID); nothing where it keeps none or `fd` is opened as a path only.
using FileSystemUuid = std::array<uint8_t, 16>;
std::optional<FileSystemUuid> UuidOfFileSystem(int fd);

}  // namespace storage
