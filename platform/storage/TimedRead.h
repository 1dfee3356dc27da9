#pragma once
// TimedReader: reads with a time-out and a cancel, the stand-in for overlapped reads that are waited for,
// cancelled with CancelIoEx, and given up.
//
// Data of an image file on a local file system that is already in the page cache is read at once,
// straight into the caller's buffer (there is nothing to wait for; on a FUSE or network file system
// even that may wait for the daemon or the server, so everything there is read under the time limits).
// Everything else runs on a worker thread into a ring of chunks that the worker's state owns; the caller
// copies each chunk out into its own buffer as soon as it is there, while the worker reads the next one. The
// worker never touches the caller's buffer: a request that is given up leaves the ring and the descriptor to
// the worker (shared ownership), so it may finish whenever the kernel lets it, harmlessly.
//
// A read may consist of several consecutive requests (ReadSectors' requests of 2048 sectors). They are
// streamed: the worker goes on to the next request as soon as one is done, and each request is waited for
// with its own time-out from the moment the one before it completed. The worker thread and the ring are
// reused from one read to the next; a given-up request takes its worker with it.
//
// While a given-up request still waits in the kernel, its source does not answer (SourceAnswers.h): no
// read of it, by any reader, is asked beside it, so that no second thread waits beside the first; a read
// after it waits for the source to answer again, for as long as its patience allows (counted from when the
// source went quiet), and is refused once that is spent or a stop gave the request up. Once the waits were
// cut short for a stop (BoundedWait.h), a read waits a moment at most. A request that answers after its
// time limit is not wasted: what it read within its cancel wait is taken, and a reader's next read takes
// what its last given-up request read once that returns, without asking the device again for those bytes.
//
// A block device is read for exactly what is asked: the kernel's read-ahead is off on its descriptor, so
// that a read of a file's last sectors never asks for the next file's (which may be the ones that hang).
// The scan's pass reads ahead itself, within the bounds its caller sets (StreamReadAhead.h).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace storage {

class FileHandle;

struct ReadTimeouts {
    std::chrono::milliseconds wait;        // for the request to complete
    std::chrono::milliseconds cancelWait;  // for it to finish after the cancel, before it is given up
    // How long after its source went quiet (a request given up on still waits in the kernel) the read
    // waits for it to answer again before it is refused; 0: as long as `wait`.
    std::chrono::milliseconds quiet{0};
};

// How a read uses the page cache.
enum class ReadCaching {
    Keep,       // small or scattered reads (file-system structures, file data): cached, as any file read is
    Stream,     // consecutive reads of one pass over the device (the scan's blocks): read ahead, and what the
                // pass brought into the page cache is dropped again behind it (StreamReadAhead.h)
    CacheOnly,  // only what the page cache holds whole, never asking the device: a read of anything else is
                // refused (kNotReady) at once. For the late answer of a read that was given up.
    Direct,     // past the page cache where the device allows it (a block device, O_DIRECT), so that a sector
                // that fails fails alone and not the pages around it: for reading a failing stretch again.
                // Offset, length and the caller's alignment must be whole logical sectors of the device.
};

// Cuts short the reads under way, from any thread: a read waiting for its request when CutShort is
// called (or CutWaitsShort, BoundedWait.h) cancels it as though it had timed out, and gives it a moment
// (not the cancel wait) to end. For a stop: once it is asked for, nothing waits for a source that does
// not answer (a disk that hangs, a FUSE daemon that is stopped), and a source that has not ended the
// request by then is asked nothing more until it does: every later read of it fails at once. Reads of
// sources that answer go on as usual afterwards.
class ReadCutter {
public:
    void CutShort() { m_cuts.fetch_add(1, std::memory_order_seq_cst); }
    uint64_t Cuts() const { return m_cuts.load(std::memory_order_seq_cst); }

private:
    std::atomic<uint64_t> m_cuts{0};
};

// The time-outs of one request, chosen by its size.
using TimeoutsForRequest = ReadTimeouts (*)(uint64_t requestBytes);

enum class ReadStatus {
    Completed,  // every request read all its bytes
    Failed,     // a request completed in time with an error or with fewer bytes than asked
    Refused,    // a request was refused, never started (kTimeout: its source did not answer again in time)
    Cancelled,  // a request timed out, was cancelled and finished within the cancel wait short of its
                // end (what it read by then is in `bytes`): failed
    GivenUp,    // a request timed out and did not finish within the cancel wait
};

struct ReadResult {
    ReadStatus status = ReadStatus::Refused;
    uint32_t error = 0;           // Windows error code the failing request completed or was refused with
    uint64_t bytes = 0;           // bytes the requests read before they stopped
    uint64_t completedBytes = 0;  // bytes of the requests that completed, all of them in the caller's buffer
    bool Ok() const { return status == ReadStatus::Completed; }
};

class TimedReader {
public:
    explicit TimedReader(std::shared_ptr<const FileHandle> file);
    ~TimedReader();
    TimedReader(const TimedReader&) = delete;
    TimedReader& operator=(const TimedReader&) = delete;

    // One request of length bytes at offset. Not for concurrent use. Nothing is written into dst after
    // this returns. `cutter`, when given, may cut the wait short.
    ReadResult Read(void* dst, uint64_t offset, uint32_t length, const ReadTimeouts& timeouts,
                    const ReadCutter* cutter = nullptr, ReadCaching caching = ReadCaching::Keep);

    // length bytes at offset as consecutive requests of requestBytes (the last one holds the rest), each
    // waited for with timeoutsFor(its size); stops at the first request that does not complete. A pass
    // (ReadCaching::Stream) reads ahead no further than the byte offset aheadUntil.
    ReadResult ReadRequests(void* dst, uint64_t offset, uint64_t length, uint32_t requestBytes,
                            TimeoutsForRequest timeoutsFor, ReadCaching caching = ReadCaching::Keep,
                            const ReadCutter* cutter = nullptr, uint64_t aheadUntil = ~0ull);

private:
    struct Shared;
    ReadResult Run(void* dst, uint64_t offset, uint64_t length, uint64_t requestBytes,
                   TimeoutsForRequest timeoutsFor, const ReadTimeouts& fixed, ReadCaching caching,
                   const ReadCutter* cutter, uint64_t aheadUntil);
    bool StartWorker();
    void StopWorker();
    void Abandon(bool forStop);
    // Copies the late answer of the request given up last, where it holds [offset, offset + length) from
    // its start; how many bytes it held. *error: the request failed right after them.
    uint64_t TakeLateAnswer(std::byte* out, uint64_t offset, uint64_t length, uint32_t* error) const;

    std::shared_ptr<const FileHandle> m_file;
    std::shared_ptr<Shared> m_shared;  // null until the first read, and after a request was given up
    std::thread m_thread;
    // The last request given up, kept for its late answer once its worker is done (the run it was).
    std::shared_ptr<Shared> m_late;
    uint64_t m_lateRun = 0;
    bool m_cachedReads;  // cached data is read directly: an image file on a local file system whose
                         // requests never timed out
};

}  // namespace storage
