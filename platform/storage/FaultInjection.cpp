/*
 * Keeps the process-wide fault rules in one list behind a mutex, with atomics beside it that are
 * read without the lock. AddFault fills the list and raises g_armed; CheckFault searches it for a
 * request, returns the first match and retires rules whose hits are used up. Hung reads poll a
 * generation number that ReleaseHungReads advances. The time-out, cached-read and abandoned-read
 * values are independent of the rules.
 */
#include "storage/FaultInjection.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace storage {

namespace {

struct FaultState {
    std::mutex mutex;
    std::vector<FaultRule> rules;
};

FaultState& State() {
    static FaultState state;
    return state;
}

std::atomic<bool> g_armed{false};  // any rule present: the only thing the read path looks at otherwise
std::atomic<uint64_t> g_hits{0};
std::atomic<uint64_t> g_releaseGeneration{0};
std::atomic<uint32_t> g_timeoutDivisor{1};
std::atomic<bool> g_cachedReads{true};
std::atomic<int64_t> g_lastWaitMs{0};
std::atomic<int64_t> g_lastCancelWaitMs{0};
std::atomic<uint64_t> g_abandonedInFlight{0};
std::atomic<uint64_t> g_lateCompletions{0};

}  // namespace

void AddFault(const FaultRule& rule) {
    FaultState& s = State();
    std::lock_guard lock(s.mutex);
    s.rules.push_back(rule);
    // Set under the mutex, as is each clearing of the flag, so that adding a rule while CheckFault
    // retires the last one cannot leave a rule in the list with the flag down.
    g_armed.store(true, std::memory_order_release);
}

void ClearFaults() {
    FaultState& s = State();
    {
        std::lock_guard lock(s.mutex);
        s.rules.clear();
        g_armed.store(false, std::memory_order_release);
    }
    ReleaseHungReads();
}

void ReleaseHungReads() {
    // WaitWhileHung notes the number on entry and leaves once it differs, so one step frees the
    // current waiters and nothing has to be reset before a later hang.
    g_releaseGeneration.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t FaultHits() {
    return g_hits.load(std::memory_order_acquire);
}

void SetCachedReadsForTests(bool enabled) {
    g_cachedReads.store(enabled, std::memory_order_relaxed);
}

void SetTimeoutDivisorForTests(uint32_t divisor) {
    g_timeoutDivisor.store(divisor == 0 ? 1 : divisor, std::memory_order_relaxed);
}

RequestedTimeouts LastRequestedTimeouts() {
    return {std::chrono::milliseconds(g_lastWaitMs.load(std::memory_order_relaxed)),
            std::chrono::milliseconds(g_lastCancelWaitMs.load(std::memory_order_relaxed))};
}

uint64_t AbandonedReadsInFlight() {
    return g_abandonedInFlight.load(std::memory_order_acquire);
}
uint64_t LateCompletions() {
    return g_lateCompletions.load(std::memory_order_acquire);
}

namespace detail {

bool FaultsArmed() {
    return g_armed.load(std::memory_order_relaxed);
}

bool CachedReadsEnabled() {
    return g_cachedReads.load(std::memory_order_relaxed);
}

FaultDecision CheckFault(FaultTarget target, const std::string& path, uint64_t offset, uint64_t length) {
    if (!g_armed.load(std::memory_order_relaxed)) return {};
    FaultState& s = State();
    std::lock_guard lock(s.mutex);
    for (auto it = s.rules.begin(); it != s.rules.end(); ++it) {
        FaultRule& r = *it;
        if (r.target != target) continue;
        if (!r.path.empty() && r.path != path) continue;
        if (target == FaultTarget::Read) {
            // An end that wraps past 64 bits is held at the maximum: offset 2^64-10 with length 20
            // would wrap to 10 and seem to lie before the rule's range.
            const uint64_t end = offset + length < offset ? ~0ull : offset + length;
            // Both ranges exclude their end. For a rule on 4096 to 8192, a read of 4096 bytes at 0
            // misses and one of 4097 bytes hits.
            if (end <= r.offsetBegin || offset >= r.offsetEnd) continue;
        }
        // Copied out first, because r refers into the vector and the erase below may destroy it.
        FaultDecision d{true, r.action, r.error};
        // A rule with remaining 2 applies twice, going to 1 and then to 0, where it is erased;
        // zero or negative values skip the countdown. The erase invalidates the iterator, which is
        // harmless only because the function returns without advancing it.
        if (r.remaining > 0 && --r.remaining == 0) s.rules.erase(it);
        if (s.rules.empty()) g_armed.store(false, std::memory_order_release);
        g_hits.fetch_add(1, std::memory_order_acq_rel);
        return d;
    }
    return {};
}

uint64_t ReleaseGeneration() {
    return g_releaseGeneration.load(std::memory_order_acquire);
}

void SleepForHang() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::chrono::milliseconds ScaleTimeout(std::chrono::milliseconds t) {
    const uint32_t d = g_timeoutDivisor.load(std::memory_order_relaxed);
    // Whole milliseconds, rounded down: 5000 ms with divisor 10 gives 500 ms, and 5 ms gives 0.
    return d <= 1 ? t : t / d;
}

void RecordRequestedTimeouts(std::chrono::milliseconds wait, std::chrono::milliseconds cancelWait) {
    g_lastWaitMs.store(wait.count(), std::memory_order_relaxed);
    g_lastCancelWaitMs.store(cancelWait.count(), std::memory_order_relaxed);
}

void CountAbandoned() {
    g_abandonedInFlight.fetch_add(1, std::memory_order_acq_rel);
}

void CountLateCompletion() {
    // Counted before the in-flight number drops, so a test that sees the drop also sees this
    // completion.
    g_lateCompletions.fetch_add(1, std::memory_order_acq_rel);
    g_abandonedInFlight.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace detail

}  // namespace storage
