// Watching the messages of one window, of this process or of another, with a before-handler and an
// after-handler. A window of this process is subclassed; a window of another process is hooked over
// that process's hook pipe, and its messages reach the handlers on the UI thread.
#pragma once

#include <memory>

#include "task/MainThreadTask.h"
#include "window/HookPipe.h"

class CHookPassive;

class CWndHookBridge {
public:
    CWndHookBridge();
    ~CWndHookBridge();
    CWndHookBridge(const CWndHookBridge&) = delete;
    CWndHookBridge& operator=(const CWndHookBridge&) = delete;

    // 0 hooked, -1 failed. Hooking another window first unhooks the one hooked before.
    int Hook(win::HWND window, HookHandler before, HookHandler after);
    // 0 after a local unhook; remote: 1 when the unhook request was written, else 0; -1 when the
    // window's process cannot be determined.
    int Unhook();
    // Starts this process's hook server; false when it could not listen.
    bool StartPassiveServer();
    bool StopPassiveServer();

    int HookLocal(win::HWND window, HookHandler before, HookHandler after);
    int UnhookLocal();
    int HookRemote(win::HWND window, HookHandler before, HookHandler after);
    int UnhookRemote();
    HookHandler MarshalHandler(HookHandler user);

    win::HWND Window() const { return window_; }
    CMgrMainThreadTask& Task() { return task_; }
    CHookActive* Client() { return client_.get(); }

    static win::LRESULT HookWndProc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp);

private:
    win::HWND window_ = nullptr;
    bool remote_ = false;
    CMgrMainThreadTask task_;
    std::unique_ptr<CHookActive> client_;
    std::unique_ptr<CHookPassive> server_;
};

// The process-wide table of locally hooked windows. Keys identify a hooker (a bridge, or the hook
// server for the windows it hooks for other processes).
namespace HookRegistry {
int Add(win::HWND window, const void* key, HookHandler before, HookHandler after);
// Removes the key's pair from the window; restores the saved procedure when the window's last pair
// went and no later subclass sits on top of ours. True when the window has no pair left.
bool Remove(win::HWND window, const void* key);
// Removes the key from every window (a hooker going away).
void RemoveKey(const void* key);
bool IsHooked(win::HWND window);
size_t PairCount(win::HWND window);
}  // namespace HookRegistry
