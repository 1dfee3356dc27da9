/*
 * Checks how functions posted through CMgrMainThreadTask reach the UI thread, which here is the
 * thread running the test. Each post is queued in its task object and announced by a window
 * message through the shared CMainThreadDispatcher, so nothing queued runs until a main window is
 * registered and messages are pumped. A synchronous post from a worker blocks until the UI thread
 * has run it or the wait limit passes, which is why the tests pump before they join such workers.
 * Cancelling, clearing and destroying a task decide what becomes of items still queued.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "WinTestSupport.h"

namespace {

using namespace std::chrono_literals;

TEST(MainThreadTask, NumbersComeFromOneCounter) {
    CMgrMainThreadTask first;
    const int32_t sequence = first.PostFunction([](auto...) { return 0; }, 0, 0, 0, false);
    CMgrMainThreadTask second;
    // Tasks and their items draw from the same counter, so the item's number falls between the ids
    // of the two tasks.
    EXPECT_GT(sequence, first.Id());
    EXPECT_GT(second.Id(), sequence);
}

TEST(MainThreadTask, SyncPostOnUiThreadBeforeWindowRunsAtOnce) {
    CMgrMainThreadTask task;
    int runs = 0;
    // The UI thread cannot wait for itself to pump, so a synchronous post made on it runs inline,
    // even without a window.
    task.PostFunction([&](auto...) { return ++runs; }, 0, 0, 0, true);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(task.PendingCount(), 0u);
}

TEST(MainThreadTask, EarlyAsyncPostsRunAfterWindowInTaskThenSequenceOrder) {
    CMgrMainThreadTask a, b;
    std::vector<std::string> order;
    b.PostFunction([&](auto...) { return order.push_back("b1"), 0; }, 0, 0, 0, false);
    a.PostFunction([&](auto...) { return order.push_back("a1"), 0; }, 0, 0, 0, false);
    b.PostFunction([&](auto...) { return order.push_back("b2"), 0; }, 0, 0, 0, false);
    // Pumping without a main window must run nothing; the posts wait for the registration below.
    PumpFor(50ms);
    EXPECT_TRUE(order.empty());
    RegisterMainWindow();
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 3; }));
    // Task a was created first and has the lower id, so a1 runs before b1 although it was posted
    // later. Within b the posting order holds.
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "b2"}));
    EXPECT_EQ(a.PendingCount() + b.PendingCount(), 0u);
}

TEST(MainThreadTask, WorkerSyncPostBeforeWindowReturnsAfterItRan) {
    CMgrMainThreadTask task;
    std::atomic<bool> ran{false}, returned{false}, ranBeforeReturn{false};
    std::thread worker([&] {
        task.PostFunction([&](auto...) { return ran = true, 0; }, 0, 0, 0, true);
        // Read on the worker right after the post returns, so it records whether the function had
        // run by then, not by the time of the check.
        ranBeforeReturn = ran.load();
        returned = true;
    });
    PumpFor(150ms);
    EXPECT_FALSE(returned);
    RegisterMainWindow();
    // Joining without pumping would deadlock: the worker waits for this thread to run its item.
    ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(ranBeforeReturn);
}

TEST(MainThreadTask, WorkerSyncPostWithoutWindowGivesUpAfterLimit) {
    CMainThreadDispatcher::Instance().SetSyncWaitLimit(200ms);
    CMgrMainThreadTask task;
    std::atomic<int> runs{0};
    const auto start = std::chrono::steady_clock::now();
    // The join does not pump, so only the 200 ms limit can release the worker. The 2 s bound below
    // leaves room for a slow machine.
    std::thread([&] { task.PostFunction([&](auto...) { return ++runs; }, 0, 0, 0, true); }).join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(runs, 0);
    // Still queued: it runs once the window exists.
    RegisterMainWindow();
    EXPECT_TRUE(PumpUntil([&] { return runs == 1; }));
}

TEST(MainThreadTask, DestructionRunsLiveItemsInOrderAndDropsCancelled) {
    std::vector<int> order;
    std::thread::id where;
    {
        CMgrMainThreadTask task;
        // Nothing is pumped in this scope, so the items are still queued when the task is
        // destroyed. Each captures i by value, since the loop has ended by the time they run.
        for (int i = 1; i <= 3; ++i)
            task.PostFunction(
                [&, i](auto...) { return where = std::this_thread::get_id(), order.push_back(i), 0; }, 0, 0,
                0, false);
        const int32_t cancelled =
            task.PostFunction([&](auto...) { return order.push_back(99), 0; }, 0, 0, 0, false);
        task.CancelItem(cancelled);
        // The cancelled item no longer counts: four were posted and three are pending.
        EXPECT_EQ(task.PendingCount(), 3u);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(MainThreadTask, MessagesForOtherWindowsAndFreedItemsRunNothing) {
    win::HWND main = RegisterMainWindow();
    win::HWND other = MakeMainWindow(L"Other");
    CMgrMainThreadTask task;
    int runs = 0;
    // Posted, then cleared before the UI thread sees the message: the queued pointer is never read.
    task.PostFunction([&](auto...) { return ++runs; }, 0, 0, 0, false);
    task.ClearItems();
    // Never posted, so no task holds it. The first message below also names the wrong window; the
    // second names the right one and must be turned down because the item is unknown.
    MainThreadTaskItem stray;
    auto& d = CMainThreadDispatcher::Instance();
    d.OnMainThreadMessage(other, WM_MAIN_THREAD_TASK, task.Id(), reinterpret_cast<win::LPARAM>(&stray));
    d.OnMainThreadMessage(main, WM_MAIN_THREAD_TASK, task.Id(), reinterpret_cast<win::LPARAM>(&stray));
    PumpFor(50ms);
    EXPECT_EQ(runs, 0);
    // A cancelled item is not run.
    const int32_t seq = task.PostFunction([&](auto...) { return ++runs; }, 0, 0, 0, false);
    task.CancelItem(seq);
    PumpFor(50ms);
    EXPECT_EQ(runs, 0);
}

TEST(MainThreadTask, WorkerCallingInstanceFirstIsNotTheMainThread) {
    // Starts as true so that the check can pass only if the worker really wrote its answer.
    bool workerIsMain = true;
    std::thread([&] { workerIsMain = CMainThreadDispatcher::Instance().IsMainThread(); }).join();
    EXPECT_FALSE(workerIsMain);
    EXPECT_TRUE(CMainThreadDispatcher::Instance().IsMainThread());
}

TEST(MainThreadTaskConcurrency, WorkersPostingReachTheUiThread) {
    RegisterMainWindow();
    CMgrMainThreadTask task;
    std::atomic<int> runs{0};
    const std::thread::id ui = std::this_thread::get_id();
    std::atomic<bool> offUi{false};
    std::vector<std::thread> workers;
    // Each worker alternates synchronous and asynchronous posts, 50 of each, and odd workers start
    // with the other kind, so both kinds arrive mixed.
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < 100; ++i)
                task.PostFunction(
                    [&](auto...) {
                        if (std::this_thread::get_id() != ui) offUi = true;
                        return ++runs;
                    },
                    0, 0, 0, (i + w) % 2 == 0);
        });
    // Pumped before the joins because the synchronous posts hold their workers until this thread
    // has run them.
    ASSERT_TRUE(PumpUntil([&] { return runs == 400; }, 20s));
    for (auto& t : workers) t.join();
    EXPECT_FALSE(offUi);
    EXPECT_EQ(task.PendingCount(), 0u);
}

}  // namespace
