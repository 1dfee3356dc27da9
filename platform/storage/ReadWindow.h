#pragma once
// ReadWindow: how far ahead of a pass the device is asked, told by what the device is doing.
//
// A device with requests in flight is read at its throughput however long each request takes to answer;
// one asked a request at a time is read at one request per round trip. So while the device answers, the
// window grows. What is asked cannot be taken back: a stop waits for it (a disk's last close waits for
// what was asked of it), and a device that turns to failing sectors fails each request asked of it
// slowly. So at the first read that fails, or that does not answer in time, the window falls to nothing,
// and to the least once a read answers again; it grows back only while reads answer in time.
//
// An image is read through the page cache, and asked ahead of the reader: the window doubles with each
// read that answers in time, up to kMostBytes and its bound, and never beyond what the device delivers
// in half a second.
//
// A disk is read past the page cache, as requests in flight side by side: as many of kLeastBytes as the
// window holds (Requests()), and where it holds more than kMostRequests, that many larger ones
// (RequestBytes()): each request costs the device, the kernel and the pass a round trip whatever its size
// (8 MiB asked as 16 requests rather than 64 is read in three quarters of the time from a disk behind a
// loop device). A pass begins with eight requests asked at once: the first answer tells what a request takes
// alone, the next what one takes with two in flight, and those asked with more than four in flight what one
// takes with eight, the level the window grows to next where two took about the same time as one: a device
// with latency is measured through both levels in one round trip of it, and one that serves a request at a
// time has six more in its queue for that round trip. The window grows only while that pays: while the
// requests, with twice as much in flight, answer within 4/3 of the time they took with half as much (the
// device delivers 1.5 times as much or more: a device with latency, or one that serves requests side by
// side); where they took about the same time (within 1.15 for each doubling), the next level is one
// doubling further (four times as many, then eight), which pays where it delivers what as many doublings
// would (within 4/3 to that power of the time). Where they take more than 5/3 as long twice in a row (a
// device that serves one request at a time, whose queue only grows), the window goes back to half (after
// a level several doublings beyond the one that paid, twice that one is measured in turn, and where it
// does not pay either, back to the level that paid) and stays there, but for a try of twice as much now
// and then: a stop would wait for every request in the queue, each failing slowly on a disk that turns
// bad, for nothing gained.
// Each time is the median of a measure, from a request's ask to the moment its answer came
// (ReadHelper::Answer): an answer this process took late, on a busy machine, does not move it.
//
//   Answering  reads answer in time: the window grows up to its most
//   Slow       a read took longer than kInTime, or timed out: nothing ahead until a read answers again
//   Failing    a read failed: likewise

#include <algorithm>
#include <bit>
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
    // How many requests of kLeastBytes a pass past the page cache has in flight: the window's, at least one.
    uint32_t Requests() const { return static_cast<uint32_t>(ReadBytes() / kLeastBytes); }
    // Those are asked as kMostRequests requests at most: what one asks for (a power of two times
    // kLeastBytes).
    static constexpr uint32_t kMostRequests = 16;
    uint64_t RequestBytes() const {
        return kLeastBytes * std::bit_floor(std::max(1u, Requests() / kMostRequests));
    }

    // The window holds no more than `bytes`.
    void Bound(uint64_t bytes) { m_bound = bytes; }
    // A read of `bytes` answered after `took`.
    void Answered(uint64_t bytes, Clock::duration took);
    // A pass past the page cache begins with kOpeningRequests in flight: the first answer is what a request
    // takes alone, the next what one takes with two, the later ones what one takes with more.
    void BeginSideBySide();
    static constexpr uint32_t kOpeningRequests = 8;
    // A request of a pass past the page cache answered after `took`, asked while `inFlight` times
    // kLeastBytes (itself among them) were in flight.
    void AnsweredInFlight(Clock::duration took, uint32_t inFlight);
    // A read did not answer within its time limit.
    void TimedOut();
    // A read failed.
    void Failed();

private:
    void Fall(State state);

    State m_state = State::Answering;
    uint64_t m_ahead = kLeastBytes;
    // What the reads got since the device's pace was last measured, in what time of theirs.
    uint64_t m_measuredBytes = 0;
    Clock::duration m_measuredTime{};
    uint64_t m_paceBytes = kMostBytes;  // what the device delivers in kAheadTime, as last measured
    uint64_t m_bound = kMostBytes;
    // Past the page cache: the time a request took at the level the window grew from, the yardstick of
    // the next (seconds); the measure under way; the most requests that paid, and how many requests ago.
    double m_yardstick = 0;
    uint32_t m_aloneCount = 0;  // answers taken for the first yardstick, what a request takes alone
    bool m_opening = false;     // the requests a pass begins with are in flight: the first measure is of two
    // The time a request takes with a number in flight is measured over this many of them: few, for a
    // measure while little is in flight costs round trips of the device.
    static constexpr uint32_t kMeasureRequests = 4;
    double m_measure[kMeasureRequests] = {};
    uint32_t m_tookCount = 0;
    uint32_t m_most = 0;  // 0: not found yet
    uint32_t m_sinceMost = 0;
    bool m_paidNot = false;    // the last measure found twice the requests did not pay
    uint32_t m_doublings = 1;  // the doublings the window grew by from the level that paid
    bool m_between = false;    // a level several doublings beyond did not pay: twice that one is measured
};

}  // namespace storage
