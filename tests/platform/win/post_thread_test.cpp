// Messages posted and sent from worker threads (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/qt/Pump.h"
#include "win/Window.h"

using namespace win;

TEST(WinPostThreads, PostsFromManyThreadsArriveOnceInPerThreadOrder) {
    constexpr int kThreads = 4, kEach = 500;
    // next[w] is the number expected next from worker w. The window procedure runs on the thread
    // that pumps, so next, received and ordered need no lock.
    std::vector<int> next(kThreads, 0);
    int received = 0;
    bool ordered = true;
    HWND h = CreateWindowExW(0, L"C", L"", WS_POPUP, 0, 0, 10, 10, HWND_MESSAGE,
                             [&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                 if (m != WM_USER + 1) return 0;
                                 // The third message of worker 2 carries w = 2 and l = 2 and must
                                 // find next[2] at 2. After one mismatch ordered stays false and
                                 // the && skips the counting, but received still grows, so the
                                 // wait below can end.
                                 ordered = ordered && int(l) == next[w]++;
                                 ++received;
                                 return 0;
                             });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([h, t] {
            for (int i = 0; i < kEach; ++i) PostMessageW(h, WM_USER + 1, t, i);
        });
    // Waits for 4 * 500 = 2000 messages. The 30 seconds are only an upper limit.
    ASSERT_TRUE(PumpUntil([&] { return received == kThreads * kEach; }, 30000));
    for (auto& w : workers) w.join();
    EXPECT_TRUE(ordered);
    DestroyWindow(h);
}

TEST(WinPostThreads, SendFromAWorkerWaitsForTheAnswer) {
    HWND h = CreateWindowExW(0, L"C", L"", WS_POPUP, 0, 0, 10, 10, HWND_MESSAGE,
                             [](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                 return m == WM_USER + 2 ? LRESULT(w) * 10 + l : 0;
                             });
    // -1 means no answer yet; the real one is 4 * 10 + 2 = 42, so the two cannot be confused.
    std::atomic<LRESULT> answer{-1};
    std::thread worker([&] { answer = SendMessageW(h, WM_USER + 2, 4, 2); });
    // Pump before joining: the worker is blocked in SendMessageW until this thread runs the window
    // procedure, so a join here first would wait forever.
    ASSERT_TRUE(PumpUntil([&] { return answer.load() != -1; }, 20000));
    worker.join();
    EXPECT_EQ(answer.load(), 42);
    DestroyWindow(h);
}

TEST(WinPostThreads, WindowDestroyedWhileWorkersPostIsNeverCalledAgain) {
    std::atomic<bool> stop{false};
    bool destroyed = false;
    bool calledAfterDestroy = false;
    int received = 0;
    HWND h = CreateWindowExW(0, L"C", L"", WS_POPUP, 0, 0, 10, 10, HWND_MESSAGE,
                             [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
                                 if (m == WM_USER + 3) {
                                     calledAfterDestroy = calledAfterDestroy || destroyed;
                                     ++received;
                                 }
                                 return 0;
                             });
    std::vector<std::thread> workers;
    std::atomic<int> refused{0};
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&] {
            // The workers go on posting to the same handle after the window is gone; those posts
            // must fail and are counted in refused.
            while (!stop) {
                if (!PostMessageW(h, WM_USER + 3, 0, 0)) ++refused;
                std::this_thread::yield();
            }
        });
    // More than 100 arrivals show that posts are in full flow when the window is destroyed.
    bool flowing = PumpUntil([&] { return received > 100; }, 20000);
    DestroyWindow(h);
    // Set only after DestroyWindow returns, so a message delivered during the destruction itself
    // does not count as late.
    destroyed = true;
    // Keep the queue turning until the workers have seen the window gone.
    bool seenGone = PumpUntil([&] { return refused.load() > 0; }, 20000);
    PumpFor(50);
    stop = true;
    for (auto& w : workers) w.join();
    // Gives posts made just before the workers stopped a last chance to arrive wrongly.
    PumpFor(20);
    EXPECT_TRUE(flowing);
    EXPECT_TRUE(seenGone);
    EXPECT_FALSE(calledAfterDestroy);
}

TEST(WinPostThreads, TimedSendGivesUpOnABusyUiThreadAndTheLateAnswerStaysItsOwn) {
    HWND h = CreateWindowExW(0, L"C", L"the title", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    // The UI thread is busy (not pumping) while a worker asks for the text with a short time-out.
    std::atomic<bool> gaveUp{false};
    std::thread worker([&] {
        wchar_t buf[260];
        std::fill(std::begin(buf), std::end(buf), L'x');
        LRESULT copied = 123;
        LRESULT ok =
            SendMessageTimeoutW(h, WM_GETTEXT, 260, reinterpret_cast<LPARAM>(buf), SMTO_BLOCK, 50, &copied);
        // Giving up means a zero result, copied reset from 123 to 0, and the buffer still holding
        // its filler.
        gaveUp = ok == 0 && copied == 0 && buf[0] == L'x';
    });
    worker.join();  // the buffer above is gone now; the queued send must not write into it
    EXPECT_TRUE(gaveUp);
    // Only now does the queue turn, so this is where the abandoned send would be handled.
    PumpFor(50);

    // With the UI thread pumping the text comes back, cut to the room given.
    std::atomic<bool> done{false};
    std::wstring text;
    LRESULT copied = 0;
    std::thread asker([&] {
        wchar_t buf[5];
        if (SendMessageTimeoutW(h, WM_GETTEXT, 5, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000,
                                &copied))
            text = buf;
        // Set whether or not the send succeeded, so the pump below ends either way. text and
        // copied are read only after the join.
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 10000));
    asker.join();
    // Room for 5 holds four characters and the terminator, so "the title" becomes "the " and the
    // count, without the terminator, is 4.
    EXPECT_EQ(text, L"the ");
    EXPECT_EQ(copied, 4);
    DestroyWindow(h);
}
