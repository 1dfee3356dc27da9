#pragma once
// What a scan read, known by what was opened rather than by a name.
//
// A name such as "\\.\PhysicalDrive1" or "\\.\E:" counts disks and letters that move as disks come and
// go, and a path may be renamed or replaced: a guard that resolved the name again would guard whatever
// carries it now. So the identity of a device is taken once, from the descriptor it was read through,
// and kept with the scan: an image file by its file system and inode, and one read through an overlay
// also by the files of the overlay's layers it is read from (OverlayLayers.h); a block device by its
// number and its disk's sequence number (a disk attached anew never takes an old one), and for a loop
// device also by the file it is attached to, which stays the scanned image wherever it is attached again.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/DeviceNames.h"

namespace storage {

// A file by the file system that holds it and its inode.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

struct DeviceIdentity {
    enum class Kind : uint8_t { kImageFile, kBlockDevice };
    Kind kind = Kind::kImageFile;
    FileId file;                // an image file: the file itself, as stat tells it
    dev_t number = 0;           // a block device: its device number
    uint64_t diskSequence = 0;  // a block device: its disk's sequence number; 0 when the kernel tells none
    bool loop = false;          // a loop device or a partition of one
    std::optional<FileId> backing;  // for a loop device: the file it is attached to, as the device told it;
                                    // nothing when it could not be asked (then nothing is safe beside it)
    std::string path;               // the host path it was opened or found by, for messages only
    // An image file read through an overlay: the files of its layers it is read from, which a loop device
    // or a FUSE daemon serving them sees in place of the overlay's numbers; and why they could not be
    // told, when they could not (then nothing is safe beside it).
    std::vector<FileId> layerFiles;
    // An image file: the files its file system is read from (ScannedDevice.h), told while it is open, as
    // a FUSE daemon holds what it serves a file from only while the file is open.
    std::vector<FileId> filesBeneath;
    // And the file systems any file of which it may be read from (a FUSE daemon serving a folder).
    std::vector<dev_t> fileSystemsBeneath;
    std::string unclear;
    // Why what it is read from cannot be established (a FUSE daemon that holds nothing it reads from):
    // then it may be any file the daemon reaches, and every output is doubtful (ScannedDevice.h).
    std::string doubtful;

    // The same file, or the same device attached to the same file (where both know the file).
    bool SameAs(const DeviceIdentity& other) const;
    bool operator==(const DeviceIdentity&) const = default;
    // "/dev/loop3 (block device 7:3, attached to inode 1234 of 8:1)", for messages.
    std::string Describe() const;
};

// The sysfs folder of the whole disk that holds the block device `dev`; empty when sysfs has none.
std::filesystem::path DiskFolder(dev_t dev, const SystemPaths& paths = {});
// The sequence number the kernel gave the medium of the disk whose sysfs folder is `disk`; 0 when it
// tells none.
uint64_t DiskSequence(const std::filesystem::path& disk);

// The identity of a descriptor open on an image file or a block device; nothing for anything else.
// A loop device's file is asked of the device itself (LOOP_GET_STATUS64), never taken from the name
// sysfs shows for it.
std::optional<DeviceIdentity> IdentifyOpened(int fd, const std::string& path, const SystemPaths& paths = {});
// The same by path, as the lists of places to scan are made: a loop device is opened read-only for the
// moment of asking it (by its whole disk's node, checked by number), and stays without its file where
// it cannot be opened.
std::optional<DeviceIdentity> IdentifyPath(const std::string& path, const SystemPaths& paths = {});
// What a loop device is attached to, as the device tells it: the file, and where that file is a block
// device's node (a loop device attached to another), that device's number.
struct LoopBacking {
    FileId file;
    dev_t device = 0;
    bool operator==(const LoopBacking&) const = default;
};
// What the loop disk holding the block device `number` is attached to now, asked of the disk's node under
// paths.dev; nothing for another disk, a device sysfs does not know, or one that cannot be asked.
std::optional<LoopBacking> LoopBackingNow(dev_t number, const SystemPaths& paths = {});
// The file the loop disk holding `number` is attached to, opened (O_PATH, the caller's to close) by the
// name sysfs shows for it, and only where that name leads to `file` itself: the name is the one given
// when it was attached, and may name another file by now. -1 where it does not, or where the look does
// not end within the time a file system has to answer (BoundedWait.h).
int OpenLoopFile(dev_t number, const FileId& file, const SystemPaths& paths = {});

}  // namespace storage
