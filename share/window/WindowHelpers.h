// Finding, raising, centring and reading top-level windows, and fitting text into a width.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "win/Types.h"

// Empty class or title means "any".
win::HWND FindWindowByNames(const std::wstring& className, const std::wstring& title);
// Tries at once and then every 100 ms until a window is found or `timeoutMs` has passed.
win::HWND FindWindowWait(const std::wstring& className, const std::wstring& title, uint32_t timeoutMs);
// Shows, restores and makes the window the foreground window; the result of that last step.
int BringWindowToFront(win::HWND hwnd);
bool FindAndBringToFront(const std::wstring& className, const std::wstring& title, uint32_t timeoutMs);
void BringWindowToTop(win::HWND hwnd);
// 1 when the window was activated, 0 when it is no window or did not become the foreground window.
int ActivateWindow(win::HWND hwnd);
bool ForceForegroundWindow(win::HWND hwnd, win::HWND insertAfter, uint32_t timeoutMs,
                           const char* cancel = nullptr);
void MinimizeAndHide(win::HWND hwnd);
std::wstring GetWindowTextString(win::HWND hwnd);
std::string GetWindowTextOem(win::HWND hwnd);
// The window's text (at most 259 characters) by a WM_GETTEXT that gives up after `timeoutMs`, so that a
// hung UI thread cannot hang the caller; empty when nothing came back in time.
std::wstring GetWindowTextTimeout(win::HWND hwnd, uint32_t timeoutMs);
std::wstring GetWindowClassName(win::HWND hwnd);
std::string GetWindowClassNameOem(win::HWND hwnd);
bool CenterWindowInRect(win::HWND hwnd, const win::RECT& rect, bool async, bool always);
bool CenterWindowOnWindow(win::HWND hwnd, win::HWND reference, bool async, bool always);
bool CenterWindowOnMonitor(win::HWND hwnd, bool async, bool always);
win::HWND SetParentIfChanged(win::HWND hwnd, win::HWND parent);
win::HWND SetParentWindow(win::HWND hwnd, win::HWND parent);

int ClampRectInside(win::RECT* rect, const win::RECT* bounds);
int ScalePercent(int value, int percent);

// Text fitting over a measuring function (the width of a run of text in the control's font).
using TextWidth = std::function<int(const std::wstring&)>;
std::wstring EllipsisTextEnd(const TextWidth& measure, const std::wstring& text, int width);
std::wstring EllipsisTextMiddle(const TextWidth& measure, const std::wstring& text, int width);
std::wstring EllipsisFileName(const TextWidth& measure, const std::wstring& text, int width);
