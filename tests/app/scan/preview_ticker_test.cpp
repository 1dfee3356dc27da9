// The preview tick thread against a scripted engine and a clock the test moves: the budget after slow
// and fast refreshes, the wait for a slow UI, one PreviewChanged outstanding, the overlay of a filter
// change taken back once, one ScanSettled, and stops and wakes that do not wait out the idle second.
#include "app/scan/PreviewTicker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/scan/ScanNotify.h"
#include "app/ui/dialogs/MainDlgMessage.h"

using namespace std::chrono_literals;

namespace {

// Time moves only when the test or a timed wait moves it. A timed wait is recorded and returns at once
// (after letting the other threads run a little); while the test holds the thread, an idle wait parks
// it instead (with the ticker's lock released, as a real wait does) until the test lets it go.
class ManualClock : public TickClock {
public:
    TimePoint Now() override {
        std::lock_guard<std::mutex> g(m_);
        return now_;
    }
    void Advance(std::chrono::milliseconds d) {
        std::lock_guard<std::mutex> g(m_);
        now_ += d;
    }
    void WaitUntil(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                   const std::function<bool()>& done) override {
        if (done()) return;
        std::unique_lock<std::mutex> g(m_);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_);
        if (wait < PreviewTicker::kIdleWait) waits_.push_back(wait);
        now_ = std::max(now_, deadline);
        if (wait >= PreviewTicker::kIdleWait && hold_) {
            lock.unlock();
            parked_ = true;
            cv_.notify_all();
            cv_.wait(g, [this] { return !hold_; });
            parked_ = false;
            g.unlock();
            lock.lock();
            return;
        }
        g.unlock();
        cond.wait_for(lock, 1ms, done);
    }
    void Hold() {
        std::lock_guard<std::mutex> g(m_);
        hold_ = true;
    }
    bool WaitParked() {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, 5s, [this] { return parked_; });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> g(m_);
            hold_ = false;
        }
        cv_.notify_all();
    }
    // The timed waits shorter than the idle second.
    std::vector<std::chrono::milliseconds> ShortWaits() {
        std::lock_guard<std::mutex> g(m_);
        return waits_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    TimePoint now_{};
    bool hold_ = false, parked_ = false;
    std::vector<std::chrono::milliseconds> waits_;
};

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A scripted engine and host window.
struct Script {
    std::atomic<bool> changes{true};  // what each tick answers
    std::atomic<bool> filterDone{false};
    std::atomic<int> ticks{0}, previews{0}, settles{0}, busyDowns{0};
    std::atomic<uint32_t> lastBudget{0};

    PreviewTicker::Hooks Hooks() {
        return {[this](uint32_t budget) {
                    lastBudget = budget;
                    ++ticks;
                    return changes.load();
                },
                [this] { return filterDone.load(); },
                [this](win::UINT msg, win::WPARAM wp, win::LPARAM) {
                    if (msg == BusyCount && wp == 0) ++busyDowns;
                    if (msg == ScanNotifyMessage && wp == PreviewChanged) ++previews;
                    if (msg == ScanNotifyMessage && wp == ScanSettled) ++settles;
                    return true;
                }};
    }
};

// Ticks do not advance: the thread waits for the UI.
bool Blocked(const Script& s) {
    const int before = s.ticks;
    std::this_thread::sleep_for(50ms);
    return s.ticks == before;
}

// A running ticker over a manual clock whose first announcement has been handled.
class PreviewTickerRun : public testing::Test {
protected:
    void SetUp() override {
        ticker_.Start();
        ASSERT_TRUE(Eventually([&] { return s_.previews == 1; }));
    }
    ManualClock clock_;
    Script s_;
    PreviewTicker ticker_{s_.Hooks(), clock_};
};

TEST(PreviewTicker, BudgetAndWaitFollowTheRefreshTime) {
    const struct {
        int before;  // an earlier refresh's milliseconds, or -1
        int ms;
        uint32_t budget;
        bool waitsForUi;
        std::vector<std::chrono::milliseconds> extraWaits;
    } cases[] = {
        {-1, 250, PreviewTicker::kNormalBudget, false, {}},  // between the limits: unchanged
        {600, 250, PreviewTicker::kSlowBudget, false, {}},   // unchanged after a slow one too
        {-1, 500, PreviewTicker::kSlowBudget, true, {}},     // slow: waits for the UI, no further delay
        {600, 100, PreviewTicker::kNormalBudget, false, {}},  // fast again
        {-1, 501, PreviewTicker::kSlowBudget, true, {1ms}},   // one millisecond beyond the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " " << c.ms);
        ManualClock clock;
        Script s;
        s.changes = false;
        clock.Hold();
        PreviewTicker ticker(s.Hooks(), clock);
        ticker.Start();
        ASSERT_TRUE(clock.WaitParked());
        EXPECT_EQ(s.previews, 1);  // the first cycle announces even without a change
        EXPECT_EQ(s.lastBudget, PreviewTicker::kNormalBudget);
        for (int ms : {c.before, c.ms})
            if (ms >= 0) ticker.RunRefresh([&] { clock.Advance(std::chrono::milliseconds(ms)); });
        EXPECT_EQ(ticker.LastRefreshMs(), static_cast<uint32_t>(c.ms));
        EXPECT_EQ(ticker.Budget(), c.budget);
        s.changes = true;
        clock.Release();
        ASSERT_TRUE(Eventually([&] { return s.previews == 2; }));
        EXPECT_EQ(s.lastBudget, c.budget);
        EXPECT_EQ(Blocked(s), c.waitsForUi);
        EXPECT_EQ(clock.ShortWaits(), c.extraWaits);
        ticker.Stop();
        EXPECT_FALSE(ticker.IsRunning());
    }
}

TEST_F(PreviewTickerRun, StopEndsAThreadWaitingForTheUi) {
    ticker_.RunRefresh([&] { clock_.Advance(900ms); });
    ASSERT_TRUE(Eventually([&] { return s_.previews == 2; }));
    ASSERT_TRUE(Blocked(s_));
    const auto begin = std::chrono::steady_clock::now();
    ticker_.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
}

TEST_F(PreviewTickerRun, FinishingSettlesOnceAndAnnouncesNothing) {
    ticker_.RunRefresh([] {});
    ASSERT_TRUE(ticker_.BeginFinishing());
    const int previews = s_.previews;
    s_.changes = false;
    ASSERT_TRUE(Eventually([&] { return s_.settles == 1; }));
    ASSERT_TRUE(Eventually([&] { return s_.ticks > 20; }));
    EXPECT_EQ(s_.settles, 1);
    EXPECT_TRUE(ticker_.IsSettled());
    EXPECT_LE(s_.previews, previews + 1);  // at most the one that was already on its way
    EXPECT_FALSE(ticker_.BeginFinishing());
    // A stop after settling has no overlay left to take back.
    const PreviewTicker::Overlays ended = ticker_.EndOverlays();
    EXPECT_FALSE(ended.finishing);
    EXPECT_FALSE(ended.filtering);
}

TEST_F(PreviewTickerRun, FilterOverlayEndsOnceWhenTheFilterReachedEverything) {
    ticker_.RunRefresh([] {});
    ASSERT_TRUE(Eventually([&] { return s_.previews == 2; }));
    int applied = 0;
    ticker_.ChangeFilter([&] { ++applied; }, true);
    EXPECT_EQ(applied, 1);
    // A cycle that began before the change may still announce; once its ticks are past, nothing is.
    const int changeTicks = s_.ticks;
    ASSERT_TRUE(Eventually([&] { return s_.ticks > changeTicks + 5; }));
    ticker_.RunRefresh([] {});
    const int previews = s_.previews;
    const int ticks = s_.ticks;
    ASSERT_TRUE(Eventually([&] { return s_.ticks > ticks + 20; }));
    EXPECT_EQ(s_.previews, previews);  // nothing announced while filtering
    EXPECT_EQ(s_.busyDowns, 0);
    s_.filterDone = true;
    ASSERT_TRUE(Eventually([&] { return s_.busyDowns == 1; }));
    ASSERT_TRUE(Eventually([&] { return s_.previews == previews + 1; }));
    ASSERT_TRUE(Eventually([&] { return s_.ticks > ticks + 40; }));
    EXPECT_EQ(s_.busyDowns, 1);
}

TEST(PreviewTicker, AFilterChangeWakesAnIdleThreadAtOnce) {
    Script s;
    s.changes = false;
    PreviewTicker ticker(s.Hooks());
    ticker.Start();
    ASSERT_TRUE(Eventually([&] { return s.previews == 1; }));
    ticker.RunRefresh([] {});
    std::this_thread::sleep_for(50ms);  // now in its idle second
    const int ticks = s.ticks;
    const auto begin = std::chrono::steady_clock::now();
    ticker.ChangeFilter([] {}, false);
    ASSERT_TRUE(Eventually([&] { return s.previews == 2; }));
    EXPECT_GT(s.ticks, ticks);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
    // Stopping an idle thread does not wait out its second either.
    const auto stopBegin = std::chrono::steady_clock::now();
    ticker.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopBegin, 500ms);
}

}  // namespace
