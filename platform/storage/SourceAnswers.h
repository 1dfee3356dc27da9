#pragma once
// Whether a source answers: a file or device that a request was given up on while the kernel still waits
// for its answer (a FUSE daemon that is stopped, a disk that retries a weak sector) does not. Until that
// request returns, nothing more is asked of the source, by any path or descriptor and from any reader, so
// that no further thread is left to wait for it: an open or a look at it fails at once, and a read waits
// for the source to answer again before it asks anything. How long a reader waits is its own patience,
// counted from when the source went quiet: a reader that may wait long (the engine's) waits that long,
// one with a short limit is refused once that limit has passed since the source went quiet, so that a
// source that stopped answering costs one time limit in all, not one per read. A request given up for a
// stop, or a look that did not answer, gives the source up for good: every later read fails at once. Once
// the request returns the source answers again (a FUSE daemon that goes on, a disk that recovers from a
// sector it retried for a long time), and reads go on where they were.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/BoundedWait.h"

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

// How a request was given up on.
enum class GivenUp {
    kAfterItsLimit,  // it did not end within its own time limit: one more read may wait for it
    kForGood,        // for a stop, or a look that did not answer: nothing more waits for the source
};
// A request of the source was given up while it still waits in the kernel; and that request returned.
void NoteGivenUp(const SourceKey& source, GivenUp how = GivenUp::kAfterItsLimit);
void NoteReturned(const SourceKey& source);
// False while a request given up on the source has not returned.
bool IsAnswering(const SourceKey& source);
// Waits, asking the source nothing, until it answers again, `patience` has passed since it went quiet,
// or `cut` says the wait is no longer wanted (looked at every 50 ms); whether it answers. A source given
// up for good is not waited for; a wait that is cut gives it up for good.
bool WaitUntilAnswering(const SourceKey& source, std::chrono::steady_clock::duration patience,
                        const std::function<bool()>& cut);

// Runs `call` on the source (a look at it, a read or a close of its file), which answers 0 or an errno,
// within `limit` (BoundedWait.h): what it answers, or ETIMEDOUT when the source does not answer (it is
// then not asked at all), the call did not end in time or a stop cut the wait short. A call that did not
// end is given up on for good: the source answers nothing until it returns.
int AskSource(const SourceKey& source, std::function<int()> call,
              std::chrono::milliseconds limit = kAnswerLimit);
// Closes a descriptor of the source without waiting for a source that does not answer: the close of a
// file on a FUSE file system waits for its daemon, so it is then left to a thread of its own.
void CloseOfSource(const SourceKey& source, int fd);
// A byte range of a source.
struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool operator==(const ByteRange&) const = default;
};
// A request that was given up on (its reader went on without its answer) failed when it returned: the
// range it could not read is where the device failed. Kept while the program runs (up to 65,536 ranges a
// source), so that no reader asks the device for it again: a sector that hangs for long and then fails is
// not waited for by the reader narrowing the failure down, nor by any reader after it.
void NoteLateFailure(const SourceKey& source, ByteRange range);
// Appends to `out` the late failures of the source beyond the first `seen` of them, and returns how many
// there are in all. Costs nothing while no source has any.
size_t LateFailures(const SourceKey& source, size_t seen, std::vector<ByteRange>* out);
// A request past the page cache failed as a whole (one of a pass's requests in flight, which ends where it
// fails): a sector of it fails, and every sector of it was asked once. Kept as the late failures are, so that
// the readers narrowing it down ask each of its sectors on its own, never again in a larger read.
void NoteFailedRequest(const SourceKey& source, ByteRange range);
size_t FailedRequests(const SourceKey& source, size_t seen, std::vector<ByteRange>* out);
// How many waits of WaitUntilAnswering are under way (for tests).
uint32_t WaitsForAnswer();

}  // namespace storage
