#include "storage/ReadSplit.h"

#include <algorithm>

namespace storage {

ReadSplit::ReadSplit(uint64_t unit, uint64_t request) {
    SetDevice(unit, request);
}

void ReadSplit::SetDevice(uint64_t unit, uint64_t request) {
    m_unit = std::max<uint64_t>(1, unit);
    m_request = std::max(m_unit, request);
}

ReadSplit::State ReadSplit::Now() const {
    if (m_slow) return State::Slow;
    if (m_skipped || m_back || m_pos < m_aloneUntil || m_stretch.failed != 0) return State::Failing;
    return State::Answering;
}

void ReadSplit::Begin(uint64_t from, uint64_t end, Start start) {
    m_pos = from;
    m_end = end;
    m_piece = start == Start::KnownBad ? m_request : m_unit;
    m_slow = start == Start::Slow;
    m_cached = m_slow;  // the late answer of the request given up may be in the page cache
    m_requestsGoOn = start == Start::FailedWhole;
    // The requests failed where they stopped: the sectors from there are asked one at a time (those of a
    // pass's request that failed whole as long as it reaches).
    const uint64_t firstUnit = from + m_unit - from % m_unit;
    m_aloneUntil = start == Start::Failed        ? std::min(end, std::max(firstUnit, from + kAloneSectors))
                   : start == Start::FailedWhole ? std::min(end, firstUnit)
                                                 : 0;
    m_directUntil = 0;
    PastFailure(from);
    m_waitedAt = ~0ull;
    m_skipped.reset();
    m_lost.clear();
    m_back.reset();
    m_stopped = false;
    if (from != m_stretch.end) m_stretch = {};
}

void ReadSplit::PastFailure(uint64_t sector) {
    m_directUntil = std::max(m_directUntil, SpanStart(sector) + kSpanSectors);
}

void ReadSplit::Lose(uint64_t first, uint64_t count) {
    if (count != 0) m_lost.push_back({Step::Kind::Lost, first, count, Way::Direct});
}

ReadSplit::Step ReadSplit::Next(const KnownBad& knownBad, const KnownBad& askedOnce, Clock::time_point now) {
    // A sector that a failed request asked is asked on its own from then on.
    const auto once = [&](uint64_t from, uint64_t to) {
        return askedOnce ? askedOnce(from, to) : std::nullopt;
    };
    for (;;) {
        if (!m_lost.empty()) {
            const Step step = m_lost.front();
            m_lost.pop_front();
            return step;
        }
        if (m_stopped) return {};
        if (m_back) {
            // [first, edge), starting on a logical sector where it can, while the stretch has budget left.
            const BackRead& b = *m_back;
            if (b.edge > *m_skipped && now - b.since < kStretchBudget) {
                uint64_t first = b.edge - std::min(b.back, b.edge - *m_skipped);
                const uint64_t misaligned = first % m_unit;
                if (misaligned != 0 && first + (m_unit - misaligned) < b.edge) first += m_unit - misaligned;
                if (const std::optional<Run> asked = once(first, b.edge))
                    first = asked->end >= b.edge ? std::max(first, b.edge - std::min(b.edge, m_unit))
                                                 : std::max(first, asked->end);
                m_asked = {Step::Kind::Ask, first, b.edge - first, Way::Direct};
                m_askedAt = now;
                return m_asked;
            }
            EndBackRead();
            continue;
        }
        if (m_pos >= m_end) {
            if (m_skipped) {
                Lose(*m_skipped, m_pos - *m_skipped);
                m_skipped.reset();
                continue;
            }
            return {};
        }
        // Past a failing stretch with ever longer skips, landing inside the read. One slow sector is not a
        // stretch: the sector after it is tried before the reader skips.
        if (!m_skipped && m_stretch.failed != 0 &&
            (m_stretch.failed >= kStretchSectorsBeforeSkip ||
             (m_stretch.reads >= 2 && now - m_stretch.since >= kStretchBudget))) {
            m_stretch.skip =
                m_stretch.skip == 0 ? kFirstSkipSectors : std::min(m_stretch.skip * 2, kLongestSkipSectors);
            const uint64_t lastSector = m_end - 1 - std::min((m_end - 1) % m_unit, m_end - 1 - m_pos);
            const uint64_t skip = std::min(m_stretch.skip, lastSector - m_pos);
            if (skip != 0) {
                m_skipped = m_pos;
                m_pos += skip;
                PastFailure(m_pos);  // the end of the stretch may share its pages with where the skip lands
                m_piece = m_unit;
                m_cached = false;
                continue;
            }
        }
        // Sectors known to fail are given up without a read; the span around them is read past the page
        // cache.
        uint64_t badAt = m_end;
        if (const std::optional<Run> bad = knownBad(m_pos, SpanStart(m_end + kSpanSectors - 1))) {
            if (bad->first <= m_pos) {
                const uint64_t from = m_skipped.value_or(m_pos);
                const uint64_t to = std::min(bad->end, m_end);
                m_skipped.reset();
                Lose(from, to - from);
                m_pos = to;
                PastFailure(m_pos);
                m_piece = m_request;
                continue;
            }
            badAt = bad->first;
            if (m_pos >= SpanStart(badAt)) PastFailure(badAt);
        }
        uint64_t n = 0;
        Way way = Way::Direct;
        // The pass's own requests past the page cache go on past the sectors a failed piece held (those of
        // a request that failed whole are asked one at a time below); a slow sector is read as any other.
        const bool requestsGoOn = m_requestsGoOn && !m_slow && m_pos >= m_aloneUntil;
        if ((m_pos >= m_directUntil || requestsGoOn) && !m_skipped) {
            // Past the failing pages: on at full speed up to the span of the next sector known to fail (up
            // to the sector itself, where no page of the page cache holds it).
            n = std::min(m_end, badAt == m_end || requestsGoOn ? badAt : SpanStart(badAt)) - m_pos;
            way = Way::Rest;
            m_slow = m_cached = false;
        } else {
            // The piece ends on a logical sector of the device; read from the page cache, on a page.
            uint64_t stop = m_pos + (m_slow || m_pos < m_aloneUntil ? m_unit : m_piece);
            if (m_cached) stop = std::max(stop, (m_pos / kPageSectors + 1) * kPageSectors);
            stop -= stop % m_unit;
            if (stop <= m_pos) stop = m_pos + m_unit - m_pos % m_unit;
            n = std::min(stop - m_pos, m_end - m_pos);
            if (m_pos + n > m_directUntil && m_pos < m_directUntil) n = m_directUntil - m_pos;
            if (m_pos + n > badAt) n = badAt - m_pos;
            if (m_cached) way = Way::Cached;
        }
        if (way != Way::Cached) {
            if (const std::optional<Run> asked = once(m_pos, m_pos + n)) {
                if (asked->first <= m_pos) {
                    n = std::min(n, m_unit - m_pos % m_unit);
                    way = Way::Direct;
                } else {
                    n = asked->first - m_pos;
                }
            }
        }
        m_asked = {Step::Kind::Ask, m_pos, n, way};
        m_askedAt = now;
        return m_asked;
    }
}

void ReadSplit::EndBackRead() {
    const BackRead b = *m_back;
    m_back.reset();
    Lose(*m_skipped, b.edge - *m_skipped);
    m_skipped.reset();
    m_pos = b.landing + b.landingCount;
    m_stretch = {};
    m_piece = std::min(m_piece * 2, m_request);
}

void ReadSplit::Took(const Outcome& outcome, Clock::time_point now) {
    const uint64_t at = m_asked.first;
    const uint64_t n = m_asked.count;
    if (m_back) {
        // Twice as far back after a piece that reads; back to one sector after a larger one that fails.
        BackRead& b = *m_back;
        if (outcome.ok) {
            b.edge = at;
            b.back *= 2;
        } else if (n > m_unit && !outcome.timedOut) {
            b.back = m_unit;
        } else {
            EndBackRead();
        }
        return;
    }
    if (outcome.ok) {
        if (m_skipped) {
            // The skip landed past the stretch: its end is found by reading back from there.
            m_back = BackRead{at, n, at, m_unit, now};
            return;
        }
        m_pos = at + n;
        m_stretch = {};
        if (m_pos >= m_aloneUntil) m_piece = std::min(m_piece * 2, m_request);
        return;
    }
    if (m_skipped) {
        Lose(*m_skipped, at - *m_skipped);
        m_skipped.reset();
    }
    // What came before the failing sector holds its data.
    const uint64_t good = at + std::min(outcome.goodSectors, n - 1);
    const uint64_t goodEnd = std::max(at, good - good % m_unit);
    const uint64_t failingEnd = std::min(goodEnd + m_unit - goodEnd % m_unit, m_end);
    m_pos = goodEnd;
    PastFailure(m_pos);
    m_piece = m_unit;
    if (m_asked.way == Way::Cached) {
        m_cached = false;  // the page cache does not hold it whole: it is asked past it
        return;
    }
    if (outcome.timedOut) {
        // A slow sector lies within the piece. The sectors before it are read one at a time: from the page
        // cache where the late answer of a read through it may come, past it otherwise.
        m_slow = true;
        if (at + n > failingEnd) {
            m_cached = m_asked.way == Way::Rest;
            return;
        }
        // The request of the slow sector alone still waits in the kernel: the sector is asked once more, and
        // that read waits for the device and takes the request's late answer.
        if (outcome.givenUp && m_waitedAt != m_pos) {
            m_waitedAt = m_pos;
            return;
        }
    } else if (at + n > failingEnd) {
        // A piece of more than the sector that fails is narrowed down to it: the sectors it held from there
        // are asked one at a time.
        // Past the page cache the piece asked every one of them; through it, the read stopped at the
        // failing page and asked nothing beyond.
        m_aloneUntil = std::max(
            m_aloneUntil, m_asked.way == Way::Direct ? at + n : std::min(at + n, goodEnd + kAloneSectors));
        return;
    }
    Lose(m_pos, failingEnd - m_pos);
    if (m_stretch.failed == 0) m_stretch.since = m_askedAt;
    m_stretch.failed += failingEnd - m_pos;
    ++m_stretch.reads;
    m_stretch.end = failingEnd;
    m_pos = failingEnd;
}

void ReadSplit::Stop(bool skipFailed) {
    if (m_back) {
        // What was read back stays read, and so does the piece the skip landed on; the rest of it is given
        // up.
        const BackRead b = *m_back;
        m_back.reset();
        Lose(*m_skipped, b.edge - *m_skipped);
        m_pos = b.landing + b.landingCount;
    } else if (m_skipped) {
        if (skipFailed)
            Lose(*m_skipped, m_pos - *m_skipped);
        else
            m_pos = *m_skipped;  // nothing of the skip was asked
    }
    m_skipped.reset();
    m_stopped = true;
}

}  // namespace storage
