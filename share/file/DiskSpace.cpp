/*
 * Measures free and total space with statvfs and sorts drives by kind. GetDiskSpace converts the
 * path to a host path and climbs to something that exists; the ratio and the yes-or-no check are
 * built on it. FindLargestDrive goes through the drive-letter map instead, filters it with
 * GetDriveKind and measures the mount points directly. Nothing is kept between calls, so each
 * answer reflects the moment it was asked for.
 */
#include "DiskSpace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "path/HostPath.h"
#include "storage/DriveLetters.h"
#include "storage/FreeSpace.h"
#include "text/RandomText.h"
#include "text/TextBuf.h"
#include "text/TextConvert.h"

bool GetDiskSpace(const std::wstring& input, uint64_t& free, uint64_t& total, std::wstring& error) {
    free = total = 0;
    error.clear();
    std::wstring path = input;
    if (const size_t at = path.find(L"\\\\?\\"); at != std::wstring::npos) path.erase(at, 4);
    // Done before the length check below, so that "D:" passes as the root "D:\" while a single
    // character is refused.
    if (path.size() == 2 && path[1] == L':') path.push_back(L'\\');
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    if (path.size() <= 2) {
        error = FormatWString(L"Err:%ls,路径非法,%ls", L"GetDiskSpace", path.c_str());
        return false;
    }
    // The volume is the one the whole path lies on: walk up to the nearest place that exists.
    std::string host = HostPathOf(path);
    struct statvfs vfs {};
    int err = host.empty() ? ENOENT : 0;
    while (!host.empty()) {
        if (::statvfs(host.c_str(), &vfs) == 0) {
            err = 0;
            break;
        }
        err = errno;
        // Only a missing part of the path justifies going up; other errors, such as denied access,
        // end the walk and are reported.
        if (err != ENOENT && err != ENOTDIR) break;
        const size_t slash = host.find_last_of('/');
        // A relative path has run out of folders: the current one is tried last. An absolute path
        // goes from /mnt/d/new to /mnt/d, /mnt and /, and if even / fails the emptied string ends
        // the loop.
        if (slash == std::string::npos) {
            if (host == ".") break;
            host.assign(1, '.');
        } else if (slash == 0) {
            host = host.size() > 1 ? "/" : "";
        } else {
            host.resize(slash);
        }
    }
    if (host.empty() || err != 0) {
        error = FormatWString(L"Err:%ls,无法获取磁盘容量,%ls,%d", L"GetDiskSpace", path.c_str(),
                              err ? err : ENOENT);
        return false;
    }
    free = storage::WritableFreeBytes(vfs);
    // Blocks are counted in units of f_frsize; the cast comes first so that the product is formed
    // in 64 bits.
    total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    return true;
}

bool GetDiskFreeRatio(const std::wstring& path, float& ratio, std::wstring& error) {
    uint64_t free = 0, total = 0;
    ratio = 0;
    if (!GetDiskSpace(path, free, total, error)) return false;
    // A file system that reports no blocks gets the ratio 0 instead of a division by zero.
    ratio = total ? static_cast<float>(static_cast<double>(free) / static_cast<double>(total)) : 0.0f;
    return true;
}

// Space that cannot be measured counts as not enough.
bool HasFreeSpace(const std::wstring& path, uint64_t bytes) {
    uint64_t free = 0, total = 0;
    std::wstring error;
    return GetDiskSpace(path, free, total, error) && free >= bytes;
}

namespace {

// A file that cannot be read gives an empty line, which GetDriveKind takes as "no flag here".
std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

uint32_t GetDriveKind(wchar_t letter) {
    const auto drive = storage::FindDriveLetter(letter);
    if (!drive) return DRIVE_UNKNOWN;
    if (drive->device.empty()) return DRIVE_FIXED;
    const std::string name = drive->device.substr(drive->device.find_last_of('/') + 1);
    if (name.rfind("sr", 0) == 0) return DRIVE_CDROM;
    char resolved[PATH_MAX];
    // The entry is a link into the device tree, where a partition's folder lies inside its disk's.
    // Without resolving it, the parent folder tried below would not be the disk.
    if (!::realpath(("/sys/class/block/" + name).c_str(), resolved)) return DRIVE_FIXED;
    std::string dir = resolved;
    // A partition's "removable" flag sits with its whole disk, one folder up.
    std::string flag = ReadLine(dir + "/removable");
    if (flag.empty()) flag = ReadLine(dir.substr(0, dir.find_last_of('/')) + "/removable");
    return flag == "1" ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

std::wstring FindLargestDrive(bool testWritable, uint32_t excludedType) {
    std::wstring best;
    uint64_t bestMiB = 0;
    for (const auto& drive : storage::DriveLetterMap()) {
        if (GetDriveKind(drive.letter) == excludedType) continue;
        struct statvfs vfs {};
        if (::statvfs(drive.mountPoint.c_str(), &vfs) != 0) continue;
        const uint64_t mib = storage::WritableFreeBytes(vfs) >> 20;
        // Compared in whole MiB starting from 0, so a drive with less than 1 MiB never wins, and
        // of two equal drives the earlier one stays.
        if (mib <= bestMiB) continue;
        // The write test comes after the space test, so drives that cannot win are not written to.
        if (testWritable) {
            std::string probe = drive.mountPoint + (drive.mountPoint.back() == '/' ? "" : "/") +
                                WideToUtf8(RandomAlnumW(8)) + ".tmp";
            // O_EXCL keeps an existing file of the same name untouched; the drive is then passed
            // over.
            const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) continue;
            ::close(fd);
            ::unlink(probe.c_str());
        }
        bestMiB = mib;
        best = std::wstring(1, drive.letter) + L":\\";
    }
    return best;
}
