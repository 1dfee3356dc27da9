// The UI thread's message queue: posted messages, messages sent from other threads (whose senders wait),
// the pulling of messages by loops of their own, and timers.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "win/MessageLoop.h"
#include "win/WindowInternal.h"

namespace win {
namespace {

struct SendSync {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    LRESULT result = 0;
    std::vector<wchar_t> text;  // the WM_GETTEXT buffer of a send that may give up
};

using Clock = std::chrono::steady_clock;

struct Posted {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    std::shared_ptr<SendSync> sync;  // set for a message sent from another thread
    Clock::time_point queuedAt{};
};

// Guards the queue and its wake-up.
std::mutex g_queueLock;
std::deque<Posted> g_queue;
bool g_wakePending = false;
std::atomic<bool> g_havePendingQuit{false};
int g_pendingQuitCode = 0;
// UI thread: true while a caller of GetMessageW waits, so that the layer queues instead of dispatching.
bool g_pulling = false;
// UI thread: the timers of each window by id.
std::map<HWND, std::map<UINT_PTR, std::unique_ptr<QTimer>>> g_timers;

bool OnUiThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void DispatchOne();

// Lives on the UI thread; a queued call to it drains one posted message at a time so that nested loops
// started by a handler keep receiving the rest.
class Dispatcher : public QObject {
public:
    bool event(QEvent* e) override {
        // Wake events are made on other threads under g_queueLock. Reading one under the same lock orders
        // that for the race checker, which cannot see the lock inside Qt's own queue.
        bool wake;
        {
            std::lock_guard lock(g_queueLock);
            wake = e->type() == QEvent::User;
        }
        if (!wake) return QObject::event(e);
        if (g_pulling) {
            std::lock_guard lock(g_queueLock);
            g_wakePending = false;  // the messages wait for the loop that pulls them
            return true;
        }
        DispatchOne();
        return true;
    }
};

Dispatcher* TheDispatcher() {
    static Dispatcher* d = [] {
        auto* obj = new Dispatcher;
        obj->moveToThread(QCoreApplication::instance()->thread());
        return obj;
    }();
    return d;
}

// Called with g_queueLock held.
void WakeLocked() {
    if (g_wakePending || !QCoreApplication::instance()) return;
    g_wakePending = true;
    QCoreApplication::postEvent(TheDispatcher(), new QEvent(QEvent::User));
}

void Enqueue(Posted p) {
    TheDispatcher();
    p.queuedAt = Clock::now();
    std::lock_guard lock(g_queueLock);
    g_queue.push_back(std::move(p));
    WakeLocked();
}

void CompleteSend(const Posted& p, LRESULT result) {
    if (!p.sync) return;
    std::lock_guard lock(p.sync->m);
    p.sync->result = result;
    p.sync->done = true;
    p.sync->cv.notify_all();
}

void DispatchOne() {
    Posted p;
    {
        std::lock_guard lock(g_queueLock);
        g_wakePending = false;
        if (g_queue.empty()) return;
        p = std::move(g_queue.front());
        g_queue.pop_front();
        if (!g_queue.empty()) WakeLocked();
    }
    if (p.msg == WM_QUIT && p.hwnd == nullptr) {
        if (MessageLoop* loop = MessageLoop::Current()) {
            loop->Quit(static_cast<int>(p.wp));
        } else {
            g_pendingQuitCode = static_cast<int>(p.wp);
            g_havePendingQuit = true;
        }
        return;
    }
    LRESULT result = 0;
    if (auto rec = FindRecord(p.hwnd);
        rec && !rec->destroying && !(IsInputMessage(p.msg) && !p.sync && !rec->enabled)) {
        MSG m{p.hwnd, p.msg, p.wp, p.lp};
        MessageLoop* loop = MessageLoop::Current();
        if (p.sync || !loop || !loop->PreTranslateMessage(&m))
            result = CallProc(rec, m.message, m.wParam, m.lParam);
    }
    CompleteSend(p, result);
}

// Queues an input or timer message for a pulling loop; a timer already waiting is not queued twice.
void Hold(const MSG& m) {
    {
        std::lock_guard lock(g_queueLock);
        if (m.message == WM_TIMER)
            for (const Posted& q : g_queue)
                if (q.hwnd == m.hwnd && q.msg == WM_TIMER && q.wp == m.wParam) return;
    }
    Enqueue(Posted{m.hwnd, m.message, m.wParam, m.lParam, nullptr});
}

// Ends (or keeps) pulling; messages left in the queue then go to the loop that dispatches them.
void RestorePulling(bool was) {
    g_pulling = was;
    if (was) return;
    std::lock_guard lock(g_queueLock);
    if (!g_queue.empty()) WakeLocked();
}

constexpr auto kHungAfter = std::chrono::seconds(5);

bool UiThreadHung() {
    std::lock_guard lock(g_queueLock);
    return !g_queue.empty() && Clock::now() - g_queue.front().queuedAt > kHungAfter;
}

bool InRange(UINT m, UINT lo, UINT hi) {
    return (lo == 0 && hi == 0) || (m >= lo && m <= hi) || m == WM_QUIT;
}

// Handles the messages that other threads sent and wait for.
void HandleSentMessages() {
    for (;;) {
        Posted p;
        {
            std::lock_guard lock(g_queueLock);
            auto it =
                std::find_if(g_queue.begin(), g_queue.end(), [](const Posted& q) { return bool(q.sync); });
            if (it == g_queue.end()) return;
            p = std::move(*it);
            g_queue.erase(it);
        }
        LRESULT r = 0;
        if (auto rec = FindRecord(p.hwnd); rec && !rec->destroying) r = CallProc(rec, p.msg, p.wp, p.lp);
        CompleteSend(p, r);
    }
}

bool HasTimer(HWND hwnd, UINT_PTR id) {
    auto it = g_timers.find(hwnd);
    return it != g_timers.end() && it->second.count(id);
}

}  // namespace

bool DispatchInputMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto rec = FindRecord(hwnd);
    if (!rec || rec->destroying) return false;
    // A disabled window receives no input: this is what blocks the owner of a modal dialog.
    if (IsInputMessage(msg) && !rec->enabled) return false;
    MSG m{hwnd, msg, wp, lp};
    if (g_pulling) {
        Hold(m);
        return true;
    }
    if (MessageLoop* loop = MessageLoop::Current(); loop && loop->PreTranslateMessage(&m)) return true;
    CallProc(rec, m.message, m.wParam, m.lParam);
    return true;
}

bool TakePendingQuit(int* code) {
    if (!g_havePendingQuit.exchange(false)) return false;
    *code = g_pendingQuitCode;
    return true;
}

bool SetPulling(bool pulling) {
    bool was = g_pulling;
    RestorePulling(pulling);
    return was;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (OnUiThread() || !QCoreApplication::instance()) {
        auto rec = FindRecord(hwnd);
        if (!rec || rec->destroying) return 0;
        return CallProc(rec, msg, wp, lp);
    }
    if (!IsWindow(hwnd)) return 0;
    auto sync = std::make_shared<SendSync>();
    Enqueue(Posted{hwnd, msg, wp, lp, sync});
    std::unique_lock lock(sync->m);
    sync->cv.wait(lock, [&] { return sync->done; });
    return sync->result;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (!IsWindow(hwnd)) return FALSE;
    Enqueue(Posted{hwnd, msg, wp, lp, nullptr});
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    Enqueue(Posted{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, nullptr});
}

BOOL PostThreadMessageW(UINT msg, WPARAM wp, LPARAM lp) {
    if (!QCoreApplication::instance()) return FALSE;
    Enqueue(Posted{nullptr, msg, wp, lp, nullptr});
    return TRUE;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT flags, UINT timeoutMs,
                            LRESULT* result) {
    if (result) *result = 0;
    if (!IsWindow(hwnd)) return 0;
    if (OnUiThread() || !QCoreApplication::instance()) {
        LRESULT r = SendMessageW(hwnd, msg, wp, lp);
        if (result) *result = r;
        return 1;
    }
    if ((flags & SMTO_ABORTIFHUNG) && UiThreadHung()) return 0;
    auto sync = std::make_shared<SendSync>();
    LPARAM sentLp = lp;
    const bool getText = msg == WM_GETTEXT && lp != 0 && wp > 0;
    if (getText) {
        sync->text.assign(std::min<WPARAM>(wp, 1 << 20), 0);
        sentLp = reinterpret_cast<LPARAM>(sync->text.data());
    }
    Enqueue(Posted{hwnd, msg, getText ? sync->text.size() : wp, sentLp, sync});
    std::unique_lock lock(sync->m);
    if (!sync->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sync->done; })) return 0;
    if (getText) {
        auto* out = reinterpret_cast<wchar_t*>(lp);
        size_t n = std::min<size_t>(static_cast<size_t>(std::max<LRESULT>(sync->result, 0)), wp - 1);
        std::copy_n(sync->text.data(), n, out);
        out[n] = 0;
    }
    if (result) *result = sync->result;
    return 1;
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg || !OnUiThread()) return FALSE;
    {
        // Let input that Qt has waiting arrive, held for this caller.
        bool was = g_pulling;
        g_pulling = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        RestorePulling(was);
    }
    HandleSentMessages();
    int quitCode = 0;
    if (TakePendingQuit(&quitCode)) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode), 0};
        if (!(removeFlags & PM_REMOVE)) g_havePendingQuit = true, g_pendingQuitCode = quitCode;
        return TRUE;
    }
    auto matches = [&](HWND h, UINT m) { return (!hwnd || h == hwnd) && InRange(m, filterMin, filterMax); };
    {
        std::lock_guard lock(g_queueLock);
        for (auto it = g_queue.begin(); it != g_queue.end();) {
            // A message whose window has gone is dropped, never handed out.
            if (it->hwnd) {
                auto rec = FindRecord(it->hwnd);
                if (!rec || rec->destroying) {
                    it = g_queue.erase(it);
                    continue;
                }
            }
            if (matches(it->hwnd, it->msg)) {
                *msg = MSG{it->hwnd, it->msg, it->wp, it->lp};
                if (removeFlags & PM_REMOVE) g_queue.erase(it);
                return TRUE;
            }
            ++it;
        }
    }
    return FALSE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg || !OnUiThread()) return -1;
    while (!PeekMessageW(msg, hwnd, filterMin, filterMax, PM_REMOVE)) {
        bool was = g_pulling;
        g_pulling = true;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        RestorePulling(was);
    }
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    auto rec = FindRecord(msg->hwnd);
    if (!rec || rec->destroying) return 0;
    if (IsInputMessage(msg->message) && !rec->enabled) return 0;
    return CallProc(rec, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    auto rec = FindRecord(hwnd);
    if (!rec || rec->destroying) return 0;
    auto& slot = g_timers[hwnd][id];
    if (!slot) {
        slot = std::make_unique<QTimer>();
        QObject::connect(slot.get(), &QTimer::timeout, [hwnd, id] {
            auto r = FindRecord(hwnd);
            if (!r || r->destroying || !HasTimer(hwnd, id)) return;
            MSG m{hwnd, WM_TIMER, id, 0};
            if (g_pulling) return Hold(m);  // a pulling loop takes it from the queue
            if (MessageLoop* loop = MessageLoop::Current(); loop && loop->PreTranslateMessage(&m)) return;
            CallProc(r, WM_TIMER, id, 0);
        });
    }
    slot->start(static_cast<int>(std::max<UINT>(elapseMs, 1)));
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (!FindRecord(hwnd)) return FALSE;
    auto window = g_timers.find(hwnd);
    if (window == g_timers.end()) return FALSE;
    auto it = window->second.find(id);
    if (it == window->second.end()) return FALSE;
    it->second->stop();
    // The timer may be the one whose timeout is running now.
    it->second.release()->deleteLater();
    window->second.erase(it);
    return TRUE;
}

void KillWindowTimers(HWND hwnd) {
    g_timers.erase(hwnd);
}

}  // namespace win
