/*
 * Merges failed sectors into an ordered map of disjoint runs that never touch, which lets a lookup
 * inspect just the run before a position and the one after it. The run count is also kept in an
 * atomic, updated under the lock, so FirstIn can leave early without locking.
 */
#include "core/SectorRuns.h"

#include <algorithm>
#include <iterator>

namespace belkor {

uint64_t SectorRuns::Add(uint64_t first, uint64_t count) {
    if (count == 0) return 0;
    // Keeps first + count from wrapping past the largest 64-bit value.
    count = std::min(count, ~uint64_t{0} - first);
    uint64_t from = first, to = first + count;
    std::lock_guard lock(m_mutex);
    // The runs it overlaps or touches.
    auto it = m_runs.upper_bound(from);
    // Equality counts here, so a run ending exactly at from is merged too.
    if (it != m_runs.begin() && std::prev(it)->second >= from) --it;
    auto last = it;
    uint64_t known = 0;  // sectors of [first, first + count) recorded already
    for (; last != m_runs.end() && last->first <= to; ++last) {
        // With [10, 20) held, Add(15, 10) finds 20 - 15 = 5 known sectors, widens the run to [10,
        // 25) and returns 5. A run that merely touches adds 0.
        known += std::min(last->second, first + count) - std::min(std::max(last->first, first), first + count);
        from = std::min(from, last->first);
        to = std::max(to, last->second);
    }
    if (it == last && m_runs.size() >= m_maxRuns) return count;  // a run of its own, beyond the bound
    for (auto i = it; i != last; ++i) m_sectors -= i->second - i->first;
    m_runs.erase(it, last);
    m_runs.emplace(from, to);
    m_sectors += to - from;
    m_runCount.store(m_runs.size(), std::memory_order_release);
    return count - known;
}

std::optional<SectorRuns::Run> SectorRuns::FirstIn(uint64_t from, uint64_t to) const {
    if (from >= to || m_runCount.load(std::memory_order_acquire) == 0) return std::nullopt;
    std::lock_guard lock(m_mutex);
    auto it = m_runs.upper_bound(from);
    // Strict, unlike in Add: ends are exclusive, so a run ending at from does not cover it.
    if (it != m_runs.begin() && std::prev(it)->second > from) --it;
    if (it == m_runs.end() || it->first >= to) return std::nullopt;
    return Run{it->first, it->second};
}

uint64_t SectorRuns::Sectors() const {
    std::lock_guard lock(m_mutex);
    return m_sectors;
}

std::vector<SectorRuns::Run> SectorRuns::Runs() const {
    std::lock_guard lock(m_mutex);
    std::vector<Run> runs;
    runs.reserve(m_runs.size());
    for (const auto& [first, end] : m_runs) runs.push_back({first, end});
    return runs;
}

void SectorRuns::Clear() {
    std::lock_guard lock(m_mutex);
    m_runs.clear();
    m_sectors = 0;
    m_runCount.store(0, std::memory_order_release);
}

}  // namespace belkor
