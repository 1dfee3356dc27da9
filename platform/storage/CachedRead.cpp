#include "storage/CachedRead.h"

#include "storage/StreamReadAhead.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace storage {

namespace {

// Below this a read is not worth handing out; above it, slices of at least this much.
constexpr uint64_t kSliceBytes = 1ull << 20;
constexpr size_t kMaxSlices = 4;

struct Slice {
    std::byte* dst = nullptr;
    uint64_t offset = 0;
    uint64_t length = 0;
    CachedReadResult result;
};

void ReadSlice(int fd, bool wholePagesOnly, Slice& s) {
    const uint64_t end = wholePagesOnly ? StreamReadAhead::CachedPrefix(fd, s.offset, s.length) : s.length;
    while (s.result.bytes < end) {
        iovec piece{s.dst + s.result.bytes,
                    static_cast<size_t>(std::min<uint64_t>(end - s.result.bytes, 1u << 30))};
        const ssize_t r = ::preadv2(fd, &piece, 1, static_cast<off_t>(s.offset + s.result.bytes), RWF_NOWAIT);
        if (r > 0) {
            s.result.bytes += static_cast<uint64_t>(r);
            continue;
        }
        if (r < 0) s.result.error = errno;
        return;
    }
}

// Helper threads that read the slices of one read at a time beside its caller; started on first use and
// joined when the process ends (no read is in flight then).
class SliceReaders {
public:
    static SliceReaders& Get() {
        static SliceReaders readers;
        return readers;
    }

    size_t Helpers() const { return m_threads.size(); }

    // Reads the slices, the caller taking its share; false (nothing read) when another read has them.
    bool Run(int fd, bool wholePagesOnly, std::vector<Slice>& slices) {
        std::unique_lock busy(m_busy, std::try_to_lock);
        if (!busy.owns_lock()) return false;
        {
            std::lock_guard lock(m_mutex);
            m_fd = fd;
            m_wholePagesOnly = wholePagesOnly;
            m_slices = &slices;
            m_next = 0;
            m_left = slices.size();
        }
        m_work.notify_all();
        while (Serve()) {
        }
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_left == 0; });
        m_slices = nullptr;
        return true;
    }

    SliceReaders(const SliceReaders&) = delete;
    SliceReaders& operator=(const SliceReaders&) = delete;

private:
    SliceReaders() {
        const size_t cores = std::max(1u, std::thread::hardware_concurrency());
        const size_t helpers = std::min(kMaxSlices, cores / 2) - (cores >= 2 ? 1 : 0);
        try {
            for (size_t i = 0; i < helpers; ++i) m_threads.emplace_back([this] { Loop(); });
        } catch (const std::system_error&) {  // fewer helpers: the caller reads the rest itself
        }
    }

    ~SliceReaders() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_work.notify_all();
        for (std::thread& t : m_threads) t.join();
    }

    // Takes the next slice of the current read and reads it; false when none is left to take.
    bool Serve() {
        Slice* slice = nullptr;
        int fd = -1;
        bool wholePagesOnly = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_slices == nullptr || m_next == m_slices->size()) return false;
            slice = &(*m_slices)[m_next++];
            fd = m_fd;
            wholePagesOnly = m_wholePagesOnly;
        }
        ReadSlice(fd, wholePagesOnly, *slice);
        bool last = false;
        {
            std::lock_guard lock(m_mutex);
            last = --m_left == 0;
        }
        if (last) m_done.notify_all();
        return true;
    }

    void Loop() {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_work.wait(lock,
                            [&] { return m_quit || (m_slices != nullptr && m_next < m_slices->size()); });
                if (m_quit) return;
            }
            Serve();
        }
    }

    std::mutex m_busy;  // held by the read whose slices these are
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    int m_fd = -1;
    bool m_wholePagesOnly = false;
    std::vector<Slice>* m_slices = nullptr;
    size_t m_next = 0;
    size_t m_left = 0;
    bool m_quit = false;
    std::vector<std::thread> m_threads;
};

}  // namespace

CachedReadResult ReadCached(int fd, std::byte* dst, uint64_t offset, uint64_t length, bool wholePagesOnly) {
    std::vector<Slice> slices;
    SliceReaders& readers = SliceReaders::Get();
    const size_t count = static_cast<size_t>(std::min<uint64_t>(readers.Helpers() + 1, length / kSliceBytes));
    if (count >= 2) {
        // Slices meet at page borders, so that each page is read by one slice.
        uint64_t at = 0;
        for (size_t k = 1; k <= count; ++k) {
            const uint64_t border = ((offset + length / count * k) + 4095) & ~uint64_t{4095};
            const uint64_t end = k == count ? length : std::min(length, border - offset);
            if (end > at) slices.push_back({dst + at, offset + at, end - at, {}});
            at = end;
        }
    }
    if (slices.size() < 2 || !readers.Run(fd, wholePagesOnly, slices)) {
        Slice whole{dst, offset, length, {}};
        ReadSlice(fd, wholePagesOnly, whole);
        return whole.result;
    }
    // What was read without a gap: up to the first slice that fell short.
    CachedReadResult result;
    for (const Slice& s : slices) {
        result.bytes += s.result.bytes;
        if (s.result.bytes < s.length) {
            result.error = s.result.error;
            break;
        }
    }
    return result;
}

}  // namespace storage
