/*
 * Wraps window calls for finding, raising, reading, centring and re-owning windows, and shortens
 * text to a given width. The raising functions share the same steps of show, restore and set
 * foreground, and differ in whether they wait for or check the outcome. The centring functions
 * each reduce their reference to a rectangle and end in CenterWindowInRect. The text functions
 * know no font: they depend on the caller's measuring function, in the same unit as the width.
 */
#include "window/WindowHelpers.h"

#include <chrono>
#include <thread>

#include "text/TextConvert.h"
#include "win/Monitor.h"
#include "win/Window.h"

win::HWND FindWindowByNames(const std::wstring& className, const std::wstring& title) {
    return win::FindWindowW(className, title);
}

win::HWND FindWindowWait(const std::wstring& className, const std::wstring& title, uint32_t timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (win::HWND hwnd = FindWindowByNames(className, title)) return hwnd;
        // Checked after the search, so a time-out of 0 still makes one attempt.
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int BringWindowToFront(win::HWND hwnd) {
    win::ShowWindow(hwnd, win::SW_SHOW);
    // SW_SHOW leaves a minimized window minimized, so it is restored by a system command, which
    // passes through the window's own procedure.
    if (win::IsIconic(hwnd)) {
        win::SendMessageW(hwnd, win::WM_SYSCOMMAND, win::SC_RESTORE, 0);
        win::ShowWindow(hwnd, win::SW_SHOW);
    }
    return win::SetForegroundWindow(hwnd);
}

bool FindAndBringToFront(const std::wstring& className, const std::wstring& title, uint32_t timeoutMs) {
    win::HWND hwnd = FindWindowWait(className, title, timeoutMs);
    if (!hwnd) return false;
    BringWindowToFront(hwnd);
    return true;
}

void BringWindowToTop(win::HWND hwnd) {
    BringWindowToFront(hwnd);
    win::SetWindowPos(hwnd, win::HWND_TOP, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE);
}

int ActivateWindow(win::HWND hwnd) {
    if (!win::IsWindow(hwnd)) return 0;
    if (win::IsIconic(hwnd)) win::SendMessageW(hwnd, win::WM_SYSCOMMAND, win::SC_RESTORE, 0);
    win::ShowWindow(hwnd, win::SW_SHOW);
    // The foreground window is read back, because a successful request alone does not prove that
    // this window is now in front.
    return win::SetForegroundWindow(hwnd) && win::GetForegroundWindow() == hwnd ? 1 : 0;
}

bool ForceForegroundWindow(win::HWND hwnd, win::HWND insertAfter, uint32_t timeoutMs, const char* cancel) {
    if (win::IsIconic(hwnd)) win::SendMessageW(hwnd, win::WM_SYSCOMMAND, win::SC_RESTORE, 0);
    win::ShowWindow(hwnd, win::SW_SHOW);
    BringWindowToFront(hwnd);
    win::SetWindowPos(hwnd, insertAfter, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Tested before the cancel flag and the time-out, so a window already in front counts as
        // success even when cancelled or with a time-out of 0. Only the value 1 cancels.
        if (win::GetForegroundWindow() == hwnd) return true;
        if (cancel && *cancel == 1) return false;
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) return false;
        std::this_thread::yield();
    }
}

void MinimizeAndHide(win::HWND hwnd) {
    win::ShowWindow(hwnd, win::SW_MINIMIZE);
    // Hiding comes last, so the window ends up hidden whatever minimizing did to its visibility.
    win::ShowWindow(hwnd, win::SW_HIDE);
}

std::wstring GetWindowTextString(win::HWND hwnd) {
    // 259 characters are what a 260-element buffer holds beside its NUL, the same limit as in
    // GetWindowTextTimeout.
    return hwnd ? win::GetWindowTextW(hwnd).substr(0, 259) : std::wstring();
}

std::wstring GetWindowTextTimeout(win::HWND hwnd, uint32_t timeoutMs) {
    if (!hwnd) return {};
    wchar_t buf[260] = {};
    win::LRESULT copied = 0;
    // The count of 260 includes the NUL. The reported length comes from the other window's
    // procedure, so it is capped at 259 below before the buffer is read.
    if (!win::SendMessageTimeoutW(hwnd, win::WM_GETTEXT, 260, reinterpret_cast<win::LPARAM>(buf),
                                  win::SMTO_BLOCK, timeoutMs, &copied) ||
        copied <= 0)
        return {};
    return std::wstring(buf, std::min<size_t>(static_cast<size_t>(copied), 259));
}

std::string GetWindowTextOem(win::HWND hwnd) {
    return Utf8ToOem(WideToUtf8(GetWindowTextString(hwnd)));
}

std::wstring GetWindowClassName(win::HWND hwnd) {
    return hwnd ? win::GetClassNameW(hwnd).substr(0, 259) : std::wstring();
}

std::string GetWindowClassNameOem(win::HWND hwnd) {
    return Utf8ToOem(WideToUtf8(GetWindowClassName(hwnd)));
}

// False means either that the window has no rectangle or that it was already centred and `always`
// was not set.
bool CenterWindowInRect(win::HWND hwnd, const win::RECT& rect, bool async, bool always) {
    win::RECT w;
    if (!win::GetWindowRect(hwnd, &w)) return false;
    // For a rectangle from 0 to 1920 and a window 800 wide, x = 960 + 0 - 400 = 560. A window
    // larger than the rectangle sticks out on both sides.
    const int x = rect.Width() / 2 + rect.left - w.Width() / 2;
    const int y = rect.Height() / 2 + rect.top - w.Height() / 2;
    if (!always && x == w.left && y == w.top) return false;
    if (async)
        win::SetWindowPos(hwnd, nullptr, x, y, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER);
    else
        win::MoveWindow(hwnd, x, y, w.Width(), w.Height(), win::TRUE);
    return true;
}

bool CenterWindowOnWindow(win::HWND hwnd, win::HWND reference, bool async, bool always) {
    win::RECT r;
    if (!win::GetWindowRect(reference, &r)) return false;
    return CenterWindowInRect(hwnd, r, async, always);
}

bool CenterWindowOnMonitor(win::HWND hwnd, bool async, bool always) {
    win::MONITORINFO mi;
    if (!win::GetMonitorInfoW(win::MonitorFromWindow(hwnd, win::MONITOR_DEFAULTTONULL), &mi)) return false;
    // The work area leaves out taskbars and docked bars, so the centre may differ from the
    // monitor's own.
    return CenterWindowInRect(hwnd, mi.rcWork, async, always);
}

// Both paths return the owner from before the call: SetWindowLongPtrW gives back the old value,
// and an unchanged owner is returned as it is.
win::HWND SetParentIfChanged(win::HWND hwnd, win::HWND parent) {
    win::HWND current = win::GetOwnerWindow(hwnd);
    return current == parent ? current : SetParentWindow(hwnd, parent);
}

win::HWND SetParentWindow(win::HWND hwnd, win::HWND parent) {
    return reinterpret_cast<win::HWND>(
        win::SetWindowLongPtrW(hwnd, win::GWLP_HWNDPARENT, reinterpret_cast<win::LONG_PTR>(parent)));
}

int ClampRectInside(win::RECT* rect, const win::RECT* bounds) {
    // A rectangle larger than the bounds cannot fit, so it is left unchanged and 0 is returned.
    if (!rect || !bounds || rect->Width() > bounds->Width() || rect->Height() > bounds->Height()) return 0;
    const int w = rect->Width(), h = rect->Height();
    if (rect->left < bounds->left) rect->left = bounds->left;
    if (rect->top < bounds->top) rect->top = bounds->top;
    // Moves without resizing: with bounds 0 to 100, a rectangle from 90 to 120 is 30 wide, so left
    // becomes 70 and right 100.
    if (rect->left + w > bounds->right) rect->left = bounds->right - w;
    if (rect->top + h > bounds->bottom) rect->top = bounds->bottom - h;
    rect->right = rect->left + w;
    rect->bottom = rect->top + h;
    return 1;
}

int ScalePercent(int value, int percent) {
    // Adding 0.5 before the cut rounds positive values to the nearest: 15 at 125 percent is 18.75,
    // then 19.25, giving 19.
    return static_cast<int>(static_cast<float>(value) * static_cast<float>(percent) / 100.0f + 0.5f);
}

// Grows a prefix until it reaches the width, then shortens it until the dots fit as well. With 10
// units per character and width 60, "abcdefgh" stops at five characters and ends as "abc...". A
// text exactly as wide as the limit is shortened too.
std::wstring EllipsisTextEnd(const TextWidth& measure, const std::wstring& text, int width) {
    std::wstring prefix;
    bool reached = false;
    for (wchar_t c : text) {
        prefix += c;
        if (measure(prefix) >= width) {
            prefix.pop_back();
            reached = true;
            break;
        }
    }
    if (!reached) return text;
    for (size_t n = prefix.size(); n >= 1; --n) {
        std::wstring candidate = prefix.substr(0, n) + L"...";
        if (measure(candidate) <= width) return candidate;
    }
    // Not even one character fits beside the dots.
    return {};
}

// Gives the start up to half of the room beside the dots, and the end whatever is then left. With
// 10 units per character and width 70, "abcdefghij" has room 40 and becomes "ab...ij".
std::wstring EllipsisTextMiddle(const TextWidth& measure, const std::wstring& text, int width) {
    static const std::wstring dots = L"...";
    if (measure(text) < width) return text;
    const int dotsWidth = measure(dots);
    if (width < dotsWidth) return {};
    int room = width - dotsWidth;
    const int half = room / 2;
    size_t left = 0;
    int used = 0;
    while (left < text.size()) {
        const int w = measure(text.substr(left, 1));
        if (used + w > half) break;
        used += w;
        // What the start does not use of its half stays in `room` for the end.
        room -= w;
        ++left;
    }
    size_t right = text.size();
    int rightUsed = 0;
    while (right > left) {
        const int w = measure(text.substr(right - 1, 1));
        if (rightUsed + w > room) break;
        rightUsed += w;
        --right;
    }
    return text.substr(0, left) + dots + text.substr(right);
}

// Keeps the extension whole and shortens only the stem. With 10 units per character and width 80,
// "report.txt" leaves 40 for the stem, giving "r..." and so "r....txt". When nothing of the stem
// fits, the extension stands alone.
std::wstring EllipsisFileName(const TextWidth& measure, const std::wstring& text, int width) {
    const size_t dot = text.rfind(L'.');
    if (measure(text) <= width || dot == std::wstring::npos) return text;
    const std::wstring ext = text.substr(dot);
    const std::wstring stem = EllipsisTextEnd(measure, text.substr(0, dot), width - measure(ext));
    return stem + ext;
}
