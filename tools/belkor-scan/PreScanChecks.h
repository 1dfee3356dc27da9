#pragma once
// What belkor-scan checks before a scan starts, so that a scan is not run in vain and nothing is
// written where it must not be: the input can be read and holds a sector, and every output path may be
// written and does not lie on the scanned device. Nothing is created by these checks.

#include <string>

// Whether the input is an image file or a block device that can be read and holds at least one sector;
// otherwise false with the reason (what it is instead, the system's reason, and for a device without
// rights, that reading it needs root). Nothing else is opened, so that a FIFO cannot hold the check.
bool CheckInput(const std::wstring& device, std::string& why);

// Whether the file to resume from is a file that can be read; otherwise false with the reason (what it
// is instead, or the system's reason). A FIFO is refused before it is opened, so that it cannot hold the
// check.
bool CheckResumeFile(const std::string& path, std::string& why);

enum class OutputKind {
    kFile,    // a file written whole: its folder must exist
    kFolder,  // a folder made with its parents when needed
};

// Whether an output path may be written: it does not lie on the scanned device (or what lies under it
// cannot be told), and it (or, when it does not exist yet, the folder it would be made in) is writable.
// Otherwise false with the reason.
bool CheckOutput(const std::string& path, OutputKind kind, const std::wstring& device, std::string& why);

// Whether standard output, when it is a file or a device rather than a terminal or a pipe, lies on the
// scanned device; otherwise false with the reason.
bool CheckStandardOutput(const std::wstring& device, std::string& why);
