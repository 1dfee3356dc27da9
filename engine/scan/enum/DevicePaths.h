#pragma once
// The engine's device-path helpers: which paths name a physical drive or a volume, the drive's number,
// the volume's letter, and the letter of the mounted volume that starts at an LBA of a disk.
//
// Paths are the engine's device paths: "\\.\PhysicalDriveN" for a whole disk, "\\.\X:" for a volume,
// anything else an image file or a host device path.

#include <cstdint>
#include <string>

#include "storage/DeviceNames.h"

namespace belkor {

// The path begins with "\\.\PhysicalDrive", in any case.
bool IsPhysicalDrivePath(const std::wstring& path);

// The decimal number after "\\.\PhysicalDrive"; false when the path is no physical-drive path, has no
// digit after the prefix, has anything but digits after it, or names a number beyond 32 bits.
bool ParsePhysicalDriveNumber(const std::wstring& path, uint32_t& number);
// The same number, or -1 (also for a number beyond the signed 32-bit range).
int32_t GetPhysicalDriveNumber(const std::wstring& path);

// The upper-case letter of a volume path "\\.\X:" (anything may follow the colon), else 0.
uint16_t GetVolumePathLetter(const std::wstring& path);

// The letter of the mounted volume that lies on the disk of path and starts at lba; a volume path gives
// its own letter without any lookup. 0 when there is none. The system paths are for tests.
uint16_t FindDriveLetter(const std::wstring& path, uint64_t lba, const storage::SystemPaths& paths = {});

}  // namespace belkor
