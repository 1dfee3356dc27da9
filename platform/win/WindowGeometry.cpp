// Where windows are and how they show: show states, position and size, client and screen coordinates,
// and the DPI a window is drawn at.
#include "win/HostWindow.h"
#include "win/Monitor.h"
#include "win/WindowInternal.h"

namespace win {

// Reports the rectangle already stored in the record, so callers update rec->rect before calling.
// The lParam points at a local, which the window procedure must not keep after it returns.
void SendPosChanged(const WindowRecordPtr& rec, UINT flags) {
    WINDOWPOS pos;
    pos.hwnd = rec->hwnd;
    pos.x = rec->rect.left, pos.y = rec->rect.top;
    pos.cx = rec->rect.Width(), pos.cy = rec->rect.Height();
    pos.flags = flags;
    CallProc(rec, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

// Asks the window procedure for its track sizes and passes them to Qt, returning the minimum, or
// an invalid QSize for a message-only window. An answer of minimum 400 x 300 and maximum 0 x 0
// sets a 400 x 300 minimum and leaves both maximum sides at 16777215.
QSize ApplySizeLimits(const WindowRecordPtr& rec) {
    constexpr int kUnlimited = (1 << 24) - 1;  // Qt's largest window size
    if (!rec->qwin) return QSize();
    // Zero-filled, so a field the procedure leaves alone reads as "no limit" below.
    MINMAXINFO info{};
    CallProc(rec, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    const QSize min(std::max<int>(info.ptMinTrackSize.x, 0), std::max<int>(info.ptMinTrackSize.y, 0));
    const QSize max(info.ptMaxTrackSize.x > 0 ? info.ptMaxTrackSize.x : kUnlimited,
                    info.ptMaxTrackSize.y > 0 ? info.ptMaxTrackSize.y : kUnlimited);
    if (rec->qwin->minimumSize() != min) rec->qwin->setMinimumSize(min);
    if (rec->qwin->maximumSize() != max) rec->qwin->setMaximumSize(max);
    return min;
}

namespace {

// Fills the work area of the window's monitor; a normal window's rectangle is kept for the restore.
void Maximize(const WindowRecordPtr& rec) {
    // Saved only from the normal state: maximizing again, or coming back from minimized, must not
    // replace the restore rectangle with the work area.
    if (rec->showState == SW_SHOWNORMAL) rec->normalRect = rec->rect;
    rec->showState = SW_SHOWMAXIMIZED;
    HostQWindow* q = rec->qwin.get();
    if (!q) return;
    q->showMaximized();
    MONITORINFO mi;
    if (GetMonitorInfoW(MonitorFromWindow(rec->hwnd, MONITOR_DEFAULTTONULL), &mi))
        q->setGeometry(mi.rcWork.left, mi.rcWork.top, mi.rcWork.Width(), mi.rcWork.Height());
}

}  // namespace

BOOL ShowWindow(HWND hwnd, int cmd) {
    auto rec = FindRecord(hwnd);
    if (!rec || rec->destroying) return FALSE;
    BOOL wasVisible = rec->visible;
    HostQWindow* q = rec->qwin.get();
    bool show = cmd != SW_HIDE;
    // The record changes before WM_SHOWWINDOW goes out, so a handler asking IsWindowVisible gets
    // the new state. Showing a window that is already visible sends no second message.
    if (show != rec->visible) {
        rec->visible = show;
        CallProc(rec, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    }
    if (show) ApplySizeLimits(rec);
    switch (cmd) {
        case SW_HIDE:
            if (q) q->hide();
            break;
        case SW_SHOWMAXIMIZED:
            Maximize(rec);
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            // A repeated minimize must not touch the flag: the state is then SW_SHOWMINIMIZED, and
            // the comparison would wrongly clear it.
            if (rec->showState != SW_SHOWMINIMIZED)
                rec->restoreMaximized = rec->showState == SW_SHOWMAXIMIZED;
            rec->showState = SW_SHOWMINIMIZED;
            if (q) q->showMinimized();
            CallProc(rec, WM_SIZE, SIZE_MINIMIZED, 0);
            break;
        case SW_RESTORE: {
            // A window minimized while maximized returns to maximized, with normalRect still
            // holding its earlier normal rectangle for a later restore.
            if (rec->showState == SW_SHOWMINIMIZED && rec->restoreMaximized) {
                Maximize(rec);
                break;
            }
            const bool wasMaximized = rec->showState == SW_SHOWMAXIMIZED;
            rec->showState = SW_SHOWNORMAL;
            if (q) q->showNormal();
            if (wasMaximized) {
                // The work area was given to the window here, so neither Qt nor a window manager knows
                // the rectangle it had before: it is put back here.
                const RECT r = rec->normalRect;
                // Set directly as well, because SetWindowPos leaves the Qt geometry alone when
                // rec->rect already equals this rectangle.
                if (q) q->setGeometry(r.left, r.top, std::max(r.Width(), 1), std::max(r.Height(), 1));
                SetWindowPos(hwnd, nullptr, r.left, r.top, r.Width(), r.Height(),
                             SWP_NOZORDER | SWP_NOACTIVATE);
            }
            CallProc(rec, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rec->rect.Width(), rec->rect.Height()));
            break;
        }
        default:
            if (q) q->show();
            break;
    }
    // Only the handle that GetForegroundWindow returns changes here; no activation is requested
    // from Qt.
    if (show && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWNA && !(rec->exStyle & WS_EX_NOACTIVATE))
        NoteActivated(hwnd);
    return wasVisible;
}

// Works out the target rectangle from the record and the flags, and sends messages only for what
// differs. With a record of 100,100 to 500,400, SWP_NOSIZE and a position of 150,120 give 150,120
// to 550,420: WM_MOVE and WM_WINDOWPOSCHANGED follow, but no WM_SIZE.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    auto rec = FindRecord(hwnd);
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
    // Measured from r.left and r.top after the move step, so the size holds at the new position.
    // Negative sizes become 0.
    if (!(flags & SWP_NOSIZE)) r.right = r.left + std::max(cx, 0), r.bottom = r.top + std::max(cy, 0);
    if (!(r == rec->rect)) {
        bool moved = r.left != rec->rect.left || r.top != rec->rect.top;
        bool sized = r.Width() != rec->rect.Width() || r.Height() != rec->rect.Height();
        // Stored before Qt and the window procedure are called, so handlers that query the window
        // see the new rectangle. The record may hold a zero size, while Qt gets at least 1 x 1.
        rec->rect = r;
        if (rec->qwin) {
            rec->qwin->setGeometry(r.left, r.top, std::max(r.Width(), 1), std::max(r.Height(), 1));
            rec->qwin->store().resize(QSize(std::max(r.Width(), 1), std::max(r.Height(), 1)));
        }
        if (moved) CallProc(rec, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
        if (sized) CallProc(rec, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.Width(), r.Height()));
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
    auto rec = FindRecord(hwnd);
    if (!rec || !rect) return FALSE;
    *rect = rec->rect;
    return TRUE;
}

// The client area has the full size of the window rectangle, with no frame subtracted.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
    auto rec = FindRecord(hwnd);
    if (!rec || !rect) return FALSE;
    *rect = RECT{0, 0, rec->rect.Width(), rec->rect.Height()};
    return TRUE;
}

// With the window at 100,50, the client point 10,20 becomes 110,70; ScreenToClient reverses this.
BOOL ClientToScreen(HWND hwnd, POINT* pt) {
    auto rec = FindRecord(hwnd);
    if (!rec || !pt) return FALSE;
    pt->x += rec->rect.left;
    pt->y += rec->rect.top;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
    auto rec = FindRecord(hwnd);
    if (!rec || !pt) return FALSE;
    pt->x -= rec->rect.left;
    pt->y -= rec->rect.top;
    return TRUE;
}

// A minimized window still counts as visible, since only SW_HIDE makes ShowWindow clear the flag.
BOOL IsWindowVisible(HWND hwnd) {
    auto rec = FindRecord(hwnd);
    return rec && rec->visible;
}
BOOL IsIconic(HWND hwnd) {
    auto rec = FindRecord(hwnd);
    return rec && rec->showState == SW_SHOWMINIMIZED;
}
BOOL IsZoomed(HWND hwnd) {
    auto rec = FindRecord(hwnd);
    return rec && rec->showState == SW_SHOWMAXIMIZED;
}

UINT GetDpiForWindow(HWND hwnd) {
    // Stays the answer if the monitor query writes nothing.
    UINT dpi = USER_DEFAULT_SCREEN_DPI;
    GetDpiForMonitor(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), MDT_EFFECTIVE_DPI, &dpi, nullptr);
    return dpi;
}

}  // namespace win
