// Links between the units of the window layer (not part of the layer's interface): the record of a
// window in the handle table, and what the message queue, the Qt host window, geometry and focus ask of
// each other.
//
// Locks: the handle table and the message queue each have a lock of their own. The queue's lock may be
// held while the table is looked up, never the other way round. The fields of a record belong to the UI
// thread, except `destroying` (any thread reads it) and `proc` (behind the table's procedure lock).
#pragma once

#include <QRegion>
#include <atomic>
#include <memory>
#include <string>

#include "win/Window.h"

class QScreen;

namespace win {

class HostQWindow;

struct WindowRecord {
    WindowRecord();
    ~WindowRecord();
    WindowRecord(const WindowRecord&) = delete;
    WindowRecord& operator=(const WindowRecord&) = delete;

    HWND hwnd = nullptr;
    std::wstring className, title;
    DWORD style = 0, exStyle = 0;
    WndProc proc;
    HWND owner = nullptr;
    LONG_PTR userData = 0;
    bool enabled = true;
    bool visible = false;
    std::atomic<bool> destroying{false};
    int showState = SW_SHOWNORMAL;      // SW_SHOWNORMAL, SW_SHOWMINIMIZED or SW_SHOWMAXIMIZED
    RECT rect;                          // screen coordinates
    RECT normalRect;                    // where a maximized window goes back to when restored
    bool restoreMaximized = false;      // a minimized window that was maximized comes back maximized
    QRegion dirty;                      // the update region
    std::unique_ptr<HostQWindow> qwin;  // null for a message-only window
};
using WindowRecordPtr = std::shared_ptr<WindowRecord>;

// The handle table.
// The record of a live or dying window; null for a handle the table does not hold.
WindowRecordPtr FindRecord(HWND hwnd);
// Calls the window's procedure (DefWindowProcW when it has none) with a copy of it, so that the
// procedure may replace itself or destroy the window.
LRESULT CallProc(const WindowRecordPtr& rec, UINT msg, WPARAM wp, LPARAM lp);
// Whether a message is mouse or keyboard input (which a disabled window does not receive).
constexpr bool IsInputMessage(UINT msg) {
    return (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_KEYFIRST && msg <= WM_KEYLAST);
}

// The message queue.
// Delivers an input or notification message from the Qt window: dropped for a disabled window's
// input, held for a pulling caller, offered to the current loop's filters, then to the window procedure.
bool DispatchInputMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// A WM_QUIT that arrived while no loop ran; the next loop to run takes it and ends at once.
bool TakePendingQuit(int* code);
// Turns the pulling of messages on or off for the UI thread (a message loop that dispatches by itself
// turns it off while it runs); returns the previous state.
bool SetPulling(bool pulling);
// Stops and forgets the timers of a window being destroyed.
void KillWindowTimers(HWND hwnd);

// The message loops: ends the modal loop that runs for a window being destroyed.
void EndModalLoopOnDestroy(HWND hwnd);

// The Qt host window.
// Gives a window that is not message-only its Qt window, placed at rec.rect (the class is in
// win/HostWindow.h).
void CreateHostWindow(WindowRecord& rec);
// Maps the extended styles and whether the window has an owner onto the Qt window's flags; the owner
// also becomes its transient parent.
void ApplyQtFlags(WindowRecord& rec);
void SetOwnerLinks(WindowRecord& rec);

// Geometry: tells the window (and whoever watches its messages) where it now is, after a move, a resize
// or a change of its z-order.
void SendPosChanged(const WindowRecordPtr& rec, UINT flags);
// Asks the window procedure for the window's size limits (WM_GETMINMAXINFO) and gives them to the
// window manager (on X11 the WM_NORMAL_HINTS property); returns the minimum size.
QSize ApplySizeLimits(const WindowRecordPtr& rec);

// Focus: a window shown with activation becomes the foreground window; the Qt window gained or lost the
// keyboard focus; a window being destroyed is forgotten as the foreground, focus and capture window.
void NoteActivated(HWND hwnd);
void NoteFocusIn(HWND hwnd);
void NoteFocusOut(HWND hwnd);
void ForgetFocusOf(HWND hwnd);

// Monitors: the logical DPI of a screen (96 without one).
UINT ScreenDpi(const QScreen* screen);

}  // namespace win
