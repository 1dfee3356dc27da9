#pragma once
// SectorRuns: a set of a device's sectors kept as runs, for the sectors that could not be read. Runs that
// overlap or touch are merged, so a long stretch costs one entry however it was found.
//
// The record is bounded: it holds at most a given number of separate runs. A run beyond that (one that
// neither overlaps nor touches a run already held) is not recorded: Add still tells its sectors as new, so
// a count goes on counting, but a later Add of the same sectors counts them once more, and a reader that
// asks the record about them is told nothing, and reads them again.
//
// Safe to use from several threads: the readers of one device share one record.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace belkor {

class SectorRuns {
public:
    // 65536 runs: about 4 MiB at most.
    static constexpr size_t kDefaultMaxRuns = size_t{1} << 16;

    struct Run {
        uint64_t first = 0;
        uint64_t end = 0;  // exclusive
    };

    explicit SectorRuns(size_t maxRuns = kDefaultMaxRuns) : m_maxRuns(maxRuns) {}

    // Records [first, first + count); returns how many of them were not recorded before.
    uint64_t Add(uint64_t first, uint64_t count);
    // The first recorded run that overlaps [from, to), whole; none when there is none. Costs an atomic
    // load only while the record is empty.
    std::optional<Run> FirstIn(uint64_t from, uint64_t to) const;
    uint64_t Sectors() const;
    // Every recorded run, in order.
    std::vector<Run> Runs() const;
    size_t RunCount() const { return m_runCount.load(std::memory_order_acquire); }
    void Clear();

private:
    const size_t m_maxRuns;
    mutable std::mutex m_mutex;
    std::map<uint64_t, uint64_t> m_runs;  // first -> end (exclusive); guarded by m_mutex
    uint64_t m_sectors = 0;               // guarded by m_mutex
    std::atomic<size_t> m_runCount{0};
};

}  // namespace belkor
