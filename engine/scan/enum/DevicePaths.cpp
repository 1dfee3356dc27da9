/*
 * Parses device path strings and ties a disk position to a drive letter. The prefix test gates the
 * number parser, which both the signed variant and the letter lookup build on. The lookup first
 * tries the path as a volume path, and only for a numbered drive does it compare the extents of
 * mounted volumes. Nothing is kept between calls.
 */
#include "scan/enum/DevicePaths.h"

#include <cwctype>
#include <limits>
#include <string_view>

#include "storage/DriveLetters.h"
#include "storage/VolumeExtents.h"

namespace belkor {

namespace {

constexpr std::wstring_view kPhysicalDrivePrefix = L"\\\\.\\PhysicalDrive";

wint_t Lower(wchar_t c) {
    return std::towlower(static_cast<wint_t>(c));
}

}  // namespace

bool IsPhysicalDrivePath(const std::wstring& path) {
    if (path.size() < kPhysicalDrivePrefix.size()) return false;
    for (size_t i = 0; i < kPhysicalDrivePrefix.size(); ++i)
        if (Lower(path[i]) != Lower(kPhysicalDrivePrefix[i])) return false;
    return true;
}

bool ParsePhysicalDriveNumber(const std::wstring& path, uint32_t& number) {
    // Without the length test a bare prefix would skip the loop and pass as drive 0.
    if (!IsPhysicalDrivePath(path) || path.size() == kPhysicalDrivePrefix.size()) return false;
    uint64_t value = 0;
    for (size_t i = kPhysicalDrivePrefix.size(); i < path.size(); ++i) {
        const wchar_t c = path[i];
        if (c < L'0' || c > L'9') return false;
        // The check below keeps value within 32 bits before each round, so this product cannot
        // overflow 64 bits.
        value = value * 10 + static_cast<uint64_t>(c - L'0');
        if (value > std::numeric_limits<uint32_t>::max()) return false;  // would wrap
    }
    number = static_cast<uint32_t>(value);
    return true;
}

int32_t GetPhysicalDriveNumber(const std::wstring& path) {
    uint32_t number = 0;
    if (!ParsePhysicalDriveNumber(path, number) || number > uint32_t(std::numeric_limits<int32_t>::max()))
        return -1;
    return static_cast<int32_t>(number);
}

uint16_t GetVolumePathLetter(const std::wstring& path) {
    // The shortest match has six characters, which makes indexes 4 and 5 valid; a physical drive
    // path fails here because its index 5 holds 'h'.
    if (path.size() < 6 || path.compare(0, 4, L"\\\\.\\") != 0 || path[5] != L':') return 0;
    if (!std::iswalpha(static_cast<wint_t>(path[4]))) return 0;
    return static_cast<uint16_t>(std::towupper(static_cast<wint_t>(path[4])));
}

uint16_t FindDriveLetter(const std::wstring& path, uint64_t lba, const storage::SystemPaths& paths) {
    if (const uint16_t letter = GetVolumePathLetter(path)) return letter;
    uint32_t disk = 0;
    if (!ParsePhysicalDriveNumber(path, disk)) return 0;
    if (lba > std::numeric_limits<uint64_t>::max() / 512) return 0;  // no volume can start there
    const uint64_t offset = lba * 512;
    // Each mounted volume, in letter order, asked where it lies.
    for (const storage::DriveLetter& volume : storage::DriveLetterMap(paths)) {
        if (volume.device.empty()) continue;  // not on a block device: it has no extents
        for (const storage::DiskExtent& extent : storage::VolumeDiskExtents(volume.device, paths)) {
            // Only an exact start matches: LBA 2048 becomes offset 1048576, while an LBA inside an
            // extent finds nothing.
            if (extent.diskNumber == disk && extent.startingOffset == offset)
                return static_cast<uint16_t>(volume.letter);
        }
    }
    return 0;
}

}  // namespace belkor
