#pragma once
// The library's paths are texts in the Windows form the program speaks (drive letters, "\"
// separators); the host's file system takes POSIX paths. These two functions cross between them.
//
//   "C:\a\b"          the drive letter's mount point (C: is "/") followed by a/b
//   "\\?\C:\a"        the same, the long-path prefix dropped
//   "\a\b", "/a/b"    an absolute host path
//   "a\b"             relative to the current folder
//   "\\srv\share\x"   a network share: not available on this system (empty result)

#include <string>
#include <vector>

#include "storage/DriveLetters.h"

// The host path of a Windows-form path; empty when it names nothing on this system (a network share,
// an unknown drive letter, an empty text).
std::string HostPathOf(const std::wstring& path);
std::string HostPathOf(const std::wstring& path, const std::vector<storage::DriveLetter>& letters);

// The Windows form of a host path: the letter of the volume it lies on, then the rest with "\".
// A relative path is taken from the current folder first.
std::wstring WindowsPathOf(const std::string& hostPath);
std::wstring WindowsPathOf(const std::string& hostPath, const std::vector<storage::DriveLetter>& letters);
