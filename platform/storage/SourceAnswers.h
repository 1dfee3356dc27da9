#pragma once
// Whether a source answers: a file or device that a request was given up on while the kernel still waits
// for its answer (a FUSE daemon that is stopped, a disk that hangs) does not. Until that request returns,
// nothing more is asked of the source, by any path or descriptor and from any reader, so that no further
// thread is left to wait for it: an open or a look at it fails at once, and the first read after a read
// that timed out waits for the source to answer again (for as long as it would wait for its own answer,
// and never past a stop) before it asks anything; a disk that stalls on one bad sector for a while loses
// none of the sectors after it. Once that wait has passed in vain, or a stop gave the request up, the
// source has cost its time limit: every later read fails at once, so that a source that stopped answering
// costs one time limit in all, not one per read. Once the request returns the source answers again (a
// FUSE daemon that goes on, a disk that recovers from a sector it retried for a long time), and reads go
// on where they were.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
// Waits, asking the source nothing, until it answers again, the deadline passes or `cut` says the wait
// is no longer wanted (looked at every 50 ms); whether it answers. A source that has cost its time
// limit already (above) is not waited for; a wait that ends without an answer makes it so.
bool WaitUntilAnswering(const SourceKey& source, std::chrono::steady_clock::time_point deadline,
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
// How many waits of WaitUntilAnswering are under way (for tests).
uint32_t WaitsForAnswer();

}  // namespace storage
