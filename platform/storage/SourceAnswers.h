#pragma once
// Whether a source answers: a file or device that a request was given up on while the kernel still waits
// for its answer (a FUSE daemon that is stopped, a disk that hangs) does not. Until that request returns,
// nothing more is asked of the source: every open and read of it, by any path or descriptor and from any
// reader, fails at once instead of leaving one more thread to wait for it. Once the request returns the
// source answers again (a FUSE daemon that goes on, a disk that recovers).

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace storage {

// What a request waits on: a device by its number, any other file by its file system and inode. Every
// open of one file, by whatever path (/proc/self/fd/N among them), names the same source.
struct SourceKey {
    uint64_t dev = 0;
    uint64_t ino = 0;  // 0 for a device
    bool operator==(const SourceKey&) const = default;
};

SourceKey SourceOf(const struct stat& st);
// The source a path names, from what the kernel already holds of it, without asking its file system: a
// /proc/self/fd/N path never waits; any other path may wait while its names are looked up, so this is
// for a thread whose wait is bounded. Nothing when the path cannot be looked at.
std::optional<SourceKey> SourceOfPath(const std::string& path);

// A request of the source was given up while it still waits in the kernel; and that request returned.
void NoteGivenUp(const SourceKey& source);
void NoteReturned(const SourceKey& source);
// False while a request given up on the source has not returned.
bool IsAnswering(const SourceKey& source);

}  // namespace storage
