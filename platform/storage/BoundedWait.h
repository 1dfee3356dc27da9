#pragma once
// A wait of bounded length for work that may block in the kernel for good.
//
// A call on a file (stat, open, fstat, read, write, close) on a FUSE file system whose daemon is stopped
// or hung waits in the kernel for an answer that may never come, and such a wait cannot be cancelled. The
// work is run on a thread of its own instead, and the caller waits for it only so long: work that does not
// end in time is left to end whenever the kernel lets it, holding everything it captured (hold what it
// makes by shared ownership, so that it is released by whichever side is done last). The threads are kept
// for the next work once theirs has ended, so that a bounded call costs a hand-over, not a thread.
//
// A program that ends at a stop cuts every such wait short at once (CutWaitsShort): nothing it does after
// the stop waits more than a moment for a file system that does not answer.

#include <chrono>
#include <cstdint>
#include <functional>

namespace storage {

// How long a file system is given to answer a call before it is taken as not answering.
constexpr std::chrono::seconds kAnswerLimit{5};

enum class WaitEnd {
    kDone,      // the work ended within the limit; what it made is the caller's
    kTimedOut,  // the limit passed first
    kStopped,   // `stopped` said to give up first, or the waits were cut short
    kNoThread,  // no thread could be started for it: the work was not run
};

// Runs `work` on a thread of its own and waits for it at most `limit`. `stopped`, when given, is asked
// every few milliseconds from the caller's thread, and a wait it answers true for ends at once; so does
// a wait under way when CutWaitsShort is called. On the thread of a watched run (WatchedRun.h) the work is
// made there instead, as one of the run's calls, bounded by the run's limit and stop.
WaitEnd WaitWithin(std::chrono::milliseconds limit, std::function<void()> work,
                   const std::function<bool()>& stopped = {});

// How long any wait lasts once the waits were cut short: a moment, for a program that ends.
constexpr std::chrono::milliseconds kAfterCut{1000};

// Ends every bounded wait under way (WaitWithin, and the timed reads of TimedRead.h) as though it was
// stopped: for a program that ends at a stop, from any thread, in a signal handler too. Every wait begun
// afterwards lasts kAfterCut at most, so that what the program still does after its stop (write what it
// found) waits for no file system that does not answer.
void CutWaitsShort();
// How often the waits were cut short: a wait begun at one count is cut once it changes.
uint64_t WaitCuts();

}  // namespace storage
