#pragma once
// Helpers for utility tests that need the window layer: a main window that routes the main-thread
// task message, and pumping the UI thread until a condition holds.

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <thread>

#include "task/MainThreadTask.h"
#include "win/Window.h"

inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void PumpFor(std::chrono::milliseconds time) {
    PumpUntil([] { return false; }, time);
}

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
