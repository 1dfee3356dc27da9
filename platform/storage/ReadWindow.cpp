#include "storage/ReadWindow.h"

#include <algorithm>

namespace storage {

namespace {

// The pace is measured over this much of the reads, or over kAheadTime of them, whichever comes first,
// so that one read from the page cache does not count as the device's speed.
constexpr uint64_t kMeasureBytes = 32ull << 20;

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

void ReadWindow::TimedOut() {
    m_state = State::Slow;
    m_ahead = 0;
    m_measuredBytes = 0;
    m_measuredTime = {};
}

void ReadWindow::Failed() {
    m_state = State::Failing;
    m_ahead = 0;
    m_measuredBytes = 0;
    m_measuredTime = {};
}

}  // namespace storage
