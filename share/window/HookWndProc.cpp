#include "window/HookWndProc.h"

#include <map>

#include "win/Window.h"

namespace {

using Proc = win::LRESULT (*)(win::HWND, win::UINT, win::WPARAM, win::LPARAM);

std::map<win::HWND, win::WndProc> g_previous;
std::map<win::HWND, std::map<const CjHookWndProc*, CjHookWndProc::Handler>> g_before, g_after;

bool RunsSharedProc(win::HWND hwnd) {
    win::WndProc current = win::GetWindowProc(hwnd);
    const Proc* target = current.target<Proc>();
    return target && *target == &CjHookWndProc::WndProc;
}

}  // namespace

int CjHookWndProc::Hook(win::HWND hwnd) {
    return Attach(
        hwnd,
        [this](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
            return OnBeforeMessage(h, m, w, l);
        },
        [this](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
            return OnAfterMessage(h, m, w, l);
        });
}

int CjHookWndProc::Attach(win::HWND hwnd, Handler before, Handler after) {
    if (!win::IsWindow(hwnd) || hwnd_) return -1;
    if (!g_previous.count(hwnd)) g_previous[hwnd] = win::SetWindowProc(hwnd, &CjHookWndProc::WndProc);
    g_before[hwnd][this] = std::move(before);
    g_after[hwnd][this] = std::move(after);
    hwnd_ = hwnd;
    return 0;
}

int CjHookWndProc::Detach() {
    auto it = g_before.find(hwnd_);
    if (!hwnd_) return 0;
    if (it == g_before.end()) {  // the window was destroyed and its entries went with it
        hwnd_ = nullptr;
        return 0;
    }
    it->second.erase(this);
    g_after[hwnd_].erase(this);
    if (it->second.empty()) {
        // Put the earlier procedure back only while ours is still the installed one: when other code
        // subclassed the window after us, restoring would throw its procedure away. Then ours stays
        // in place as a plain pass-through to the earlier procedure.
        if (!win::IsWindow(hwnd_) || RunsSharedProc(hwnd_)) {
            if (win::IsWindow(hwnd_)) win::SetWindowProc(hwnd_, g_previous[hwnd_]);
            g_previous.erase(hwnd_);
            g_before.erase(hwnd_);
            g_after.erase(hwnd_);
        }
    }
    hwnd_ = nullptr;
    return 0;
}

bool CjHookWndProc::IsSubclassed(win::HWND hwnd) {
    return RunsSharedProc(hwnd);
}

win::LRESULT CjHookWndProc::WndProc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
    auto prev = g_previous.find(hwnd);
    if (prev == g_previous.end()) return 0;
    const win::WndProc previous = prev->second;
    // Copies: a handler may attach or detach while the message runs.
    const auto before = g_before[hwnd];
    const auto after = g_after[hwnd];
    win::LRESULT result = 1;
    for (const auto& [object, handler] : before) {
        if (!handler) continue;
        result = handler(hwnd, msg, wp, lp);
        if (result == 0) break;
    }
    if (result == 1) result = win::CallWindowProcW(previous, hwnd, msg, wp, lp);
    for (const auto& [object, handler] : after)
        if (handler) handler(hwnd, msg, wp, lp);
    if (msg == win::WM_NCDESTROY) {
        // The window is gone: its table entries go with it, so that no handler is called for a
        // recycled handle later. Attached objects find nothing to detach.
        g_previous.erase(hwnd);
        g_before.erase(hwnd);
        g_after.erase(hwnd);
    }
    return result;
}
