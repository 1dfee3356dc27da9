// Subclassing a window of this process: one shared window procedure runs the "before" handlers of all
// objects attached to the window, the procedure that was there before, then their "after" handlers.
// Used on the UI thread only.
#pragma once

#include <functional>

#include "win/Types.h"

class CjHookWndProc {
public:
    using Handler = std::function<win::LRESULT(win::HWND, win::UINT, win::WPARAM, win::LPARAM)>;

    CjHookWndProc() = default;
    explicit CjHookWndProc(win::HWND hwnd) { Hook(hwnd); }
    virtual ~CjHookWndProc() { Detach(); }
    CjHookWndProc(const CjHookWndProc&) = delete;
    CjHookWndProc& operator=(const CjHookWndProc&) = delete;

    virtual win::LRESULT OnBeforeMessage(win::HWND, win::UINT, win::WPARAM, win::LPARAM) { return 1; }
    virtual win::LRESULT OnAfterMessage(win::HWND, win::UINT, win::WPARAM, win::LPARAM) { return 1; }

    // 0 attached, -1 refused (no window, or this object is attached already).
    int Hook(win::HWND hwnd);
    int Attach(win::HWND hwnd, Handler before, Handler after);
    int Detach();
    win::HWND Window() const { return hwnd_; }

    static win::LRESULT WndProc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp);
    // Whether the window currently runs the shared procedure (for tests and diagnostics).
    static bool IsSubclassed(win::HWND hwnd);

private:
    win::HWND hwnd_ = nullptr;
};
