#include "storage/TimedRead.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "storage/BoundedWait.h"
#include "storage/CachedRead.h"
#include "storage/Errors.h"
#include "storage/FaultInjection.h"
#include "storage/FileHandle.h"
#include "storage/SourceAnswers.h"
#include "storage/StreamReadAhead.h"

namespace storage {

namespace {

using Clock = std::chrono::steady_clock;

// A chunk takes microseconds from the page cache: both sides spin that long before they sleep, so that
// handing a chunk over costs no system call. A slow device costs a short spin per chunk, then sleeps.
constexpr auto kCallerSpin = std::chrono::microseconds(100);
constexpr auto kWorkerSpin = std::chrono::microseconds(200);
constexpr size_t kRingChunks = 8;
// The page cache reads a block device in pages of this size where nothing reads ahead; a read past it is
// asked in whole sectors of the device (512 bytes on most; one of 4096 fails such a read, which is then
// read through the page cache, as a disk of 4096-byte sectors is read in whole pages anyway).
constexpr uint64_t kPageBytes = 4096;
constexpr uint64_t kSectorBytes = 512;
// How often a read that may be cut short looks whether it was.
constexpr auto kCutPoll = std::chrono::milliseconds(50);
// How long a request cut short is given to end after its cancel: a source that answers ends it within a
// chunk's read; one that does not is given up on, and is asked nothing more until it answers.
constexpr auto kCutGrace = std::chrono::milliseconds(1000);
// A read that fails only after this long fails slowly (a disk retrying a weak sector): where it was of one
// sector, that sector is not asked again. One that fails sooner, or a larger one, is narrowed down to the
// sectors that fail by its reader.
constexpr auto kSlowFailure = std::chrono::seconds(8);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Chunks small enough that the ring stays in the level-2 cache: the worker's read writes into cache and
// the caller's copy reads from it, so the extra copy costs little and never a second trip to memory.
size_t ChunkBytes() {
    static const size_t chunk = [] {
        const long l2 = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
        size_t c = l2 > 0 ? static_cast<size_t>(l2) / 16 : 128 * 1024;
        c = std::clamp<size_t>(c, 32 * 1024, 256 * 1024);
        return c & ~size_t{4095};
    }();
    return chunk;
}

constexpr std::align_val_t kRingAlign{4096};
// A pass over a disk hands what it read past the page cache on through a ring of this size: a few of its
// requests, so that the worker seldom waits for the caller to take them. No more: the stage holds what is
// in flight, and memory touched for the first time is dear (ReadHelper.h). One huge page where the system
// gives it: touched first by the copies of the pass's first MiB, while the disk waits, it costs one fault,
// not one for each 4 KiB.
constexpr size_t kPassRingBytes = 16 * ReadWindow::kLeastBytes;
constexpr std::align_val_t kPassRingAlign{kPassRingBytes};

struct AlignedFree {
    std::align_val_t align = kRingAlign;
    void operator()(std::byte* p) const { ::operator delete(p, align); }
};

template <class Pred>
bool SpinFor(Pred pred, Clock::time_point until) {
    do {
        for (int i = 0; i < 64; ++i) {
            if (pred()) return true;
            CpuRelax();
        }
    } while (Clock::now() < until);
    return pred();
}

// The size of a block device, which the kernel answers without asking the device; all ones when it
// cannot be told.
uint64_t BlockDeviceBytes(int fd) {
    uint64_t bytes = 0;
    return ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? bytes : ~uint64_t{0};
}

// The logical sector size of a block device: what a read past the page cache is made of.
uint64_t LogicalSectorBytes(int fd) {
    int bytes = 0;
    return ::ioctl(fd, BLKSSZGET, &bytes) == 0 && bytes > 0 ? static_cast<uint64_t>(bytes) : kSectorBytes;
}

}  // namespace

// State shared by the caller and the worker thread; a given-up request leaves it to the worker alone.
struct TimedReader::Shared {
    explicit Shared(std::shared_ptr<const FileHandle> f)
        : file(std::move(f)),
          chunk(ChunkBytes()),
          ringSize(chunk * kRingChunks),
          ring(static_cast<std::byte*>(::operator new(ringSize, kRingAlign))) {}

    const std::shared_ptr<const FileHandle> file;
    const size_t chunk;
    size_t ringSize;  // (grown by the caller for a pass over a disk, while the worker is idle)
    std::unique_ptr<std::byte, AlignedFree> ring;

    // The run: set by the caller while the worker is idle, read by the worker after it has seen `posted`.
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t firstRequestBytes = 0;  // what is left of the request the run starts in
    uint64_t requestBytes = 0;
    ReadCaching caching = ReadCaching::Keep;
    uint64_t aheadUntil = ~0ull;  // a pass reads ahead no further

    // The pass's own descriptor and read-ahead: made by the worker at the first read of a pass.
    std::unique_ptr<StreamReadAhead> stream;
    // The outcome: set by the worker before it publishes `finished`, read by the caller after it saw it.
    uint32_t error = 0;
    bool refused = false;
    ByteRange failedAt;  // the request past the page cache that the device failed, if the run failed there

    // Written by the caller, polled by the worker; and the other way round. On separate cache lines, so
    // that one side's polling does not slow the other side's writes.
    alignas(64) std::atomic<uint64_t> posted{0};  // sequence number of the last run handed to the worker
    std::atomic<uint64_t> consumed{0};            // bytes of the run the caller has copied out of the ring
    std::atomic<bool> cancel{false};
    std::atomic<bool> callerSleeping{false};
    alignas(64) std::atomic<uint64_t> produced{0};  // bytes of the run the worker has put into the ring
    std::atomic<uint64_t> finished{0};              // sequence number of the last run the worker finished
    std::atomic<bool> workerSleeping{false};
    alignas(64) char pad[1] = {};

    std::mutex mutex;
    std::condition_variable workCv;  // worker waits for a run, or for room in the ring
    std::condition_variable doneCv;  // caller waits for data
    bool quit = false;               // under mutex
    bool abandoned = false;          // under mutex

    // Each side stores its progress, then looks whether the other sleeps; a side that goes to sleep first
    // says so, then checks again under the mutex. So either the sleeper sees the progress or is notified.
    void WakeCaller() {
        if (callerSleeping.load(std::memory_order_seq_cst)) {
            { std::lock_guard lock(mutex); }
            doneCv.notify_all();
        }
    }
    void WakeWorker() {
        if (workerSleeping.load(std::memory_order_seq_cst)) {
            { std::lock_guard lock(mutex); }
            workCv.notify_all();
        }
    }

    template <class Pred>
    bool CallerWait(Pred pred, Clock::time_point deadline) {
        if (SpinFor(pred, std::min(deadline, Clock::now() + kCallerSpin))) return true;
        std::unique_lock lock(mutex);
        callerSleeping.store(true, std::memory_order_seq_cst);
        const bool ok = doneCv.wait_until(lock, deadline, pred);
        callerSleeping.store(false, std::memory_order_relaxed);
        return ok;
    }

    template <class Pred>
    void WorkerWait(Pred pred) {
        if (SpinFor(pred, Clock::now() + kWorkerSpin)) return;
        std::unique_lock lock(mutex);
        workerSleeping.store(true, std::memory_order_seq_cst);
        workCv.wait(lock, [&] { return quit || pred(); });
        workerSleeping.store(false, std::memory_order_relaxed);
    }

    void Serve();
    static void WorkerLoop(std::shared_ptr<Shared> self);
};

void TimedReader::Shared::Serve() {
    const uint64_t base = offset;
    const uint64_t total = length;
    const uint64_t first = firstRequestBytes;
    const uint64_t step = requestBytes;
    std::byte* const buf = ring.get();
    StreamReadAhead* pass = nullptr;
    if (caching == ReadCaching::Stream) {
        if (!stream) {
            try {
                stream = std::make_unique<StreamReadAhead>(*file);
            } catch (const std::bad_alloc&) {  // read as any other read
            }
        }
        pass = stream.get();
    }
    // A read of a block device through the page cache reads whole pages: where the run starts or ends
    // inside a page, that page's part of it is read past the page cache, so that the run asks the device
    // for no sector beside its own (the next file's may be one that hangs).
    const bool exactEdges = caching == ReadCaching::Keep && file->IsBlockDevice();
    // Past the page cache, a block device is read by its handle's helper (FileHandle::ReadPastCache).
    const bool past = caching == ReadCaching::Direct && file->IsBlockDevice();
    const int fd = pass != nullptr ? pass->Fd() : file->Fd();
    if (pass != nullptr) pass->Begin(base, aheadUntil);
    // A pass reads half the ring at a time: a pass is long, and every hand-over of a piece may cost each
    // side a wake-up. So does a read past the page cache: each of its reads waits for the device.
    const size_t piece = pass != nullptr || past ? ringSize / 2 : chunk;
    const uint64_t runEnd = base + total;
    const uint64_t lastPage = runEnd / kPageBytes * kPageBytes;  // where the run's last partial page starts
    uint64_t at = 0;  // bytes of the run read so far; the ring holds [consumed, at)
    int err = 0;
    ByteRange failedAt;
    bool failedExact = false;  // failedAt is the request past the page cache that failed, not a page
    Clock::duration failedAfter{};  // how long the read that failed took
    bool cancelled = false;
    bool refusedAtOnce = false;
    bool shortRead = false;

    // A pass over a disk keeps its requests in flight past the page cache (StreamReadAhead::ReadDirect).
    const bool direct = pass != nullptr && !detail::FaultsArmed() && pass->ReadsDirect(base, total);
    if (direct) {
        const StreamReadAhead::DirectRun run =
            pass->ReadDirect(base, total,
                             {buf, ringSize,
                              [&](uint64_t upTo) {
                                  WorkerWait([&] {
                                      return upTo - consumed.load(std::memory_order_seq_cst) <= ringSize ||
                                             cancel.load(std::memory_order_seq_cst);
                                  });
                                  return upTo - consumed.load(std::memory_order_seq_cst) <= ringSize;
                              },
                              [&](uint64_t bytes) {
                                  at = bytes;
                                  produced.store(at, std::memory_order_seq_cst);
                                  WakeCaller();
                              },
                              [&] { return cancel.load(std::memory_order_acquire); }});
        err = run.error;
        failedAt = run.failedAt;
        failedExact = err != 0;
        failedAfter = run.failedAfter;
        cancelled = run.cancelled;
        shortRead = err == 0 && !cancelled && at < total;
    }
    for (uint64_t start = 0, len = 0; !direct && start < total; start += len) {
        // Each request is issued on its own: its fault, if a test set one, is decided now.
        len = std::min(start == 0 ? first : step, total - start);
        uint64_t want = len;
        bool stuckInKernel = false;
        const detail::FaultDecision fault =
            detail::CheckFault(FaultTarget::Read, file->Path(), base + start, len);
        if (fault.hit) {
            switch (fault.action) {
                case FaultAction::Refuse:
                    refusedAtOnce = true;
                    err = fault.error;
                    break;
                case FaultAction::Fail:
                    err = fault.error;
                    break;
                case FaultAction::ShortRead:
                    want = len / 2;
                    break;
                case FaultAction::Hang:
                    // As a read stuck in the kernel: when it is let go, its first chunk is read whatever
                    // became of the request meanwhile, a late completion into the ring.
                    detail::WaitWhileHung(false, [] { return false; });
                    stuckInKernel = true;
                    break;
                case FaultAction::HangUntilCancel:
                    cancelled = detail::WaitWhileHung(
                        true, [this] { return cancel.load(std::memory_order_acquire); });
                    break;
            }
        }

        uint64_t done = 0;
        while (!cancelled && err == 0 && done < want) {
            // The cancel takes effect between chunks: a read the kernel is inside cannot be stopped.
            const size_t pos = static_cast<size_t>(at % ringSize);
            // A pass reads what its device delivers in a moment at a time, so that a stop waits for little.
            const uint64_t most = pass != nullptr ? std::min<uint64_t>(piece, pass->ReadBytes()) : piece;
            size_t n = static_cast<size_t>(std::min<uint64_t>({most, want - done, ringSize - pos}));
            if (!stuckInKernel) {
                WorkerWait([&] {
                    return at + n - consumed.load(std::memory_order_seq_cst) <= ringSize ||
                           cancel.load(std::memory_order_seq_cst);
                });
                if (cancel.load(std::memory_order_acquire)) {  // a given-up request is always cancelled first
                    cancelled = true;
                    break;
                }
            }
            stuckInKernel = false;
            const uint64_t from = base + start + done;
            bool piecePast = past;  // this piece is read past the page cache
            ssize_t r = -1;         // >= 0: read already, from the page cache
            if (exactEdges) {
                size_t edge = 0;  // a piece of the run's first or last page, read past the page cache
                if (from / kPageBytes * kPageBytes < base)
                    edge = std::min<size_t>(n, kPageBytes - from % kPageBytes);
                else if (runEnd != lastPage && from >= lastPage)
                    edge = n;
                else if (runEnd != lastPage && from + n > lastPage)
                    n = static_cast<size_t>(lastPage - from);
                // A page the cache holds whole, and has read, asks the device nothing: it is read from
                // there without waiting. A page whose read failed stays in the cache unread: a read of it
                // through the cache would ask the device for the whole page again, its failing sector too.
                if (edge != 0 && ReadCached(fd, buf + pos, from, edge, true).bytes == edge) {
                    n = edge;
                    r = static_cast<ssize_t>(edge);
                } else if (edge != 0 && from % kSectorBytes == 0 && edge % kSectorBytes == 0 &&
                           pos % kSectorBytes == 0) {
                    n = edge;
                    piecePast = true;
                }
            }
            if (pass != nullptr) pass->Ahead(from, n);
            const auto readAt = Clock::now();
            if (r < 0)
                r = piecePast ? file->ReadPastCache(buf + pos, from, n)
                              : ::pread(fd, buf + pos, n, static_cast<off_t>(from));
            if (r < 0 && (errno == EINVAL || errno == ENODEV) && piecePast) {
                // Not whole sectors of this device, or no way past the page cache: through it.
                piecePast = false;
                r = ::pread(fd, buf + pos, n, static_cast<off_t>(from));
            }
            const auto took = Clock::now() - readAt;
            if (r < 0) {
                if (errno == EINTR) continue;
                err = errno;
                // Where it failed: the page the page cache read for it, or the request past the page cache.
                failedExact = piecePast;
                failedAfter = took;
                failedAt =
                    piecePast ? ByteRange{from, n} : ByteRange{from / kPageBytes * kPageBytes, kPageBytes};
                break;
            }
            if (r == 0) break;  // end of the device or image
            done += static_cast<uint64_t>(r);
            at += static_cast<uint64_t>(r);
            produced.store(at, std::memory_order_seq_cst);
            WakeCaller();
            // What a read that was given up on brought in stays in the page cache (below).
            if (pass != nullptr && !cancel.load(std::memory_order_acquire))
                pass->Behind(from + static_cast<uint64_t>(r), static_cast<uint64_t>(r), took);
            // The page cache ends a read of a block device short at a page it could not read, or at the end
            // of the device: that page failed. It is not read again here (its read-ahead failed, and the page
            // cache has asked the device for the page alone once more already).
            const uint64_t stoppedAt = from + static_cast<uint64_t>(r);
            if (static_cast<size_t>(r) < n && !piecePast && file->IsBlockDevice() &&
                stoppedAt < BlockDeviceBytes(fd)) {
                err = EIO;
                failedAt = {stoppedAt / kPageBytes * kPageBytes, kPageBytes};
                failedAfter = took;
                break;
            }
        }
        if (cancelled || err != 0) break;
        if (done < len) {
            shortRead = true;
            break;
        }
    }

    if (err == EIO && !past && !direct) {
        // A failed read makes the kernel shrink the descriptor's read-ahead, to nothing after a few; with
        // none, the page cache reads every later read one page at a time, each page a request of its own:
        // a read of a failing or slow stretch would then ask the device once per page, and a read given up
        // on would go on doing so long after. The descriptor is given its read-ahead back; a block device
        // and the pass still read only what is asked (random access), all of it in one request.
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_NORMAL);
        const bool ownReadAhead = pass == nullptr && !file->IsBlockDevice();
        if (!ownReadAhead) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    }
    // A request that its reader gave up on and whose read then failed slowly tells where the device fails,
    // so that no reader waits for it again, where that is one sector: a read of one logical sector past the
    // page cache. A larger one (a page read through the page cache, a request past it) tells only that a
    // sector in it fails, as does one that was answered within its cancel wait or failed sooner: the readers
    // narrow it down past the page cache to the sectors that fail, and read the others rather than take them
    // as failed. An image file has no way past the page cache, where every read of a sector of the page asks
    // for the failing one again: its page is taken as failing.
    if (err == EIO && cancel.load(std::memory_order_acquire)) {
        std::lock_guard lock(mutex);
        const bool oneSector = failedExact && failedAt.length <= LogicalSectorBytes(fd);
        if (abandoned && failedAfter >= detail::ScaleTimeout(kSlowFailure) &&
            (oneSector || !file->IsBlockDevice()))
            NoteLateFailure(file->Source(), failedAt);
    }
    this->failedAt = err != 0 && failedExact ? failedAt : ByteRange{};
    if (pass != nullptr && (err != 0 || cancelled)) pass->Failed(err == 0);
    // A run that was given up on leaves what it brought in to the page cache: it came late, and the
    // readers that gave up on it (or read the same sectors later) find it there instead of waiting again.
    if (pass != nullptr && cancel.load(std::memory_order_acquire)) pass->LeaveCached();
    if (cancelled) {
        error = winerr::kOperationAborted;
    } else if (err != 0) {
        // A pulled disk only says EIO on a descriptor that is still open: ask whether it is still there.
        error = (err == EIO && !file->DeviceStillPresent()) ? winerr::kNoSuchDevice : WinErrorFromErrno(err);
    } else if (shortRead) {
        error = winerr::kHandleEof;
    } else {
        error = 0;
    }
    refused = refusedAtOnce;
}

void TimedReader::Shared::WorkerLoop(std::shared_ptr<Shared> self) {
    Shared& s = *self;
    uint64_t seen = 0;
    for (;;) {
        s.WorkerWait([&] { return s.posted.load(std::memory_order_seq_cst) != seen; });
        const uint64_t next = s.posted.load(std::memory_order_acquire);
        if (next == seen) {  // woken to quit, with no run left
            std::lock_guard lock(s.mutex);
            if (s.abandoned) {
                NoteReturned(s.file->Source());  // its source answered after all
                detail::CountLateCompletion();
            }
            return;
        }
        seen = next;
        s.Serve();
        s.finished.store(seen, std::memory_order_seq_cst);
        s.WakeCaller();
    }
}

TimedReader::TimedReader(std::shared_ptr<const FileHandle> file)
    : m_file(std::move(file)),
      m_cachedReads(m_file && m_file->IsRegularFile() && m_file->OnLocalFileSystem()) {
    // A block device is read for what is asked and no more: the kernel's read-ahead past a read would
    // ask for sectors that no reader wants, and a failing disk may hang on them while the read waits.
    if (m_file && m_file->IsBlockDevice()) ::posix_fadvise(m_file->Fd(), 0, 0, POSIX_FADV_RANDOM);
}

TimedReader::~TimedReader() {
    StopWorker();
}

bool TimedReader::StartWorker() {
    try {
        m_shared = std::make_shared<Shared>(m_file);
        m_thread = std::thread(&Shared::WorkerLoop, m_shared);
    } catch (const std::exception&) {  // no thread or no memory: the request cannot even be issued
        m_shared.reset();
        return false;
    }
    return true;
}

void TimedReader::StopWorker() {
    if (!m_shared) return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->quit = true;
    }
    m_shared->workCv.notify_all();
    m_thread.join();
    m_shared.reset();
}

void TimedReader::Abandon(bool forStop) {
    detail::CountAbandoned();
    {
        std::lock_guard lock(m_shared->mutex);
        // Until the request returns, its source is asked nothing more; after a stop nothing waits for it.
        NoteGivenUp(m_file->Source(), forStop ? GivenUp::kForGood : GivenUp::kAfterItsLimit);
        m_shared->abandoned = true;
        m_shared->quit = true;
    }
    m_shared->workCv.notify_all();
    m_thread.detach();
    // The request may hang for good: the close of the disk must not wait for it, here nor at the end.
    m_file->HoldOpen();
    // The worker's own reference keeps the ring and the descriptor alive; the reader keeps them too, for
    // the request's late answer.
    m_late = std::move(m_shared);
    m_lateRun = m_late->posted.load(std::memory_order_acquire);
}

uint64_t TimedReader::TakeLateAnswer(std::byte* out, uint64_t offset, uint64_t length,
                                     uint32_t* error) const {
    *error = 0;
    if (!m_late) return 0;
    const Shared& s = *m_late;
    // Until its worker is done, the ring may still change.
    if (s.finished.load(std::memory_order_seq_cst) != m_lateRun) return 0;
    // The ring holds what the worker read after what the caller had copied out, up to a ring's worth.
    const uint64_t produced = s.produced.load(std::memory_order_acquire);
    const uint64_t consumed = s.consumed.load(std::memory_order_acquire);
    const uint64_t begin = s.offset + std::max(consumed, produced > s.ringSize ? produced - s.ringSize : 0);
    const uint64_t end = s.offset + produced;
    // A read of the very sectors the request failed on (past the page cache, so that they alone failed)
    // fails at once: they are not asked again.
    const bool failedHere = s.error != 0 && s.error != winerr::kOperationAborted && s.failedAt.length != 0 &&
                            s.failedAt.offset >= offset &&
                            s.failedAt.offset + s.failedAt.length <= offset + length;
    if (offset < begin || offset >= end) {
        if (failedHere && s.failedAt.offset == offset) *error = s.error;
        return 0;
    }
    const uint64_t n = std::min(length, end - offset);
    for (uint64_t done = 0; done < n;) {
        const size_t pos = static_cast<size_t>((offset + done - s.offset) % s.ringSize);
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n - done, s.ringSize - pos));
        std::memcpy(out + done, s.ring.get() + pos, k);
        done += k;
    }
    // Where the request failed, the read fails too; one that ended for its cancel says nothing of the rest.
    if (n < length && s.error != 0 && s.error != winerr::kOperationAborted) *error = s.error;
    return n;
}

ReadResult TimedReader::Read(void* dst, uint64_t offset, uint32_t length, const ReadTimeouts& timeouts,
                             const ReadCutter* cutter, ReadCaching caching) {
    return Run(dst, offset, length, length, nullptr, timeouts, caching, cutter, ~0ull);
}

ReadResult TimedReader::ReadRequests(void* dst, uint64_t offset, uint64_t length, uint32_t requestBytes,
                                     TimeoutsForRequest timeoutsFor, ReadCaching caching,
                                     const ReadCutter* cutter, uint64_t aheadUntil) {
    return Run(dst, offset, length, requestBytes == 0 ? length : requestBytes, timeoutsFor, {}, caching,
               cutter, aheadUntil);
}

ReadResult TimedReader::Run(void* dst, uint64_t offset, uint64_t length, uint64_t requestBytes,
                            TimeoutsForRequest timeoutsFor, const ReadTimeouts& fixed, ReadCaching caching,
                            const ReadCutter* cutter, uint64_t aheadUntil) {
    const uint64_t cutsBefore = cutter != nullptr ? cutter->Cuts() : 0;
    const uint64_t waitCutsBefore = WaitCuts();
    const auto wasCut = [&] {
        return (cutter != nullptr && cutter->Cuts() != cutsBefore) || WaitCuts() != waitCutsBefore;
    };
    // Once the waits were cut short (a program that ends at a stop), a read waits only a moment too.
    const bool afterCut = waitCutsBefore != 0;
    const auto limited = [&](ReadTimeouts t) {
        if (afterCut) t = {std::min(t.wait, kAfterCut), std::min(t.cancelWait, kAfterCut), kAfterCut};
        return t;
    };
    if (!m_file) return {ReadStatus::Refused, winerr::kInvalidHandle, 0, 0};
    if (length == 0) return {ReadStatus::Completed, 0, 0, 0};
    // A request given up on the source still waits in the kernel: this one is not asked beside it, but
    // waits for that one to return, with the read's patience and until it is cut.
    if (!IsAnswering(m_file->Source())) {
        const ReadTimeouts t =
            limited(timeoutsFor != nullptr ? timeoutsFor(std::min(requestBytes, length)) : fixed);
        const bool answers = WaitUntilAnswering(
            m_file->Source(), detail::ScaleTimeout(t.quiet.count() != 0 ? t.quiet : t.wait), wasCut);
        if (!answers) return {ReadStatus::Refused, winerr::kTimeout, 0, 0};
    }
    auto* const out = static_cast<std::byte*>(dst);
    // The request given up last may have answered since: what it read answers a read of the same bytes,
    // which does not ask the device again (a slow sector is waited for once, and its answer is kept), and
    // where it failed, the read fails at once.
    {
        uint32_t lateError = 0;
        const uint64_t taken = TakeLateAnswer(out, offset, length, &lateError);
        if (taken == length) return {ReadStatus::Completed, 0, length, length};
        if (lateError != 0)
            return {ReadStatus::Failed, lateError, taken, taken / requestBytes * requestBytes};
        // So do the bytes that a pass past the page cache kept of a request that answered late; the rest
        // of the read is read around them.
        const ByteRange kept = StreamReadAhead::TakeKept(*m_file, out, offset, length);
        if (kept.length != 0) {
            const uint64_t head = kept.offset - offset;
            const uint64_t tail = head + kept.length;
            ReadResult r{ReadStatus::Completed, 0, head, head};
            if (head != 0)
                r = Run(out, offset, head, requestBytes, timeoutsFor, fixed, caching, cutter, aheadUntil);
            if (!r.Ok() || tail == length)
                return r.Ok() ? ReadResult{ReadStatus::Completed, 0, length, length} : r;
            r = Run(out + tail, offset + tail, length - tail, requestBytes, timeoutsFor, fixed, caching,
                    cutter, aheadUntil);
            r.bytes += tail;
            r.completedBytes += tail;
            return r;
        }
    }
    uint64_t copied = 0;
    if (caching == ReadCaching::CacheOnly) {
        const CachedReadResult cached = ReadCached(m_file->Fd(), out, offset, length, true);
        if (cached.bytes == length) return {ReadStatus::Completed, 0, length, length};
        return {ReadStatus::Refused, winerr::kNotReady, cached.bytes, 0};
    }
    // The request being waited for is [reqStart, reqEnd) of the read; its time-out runs from when the one
    // before it completed.
    uint64_t reqStart = 0;
    uint64_t reqEnd = std::min(requestBytes, length);
    auto nextRequests = [&] {
        while (copied >= reqEnd && reqEnd < length) {
            reqStart = reqEnd;
            reqEnd = std::min(reqStart + requestBytes, length);
        }
    };

    // Data of an image file that is in the page cache already is read at once, straight into the caller's
    // buffer: there is nothing to wait for. RWF_NOWAIT stops at the first page that is not cached; the
    // worker reads from there on. Not for block devices: an uncached read with RWF_NOWAIT may still start
    // readahead, and on a failing disk whose queue is full of stuck requests that can block; the caller's
    // thread must never wait on the device. A handle that has had a request time out stops using it too.
    //
    // A pass takes only the pages that the cache holds completely: an uncached page would start the
    // kernel's read-ahead on the shared descriptor, and the pass would leave what that read behind.
    if (m_cachedReads && detail::CachedReadsEnabled() && !detail::FaultsArmed()) {
        // Whatever is not read here (not cached, the end, an error) the worker reads and reports.
        const CachedReadResult direct =
            ReadCached(m_file->Fd(), out, offset, length, caching == ReadCaching::Stream);
        copied = direct.bytes;
        if (direct.error == EOPNOTSUPP || direct.error == ENOSYS) m_cachedReads = false;
        nextRequests();
        if (copied == length) {
            const ReadTimeouts t = timeoutsFor != nullptr ? timeoutsFor(reqEnd - reqStart) : fixed;
            detail::RecordRequestedTimeouts(t.wait, t.cancelWait);
            return {ReadStatus::Completed, 0, length, length};
        }
    }

    if (!m_shared && !StartWorker()) {
        return {ReadStatus::Refused, winerr::kNoSystemResources, copied, reqStart};
    }
    Shared& s = *m_shared;
    if (caching == ReadCaching::Stream && m_file->IsBlockDevice() && s.ringSize < kPassRingBytes) {
        try {
            s.ring = std::unique_ptr<std::byte, AlignedFree>(
                static_cast<std::byte*>(::operator new(kPassRingBytes, kPassRingAlign)), {kPassRingAlign});
            ::madvise(s.ring.get(), kPassRingBytes, MADV_HUGEPAGE);
            s.ringSize = kPassRingBytes;
        } catch (const std::bad_alloc&) {  // a smaller window
        }
    }
    const uint64_t runStart = copied;  // the worker's run starts here; its counts are relative to it
    s.offset = offset + runStart;
    s.length = length - runStart;
    s.firstRequestBytes = reqEnd - runStart;
    s.requestBytes = requestBytes;
    s.caching = caching;
    s.aheadUntil = aheadUntil;
    s.produced.store(0, std::memory_order_relaxed);
    s.consumed.store(0, std::memory_order_relaxed);
    s.cancel.store(false, std::memory_order_relaxed);
    const uint64_t seq = s.posted.fetch_add(1, std::memory_order_seq_cst) + 1;
    s.WakeWorker();

    const std::byte* const ring = s.ring.get();
    Clock::time_point deadline;
    ReadTimeouts timeouts = limited(fixed);
    auto beginRequest = [&] {
        if (timeoutsFor != nullptr) timeouts = limited(timeoutsFor(reqEnd - reqStart));
        detail::RecordRequestedTimeouts(timeouts.wait, timeouts.cancelWait);
        deadline = Clock::now() + detail::ScaleTimeout(timeouts.wait);
    };
    beginRequest();
    auto isFinished = [&] { return s.finished.load(std::memory_order_seq_cst) == seq; };
    auto produced = [&] { return runStart + s.produced.load(std::memory_order_seq_cst); };

    // Copies what is in the ring, in at most two pieces where it wraps.
    auto copyOut = [&](uint64_t ready) {
        while (copied < ready) {
            const size_t pos = static_cast<size_t>((copied - runStart) % s.ringSize);
            const size_t n = static_cast<size_t>(std::min<uint64_t>(ready - copied, s.ringSize - pos));
            std::memcpy(out + copied, ring + pos, n);
            copied += n;
        }
    };

    bool cutShort = false;
    for (;;) {
        const uint64_t ready = produced();
        if (ready > copied) {
            copyOut(ready);  // and the room is handed back
            s.consumed.store(copied - runStart, std::memory_order_seq_cst);
            s.WakeWorker();
            if (copied >= reqEnd && reqEnd < length) {
                nextRequests();
                beginRequest();
            }
            continue;
        }
        if (isFinished()) {
            if (produced() > copied) continue;  // its last chunk
            if (s.error == 0 && copied == length) return {ReadStatus::Completed, 0, copied, length};
            const uint32_t error = s.error != 0 ? s.error : winerr::kHandleEof;
            return {s.refused ? ReadStatus::Refused : ReadStatus::Failed, error, copied, reqStart};
        }
        // The wait goes in slices, looking in between whether it was cut short.
        const Clock::time_point until = std::min(deadline, Clock::now() + kCutPoll);
        if (!s.CallerWait([&] { return produced() != copied || isFinished(); }, until)) {
            if (wasCut()) {
                cutShort = true;
                break;
            }
            if (Clock::now() >= deadline) break;
        }
    }

    // The request timed out: cancel it and wait a bounded time for it to finish. What it read by then is
    // taken (a slow sector that answered late is not lost); the rest of the run is not read.
    s.cancel.store(true, std::memory_order_seq_cst);
    {
        std::lock_guard lock(s.mutex);  // the worker may be asleep waiting for room in the ring
    }
    s.workCv.notify_all();
    m_cachedReads = false;
    // A read cut short waits only a moment: whoever cut it waits for no source that does not answer.
    const Clock::time_point cancelDeadline =
        Clock::now() +
        detail::ScaleTimeout(cutShort ? std::min<std::chrono::milliseconds>(kCutGrace, timeouts.cancelWait)
                                      : timeouts.cancelWait);
    if (s.CallerWait(isFinished, cancelDeadline)) {
        if (produced() - copied <= s.ringSize) copyOut(produced());  // (the ring holds no more than that)
        if (s.error == 0 && copied == length) return {ReadStatus::Completed, 0, copied, length};
        return {ReadStatus::Cancelled, s.error, copied, reqStart};  // what is in the caller's buffer
    }
    Abandon(cutShort || afterCut);
    return {ReadStatus::GivenUp, cutShort ? winerr::kOperationAborted : winerr::kTimeout, copied, reqStart};
}

}  // namespace storage
