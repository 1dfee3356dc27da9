#include "app/recovery/RecoveryTaskRunner.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/recovery/RecoveryTask.h"
#include "names/TranslateText.h"

struct RecoveryController::CRecoveryTaskRunner::SharedState {
    IRecoveryTaskPlanner* planner = nullptr;
    std::wstring title;
    std::wstring targetRoot;
    uint64_t itemCount = 0;
    std::atomic<bool> cancel{false};
    std::atomic<uint64_t> processed{0};
    std::atomic<uint64_t> succeeded{0};
    std::atomic<uint64_t> failed{0};
    std::atomic<uint64_t> withoutData{0};
    std::atomic<uint64_t> progressUnits{0};
    std::atomic<uint64_t> bytesRecovered{0};
    std::atomic<uint64_t> bytesFailed{0};
    mutable std::mutex mutex;  // guards the two below
    std::wstring currentName;
    std::vector<RecoveryFailure> failures;
    uint64_t percentBase = 0;

    size_t FailureCount() const {
        std::lock_guard lock(mutex);
        return failures.size();
    }
    RecoverySnapshot Snapshot(bool finished) const;
};

class RecoveryController::CRecoveryTaskRunner::TaskContext : public IRecoveryTaskContext {
public:
    explicit TaskContext(std::shared_ptr<SharedState> state) : m_state(std::move(state)) {}
    bool IsCancelled() override { return !m_state || m_state->cancel; }
    void AddFilesDone(uint32_t count) override {
        if (count != 0) m_state->progressUnits += count;
    }
    void AddRecoveredBytes(uint64_t bytes) override { m_state->bytesRecovered += bytes; }
    void AddFailure(const RecoveryFailure& failure) override {
        if (failure.reason.empty()) return;
        m_state->bytesFailed += failure.bytes;
        std::lock_guard lock(m_state->mutex);
        m_state->failures.push_back(failure);
    }
    void AddWithoutData() override { ++m_state->withoutData; }

private:
    std::shared_ptr<SharedState> m_state;
};

// An item that failed without a line of the planner's own: its name and size under `reason`.
void RecoveryController::CRecoveryTaskRunner::ListFailedItem(SharedState& state, uint64_t index,
                                                             const std::wstring& reason) {
    RecoveryItemBrief brief;
    try {
        if (!state.planner->GetItemBrief(index, brief)) return;
    } catch (...) {
        return;
    }
    if (brief.name.empty()) return;
    state.bytesFailed += brief.size;
    std::lock_guard lock(state.mutex);
    state.failures.push_back({reason, brief.name, brief.size});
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
    for (uint64_t i = 0; i < state.itemCount && !state.cancel; ++i) ListFailedItem(state, i, reason);
    state.failed = state.itemCount;
    state.processed = state.itemCount;
    state.progressUnits = state.percentBase;
}

// Progress snapshots carry the counts only; the final one carries the failure texts as well.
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
    s.finished = finished;
    s.cancelled = cancel;
    const uint64_t base = percentBase == 0 ? 1 : percentBase;
    s.percent = int32_t(std::min<uint64_t>(progressUnits, base) * 100 / base);
    if (finished && !s.cancelled) s.percent = 100;
    {
        std::lock_guard lock(mutex);
        s.currentName = currentName;
        if (finished) s.failures = failures;
    }
    s.status = TranslateText(s.cancelled ? L"恢复已取消"
                             : !finished ? L"正在恢复"
                             : s.failed  ? L"恢复完成，部分文件失败"
                                         : L"恢复完成");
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
    state->percentBase = info.itemCount;
    m_state = state;
    m_running = true;
    m_thread = std::thread(&CRecoveryTaskRunner::Worker, this, state);
    return true;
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
    TaskContext context(state);
    bool prepared = false;
    try {
        prepared = state->planner->Prepare(&context);
    } catch (...) {
    }
    if (!prepared) {
        if (!state->cancel) FailEveryItem(*state);
    } else {
        for (uint64_t i = 0; i < state->itemCount && !state->cancel; ++i) {
            const size_t failuresBefore = state->FailureCount();
            const uint64_t withoutDataBefore = state->withoutData;
            bool recovered = false;
            try {
                recovered = RecoverOne(state, i);
            } catch (...) {
            }
            if (recovered) {
                if (state->withoutData == withoutDataBefore) ++state->succeeded;
                ++state->processed;
                PostProgress(*state);
                continue;
            }
            if (state->cancel) break;  // the item cut short counts nowhere
            // A failed item is listed once: by the planner's own line, else by its name and size.
            if (state->FailureCount() == failuresBefore)
                ListFailedItem(*state, i, TranslateText(L"恢复失败的文件"));
            ++state->failed;
            ++state->processed;
            ++state->progressUnits;
            PostProgress(*state);
        }
    }
    try {
        state->planner->Finish();
    } catch (...) {
    }
    m_running = false;
    if (m_finish) m_finish(state->Snapshot(true));
}

bool RecoveryController::CRecoveryTaskRunner::RecoverOne(const std::shared_ptr<SharedState>& shared,
                                                         uint64_t index) {
    SharedState& state = *shared;
    RecoveryItemBrief brief;
    if (!state.planner->GetItemBrief(index, brief)) return false;
    {
        std::lock_guard lock(state.mutex);
        state.currentName = brief.name;
    }
    PostProgress(state);  // the name shows before the item's data is copied
    const uint64_t unitsBefore = state.progressUnits;
    TaskContext context(shared);
    if (!state.planner->RecoverItem(index, brief, &context) || state.cancel) return false;
    if (state.progressUnits == unitsBefore) ++state.progressUnits;
    return true;
}

void RecoveryController::CRecoveryTaskRunner::PostProgress(const SharedState& state) {
    if (m_progress) m_progress(state.Snapshot(false));
}
