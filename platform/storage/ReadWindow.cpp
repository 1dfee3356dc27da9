#include "storage/ReadWindow.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace storage {

namespace {

// The pace is measured over this much of the reads, or over kAheadTime of them, whichever comes first,
// so that one read from the page cache does not count as the device's speed.
constexpr uint64_t kMeasureBytes = 32ull << 20;
// Twice the requests in flight pay where each takes no longer than kPays times what it took with half as
// many: the device then delivers 1.5 times as much in the same time, or more. Where each takes longer than
// kPaysNot times as long (the device delivers less than 1.2 times as much), they do not; in between, the
// window stays and is measured again.
constexpr double kPays = 4.0 / 3.0;
constexpr double kPaysNot = 5.0 / 3.0;
// Where twice the requests took no longer than this, the device is far from its most.
constexpr double kFar = 1.15;
// The first yardstick, what a request takes alone: the lesser of the first two answers, with one request
// in flight or of the two a pass begins with (the first of requests asked at once is served as if alone).
constexpr uint32_t kAloneRequests = 2;
// Where twice the requests did not pay (twice in a row: one measure may be wrong, a device that answers
// slowly at first, a busy machine), twice as many are tried again after as many round trips of the
// window, and as many requests at least: soon, for a small window costs a device with latency most of its
// throughput, and a try costs a serial device one request more in flight for a moment.
constexpr uint32_t kTryAgainRoundTrips = 8;
constexpr uint32_t kTryAgainRequests = 32;

double Power(double base, uint32_t exponent) {
    double power = 1;
    while (exponent-- != 0) power *= base;
    return power;
}

}  // namespace

void ReadWindow::Answered(uint64_t bytes, Clock::duration took) {
    if (took > kInTime) {
        TimedOut();
        return;
    }
    m_measuredBytes += bytes;
    m_measuredTime += took;
    if (m_measuredTime >= kAheadTime || m_measuredBytes >= kMeasureBytes) {
        const double seconds = std::chrono::duration<double>(m_measuredTime).count();
        const double pace = seconds > 0 ? static_cast<double>(m_measuredBytes) / seconds *
                                              std::chrono::duration<double>(kAheadTime).count()
                                        : static_cast<double>(kMostBytes);
        m_paceBytes = static_cast<uint64_t>(std::min(pace, static_cast<double>(kMostBytes)));
        m_measuredBytes = 0;
        m_measuredTime = {};
    }
    const uint64_t most = std::clamp(std::min(m_paceBytes, m_bound), kLeastBytes, kMostBytes);
    m_ahead = m_state == State::Answering ? std::min(std::max(m_ahead, kLeastBytes / 2) * 2, most)
                                          : kLeastBytes;
    m_state = State::Answering;
}

void ReadWindow::BeginSideBySide() {
    if (m_state != State::Answering || m_aloneCount != 0) return;
    m_opening = m_bound >= kOpeningRequests * kLeastBytes;
    m_ahead = m_opening ? kOpeningRequests * kLeastBytes : std::min(2 * kLeastBytes, m_bound);
}

void ReadWindow::AnsweredInFlight(Clock::duration took, uint32_t inFlight) {
    if (took > kInTime) {
        TimedOut();
        return;
    }
    if (m_state != State::Answering) {
        m_state = State::Answering;
        m_ahead = kLeastBytes;
        return;
    }
    uint32_t requests = Requests();
    const uint32_t roundTrip = std::min(requests, kMostRequests);  // answers of a round trip of the window
    const uint64_t most = std::clamp(m_bound, kLeastBytes, kMostBytes);
    const double seconds = std::chrono::duration<double>(took).count();
    // The try: twice the requests, measured against what the window took meanwhile (never against an
    // older measure of fewer, which a device slower than it was would fail, and the window would shrink
    // for nothing).
    if (m_most != 0 && ++m_sinceMost >= std::max(kTryAgainRequests, kTryAgainRoundTrips * roundTrip)) {
        m_most = 0;
        m_tookCount = 0;
        m_paidNot = false;
        m_ahead = std::min(uint64_t{requests} * 2 * kLeastBytes, most);
        return;
    }
    double measured;       // what a request takes with this many in flight
    bool opening = false;  // the first measure, of the two a pass began with
    if (m_aloneCount < kAloneRequests) {
        // The first yardstick: what a request takes alone, the lesser of the first answers.
        const double before = m_yardstick;
        m_yardstick = m_aloneCount++ == 0 ? seconds : std::min(m_yardstick, seconds);
        if (requests == 1) {
            if (m_aloneCount == kAloneRequests) m_ahead = std::min(2 * kLeastBytes, most);
            return;
        }
        // Of the requests a pass begins with, asked at once, the first is served as if alone, the next with
        // two in flight. So the greater of the first two answers is the first measure, of two requests; those
        // asked with more than half the opening in flight measure the next level where it is the opening's.
        if (m_aloneCount < kAloneRequests) return;
        measured = std::max(before, seconds);
        opening = std::exchange(m_opening, false);
        if (opening) requests = 2;
    } else {
        // Measured while more than half the window is in flight: a request asked with fewer waits less.
        // Those asked at once as the window grew count from there on, so that a measure takes one round
        // trip of the device rather than two; none asked before it grew (with half of it in flight, after
        // a doubling) or before it shrank.
        if (inFlight * 2 <= requests || inFlight > requests) return;
        m_measure[m_tookCount] = seconds;
        if (++m_tookCount < kMeasureRequests) return;
        // The median time of the measure is what a request takes: answers this process took late (a busy
        // machine) do not move it while they are fewer than half, and it grows with what waits in the
        // device's queue, as the least time, which the first request of a burst takes, does not.
        double* const middle = m_measure + (m_tookCount - 1) / 2;
        std::nth_element(m_measure, middle, m_measure + m_tookCount);
        m_tookCount = 0;
        measured = *middle;
        if (m_most != 0) {
            m_yardstick = measured;  // what the window takes meanwhile, the try's yardstick
            return;
        }
    }
    // A level the window grew to by several doublings at once pays where it delivers what as many
    // doublings that pay would (within kPays to that power of the time); where it does not, twice the
    // level that paid is measured.
    const double ratio = measured / m_yardstick;
    const bool pays = ratio <= Power(kPays, m_doublings);
    const bool paysNot = !pays && (m_doublings > 1 || ratio > kPaysNot);
    if (pays && m_between) {
        // Between the level that paid and the level beyond it that did not: the most.
        m_most = requests;
        m_sinceMost = 0;
        m_between = false;
    } else if (pays) {
        // Where the level took about the same time as the one it grew from (within kFar for each
        // doubling), the device is far from its most: the next level is one doubling further again (four
        // times as many, then eight).
        m_yardstick = measured;
        const bool far = ratio <= Power(kFar, m_doublings);
        const uint32_t furthest = static_cast<uint32_t>(most / kLeastBytes);
        const uint32_t grown =
            std::max(requests, std::min(requests << (far ? m_doublings + 1 : 1), furthest));
        m_ahead = uint64_t{grown} * kLeastBytes;
        m_doublings = std::max(1u, static_cast<uint32_t>(std::bit_width(grown / requests)) - 1);
    } else if (paysNot && m_paidNot) {
        // Half as many. After a level several doublings beyond the one that paid, twice that one, measured
        // against it in turn: the window stays there where it pays, and goes back to the level that paid
        // where not.
        m_between = m_doublings > 1;
        m_ahead = uint64_t{m_between ? requests >> (m_doublings - 1) : requests / 2} * kLeastBytes;
        if (!m_between) {
            m_most = requests / 2;
            m_sinceMost = 0;
        }
        m_doublings = 1;
        m_paidNot = false;
        return;
    }
    m_paidNot = paysNot && m_most == 0;
    // Where two did not pay, the window is two, as for a pass that began with two.
    if (opening && !pays) m_ahead = uint64_t{requests} * kLeastBytes;
}

void ReadWindow::TimedOut() {
    Fall(State::Slow);
}

void ReadWindow::Failed() {
    Fall(State::Failing);
}

void ReadWindow::Fall(State state) {
    m_state = state;
    m_ahead = 0;
    m_measuredBytes = 0;
    m_measuredTime = {};
    m_yardstick = 0;
    m_aloneCount = 0;
    m_opening = false;
    m_tookCount = 0;
    m_doublings = 1;
    m_between = false;
    m_most = 0;
    m_paidNot = false;
}

}  // namespace storage
