/*
 * Client end of the hook pipe, together with the message loop it waits in. Connect starts one
 * client thread, which makes the connection, reads records until the pipe fails or the stop event
 * is signalled, and calls the handlers itself. Request registers handlers and writes a record; for
 * a hook it then waits until the client thread passes the answer back through replyArrived and
 * replyCv. Close unhooks what is still hooked, signals the stop event and, on the UI thread, runs
 * a CMessageLoop until the client thread is done. A handler may need the UI thread, so a plain
 * join there could hang.
 */
#include "window/HookPipe.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "ipc/LocalSocket.h"
#include "win/Window.h"
#include "window/UiThread.h"

std::wstring HookPipeName(uint32_t pid) {
    return L"\\\\.\\pipe\\" + std::to_wstring(pid) + L"_hookpipe";
}

// Sends the packed struct as raw bytes, 4 + 4 + 8 + 4 + 8 + 8 = 36, so both ends must agree on
// field order and width.
bool OverlappedWrite(int pipe, const HookPipeRecord& record) {
    return ipc::WriteAll(pipe, &record, sizeof(record), kHookWriteLimit);
}

// ---- HOOKSPACE::CMessageLoop

namespace HOOKSPACE {

// What Quit shares with Run across threads. The quit flag counts only while running is true: Run
// clears it on entry and Quit leaves it alone when no run is under way.
struct CMessageLoop::State {
    std::mutex lock;
    std::condition_variable cv;
    bool running = false;
    bool quit = false;
};

namespace {
void LoopDiagnostic(const char* text, int line) {
    std::fprintf(stderr, "%s %s %s:%d\n", text, "HOOKSPACE::CMessageLoop::Run", __FILE__, line);
}
}  // namespace

CMessageLoop::CMessageLoop() : state_(std::make_unique<State>()) {}
CMessageLoop::~CMessageLoop() = default;

// Iterates over a copy because a filter that changes filters_ would invalidate the iterators, and
// looks each filter up in the live list so that a removed one is not called. With three filters,
// if the third removes the second, the first is asked next. The first TRUE stops the search.
win::BOOL CMessageLoop::PreTranslateMessage(win::MSG* msg) {
    // From the last added to the first; a filter may remove filters while it runs.
    std::vector<win::IMessageFilter*> filters = filters_;
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
        if (!*it || std::find(filters_.begin(), filters_.end(), *it) == filters_.end()) continue;
        if ((*it)->PreTranslateMessage(msg)) return win::TRUE;
    }
    return win::FALSE;
}

// Works on a copy checked against the live list, as PreTranslateMessage does. The FALSE result
// makes Run clear its idle flag, so the handlers run once per idle period and do not spin.
win::BOOL CMessageLoop::OnIdle(int) {
    std::vector<CIdleHandler*> handlers = idleHandlers_;
    for (CIdleHandler* h : handlers)
        if (h && std::find(idleHandlers_.begin(), idleHandlers_.end(), h) != idleHandlers_.end()) h->OnIdle();
    return win::FALSE;
}

void CMessageLoop::OnMsg(win::MSG* msg) {
    if (PreTranslateMessage(msg)) return;
    win::TranslateMessage(msg);
    win::DispatchMessageW(msg);
}

int CMessageLoop::Run() {
    {
        std::lock_guard lock(state_->lock);
        state_->running = true;
        state_->quit = false;
    }
    // Takes the lock just for the check. Run must not hold it while it dispatches or idles,
    // because a handler may call Quit, which takes the same lock.
    auto quitting = [this] {
        std::lock_guard lock(state_->lock);
        return state_->quit;
    };
    // Cleared so that a run which quits before it retrieves a message returns 0 and not the wParam
    // left by an earlier run.
    msg_ = win::MSG{};
    quitMessage_ = false;
    if (!OnUiThread()) {
        // No messages come to this thread: wait for the quit request.
        std::unique_lock lock(state_->lock);
        state_->cv.wait(lock, [&] { return state_->quit; });
        state_->running = false;
        return 0;
    }
    bool idle = true;
    int idleCount = 0;
    for (;;) {
        bool stop = false;
        // PM_NOREMOVE only tests the queue; the message stays there for GetMessageW below. Once
        // OnIdle returns FALSE the loop goes on to block in GetMessageW until something arrives.
        while (idle && !win::PeekMessageW(&msg_, nullptr, 0, 0, win::PM_NOREMOVE)) {
            if (!OnIdle(idleCount)) idle = false;
            ++idleCount;
            if (quitting()) {
                stop = true;
                break;
            }
        }
        if (stop) break;
        win::BOOL got = win::GetMessageW(&msg_, nullptr, 0, 0);
        if (got == -1) {
            LoopDiagnostic("::GetMessage returned -1 (error)", __LINE__);
            continue;
        }
        if (got == 0) {
            char text[64];
            std::snprintf(text, sizeof text, "CMessageLoop::Run - exiting,code = %d",
                          static_cast<int>(msg_.wParam));
            LoopDiagnostic(text, __LINE__);
            quitMessage_ = true;
            break;
        }
        OnMsg(&msg_);
        // The WM_NULL posted by Quit or by the client thread counts as an idle message, so it also
        // starts a new idle pass. That is how an idle handler gets to look at a condition another
        // thread has changed.
        if (IsIdleMessage(&msg_)) {
            idle = true;
            idleCount = 0;
        }
        if (quitting()) break;
    }
    std::lock_guard lock(state_->lock);
    state_->running = false;
    return static_cast<int>(msg_.wParam);
}

void CMessageLoop::Quit() {
    {
        std::lock_guard lock(state_->lock);
        if (!state_->running) return;
        state_->quit = true;
        state_->cv.notify_all();
    }
    // Wakes the loop when it waits in GetMessageW with nothing to dispatch.
    win::PostThreadMessageW(win::WM_NULL, 0, 0);
}

// True from the start of Run until it returns, including the wait off the UI thread.
win::BOOL CMessageLoop::IsRunning() const {
    std::lock_guard lock(state_->lock);
    return state_->running;
}

// Keeps the bare pointer without a check for null or duplicates; nulls are skipped when the
// filters run. The caller must remove the filter before destroying it.
win::BOOL CMessageLoop::AddMessageFilter(win::IMessageFilter* filter) {
    filters_.push_back(filter);
    return win::TRUE;
}

win::BOOL CMessageLoop::RemoveMessageFilter(win::IMessageFilter* filter) {
    auto it = std::find(filters_.begin(), filters_.end(), filter);
    if (it == filters_.end()) return win::FALSE;
    filters_.erase(it);
    return win::TRUE;
}

win::BOOL CMessageLoop::AddIdleHandler(CIdleHandler* handler) {
    idleHandlers_.push_back(handler);
    return win::TRUE;
}

win::BOOL CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) {
    auto it = std::find(idleHandlers_.begin(), idleHandlers_.end(), handler);
    if (it == idleHandlers_.end()) return win::FALSE;
    idleHandlers_.erase(it);
    return win::TRUE;
}

win::BOOL CMessageLoop::IsIdleMessage(const win::MSG* msg) {
    const win::UINT m = msg->message;
    return !(m == win::WM_MOUSEMOVE || m == win::WM_NCMOUSEMOVE || m == win::WM_PAINT || m == 0x118);
}

}  // namespace HOOKSPACE

// ---- CHookActive

struct CHookActive::Impl {
    // Guards the handler map, the pipe descriptor and the flags the two condition variables wait
    // on. Handlers are called without it, so they may call back into this object.
    std::mutex lock;
    std::atomic<bool> connected{false};
    int pipe = -1;
    int stopEvent = -1;
    std::thread thread;
    // Starts true so that Close on an object that never connected has no thread to wait for.
    std::atomic<bool> threadDone{true};
    // The before and after handlers of each hooked window, called in that order.
    std::map<win::HWND, std::pair<HookHandler, HookHandler>> handlers;
    std::condition_variable replyCv;
    bool replyArrived = false;
    std::atomic<int32_t> replyResult{0};
    std::condition_variable stateCv;                       // connect outcome and thread end
    std::shared_ptr<HOOKSPACE::CMessageLoop> waitingLoop;  // while Close waits for the client thread
    bool connectSettled = false;
    uint32_t peerPid = 0;
    std::chrono::milliseconds connectLimit{3000};
    std::chrono::milliseconds answerLimit{5000};

    // Polls with a zero timeout and does not read the event, so once signalled it stays signalled.
    bool Stopped() const {
        pollfd p{stopEvent, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
};

CHookActive::CHookActive() : impl_(std::make_unique<Impl>()) {
    impl_->stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// Close comes first because the client thread uses both descriptors until it has been joined.
CHookActive::~CHookActive() {
    Close();
    ipc::CloseFd(impl_->pipe);
    ipc::CloseFd(impl_->stopEvent);
}

void CHookActive::SetLimits(std::chrono::milliseconds connect, std::chrono::milliseconds answer) {
    std::lock_guard lock(impl_->lock);
    impl_->connectLimit = connect;
    impl_->answerLimit = answer;
}

bool CHookActive::IsConnected() const {
    return impl_->connected;
}

uint32_t CHookActive::PeerPid() const {
    std::lock_guard lock(impl_->lock);
    return impl_->connected ? impl_->peerPid : 0;
}

// Blocks until the client thread reports success or failure. An existing connection is kept and
// reported as true, even when pipeName names another pipe.
bool CHookActive::Connect(win::HWND window, const wchar_t* pipeName) {
    if (!pipeName) return false;
    if (impl_->connected) return true;
    // A joinable std::thread must be joined before it is assigned to, or the program terminates.
    // While the old thread is still winding down, Connect returns false and does not block on it.
    if (impl_->thread.joinable()) {
        if (!impl_->threadDone) return false;
        impl_->thread.join();
    }
    {
        std::lock_guard lock(impl_->lock);
        impl_->connectSettled = false;
    }
    // Set before the thread starts; set afterwards, it could overwrite the true of a thread that
    // has already finished.
    impl_->threadDone = false;
    impl_->thread = std::thread(&CHookActive::ClientThread, this, ipc::PipeSocketPath(pipeName), window);
    std::unique_lock lock(impl_->lock);
    impl_->stateCv.wait(lock, [&] { return impl_->connectSettled; });
    return impl_->connected;
}

void CHookActive::ClientThread(std::string path, win::HWND window) {
    Impl& d = *impl_;
    const auto deadline = std::chrono::steady_clock::now() + d.connectLimit;
    int fd = -1;
    // Connecting: every 200 ms, within the connect limit, until the client is closed.
    while (!d.Stopped()) {
        fd = ipc::ConnectSameUser(path);
        // The deadline is tested after an attempt, so even a zero limit gets one try. With 3000
        // ms, a try that fails at 2900 is followed by a last one at about 3100.
        if (fd >= 0 || std::chrono::steady_clock::now() >= deadline) break;
        // Sleeping on the stop event lets Close cut the 200 ms pause short.
        pollfd p{d.stopEvent, POLLIN, 0};
        poll(&p, 1, 200);
    }
    {
        std::lock_guard lock(d.lock);
        if (fd >= 0) {
            // The descriptor of an earlier connection is closed here, under the lock Request holds
            // while writing, so no write can reach a closed or reused descriptor.
            ipc::CloseFd(d.pipe);
            d.pipe = fd;
            ucred cred{};
            socklen_t len = sizeof(cred);
            d.peerPid = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? uint32_t(cred.pid) : 0;
            d.connected = true;
        }
        // Set on failure too, otherwise Connect would wait forever.
        d.connectSettled = true;
        d.stateCv.notify_all();
    }
    while (fd >= 0) {
        HookPipeRecord record;
        if (!ipc::ReadAll(fd, &record, sizeof(record), std::chrono::hours(24 * 365), d.stopEvent)) break;
        if (record.type == kHookRecordHook || record.type == kHookRecordUnhook) {
            std::lock_guard lock(d.lock);
            d.replyResult = record.result;
            d.replyArrived = true;
            d.replyCv.notify_all();
        } else if (record.type == kHookRecordMessage) {
            std::pair<HookHandler, HookHandler> pair;
            const auto hwnd = reinterpret_cast<win::HWND>(record.window);
            {
                std::lock_guard lock(d.lock);
                auto it = d.handlers.find(hwnd);
                // Records already under way when a window was unhooked can still arrive; they are
                // dropped.
                if (it == d.handlers.end()) continue;
                // Copied so that the handlers run without the lock and survive if Request erases
                // the entry meanwhile.
                pair = it->second;
            }
            const auto wp = static_cast<win::WPARAM>(record.wParam);
            const auto lp = static_cast<win::LPARAM>(record.lParam);
            if (pair.first) pair.first(hwnd, record.message, wp, lp);
            if (pair.second) pair.second(hwnd, record.message, wp, lp);
        }
    }
    // The end: the handlers of the connected window hear of it unless it was unhooked in order.
    std::pair<HookHandler, HookHandler> pair;
    {
        std::lock_guard lock(d.lock);
        if (auto it = d.handlers.find(window); it != d.handlers.end()) pair = it->second;
    }
    // A null window with WM_CLOSE marks the end of the connection. After an orderly Close, Request
    // has erased the entry, so both handlers are empty and nothing is called.
    if (pair.first) pair.first(nullptr, win::WM_CLOSE, 0, 0);
    if (pair.second) pair.second(nullptr, win::WM_CLOSE, 0, 0);
    std::lock_guard lock(d.lock);
    // These change only after the last handler has returned, so threadDone means that no handler
    // will run again on this thread.
    d.connected = false;
    d.threadDone = true;
    d.replyCv.notify_all();  // a Request waiting for an answer gives up
    d.stateCv.notify_all();
    if (d.waitingLoop) {
        // Ends the loop of Close; a loop that has not started yet sees threadDone when it idles, and the
        // message wakes it from GetMessageW.
        d.waitingLoop->Quit();
        win::PostThreadMessageW(win::WM_NULL, 0, 0);
    }
}

// For a hook record true means failure, for other records true means written. Without a
// connection, returning `hook` therefore reports failure in both cases.
bool CHookActive::Request(const HookPipeRecord& record, HookHandler before, HookHandler after) {
    Impl& d = *impl_;
    const bool hook = record.type == kHookRecordHook;
    if (!d.connected) return hook;
    const auto hwnd = reinterpret_cast<win::HWND>(record.window);
    std::unique_lock lock(d.lock);
    // Registered before the record is sent, so a message that follows the answer closely finds its
    // handlers. A failed hook takes the entry out again below.
    if (hook)
        d.handlers[hwnd] = {std::move(before), std::move(after)};
    else if (record.type == kHookRecordUnhook)
        d.handlers.erase(hwnd);
    // The lock is held from this reset until the wait, so the client thread cannot store the
    // answer to this record before the reset and have it lost.
    d.replyArrived = false;
    d.replyResult = 0;
    const bool written = OverlappedWrite(d.pipe, record);
    if (!hook) return written;
    bool failed = true;
    if (written) {
        // Wait for the answer, within a limit. On the UI thread the wait keeps its messages flowing:
        // the client thread may be handing it messages of an earlier window meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + d.answerLimit;
        const bool ui = OnUiThread();
        while (!d.replyArrived && d.connected && std::chrono::steady_clock::now() < deadline) {
            if (ui) {
                // Released while pumping because a dispatched message may call into this object,
                // and the client thread needs the lock to store the answer.
                lock.unlock();
                PumpUiMessages();
                lock.lock();
            }
            // An answer normally ends the wait at once. One that arrives during the pump is not
            // waited for, so its notification is missed and the next check, at most about 5 ms
            // later, finds it.
            d.replyCv.wait_for(lock, std::chrono::milliseconds(ui ? 5 : 100));
        }
        failed = !d.replyArrived || d.replyResult != 0;
    }
    if (failed) d.handlers.erase(hwnd);
    return failed;
}

void CHookActive::Close() {
    Impl& d = *impl_;
    if (d.connected) {
        // The handles are copied first because Request takes the same lock and erases from the map
        // being walked.
        std::vector<win::HWND> windows;
        {
            std::lock_guard lock(d.lock);
            for (auto& [hwnd, pair] : d.handlers) windows.push_back(hwnd);
        }
        for (win::HWND hwnd : windows) {
            HookPipeRecord record;
            record.type = kHookRecordUnhook;
            record.window = reinterpret_cast<uint64_t>(hwnd);
            Request(record, {}, {});
        }
    }
    if (d.stopEvent >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = write(d.stopEvent, &one, sizeof(one));
    }
    // The client thread may be handing a message to the UI thread and waiting for it: a waiting loop
    // keeps the UI thread's messages flowing until the thread has ended.
    if (OnUiThread()) {
        std::shared_ptr<HOOKSPACE::CMessageLoop> loop;
        {
            std::lock_guard lock(d.lock);
            // Checked under the lock the client thread holds when it sets threadDone and looks at
            // waitingLoop: either this sees the thread done, or the thread sees the loop and wakes
            // it.
            if (!d.threadDone) {
                if (!d.waitingLoop) d.waitingLoop = std::make_shared<HOOKSPACE::CMessageLoop>();
                loop = d.waitingLoop;
            }
        }
        if (loop) {
            struct EndWatch : HOOKSPACE::CIdleHandler {
                Impl& d;
                HOOKSPACE::CMessageLoop& loop;
                EndWatch(Impl& impl, HOOKSPACE::CMessageLoop& l) : d(impl), loop(l) {}
                win::BOOL OnIdle() override {
                    if (d.threadDone) loop.Quit();
                    return win::FALSE;
                }
            } watch(d, *loop);
            loop->AddIdleHandler(&watch);
            // A WM_QUIT that ends the loop early is kept for the loops around this one.
            std::optional<int> quitCode;
            // Run can return before the thread is done, so it is repeated. If WM_QUIT with code 3
            // ends it, 3 is kept, the loop runs again, and PostQuitMessage(3) follows once the
            // thread has finished.
            while (!d.threadDone) {
                int code = loop->Run();
                if (loop->EndedByQuitMessage()) quitCode = code;
            }
            // The loop holds a bare pointer to `watch`, which dies at the end of this block.
            loop->RemoveIdleHandler(&watch);
            if (quitCode) win::PostQuitMessage(*quitCode);
            std::lock_guard lock(d.lock);
            d.waitingLoop.reset();
        }
    }
    if (d.thread.joinable()) d.thread.join();
}
