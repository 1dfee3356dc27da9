/*
 * Tells which process owns a window handle by looking first in a mutex-guarded table of noted
 * foreign handles and only then asking the window layer.
 */
#include "window/WindowProcess.h"

#include <unistd.h>

#include <map>
#include <mutex>

#include "win/Window.h"

namespace {

std::mutex g_lock;
std::map<win::HWND, uint32_t> g_foreign;

}  // namespace

uint32_t GetCurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

uint32_t GetWindowThreadProcessId(win::HWND hwnd) {
    if (!hwnd) return 0;
    {
        // The lock covers just the lookup and is released before the window layer is asked.
        std::lock_guard lock(g_lock);
        if (auto it = g_foreign.find(hwnd); it != g_foreign.end()) return it->second;
    }
    return win::IsWindow(hwnd) ? GetCurrentProcessId() : 0;
}

void NoteForeignWindow(win::HWND hwnd, uint32_t pid) {
    std::lock_guard lock(g_lock);
    if (pid)
        g_foreign[hwnd] = pid;
    else
        g_foreign.erase(hwnd);
}
