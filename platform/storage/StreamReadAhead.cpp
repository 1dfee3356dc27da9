#include "storage/StreamReadAhead.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "storage/FileHandle.h"
#include "storage/ReadHelper.h"

namespace storage {

namespace {

constexpr uint64_t kFailingPieceBytes = 128 * 1024;
// Past the page cache: the least one request asks for, the most requests in flight, and the stage they read
// into, which holds them, those answered among them until the reader takes them. The stage holds twice
// the most in flight: the answers of a whole window can wait for a reader that is busy for a moment (with
// a block's new memory, a slower stretch of analysis) while the next window is in flight, and the device
// is not left idle meanwhile. No larger: memory the helper touches for the first time is dear (a fault for
// each page, and on a virtual machine often the host's too), and a pass touches all of its stage as it
// begins.
constexpr uint64_t kRequestBytes = ReadWindow::kLeastBytes;
constexpr unsigned kMostInFlight = ReadWindow::kMostBytes / kRequestBytes;
constexpr uint64_t kStageBytes = 2 * ReadWindow::kMostBytes;
// How often a wait for the requests in flight looks whether the run was cancelled.
constexpr std::chrono::milliseconds kCancelPoll{50};
constexpr size_t kMostFailedWhole = 4096;

// A number of KiB from a queue setting of the disk that holds dev (a whole disk or one of its partitions).

uint64_t QueueKiB(dev_t dev, const char* name) {
    const std::string sys = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    for (const char* queue : {"/queue/", "/../queue/"}) {
        std::ifstream in(sys + queue + name);
        uint64_t kib = 0;
        if (in >> kib) return kib;
    }
    return 0;
}

// The device's read-ahead, which the kernel's read-ahead of the file on another descriptor goes by.
uint64_t DeviceReadAheadBytes(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    return QueueKiB(S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev, "read_ahead_kb") * 1024;
}

// How much one request to read ahead may ask for: the kernel cuts a larger one to the larger of the
// device's read-ahead and its largest request, so a step is asked for in pieces of that size.
uint64_t ReadAheadPieceBytes(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 128 * 1024;
    const dev_t dev = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
    const uint64_t kib = std::max(QueueKiB(dev, "read_ahead_kb"), QueueKiB(dev, "max_sectors_kb"));
    return std::clamp<uint64_t>(kib * 1024, 128 * 1024, StreamReadAhead::kStepBytes) / 4096 * 4096;
}

// The pages of [offset, offset + length) that the page cache holds, counted by the kernel in one call
// (cachestat, Linux 6.5); all ones where it cannot be asked. A page being read in counts as held: the
// count only spares the page-by-page look, and a read that must not wait still stops at such a page.
uint64_t CountCachedPages(int fd, uint64_t offset, uint64_t length) {
#ifdef __NR_cachestat
    constexpr long kCachestat = __NR_cachestat;
#elif defined(__x86_64__) || defined(__aarch64__)
    constexpr long kCachestat = 451;
#else
    constexpr long kCachestat = -1;
#endif
    struct Range {
        uint64_t offset, length;
    };
    struct Stat {
        uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
    };
    static std::atomic<bool> unsupported{kCachestat < 0};
    if (unsupported.load(std::memory_order_relaxed)) return ~uint64_t{0};
    Range range{offset, length};
    Stat stat{};
    if (::syscall(kCachestat, fd, &range, &stat, 0u) == 0) return stat.cache;
    if (errno == ENOSYS) unsupported.store(true, std::memory_order_relaxed);
    return ~uint64_t{0};
}

// Which medium a disk holds: a number the kernel gives anew whenever a disk (or a loop device's file) is
// attached or its medium changes, so that what was read of one medium is never taken for another's under
// the same device number. 0 where it cannot be told.
uint64_t DiskSequence(int fd) {
    uint64_t sequence = 0;
    return ::ioctl(fd, BLKGETDISKSEQ, &sequence) == 0 ? sequence : 0;
}

// The late answers of requests past the page cache (StreamReadAhead::TakeKept).
struct Kept {
    SourceKey source;
    uint64_t medium;  // DiskSequence
    uint64_t offset;
    std::vector<std::byte> bytes;
};
std::mutex g_keptMutex;
std::deque<Kept> g_kept;
std::atomic<bool> g_anyKept{false};

void Keep(const SourceKey& source, uint64_t medium, uint64_t offset, std::vector<std::byte> data) {
    if (medium == 0) return;
    std::lock_guard lock(g_keptMutex);
    if (g_kept.size() == StreamReadAhead::kKeptRequests) g_kept.pop_front();
    g_kept.push_back({source, medium, offset, std::move(data)});
    g_anyKept.store(true, std::memory_order_release);
}

}  // namespace

// The requests of a pass past the page cache: a stream of them from where a run started, asked ahead of
// the reader into a stage of their own, and handed on in order.
struct StreamReadAhead::Direct {
    using Clock = std::chrono::steady_clock;
    struct Request {
        uint64_t offset;
        uint64_t length;
        Clock::time_point asked;
        uint32_t inFlight;  // in flight when it was asked, itself among them, in requests of kRequestBytes
        bool done = false;
        int64_t result = 0;  // bytes read, or -errno
        Clock::duration took{};
    };
    std::unique_ptr<ReadHelper> helper;  // asks the disk; a request at offset reads into its stage at
                                         // InStage(offset)
    SourceKey source;
    uint64_t medium = 0;         // DiskSequence
    uint64_t sector = 512;       // the disk's logical sector
    uint64_t end = 0;            // the disk's size
    std::deque<Request> flight;  // in flight or not yet handed on, in order of offset
    // The requests that failed whole: never asked whole again (their sectors are read one at a time by the
    // reader that narrows the failure down), up to kMostFailedWhole of them.
    std::vector<ByteRange> failedWhole;
    uint64_t firstSeq = 0;  // the number of flight.front() (its request's tag)
    uint64_t origin = 0;    // where the stream started
    uint64_t next = 0;      // the stream's next byte to hand on
    uint64_t asked = 0;     // the stream asked up to here
    bool broken = true;     // the next run starts it anew
    // When the run under way started: a request asked before may have answered while no run took it,
    // and its time tells nothing of the device.
    Clock::time_point runSince;

    uint64_t InStage(uint64_t offset) const { return (offset - origin) % kStageBytes; }
    // What the requests asked that have not answered yet ask for.
    uint64_t Unanswered() const {
        uint64_t bytes = 0;
        for (const Request& r : flight)
            if (!r.done) bytes += r.length;
        return bytes;
    }
    // Takes the answers of requests in flight, waiting for one at least up to `wait` (nullopt: as long as
    // it takes), and tells the window how they answered (nullptr: they are of no use any more).
    void Reap(std::optional<std::chrono::milliseconds> wait, ReadWindow* window);
    // Waits for every request in flight, and forgets them all but the late answers (KeepLate).
    void Drain();
    // Keeps the answer of a request that answered late (TakeKept): a later read of its bytes does not wait
    // for the device again.
    void KeepLate(const Request& r) const;
};

StreamReadAhead::StreamReadAhead(const FileHandle& file) : m_fd(file.Fd()), m_source(file.Source()) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) m_pageSize = static_cast<uint64_t>(page);
    // A descriptor of the same open file, read-only as every other: the read-ahead switched off on it must
    // not reach the small reads on the shared one, which profit from it.
    const std::string self = "/proc/self/fd/" + std::to_string(file.Fd());
    if (file.IsBlockDevice()) {
        auto direct = std::make_unique<Direct>();
        direct->helper = ReadHelper::Start(file.Fd(), kStageBytes, kMostInFlight);
        if (direct->helper && kRequestBytes % direct->helper->SectorBytes() == 0) {
            direct->source = m_source;
            direct->medium = DiskSequence(file.Fd());
            direct->sector = direct->helper->SectorBytes();
            direct->end = direct->helper->DeviceBytes();
            m_direct = std::move(direct);
            m_window.Bound(ReadWindow::kMostBytes);
            m_window.BeginSideBySide();
            return;
        }
    }
    const int own = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (own < 0) return;
    const off_t end = ::lseek(own, 0, SEEK_END);
    // Whether the cache can be asked about this file's pages: a mapping of its first page.
    void* probe = end > 0 ? ::mmap(nullptr, m_pageSize, PROT_READ, MAP_SHARED, own, 0) : MAP_FAILED;
    if (probe == MAP_FAILED) {
        ::close(own);
        return;
    }
    ::munmap(probe, m_pageSize);
    ::posix_fadvise(own, 0, 0, POSIX_FADV_RANDOM);  // the kernel reads what is asked, and no more
    m_fd = own;
    m_ownFd = true;
    m_managed = true;
    m_end = static_cast<uint64_t>(end);
    m_residency.resize(static_cast<size_t>(kStepBytes / m_pageSize));
    m_pieceBytes = std::max(ReadAheadPieceBytes(own), m_pageSize);
    // A disk may turn to failing sectors, each request of the window then failing slowly, and a stop
    // waits for all of them: two requests of the least at most are asked ahead of it. An image is read
    // through its file system, whose own read-ahead the kernel runs ahead of the pass anyway; the pass
    // asks further still, so that the kernel's read-ahead finds its pages there and ends.
    m_blockDevice = file.IsBlockDevice();
    m_window.Bound(m_blockDevice ? 2 * ReadWindow::kLeastBytes : 2 * m_pieceBytes);
    // The kernel's read-ahead grows to the device's, and runs up to twice that ahead of where it was
    // started.
    m_lookBeyond = std::clamp<uint64_t>(2 * DeviceReadAheadBytes(own) + kStepBytes, kStepBytes,
                                        kMostLookBeyondBytes);
}

StreamReadAhead::~StreamReadAhead() {
    // Requests still in flight are the helper's to wait for (ReadHelper.h).
    m_direct.reset();
    Drop(m_own);
    Drop(m_left);
    if (m_ownFd) CloseOfSource(m_source, m_fd);  // a stopped FUSE daemon holds a close too
}

void StreamReadAhead::Begin(uint64_t offset, uint64_t aheadUntil) {
    m_aheadUntil = aheadUntil;
    if (!m_managed) return;
    if (offset < m_reader || offset > m_looked) {
        // Read again from further back, or on from beyond what was looked at (the rest was cached
        // already): what the pass holds is of no further use.
        DropAll();
        m_looked = m_requested = offset / m_pageSize * m_pageSize;
        m_leftUntil = offset + kStepBytes;
    } else {
        Behind(offset);
    }
    m_reader = offset;
}

uint64_t StreamReadAhead::CachedPrefix(int fd, uint64_t offset, uint64_t length) {
    static const uint64_t page = static_cast<uint64_t>(std::max(::sysconf(_SC_PAGESIZE), 512L));
    constexpr uint64_t kPiece = 1ull << 20;  // asked about in pieces, so that the answer fits on the stack
    unsigned char residency[kPiece / 512];
    uint64_t at = offset / page * page;
    const uint64_t end = offset + length;
    while (at < end) {
        const uint64_t n = std::min(kPiece, (end - at + page - 1) / page * page);
        if (CountCachedPages(fd, at, n) == n / page) {  // the usual answer, without a mapping
            at += n;
            continue;
        }
        void* map =
            ::mmap(nullptr, static_cast<size_t>(n), PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
        if (map == MAP_FAILED) break;
        const bool known = ::mincore(map, static_cast<size_t>(n), residency) == 0;
        ::munmap(map, static_cast<size_t>(n));
        if (!known) break;
        for (uint64_t i = 0; i < n / page; ++i) {
            if (!(residency[i] & 1)) return at + i * page > offset ? at + i * page - offset : 0;
        }
        at += n;
    }
    return at > offset ? std::min(at - offset, length) : 0;
}

void StreamReadAhead::Ahead(uint64_t offset, uint64_t length) {
    if (!m_managed) return;
    m_reader = std::max(m_reader, offset);
    // What the reader reads now is looked at too, however little is asked ahead: every page it brings in
    // is then known as the pass's own or not.
    const uint64_t window = std::max(m_reader + m_window.Ahead(), offset + length);
    Look(std::min(m_end, window + m_lookBeyond));
    Request(std::min({m_end, m_aheadUntil, m_reader + m_window.Ahead()}));
}

void StreamReadAhead::Look(uint64_t end) {
    // Looked at in steps aligned to the page, so that every range the pass owns is whole pages.
    end = std::min(m_end, (end + m_pageSize - 1) / m_pageSize * m_pageSize);
    // In whole steps ahead: a look costs a mapping of its own.
    if (end < m_end && end > m_looked && end - m_looked < kStepBytes)
        end = std::min(m_end, m_looked + kStepBytes);
    while (m_looked < end) {
        const uint64_t begin = m_looked;
        const uint64_t stepEnd = std::min(end, begin + kStepBytes);
        const size_t length = static_cast<size_t>(stepEnd - begin);
        const size_t pages = (length + m_pageSize - 1) / m_pageSize;
        void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, m_fd, static_cast<off_t>(begin));
        bool known = false;
        if (map != MAP_FAILED) {
            known = ::mincore(map, length, m_residency.data()) == 0;
            ::munmap(map, length);
        }
        // Where the cache cannot be asked, the step is taken as the pass's own.
        if (!known) std::fill_n(m_residency.begin(), pages, static_cast<unsigned char>(0));
        for (size_t i = 0; i < pages;) {
            if (m_residency[i] & 1) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < pages && !(m_residency[j] & 1)) ++j;
            const uint64_t from = begin + i * m_pageSize;
            const uint64_t to = std::min(stepEnd, begin + j * m_pageSize);
            i = j;
            if (!m_own.empty() && m_own.back().second == from) {
                m_own.back().second = to;
            } else {
                m_own.emplace_back(from, to);
            }
        }
        m_looked = stepEnd;
    }
}

void StreamReadAhead::Request(uint64_t end) {
    // Asked in whole requests of the device, half the window each: a device that turns to failing sectors
    // fails each request asked of it slowly, however large, so what was asked ahead when it turns costs a
    // stop two failing requests at most. The window's last piece waits until it is whole, but where the
    // run or the device ends.
    const uint64_t piece = std::clamp(m_window.Ahead() / 2 / m_pageSize * m_pageSize, m_pageSize, m_pieceBytes);
    const bool bounded = end >= std::min(m_end, m_aheadUntil);
    if (end <= m_requested || (!bounded && end - m_requested < piece)) return;
    if (!bounded) end = m_requested + (end - m_requested) / piece * piece;
    for (const auto& [ownFrom, ownTo] : m_own) {
        const uint64_t from = std::max(ownFrom, m_requested);
        const uint64_t to = std::min(ownTo, end);
        if (ownFrom >= end) break;
        for (uint64_t at = from; at < to; at += piece) {
            const uint64_t n = std::min(piece, to - at);
            ::posix_fadvise(m_fd, static_cast<off_t>(at), static_cast<off_t>(n), POSIX_FADV_WILLNEED);
        }
    }
    m_requested = end;
}

bool StreamReadAhead::ReadsDirect(uint64_t offset, uint64_t length) const {
    return m_direct && offset % m_direct->sector == 0 && length % m_direct->sector == 0;
}

void StreamReadAhead::Direct::Reap(std::optional<std::chrono::milliseconds> wait, ReadWindow* window) {
    ReadHelper::Answer answers[kMostInFlight];
    const size_t got = helper->Take(answers, kMostInFlight, wait);
    if (got == 0 && helper->Gone()) {  // as though each request in flight had failed
        for (Request& r : flight) {
            if (r.done) continue;
            r.done = true;
            r.result = -EIO;
        }
        return;
    }
    const Clock::time_point now = Clock::now();
    for (size_t e = 0; e < got; ++e) {
        if (answers[e].tag - firstSeq >= flight.size()) continue;  // none of this stream's
        Request& r = flight[static_cast<size_t>(answers[e].tag - firstSeq)];
        r.done = true;
        r.result = answers[e].result;
        // How long the device took: until the helper had the answer, not until this thread took it (a busy
        // machine, or the hand-on of the answers before it, may come between).
        const Clock::time_point answered{std::chrono::nanoseconds(answers[e].answeredNs)};
        r.took = std::clamp(answered, r.asked, now) - r.asked;
        if (r.result < 0 && failedWhole.size() < kMostFailedWhole) {
            failedWhole.push_back({r.offset, r.length});
            NoteFailedRequest(source, {r.offset, r.length});
        }
        if (window == nullptr || r.asked < runSince) continue;
        if (r.result < 0)
            window->Failed();
        else
            window->AnsweredInFlight(r.took, r.inFlight);
    }
}

void StreamReadAhead::Direct::KeepLate(const Request& r) const {
    if (r.took <= ReadWindow::kInTime || r.result <= 0) return;
    std::vector<std::byte> late(static_cast<size_t>(r.result));
    if (helper->CopyFromStage(late.data(), late.size(), InStage(r.offset)))
        Keep(source, medium, r.offset, std::move(late));
}

void StreamReadAhead::Direct::Drain() {
    while (!flight.empty()) {
        if (flight.front().done) {
            KeepLate(flight.front());
            flight.pop_front();
            ++firstSeq;
            continue;
        }
        Reap(std::nullopt, nullptr);
    }
}

StreamReadAhead::DirectRun StreamReadAhead::ReadDirect(uint64_t offset, uint64_t length, const Ring& ring) {
    Direct& d = *m_direct;
    // A run that does not go on where the stream is starts it anew: what is in flight is of no use.
    if (d.broken || offset != d.next) {
        d.Drain();
        d.origin = d.next = d.asked = offset;
        d.broken = false;
    }
    d.runSince = Direct::Clock::now();
    const uint64_t end = offset + length;
    uint64_t limit = std::min(m_aheadUntil, d.end);
    limit = std::max(end, limit - limit % d.sector);
    DirectRun run;
    uint64_t& handed = run.bytes;
    bool cancelled = false;
    uint64_t handedAtCancel = 0;
    for (;;) {
        // As many requests in flight as the window holds, each into its own place in the stage, which also
        // holds those answered until they are handed on: the next is asked as soon as one answered, before
        // the hand-on, so that the device waits for none of it.
        for (uint64_t unanswered = d.Unanswered();
             !cancelled && d.asked < limit && unanswered < m_window.ReadBytes();) {
            const uint64_t req = m_window.RequestBytes();
            const uint64_t inStage = d.InStage(d.asked);
            const uint64_t n = std::min(req - inStage % req, limit - d.asked);
            const uint64_t kept = d.flight.empty() ? d.asked : d.flight.front().offset;
            if (d.asked + n - kept > kStageBytes) break;
            unanswered += n;
            Direct::Request r{d.asked, n, Direct::Clock::now(),
                              static_cast<uint32_t>((unanswered + kRequestBytes - 1) / kRequestBytes)};
            const bool failedBefore = std::any_of(
                d.failedWhole.begin(), d.failedWhole.end(),
                [&](const ByteRange& f) { return f.offset < d.asked + n && d.asked < f.offset + f.length; });
            if (failedBefore || !d.helper->Ask(d.firstSeq + d.flight.size(), d.asked, n, inStage)) {
                r.done = true;  // as a request that failed at once
                r.result = -EIO;
            }
            d.flight.push_back(r);
            d.asked += n;
            if (r.done) break;
        }
        if (d.flight.empty()) {
            if (cancelled) {
                run.cancelled = true;
                return run;
            }
            d.broken = true;  // nothing could be asked (not to be: the stage holds a window and more)
            run.error = EIO;
            run.failedAt = {d.asked, 0};
            return run;
        }
        // What answered is handed on in order, up to the first request that failed.
        while (handed < length && !d.flight.empty() && d.flight.front().done) {
            Direct::Request& r = d.flight.front();
            if (r.result < 0) {
                run.error = static_cast<int>(-r.result);
                run.failedAt = {r.offset, r.length};
                run.failedAfter = r.took;
                // The stream goes on past it, where the run's reader goes on once it has read its sectors
                // again one at a time: the requests after it were asked each on its own, and what they
                // answer is handed on then. Nothing waits for them here: one may be slow to answer.
                const uint64_t failedEnd = r.offset + r.length;
                d.next = std::min(failedEnd, end);
                if (failedEnd > end) {  // the rest of it fails the run that starts there
                    r.offset = end;
                    r.length = failedEnd - end;
                } else {
                    d.flight.pop_front();
                    ++d.firstSeq;
                }
                if (d.helper->Gone()) d.broken = true;
                return run;
            }
            const uint64_t answered = r.offset + static_cast<uint64_t>(r.result);
            const uint64_t to = std::min(answered, end);
            if (to > d.next) {
                const uint64_t n = to - d.next;
                if (!ring.waitRoom(handed + n)) {
                    run.cancelled = true;
                    return run;
                }
                const size_t at = static_cast<size_t>(handed % ring.size);
                const size_t first = static_cast<size_t>(std::min<uint64_t>(n, ring.size - at));
                if (!d.helper->CopyFromStage(ring.data + at, first, d.InStage(d.next)) ||
                    !d.helper->CopyFromStage(ring.data, static_cast<size_t>(n - first),
                                             d.InStage(d.next + first))) {
                    run.error = EIO;
                    run.failedAt = {r.offset, r.length};
                    d.broken = true;
                    return run;
                }
                handed += n;
                d.next = to;
                ring.produced(handed);
            }
            if (d.next < answered && answered == r.offset + r.length)
                break;  // the run ends inside the request: the next one takes the rest
            d.KeepLate(r);
            if (answered < r.offset + r.length) {  // the end of the device
                d.broken = true;
                return run;
            }
            d.flight.pop_front();
            ++d.firstSeq;
        }
        if (handed == length) return run;
        // A cancel asks nothing more; the request under way is taken once it answers.
        if (!cancelled && ring.cancelled()) {
            cancelled = true;
            handedAtCancel = handed;
        }
        if (cancelled && handed > handedAtCancel) {
            run.cancelled = true;
            return run;
        }
        if (d.flight.empty() || d.flight.front().done) continue;  // more is asked first
        d.Reap(kCancelPoll, &m_window);
    }
}

ByteRange StreamReadAhead::TakeKept(const FileHandle& file, void* dst, uint64_t offset, uint64_t length) {
    if (!g_anyKept.load(std::memory_order_acquire) || !file.IsBlockDevice()) return {};
    const SourceKey source = file.Source();
    const uint64_t medium = DiskSequence(file.Fd());
    std::lock_guard lock(g_keptMutex);
    for (const Kept& k : g_kept) {
        const uint64_t from = std::max(offset, k.offset);
        const uint64_t to = std::min(offset + length, k.offset + k.bytes.size());
        if (k.source != source || k.medium != medium || from >= to) continue;
        std::memcpy(static_cast<std::byte*>(dst) + (from - offset), k.bytes.data() + (from - k.offset),
                    static_cast<size_t>(to - from));
        return {from, to - from};
    }
    return {};
}

void StreamReadAhead::Failed(bool timedOut) {
    if (m_direct) {
        if (timedOut) m_window.TimedOut();
        return;
    }
    if (!m_managed) return;
    // What was asked ahead before is not asked again: in a region that fails it would only fail again,
    // and what of it did not come in the pass reads itself.
    if (timedOut)
        m_window.TimedOut();
    else
        m_window.Failed();
    m_requested = std::max(m_requested, m_reader);
    m_pieceBytes = std::min(m_pieceBytes, std::max<uint64_t>(kFailingPieceBytes, m_pageSize));
    m_window.Bound(m_blockDevice ? 2 * ReadWindow::kLeastBytes : 2 * m_pieceBytes);
}

void StreamReadAhead::Behind(uint64_t offset, uint64_t bytes, std::chrono::steady_clock::duration took) {
    if (!m_managed) return;
    m_reader = std::max(m_reader, offset);
    if (bytes != 0) m_window.Answered(bytes, took);
    if (!m_left.empty() && m_reader >= m_leftUntil) {
        Drop(m_left);
        m_left.clear();
    }
    // Dropped in pieces of at most a step as the reader passes them, so that the pass never holds much.
    while (!m_own.empty() && m_own.front().first < offset) {
        auto& front = m_own.front();
        const uint64_t upTo = std::min(front.second, front.first + kStepBytes);
        if (upTo > offset) break;
        ::posix_fadvise(m_fd, static_cast<off_t>(front.first), static_cast<off_t>(upTo - front.first),
                        POSIX_FADV_DONTNEED);
        front.first = upTo;
        if (front.first >= front.second) m_own.pop_front();
    }
}

void StreamReadAhead::LeaveCached() {
    m_own.clear();
    m_left.clear();
}

void StreamReadAhead::Drop(const std::deque<std::pair<uint64_t, uint64_t>>& ranges) const {
    for (const auto& [from, to] : ranges) {
        ::posix_fadvise(m_fd, static_cast<off_t>(from), static_cast<off_t>(to - from), POSIX_FADV_DONTNEED);
    }
}

void StreamReadAhead::DropAll() {
    // Pages still being read cannot be dropped yet: the ranges are dropped once more when the reader has
    // gone a step further, and their reads have long completed. Nothing waits for them here (a failing
    // device may never complete them).
    Drop(m_own);
    m_left.insert(m_left.end(), m_own.begin(), m_own.end());
    m_own.clear();
}

}  // namespace storage
