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

BOOL SetForegroundWindow(HWND hwnd) {
    auto rec = FindRecord(hwnd);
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
    auto rec = FindRecord(hwnd);
    if (!rec) return old;
    if (rec->qwin) rec->qwin->requestActivate();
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

HWND SetCapture(HWND hwnd) {
    HWND old = g_capture;
    auto rec = FindRecord(hwnd);
    if (!rec) return old;
    g_capture = hwnd;
    if (rec->qwin) rec->qwin->setMouseGrabEnabled(true);
    return old;
}

BOOL ReleaseCapture() {
    if (auto rec = FindRecord(g_capture); rec && rec->qwin) rec->qwin->setMouseGrabEnabled(false);
    g_capture = nullptr;
    return TRUE;
}
HWND GetCapture() {
    return g_capture;
}

}  // namespace win
