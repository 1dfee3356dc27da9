#include "storage/ReadWindow.h"

#include <algorithm>
#include <iterator>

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
// With one request in flight the measure only tells what a request takes alone, the yardstick of the
// next (twice as many are tried whatever it found): the lesser of two answers.
constexpr uint32_t kAloneRequests = 2;
// Where twice the requests did not pay (twice in a row: one measure may be wrong, a device that answers
// slowly at first, a busy machine), twice as many are tried again after as many round trips of the
// window, and as many requests at least: soon, for a small window costs a device with latency most of its
// throughput, and a try costs a serial device one request more in flight for a moment.
constexpr uint32_t kTryAgainRoundTrips = 8;
constexpr uint32_t kTryAgainRequests = 32;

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
    const uint32_t requests = Requests();
    const uint32_t roundTrip = std::min(requests, kMostRequests);  // answers of a round trip of the window
    const uint64_t most = std::clamp(m_bound, kLeastBytes, kMostBytes);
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
    // Measured while the window is nearly full: a request asked with fewer in flight waits less. The last
    // quarter of those asked as the window fills after it grew count, so that a measure takes about one
    // round trip of the device rather than two; none asked before it shrank.
    if (inFlight * 4 < requests * 3 || inFlight > requests) return;
    m_measure[m_tookCount] = std::chrono::duration<double>(took).count();
    if (++m_tookCount < (requests == 1 ? kAloneRequests : kMeasureRequests)) return;
    // The median time of the measure is what a request takes: answers this process took late (a busy
    // machine) do not move it while they are fewer than half, and it grows with what waits in the device's
    // queue, as the least time, which the first request of a burst takes, does not.
    double* const middle = m_measure + (m_tookCount - 1) / 2;
    std::nth_element(m_measure, middle, m_measure + m_tookCount);
    size_t i = 0;
    while ((2u << i) <= requests && i + 1 < std::size(m_took)) ++i;
    m_took[i] = *middle;
    m_tookCount = 0;
    if (m_most != 0) return;
    const bool pays = i == 0 || m_took[i] <= kPays * m_took[i - 1];
    const bool paysNot = !pays && m_took[i] > kPaysNot * m_took[i - 1];
    if (pays) {
        m_ahead = std::min(uint64_t{requests} * 2 * kLeastBytes, most);
    } else if (paysNot && m_paidNot) {
        m_ahead = uint64_t{requests} / 2 * kLeastBytes;
        m_most = requests / 2;
        m_sinceMost = 0;
    }
    m_paidNot = paysNot && m_most == 0;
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
    std::fill(std::begin(m_took), std::end(m_took), 0.0);
    m_tookCount = 0;
    m_most = 0;
    m_paidNot = false;
}

}  // namespace storage
