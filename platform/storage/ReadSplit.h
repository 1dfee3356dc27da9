#pragma once
// ReadSplit: how the rest of a read whose requests stopped (one failed, or did not answer in time) is read
// again: in what pieces and in which way, what is asked again, and which sectors are given up as unreadable.
// It only decides; its reader asks the device and tells it how each piece ended. Sectors are the device's
// 512-byte sectors, counted from its start.
//
//   Answering  the pieces read: from one logical sector after a failure, each twice as large as the one
//              before, up to a whole request; once past the span of the device around the last failure
//              (kSpanSectors), the rest of the read as it was asked, through the page cache
//   Failing    a piece failed: the sectors it held from where it failed, up to 64 KiB of them, are asked
//              one logical sector at a time, so that a failing sector is asked once in a larger read and once
//              on its own; a sector that fails on its own is given up
//   Slow       a piece did not answer in time: the sectors up to the end of the span are asked one logical
//              sector at a time (a piece that held the slow sector would wait for it again), first from the
//              page cache where the late answer of a read through it may be; the piece that was given up on
//              is asked once more, which waits for the device and takes its late answer
//
// Every piece before the span's end is read past the page cache (Direct), where a failing sector fails
// alone, not the pages around it. A pass that reads past the page cache in requests of its own, each asked
// and failing on its own, needs no span: once the sectors of the request that failed are read again, it
// goes on with the requests asked after it (FailedWhole). Sectors known to fail are never asked: they are
// given up at once, and the rest of the read stops short of their span. The sectors of a piece past the
// page cache that failed, and of a request that failed whole (one of a pass's requests in flight: asked
// once already), are asked one logical sector at a time, never again in a larger piece: so that a failing
// sector is asked twice at most.
//
// A failing stretch is not read sector by sector: once 64 KiB of it failed in a row, or two or more of its
// reads failed and took 3 s from the first, the reader skips ahead, 64 KiB and each time twice as far (up
// to 64 MiB); where a skip lands on a sector that reads, the stretch's end is found by reading back from
// there, twice as far with each piece that reads, for 3 s at most. The skipped sectors that were not read
// back are given up. A read that starts where the stretch went on goes on with it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace storage {

class ReadSplit {
public:
    using Clock = std::chrono::steady_clock;
    enum class State { Answering, Slow, Failing };
    // How a piece is asked for: as the read was (the rest of it), from the page cache alone (a late answer;
    // whatever is not there is refused), or past the page cache.
    enum class Way { Rest, Cached, Direct };
    // How the requests of the read stopped; FailedWhole: one of a pass's requests past the page cache
    // failed.
    enum class Start { KnownBad, Failed, FailedWhole, Slow };

    // 2 MiB: the largest page the page cache holds a device in.
    static constexpr uint64_t kSpanSectors = 4096;
    // Where nothing reads ahead, the page cache reads in pages of 4 KiB.
    static constexpr uint64_t kPageSectors = 8;
    // How far past where a piece failed its sectors are asked one at a time (bad sectors come in clusters;
    // further on, the pieces grow again).
    static constexpr uint64_t kAloneSectors = 128;
    static constexpr uint64_t kStretchSectorsBeforeSkip = 128;
    static constexpr uint64_t kFirstSkipSectors = 128;
    static constexpr uint64_t kLongestSkipSectors = uint64_t{1} << 17;
    static constexpr auto kStretchBudget = std::chrono::seconds(3);

    // What to do next.
    struct Step {
        enum class Kind {
            Ask,   // read [first, first + count) as `way` says, then tell how it ended
            Lost,  // give [first, first + count) up as failed: the device failed it, or it was skipped
            Done,  // the read is over
        };
        Kind kind = Kind::Done;
        uint64_t first = 0;
        uint64_t count = 0;
        Way way = Way::Direct;
    };
    // How an asked piece ended.
    struct Outcome {
        bool ok = false;
        uint64_t goodSectors = 0;  // read before it stopped
        bool timedOut = false;     // it did not answer in time
        bool givenUp = false;      // ... and was given up on: it may still answer
    };
    // The first run of sectors known to fail that overlaps [from, to): [first, end).
    struct Run {
        uint64_t first = 0;
        uint64_t end = 0;
    };
    using KnownBad = std::function<std::optional<Run>(uint64_t from, uint64_t to)>;

    // `unit`: the device's logical sector; `request`: the most one piece asks (both in 512-byte sectors).
    ReadSplit(uint64_t unit = 1, uint64_t request = 2048);
    void SetDevice(uint64_t unit, uint64_t request);
    // Forgets the failing stretch (a new open of the device).
    void Reset() { m_stretch = {}; }
    // Whether a read that starts at `first` goes on in the failing stretch: it is then read as this says
    // from its first sector.
    bool GoesOn(uint64_t first) const { return m_stretch.failed != 0 && first == m_stretch.end; }

    // A read of [.., end) whose requests stopped at `from`, as `start` says.
    void Begin(uint64_t from, uint64_t end, Start start);
    // The next step; `knownBad` tells the sectors known to fail, `askedOnce` those of requests that failed
    // whole.
    Step Next(const KnownBad& knownBad, const KnownBad& askedOnce, Clock::time_point now);
    // How the piece of the last Ask ended.
    void Took(const Outcome& outcome, Clock::time_point now);
    // The read ends short (a stop, a device that is gone or does not answer): Next hands out what is still
    // to be given up as failed, then Done; the rest of the read, from Pos(), was not read. `skipFailed`:
    // the sectors skipped over in a failing stretch and not asked count as failed (the device failed the
    // piece where the skip landed), else as not read.
    void Stop(bool skipFailed);
    // Where the read is: the unread rest starts here once it is stopped.
    uint64_t Pos() const { return m_pos; }
    State Now() const;

private:
    uint64_t SpanStart(uint64_t sector) const { return sector / kSpanSectors * kSpanSectors; }
    void PastFailure(uint64_t sector);
    void Lose(uint64_t first, uint64_t count);
    void EndBackRead();

    uint64_t m_unit = 1;
    uint64_t m_request = 2048;

    // The read.
    uint64_t m_pos = 0;
    uint64_t m_end = 0;
    uint64_t m_piece = 1;               // the next piece, while the pieces grow
    bool m_slow = false;                // a piece did not answer in time
    bool m_cached = false;              // its late answer may be in the page cache
    bool m_requestsGoOn = false;        // the rest is the pass's requests past the page cache (FailedWhole)
    uint64_t m_aloneUntil = 0;          // sectors before it that a failed piece held are asked one at a time
    uint64_t m_directUntil = 0;         // pieces before it are read past the page cache
    uint64_t m_waitedAt = ~0ull;        // the sector whose given-up piece was asked once more
    std::optional<uint64_t> m_skipped;  // where the last skip started, while it is not settled
    std::deque<Step> m_lost;            // Lost steps to hand out first
    bool m_stopped = false;

    // The piece asked last.
    Step m_asked;
    Clock::time_point m_askedAt{};

    // Reading back from where a skip landed: the landing piece, where the sectors read back begin, how far
    // the next piece reaches back, and since when.
    struct BackRead {
        uint64_t landing = 0;
        uint64_t landingCount = 0;
        uint64_t edge = 0;
        uint64_t back = 0;
        Clock::time_point since{};
    };
    std::optional<BackRead> m_back;

    // The failing stretch being read: where the sectors that failed in a row end, how many they are, how many
    // reads failed, since when, and how far the last skip over it went.
    struct Stretch {
        uint64_t end = ~0ull;
        uint64_t failed = 0;
        uint32_t reads = 0;
        Clock::time_point since{};
        uint64_t skip = 0;
    };
    Stretch m_stretch;
};

}  // namespace storage
