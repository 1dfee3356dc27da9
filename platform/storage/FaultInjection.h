#pragma once
// Test hooks of the storage stand-in: injected faults, shortened time-outs, and what the last read asked.
//
// Process-wide. The product never sets any of them: with no rule armed, the read path pays one relaxed
// atomic load. Tests set rules with ScopedFaults (or the functions below) and must clear them afterwards.

#include <chrono>
#include <cstdint>
#include <string>

namespace storage {

enum class FaultTarget {
    Open,      // RawDevice::Open fails with the rule's errno
    Geometry,  // RawDevice::QueryGeometry fails (as for a handle that answers no geometry query)
    Read,      // timed reads, as chosen by the action
};

enum class FaultAction {
    Fail,             // the request starts and completes with the errno, no bytes read
    Refuse,           // the request is refused at once with the errno, before it starts
    ShortRead,        // the request completes with half the bytes asked for
    Hang,             // the request never completes, not even when cancelled, until ReleaseHungReads
    HangUntilCancel,  // the request completes with ECANCELED as soon as it is cancelled
};

struct FaultRule {
    FaultTarget target = FaultTarget::Read;
    FaultAction action = FaultAction::Fail;
    int error = 5;     // errno for Open, Geometry, Fail and Refuse (EIO by default)
    std::string path;  // host path the rule is limited to; empty: every path
    // Byte range a read must overlap for the rule to apply (reads only); default: every offset.
    uint64_t offsetBegin = 0;
    uint64_t offsetEnd = ~0ull;
    int64_t remaining = -1;  // hits left before the rule retires; -1: never retires
};

// Adds a rule; the first matching rule in insertion order applies.
void AddFault(const FaultRule& rule);
// Removes every rule and releases every hung read.
void ClearFaults();
// Lets every read that hangs now complete (its real read then runs).
void ReleaseHungReads();
// How many times a rule has applied since the process started.
uint64_t FaultHits();

// Lets reads of image files take data that is already in the page cache directly (the default), or makes
// every read go through the timed worker, so that tests cover that path on files that are cached anyway.
// While any fault rule is set, reads always go through the worker.
void SetCachedReadsForTests(bool enabled);

// Divides every read time-out by divisor (1 = the product's values), so a time-out test runs quickly.
void SetTimeoutDivisorForTests(uint32_t divisor);

// The time-outs the last timed read was asked for, before any divisor (for tests of the caller's choice).
struct RequestedTimeouts {
    std::chrono::milliseconds wait{0};
    std::chrono::milliseconds cancelWait{0};
};
RequestedTimeouts LastRequestedTimeouts();

// Requests given up after the cancel wait whose worker has not finished yet, and how many of them have
// finished late (their data went into the request's own buffer, never the caller's).
uint64_t AbandonedReadsInFlight();
uint64_t LateCompletions();

// Sets rules for a scope; when it ends, clears every rule and restores the divisor and cached reads.
class ScopedFaults {
public:
    ScopedFaults() = default;
    explicit ScopedFaults(const FaultRule& rule) { AddFault(rule); }
    ~ScopedFaults() {
        ClearFaults();
        SetTimeoutDivisorForTests(1);
        SetCachedReadsForTests(true);
    }
    ScopedFaults(const ScopedFaults&) = delete;
    ScopedFaults& operator=(const ScopedFaults&) = delete;
    void Add(const FaultRule& rule) { AddFault(rule); }
};

namespace detail {
// Used by the stand-in itself.
struct FaultDecision {
    bool hit = false;
    FaultAction action = FaultAction::Fail;
    int error = 0;
};
bool FaultsArmed();
bool CachedReadsEnabled();
FaultDecision CheckFault(FaultTarget target, const std::string& path, uint64_t offset, uint64_t length);
uint64_t ReleaseGeneration();
void SleepForHang();
std::chrono::milliseconds ScaleTimeout(std::chrono::milliseconds t);
void RecordRequestedTimeouts(std::chrono::milliseconds wait, std::chrono::milliseconds cancelWait);
void CountAbandoned();
void CountLateCompletion();

// Blocks a hung read until it is released, or (cancellable) until cancelled() is true. Returns true when
// it ended by the cancel.
template <class Cancelled>
bool WaitWhileHung(bool cancellable, Cancelled cancelled) {
    const uint64_t gen = ReleaseGeneration();
    while (ReleaseGeneration() == gen) {
        if (cancellable && cancelled()) return true;
        SleepForHang();
    }
    return false;
}
}  // namespace detail

}  // namespace storage
