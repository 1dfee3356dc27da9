// The preview tick thread of the scan page. The engine builds its live result model only when asked
// (TickPreview, with a budget of node records): this thread asks again and again while a scan runs,
// tells the UI thread when there is something new (PreviewChanged, at most one outstanding), and learns
// from the UI thread how long its refresh took, shrinking its budget and waiting for a slow UI. It also
// ends the busy overlay of a node filter change once the engine has re-filtered everything, and settles
// a finished run (ScanSettled) at the first tick that changes nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "win/Types.h"

// The time the thread measures and waits by; tests give one that they move on themselves.
class TickClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~TickClock() = default;
    virtual TimePoint Now() = 0;
    // Waits on cond (lock held) until done() is true or the deadline has passed.
    virtual void WaitUntil(std::condition_variable& cond, std::unique_lock<std::mutex>& lock,
                           TimePoint deadline, const std::function<bool()>& done) = 0;
    // The steady clock and real waits.
    static TickClock& Steady();
};

class PreviewTicker {
public:
    struct Hooks {
        std::function<bool(uint32_t budget)> tick;  // true when something changed or work is left
        std::function<bool()> filterEnding;         // the latest node filter reached everything
        // Posts to the window hosting the page; false when that window is gone.
        std::function<bool(win::UINT msg, win::WPARAM wp, win::LPARAM lp)> post;
    };

    static constexpr uint32_t kNormalBudget = 10240;
    static constexpr uint32_t kSlowBudget = 2048;
    static constexpr uint32_t kSlowRefreshMs = 500;  // this long or longer: the UI is slow
    static constexpr uint32_t kFastRefreshMs = 100;  // this long or shorter: the UI keeps up again
    static constexpr std::chrono::seconds kIdleWait{1};

    explicit PreviewTicker(Hooks hooks, TickClock& clock = TickClock::Steady());
    // Ends and joins the thread.
    ~PreviewTicker();
    PreviewTicker(const PreviewTicker&) = delete;
    PreviewTicker& operator=(const PreviewTicker&) = delete;

    // UI thread. Start ends a running thread first; the first cycle announces a change.
    void Start();
    void Stop();
    void Wake();
    // Between Start and Stop.
    bool IsRunning() const { return m_thread.joinable() && !m_bStop.load(); }

    // The UI side of PreviewChanged: runs the refresh, timed; adapts the budget to its time and lets
    // the thread go on. Returns the refresh's milliseconds.
    uint32_t RunRefresh(const std::function<void()>& refresh);

    // A node filter change, applied under the tick mutex so that it never interleaves with the check
    // that ends its overlay. With `overlay` the caller has raised a busy count, which the thread takes
    // back (BusyCount 0) once the engine reports the filter applied everywhere. Wakes the thread.
    void ChangeFilter(const std::function<void()>& apply, bool overlay);

    // The run's end as the engine reports it: unless it has settled, the run is finishing (the caller
    // raises the busy count that ScanSettled takes back). True when it began finishing.
    bool BeginFinishing();
    // A stop: the overlays that the thread would have taken back are the caller's to take back now. A
    // finishing run counts as settled.
    struct Overlays {
        bool filtering = false;
        bool finishing = false;
    };
    Overlays EndOverlays();
    // A new run: not settled, not finishing.
    void ResetRun();
    bool IsSettled() const;

    uint32_t Budget() const { return m_nBudget.load(); }
    uint32_t LastRefreshMs() const { return m_nLastRefreshMs.load(); }

private:
    void Loop();
    // False when the thread must end.
    bool WaitForUi();

    const Hooks m_hooks;
    TickClock& m_clock;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::atomic<bool> m_bStop{true};
    std::atomic<bool> m_bWake{false};
    std::atomic<bool> m_bRefreshPending{false};
    std::atomic<uint32_t> m_nBudget{kNormalBudget};
    std::atomic<uint32_t> m_nLastRefreshMs{0};
    // Under m_mutex.
    bool m_bFiltering = false;
    bool m_bFinishing = false;
    bool m_bSettled = false;
};
