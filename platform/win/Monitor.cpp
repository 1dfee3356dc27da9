/*
 * Answers monitor queries from Qt's list of screens. A handle is the address of a QScreen turned
 * into an opaque pointer, so nothing is allocated or owned, and it is looked up in the current
 * list before any screen data is read. Points and windows lead to a handle, and the handle leads
 * to rectangles or DPI.
 */
#include "win/Monitor.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "win/Window.h"
#include "win/WindowInternal.h"

namespace win {
namespace {

HMONITOR HandleOf(QScreen* screen) {
    return reinterpret_cast<HMONITOR>(screen);
}

// The screen behind a handle, while it is still connected.
QScreen* ScreenOf(HMONITOR monitor) {
    if (!monitor || !QGuiApplication::instance()) return nullptr;
    // Only addresses are compared, so a handle kept after its screen was unplugged is not
    // dereferenced.
    for (QScreen* s : QGuiApplication::screens())
        if (HandleOf(s) == monitor) return s;
    return nullptr;
}

RECT RectOf(const QRect& r) {
    // QRect::right() is left + width - 1, while RECT wants the edge just outside: a screen at 0
    // that is 1920 wide gives right 1920, not 1919.
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The screen whose pixels lie closest to the point (squared distance to its rectangle).
QScreen* NearestScreen(POINT pt) {
    QScreen* best = nullptr;
    long long bestDist = -1;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        // The distance is 0 while x lies within the screen's columns. For columns 0 to 1919, x =
        // 1925 gives 6 and x = -4 gives 4.
        const long long dx = pt.x < g.left() ? g.left() - pt.x : pt.x > g.right() ? pt.x - g.right() : 0;
        const long long dy = pt.y < g.top() ? g.top() - pt.y : pt.y > g.bottom() ? pt.y - g.bottom() : 0;
        const long long d = dx * dx + dy * dy;
        // A negative bestDist means no screen has been measured yet. On a tie the earlier screen
        // in Qt's list stays.
        if (bestDist < 0 || d < bestDist) bestDist = d, best = s;
    }
    return best;
}

}  // namespace

UINT ScreenDpi(const QScreen* screen) {
    if (!screen) return USER_DEFAULT_SCREEN_DPI;
    // The floor of 1 keeps the result from being 0, so callers can divide by it.
    return static_cast<UINT>(std::lround(std::max(screen->logicalDotsPerInchX(), 1.0)));
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
    if (!QGuiApplication::instance()) return nullptr;
    if (QScreen* s = QGuiApplication::screenAt(QPoint(pt.x, pt.y))) return HandleOf(s);
    switch (flags) {
        case MONITOR_DEFAULTTOPRIMARY:
            return HandleOf(QGuiApplication::primaryScreen());
        case MONITOR_DEFAULTTONEAREST:
            return HandleOf(NearestScreen(pt));
        default:
            return nullptr;
    }
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
    if (!QGuiApplication::instance()) return nullptr;
    if (QWindow* w = QtWindowOf(hwnd); w && w->screen()) return HandleOf(w->screen());
    return flags == MONITOR_DEFAULTTONULL ? nullptr : HandleOf(QGuiApplication::primaryScreen());
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    QScreen* s = ScreenOf(monitor);
    if (!s || !info) return FALSE;
    info->rcMonitor = RectOf(s->geometry());
    info->rcWork = RectOf(s->availableGeometry());
    info->dwFlags = s == QGuiApplication::primaryScreen() ? DWORD(MONITORINFOF_PRIMARY) : 0u;
    return TRUE;
}

long GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpiX, UINT* dpiY) {
    QScreen* s = ScreenOf(monitor);
    if (!s || type != MDT_EFFECTIVE_DPI) return E_INVALIDARG;
    const UINT dpi = ScreenDpi(s);
    if (dpiX) *dpiX = dpi;
    if (dpiY) *dpiY = dpi;
    return 0;
}

}  // namespace win
