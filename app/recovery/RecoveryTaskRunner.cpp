#include "app/recovery/RecoveryTaskRunner.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/recovery/RecoveredFileWriter.h"
#include "app/recovery/RecoveryTask.h"
#include "names/TranslateText.h"
#include "storage/WatchedRun.h"

struct RecoveryController::CRecoveryTaskRunner::SharedState {
    IRecoveryTaskPlanner* planner = nullptr;
    std::wstring title;
    std::wstring targetRoot;
    uint64_t itemCount = 0;
    uint64_t totalBytes = 0;
    std::atomic<bool> cancel{false};
    std::atomic<uint64_t> processed{0};
    std::atomic<uint64_t> succeeded{0};
    std::atomic<uint64_t> failed{0};
    std::atomic<uint64_t> withoutData{0};
    std::atomic<uint64_t> progressUnits{0};
    std::atomic<uint64_t> bytesRecovered{0};
    std::atomic<uint64_t> bytesFailed{0};
    std::atomic<uint64_t> bytesOfItemsDone{0};  // the sizes of the items done, however they ended
    std::atomic<uint64_t> bytesCopied{0};       // of the item being recovered
    std::atomic<int32_t> percentShown{-1};      // of the last progress snapshot
    std::atomic<bool> delivered{false};         // the final snapshot was handed to its callback
    mutable std::mutex mutex;                   // guards the texts and lists below
    std::wstring currentName;
    std::vector<RecoveryFailure> failures;
    std::vector<RecoveryFilledFile> filled;
    std::vector<RecoveryItemBrief> leftOut;
    uint64_t leftOutCount = 0, bytesLeftOut = 0;
    uint64_t percentBase = 0;
    // The status lines, translated once when the run starts rather than for every snapshot.
    std::wstring running, cancelled, done, doneWithFailures;

    size_t FailureCount() const {
        std::lock_guard lock(mutex);
        return failures.size();
    }
    int32_t Percent() const;
    RecoverySnapshot Snapshot(bool finished) const;
};

class RecoveryController::CRecoveryTaskRunner::TaskContext : public IRecoveryTaskContext {
public:
    TaskContext(std::shared_ptr<SharedState> state, CRecoveryTaskRunner& runner)
        : m_state(std::move(state)), m_runner(runner) {}
    bool IsCancelled() override { return !m_state || m_state->cancel; }
    void AddFilesDone(uint32_t count) override {
        if (count != 0) m_state->progressUnits += count;
    }
    void AddRecoveredBytes(uint64_t bytes) override { m_state->bytesRecovered += bytes; }
    // Within a large file the dialog is told each time the percentage moves, not at every chunk.
    void AddCopiedBytes(uint64_t bytes) override {
        m_state->bytesCopied += bytes;
        if (m_state->Percent() != m_state->percentShown) m_runner.PostProgress(*m_state);
    }
    void AddFailure(const RecoveryFailure& failure) override {
        if (failure.reason.empty()) return;
        m_state->bytesFailed += failure.bytes;
        std::lock_guard lock(m_state->mutex);
        m_state->failures.push_back(failure);
    }
    void AddFilled(const RecoveryFilledFile& file) override {
        std::lock_guard lock(m_state->mutex);
        m_state->filled.push_back(file);
    }
    void AddWithoutData() override { ++m_state->withoutData; }

private:
    std::shared_ptr<SharedState> m_state;
    CRecoveryTaskRunner& m_runner;
};

namespace {

// The item's brief, or none when the planner cannot give it (or throws).
std::optional<RecoveryItemBrief> BriefOf(IRecoveryTaskPlanner& planner, uint64_t index) {
    RecoveryItemBrief brief;
    try {
        if (planner.GetItemBrief(index, brief)) return brief;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

// An item that failed without a line of the planner's own: its name and size under `reason`.
void RecoveryController::CRecoveryTaskRunner::ListFailedItem(SharedState& state, uint64_t index,
                                                             const std::wstring& reason) {
    const std::optional<RecoveryItemBrief> brief = BriefOf(*state.planner, index);
    if (!brief || brief->name.empty()) return;
    state.bytesFailed += brief->size;
    std::lock_guard lock(state.mutex);
    state.failures.push_back({reason, brief->name, brief->size});
}

// The run could not begin (its folder could not be made): every item fails for the reason the planner
// gave, each listed with its size.
void RecoveryController::CRecoveryTaskRunner::FailEveryItem(SharedState& state) {
    std::wstring reason = TranslateText(L"恢复失败的文件");
    {
        std::lock_guard lock(state.mutex);
        for (auto it = state.failures.rbegin(); it != state.failures.rend(); ++it)
            if (it->file.empty()) {
                reason = it->reason;
                break;
            }
    }
    FailItems(state, 0, reason);
}

// The items from `first` on fail for `reason`, each listed with its size.
void RecoveryController::CRecoveryTaskRunner::FailItems(SharedState& state, uint64_t first,
                                                        const std::wstring& reason) {
    for (uint64_t i = first; i < state.itemCount && !state.cancel; ++i) ListFailedItem(state, i, reason);
    state.failed += first < state.itemCount ? state.itemCount - first : 0;
    state.processed = state.itemCount;
    state.progressUnits = state.percentBase;
    state.bytesOfItemsDone = state.totalBytes;
}

// A stopped run left out the items from `first` on, the one cut short among them: the first of them are
// named with their sizes, the rest counted, their bytes what the run's total leaves over.
void RecoveryController::CRecoveryTaskRunner::ListLeftOut(SharedState& state, uint64_t first) {
    std::vector<RecoveryItemBrief> listed;
    uint64_t listedBytes = 0;
    for (uint64_t i = first; i < state.itemCount && listed.size() < kListedLeftOut; ++i)
        if (std::optional<RecoveryItemBrief> brief = BriefOf(*state.planner, i)) {
            listedBytes += brief->size;
            listed.push_back(std::move(*brief));
        }
    const uint64_t count = first < state.itemCount ? state.itemCount - first : 0;
    const uint64_t accounted = state.bytesOfItemsDone + listedBytes;
    const uint64_t unlisted =
        count > listed.size() && state.totalBytes > accounted ? state.totalBytes - accounted : 0;
    std::lock_guard lock(state.mutex);
    state.leftOut = std::move(listed);
    state.leftOutCount = count;
    state.bytesLeftOut = listedBytes + unlisted;
}

// By the bytes when the run knows its size, else by the items.
int32_t RecoveryController::CRecoveryTaskRunner::SharedState::Percent() const {
    if (totalBytes != 0)
        return int32_t(std::min<uint64_t>(bytesOfItemsDone + bytesCopied, totalBytes) * 100 / totalBytes);
    const uint64_t base = percentBase == 0 ? 1 : percentBase;
    return int32_t(std::min<uint64_t>(progressUnits, base) * 100 / base);
}

// Progress snapshots carry the counts only; the final one carries the lists as well.
RecoverySnapshot RecoveryController::CRecoveryTaskRunner::SharedState::Snapshot(bool finished) const {
    RecoverySnapshot s;
    s.title = title;
    s.targetRoot = targetRoot;
    s.processed = processed;
    s.succeeded = succeeded;
    s.failed = failed;
    s.withoutData = withoutData;
    s.itemCount = itemCount;
    s.bytesRecovered = bytesRecovered;
    s.bytesFailed = bytesFailed;
    s.totalBytes = totalBytes;
    s.bytesDone = std::min(bytesOfItemsDone + bytesCopied, totalBytes);
    s.finished = finished;
    s.cancelled = cancel;
    s.percent = Percent();
    if (finished && !s.cancelled) {
        s.percent = 100;
        s.bytesDone = totalBytes;
    }
    {
        std::lock_guard lock(mutex);
        s.currentName = currentName;
        if (finished) {
            s.failures = failures;
            s.filled = filled;
            s.leftOut = leftOut;
            s.leftOutCount = leftOutCount;
            s.bytesLeftOut = bytesLeftOut;
        }
    }
    s.status = s.cancelled ? cancelled : !finished ? running : s.failed ? doneWithFailures : done;
    return s;
}

RecoveryController::CRecoveryTaskRunner::~CRecoveryTaskRunner() {
    Stop();
}

bool RecoveryController::CRecoveryTaskRunner::Start(IRecoveryTaskPlanner* planner,
                                                    const SnapshotCallback& progress,
                                                    const SnapshotCallback& finish) {
    Stop();
    RecoveryTaskInfo info;
    planner->GetTaskInfo(info);
    if (info.itemCount == 0) return false;
    m_progress = progress;
    m_finish = finish;
    auto state = std::make_shared<SharedState>();
    state->planner = planner;
    state->title = info.title;
    state->targetRoot = info.targetRoot;
    state->itemCount = info.itemCount;
    state->totalBytes = info.totalBytes;
    state->percentBase = info.itemCount;
    state->running = TranslateText(L"正在恢复");
    state->cancelled = TranslateText(L"恢复已取消");
    state->done = TranslateText(L"恢复完成");
    state->doneWithFailures = TranslateText(L"恢复完成，部分文件失败");
    m_state = state;
    m_running = true;
    m_thread = std::thread(&CRecoveryTaskRunner::Worker, this, state);
    return true;
}

bool RecoveryController::CRecoveryTaskRunner::Cancel() {
    if (!m_state) return false;
    m_state->cancel = true;
    return !m_state->delivered;
}

void RecoveryController::CRecoveryTaskRunner::Stop() {
    if (m_state) m_state->cancel = true;
    if (m_thread.joinable()) m_thread.join();
    m_running = false;
    m_state.reset();
}

void RecoveryController::CRecoveryTaskRunner::Worker(const std::shared_ptr<SharedState>& state) {
    // Nothing a planner throws may end the program in the middle of a run: a throwing Prepare fails the
    // run, a throwing item fails that item, and the final snapshot is delivered either way.
    TaskContext context(state, *this);
    bool prepared = false;
    try {
        prepared = state->planner->Prepare(&context);
    } catch (...) {
    }
    uint64_t next = 0;  // the first item not done
    if (!prepared) {
        if (!state->cancel) FailEveryItem(*state);
    } else {
        // The items are recovered on a thread of their own whose calls on the target are watched from this
        // one (storage/WatchedRun.h): a target that answers costs the calls alone; one that stops answering
        // gives the run up after the time a file system has to answer, and a cancel while a call waits gives
        // it up at once. The item under way and those after it then fail, or are left out when cancelled.
        const auto items = [&] {
            for (; next < state->itemCount && !state->cancel; ++next) {
                const size_t failuresBefore = state->FailureCount();
                const uint64_t withoutDataBefore = state->withoutData;
                uint64_t size = 0;
                bool recovered = false;
                try {
                    recovered = RecoverOne(state, next, size);
                } catch (...) {
                }
                if (!recovered && state->cancel) break;  // the item cut short is left out with the rest
                state->bytesCopied = 0;
                state->bytesOfItemsDone += size;
                ++state->processed;
                if (recovered) {
                    if (state->withoutData == withoutDataBefore) ++state->succeeded;
                } else {
                    // A failed item is listed once: by the planner's own line, else by its name and size.
                    if (state->FailureCount() == failuresBefore)
                        ListFailedItem(*state, next, TranslateText(L"恢复失败的文件"));
                    ++state->failed;
                    ++state->progressUnits;
                }
                PostProgress(*state);
            }
        };
        switch (storage::RunWatched(items, [&] { return state->cancel.load(); })) {
            case storage::WaitEnd::kDone:
            case storage::WaitEnd::kNoThread:
                break;
            case storage::WaitEnd::kTimedOut:
                FailItems(*state, next, TargetWriteReason(ETIMEDOUT));
                break;
            case storage::WaitEnd::kStopped:
                break;
        }
    }
    if (state->cancel) ListLeftOut(*state, next);
    try {
        state->planner->Finish();
    } catch (...) {
    }
    m_running = false;
    if (m_finish) m_finish(state->Snapshot(true));
    state->delivered = true;
}

// True when the planner recovered the item, however the run goes on: a file written whole is counted
// even when the stop came while it was closed. `size` is the item's size, once known.
bool RecoveryController::CRecoveryTaskRunner::RecoverOne(const std::shared_ptr<SharedState>& shared,
                                                         uint64_t index, uint64_t& size) {
    SharedState& state = *shared;
    RecoveryItemBrief brief;
    if (!state.planner->GetItemBrief(index, brief)) return false;
    size = brief.size;
    {
        std::lock_guard lock(state.mutex);
        state.currentName = brief.name;
    }
    PostProgress(state);  // the name shows before the item's data is copied
    const uint64_t unitsBefore = state.progressUnits;
    TaskContext context(shared, *this);
    if (!state.planner->RecoverItem(index, brief, &context)) return false;
    if (state.progressUnits == unitsBefore) ++state.progressUnits;
    return true;
}

void RecoveryController::CRecoveryTaskRunner::PostProgress(SharedState& state) {
    state.percentShown = state.Percent();
    if (m_progress) m_progress(state.Snapshot(false));
}
