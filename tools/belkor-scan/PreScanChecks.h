#pragma once
// What belkor-scan does before a scan starts, so that a scan is not run in vain and nothing is written
// where it must not be: the input is checked and known by what was opened, and every output is opened
// once, checked by what was opened against the scanned device, and held: what the run writes goes
// through these descriptors only, never through a path looked up again.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/DeviceIdentity.h"
#include "storage/ScannedDevice.h"

// Whether the input is an image file or a block device that can be read and holds at least one sector;
// its identity, as it was opened, when it is, and in `held` the read-only descriptor it was opened by,
// which the scan is to read through (the caller's to close); otherwise nothing, with the reason (what it
// is instead, the system's reason, and for a device without rights, that reading it needs root, or what
// refuses it to root). Nothing
// else is opened, so that a FIFO cannot hold the check. A file system that does not answer within
// storage::kAnswerLimit (a FUSE daemon that is stopped) fails the check, and so does a wait that
// `stopped` ends.
std::optional<storage::DeviceIdentity> CheckInput(const std::wstring& device, int& held, std::string& why,
                                                  const std::function<bool()>& stopped);

// Whether the file to resume from is a file that can be read; otherwise false with the reason (what it
// is instead, or the system's reason). A FIFO is refused before it is opened, so that it cannot hold the
// check. As for the input, a file system that does not answer within storage::kAnswerLimit fails the
// check, and so does a wait that `stopped` ends.
bool CheckResumeFile(const std::string& path, std::string& why, const std::function<bool()>& stopped);

enum class OutputKind {
    kFile,           // a regular file, made when missing (its folder must exist) and written whole
    kFolder,         // a folder, made with its parents when missing
    kPrivateFolder,  // the same, the folders made being the user's alone (0700): it takes raw sectors
};

// Opens an output and checks it by what was opened against the guard's devices: a file neither followed
// as a link nor truncated (a FIFO, a device or a folder standing there is refused without blocking); a
// folder made with its parents below the nearest one that exists, each checked before anything is made
// in it, each against the `scanned` devices. The descriptor, or -1 with the reason; nothing is made where
// the output is refused. A file system that does not answer within storage::kAnswerLimit (a FUSE daemon
// that is stopped) refuses the output, and so does a wait that `stopped` ends.
int OpenOutput(const std::string& path, OutputKind kind, const std::vector<storage::DeviceIdentity>& scanned,
               std::string& why, const std::function<bool()>& stopped);

// Whether a folder the scan is saved into holds nothing in the save's way: the index there, when there is
// one, is a regular file (a FIFO would hold the reading of it) that the engine reads as an index (not a
// damaged one, nor another file under its name), or its file system did not answer. Otherwise false with
// the reason.
bool CheckSaveFolder(int folder, const std::string& shownAs, const std::string& indexName, std::string& why);

// Puts /dev/null in the place of a standard stream (input, output, error) that is closed when the run
// starts, before anything else is opened: a file the run opens would otherwise take its number and be
// written as that stream. Call first.
void HoldClosedStandardStreams();

// Whether a standard stream (standard output or error), when it is a file or a block device rather than
// a terminal, a pipe or /dev/null, is clear of the devices the guard keeps off; otherwise false with the
// reason. Standard output closed when the run started is refused (the run writes its listing or its help
// there); standard error closed then takes nothing and is no reason to refuse the run.
bool CheckStandardStream(int fd, storage::ScannedDeviceGuard& guard, std::string& why);

// Whether an output opened before the scan is still clear of every device the scan read; otherwise false
// with the reason.
bool CheckOpenedOutput(int fd, const std::string& shownAs, storage::ScannedDeviceGuard& guard,
                       std::string& why);
