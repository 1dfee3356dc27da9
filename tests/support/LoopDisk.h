// A partitioned image file attached to a loop device for the life of the object, with its first partition
// optionally formatted and mounted. Needs root and util-linux; Attach says why it could not attach.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "storage/DeviceNames.h"

namespace loopdisk {

// A disk of 200 MiB: a primary partition of 60 MiB at 1 MiB, an extended partition from 61 MiB with a
// logical partition of 60 MiB at 62 MiB, and 78 MiB unallocated after it.
inline constexpr uint64_t kMixedDiskBytes = 200ull << 20;
inline constexpr const char* kMixedDiskTable =
    "label: dos\\nstart=2048, size=122880, type=83\\nstart=124928, size=284672, type=5\\n"
    "start=126976, size=122880, type=7\\n";

constexpr const char* kSbinPath = "PATH=$PATH:/usr/sbin:/sbin ";

// The output of a shell command without its trailing blanks; empty when the command failed.
inline std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen((kSbinPath + command).c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        if (pclose(p) != 0) return {};
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The device number of a block device node; 0 when it is none.
inline dev_t DeviceNumber(const std::string& node) {
    struct stat st {};
    return stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) ? st.st_rdev : 0;
}

inline bool Run(const std::string& command) {
    return std::system((kSbinPath + command).c_str()) == 0;
}

inline void WriteAt(const std::string& file, uint64_t offset, const std::string& bytes) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class LoopDisk {
public:
    LoopDisk() = default;
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;
    ~LoopDisk() {
        if (!mountPoint_.empty()) Run("umount '" + mountPoint_ + "' 2>/dev/null");
        if (!device_.empty()) Run("losetup -d " + device_);
    }

    // Makes `image` of `bytes` bytes with the sfdisk script's table and attaches it. The empty string
    // when done, else the reason.
    std::string Attach(const std::string& image, uint64_t bytes, const std::string& sfdiskScript) {
        if (geteuid() != 0) return "attaching a loop device needs root";
        if (Output("command -v losetup && command -v sfdisk && command -v mkfs.ext2").empty())
            return "losetup, sfdisk or mkfs.ext2 is missing";
        std::ofstream(image).close();
        std::filesystem::resize_file(image, bytes);
        if (!Run("printf '" + sfdiskScript + "' | sfdisk -q --no-reread --no-tell-kernel '" + image +
                 "' >/dev/null"))
            return "sfdisk could not write the table";
        device_ = Output("losetup -f --show -P '" + image + "'");
        if (device_.empty()) return "no loop device could be attached";
        // The kernel may not have made the partitions' nodes when the device was attached: partx has
        // them made.
        for (int i = 0; i < 100 && !std::filesystem::exists(device_ + "p1"); ++i) {
            if (i == 10) Run("partx -a " + device_ + " 2>/dev/null");
            usleep(20000);
        }
        return std::filesystem::exists(device_ + "p1") ? ""
                                                       : "the partitions of " + device_ + " did not appear";
    }

    // Attaches `image` read-only as it stands, a disk with or without a partition table. The empty
    // string when done, else the reason.
    std::string AttachReadOnly(const std::string& image) {
        if (geteuid() != 0) return "attaching a loop device needs root";
        if (Output("command -v losetup").empty()) return "losetup is missing";
        device_ = Output("losetup -f --show -r '" + image + "'");
        return device_.empty() ? "no loop device could be attached" : "";
    }

    // An ext2 file system on the first partition, mounted at `mountPoint`.
    bool MountFirstPartition(const std::string& mountPoint) {
        std::filesystem::create_directories(mountPoint);
        if (!Run("mkfs.ext2 -q -F " + device_ + "p1") ||
            !Run("mount -t ext2 " + device_ + "p1 '" + mountPoint + "'"))
            return false;
        mountPoint_ = mountPoint;
        return true;
    }

    // Puts `image`, of the same size, in place of the file of a device attached read-only, as a card
    // reader's medium is changed: the device keeps its number, and its disk gets a new sequence number.
    bool ChangeFile(const std::string& image) {
        const int device = open(device_.c_str(), O_RDONLY | O_CLOEXEC);
        const int file = open(image.c_str(), O_RDONLY | O_CLOEXEC);
        const bool changed = device >= 0 && file >= 0 && ioctl(device, LOOP_CHANGE_FD, file) == 0;
        if (file >= 0) close(file);
        if (device >= 0) close(device);
        return changed;
    }

    const std::string& Device() const { return device_; }
    // N of the "\\.\PhysicalDriveN" the engine opens the device as; the drives' count when not listed.
    uint64_t DriveNumber() const {
        const std::vector<std::string> drives = storage::ListPhysicalDrives();
        return std::find(drives.begin(), drives.end(), device_) - drives.begin();
    }

private:
    std::string device_;
    std::string mountPoint_;
};

// Three mixed disks attached together and named by where they sort among the machine's disks: `below`
// before `scanned`, `above` after it. Detaching `below` moves the drive number of `scanned` to the one
// `above` had, as a disk plugged in or pulled out moves the numbers of the disks after it.
struct ShiftingDisks {
    std::unique_ptr<LoopDisk> below, scanned, above;

    // Attaches them with their images in `folder`. The empty string when done, else the reason.
    std::string Attach(const std::string& folder) {
        std::vector<std::unique_ptr<LoopDisk>> disks;
        for (int i = 0; i < 3; ++i) {
            disks.push_back(std::make_unique<LoopDisk>());
            const std::string why = disks.back()->Attach(folder + "/disk" + std::to_string(i) + ".img",
                                                         kMixedDiskBytes, kMixedDiskTable);
            if (!why.empty()) return why;
        }
        std::sort(disks.begin(), disks.end(), [](const auto& a, const auto& b) {
            return storage::NaturalNameLess(a->Device(), b->Device());
        });
        below = std::move(disks[0]);
        scanned = std::move(disks[1]);
        above = std::move(disks[2]);
        return {};
    }
};

}  // namespace loopdisk
