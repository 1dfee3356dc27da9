#pragma once
// Whether writing to a host path could write into the device or image being scanned.
//
// Nothing found on a device may be written back to it: not a listing, not a saved scan, not a recovered
// file. The scanned side is what the scan opened (DeviceIdentity.h), never a name resolved again. The
// check follows everything that lies underneath the output, to the end (each device once, at most a few
// layers deep), and compares that, never names:
//   - a regular file is compared by device and inode (the image itself, a loop device's backing file);
//   - a block device by the whole disk that holds it (any partition of the scanned disk counts), through
//     the devices it is stacked on (device mapper, md) and, for a loop device, what it is attached to:
//     its file, or another block device (a loop device on a loop device), followed in turn;
//   - a file system by every block device it writes: the one it is mounted from, every device of a btrfs
//     (listed in sysfs under the id it tells itself), the device of an ext4's external journal, the log
//     and realtime devices of an xfs (its mount's options name them by the path given when it was
//     mounted: a log device is taken where it holds the log's tail, a realtime device is a doubt); for a
//     FUSE file system without a device, what its daemon holds open, told from /proc alone, never by
//     asking another mount, a file it holds on a mount the mount table no longer lists (lazily
//     unmounted) being a doubt; its source text and options prove nothing (any daemon sets them); a
//     daemon holding nothing it reads from is a network daemon when it, a process it started or one at
//     the other end of a Unix socket it holds, holds TCP connections to peers none of which is an
//     address of this machine (a share on another host, no storage here), as an NFS mount is by the
//     server address the kernel keeps for it, and a CIFS/SMB mount by the one its client module shows
//     among the mount's options; otherwise, and where it serves a folder by opening its
//     files for each request (it may follow links and hard links anywhere), the place is doubtful (see
//     OutputVerdict), and a doubt where it is reached beneath the output (a file there exists); an
//     overlay by the layer writes go to, the folder the kernel names (OverlayLayers.h), which its options'
//     text may no longer lead to;
//   - a file of an overlay also by its copy in the upper layer, where a write to it lands; a scanned
//     image read through an overlay, or a loop device of such a file, also by the files of its layers it
//     is read from;
//   - a path that does not exist yet by its nearest existing parent, which is where it would be made.
// The scanned side is followed the same way, down to every device and file it is read from: for an image
// (or a loop device's file) also the files its file system is read from, the file of a loop device it is
// mounted from and what a FUSE daemon serving it holds open for reading, but not the disks beneath, which
// it shares with everything else on them; read through a FUSE daemon whose storage cannot be
// established, it may be any file the daemon reaches, and every output is doubtful.
// A file is placed among the mounts by its mount ID, as the kernel records it for a descriptor: a file of
// btrfs carries the device number of its subvolume, which the mount table need not list.
// When a layer cannot be told (a device missing from sysfs, a look that does not end within a few
// seconds, as on a mount whose FUSE daemon is stopped) the answer is "cannot tell", with the reason, so
// that such a target is refused rather than risked.

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/DeviceIdentity.h"
#include "storage/DeviceNames.h"
#include "storage/OverlayLayers.h"

namespace storage {

struct OutputVerdict {
    enum Kind {
        kSafe,             // nothing underneath the path is the scanned device or image
        kOnScannedDevice,  // writing there would write into the scanned device or image
        kCannotTell,       // some layer underneath could not be looked at
        // What stands behind a FUSE or network mount underneath cannot be established (or the scanned
        // source is read through such a mount), while neither the scanned source nor a device made on it
        // is mounted anywhere: a file made new there (O_EXCL) cannot be the scanned source, but nothing
        // that exists there may be opened for writing.
        kDoubtful,
    };
    Kind kind = kSafe;
    std::string why;  // for the refusals: the way from the path to the scanned device, or what was unclear
};
// Whether the output is refused whole: on the scanned device, or not told.
inline bool Refuses(const OutputVerdict& verdict) {
    return verdict.kind == OutputVerdict::kOnScannedDevice || verdict.kind == OutputVerdict::kCannotTell;
}

// The files that the file system with device number `dev`, which holds the scanned file `path`, is
// itself read from, followed down: the file of a loop device it is mounted from, what the daemon of a
// FUSE mount holds open for reading (the file a bindfs serves it from) and the file it was mounted from,
// and so on beneath those. A write to one of them changes the scanned file. The disks beneath are not
// taken: a write elsewhere on them leaves the scanned file as it is. A FUSE daemon serving a folder
// (named as its source, or held open) may read the scanned file from any file of the folder's file
// system, or of one mounted beneath it: those file systems are `fileSystems`. `unknown` says what could
// not be told, `doubtful` what could not be established (a FUSE daemon that holds nothing it reads
// from). `fd`, when given, is a descriptor of the file: its mount is found by its mount ID.
struct FilesBeneath {
    std::vector<FileId> files;
    std::vector<dev_t> fileSystems;
    std::string unknown;
    std::string doubtful;
};
FilesBeneath FilesBeneathFileSystem(dev_t dev, const std::string& path, const SystemPaths& paths = {},
                                    int fd = -1);

// The scanned devices, looked at once, and the outputs checked against them. Looks only; creates nothing.
class ScannedDeviceGuard {
public:
    // `scanned`: every device or image the scan read, as it was opened. With none nothing is safe: what
    // was scanned is not known.
    explicit ScannedDeviceGuard(std::vector<DeviceIdentity> scanned, const SystemPaths& paths = {});
    ~ScannedDeviceGuard();
    ScannedDeviceGuard(const ScannedDeviceGuard&) = delete;
    ScannedDeviceGuard& operator=(const ScannedDeviceGuard&) = delete;

    // An output path: a file to write, or a folder to make with its parents.
    OutputVerdict CheckPath(const std::string& path) const;
    // A folder or file opened for writing, by its descriptor: the file itself and the file system it lies
    // on. What lies beneath a file system is looked at once and remembered, so that a check of each
    // folder an export makes costs one fstat. `shownAs` names it in the reasons.
    OutputVerdict CheckOpened(int fd, const std::string& shownAs);

private:
    struct Scanned;
    std::optional<OutputVerdict> ScannedSideUnclear() const;

    const SystemPaths m_paths;
    std::shared_ptr<const Scanned> m_scanned;  // shared with looks that outlive their call
    struct FileSystemLook {
        OutputVerdict verdict;
        std::optional<dev_t> writtenIn;  // an overlay: the device of its upper layer
    };
    std::map<dev_t, FileSystemLook> m_fileSystems;
};

}  // namespace storage
