#pragma once
// The worker of one recovery run. It asks the planner for the run's size, prepares it, recovers every
// item in turn and finishes it, keeping counts of successes, failures, progress and bytes, and tells the
// interface about the run only through snapshots handed to two callbacks on the worker thread: progress
// snapshots (counts only) while it runs, and one final snapshot, whole, at its end, however it ended.
// Progress follows the bytes copied when the planner knows the run's size. A stopped run names the items
// it left out.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/recovery/RecoveryController.h"
#include "app/recovery/RecoverySnapshot.h"

class IRecoveryTaskPlanner;

class RecoveryController::CRecoveryTaskRunner {
public:
    using SnapshotCallback = std::function<void(const RecoverySnapshot&)>;

    CRecoveryTaskRunner() = default;
    ~CRecoveryTaskRunner();
    CRecoveryTaskRunner(const CRecoveryTaskRunner&) = delete;
    CRecoveryTaskRunner& operator=(const CRecoveryTaskRunner&) = delete;

    // Stops any earlier run, then starts one on a worker thread; false (and no callback ever called) when
    // the planner has no items. The planner must live until the run is stopped.
    bool Start(IRecoveryTaskPlanner* planner, const SnapshotCallback& progress,
               const SnapshotCallback& finish);
    // Asks the run to stop and returns at once, never waiting for a worker that a source or a target
    // which does not answer may hold: true while the run has not delivered its final snapshot, which it
    // still does once the item under way ends.
    bool Cancel();
    // Cancels the run and waits for its worker, which still delivers its final snapshot. Never from a
    // callback.
    void Stop();
    bool IsRunning() const { return m_running; }

    struct SharedState;
    class TaskContext;

private:
    void Worker(const std::shared_ptr<SharedState>& state);
    bool RecoverOne(const std::shared_ptr<SharedState>& state, uint64_t index, uint64_t& size);
    void PostProgress(SharedState& state);
    static void ListFailedItem(SharedState& state, uint64_t index, const std::wstring& reason);
    static void FailEveryItem(SharedState& state);
    static void FailItems(SharedState& state, uint64_t first, const std::wstring& reason);
    static void ListLeftOut(SharedState& state, uint64_t first);

    std::atomic<bool> m_running{false};
    std::shared_ptr<SharedState> m_state;
    std::thread m_thread;
    SnapshotCallback m_progress;
    SnapshotCallback m_finish;
};
