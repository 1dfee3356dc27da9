#include "win/Window.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "win/MessageLoop.h"
#include "win/WindowInternal.h"

namespace win {
namespace {

class HostQWindow;

struct SendSync {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    LRESULT result = 0;
};

struct WindowRecord {
    HWND hwnd = nullptr;
    std::wstring className, title;
    DWORD style = 0, exStyle = 0;
    WndProc proc;
    HWND owner = nullptr;
    LONG_PTR userData = 0;
    bool enabled = true;
    bool visible = false;
    std::atomic<bool> destroying{false};  // read by IsWindow on any thread
    int showState = SW_SHOWNORMAL;        // SW_SHOWNORMAL, SW_SHOWMINIMIZED or SW_SHOWMAXIMIZED
    RECT rect;                            // screen coordinates
    std::unique_ptr<HostQWindow> qwin;
    std::map<UINT_PTR, std::unique_ptr<QTimer>> timers;
    QPainter* painter = nullptr;  // set while a WM_PAINT runs
};

struct Posted {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    std::shared_ptr<SendSync> sync;  // set for a message sent from another thread
};

// The registry lock guards the handle table and the queue; record fields belong to the UI thread.
std::mutex g_lock;
std::unordered_map<std::uintptr_t, std::shared_ptr<WindowRecord>> g_windows;
std::deque<Posted> g_queue;
std::uintptr_t g_nextHandle = 0x10000;
bool g_wakePending = false;
std::atomic<bool> g_havePendingQuit{false};
int g_pendingQuitCode = 0;
HWND g_capture = nullptr;
HWND g_focus = nullptr;
HWND g_foreground = nullptr;

std::shared_ptr<WindowRecord> Find(HWND h) {
    std::lock_guard lock(g_lock);
    auto it = g_windows.find(reinterpret_cast<std::uintptr_t>(h));
    return it == g_windows.end() ? nullptr : it->second;
}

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

LRESULT CallProc(const std::shared_ptr<WindowRecord>& rec, UINT msg, WPARAM wp, LPARAM lp) {
    WndProc proc = ProcOf(rec);  // a copy: the procedure may replace itself or destroy the window
    if (!proc) return DefWindowProcW(rec->hwnd, msg, wp, lp);
    return proc(rec->hwnd, msg, wp, lp);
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

// Called with g_lock held.
void WakeLocked() {
    if (g_wakePending || !QCoreApplication::instance()) return;
    g_wakePending = true;
    QCoreApplication::postEvent(TheDispatcher(), new QEvent(QEvent::User));
}

void Enqueue(Posted p) {
    TheDispatcher();
    std::lock_guard lock(g_lock);
    g_queue.push_back(std::move(p));
    WakeLocked();
}

void DispatchOne() {
    Posted p;
    {
        std::lock_guard lock(g_lock);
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
    if (auto rec = Find(p.hwnd); rec && !rec->destroying) {
        MSG m{p.hwnd, p.msg, p.wp, p.lp};
        MessageLoop* loop = MessageLoop::Current();
        if (p.sync || !loop || !loop->PreTranslateMessage(&m))
            result = CallProc(rec, m.message, m.wParam, m.lParam);
    }
    if (p.sync) {
        std::lock_guard lock(p.sync->m);
        p.sync->result = result;
        p.sync->done = true;
        p.sync->cv.notify_all();
    }
}

UINT VirtualKeyOf(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return '0' + (qtKey - Qt::Key_0);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return VK_F1 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Tab:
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
    explicit HostQWindow(HWND hwnd) : hwnd_(hwnd), store_(this) {}

    HWND hwnd() const { return hwnd_; }
    QBackingStore& store() { return store_; }
    bool translucent = false;

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Close) {
            e->ignore();
            SendMessageW(hwnd_, WM_CLOSE, 0, 0);
            return true;
        }
        if (e->type() == QEvent::Leave) Input(WM_MOUSELEAVE, 0, 0);
        // Input methods talk to the window; the window passes them on as messages (lParam: the event).
        if (e->type() == QEvent::InputMethod || e->type() == QEvent::InputMethodQuery) {
            UINT msg = e->type() == QEvent::InputMethod ? WM_IME_COMPOSITION : WM_IME_REQUEST;
            SendMessageW(hwnd_, msg, 0, reinterpret_cast<LPARAM>(e));
            return true;
        }
        if (e->type() == QEvent::UpdateRequest) {
            if (isExposed()) UpdateWindow(hwnd_);
            return true;
        }
        return QWindow::event(e);
    }
    void exposeEvent(QExposeEvent*) override {
        if (isExposed()) UpdateWindow(hwnd_);
    }
    void resizeEvent(QResizeEvent* e) override {
        store_.resize(e->size());
        auto rec = Find(hwnd_);
        if (!rec) return;
        rec->rect.right = rec->rect.left + e->size().width();
        rec->rect.bottom = rec->rect.top + e->size().height();
        UINT kind = rec->showState == SW_SHOWMAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessageW(hwnd_, WM_SIZE, kind, MAKELPARAM(e->size().width(), e->size().height()));
    }
    void moveEvent(QMoveEvent* e) override {
        auto rec = Find(hwnd_);
        if (!rec) return;
        int w = rec->rect.Width(), h = rec->rect.Height();
        rec->rect = RECT{e->pos().x(), e->pos().y(), e->pos().x() + w, e->pos().y() + h};
        SendMessageW(hwnd_, WM_MOVE, 0, MAKELPARAM(e->pos().x(), e->pos().y()));
    }
    void mousePressEvent(QMouseEvent* e) override { Mouse(e, Press); }
    void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, Release); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, Double); }
    void mouseMoveEvent(QMouseEvent* e) override {
        Input(WM_MOUSEMOVE, MouseKeys(e->buttons(), e->modifiers()),
              MAKELPARAM(int(e->position().x()), int(e->position().y())));
    }
    void wheelEvent(QWheelEvent* e) override {
        int delta = e->angleDelta().y();
        WPARAM wp = MAKEWPARAM(int(MouseKeys(e->buttons(), e->modifiers())), delta);
        Input(WM_MOUSEWHEEL, wp, MAKELPARAM(int(e->globalPosition().x()), int(e->globalPosition().y())));
    }
    void keyPressEvent(QKeyEvent* e) override {
        UINT vk = VirtualKeyOf(e->key());
        bool alt = e->modifiers() & Qt::AltModifier;
        if (vk) Input(alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, e->isAutoRepeat() ? (1 << 30) : 0);
        const QString text = e->text();
        for (QChar ch : text)
            if (ch.unicode() >= 0x20 || ch.unicode() == '\r' || ch.unicode() == 8 || ch.unicode() == 27)
                Input(WM_CHAR, ch.unicode(), 0);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        UINT vk = VirtualKeyOf(e->key());
        if (vk) Input((e->modifiers() & Qt::AltModifier) ? WM_SYSKEYUP : WM_KEYUP, vk, 0);
    }
    void focusInEvent(QFocusEvent*) override {
        g_focus = hwnd_;
        SendMessageW(hwnd_, WM_ACTIVATE, WA_ACTIVE, 0);
        SendMessageW(hwnd_, WM_SETFOCUS, 0, 0);
    }
    void focusOutEvent(QFocusEvent*) override {
        if (g_focus == hwnd_) g_focus = nullptr;
        SendMessageW(hwnd_, WM_KILLFOCUS, 0, 0);
        SendMessageW(hwnd_, WM_ACTIVATE, WA_INACTIVE, 0);
    }

private:
    enum Kind { Press, Release, Double };
    void Mouse(QMouseEvent* e, Kind kind) {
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
        UINT msg = base + (kind == Press ? 0 : kind == Release ? 1 : 2);
        Input(msg, MouseKeys(e->buttons(), e->modifiers()),
              MAKELPARAM(int(e->position().x()), int(e->position().y())));
    }
    bool Input(UINT msg, WPARAM wp, LPARAM lp) { return DispatchInputMessage(hwnd_, msg, wp, lp); }

    HWND hwnd_;
    QBackingStore store_;
};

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
    rec.qwin->setTransientParent(owner && owner->qwin ? owner->qwin.get() : nullptr);
}

}  // namespace

bool DispatchInputMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto rec = Find(hwnd);
    if (!rec || rec->destroying) return false;
    // A disabled window receives no input: this is what blocks the owner of a modal dialog.
    bool isInput = (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_KEYFIRST && msg <= WM_KEYLAST);
    if (isInput && !rec->enabled) return false;
    MSG m{hwnd, msg, wp, lp};
    if (MessageLoop* loop = MessageLoop::Current(); loop && loop->PreTranslateMessage(&m)) return true;
    CallProc(rec, m.message, m.wParam, m.lParam);
    return true;
}

bool TakePendingQuit(int* code) {
    if (!g_havePendingQuit.exchange(false)) return false;
    *code = g_pendingQuitCode;
    return true;
}

HWND CreateWindowExW(DWORD exStyle, const std::wstring& className, const std::wstring& title, DWORD style,
                     int x, int y, int width, int height, HWND owner, WndProc proc) {
    auto rec = std::make_shared<WindowRecord>();
    {
        std::lock_guard lock(g_lock);
        rec->hwnd = reinterpret_cast<HWND>(g_nextHandle++);
        g_windows[reinterpret_cast<std::uintptr_t>(rec->hwnd)] = rec;
    }
    rec->className = className;
    rec->title = title;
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
        if (exStyle & WS_EX_LAYERED) {
            QSurfaceFormat fmt = rec->qwin->format();
            fmt.setAlphaBufferSize(8);
            rec->qwin->setFormat(fmt);
            rec->qwin->translucent = true;
        }
        rec->qwin->setTitle(QString::fromStdWString(title));
        ApplyQtFlags(*rec);
        SetOwnerLinks(*rec);
        rec->qwin->setGeometry(x, y, std::max(width, 1), std::max(height, 1));
        rec->qwin->store().resize(QSize(std::max(width, 1), std::max(height, 1)));
    }
    if (CallProc(rec, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(rec->hwnd);
        return nullptr;
    }
    if (style & WS_VISIBLE) ShowWindow(rec->hwnd, SW_SHOW);
    return rec->hwnd;
}

BOOL IsWindow(HWND hwnd) {
    if (!hwnd) return FALSE;
    auto rec = Find(hwnd);
    return rec && !rec->destroying;
}

int LiveWindowCount() {
    std::lock_guard lock(g_lock);
    return static_cast<int>(g_windows.size());
}

BOOL DestroyWindow(HWND hwnd) {
    auto rec = Find(hwnd);
    if (!rec || rec->destroying) return FALSE;
    rec->destroying = true;
    // Owned windows go first, as on the original platform.
    std::vector<HWND> owned;
    {
        std::lock_guard lock(g_lock);
        for (auto& [key, other] : g_windows)
            if (other->owner == hwnd && !other->destroying) owned.push_back(other->hwnd);
    }
    for (HWND h : owned) DestroyWindow(h);
    if (rec->qwin) rec->qwin->hide();
    rec->visible = false;
    if (g_capture == hwnd) g_capture = nullptr;
    if (g_focus == hwnd) g_focus = nullptr;
    if (g_foreground == hwnd) g_foreground = nullptr;
    WndProc proc = ProcOf(rec);
    if (proc) proc(hwnd, WM_DESTROY, 0, 0);
    rec->timers.clear();
    EndModalLoopOnDestroy(hwnd);
    {
        std::lock_guard lock(g_lock);
        g_windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
    }
    // The Qt window may be in the middle of delivering the event that led here.
    if (rec->qwin) rec->qwin.release()->deleteLater();
    if (proc) proc(hwnd, WM_NCDESTROY, 0, 0);
    return TRUE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_SYSCOMMAND:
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
    if (!IsWindow(hwnd)) return FALSE;
    Enqueue(Posted{hwnd, msg, wp, lp, nullptr});
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    Enqueue(Posted{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, nullptr});
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    auto rec = Find(hwnd);
    if (!rec || rec->destroying) return 0;
    auto& slot = rec->timers[id];
    if (!slot) {
        slot = std::make_unique<QTimer>();
        QObject::connect(slot.get(), &QTimer::timeout, [hwnd, id] {
            auto r = Find(hwnd);
            if (!r || r->destroying || !r->timers.count(id)) return;
            MSG m{hwnd, WM_TIMER, id, 0};
            if (MessageLoop* loop = MessageLoop::Current(); loop && loop->PreTranslateMessage(&m)) return;
            CallProc(r, WM_TIMER, id, 0);
        });
    }
    slot->start(static_cast<int>(std::max<UINT>(elapseMs, 1)));
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    auto rec = Find(hwnd);
    if (!rec) return FALSE;
    auto it = rec->timers.find(id);
    if (it == rec->timers.end()) return FALSE;
    it->second->stop();
    // The timer may be the one whose timeout is running now.
    it->second.release()->deleteLater();
    rec->timers.erase(it);
    return TRUE;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
    auto rec = Find(hwnd);
    if (!rec || rec->destroying) return FALSE;
    BOOL wasVisible = rec->visible;
    HostQWindow* q = rec->qwin.get();
    bool show = cmd != SW_HIDE;
    if (show != rec->visible) {
        rec->visible = show;
        CallProc(rec, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    }
    switch (cmd) {
        case SW_HIDE:
            if (q) q->hide();
            break;
        case SW_SHOWMAXIMIZED:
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
    if (!(flags & SWP_NOMOVE)) r = RECT{x, y, x + r.Width(), y + r.Height()};
    if (!(flags & SWP_NOSIZE)) r.right = r.left + std::max(cx, 0), r.bottom = r.top + std::max(cy, 0);
    if (!(r == rec->rect)) {
        bool moved = r.left != rec->rect.left || r.top != rec->rect.top;
        bool sized = r.Width() != rec->rect.Width() || r.Height() != rec->rect.Height();
        rec->rect = r;
        if (rec->qwin) {
            rec->qwin->setGeometry(r.left, r.top, std::max(r.Width(), 1), std::max(r.Height(), 1));
            rec->qwin->store().resize(QSize(std::max(r.Width(), 1), std::max(r.Height(), 1)));
        }
        if (moved) CallProc(rec, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
        if (sized) CallProc(rec, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.Width(), r.Height()));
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
    BOOL wasDisabled = !rec->enabled;
    if (rec->enabled != bool(enable)) {
        rec->enabled = enable;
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
    LONG_PTR old = GetWindowLongPtrW(hwnd, index);
    switch (index) {
        case GWLP_HWNDPARENT: {
            HWND owner = reinterpret_cast<HWND>(value);
            rec->owner = IsWindow(owner) && owner != hwnd ? owner : nullptr;
            SetOwnerLinks(*rec);
            break;
        }
        case GWL_STYLE:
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

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    auto rec = Find(hwnd);
    if (!rec) return FALSE;
    if (rec->qwin) rec->qwin->requestUpdate();
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    auto rec = Find(hwnd);
    if (!rec || !rec->qwin || rec->destroying) return FALSE;
    CallProc(rec, WM_PAINT, 0, 0);
    return TRUE;
}

QPainter* BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    auto rec = Find(hwnd);
    if (!rec || !rec->qwin || rec->painter) return nullptr;
    QSize size(std::max(rec->rect.Width(), 1), std::max(rec->rect.Height(), 1));
    QBackingStore& store = rec->qwin->store();
    if (store.size() != size) store.resize(size);
    store.beginPaint(QRegion(0, 0, size.width(), size.height()));
    rec->painter = new QPainter(store.paintDevice());
    if (rec->qwin->translucent) {
        rec->painter->setCompositionMode(QPainter::CompositionMode_Source);
        rec->painter->fillRect(0, 0, size.width(), size.height(), Qt::transparent);
        rec->painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (ps) {
        ps->rcPaint = RECT{0, 0, size.width(), size.height()};
        ps->painter = rec->painter;
    }
    return rec->painter;
}

BOOL EndPaint(HWND hwnd, PAINTSTRUCT* ps) {
    auto rec = Find(hwnd);
    if (!rec || !rec->qwin || !rec->painter) return FALSE;
    delete rec->painter;
    rec->painter = nullptr;
    QBackingStore& store = rec->qwin->store();
    store.endPaint();
    if (rec->qwin->isExposed()) store.flush(QRegion(0, 0, store.size().width(), store.size().height()));
    if (ps) ps->painter = nullptr;
    return TRUE;
}

QWindow* QtWindowOf(HWND hwnd) {
    auto rec = Find(hwnd);
    return rec ? rec->qwin.get() : nullptr;
}

HWND HwndOfQtWindow(const QWindow* window) {
    if (auto* host = dynamic_cast<const HostQWindow*>(window))
        return IsWindow(host->hwnd()) ? host->hwnd() : nullptr;
    return nullptr;
}

}  // namespace win
