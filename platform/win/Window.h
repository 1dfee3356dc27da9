// Windows-style windows over Qt: a registry of window handles with window procedures, sent and posted
// messages, timers and window state calls. Each window (except message-only ones) is one top-level
// QWindow; its input, size and paint events arrive at the window procedure as WM_* messages.
//
// Threads: every call here belongs to the UI thread (the thread of the QGuiApplication), except
// PostMessageW, PostThreadMessageW, SendMessageW, SendMessageTimeoutW, PostQuitMessage and IsWindow,
// which any thread may call.
//
// Scale: the desktop program scales its windows itself (layouts in dp at the window's DPI), so it runs
// Qt with QT_ENABLE_HIGHDPI_SCALING=0; a window's DPI is then its screen's logical DPI.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win/Types.h"

class QImage;
class QPainter;
class QWindow;

namespace win {

using WndProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Creates a window and sends it WM_CREATE. A parent of HWND_MESSAGE makes a message-only window
// (no Qt window); any other parent is the owner. Returns null when WM_CREATE answers -1.
HWND CreateWindowExW(DWORD exStyle, const std::wstring& className, const std::wstring& title, DWORD style,
                     int x, int y, int width, int height, HWND owner, WndProc proc);
// Sends WM_DESTROY then WM_NCDESTROY, destroys owned windows first, kills the timers, drops the
// window's queued messages and ends a modal loop running for it.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Messages. SendMessageW from another thread waits until the UI thread has handled the message (0 when
// the window is gone). PostMessageW queues; a message whose window is gone when its turn comes is dropped.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
void PostQuitMessage(int exitCode);
// A message for no window, queued for the UI thread: GetMessageW returns it (its hwnd is null); the
// loops that dispatch by themselves drop it. It wakes a loop blocked in GetMessageW.
BOOL PostThreadMessageW(UINT msg, WPARAM wp, LPARAM lp);
// A send that gives up: from another thread it waits at most `timeoutMs` for the UI thread to handle
// the message, and with SMTO_ABORTIFHUNG returns at once when the UI thread has left a message waiting
// for more than 5 s. Returns 0 when the message was not handled in time (or the window is gone), else
// nonzero with the window procedure's answer in *result. WM_GETTEXT is carried in a buffer of its own,
// so a late answer never writes into the caller's buffer after the caller gave up.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT flags, UINT timeoutMs,
                            LRESULT* result);

// Pulling messages, for loops of their own (UI thread only). While a caller pulls, posted messages,
// input and timer messages wait in the queue for it instead of being dispatched by the layer; messages
// sent from other threads are handled inside PeekMessageW and GetMessageW as they arrive. A null
// `hwnd` filter and a 0, 0 range take every message. GetMessageW blocks until a message comes and
// returns 0 for WM_QUIT; PeekMessageW does not block.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Key messages already come with their WM_CHAR from Qt: nothing to translate.
BOOL TranslateMessage(const MSG* msg);
// Calls the window procedure of msg->hwnd (0 for a thread message, a gone window, or input to a
// disabled window).
LRESULT DispatchMessageW(const MSG* msg);

// Timers deliver WM_TIMER (wParam = id) to the window procedure. SetTimer with a live id restarts it.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Window state.
BOOL ShowWindow(HWND hwnd, int cmd);  // returns whether it was visible before
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint);
BOOL GetWindowRect(HWND hwnd, RECT* rect);  // screen coordinates
BOOL GetClientRect(HWND hwnd, RECT* rect);  // 0, 0, width, height
BOOL ClientToScreen(HWND hwnd, POINT* pt);
BOOL ScreenToClient(HWND hwnd, POINT* pt);
BOOL EnableWindow(HWND hwnd, BOOL enable);  // returns whether it was disabled before
BOOL IsWindowEnabled(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL SetWindowTextW(HWND hwnd, const std::wstring& text);
std::wstring GetWindowTextW(HWND hwnd);
std::wstring GetClassNameW(HWND hwnd);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
HWND GetOwnerWindow(HWND hwnd);
// The window procedure slot (the GWLP_WNDPROC of a subclassing caller); any thread may call these.
// SetWindowProc returns the procedure it replaced; CallWindowProcW calls DefWindowProcW for an empty one.
WndProc GetWindowProc(HWND hwnd);
WndProc SetWindowProc(HWND hwnd, WndProc proc);
LRESULT CallWindowProcW(const WndProc& proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
HWND FindWindowW(const std::wstring& className, const std::wstring& title);
HWND GetDesktopWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
BOOL GetCursorPos(POINT* pt);
void SetWindowOpacity(HWND hwnd, int alpha);  // constant alpha 0-255 of a whole window
// An image painted over everything the window paints, its top-left corner at `at` in client
// coordinates (a modal dialog's dimming veil where translucent windows cannot be composited); a null
// image removes it. The window is repainted.
void SetWindowOverlay(HWND hwnd, const QImage& image, POINT at = POINT{0, 0});
// The logical DPI of the window's screen (96 at scale 100). When a window's screen or that screen's DPI
// changes, the window procedure receives WM_DPICHANGED with the new DPI in both words of wParam and a
// RECT* in lParam: the suggested rectangle, the same top-left corner with the size scaled.
UINT GetDpiForWindow(HWND hwnd);
// Whether Shift, Ctrl or Alt (VK_SHIFT, VK_CONTROL, VK_MENU) was down at the last input event: the high
// bit (a negative value) when down, 0 otherwise.
SHORT GetKeyState(int vk);

// Painting: InvalidateRect adds a rectangle (null: the whole client area) to the window's update region
// and schedules a WM_PAINT; inside WM_PAINT, BeginPaint gives a painter over the window's back buffer,
// clipped to the update region (rcPaint is its bounding box; the whole window when nothing was
// invalidated, as after an expose), and EndPaint shows the result and empties the region. Pixels outside
// the region keep what was painted before. UpdateWindow paints now.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
// The bounding box of the update region; FALSE when it is empty.
BOOL GetUpdateRect(HWND hwnd, RECT* rect);
struct PAINTSTRUCT {
    RECT rcPaint;
    std::vector<RECT> paintRects;  // the rectangles of the update region
    QPainter* painter = nullptr;
};
QPainter* BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, PAINTSTRUCT* ps);

// The Qt window behind a handle (null for message-only windows), and the handle of a Qt window.
QWindow* QtWindowOf(HWND hwnd);
HWND HwndOfQtWindow(const QWindow* window);

// Number of live windows (for tests and leak checks).
int LiveWindowCount();

}  // namespace win
