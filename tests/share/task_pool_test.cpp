/*
 * Exercises a task pool that by default runs one task at a time: order, duplicate ids, cancelling,
 * suspending, resuming and the window messages sent when work runs out. TestTask counts runs,
 * steps and cancels in atomics, because a worker writes them while the test thread polls them
 * through WaitFor. Tests keep their own shared_ptr to a task so that its counters can be read
 * after the pool drops it. Task bodies capture locals by reference, and locals declared after the
 * pool die before it, so a test must wait for its tasks before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "WinTestSupport.h"
#include "task/TaskThreadPool.h"

namespace {

using namespace std::chrono_literals;

// A task that records its runs and cancels; when `loop` is set it runs until cancelled, passing
// safe points, so that it can be suspended.
class TestTask : public ITask {
public:
    explicit TestTask(std::function<void()> body = {}, bool loop = false)
        : body_(std::move(body)), loop_(loop) {}
    void Run() override {
        runs++;
        if (body_) body_();
        // A task without the loop flag never reaches SafePoint. For a looping one, SafePoint
        // blocks while the task is suspended and returns false once it is cancelled, which ends
        // Run.
        while (loop_ && SafePoint()) {
            steps++;
            std::this_thread::sleep_for(1ms);
        }
    }
    void Cancel() override {
        cancels++;
        cancelThread = std::this_thread::get_id();
    }
    std::atomic<int> runs{0}, cancels{0}, steps{0};
    // Not atomic: the test that reads it expects Cancel to have run on the reading thread itself.
    std::thread::id cancelThread;

private:
    std::function<void()> body_;
    bool loop_;
};

// Polls every millisecond and returns false once the limit has passed. The condition is tested
// before the deadline, so one that already holds succeeds at any limit. The steady clock keeps
// changes of the system time out of it.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(TaskPool, JNVectorKeepsOrderAndIndexes) {
    JNVector<std::wstring, int> v;
    v.Set(L"a", 1);
    v.Set(L"b", 2);
    v.Set(L"c", 3);
    // Setting an existing key replaces its value in place. After RemoveAt(0) the vector holds
    // b=20, c=3, so the key lookup must have followed the shift, and At(1) is 3.
    v.Set(L"b", 20);
    v.RemoveAt(0);
    EXPECT_EQ(v.Get(L"b"), 20);
    EXPECT_EQ(v.At(1), 3);
    // An index out of range yields a default value, while Get with a missing key throws.
    EXPECT_EQ(v.At(7), 0);
    EXPECT_FALSE(v.Contains(L"a"));
    try {
        v.Get(L"a");
        FAIL();
    } catch (const JNVectorKeyError& e) {
        EXPECT_EQ(std::wstring(e.WhatW()),
                  L"call JNVector<KEY, VALUE>::Get(KEY key):\n在数组中找不到对应的key");
    }
}

TEST(TaskPoolConcurrency, LimitOneRunsTasksOneAtATimeInOrder) {
    CTaskThreadPool pool;
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> running{0}, maxRunning{0};
    std::vector<std::shared_ptr<TestTask>> tasks;
    for (int i = 0; i < 5; ++i) {
        auto task = std::make_shared<TestTask>([&, i] {
            // A second task overlapping this one would raise running to 2. The sleep keeps the
            // task inside long enough for an overlap to happen.
            maxRunning = std::max(maxRunning.load(), ++running);
            std::this_thread::sleep_for(5ms);
            {
                std::lock_guard lock(m);
                order.push_back(i);
            }
            --running;
        });
        tasks.push_back(task);
        pool.AddTask(L"t" + std::to_wstring(i), task);
    }
    // Added while t4 should still be waiting behind tasks that sleep 5 ms each, so its id is
    // taken.
    auto dup = std::make_shared<TestTask>();
    pool.AddTask(L"t4", dup);  // an id already there: the new task is dropped
    ASSERT_TRUE(WaitFor([&] { return pool.TaskCount() == 0 && !pool.IsBusy(true); }));
    // Workers write order under this mutex, so it is read under it too.
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(maxRunning, 1);
    EXPECT_EQ(dup->runs, 0);
}

TEST(TaskPool, LimitBelowOneBecomesOne) {
    CTaskThreadPool zero(0), negative(-3);
    EXPECT_EQ(zero.Counter().Limit(), 1);
    EXPECT_EQ(negative.Counter().Limit(), 1);
}

TEST(TaskPoolConcurrency, CancellingAQueuedTaskNeverRunsIt) {
    CTaskThreadPool pool;
    std::atomic<bool> release{false};
    // Occupies the only running slot until release is set, so the second task is certainly still
    // queued when it is cancelled. The limit inside WaitFor ends the blocker even if the test
    // stops early.
    auto blocker = std::make_shared<TestTask>([&] { WaitFor([&] { return release.load(); }); });
    auto queued = std::make_shared<TestTask>();
    pool.AddTask(L"blocker", blocker);
    pool.AddTask(L"queued", queued);
    EXPECT_TRUE(pool.CancelTask(L"queued"));
    EXPECT_FALSE(pool.HasTask(L"queued"));
    EXPECT_EQ(queued->cancels, 1);
    // A queued task has no worker yet, so Cancel runs on the thread that called CancelTask.
    EXPECT_EQ(queued->cancelThread, std::this_thread::get_id());
    release = true;
    ASSERT_TRUE(WaitFor([&] { return pool.TaskCount() == 0; }));
    EXPECT_EQ(queued->runs, 0);
    EXPECT_FALSE(pool.CancelTask(L"absent"));
}

TEST(TaskPoolConcurrency, SuspendParksAtSafePointResumeAndCancelWakeIt) {
    CTaskThreadPool pool;
    auto task = std::make_shared<TestTask>(nullptr, true);
    pool.AddTask(L"loop", task);
    // Ensures that the task is running and passing safe points before it is suspended. Otherwise
    // the queued case would be tested instead.
    ASSERT_TRUE(WaitFor([&] { return task->steps > 3; }));
    EXPECT_TRUE(pool.SuspendTask(L"loop"));
    EXPECT_TRUE(task->HasState(ITask::kSuspended));
    // Suspension takes effect only at the next safe point, so a step under way gets time to
    // finish. The check below still tolerates one late step.
    std::this_thread::sleep_for(20ms);
    const int parked = task->steps;
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(task->steps, parked + 1);
    EXPECT_EQ(pool.Counter().SuspendedCount(), 1);
    EXPECT_TRUE(pool.ResumeTask(L"loop"));
    ASSERT_TRUE(WaitFor([&] { return task->steps > parked + 3; }));
    // Cancelling a suspended task wakes it first; Run then returns at its next safe point.
    EXPECT_TRUE(pool.SuspendTask(L"loop"));
    EXPECT_TRUE(pool.CancelTask(L"loop"));
    // Both bits are expected together: cancelling has also resumed the task, for otherwise it
    // would stay parked and never see the cancellation.
    EXPECT_TRUE(task->HasState(ITask::kCancelled | ITask::kResumed));
    ASSERT_TRUE(WaitFor([&] { return pool.TaskCount() == 0 && !pool.IsBusy(true); }));
    EXPECT_EQ(task->cancels, 1);
}

TEST(TaskPoolConcurrency, SuspendingAQueuedTaskKeepsItUntilResumed) {
    CTaskThreadPool pool;
    std::atomic<bool> release{false};
    auto blocker = std::make_shared<TestTask>([&] { WaitFor([&] { return release.load(); }); });
    auto later = std::make_shared<TestTask>();
    pool.AddTask(L"blocker", blocker);
    pool.AddTask(L"later", later);
    // Returns false for a task that has not started, yet the request holds: the task stays queued
    // after the blocker ends and runs only once resumed.
    EXPECT_FALSE(pool.RequestSuspend(later));
    release = true;
    ASSERT_TRUE(WaitFor([&] { return !pool.HasTask(L"blocker") && !pool.IsBusy(false); }));
    EXPECT_TRUE(pool.HasTask(L"later"));
    EXPECT_EQ(later->runs, 0);
    EXPECT_TRUE(pool.ResumeTask(L"later"));
    ASSERT_TRUE(WaitFor([&] { return later->runs == 1; }));
}

// A task added just as the worker finds the queue empty must not be stranded. The yield on every
// third round varies the timing so that this moment is hit, and one lost task keeps runs below 300
// until the wait fails.
TEST(TaskPoolConcurrency, TaskAddedWhileTheWorkerLeavesStillRuns) {
    CTaskThreadPool pool;
    std::atomic<int> runs{0};
    for (int i = 0; i < 300; ++i) {
        pool.AddTask(L"t" + std::to_wstring(i), std::make_shared<TestTask>([&] { ++runs; }));
        if (i % 3 == 0) std::this_thread::yield();
    }
    EXPECT_TRUE(WaitFor([&] { return runs == 300; }));
}

TEST(TaskPool, LastWorkerNotifiesIdleThenDone) {
    std::vector<std::pair<win::UINT, win::LPARAM>> got;
    std::vector<win::WPARAM> contexts;
    // A message-only window whose procedure records the two pool messages in order of arrival and
    // passes everything on to the default handler.
    win::HWND hwnd = win::CreateWindowExW(0, L"Notify", L"", 0, 0, 0, 0, 0, win::HWND_MESSAGE,
                                          [&](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
                                              if (m == WM_TASKPOOL_IDLE || m == WM_TASKPOOL_DONE) {
                                                  got.push_back({m, l});
                                                  contexts.push_back(w);
                                              }
                                              return win::DefWindowProcW(h, m, w, l);
                                          });
    auto context = std::make_shared<int>(7);
    {
        // The inner scope destroys the pool before the window, so the pool never outlives its
        // notification target.
        CTaskThreadPool pool;
        pool.SetNotifyWnd(hwnd);
        pool.SetNotifyContext(context);
        pool.AddTask(L"one", std::make_shared<TestTask>());
        // The messages reach the procedure only while this thread pumps its queue, so a plain
        // WaitFor would not do.
        ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }));
        EXPECT_EQ(got[0].first, WM_TASKPOOL_IDLE);
        EXPECT_EQ(got[1].first, WM_TASKPOOL_DONE);
        // LPARAM carries the address of the pool and WPARAM the address of the context object,
        // which lets a receiver tell several pools apart.
        EXPECT_EQ(got[0].second, reinterpret_cast<win::LPARAM>(&pool));
        EXPECT_EQ(contexts[0], reinterpret_cast<win::WPARAM>(context.get()));
    }
    win::DestroyWindow(hwnd);
}

}  // namespace
