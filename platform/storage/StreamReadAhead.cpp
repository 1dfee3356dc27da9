#include "storage/StreamReadAhead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>

#include "storage/FileHandle.h"

namespace storage {

namespace {

constexpr uint64_t kFailingPieceBytes = 128 * 1024;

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

}  // namespace

StreamReadAhead::StreamReadAhead(const FileHandle& file) : m_fd(file.Fd()), m_source(file.Source()) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) m_pageSize = static_cast<uint64_t>(page);
    // A descriptor of the same open file, read-only as every other: the read-ahead switched off on it must
    // not reach the small reads on the shared one, which profit from it.
    const std::string self = "/proc/self/fd/" + std::to_string(file.Fd());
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
    Drop(m_own);
    Drop(m_left);
    if (m_ownFd) CloseOfSource(m_source, m_fd);  // a stopped FUSE daemon holds a close too
}

void StreamReadAhead::Begin(uint64_t offset, uint64_t aheadUntil) {
    if (!m_managed) return;
    m_aheadUntil = aheadUntil;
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

void StreamReadAhead::Failed(bool timedOut) {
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
