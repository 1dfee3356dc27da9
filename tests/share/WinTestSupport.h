#pragma once
// Helpers for utility tests that need the window layer: a main window that routes the main-thread
// task message, and pumping the UI thread until a condition holds.

#include "platform/qt/Pump.h"
#include "task/MainThreadTask.h"
#include "win/Window.h"

// A message-only window that acts as the program's main window for the dispatcher.
inline win::HWND MakeMainWindow(const std::wstring& className = L"TestMain") {
    return win::CreateWindowExW(0, className, L"main", 0, 0, 0, 0, 0, win::HWND_MESSAGE,
                                [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
                                    auto& d = CMainThreadDispatcher::Instance();
                                    if (m == WM_MAIN_THREAD_TASK) {
                                        d.OnMainThreadMessage(h, m, w, l);
                                        return 0;
                                    }
                                    if (m == win::WM_INITDIALOG) d.FlushPending();
                                    return win::DefWindowProcW(h, m, w, l);
                                });
}

inline win::HWND RegisterMainWindow() {
    win::HWND hwnd = MakeMainWindow();
    CMainThreadDispatcher::Instance().SetMainWnd(hwnd);
    win::SendMessageW(hwnd, win::WM_INITDIALOG, 0, 0);
    return hwnd;
}
