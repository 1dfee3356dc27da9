// Which window is enabled, in the foreground, has the keyboard focus and holds the mouse capture.
#include "win/HostWindow.h"
#include "win/WindowInternal.h"

namespace win {
namespace {

// UI thread.
HWND g_capture = nullptr;
HWND g_focus = nullptr;
HWND g_foreground = nullptr;

}  // namespace

void NoteActivated(HWND hwnd) {
    g_foreground = hwnd;
}

void NoteFocusIn(HWND hwnd) {
    g_focus = hwnd;
}

void NoteFocusOut(HWND hwnd) {
    if (g_focus == hwnd) g_focus = nullptr;
}

void ForgetFocusOf(HWND hwnd) {
    if (g_capture == hwnd) g_capture = nullptr;
    if (g_focus == hwnd) g_focus = nullptr;
    if (g_foreground == hwnd) g_foreground = nullptr;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    auto rec = FindRecord(hwnd);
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
    auto rec = FindRecord(hwnd);
    return rec && rec->enabled;
}

namespace {

// Activation is asked for only where the window takes the focus: Qt refuses (and warns) otherwise.
void RequestActivation(QWindow& window) {
    if (!(window.flags() & Qt::WindowDoesNotAcceptFocus)) window.requestActivate();
}

}  // namespace

BOOL SetForegroundWindow(HWND hwnd) {
    auto rec = FindRecord(hwnd);
    if (!rec) return FALSE;
    g_foreground = hwnd;
    if (rec->qwin) {
        rec->qwin->raise();
        RequestActivation(*rec->qwin);
    }
    return TRUE;
}
HWND GetForegroundWindow() {
    return g_foreground;
}

HWND SetFocus(HWND hwnd) {
    HWND old = g_focus;
    auto rec = FindRecord(hwnd);
    if (!rec) return old;
    if (rec->qwin) RequestActivation(*rec->qwin);
    if (g_focus != hwnd) {
        if (auto prev = FindRecord(old)) CallProc(prev, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
        g_focus = hwnd;
        CallProc(rec, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    }
    return old;
}
HWND GetFocus() {
    return g_focus;
}

namespace {

// The window that held the mouse learns that it lost it (lParam: the window that took it, or 0): a
// press it tracked will see no release.
void TellCaptureLost(HWND lost, HWND taker) {
    if (lost == taker) return;
    if (auto rec = FindRecord(lost); rec && !rec->destroying)
        CallProc(rec, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(taker));
}

}  // namespace

HWND SetCapture(HWND hwnd) {
    HWND old = g_capture;
    auto rec = FindRecord(hwnd);
    if (!rec) return old;
    // X keeps one pointer grab per program. The window that held the capture lets go of it first: a
    // window whose grab X refuses for now (under a window manager it is not yet mapped when shown) must
    // not be left behind the older grab, which would take the clicks meant for it. Its grab is taken
    // again when it is exposed.
    if (auto was = FindRecord(old); was && was != rec && was->qwin) was->qwin->setMouseGrabEnabled(false);
    g_capture = hwnd;
    if (rec->qwin) rec->qwin->setMouseGrabEnabled(true);
    TellCaptureLost(old, hwnd);
    return old;
}

BOOL ReleaseCapture() {
    const HWND old = g_capture;
    if (auto rec = FindRecord(old); rec && rec->qwin) rec->qwin->setMouseGrabEnabled(false);
    g_capture = nullptr;
    TellCaptureLost(old, nullptr);
    return TRUE;
}
HWND GetCapture() {
    return g_capture;
}

}  // namespace win
