// The handle table: each window's record under its handle, the window procedures, and the life of a
// window from CreateWindowExW to DestroyWindow; the window's text, class, styles and owner.
#include <mutex>
#include <unordered_map>

#include "win/HostWindow.h"
#include "win/WindowInternal.h"

namespace win {
namespace {

// Guards the table; record fields belong to the UI thread.
std::mutex g_tableLock;
std::unordered_map<std::uintptr_t, WindowRecordPtr> g_windows;
// Handles rise by one from 0x10000 and are not given out a second time, so a stale handle finds no
// record instead of a newer window, and 0 stays free to mean no window.
std::uintptr_t g_nextHandle = 0x10000;

// Guards every window's procedure slot: subclassing may happen on any thread of the process.
std::mutex g_procLock;

// Copies the procedure out and lets go of the lock before the caller runs it. A procedure that
// calls SetWindowProc on its own window would otherwise wait for a lock its own thread holds.
WndProc ProcOf(const WindowRecordPtr& rec) {
    std::lock_guard lock(g_procLock);
    return rec->proc;
}

}  // namespace

WindowRecord::WindowRecord() = default;
// Defined here, where HostWindow.h makes HostQWindow a complete type: deleting the unique_ptr to
// it needs that, and the header has only a forward declaration.
WindowRecord::~WindowRecord() = default;

WindowRecordPtr FindRecord(HWND h) {
    std::lock_guard lock(g_tableLock);
    auto it = g_windows.find(reinterpret_cast<std::uintptr_t>(h));
    return it == g_windows.end() ? nullptr : it->second;
}

LRESULT CallProc(const WindowRecordPtr& rec, UINT msg, WPARAM wp, LPARAM lp) {
    WndProc proc = ProcOf(rec);  // a copy: the procedure may replace itself or destroy the window
    if (!proc) return DefWindowProcW(rec->hwnd, msg, wp, lp);
    return proc(rec->hwnd, msg, wp, lp);
}

HWND CreateWindowExW(DWORD exStyle, const std::wstring& className, const std::wstring& title, DWORD style,
                     int x, int y, int width, int height, HWND owner, WndProc proc) {
    auto rec = std::make_shared<WindowRecord>();
    {
        // The handle is in the table before the host window is made and WM_CREATE is sent, so a
        // procedure can already look up its own window while it handles that message.
        std::lock_guard lock(g_tableLock);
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
    // A default or negative size becomes 0 so that the rectangle is not inverted: x 10, y 20,
    // width 300, height -5 gives left 10, top 20, right 310, bottom 20.
    if (width == CW_USEDEFAULT || width < 0) width = 0;
    if (height == CW_USEDEFAULT || height < 0) height = 0;
    rec->rect = RECT{x, y, x + width, y + height};
    if (owner != HWND_MESSAGE) {
        rec->owner = IsWindow(owner) ? owner : nullptr;
        CreateHostWindow(*rec);
    }
    // -1 from WM_CREATE refuses the window. It then goes through the whole of DestroyWindow, so
    // the procedure still gets WM_DESTROY and WM_NCDESTROY before the caller gets null.
    if (CallProc(rec, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(rec->hwnd);
        return nullptr;
    }
    if (style & WS_VISIBLE) ShowWindow(rec->hwnd, SW_SHOW);
    return rec->hwnd;
}

BOOL IsWindow(HWND hwnd) {
    if (!hwnd) return FALSE;
    auto rec = FindRecord(hwnd);
    return rec && !rec->destroying;
}

int LiveWindowCount() {
    std::lock_guard lock(g_tableLock);
    return static_cast<int>(g_windows.size());
}

BOOL DestroyWindow(HWND hwnd) {
    auto rec = FindRecord(hwnd);
    if (!rec || rec->destroying) return FALSE;
    // Set before any procedure runs: a second DestroyWindow from WM_DESTROY or from an owned
    // window's procedure returns FALSE above instead of starting again.
    rec->destroying = true;
    // Owned windows go first, as on the original platform.
    std::vector<HWND> owned;
    {
        // Handles are collected under the lock and destroyed after it is released, since each
        // nested DestroyWindow takes the same non-recursive lock and erases from the map being
        // walked.
        std::lock_guard lock(g_tableLock);
        for (auto& [key, other] : g_windows)
            if (other->owner == hwnd && !other->destroying) owned.push_back(other->hwnd);
    }
    for (HWND h : owned) DestroyWindow(h);
    if (rec->qwin) rec->qwin->hide();
    rec->visible = false;
    ForgetFocusOf(hwnd);
    // This copy serves both WM_DESTROY and WM_NCDESTROY, because by the second message the handle
    // is out of the table. A window without a procedure gets neither; DefWindowProcW does nothing
    // for them.
    WndProc proc = ProcOf(rec);
    if (proc) proc(hwnd, WM_DESTROY, 0, 0);
    KillWindowTimers(hwnd);
    if (rec->qwin) rec->qwin->dropTarget.reset();
    EndModalLoopOnDestroy(hwnd);
    {
        std::lock_guard lock(g_tableLock);
        // Erased after WM_DESTROY, so that its handler can still read the title, user data and
        // owner through the handle; during WM_NCDESTROY the lookup fails. rec keeps the record
        // itself alive to the end of this function.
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
            // Room for 0 characters is refused first, as wp - 1 would wrap to a huge count. With
            // the title Hello and wp 4, three characters are copied, buf[3] gets the zero and 3 is
            // returned.
            if (!buf || wp == 0) return 0;
            std::wstring title = GetWindowTextW(hwnd);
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
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_SYSCOMMAND:
            // The low four bits are not part of the command and are masked off: 0xF012 is handled
            // as 0xF010.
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

BOOL SetWindowTextW(HWND hwnd, const std::wstring& text) {
    auto rec = FindRecord(hwnd);
    if (!rec) return FALSE;
    rec->title = text;
    if (rec->qwin) rec->qwin->setTitle(QString::fromStdWString(text));
    return TRUE;
}

std::wstring GetWindowTextW(HWND hwnd) {
    auto rec = FindRecord(hwnd);
    return rec ? rec->title : std::wstring();
}

std::wstring GetClassNameW(HWND hwnd) {
    auto rec = FindRecord(hwnd);
    return rec ? rec->className : std::wstring();
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    auto rec = FindRecord(hwnd);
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
    auto rec = FindRecord(hwnd);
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
            // Showing and enabling have their own flags in the record, so writing these two bits
            // neither shows, hides, enables nor disables the window.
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
    auto rec = FindRecord(hwnd);
    return rec ? ProcOf(rec) : WndProc();
}

WndProc SetWindowProc(HWND hwnd, WndProc proc) {
    auto rec = FindRecord(hwnd);
    if (!rec) return {};
    std::lock_guard lock(g_procLock);
    // After the swap proc holds the previous procedure, which the caller can keep to pass messages
    // on through CallWindowProcW.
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
    std::lock_guard lock(g_tableLock);
    HWND best = nullptr;
    for (auto& [key, rec] : g_windows) {
        if (rec->destroying) continue;
        if (!className.empty() && rec->className != className) continue;
        if (!title.empty() && rec->title != title) continue;
        // The map has no order, so the lowest handle is chosen, which belongs to the oldest match:
        // of 0x10005 and 0x10002 the second is returned. An empty class name or title matches
        // every window.
        if (!best || reinterpret_cast<std::uintptr_t>(rec->hwnd) < reinterpret_cast<std::uintptr_t>(best))
            best = rec->hwnd;
    }
    return best;
}

HWND GetDesktopWindow() {
    return nullptr;
}

}  // namespace win
