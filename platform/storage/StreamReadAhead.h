#pragma once
// StreamReadAhead: how a pass that reads a device or an image once, in order (the scan's blocks), uses the
// page cache.
//
// Read through the page cache as any other read, a pass over a whole disk would push every other program's
// cached files out of memory, and leave the disk's data there instead. So a pass reads through a descriptor
// of its own with the kernel's read-ahead off, and reads ahead itself: every page in a window ahead of the
// reader that is not in the page cache is asked for at once (so that the device has many requests in
// flight), and remembered as the pass's own. As soon as the reader is past such a range, it is dropped from
// the cache again. Pages that were cached before the pass came by are read from the cache and left there.
// The pass thus leaves the page cache as it found it, and what it adds at any time is bounded by the window.
//
// What is asked ahead cannot be taken back: a device works through it before anything asked later, and a
// disk's last close waits for it. So the window holds what the device delivers in a quarter of a second, as
// measured while the pass reads (at least 128 KiB, at most 256 KiB: a device that turns to failing sectors
// right after the window was asked fails each of its requests slowly, and a stop waits for all of them),
// and the pass reads no more than that at a time: a slow device has little asked
// ahead of it at any time, a stop waits for little, and a failing one is asked nothing ahead after a
// failure until the pass reads again. The caller bounds it too (a region known to fail is never asked).
//
// Where the cache cannot be asked which pages it holds (a device that cannot be mapped), or a descriptor of
// its own cannot be had, the pass reads through the shared descriptor as any other read does.
//
// Used by one thread at a time (the timed reader's worker).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "storage/SourceAnswers.h"

namespace storage {

class FileHandle;

class StreamReadAhead {
public:
    // How far ahead of the reader pages are asked for at most, and in how large steps.
    static constexpr uint64_t kWindowBytes = 256ull << 10;
    static constexpr uint64_t kLeastBytes = 128ull << 10;  // the least it asks ahead, and reads at a time
    static constexpr uint64_t kStepBytes = 4ull << 20;

    explicit StreamReadAhead(const FileHandle& file);
    ~StreamReadAhead();  // drops whatever the pass still holds
    StreamReadAhead(const StreamReadAhead&) = delete;
    StreamReadAhead& operator=(const StreamReadAhead&) = delete;

    // The descriptor the pass reads from.
    int Fd() const { return m_fd; }
    // Whether the pass reads ahead and drops behind (false: a plain read through the shared descriptor).
    bool Managed() const { return m_managed; }
    // How much the pass reads at a time: what the device delivers in a quarter of a second.
    uint64_t ReadBytes() const { return std::max(m_window, kLeastBytes); }

    // A run of the pass starts at offset and reads ahead no further than aheadUntil: what lies behind it
    // is dropped; a run that does not continue where the last one left off (a jump, or a retry of the same
    // range) starts the window anew there.
    void Begin(uint64_t offset, uint64_t aheadUntil = ~0ull);
    // How many bytes from offset on (at most length) are in the page cache already, read completely: what a
    // pass may take from the cache without a read that could start the kernel's own read-ahead on a shared
    // descriptor (which would bring in pages the pass does not know as its own, and never drops).
    static uint64_t CachedPrefix(int fd, uint64_t offset, uint64_t length);

    // Before a read at offset: asks for the uncached pages up to the window's end.
    void Ahead(uint64_t offset);
    // After the reader got as far as offset, having read `bytes` in `took`: drops the pass's own ranges
    // that lie wholly before it, and measures how fast the device delivers.
    void Behind(uint64_t offset, uint64_t bytes = 0, std::chrono::steady_clock::duration took = {});
    // A read of the pass failed or did not answer in time: the device has bad or slow sectors. Nothing more
    // is asked ahead until the pass has read again, and then from one request on; what was asked before is
    // not asked again. A request to read ahead that meets a bad sector fails whole, and the pass then reads
    // its pages itself; so from now on the pass asks in pieces of 128 KiB, of which a failing sector spoils
    // less.
    void Failed();

    // Forgets what the pass brought into the page cache without dropping it: a read that came late
    // leaves its pages to the reader that gave up on it.
    void LeaveCached();

private:
    // Asks for the pages of [begin, end) that are not in the page cache.
    void Request(uint64_t begin, uint64_t end);
    void Drop(const std::deque<std::pair<uint64_t, uint64_t>>& ranges) const;
    void DropAll();

    int m_fd = -1;
    SourceKey m_source;
    bool m_ownFd = false;
    bool m_managed = false;
    uint64_t m_end = 0;             // size of the device or image
    uint64_t m_reader = 0;          // where the reader is
    uint64_t m_requested = 0;       // the window is asked for up to here
    uint64_t m_leftUntil = 0;       // m_left is dropped once more when the reader gets here
    uint64_t m_aheadUntil = ~0ull;  // the caller's bound of this run
    uint64_t m_window = 0;          // how far ahead of the reader it asks now
    // What the reader got since the device was last measured, and in what time.
    uint64_t m_measuredBytes = 0;
    std::chrono::steady_clock::duration m_measuredTime{};
    uint64_t m_pageSize = 4096;
    uint64_t m_pieceBytes = 128 * 1024;                // what one request to read ahead asks for
    std::deque<std::pair<uint64_t, uint64_t>> m_own;   // ranges the pass brought into the cache, in order
    std::deque<std::pair<uint64_t, uint64_t>> m_left;  // ranges left behind by a jump, dropped once more
    std::vector<unsigned char> m_residency;            // one step's answer of the cache
};

}  // namespace storage
