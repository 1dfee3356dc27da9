#pragma once
// A run of calls on file systems that costs nothing more than the calls while they answer.
//
// Handing each call to a thread of its own (BoundedWait.h) bounds it at the price of a hand-over per call,
// which for an export of many small files costs more than the calls themselves. A watched run makes its
// calls directly on its own thread instead, and the thread that started it watches: each call marks when
// it began, and one that has not ended within its limit, or that a stop finds under way, gives the whole
// run up. The watcher goes on at once, and the call's file system answers nothing more until the call
// returns (SourceAnswers.h); the run's thread is left in its call, and once the kernel lets it go it
// touches nothing of the run again but waits for good. A healthy file system costs the calls alone, one
// that stopped answering costs one limit, and a stop ends the wait at once.

#include <chrono>
#include <functional>

#include "storage/BoundedWait.h"
#include "storage/SourceAnswers.h"

namespace storage {

// Runs `run` on a thread of its own and waits until it ends (kDone), one of the calls it makes through
// WatchedCall has not ended within `limit` (kTimedOut), or a stop (`stopped`, asked every few
// milliseconds, or CutWaitsShort) finds one under way (kStopped). Where no thread can be started, `run`
// is run on this one, its calls each handed to a thread of their own (kDone). What the run wrote before the
// call it was given up in is the caller's to read then, and everything the run uses may go (the run never
// comes back from that call) but what that call itself was given, such as the buffer a write copies from,
// which the kernel may still read: what `run` owns (captures by value) stays with its thread. A stop that
// finds no call under way is the run's to notice. Once the waits were cut short, a call is given kAfterCut.
WaitEnd RunWatched(std::function<void()> run, const std::function<bool()>& stopped = {},
                   std::chrono::milliseconds limit = kAnswerLimit);

// Makes `call` on `source`, answering 0 or an errno. On the thread of a watched run it is made on this
// thread, watched by the run's watcher; elsewhere it is handed to a thread of its own within
// kAnswerLimit (AskSource). ETIMEDOUT at once when the source does not answer.
int WatchedCall(const SourceKey& source, const std::function<int()>& call);

// Whether this thread is a watched run's.
bool InWatchedRun();

}  // namespace storage
