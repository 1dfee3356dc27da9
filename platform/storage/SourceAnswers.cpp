#include "storage/SourceAnswers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace storage {

namespace {

// A source with requests given up on that have not returned.
struct Waiting {
    SourceKey source;
    uint32_t requests = 0;
    bool forGood = false;                              // nothing more waits for it
    std::chrono::steady_clock::time_point quietSince;  // when the first of its requests was given up
};

struct Unanswered {
    std::mutex mutex;
    std::condition_variable returned;  // a request given up on returned
    std::vector<Waiting> waiting;
    uint32_t waits = 0;  // WaitUntilAnswering under way
};

constexpr auto kCutLookEvery = std::chrono::milliseconds(50);

// Never destroyed: a request given up on may return, and say so, while the program ends or after main().
Unanswered& State() {
    static Unanswered* const state = new Unanswered;
    return *state;
}

// Requests given up on and not returned, over every source: while none is, no read takes the lock.
std::atomic<uint64_t> g_unanswered{0};

bool IsDevice(mode_t mode) {
    return S_ISBLK(mode) || S_ISCHR(mode);
}

std::vector<Waiting>::iterator Find(Unanswered& s, const SourceKey& source) {
    return std::find_if(s.waiting.begin(), s.waiting.end(),
                        [&](const Waiting& entry) { return entry.source == source; });
}

}  // namespace

SourceKey SourceOf(const struct stat& st) {
    if (IsDevice(st.st_mode)) return {static_cast<uint64_t>(st.st_rdev), 0};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<SourceKey> SourceOfPath(const std::string& path) {
    // The attributes the kernel keeps are enough: the file system is not asked for fresh ones.
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &sx) != 0)
        return std::nullopt;
    if (IsDevice(sx.stx_mode)) return SourceKey{makedev(sx.stx_rdev_major, sx.stx_rdev_minor), 0};
    return SourceKey{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
}

void NoteGivenUp(const SourceKey& source, GivenUp how) {
    Unanswered& s = State();
    std::lock_guard lock(s.mutex);
    g_unanswered.fetch_add(1, std::memory_order_seq_cst);
    auto it = Find(s, source);
    if (it == s.waiting.end())
        it = s.waiting.insert(s.waiting.end(), Waiting{source, 0, false, std::chrono::steady_clock::now()});
    ++it->requests;
    if (how == GivenUp::kForGood) it->forGood = true;
}

void NoteReturned(const SourceKey& source) {
    Unanswered& s = State();
    std::lock_guard lock(s.mutex);
    const auto it = Find(s, source);
    if (it == s.waiting.end()) return;
    if (--it->requests == 0) s.waiting.erase(it);
    g_unanswered.fetch_sub(1, std::memory_order_seq_cst);
    s.returned.notify_all();
}

bool IsAnswering(const SourceKey& source) {
    if (g_unanswered.load(std::memory_order_seq_cst) == 0) return true;
    Unanswered& s = State();
    std::lock_guard lock(s.mutex);
    return Find(s, source) == s.waiting.end();
}

bool WaitUntilAnswering(const SourceKey& source, std::chrono::steady_clock::duration patience,
                        const std::function<bool()>& cut) {
    Unanswered& s = State();
    std::unique_lock lock(s.mutex);
    ++s.waits;
    bool answers = true;
    for (auto it = Find(s, source); it != s.waiting.end(); it = Find(s, source)) {
        const auto now = std::chrono::steady_clock::now();
        const auto deadline = it->quietSince + patience;
        if (it->forGood || now >= deadline) {
            answers = false;
            break;
        }
        if (cut && cut()) {
            it->forGood = true;  // a stop waits for it no more: whoever asks next is answered at once
            answers = false;
            break;
        }
        s.returned.wait_until(lock, std::min(deadline, now + kCutLookEvery));
    }
    --s.waits;
    return answers;
}

namespace {

// Hands `call` to a thread of its own and waits for it at most `limit`: what it answers, ETIMEDOUT when
// it did not end in time (the source then answers nothing until it returns), or EAGAIN when no thread
// could be started (the call was not run).
int Ask(const SourceKey& source, std::function<int()> call, std::chrono::milliseconds limit) {
    struct Asked {
        std::mutex mutex;
        int answer = 0;
        bool returned = false;
        bool givenUp = false;
    };
    auto asked = std::make_shared<Asked>();
    const WaitEnd end = WaitWithin(limit, [asked, source, call = std::move(call)] {
        const int answer = call();
        std::lock_guard lock(asked->mutex);
        asked->answer = answer;
        asked->returned = true;
        if (asked->givenUp) NoteReturned(source);
    });
    std::lock_guard lock(asked->mutex);
    if (end == WaitEnd::kDone) return asked->answer;
    if (end == WaitEnd::kNoThread) return EAGAIN;
    if (!asked->returned) {
        asked->givenUp = true;
        NoteGivenUp(source, GivenUp::kForGood);
    }
    return ETIMEDOUT;
}

}  // namespace

int AskSource(const SourceKey& source, std::function<int()> call, std::chrono::milliseconds limit) {
    if (!IsAnswering(source)) return ETIMEDOUT;
    return Ask(source, std::move(call), limit);
}

void CloseOfSource(const SourceKey& source, int fd) {
    if (fd < 0) return;
    const auto close = [fd] { return ::close(fd) == 0 ? 0 : errno; };
    if (!IsAnswering(source)) {
        // A source that does not answer is not waited for at all: its close ends whenever it answers, on a
        // thread of its own. That says nothing more of the source: the request it has not answered yet is
        // still waited for as its reader's patience allows.
        WaitWithin(std::chrono::milliseconds(0), [close] { close(); });
        return;
    }
    if (Ask(source, close, kAnswerLimit) == EAGAIN) close();
}

namespace {

// Ranges of every source, in the order they came: the late failures, and the requests that failed whole.
class RangeRecord {
public:
    void Note(const SourceKey& source, ByteRange range) {
        if (range.length == 0) return;
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_sources.begin(), m_sources.end(),
                               [&](const auto& e) { return e.first == source; });
        if (it == m_sources.end()) it = m_sources.insert(m_sources.end(), {source, {}});
        if (it->second.size() >= kMostRanges) return;
        it->second.push_back(range);
        m_any.store(true, std::memory_order_release);
    }
    size_t Since(const SourceKey& source, size_t seen, std::vector<ByteRange>* out) {
        if (!m_any.load(std::memory_order_acquire)) return 0;
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_sources.begin(), m_sources.end(),
                                     [&](const auto& e) { return e.first == source; });
        if (it == m_sources.end()) return 0;
        if (out != nullptr && seen < it->second.size())
            out->insert(out->end(), it->second.begin() + static_cast<std::ptrdiff_t>(seen), it->second.end());
        return it->second.size();
    }

private:
    static constexpr size_t kMostRanges = 65536;
    std::mutex m_mutex;
    std::vector<std::pair<SourceKey, std::vector<ByteRange>>> m_sources;
    std::atomic<bool> m_any{false};
};

RangeRecord& LateFailed() {
    static RangeRecord* const record = new RangeRecord;  // never destroyed, as State()
    return *record;
}
RangeRecord& FailedWhole() {
    static RangeRecord* const record = new RangeRecord;
    return *record;
}

}  // namespace

void NoteLateFailure(const SourceKey& source, ByteRange range) {
    LateFailed().Note(source, range);
}

size_t LateFailures(const SourceKey& source, size_t seen, std::vector<ByteRange>* out) {
    return LateFailed().Since(source, seen, out);
}

void NoteFailedRequest(const SourceKey& source, ByteRange range) {
    FailedWhole().Note(source, range);
}

size_t FailedRequests(const SourceKey& source, size_t seen, std::vector<ByteRange>* out) {
    return FailedWhole().Since(source, seen, out);
}

uint32_t WaitsForAnswer() {
    Unanswered& s = State();
    std::lock_guard lock(s.mutex);
    return s.waits;
}

}  // namespace storage
