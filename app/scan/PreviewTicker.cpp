/*
 * Start launches a thread that repeats one cycle in Loop: wait for a slow UI, run the tick hook
 * with the current budget, end a filter or finishing overlay that is done, announce a change, then
 * idle or go round again. The UI side steers it through RunRefresh, ChangeFilter and Wake, which
 * change shared flags and signal one condition variable. The overlay flags are touched only under
 * m_mutex, so either the thread or EndOverlays takes an overlay down, not both.
 */
#include "PreviewTicker.h"

#include "ScanNotify.h"
#include "app/ui/dialogs/MainDlgMessage.h"

namespace {

class SteadyTickClock : public TickClock {
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    // The predicate form returns at once when done is already true and rechecks it after a
    // spurious wakeup.
    void WaitUntil(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                   const std::function<bool()>& done) override {
        cond.wait_until(lock, deadline, done);
    }
};

}  // namespace

TickClock& TickClock::Steady() {
    static SteadyTickClock clock;
    return clock;
}

PreviewTicker::PreviewTicker(Hooks hooks, TickClock& clock) : m_hooks(std::move(hooks)), m_clock(clock) {}

PreviewTicker::~PreviewTicker() { Stop(); }

void PreviewTicker::Start() {
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier run
    // is joined first.
    Stop();
    m_bStop.exchange(false);
    // A wake set in advance makes the first cycle post even when its tick reports no change.
    m_bWake.exchange(true);
    m_bRefreshPending.exchange(false);
    m_nBudget.exchange(kNormalBudget);
    m_nLastRefreshMs.exchange(0);
    m_thread = std::thread(&PreviewTicker::Loop, this);
    m_cond.notify_one();
}

void PreviewTicker::Stop() {
    {
        // Set under the mutex so that a waiter between its check and its wait cannot miss it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop.exchange(true);
        m_bWake.exchange(true);
    }
    m_cond.notify_all();
    // Joined without the mutex, which Loop needs in order to finish. This blocks until a running
    // tick returns, so a hook must not call Stop from the thread itself.
    if (m_thread.joinable()) m_thread.join();
    m_bRefreshPending.exchange(false);
}

void PreviewTicker::Wake() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bWake.exchange(true);
    }
    m_cond.notify_one();
}

uint32_t PreviewTicker::RunRefresh(const std::function<void()>& refresh) {
    const TickClock::TimePoint begin = m_clock.Now();
    refresh();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(m_clock.Now() - begin);
    const uint32_t ms = static_cast<uint32_t>(elapsed.count() / 1000000);
    m_nLastRefreshMs.exchange(ms);
    // Times between the two limits keep the budget as it is, which stops it flipping back and
    // forth: 600 ms sets 2048, a following 300 ms leaves 2048, and 80 ms restores 10240.
    if (ms >= kSlowRefreshMs)
        m_nBudget.exchange(kSlowBudget);
    else if (ms <= kFastRefreshMs)
        m_nBudget.exchange(kNormalBudget);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bRefreshPending.exchange(false);
    }
    m_cond.notify_one();
    return ms;
}

void PreviewTicker::ChangeFilter(const std::function<void()>& apply, bool overlay) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Runs with the non-recursive mutex held, so apply must not call Wake, IsSettled or
        // another method here that locks it.
        apply();
        if (overlay) m_bFiltering = true;
        m_bWake.exchange(true);
    }
    m_cond.notify_one();
}

bool PreviewTicker::BeginFinishing() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bSettled) return false;
    m_bFinishing = true;
    return true;
}

PreviewTicker::Overlays PreviewTicker::EndOverlays() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Overlays ended{m_bFiltering, m_bFinishing};
    m_bFiltering = false;
    if (m_bFinishing) {
        m_bSettled = true;
        m_bFinishing = false;
    }
    return ended;
}

// The filter flag is left alone: its overlay ends through Loop or EndOverlays.
void PreviewTicker::ResetRun() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSettled = false;
    m_bFinishing = false;
}

bool PreviewTicker::IsSettled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bSettled;
}

bool PreviewTicker::WaitForUi() {
    const uint32_t ms = m_nLastRefreshMs.load();
    if (ms < kSlowRefreshMs) return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    // While a filter is applied or the run finishes nothing is announced, so nothing is waited for.
    if (m_bFiltering || m_bFinishing) return true;
    m_cond.wait(lock, [this] { return m_bStop.load() || !m_bRefreshPending.load(); });
    if (m_bStop.load()) return false;
    // The pause grows with the slowness: after an 800 ms refresh the thread rests up to 300 ms
    // more, after exactly 500 ms not at all. A wake cuts it short but stays set for Loop to
    // consume.
    if (ms > kSlowRefreshMs) {
        m_clock.WaitUntil(m_cond, lock, m_clock.Now() + std::chrono::milliseconds(ms - kSlowRefreshMs),
                          [this] { return m_bStop.load() || m_bWake.load(); });
        if (m_bStop.load()) return false;
    }
    return true;
}

void PreviewTicker::Loop() {
    for (;;) {
        if (!WaitForUi()) return;
        // The engine evaluates the filter and the collectors here, under its own locks only.
        const bool changed = m_hooks.tick(m_nBudget.load());
        bool quiet = false;  // a filter is being applied or the run finishes: nothing to announce
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bFiltering && m_hooks.filterEnding()) {
                m_bFiltering = false;
                m_hooks.post(BusyCount, kBusyDown, 0);
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!changed && m_bFinishing) {
                m_bSettled = true;
                m_bFinishing = false;
                m_hooks.post(ScanNotifyMessage, ScanSettled, 0);
            }
            quiet = m_bFiltering || m_bFinishing;
        }
        // Taken here rather than cleared after the wait below, so that a wake that comes in between
        // is not lost.
        const bool woken = m_bWake.exchange(false);
        // The exchange both tests and claims the single outstanding announcement. It comes last so
        // that a quiet or unchanged cycle does not mark one pending without posting it.
        if ((changed || woken) && !quiet && !m_bRefreshPending.exchange(true)) {
            // A window that is gone keeps nothing pending: the next cycle tries again.
            if (!m_hooks.post(ScanNotifyMessage, PreviewChanged, 0)) m_bRefreshPending.exchange(false);
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_bStop.load()) return;
        // More work may be left, so the idle wait is skipped; only WaitForUi can slow the next
        // cycle.
        if (changed) continue;
        m_clock.WaitUntil(m_cond, lock, m_clock.Now() + kIdleWait,
                          [this] { return m_bStop.load() || m_bWake.load(); });
        if (m_bStop.load()) return;
    }
}
