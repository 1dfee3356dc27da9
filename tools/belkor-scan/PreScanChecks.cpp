#include "PreScanChecks.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "storage/DeviceNames.h"
#include "storage/ScannedDevice.h"

namespace {

constexpr uint64_t kSectorBytes = 512;

std::string SystemError(int err) {
    return std::strerror(err);
}

// The folder a new path would be made in: its nearest existing parent.
std::string NearestExisting(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) p = path;
    do {
        p = p.parent_path();
    } while (!std::filesystem::exists(p, ec) && p.has_relative_path());
    return p.string();
}

bool Writable(const std::string& folder, std::string& why) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        why = folder + ": " + SystemError(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = folder + " is not a folder";
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        why = "cannot write in " + folder + ": " + SystemError(errno);
        return false;
    }
    return true;
}

// What a file that holds no sectors is, for a message.
const char* KindOf(mode_t mode) {
    return S_ISDIR(mode)    ? "a folder"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISFIFO(mode) ? "a FIFO"
                            : "a socket";
}

// Opens without blocking, should the path have been swapped for a FIFO since it was looked at: the open
// then returns at once.
int OpenWithoutWaiting(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

bool NotOnScannedDevice(const std::string& path, const std::wstring& device, std::string& why) {
    const storage::OutputVerdict verdict = storage::CheckOutputPath(path, device);
    if (verdict.kind == storage::OutputVerdict::kOnScannedDevice) {
        why = "it lies on the scanned device (" + verdict.why + ")";
        return false;
    }
    if (verdict.kind == storage::OutputVerdict::kCannotTell) {
        why = "cannot tell whether it lies on the scanned device (" + verdict.why + ")";
        return false;
    }
    return true;
}

}  // namespace

bool CheckInput(const std::wstring& device, std::string& why) {
    int err = 0;
    const std::string path = storage::ResolveDeviceName(device, &err);
    if (path.empty()) {
        why = "no such drive";
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        why = SystemError(errno);
        return false;
    }
    // Only an image file or a block device holds sectors. Anything else is refused before it is opened:
    // a FIFO would block the open until a writer came, a character device streams what it likes.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        why = std::string("it is ") + KindOf(st.st_mode) + ", not an image or a block device";
        return false;
    }
    const int fd = OpenWithoutWaiting(path);
    if (fd < 0) {
        const int openErr = errno;
        why = SystemError(openErr);
        if (S_ISBLK(st.st_mode) && (openErr == EACCES || openErr == EPERM))
            why += " (reading a device needs root)";
        return false;
    }
    uint64_t bytes = 0;
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        bytes = uint64_t(opened.st_size);
    } else if (S_ISBLK(opened.st_mode)) {
        if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) bytes = 0;
    }
    close(fd);
    if (bytes < kSectorBytes) {
        why = "it holds " + std::to_string(bytes) + " bytes, less than one sector (512 bytes)";
        return false;
    }
    return true;
}

bool CheckResumeFile(const std::string& path, std::string& why) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        why = SystemError(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        const int fd = OpenWithoutWaiting(path);
        if (fd < 0 || fstat(fd, &st) != 0) {
            why = SystemError(errno);
            if (fd >= 0) close(fd);
            return false;
        }
        close(fd);
        if (S_ISREG(st.st_mode)) return true;
    }
    why = std::string("it is ") + KindOf(st.st_mode) + ", not a saved scan";
    return false;
}

bool CheckOutput(const std::string& path, OutputKind kind, const std::wstring& device, std::string& why) {
    if (!NotOnScannedDevice(path, device, why)) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (kind == OutputKind::kFile && S_ISDIR(st.st_mode)) {
            why = "it is a folder";
            return false;
        }
        if (kind == OutputKind::kFolder) return Writable(path, why);
        if (access(path.c_str(), W_OK) != 0) {
            why = SystemError(errno);
            return false;
        }
        return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) {
        why = SystemError(errno);
        return false;
    }
    if (kind == OutputKind::kFile) {
        // A file is written into a folder that must be there already.
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
        if (!std::filesystem::exists(folder, ec)) {
            why = "no such folder " + folder.string();
            return false;
        }
        return Writable(folder.string(), why);
    }
    return Writable(NearestExisting(path), why);
}

bool CheckStandardOutput(const std::wstring& device, std::string& why) {
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return true;
    return NotOnScannedDevice("/proc/self/fd/1", device, why);
}
