/*
 * Implements Win32-style windows, messages, timers, focus and painting on top of Qt. A handle is a
 * number that Find turns into a shared WindowRecord. Qt events that reach the record's HostQWindow
 * become messages for the record's procedure, while posted messages and sends from other threads
 * go through g_queue. That queue is drained either by Dispatcher, one message per wake event, or
 * by a caller of PeekMessageW or GetMessageW, and g_pulling decides which. Procedures run with
 * g_lock released, because they call back into these functions.
 */
#include "win/Window.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QCursor>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "win/DragDrop.h"
#include "win/MessageLoop.h"
#include "win/WindowInternal.h"

namespace win {
namespace {

class HostQWindow;

// Shared by a thread that waits for an answer and the UI thread that gives it. Both hold it
// through a shared_ptr, so a sender that times out can leave while the queued message still has
// memory to complete into.
struct SendSync {
    std::mutex m;
    std::condition_variable cv;
    // The wait predicate: a completion that comes before the wait starts is still seen, and a
    // spurious wake-up is not taken for an answer.
    bool done = false;
    LRESULT result = 0;
    std::vector<wchar_t> text;  // the WM_GETTEXT buffer of a send that may give up
};

// Callers keep the shared_ptr from Find while a procedure runs, so the record outlives its removal
// from g_windows when a handler destroys the window.
struct WindowRecord {
    HWND hwnd = nullptr;
    std::wstring className, title;
    // WS_VISIBLE is never kept in style; GetWindowLongPtrW adds it from the visible field.
    DWORD style = 0, exStyle = 0;
    WndProc proc;
    HWND owner = nullptr;
    LONG_PTR userData = 0;
    bool enabled = true;
    bool visible = false;
    // Set at the start of DestroyWindow and never reset, so IsWindow answers false while the
    // record is still in the table.
    std::atomic<bool> destroying{false};  // read by IsWindow on any thread
    int showState = SW_SHOWNORMAL;        // SW_SHOWNORMAL, SW_SHOWMINIMIZED or SW_SHOWMAXIMIZED
    // Serves as window and client rectangle alike, since the Qt window is frameless.
    RECT rect;                            // screen coordinates
    // Null for a window created with HWND_MESSAGE as its owner: it takes messages and timers but
    // has nothing to show or paint.
    std::unique_ptr<HostQWindow> qwin;
    std::map<UINT_PTR, std::unique_ptr<QTimer>> timers;
    // Allocated by BeginPaint and deleted by EndPaint. While it is set, a nested BeginPaint
    // returns null.
    QPainter* painter = nullptr;  // set while a WM_PAINT runs
    // In client coordinates. When it is empty, BeginPaint paints the whole client area.
    QRegion dirty;                // the update region
    QRegion painting;             // the region of the WM_PAINT that runs
    UINT dpi = USER_DEFAULT_SCREEN_DPI;
    IDropTargetPtr dropTarget;
};

using Clock = std::chrono::steady_clock;

// One queue entry. A null hwnd means the message is for the thread and not for a window, as with
// the WM_QUIT of PostQuitMessage.
struct Posted {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    std::shared_ptr<SendSync> sync;  // set for a message sent from another thread
    Clock::time_point queuedAt{};
};

// The registry lock guards the handle table and the queue; record fields belong to the UI thread.
std::mutex g_lock;
std::unordered_map<std::uintptr_t, std::shared_ptr<WindowRecord>> g_windows;
std::deque<Posted> g_queue;
// Handles count up and are not reused, so a stale handle finds no record instead of a newer
// window. FindWindowW also relies on this: the lowest value is the oldest window.
std::uintptr_t g_nextHandle = 0x10000;
// True while a wake event is posted and not yet handled, which keeps WakeLocked from posting one
// event per message. Guarded by g_lock.
bool g_wakePending = false;
// Set when DispatchOne meets a WM_QUIT with no MessageLoop current, or when PeekMessageW looks at
// a quit without removing it. TakePendingQuit clears it.
std::atomic<bool> g_havePendingQuit{false};
int g_pendingQuitCode = 0;
Qt::KeyboardModifiers g_modifiers;  // of the last input event (UI thread)
HWND g_capture = nullptr;
HWND g_focus = nullptr;
HWND g_foreground = nullptr;
// UI thread: true while a caller of GetMessageW waits, so that the layer queues instead of dispatching.
bool g_pulling = false;

// Returns null for a null, unknown or erased handle. The record may be one that is being
// destroyed, so callers that must leave such a window alone also test destroying. Takes g_lock,
// which is not recursive, so it must not be called with that lock held.
std::shared_ptr<WindowRecord> Find(HWND h) {
    std::lock_guard lock(g_lock);
    auto it = g_windows.find(reinterpret_cast<std::uintptr_t>(h));
    return it == g_windows.end() ? nullptr : it->second;
}

// Also false when there is no application object; callers that treat that case differently test
// QCoreApplication::instance() themselves.
bool OnUiThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Guards every window's procedure slot: subclassing may happen on any thread of the process.
std::mutex g_procLock;

WndProc ProcOf(const std::shared_ptr<WindowRecord>& rec) {
    std::lock_guard lock(g_procLock);
    return rec->proc;
}

// Runs the procedure with no lock held, so it may send, post, subclass or destroy. DefWindowProcW
// steps in only for a window without a procedure; a procedure that is set has to call it for the
// messages it leaves alone.
LRESULT CallProc(const std::shared_ptr<WindowRecord>& rec, UINT msg, WPARAM wp, LPARAM lp) {
    WndProc proc = ProcOf(rec);  // a copy: the procedure may replace itself or destroy the window
    if (!proc) return DefWindowProcW(rec->hwnd, msg, wp, lp);
    return proc(rec->hwnd, msg, wp, lp);
}

// Tells the window (and whoever watches its messages) where it now is, after a move, a resize or a
// change of its z-order.
void SendPosChanged(const std::shared_ptr<WindowRecord>& rec, UINT flags) {
    WINDOWPOS pos;
    pos.hwnd = rec->hwnd;
    pos.x = rec->rect.left, pos.y = rec->rect.top;
    pos.cx = rec->rect.Width(), pos.cy = rec->rect.Height();
    pos.flags = flags;
    // pos lives in this stack frame, so the procedure may use the pointer only during the call.
    CallProc(rec, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

void DispatchOne();

// Lives on the UI thread; a queued call to it drains one posted message at a time so that nested loops
// started by a handler keep receiving the rest.
class Dispatcher : public QObject {
public:
    bool event(QEvent* e) override {
        // Wake events are made on other threads under g_lock. Reading one under the same lock orders
        // that for the race checker, which cannot see the lock inside Qt's own queue.
        bool wake;
        {
            std::lock_guard lock(g_lock);
            wake = e->type() == QEvent::User;
        }
        if (!wake) return QObject::event(e);
        // The flag has to be cleared even though nothing is dispatched: left set, it would stop
        // WakeLocked from ever posting again and the queue would stall. RestorePulling posts a new
        // wake if messages remain when pulling ends.
        if (g_pulling) {
            std::lock_guard lock(g_lock);
            g_wakePending = false;  // the messages wait for the loop that pulls them
            return true;
        }
        DispatchOne();
        return true;
    }
};

// Built on first use by whichever thread comes first, then moved to the application's thread so
// that its events are handled there. The static initialiser runs once even if several threads race
// for it.
Dispatcher* TheDispatcher() {
    static Dispatcher* d = [] {
        auto* obj = new Dispatcher;
        obj->moveToThread(QCoreApplication::instance()->thread());
        return obj;
    }();
    return d;
}

// Called with g_lock held.
void WakeLocked() {
    // At most one wake event is under way. DispatchOne clears the flag and calls this again while
    // entries remain, so three queued messages are handled by three separate events, with other Qt
    // events able to run in between.
    if (g_wakePending || !QCoreApplication::instance()) return;
    g_wakePending = true;
    QCoreApplication::postEvent(TheDispatcher(), new QEvent(QEvent::User));
}

void Enqueue(Posted p) {
    TheDispatcher();
    p.queuedAt = Clock::now();
    std::lock_guard lock(g_lock);
    g_queue.push_back(std::move(p));
    WakeLocked();
}

// Does nothing for a plain posted message. Whoever takes a sent entry from the queue must end up
// here, even if its window has gone, because the sender sleeps until done is set.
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
        std::lock_guard lock(g_lock);
        g_wakePending = false;
        // A pulling caller may have emptied the queue after the wake was posted.
        if (g_queue.empty()) return;
        p = std::move(g_queue.front());
        g_queue.pop_front();
        // The next wake is posted before this message runs; a handler that opens a modal loop
        // would otherwise hold up the entries behind it.
        if (!g_queue.empty()) WakeLocked();
    }
    if (p.msg == WM_QUIT && p.hwnd == nullptr) {
        // With no loop current the code is kept for TakePendingQuit, so that a quit posted too
        // early for a loop is not lost.
        if (MessageLoop* loop = MessageLoop::Current()) {
            loop->Quit(static_cast<int>(p.wp));
        } else {
            g_pendingQuitCode = static_cast<int>(p.wp);
            g_havePendingQuit = true;
        }
        return;
    }
    // Stays 0 when the window is gone or being destroyed. Posted input for a disabled window is
    // dropped below, while a message sent from another thread is delivered even then.
    LRESULT result = 0;
    const bool isInput =
        (p.msg >= WM_MOUSEFIRST && p.msg <= WM_MOUSELAST) || (p.msg >= WM_KEYFIRST && p.msg <= WM_KEYLAST);
    if (auto rec = Find(p.hwnd); rec && !rec->destroying && !(isInput && !p.sync && !rec->enabled)) {
        MSG m{p.hwnd, p.msg, p.wp, p.lp};
        MessageLoop* loop = MessageLoop::Current();
        // A sender needs the procedure's own answer, so a sent message bypasses
        // PreTranslateMessage. A posted message that the loop translates goes no further.
        if (p.sync || !loop || !loop->PreTranslateMessage(&m))
            result = CallProc(rec, m.message, m.wParam, m.lParam);
    }
    CompleteSend(p, result);
}

// Queues an input or timer message for a pulling loop; a timer already waiting is not queued twice.
void Hold(const MSG& m) {
    {
        // This lock must be released before Enqueue, which takes it again.
        std::lock_guard lock(g_lock);
        // Timers are merged per window and id: with timer 1 waiting, another tick of timer 1 is
        // discarded, but a tick of timer 2 is still queued. Input is not merged.
        if (m.message == WM_TIMER)
            for (const Posted& q : g_queue)
                if (q.hwnd == m.hwnd && q.msg == WM_TIMER && q.wp == m.wParam) return;
    }
    Enqueue(Posted{m.hwnd, m.message, m.wParam, m.lParam, nullptr});
}

// Ends (or keeps) pulling; messages left in the queue then go to the loop that dispatches them.
void RestorePulling(bool was) {
    g_pulling = was;
    // An outer caller that still pulls will read the queue itself. Otherwise a fresh wake is
    // needed, since Dispatcher swallowed those that came during the pull.
    if (was) return;
    std::lock_guard lock(g_lock);
    if (!g_queue.empty()) WakeLocked();
}

// Rounds the horizontal logical DPI, so 143.6 becomes 144. The lower bound of 1 keeps
// DpiMayHaveChanged from dividing by zero.
UINT ScreenDpi(const QScreen* screen) {
    if (!screen) return USER_DEFAULT_SCREEN_DPI;
    return static_cast<UINT>(std::lround(std::max(screen->logicalDotsPerInchX(), 1.0)));
}

// Letters, digits and function keys run consecutively on both sides, so an offset is enough:
// Qt::Key_C is Key_A + 2 and gives 'A' + 2, which is 'C'. The other keys need the table. A result
// of 0 means no mapping, and the key handlers then send no key message.
UINT VirtualKeyOf(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return '0' + (qtKey - Qt::Key_0);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return VK_F1 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:  // Shift+Tab
            return VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
            return VK_MENU;
        case Qt::Key_CapsLock:
            return VK_CAPITAL;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        case Qt::Key_End:
            return VK_END;
        case Qt::Key_Home:
            return VK_HOME;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Insert:
            return VK_INSERT;
        case Qt::Key_Delete:
            return VK_DELETE;
        case Qt::Key_Meta:
            return VK_LWIN;
        case Qt::Key_Menu:
            return VK_APPS;
        case Qt::Key_NumLock:
            return VK_NUMLOCK;
        case Qt::Key_ScrollLock:
            return VK_SCROLL;
        default:
            return 0;
    }
}

// Builds the mask that mouse messages carry in wParam, and the wheel message in its low word. The
// left button held with Ctrl gives MK_LBUTTON | MK_CONTROL.
WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    WPARAM k = 0;
    if (buttons & Qt::LeftButton) k |= MK_LBUTTON;
    if (buttons & Qt::RightButton) k |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) k |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier) k |= MK_SHIFT;
    if (mods & Qt::ControlModifier) k |= MK_CONTROL;
    return k;
}

// The Qt window of one host window: turns Qt events into window messages.
class HostQWindow : public QWindow {
public:
    explicit HostQWindow(HWND hwnd) : hwnd_(hwnd), store_(this) {
        connect(this, &QWindow::screenChanged, this, [this](QScreen*) { WatchScreen(); });
        // Hooks the current screen without a message: the constructor runs inside CreateWindowExW,
        // and a WM_DPICHANGED from here would come before WM_CREATE.
        WatchScreen(false);
    }

    HWND hwnd() const { return hwnd_; }
    QBackingStore& store() { return store_; }
    // Set for WS_EX_LAYERED windows; BeginPaint then clears the region to transparent before
    // anything is drawn.
    bool translucent = false;

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Close) {
            // Qt must not close the window by itself. The procedure decides on WM_CLOSE, and
            // DefWindowProcW answers it with DestroyWindow.
            e->ignore();
            SendMessageW(hwnd_, WM_CLOSE, 0, 0);
            return true;
        }
        if (e->type() == QEvent::Leave) Input(WM_MOUSELEAVE, 0, 0);
        // Input methods talk to the window; the window passes them on as messages (lParam: the event).
        if (e->type() == QEvent::InputMethod || e->type() == QEvent::InputMethodQuery) {
            UINT msg = e->type() == QEvent::InputMethod ? WM_IME_COMPOSITION : WM_IME_REQUEST;
            // On the UI thread SendMessageW calls the procedure directly, so e is still alive
            // while it is used and a query can be answered in place before Qt reads it.
            SendMessageW(hwnd_, msg, 0, reinterpret_cast<LPARAM>(e));
            return true;
        }
        switch (e->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::DragLeave:
            case QEvent::Drop:
                return Drag(e);
            default:
                break;
        }
        if (e->type() == QEvent::UpdateRequest) {
            // The request comes from InvalidateRect. A window that is not exposed can skip it,
            // because exposeEvent repaints everything later.
            if (isExposed()) UpdateWindow(hwnd_);
            return true;
        }
        return QWindow::event(e);
    }
    void showEvent(QShowEvent* e) override {
        QWindow::showEvent(e);
        DpiMayHaveChanged();  // a hidden window may have been moved to another screen
    }
    void exposeEvent(QExposeEvent*) override {
        if (!isExposed()) return;
        if (auto rec = Find(hwnd_)) rec->dirty = QRegion(0, 0, width(), height());
        UpdateWindow(hwnd_);
    }
    void resizeEvent(QResizeEvent* e) override {
        store_.resize(e->size());
        auto rec = Find(hwnd_);
        if (!rec) return;
        rec->dirty = QRegion(0, 0, e->size().width(), e->size().height());
        // Compared before rect is updated. If rect already holds this size, as when SetWindowPos
        // stored it before telling Qt, WM_SIZE is still sent but WM_WINDOWPOSCHANGED is not
        // repeated.
        const bool sized = rec->rect.Width() != e->size().width() || rec->rect.Height() != e->size().height();
        rec->rect.right = rec->rect.left + e->size().width();
        rec->rect.bottom = rec->rect.top + e->size().height();
        UINT kind = rec->showState == SW_SHOWMAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessageW(hwnd_, WM_SIZE, kind, MAKELPARAM(e->size().width(), e->size().height()));
        if (sized) SendPosChanged(rec, SWP_NOMOVE | SWP_NOZORDER);
    }
    void moveEvent(QMoveEvent* e) override {
        auto rec = Find(hwnd_);
        if (!rec) return;
        // The size is read first because rect is rebuilt from the new corner: a 200 by 100 window
        // moved to (30, 40) gets {30, 40, 230, 140}.
        int w = rec->rect.Width(), h = rec->rect.Height();
        const bool moved = rec->rect.left != e->pos().x() || rec->rect.top != e->pos().y();
        rec->rect = RECT{e->pos().x(), e->pos().y(), e->pos().x() + w, e->pos().y() + h};
        SendMessageW(hwnd_, WM_MOVE, 0, MAKELPARAM(e->pos().x(), e->pos().y()));
        if (moved) SendPosChanged(rec, SWP_NOSIZE | SWP_NOZORDER);
    }
    void mousePressEvent(QMouseEvent* e) override { Mouse(e, Press); }
    void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, Release); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, Double); }
    void mouseMoveEvent(QMouseEvent* e) override {
        g_modifiers = e->modifiers();
        Input(WM_MOUSEMOVE, MouseKeys(e->buttons(), e->modifiers()),
              MAKELPARAM(int(e->position().x()), int(e->position().y())));
    }
    void wheelEvent(QWheelEvent* e) override {
        // A usual wheel notch is 120 both in Qt's eighths of a degree and in WM_MOUSEWHEEL, so the
        // value needs no scaling.
        int delta = e->angleDelta().y();
        WPARAM wp = MAKEWPARAM(int(MouseKeys(e->buttons(), e->modifiers())), delta);
        // The wheel message carries screen coordinates, while the button and move messages carry
        // client coordinates.
        Input(WM_MOUSEWHEEL, wp, MAKELPARAM(int(e->globalPosition().x()), int(e->globalPosition().y())));
    }
    void keyPressEvent(QKeyEvent* e) override {
        g_modifiers = e->modifiers();
        UINT vk = VirtualKeyOf(e->key());
        bool alt = e->modifiers() & Qt::AltModifier;
        // Bit 30 of lParam tells the procedure that the key was already down, which is how an
        // auto-repeat is recognised.
        if (vk) Input(alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, e->isAutoRepeat() ? (1 << 30) : 0);
        // Sends one WM_CHAR per UTF-16 unit, so a character outside the basic plane arrives as
        // two. Below 0x20 only Enter, Backspace (8) and Escape (27) pass; Tab, for one, reaches
        // the window just as a key.
        const QString text = e->text();
        for (QChar ch : text)
            if (ch.unicode() >= 0x20 || ch.unicode() == '\r' || ch.unicode() == 8 || ch.unicode() == 27)
                Input(WM_CHAR, ch.unicode(), 0);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        g_modifiers = e->modifiers();
        UINT vk = VirtualKeyOf(e->key());
        if (vk) Input((e->modifiers() & Qt::AltModifier) ? WM_SYSKEYUP : WM_KEYUP, vk, 0);
    }
    void focusInEvent(QFocusEvent*) override {
        // Set before the messages go out, so that a handler calling GetFocus already gets this
        // window. Activation comes before focus here, and focusOutEvent sends the pair in the
        // opposite order.
        g_focus = hwnd_;
        SendMessageW(hwnd_, WM_ACTIVATE, WA_ACTIVE, 0);
        SendMessageW(hwnd_, WM_SETFOCUS, 0, 0);
    }
    void focusOutEvent(QFocusEvent*) override {
        // SetFocus may already have given the focus to another window; that newer value must stay.
        if (g_focus == hwnd_) g_focus = nullptr;
        SendMessageW(hwnd_, WM_KILLFOCUS, 0, 0);
        SendMessageW(hwnd_, WM_ACTIVATE, WA_INACTIVE, 0);
    }

private:
    enum Kind { Press, Release, Double };
    static DWORD Effects(Qt::DropActions a) {
        return (a & Qt::CopyAction ? DWORD(DROPEFFECT_COPY) : 0u) |
               (a & Qt::MoveAction ? DWORD(DROPEFFECT_MOVE) : 0u) |
               (a & Qt::LinkAction ? DWORD(DROPEFFECT_LINK) : 0u);
    }
    // Qt wants one action where an effect mask may hold several. Copy wins over move and move over
    // link, so COPY | LINK becomes CopyAction.
    static Qt::DropAction Action(DWORD effect) {
        if (effect & DROPEFFECT_COPY) return Qt::CopyAction;
        if (effect & DROPEFFECT_MOVE) return Qt::MoveAction;
        if (effect & DROPEFFECT_LINK) return Qt::LinkAction;
        return Qt::IgnoreAction;
    }
    // Hands a Qt drag event to the window's drop target and answers Qt with the target's effect.
    bool Drag(QEvent* e) {
        auto rec = Find(hwnd_);
        // A disabled or dying window refuses drops in the same way as one with no target
        // registered.
        IDropTargetPtr target = rec && !rec->destroying && rec->enabled ? rec->dropTarget : nullptr;
        if (!target) {
            e->ignore();
            return true;
        }
        if (e->type() == QEvent::DragLeave) {
            target->DragLeave();
            return true;
        }
        // DragLeave had to be handled above because it is not a QDropEvent; the three remaining
        // kinds derive from it, so the cast holds.
        auto* d = static_cast<QDropEvent*>(e);
        POINT pt{int(d->position().x()), int(d->position().y())};
        DWORD keys = static_cast<DWORD>(MouseKeys(d->buttons(), d->modifiers()));
        DWORD allowed = Effects(d->possibleActions());
        DWORD effect = DROPEFFECT_NONE;
        if (e->type() == QEvent::DragEnter)
            effect = target->DragEnter(d->mimeData(), keys, pt, allowed);
        else if (e->type() == QEvent::DragMove)
            effect = target->DragOver(keys, pt, allowed);
        else
            effect = target->Drop(d->mimeData(), keys, pt, allowed);
        // A target may answer with an effect the source did not offer. If only copy is allowed and
        // the target says move, the mask leaves none and the drop is refused.
        effect &= allowed;
        if (effect == DROPEFFECT_NONE) {
            d->setDropAction(Qt::IgnoreAction);
            if (e->type() == QEvent::DragEnter)
                d->accept();  // keep receiving moves: another spot may take it
            else
                d->ignore();
            return true;
        }
        d->setDropAction(Action(effect));
        d->accept();
        return true;
    }
    void Mouse(QMouseEvent* e, Kind kind) {
        g_modifiers = e->modifiers();
        UINT base = 0;
        switch (e->button()) {
            case Qt::LeftButton:
                base = WM_LBUTTONDOWN;
                break;
            case Qt::RightButton:
                base = WM_RBUTTONDOWN;
                break;
            case Qt::MiddleButton:
                base = WM_MBUTTONDOWN;
                break;
            default:
                return;
        }
        // The codes for down, up and double-click of a button follow each other: WM_RBUTTONDOWN +
        // 1 is WM_RBUTTONUP, and + 2 is WM_RBUTTONDBLCLK.
        UINT msg = base + (kind == Press ? 0 : kind == Release ? 1 : 2);
        Input(msg, MouseKeys(e->buttons(), e->modifiers()),
              MAKELPARAM(int(e->position().x()), int(e->position().y())));
    }
    bool Input(UINT msg, WPARAM wp, LPARAM lp) { return DispatchInputMessage(hwnd_, msg, wp, lp); }

    // Follows the DPI of the screen the window is on: a new screen, or a new DPI of the same screen,
    // tells the window procedure with WM_DPICHANGED.
    void WatchScreen(bool notify = true) {
        // Without this, a screen that the window has left would go on reporting its DPI changes
        // here.
        if (dpiConnection_) disconnect(dpiConnection_);
        if (QScreen* s = screen())
            dpiConnection_ =
                connect(s, &QScreen::logicalDotsPerInchChanged, this, [this] { DpiMayHaveChanged(); });
        if (notify) DpiMayHaveChanged();
    }
    void DpiMayHaveChanged() {
        auto rec = Find(hwnd_);
        if (!rec || rec->destroying) return;
        UINT dpi = ScreenDpi(screen());
        if (dpi == rec->dpi) return;
        UINT old = rec->dpi;
        // Stored before the message is sent, so that a move or show made by the handler finds no
        // difference and does not send WM_DPICHANGED again.
        rec->dpi = dpi;
        // Keeps the corner and scales the size by the ratio: 400 by 300 going from 96 to 144 DPI
        // gives 600 by 450. Nothing is resized here; the procedure has to apply the suggestion.
        RECT r = rec->rect;
        RECT suggested{r.left, r.top, r.left + static_cast<int>(std::lround(double(r.Width()) * dpi / old)),
                       r.top + static_cast<int>(std::lround(double(r.Height()) * dpi / old))};
        SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(int(dpi), int(dpi)),
                     reinterpret_cast<LPARAM>(&suggested));
    }

    HWND hwnd_;
    QBackingStore store_;
    QMetaObject::Connection dpiConnection_;
};

// Rebuilds the whole flag set from exStyle, so it has to be called after a change to exStyle for
// Qt to follow.
void ApplyQtFlags(WindowRecord& rec) {
    if (!rec.qwin) return;
    Qt::WindowFlags f = Qt::Window | Qt::FramelessWindowHint;
    if (rec.exStyle & WS_EX_TOOLWINDOW) f |= Qt::Tool;
    if (rec.exStyle & WS_EX_TOPMOST) f |= Qt::WindowStaysOnTopHint;
    if (rec.exStyle & WS_EX_NOACTIVATE) f |= Qt::WindowDoesNotAcceptFocus;
    rec.qwin->setFlags(f);
}

void SetOwnerLinks(WindowRecord& rec) {
    if (!rec.qwin) return;
    auto owner = Find(rec.owner);
    // No owner, or an owner without a Qt window, clears the transient parent.
    rec.qwin->setTransientParent(owner && owner->qwin ? owner->qwin.get() : nullptr);
}

}  // namespace

// Entry point for input on the UI thread. True means the message was held, translated or
// delivered; false means the window is gone, or is disabled and the message counts as input.
bool DispatchInputMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto rec = Find(hwnd);
    if (!rec || rec->destroying) return false;
    // A disabled window receives no input: this is what blocks the owner of a modal dialog.
    bool isInput = (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_KEYFIRST && msg <= WM_KEYLAST);
    if (isInput && !rec->enabled) return false;
    MSG m{hwnd, msg, wp, lp};
    // A caller that pulls expects to receive the message itself, so it is queued and not
    // dispatched here.
    if (g_pulling) {
        Hold(m);
        return true;
    }
    if (MessageLoop* loop = MessageLoop::Current(); loop && loop->PreTranslateMessage(&m)) return true;
    CallProc(rec, m.message, m.wParam, m.lParam);
    return true;
}

bool TakePendingQuit(int* code) {
    // The exchange gives a pending quit to one caller only; without one, code is left untouched.
    if (!g_havePendingQuit.exchange(false)) return false;
    *code = g_pendingQuitCode;
    return true;
}

HWND CreateWindowExW(DWORD exStyle, const std::wstring& className, const std::wstring& title, DWORD style,
                     int x, int y, int width, int height, HWND owner, WndProc proc) {
    auto rec = std::make_shared<WindowRecord>();
    {
        std::lock_guard lock(g_lock);
        // Registered before WM_CREATE is sent, so that the procedure can already use the handle.
        rec->hwnd = reinterpret_cast<HWND>(g_nextHandle++);
        g_windows[reinterpret_cast<std::uintptr_t>(rec->hwnd)] = rec;
    }
    rec->className = className;
    rec->title = title;
    // Visibility is held back until the end, where ShowWindow sets it and sends WM_SHOWWINDOW
    // after WM_CREATE has succeeded.
    rec->style = style & ~WS_VISIBLE;
    rec->exStyle = exStyle;
    rec->proc = std::move(proc);
    rec->enabled = !(style & WS_DISABLED);
    if (x == CW_USEDEFAULT) x = 0;
    if (y == CW_USEDEFAULT) y = 0;
    if (width == CW_USEDEFAULT || width < 0) width = 0;
    if (height == CW_USEDEFAULT || height < 0) height = 0;
    rec->rect = RECT{x, y, x + width, y + height};
    if (owner != HWND_MESSAGE) {
        rec->owner = IsWindow(owner) ? owner : nullptr;
        rec->qwin = std::make_unique<HostQWindow>(rec->hwnd);
        // The format has to be chosen before Qt creates the platform window; an alpha channel
        // cannot be added later.
        if (exStyle & WS_EX_LAYERED) {
            QSurfaceFormat fmt = rec->qwin->format();
            fmt.setAlphaBufferSize(8);
            rec->qwin->setFormat(fmt);
            rec->qwin->translucent = true;
        }
        rec->qwin->setTitle(QString::fromStdWString(title));
        ApplyQtFlags(*rec);
        SetOwnerLinks(*rec);
        // Qt and the backing store get at least 1 by 1, while rect keeps the requested size, zero
        // included.
        rec->qwin->setGeometry(x, y, std::max(width, 1), std::max(height, 1));
        rec->qwin->store().resize(QSize(std::max(width, 1), std::max(height, 1)));
        rec->dpi = ScreenDpi(rec->qwin->screen());
    }
    // A procedure refuses creation by returning -1. It still receives WM_DESTROY and WM_NCDESTROY,
    // so it can release what it set up.
    if (CallProc(rec, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(rec->hwnd);
        return nullptr;
    }
    if (style & WS_VISIBLE) ShowWindow(rec->hwnd, SW_SHOW);
    return rec->hwnd;
}

// Usable from any thread, since it reads only the table under g_lock and an atomic flag.
BOOL IsWindow(HWND hwnd) {
    if (!hwnd) return FALSE;
    auto rec = Find(hwnd);
    return rec && !rec->destroying;
}

// A window being destroyed is still counted during its WM_DESTROY, but no longer during its
// WM_NCDESTROY.
int LiveWindowCount() {
    std::lock_guard lock(g_lock);
    return static_cast<int>(g_windows.size());
}

BOOL DestroyWindow(HWND hwnd) {
    auto rec = Find(hwnd);
    if (!rec || rec->destroying) return FALSE;
    // Marked first, so that a second DestroyWindow from a handler returns FALSE and sends, posts
    // and input skip the window. WM_DESTROY and WM_NCDESTROY still arrive because they call the
    // procedure directly.
    rec->destroying = true;
    // Owned windows go first, as on the original platform.
    std::vector<HWND> owned;
    {
        std::lock_guard lock(g_lock);
        for (auto& [key, other] : g_windows)
            if (other->owner == hwnd && !other->destroying) owned.push_back(other->hwnd);
    }
    // Done after the lock is released: each of these calls takes g_lock again and runs window
    // procedures.
    for (HWND h : owned) DestroyWindow(h);
    if (rec->qwin) rec->qwin->hide();
    rec->visible = false;
    if (g_capture == hwnd) g_capture = nullptr;
    if (g_focus == hwnd) g_focus = nullptr;
    if (g_foreground == hwnd) g_foreground = nullptr;
    // One copy serves both final messages, so a handler of WM_DESTROY that swaps the procedure
    // does not change who gets WM_NCDESTROY.
    WndProc proc = ProcOf(rec);
    if (proc) proc(hwnd, WM_DESTROY, 0, 0);
    rec->timers.clear();
    rec->dropTarget.reset();
    EndModalLoopOnDestroy(hwnd);
    {
        std::lock_guard lock(g_lock);
        // From here on Find no longer knows the handle. During WM_NCDESTROY GetWindowLongPtrW
        // returns 0, so a procedure must fetch its user data earlier.
        g_windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
    }
    // The Qt window may be in the middle of delivering the event that led here.
    if (rec->qwin) rec->qwin.release()->deleteLater();
    if (proc) proc(hwnd, WM_NCDESTROY, 0, 0);
    return TRUE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_GETTEXT: {
            // wParam: room in characters, the terminating zero included; the answer: characters copied.
            auto* buf = reinterpret_cast<wchar_t*>(lp);
            if (!buf || wp == 0) return 0;
            std::wstring title = GetWindowTextW(hwnd);
            // Leaves room for the zero: with a title of 10 characters and wp = 5, 4 are copied and
            // the zero goes to index 4.
            size_t n = std::min<size_t>(title.size(), wp - 1);
            std::copy_n(title.data(), n, buf);
            buf[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(GetWindowTextW(hwnd).size());
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_PAINT: {
            // Even a paint that draws nothing needs this pair, because BeginPaint is what empties
            // the update region.
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_SYSCOMMAND:
            // The low four bits of wParam are used by the system in WM_SYSCOMMAND and must be
            // masked off before comparing.
            switch (wp & 0xFFF0) {
                case SC_MINIMIZE:
                    ShowWindow(hwnd, SW_MINIMIZE);
                    return 0;
                case SC_MAXIMIZE:
                    ShowWindow(hwnd, SW_SHOWMAXIMIZED);
                    return 0;
                case SC_RESTORE:
                    ShowWindow(hwnd, SW_RESTORE);
                    return 0;
                case SC_CLOSE:
                    SendMessageW(hwnd, WM_CLOSE, 0, 0);
                    return 0;
                case SC_MOVE:
                    if (QWindow* w = QtWindowOf(hwnd)) w->startSystemMove();
                    return 0;
            }
            return 0;
        case WM_MOUSEACTIVATE:
            return MA_ACTIVATE;
        default:
            return 0;
    }
}

// On the UI thread, or without an application, a send is a direct call and overtakes whatever is
// queued. From another thread it is queued, and the caller sleeps with no time limit until
// CompleteSend runs. Such a caller must not hold a lock that the window's procedure needs.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (OnUiThread() || !QCoreApplication::instance()) {
        auto rec = Find(hwnd);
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
    // Tests only that the window exists now. If it is gone when the entry's turn comes, the
    // message is dropped.
    if (!IsWindow(hwnd)) return FALSE;
    Enqueue(Posted{hwnd, msg, wp, lp, nullptr});
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    // Goes to the end of the queue, so that Dispatcher handles messages posted earlier before the
    // quit.
    Enqueue(Posted{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, nullptr});
}

BOOL PostThreadMessageW(UINT msg, WPARAM wp, LPARAM lp) {
    if (!QCoreApplication::instance()) return FALSE;
    // There is no window to call, so the message reaches only a caller of PeekMessageW or
    // GetMessageW that passes no window filter.
    Enqueue(Posted{nullptr, msg, wp, lp, nullptr});
    return TRUE;
}

namespace {
constexpr auto kHungAfter = std::chrono::seconds(5);

// Judges by the age of the front entry: if it has waited longer than kHungAfter, the UI thread is
// not taking messages. An empty queue counts as responsive.
bool UiThreadHung() {
    std::lock_guard lock(g_lock);
    return !g_queue.empty() && Clock::now() - g_queue.front().queuedAt > kHungAfter;
}
}  // namespace

// Returns 1 when the procedure answered and 0 when the window is gone, the UI thread counts as
// hung or the time ran out. On the UI thread the call is direct and the timeout does not apply.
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
    // The procedure writes into a buffer owned by sync, because the caller's buffer may be gone by
    // the time a timed-out message is handled. The size it is told is that of this buffer, which
    // is capped at 1 << 20 characters.
    if (getText) {
        sync->text.assign(std::min<WPARAM>(wp, 1 << 20), 0);
        sentLp = reinterpret_cast<LPARAM>(sync->text.data());
    }
    Enqueue(Posted{hwnd, msg, getText ? sync->text.size() : wp, sentLp, sync});
    std::unique_lock lock(sync->m);
    // A timeout does not take the entry back; the procedure may still run later, and its answer
    // then goes unread.
    if (!sync->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sync->done; })) return 0;
    if (getText) {
        auto* out = reinterpret_cast<wchar_t*>(lp);
        // Limits the answer to the range 0 to wp - 1, so that the closing zero fits: an answer of
        // 9 with wp = 8 copies 7 characters and sets out[7].
        size_t n = std::min<size_t>(static_cast<size_t>(std::max<LRESULT>(sync->result, 0)), wp - 1);
        std::copy_n(sync->text.data(), n, out);
        out[n] = 0;
    }
    if (result) *result = sync->result;
    return 1;
}

namespace {

bool InRange(UINT m, UINT lo, UINT hi) {
    // Two zeros mean no filter, and WM_QUIT passes whatever the range is.
    return (lo == 0 && hi == 0) || (m >= lo && m <= hi) || m == WM_QUIT;
}

// Handles the messages that other threads sent and wait for.
void HandleSentMessages() {
    // The search starts from the front on each round, since the procedure runs without the lock
    // and may have changed the queue.
    for (;;) {
        Posted p;
        {
            std::lock_guard lock(g_lock);
            auto it =
                std::find_if(g_queue.begin(), g_queue.end(), [](const Posted& q) { return bool(q.sync); });
            if (it == g_queue.end()) return;
            p = std::move(*it);
            g_queue.erase(it);
        }
        LRESULT r = 0;
        if (auto rec = Find(p.hwnd); rec && !rec->destroying) r = CallProc(rec, p.msg, p.wp, p.lp);
        CompleteSend(p, r);
    }
}

}  // namespace

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg || !OnUiThread()) return FALSE;
    {
        // Let input that Qt has waiting arrive, held for this caller.
        bool was = g_pulling;
        g_pulling = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        RestorePulling(was);
    }
    // Sent messages are answered ahead of the posted ones and ignore the caller's filters: the
    // sender is blocked and needs the procedure's own result, so they are not handed out.
    HandleSentMessages();
    int quitCode = 0;
    if (TakePendingQuit(&quitCode)) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode), 0};
        // A look without PM_REMOVE puts the quit back, so that the next call reports it again.
        if (!(removeFlags & PM_REMOVE)) g_havePendingQuit = true, g_pendingQuitCode = quitCode;
        return TRUE;
    }
    auto matches = [&](HWND h, UINT m) { return (!hwnd || h == hwnd) && InRange(m, filterMin, filterMax); };
    {
        std::lock_guard lock(g_lock);
        for (auto it = g_queue.begin(); it != g_queue.end();) {
            // A message whose window has gone is dropped, never handed out.
            if (it->hwnd) {
                auto rit = g_windows.find(reinterpret_cast<std::uintptr_t>(it->hwnd));
                if (rit == g_windows.end() || rit->second->destroying) {
                    it = g_queue.erase(it);
                    continue;
                }
            }
            // The first match in queue order wins; entries that do not match stay where they are
            // for a later call.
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
    // The error value -1 is not zero, so a loop that tests the result only for being nonzero would
    // keep running on it.
    if (!msg || !OnUiThread()) return -1;
    // Loops because a Qt event need not yield a message that passes the filter. A post from
    // another thread ends the wait through its wake event.
    while (!PeekMessageW(msg, hwnd, filterMin, filterMax, PM_REMOVE)) {
        bool was = g_pulling;
        g_pulling = true;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        RestorePulling(was);
    }
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG*) {
    // Nothing is left to translate, as keyPressEvent already produces the WM_CHAR messages.
    return FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    auto rec = Find(msg->hwnd);
    if (!rec || rec->destroying) return 0;
    bool isInput = (msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST) ||
                   (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST);
    // Tested again because the window may have been disabled after the message was queued.
    if (isInput && !rec->enabled) return 0;
    return CallProc(rec, msg->message, msg->wParam, msg->lParam);
}

// Returns the former value so that a nested loop can switch pulling off, run, and then restore it.
// Switching it off also wakes the dispatcher for messages already held.
bool SetPulling(bool pulling) {
    bool was = g_pulling;
    RestorePulling(pulling);
    return was;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    auto rec = Find(hwnd);
    if (!rec || rec->destroying) return 0;
    auto& slot = rec->timers[id];
    // An id already in use keeps its QTimer and connection; start() below just restarts it with
    // the new interval.
    if (!slot) {
        slot = std::make_unique<QTimer>();
        // Captures the handle and not the record: the record owns the timer, so a captured
        // shared_ptr would form a cycle that keeps both alive.
        QObject::connect(slot.get(), &QTimer::timeout, [hwnd, id] {
            auto r = Find(hwnd);
            if (!r || r->destroying || !r->timers.count(id)) return;
            MSG m{hwnd, WM_TIMER, id, 0};
            if (g_pulling) return Hold(m);  // a pulling loop takes it from the queue
            if (MessageLoop* loop = MessageLoop::Current(); loop && loop->PreTranslateMessage(&m)) return;
            CallProc(r, WM_TIMER, id, 0);
        });
    }
    // A QTimer with interval 0 fires on every pass of the event loop, so the shortest period is 1
    // ms.
    slot->start(static_cast<int>(std::max<UINT>(elapseMs, 1)));
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    auto rec = Find(hwnd);
    if (!rec) return FALSE;
    auto it = rec->timers.find(id);
    if (it == rec->timers.end()) return FALSE;
    // Stops further ticks only; a WM_TIMER that Hold has already queued stays in the queue.
    it->second->stop();
    // The timer may be the one whose timeout is running now.
    it->second.release()->deleteLater();
    rec->timers.erase(it);
    return TRUE;
}

// Returns whether the window was visible before, not whether the call succeeded.
BOOL ShowWindow(HWND hwnd, int cmd) {
    auto rec = Find(hwnd);
    if (!rec || rec->destroying) return FALSE;
    BOOL wasVisible = rec->visible;
    HostQWindow* q = rec->qwin.get();
    bool show = cmd != SW_HIDE;
    // WM_SHOWWINDOW is sent only on a real change of visibility, and before Qt acts on it.
    if (show != rec->visible) {
        rec->visible = show;
        CallProc(rec, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    }
    switch (cmd) {
        case SW_HIDE:
            if (q) q->hide();
            break;
        case SW_SHOWMAXIMIZED:
            // Set before showMaximized, because resizeEvent reads showState to choose between
            // SIZE_MAXIMIZED and SIZE_RESTORED.
            rec->showState = SW_SHOWMAXIMIZED;
            if (q) {
                q->showMaximized();
                if (QScreen* s = q->screen()) q->setGeometry(s->availableGeometry());
            }
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            rec->showState = SW_SHOWMINIMIZED;
            if (q) q->showMinimized();
            CallProc(rec, WM_SIZE, SIZE_MINIMIZED, 0);
            break;
        case SW_RESTORE:
            rec->showState = SW_SHOWNORMAL;
            if (q) q->showNormal();
            // Minimizing sent WM_SIZE with size 0 but left rect alone here, so rect is used to
            // report the size after a restore.
            CallProc(rec, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rec->rect.Width(), rec->rect.Height()));
            break;
        default:
            if (q) q->show();
            break;
    }
    if (show && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWNA && !(rec->exStyle & WS_EX_NOACTIVATE))
        g_foreground = hwnd;
    return wasVisible;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    auto rec = Find(hwnd);
    if (!rec || rec->destroying) return FALSE;
    if (!(flags & SWP_NOZORDER)) {
        DWORD old = rec->exStyle;
        if (insertAfter == HWND_TOPMOST) rec->exStyle |= WS_EX_TOPMOST;
        if (insertAfter == HWND_NOTOPMOST) rec->exStyle &= ~WS_EX_TOPMOST;
        if (old != rec->exStyle) ApplyQtFlags(*rec);
        if (rec->qwin && insertAfter != HWND_BOTTOM) rec->qwin->raise();
    }
    RECT r = rec->rect;
    // SWP_NOMOVE and SWP_NOSIZE act separately. A window at {10, 10, 110, 60} moved to (50, 20)
    // with SWP_NOSIZE becomes {50, 20, 150, 70}; negative sizes are raised to 0.
    if (!(flags & SWP_NOMOVE)) r = RECT{x, y, x + r.Width(), y + r.Height()};
    if (!(flags & SWP_NOSIZE)) r.right = r.left + std::max(cx, 0), r.bottom = r.top + std::max(cy, 0);
    if (!(r == rec->rect)) {
        bool moved = r.left != rec->rect.left || r.top != rec->rect.top;
        bool sized = r.Width() != rec->rect.Width() || r.Height() != rec->rect.Height();
        // Stored before Qt is told, so that move and resize events coming back can see that the
        // change is already known.
        rec->rect = r;
        if (rec->qwin) {
            rec->qwin->setGeometry(r.left, r.top, std::max(r.Width(), 1), std::max(r.Height(), 1));
            rec->qwin->store().resize(QSize(std::max(r.Width(), 1), std::max(r.Height(), 1)));
        }
        if (moved) CallProc(rec, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
        if (sized) CallProc(rec, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.Width(), r.Height()));
        // The show and hide flags are removed because that part has not happened yet; ShowWindow
        // does it below, once the window is in its new place.
        if (moved || sized) SendPosChanged(rec, flags & ~(SWP_SHOWWINDOW | SWP_HIDEWINDOW));
    } else if (!(flags & SWP_NOZORDER)) {
        SendPosChanged(rec, flags | SWP_NOMOVE | SWP_NOSIZE);  // a change of the z-order alone
    }
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNOACTIVATE : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint) {
    BOOL ok = SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    if (ok && repaint) InvalidateRect(hwnd, nullptr, TRUE);
    return ok;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    auto rec = Find(hwnd);
    if (!rec || !rect) return FALSE;
    *rect = rec->rect;
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    auto rec = Find(hwnd);
    if (!rec || !rect) return FALSE;
    *rect = RECT{0, 0, rec->rect.Width(), rec->rect.Height()};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
    auto rec = Find(hwnd);
    if (!rec || !pt) return FALSE;
    // Client and window share their origin: client point (5, 7) of a window at (100, 200) is (105,
    // 207) on screen.
    pt->x += rec->rect.left;
    pt->y += rec->rect.top;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
    auto rec = Find(hwnd);
    if (!rec || !pt) return FALSE;
    pt->x -= rec->rect.left;
    pt->y -= rec->rect.top;
    return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    auto rec = Find(hwnd);
    if (!rec) return FALSE;
    // The result is the earlier disabled state, not success: enabling a disabled window twice
    // gives TRUE and then FALSE.
    BOOL wasDisabled = !rec->enabled;
    if (rec->enabled != bool(enable)) {
        rec->enabled = enable;
        // A disabled window gets no mouse input, so it must not go on holding the mouse grab.
        if (!enable && g_capture == hwnd) ReleaseCapture();
        CallProc(rec, WM_ENABLE, enable, 0);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    auto rec = Find(hwnd);
    return rec && rec->enabled;
}
BOOL IsWindowVisible(HWND hwnd) {
    auto rec = Find(hwnd);
    return rec && rec->visible;
}
BOOL IsIconic(HWND hwnd) {
    auto rec = Find(hwnd);
    // Hiding does not change showState, so a minimized window that is then hidden still answers
    // TRUE.
    return rec && rec->showState == SW_SHOWMINIMIZED;
}
BOOL IsZoomed(HWND hwnd) {
    auto rec = Find(hwnd);
    return rec && rec->showState == SW_SHOWMAXIMIZED;
}

BOOL SetWindowTextW(HWND hwnd, const std::wstring& text) {
    auto rec = Find(hwnd);
    if (!rec) return FALSE;
    rec->title = text;
    if (rec->qwin) rec->qwin->setTitle(QString::fromStdWString(text));
    return TRUE;
}

std::wstring GetWindowTextW(HWND hwnd) {
    auto rec = Find(hwnd);
    return rec ? rec->title : std::wstring();
}

std::wstring GetClassNameW(HWND hwnd) {
    auto rec = Find(hwnd);
    return rec ? rec->className : std::wstring();
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    auto rec = Find(hwnd);
    if (!rec) return 0;
    switch (index) {
        case GWLP_HWNDPARENT:
            return reinterpret_cast<LONG_PTR>(rec->owner);
        case GWL_STYLE:
            return static_cast<LONG_PTR>(rec->style | (rec->visible ? DWORD(WS_VISIBLE) : 0u) |
                                         (rec->enabled ? 0u : DWORD(WS_DISABLED)));
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(rec->exStyle);
        case GWLP_USERDATA:
            return rec->userData;
        default:
            return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    auto rec = Find(hwnd);
    if (!rec) return 0;
    // Read through the getter, so that the old style returned includes the live visible and
    // disabled bits.
    LONG_PTR old = GetWindowLongPtrW(hwnd, index);
    switch (index) {
        case GWLP_HWNDPARENT: {
            HWND owner = reinterpret_cast<HWND>(value);
            // A dead handle, or the window itself, counts as no owner.
            rec->owner = IsWindow(owner) && owner != hwnd ? owner : nullptr;
            SetOwnerLinks(*rec);
            break;
        }
        case GWL_STYLE:
            // The visible and disabled bits cannot be changed this way; ShowWindow and
            // EnableWindow do that and send the matching messages.
            rec->style = static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_DISABLED);
            break;
        case GWL_EXSTYLE:
            rec->exStyle = static_cast<DWORD>(value);
            ApplyQtFlags(*rec);
            break;
        case GWLP_USERDATA:
            rec->userData = value;
            break;
        default:
            return 0;
    }
    return old;
}

WndProc GetWindowProc(HWND hwnd) {
    auto rec = Find(hwnd);
    return rec ? ProcOf(rec) : WndProc();
}

WndProc SetWindowProc(HWND hwnd, WndProc proc) {
    auto rec = Find(hwnd);
    if (!rec) return {};
    std::lock_guard lock(g_procLock);
    // The swap leaves the former procedure in proc, which is what a subclass passes to
    // CallWindowProcW. A call already running goes on with its own copy.
    std::swap(rec->proc, proc);
    return proc;
}

LRESULT CallWindowProcW(const WndProc& proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return proc ? proc(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

HWND GetOwnerWindow(HWND hwnd) {
    return reinterpret_cast<HWND>(GetWindowLongPtrW(hwnd, GWLP_HWNDPARENT));
}

HWND FindWindowW(const std::wstring& className, const std::wstring& title) {
    std::lock_guard lock(g_lock);
    HWND best = nullptr;
    for (auto& [key, rec] : g_windows) {
        if (rec->destroying) continue;
        if (!className.empty() && rec->className != className) continue;
        if (!title.empty() && rec->title != title) continue;
        // The map has no order, so the lowest handle is chosen: of several matches, the window
        // created first. An empty class name or title matches any.
        if (!best || reinterpret_cast<std::uintptr_t>(rec->hwnd) < reinterpret_cast<std::uintptr_t>(best))
            best = rec->hwnd;
    }
    return best;
}

HWND GetDesktopWindow() {
    return nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
    auto rec = Find(hwnd);
    if (!rec) return FALSE;
    // Recorded at once, while requestActivate only asks the window system, which may act later or
    // refuse.
    g_foreground = hwnd;
    if (rec->qwin) {
        rec->qwin->raise();
        rec->qwin->requestActivate();
    }
    return TRUE;
}
HWND GetForegroundWindow() {
    return g_foreground;
}

HWND SetFocus(HWND hwnd) {
    HWND old = g_focus;
    auto rec = Find(hwnd);
    if (!rec) return old;
    if (rec->qwin) rec->qwin->requestActivate();
    // Activation may arrive later, so the focus change is carried out here. If focusInEvent
    // already ran inside requestActivate, g_focus equals hwnd and the messages are not sent twice.
    if (g_focus != hwnd) {
        if (auto prev = Find(old)) CallProc(prev, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
        g_focus = hwnd;
        CallProc(rec, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    }
    return old;
}
HWND GetFocus() {
    return g_focus;
}

HWND SetCapture(HWND hwnd) {
    HWND old = g_capture;
    auto rec = Find(hwnd);
    if (!rec) return old;
    g_capture = hwnd;
    if (rec->qwin) rec->qwin->setMouseGrabEnabled(true);
    return old;
}

BOOL ReleaseCapture() {
    // With no capture held, Find gets a null handle and there is no grab to release; the call
    // still succeeds.
    if (auto rec = Find(g_capture); rec && rec->qwin) rec->qwin->setMouseGrabEnabled(false);
    g_capture = nullptr;
    return TRUE;
}
HWND GetCapture() {
    return g_capture;
}

BOOL GetCursorPos(POINT* pt) {
    if (!pt) return FALSE;
    QPoint p = QCursor::pos();
    *pt = POINT{p.x(), p.y()};
    return TRUE;
}

void SetWindowOpacity(HWND hwnd, int alpha) {
    auto rec = Find(hwnd);
    if (rec && rec->qwin) rec->qwin->setOpacity(std::clamp(alpha, 0, 255) / 255.0);
}

// Knows only Shift, Ctrl and Alt, as they were at the last input event and not at this moment. A
// pressed key sets the top bit, so the result is negative; other keys give 0.
SHORT GetKeyState(int vk) {
    Qt::KeyboardModifier m = vk == VK_SHIFT     ? Qt::ShiftModifier
                             : vk == VK_CONTROL ? Qt::ControlModifier
                             : vk == VK_MENU    ? Qt::AltModifier
                                                : Qt::NoModifier;
    return m != Qt::NoModifier && (g_modifiers & m) ? SHORT(0x8000) : SHORT(0);
}

long RegisterDragDrop(HWND hwnd, IDropTargetPtr target) {
    auto rec = Find(hwnd);
    // A window without a Qt window is refused, since drag events arrive only through HostQWindow.
    if (!rec || rec->destroying || !rec->qwin || !target) return DRAGDROP_E_INVALIDHWND;
    if (rec->dropTarget) return DRAGDROP_E_ALREADYREGISTERED;
    rec->dropTarget = std::move(target);
    return 0;
}

long RevokeDragDrop(HWND hwnd) {
    auto rec = Find(hwnd);
    if (!rec) return DRAGDROP_E_INVALIDHWND;
    if (!rec->dropTarget) return DRAGDROP_E_NOTREGISTERED;
    rec->dropTarget.reset();
    return 0;
}

UINT GetDpiForWindow(HWND hwnd) {
    auto rec = Find(hwnd);
    // Asks the screen directly, so the answer can be newer than rec->dpi. An unknown handle or one
    // without a Qt window falls back to the primary screen.
    if (rec && rec->qwin) return ScreenDpi(rec->qwin->screen());
    return QGuiApplication::instance() ? ScreenDpi(QGuiApplication::primaryScreen())
                                       : USER_DEFAULT_SCREEN_DPI;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
    auto rec = Find(hwnd);
    if (!rec) return FALSE;
    QRect client(0, 0, rec->rect.Width(), rec->rect.Height());
    // A null rect means the whole client area, and anything outside it is cut off: {-10, 0, 20,
    // 20} becomes {0, 0, 20, 20} in a larger window. If nothing is left, the call succeeds without
    // a repaint.
    QRect r = rect ? QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top) & client
                   : client;
    if (r.isEmpty()) return TRUE;
    rec->dirty += r;
    if (rec->qwin) rec->qwin->requestUpdate();
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect) {
    auto rec = Find(hwnd);
    if (!rec) return FALSE;
    QRect b = rec->dirty.boundingRect();
    // QRect::right() is the last pixel inside, so the exclusive edge is built from the width: left
    // 0 and width 10 give right 10.
    if (rect) *rect = RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
    return !rec->dirty.isEmpty();
}

BOOL UpdateWindow(HWND hwnd) {
    auto rec = Find(hwnd);
    if (!rec || !rec->qwin || rec->destroying) return FALSE;
    // Sent even when the update region is empty; BeginPaint then offers the whole client area.
    CallProc(rec, WM_PAINT, 0, 0);
    return TRUE;
}

QPainter* BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    auto rec = Find(hwnd);
    if (!rec || !rec->qwin || rec->painter) return nullptr;
    QSize size(std::max(rec->rect.Width(), 1), std::max(rec->rect.Height(), 1));
    QBackingStore& store = rec->qwin->store();
    QRegion whole(0, 0, size.width(), size.height());
    // The store's content cannot be relied on after a resize, so everything has to be drawn again.
    if (store.size() != size) {
        store.resize(size);
        rec->dirty = whole;
    }
    QRegion region = rec->dirty.isEmpty() ? whole : rec->dirty & whole;
    // Emptied at the start, so that an InvalidateRect made while painting counts for the next
    // paint and is not wiped out.
    rec->dirty = QRegion();
    rec->painting = region;
    store.beginPaint(region);
    rec->painter = new QPainter(store.paintDevice());
    rec->painter->setClipRegion(region);
    if (rec->qwin->translucent) {
        // Source mode overwrites the old pixels with transparent ones; under SourceOver a
        // transparent fill would leave them as they were.
        rec->painter->setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& r : region) rec->painter->fillRect(r, Qt::transparent);
        rec->painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (ps) {
        QRect b = region.boundingRect();
        ps->rcPaint = RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
        ps->paintRects.clear();
        for (const QRect& r : region)
            ps->paintRects.push_back(RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
        ps->painter = rec->painter;
    }
    return rec->painter;
}

BOOL EndPaint(HWND hwnd, PAINTSTRUCT* ps) {
    auto rec = Find(hwnd);
    if (!rec || !rec->qwin || !rec->painter) return FALSE;
    // The painter draws on the store's device, so it has to end before endPaint.
    delete rec->painter;
    rec->painter = nullptr;
    QBackingStore& store = rec->qwin->store();
    store.endPaint();
    // Only the region BeginPaint handed out is copied to the screen. An unexposed window is not
    // flushed, and exposeEvent repaints it when it appears.
    if (rec->qwin->isExposed()) store.flush(rec->painting);
    rec->painting = QRegion();
    if (ps) ps->painter = nullptr;
    return TRUE;
}

// The record, or Qt after DestroyWindow, owns the result, so callers must not delete it or keep it
// past the window's life.
QWindow* QtWindowOf(HWND hwnd) {
    auto rec = Find(hwnd);
    return rec ? rec->qwin.get() : nullptr;
}

HWND HwndOfQtWindow(const QWindow* window) {
    // The cast yields null for a null pointer and for a QWindow that was not made by
    // CreateWindowExW.
    if (auto* host = dynamic_cast<const HostQWindow*>(window))
        return IsWindow(host->hwnd()) ? host->hwnd() : nullptr;
    return nullptr;
}

}  // namespace win
