#pragma once
// ReadWindow: how far ahead of a pass the device is asked, told by what the device is doing.
//
// A device with requests in flight is read at its throughput however long each request takes to answer;
// one asked a request at a time is read at one request per round trip. So while the device answers, the
// window grows, doubling with each read that answers in time, up to kMostBytes and two of the device's
// largest requests, and never beyond what the device delivers in half a second: that is what a stop may
// have to wait for (a disk's last close waits for what was asked of it), and a device that turns to
// failing sectors fails each request asked of it slowly, whatever its size.
//
// What is asked cannot be taken back. So at the first read that fails, or that does not answer in time,
// the window falls to nothing, and to the least once a read answers again; it grows back only while reads
// answer in time.
//
//   Answering  reads answer in time: the window grows up to its most
//   Slow       a read took longer than kInTime, or timed out: nothing ahead until a read answers again
//   Failing    a read failed: likewise

#include <chrono>
#include <cstdint>

namespace storage {

class ReadWindow {
public:
    using Clock = std::chrono::steady_clock;
    enum class State { Answering, Slow, Failing };

    static constexpr uint64_t kLeastBytes = 128ull << 10;
    static constexpr uint64_t kMostBytes = 8ull << 20;
    // A read of the pass that takes longer than this did not answer in time.
    static constexpr auto kInTime = std::chrono::milliseconds(500);
    // The window holds no more than what the device delivers in this time.
    static constexpr auto kAheadTime = std::chrono::milliseconds(500);

    State Now() const { return m_state; }
    // How far ahead of the reader the device is asked.
    uint64_t Ahead() const { return m_ahead; }
    // How much the pass reads at a time: the window, and at least the least.
    uint64_t ReadBytes() const { return m_ahead > kLeastBytes ? m_ahead : kLeastBytes; }

    // The window holds no more than `bytes` (two of the device's largest requests).
    void Bound(uint64_t bytes) { m_bound = bytes; }
    // A read of `bytes` answered after `took`.
    void Answered(uint64_t bytes, Clock::duration took);
    // A read did not answer within its time limit.
    void TimedOut();
    // A read failed.
    void Failed();

private:
    State m_state = State::Answering;
    uint64_t m_ahead = kLeastBytes;
    // What the reads got since the device's pace was last measured, in what time of theirs.
    uint64_t m_measuredBytes = 0;
    Clock::duration m_measuredTime{};
    uint64_t m_paceBytes = kMostBytes;  // what the device delivers in kAheadTime, as last measured
    uint64_t m_bound = kMostBytes;
};

}  // namespace storage
