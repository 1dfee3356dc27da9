#include "storage/SourceAnswers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace storage {

namespace {

struct Unanswered {
    std::mutex mutex;
    std::condition_variable returned;  // a request given up on returned
    std::vector<std::pair<SourceKey, uint32_t>> waiting;  // sources and their requests given up on
    uint32_t waits = 0;                                   // WaitUntilAnswering under way
};

constexpr auto kCutLookEvery = std::chrono::milliseconds(50);

Unanswered& State() {
    static Unanswered state;
    return state;
}

// Requests given up on and not returned, over every source: while none is, no read takes the lock.
std::atomic<uint64_t> g_unanswered{0};

bool IsDevice(mode_t mode) {
    return S_ISBLK(mode) || S_ISCHR(mode);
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

void NoteGivenUp(const SourceKey& source) {
    Unanswered& s = State();
    std::lock_guard lock(s.mutex);
    g_unanswered.fetch_add(1, std::memory_order_seq_cst);
    const auto it = std::find_if(s.waiting.begin(), s.waiting.end(),
                                 [&](const auto& entry) { return entry.first == source; });
    if (it != s.waiting.end())
        ++it->second;
    else
        s.waiting.emplace_back(source, 1);
}

void NoteReturned(const SourceKey& source) {
    Unanswered& s = State();
    std::lock_guard lock(s.mutex);
    const auto it = std::find_if(s.waiting.begin(), s.waiting.end(),
                                 [&](const auto& entry) { return entry.first == source; });
    if (it == s.waiting.end()) return;
    if (--it->second == 0) s.waiting.erase(it);
    g_unanswered.fetch_sub(1, std::memory_order_seq_cst);
    s.returned.notify_all();
}

bool IsAnswering(const SourceKey& source) {
    if (g_unanswered.load(std::memory_order_seq_cst) == 0) return true;
    Unanswered& s = State();
    std::lock_guard lock(s.mutex);
    return std::none_of(s.waiting.begin(), s.waiting.end(),
                        [&](const auto& entry) { return entry.first == source; });
}

bool WaitUntilAnswering(const SourceKey& source, std::chrono::steady_clock::time_point deadline,
                        const std::function<bool()>& cut) {
    Unanswered& s = State();
    std::unique_lock lock(s.mutex);
    const auto answering = [&] {
        return std::none_of(s.waiting.begin(), s.waiting.end(),
                            [&](const auto& entry) { return entry.first == source; });
    };
    ++s.waits;
    bool answers = true;
    while (!answering()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (cut && cut())) {
            answers = false;
            break;
        }
        s.returned.wait_until(lock, std::min(deadline, now + kCutLookEvery));
    }
    --s.waits;
    return answers;
}

uint32_t WaitsForAnswer() {
    Unanswered& s = State();
    std::lock_guard lock(s.mutex);
    return s.waits;
}

}  // namespace storage
