#pragma once
// Counts and byte totals of the result model. The sizes added up come from disk: a total neither wraps
// past its largest value nor goes below zero, so that a damaged volume cannot turn it into nonsense and
// taking back what was added never underflows.

#include <atomic>
#include <cstdint>

// `value` with `delta` added (add) or taken away.
inline uint64_t ChangedTotal(uint64_t value, uint64_t delta, bool add) {
    if (add) return value > ~0ull - delta ? ~0ull : value + delta;
    return value > delta ? value - delta : 0;
}

inline void ChangeTotal(std::atomic<uint64_t>& total, uint64_t delta, bool add) {
    uint64_t current = total.load(std::memory_order_relaxed);
    while (
        !total.compare_exchange_weak(current, ChangedTotal(current, delta, add), std::memory_order_relaxed)) {
    }
}
