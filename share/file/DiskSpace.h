#pragma once
// Free space of the volume that holds a path, and the choice of the drive with the most free space.

#include <cstdint>
#include <string>

// Drive kinds in the platform's numbering.
constexpr uint32_t DRIVE_UNKNOWN = 0;
constexpr uint32_t DRIVE_REMOVABLE = 2;
constexpr uint32_t DRIVE_FIXED = 3;
constexpr uint32_t DRIVE_CDROM = 5;

// The space of the volume the path lies on (the path itself, or its nearest existing folder; a mount
// point counts as its own volume). free is what the caller may use. On failure the error text is
// "Err:GetDiskSpace,路径非法,<path>" (a path of two characters or fewer) or
// "Err:GetDiskSpace,无法获取磁盘容量,<path>,<errno>".
bool GetDiskSpace(const std::wstring& path, uint64_t& free, uint64_t& total, std::wstring& error);
bool GetDiskFreeRatio(const std::wstring& path, float& ratio, std::wstring& error);
bool HasFreeSpace(const std::wstring& path, uint64_t bytes);
// The kind of the volume of a drive letter (removable, CD, fixed).
uint32_t GetDriveKind(wchar_t letter);
// The drive root ("D:\") with the most free space (at least 1 MiB) whose kind is not excludedType;
// with testWritable only drives where a file can be created. Empty when none qualifies.
std::wstring FindLargestDrive(bool testWritable, uint32_t excludedType);
