#pragma once
// StreamReadAhead: how a pass that reads a device or an image once, in order (the scan's blocks), uses the
// page cache.
//
// Read through the page cache as any other read, a pass over a whole disk would push every other program's
// cached files out of memory, and leave the disk's data there instead. So a pass reads through a descriptor
// of its own with the kernel's read-ahead off, and reads ahead itself, as far as its ReadWindow says.
//
// Every page the pass brings into the page cache is its own and is dropped as soon as the reader is past
// it; pages that were cached before the pass came by are read from the cache and left there. Which is
// which is told by a look at the page cache well ahead of the reader, before anything the pass does could
// have brought the page in: a page not cached then is the pass's own, whoever reads it in afterwards (the
// pass's request ahead, its own read, or the kernel's read-ahead on another descriptor of the same file,
// which a read of a page it marked starts, and which reaches a few times the device's read-ahead beyond
// it). So the pass leaves the page cache as it found it, and what it adds at any time is bounded by how
// far ahead it looks (kMostHeldBytes).
//
// A disk is read past the page cache instead (O_DIRECT), where it allows that: nothing the pass reads
// enters the page cache, and the pass keeps the window's requests in flight side by side (asynchronous
// requests of ReadWindow::kLeastBytes each, from one run of the pass to the next), however long each
// takes to answer. Each request is exactly
// what the device is asked, and answers on its own: where one fails, that request alone is known to hold
// the failing sectors, and no sector was asked twice on the way (as the page cache asks again for the
// page of a failed read ahead). A run that is not whole logical sectors of the disk is read through the
// page cache as any other read.
//
// The caller bounds what is asked ahead too (a region known to fail is never asked).
//
// Where the cache cannot be asked which pages it holds (a device that cannot be mapped), or a descriptor of
// its own cannot be had, the pass reads through the shared descriptor as any other read does.
//
// Used by one thread at a time (the timed reader's worker).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "storage/ReadWindow.h"
#include "storage/SourceAnswers.h"

namespace storage {

class FileHandle;

class StreamReadAhead {
public:
    // In what steps the page cache is looked at and what the pass brought in is dropped.
    static constexpr uint64_t kStepBytes = 4ull << 20;
    // How far beyond what it asks for the pass looks at the page cache at most: a few times the device's
    // read-ahead, which the kernel's read-ahead on another descriptor of the file may reach.
    static constexpr uint64_t kMostLookBeyondBytes = 64ull << 20;
    // The most the pass holds in the page cache at any time: what lies between a step behind the reader
    // and how far it looked ahead.
    static constexpr uint64_t kMostHeldBytes =
        kStepBytes + ReadWindow::kMostBytes + kMostLookBeyondBytes + 2 * kStepBytes;

    explicit StreamReadAhead(const FileHandle& file);
    ~StreamReadAhead();  // drops whatever the pass still holds
    StreamReadAhead(const StreamReadAhead&) = delete;
    StreamReadAhead& operator=(const StreamReadAhead&) = delete;

    // The descriptor the pass reads from.
    int Fd() const { return m_fd; }
    // Whether the pass reads ahead and drops behind (false: a plain read through the shared descriptor).
    bool Managed() const { return m_managed; }
    // How much the pass reads at a time.
    uint64_t ReadBytes() const { return m_window.ReadBytes(); }
    const ReadWindow& Window() const { return m_window; }

    // A run of the pass starts at offset and reads ahead no further than aheadUntil: what lies behind it
    // is dropped; a run that does not continue where the last one left off (a jump, or a retry of the same
    // range) starts anew there.
    void Begin(uint64_t offset, uint64_t aheadUntil = ~0ull);
    // How many bytes from offset on (at most length) are in the page cache already, read completely: what a
    // pass may take from the cache without a read that could start the kernel's own read-ahead on a shared
    // descriptor.
    static uint64_t CachedPrefix(int fd, uint64_t offset, uint64_t length);

    // Before a read of `length` bytes at offset: looks at the page cache ahead, and asks for the pass's own
    // pages up to the window's end.
    void Ahead(uint64_t offset, uint64_t length);
    // After the reader got as far as offset, having read `bytes` in `took`: drops the pass's own ranges
    // that lie wholly before it, and tells the window how the device answered.
    void Behind(uint64_t offset, uint64_t bytes = 0, std::chrono::steady_clock::duration took = {});
    // A read of the pass failed, or did not answer in time (timedOut): nothing more is asked ahead until
    // the pass has read again, and then little (ReadWindow.h); what was asked before is not asked again. A
    // request to read ahead that meets a bad sector fails whole, and the pass then reads its pages itself;
    // so from now on the pass asks in pieces of 128 KiB, of which a failing sector spoils less.
    void Failed(bool timedOut);

    // Whether a run of `length` bytes at offset is read past the page cache (ReadDirect).
    bool ReadsDirect(uint64_t offset, uint64_t length) const;
    // Where a run past the page cache hands what it read on to its reader: bytes are counted from the
    // run's start, and the ring holds them at their count modulo its size.
    struct Ring {
        std::byte* data;
        size_t size;
        // Waits until the ring may be written up to upTo; false: it may not, and the run was cancelled.
        std::function<bool(uint64_t upTo)> waitRoom;
        std::function<void(uint64_t bytes)> produced;  // the run is read without a gap up to bytes
        std::function<bool()> cancelled;
    };
    struct DirectRun {
        uint64_t bytes = 0;  // read without a gap from the run's start
        int error = 0;       // errno of the first request that failed; 0 with bytes short: the device's end
        ByteRange failedAt;  // that request
        std::chrono::steady_clock::duration failedAfter{};  // how long it took
        bool cancelled = false;
    };
    // Reads a run past the page cache, keeping the window's requests in flight, also beyond the run's end
    // (up to where Begin bounds the pass), so that a run that goes on where the last one ended finds them
    // under way. Ends at the first request that fails (the stream goes on past it: a run that starts where
    // it ends, or where this run ends inside it, goes on with the requests asked after it), or at a cancel
    // once the request under way answered.
    DirectRun ReadDirect(uint64_t offset, uint64_t length, const Ring& ring);

    // A request past the page cache that answered only after ReadWindow::kInTime is kept while the program
    // runs (the last kKeptRequests of them in all; the export after a scan opens the disk anew): a later
    // read of its bytes, by any reader of the source, takes them from here rather than wait for the device
    // again, as it would take a late answer from the page cache; never for another medium under the same
    // device number (a disk swapped for another). Copies into dst the bytes of [offset, offset + length)
    // of the file's disk that one of them holds, and says which (none: length 0). Costs nothing while none
    // is kept.
    static constexpr size_t kKeptRequests = 16;
    static ByteRange TakeKept(const FileHandle& file, void* dst, uint64_t offset, uint64_t length);

    // Forgets what the pass brought into the page cache without dropping it: a read that came late
    // leaves its pages to the reader that gave up on it.
    void LeaveCached();

private:
    // Looks at the page cache over [m_looked, end): the pages it does not hold become the pass's own.
    void Look(uint64_t end);
    // Asks for the pass's own pages over [m_requested, end).
    void Request(uint64_t end);
    void Drop(const std::deque<std::pair<uint64_t, uint64_t>>& ranges) const;
    void DropAll();

    int m_fd = -1;
    struct Direct;
    std::unique_ptr<Direct> m_direct;  // the requests of a pass past the page cache, for a disk
    SourceKey m_source;
    bool m_ownFd = false;
    bool m_managed = false;
    bool m_blockDevice = false;
    uint64_t m_end = 0;             // size of the device or image
    uint64_t m_reader = 0;          // where the reader is
    uint64_t m_looked = 0;          // the page cache was looked at up to here
    uint64_t m_requested = 0;       // the pass's own pages were asked for up to here
    uint64_t m_leftUntil = 0;       // m_left is dropped once more when the reader gets here
    uint64_t m_aheadUntil = ~0ull;  // the caller's bound of this run
    uint64_t m_lookBeyond = 0;      // how far beyond the window the pass looks
    ReadWindow m_window;
    uint64_t m_pageSize = 4096;
    uint64_t m_pieceBytes = 128 * 1024;                // what one request to read ahead asks for
    std::deque<std::pair<uint64_t, uint64_t>> m_own;   // ranges the pass brings into the cache, in order
    std::deque<std::pair<uint64_t, uint64_t>> m_left;  // ranges left behind by a jump, dropped once more
    std::vector<unsigned char> m_residency;            // one step's answer of the cache
};

}  // namespace storage
