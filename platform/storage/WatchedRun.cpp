#include "storage/WatchedRun.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace storage {

namespace {

// How often the watcher looks at the call under way.
constexpr auto kWatchEvery = std::chrono::milliseconds(20);
// `began` of a call given up on.
constexpr int64_t kGivenUp = -1;

struct Run {
    // When the call under way began (steady clock, ns); 0 while none is; kGivenUp once it was given up.
    std::atomic<int64_t> began{0};
    // The source of the call under way, set before `began`.
    std::atomic<uint64_t> dev{0};
    std::atomic<uint64_t> ino{0};
    std::mutex mutex;
    std::condition_variable endedSignal;
    bool ended = false;  // under mutex
};

thread_local Run* t_run = nullptr;

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where the thread of a run given up on stays once its call returned: nothing of the run is left for it.
[[noreturn]] void StayForGood() {
    t_run = nullptr;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Gives up the call that began at `began`, unless it ended meanwhile: whether it was given up.
bool GiveUp(Run& run, int64_t began) {
    // The source read is the call's own only while the call still began at `began` after it was read.
    const SourceKey source{run.dev.load(), run.ino.load()};
    if (run.began.load() != began) return false;
    // Marked before the call can see that it was given up, so that its return always finds the mark it
    // clears; taken back when the call ended meanwhile.
    NoteGivenUp(source, GivenUp::kForGood);
    int64_t expected = began;
    if (run.began.compare_exchange_strong(expected, kGivenUp)) return true;
    NoteReturned(source);
    return false;
}

}  // namespace

WaitEnd RunWatched(std::function<void()> run, const std::function<bool()>& stopped,
                   std::chrono::milliseconds limit) {
    const uint64_t cuts = WaitCuts();
    if (cuts != 0) limit = std::min(limit, kAfterCut);
    auto state = std::make_shared<Run>();
    auto body = std::make_shared<std::function<void()>>(std::move(run));
    try {
        std::thread([state, body] {
            t_run = state.get();
            (*body)();
            t_run = nullptr;
            std::lock_guard lock(state->mutex);
            state->ended = true;
            state->endedSignal.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to watch from: the run makes its calls here, each handed to a thread of its own.
        (*body)();
        return WaitEnd::kDone;
    }
    const int64_t limitNs = std::chrono::nanoseconds(limit).count();
    const int64_t stopAfterNs = std::chrono::nanoseconds(kWatchEvery).count();
    std::unique_lock lock(state->mutex);
    while (!state->endedSignal.wait_for(lock, kWatchEvery, [&] { return state->ended; })) {
        const int64_t began = state->began.load();
        if (began <= 0) continue;
        const int64_t lasted = Now() - began;
        // A stop gives up a call that has lasted a moment: one that answers in microseconds is let end.
        const bool stop = (stopped && stopped()) || WaitCuts() != cuts;
        if (lasted < limitNs && !(stop && lasted >= stopAfterNs)) continue;
        if (GiveUp(*state, began)) return lasted < limitNs ? WaitEnd::kStopped : WaitEnd::kTimedOut;
    }
    return WaitEnd::kDone;
}

int WatchedCall(const SourceKey& source, const std::function<int()>& call) {
    Run* const run = t_run;
    if (!run) return AskSource(source, call);
    if (!IsAnswering(source)) return ETIMEDOUT;
    run->dev.store(source.dev);
    run->ino.store(source.ino);
    run->began.store(Now());
    const int answer = call();
    if (run->began.exchange(0) == kGivenUp) {
        NoteReturned(source);
        StayForGood();
    }
    return answer;
}

bool InWatchedRun() {
    return t_run != nullptr;
}

}  // namespace storage
