/*
 * Lets several hookers watch the messages of one window. Local hooks sit in a process-wide
 * registry, keyed by window and hooker; the first hook swaps the window's procedure for
 * HookWndProc, which runs the before-chain, the saved procedure and then the after-chain. A bridge
 * holds one window at a time: Hook looks up the owning process and either adds to the registry or
 * sends a request over that process's pipe, with the handlers wrapped to run through task_. One
 * mutex guards the registry and is not held while handlers run.
 */
#include "window/WndHookBridge.h"

#include <map>
#include <mutex>

#include "win/Window.h"
#include "window/HookServer.h"
#include "window/WindowProcess.h"

namespace {

using Proc = win::LRESULT (*)(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
using Chain = std::map<const void*, HookHandler>;

// Both chains of a window gain and lose the same keys together, so looking at the before-chain
// alone tells whether the window still has a pair.
struct Registry {
    std::mutex lock;
    std::map<win::HWND, win::WndProc> saved;
    std::map<win::HWND, Chain> before, after;
};

Registry& Reg() {
    static Registry registry;
    return registry;
}

bool RunsHookProc(win::HWND hwnd) {
    win::WndProc current = win::GetWindowProc(hwnd);
    // target() gives a pointer only when the stored callable is a plain function pointer of
    // exactly this type; a lambda or an empty procedure gives null and so counts as not ours.
    const Proc* target = current.target<Proc>();
    return target && *target == &CWndHookBridge::HookWndProc;
}

// Under the registry lock: drops a window whose chains are empty, restoring its procedure when ours
// is still the installed one. Otherwise ours stays as a pass-through to the saved procedure.
void DropIfEmpty(Registry& r, win::HWND window) {
    auto it = r.before.find(window);
    if (it != r.before.end() && !it->second.empty()) return;
    // A destroyed window has no procedure to put back, so only its entries are erased.
    const bool alive = win::IsWindow(window);
    if (alive && !RunsHookProc(window)) return;
    if (alive) win::SetWindowProc(window, r.saved[window]);
    r.saved.erase(window);
    r.before.erase(window);
    r.after.erase(window);
}

// Handlers run in the order of their key addresses, not of registration, and the first one that
// returns 0 ends the chain. This skips only the later handlers of the same chain: HookWndProc
// ignores the result and calls the saved procedure regardless.
int RunChain(const Chain& chain, win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
    for (const auto& [key, handler] : chain)
        if (handler && handler(hwnd, msg, wp, lp) == 0) break;
    return 0;
}

}  // namespace

namespace HookRegistry {

int Add(win::HWND window, const void* key, HookHandler before, HookHandler after) {
    if (!win::IsWindow(window)) return -1;
    Registry& r = Reg();
    std::lock_guard lock(r.lock);
    // Only the first hook saves the old procedure. Saving again on a second Add would store
    // HookWndProc as its own successor, and it would then call itself without end.
    if (!r.saved.count(window)) r.saved[window] = win::SetWindowProc(window, &CWndHookBridge::HookWndProc);
    // A key that already has a pair on this window gets it replaced, so one hooker never counts
    // twice.
    r.before[window][key] = std::move(before);
    r.after[window][key] = std::move(after);
    return 0;
}

bool Remove(win::HWND window, const void* key) {
    Registry& r = Reg();
    std::lock_guard lock(r.lock);
    auto it = r.before.find(window);
    if (it == r.before.end()) return true;
    it->second.erase(key);
    r.after[window].erase(key);
    // Read before DropIfEmpty, which may erase the map entry the iterator refers to.
    const bool empty = it->second.empty();
    DropIfEmpty(r, window);
    return empty;
}

void RemoveKey(const void* key) {
    Registry& r = Reg();
    std::lock_guard lock(r.lock);
    // The windows are collected first because DropIfEmpty can erase from r.before, which would
    // invalidate the iterator of a loop still running over it.
    std::vector<win::HWND> windows;
    for (auto& [window, chain] : r.before)
        if (chain.count(key)) windows.push_back(window);
    for (win::HWND window : windows) {
        r.before[window].erase(key);
        r.after[window].erase(key);
        DropIfEmpty(r, window);
    }
}

bool IsHooked(win::HWND window) {
    Registry& r = Reg();
    std::lock_guard lock(r.lock);
    // Gives false while a later subclass is installed over ours, even though the pairs are still
    // registered.
    return r.saved.count(window) != 0 && RunsHookProc(window);
}

size_t PairCount(win::HWND window) {
    Registry& r = Reg();
    std::lock_guard lock(r.lock);
    auto it = r.before.find(window);
    return it == r.before.end() ? 0 : it->second.size();
}

}  // namespace HookRegistry

win::LRESULT CWndHookBridge::HookWndProc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
    // The chains are copied under the lock and run without it, so a handler may itself add or
    // remove hooks without deadlocking on the non-recursive mutex. In return, a handler removed
    // while a message is being dispatched can still be called for that message.
    Chain before, after;
    win::WndProc saved;
    Registry& r = Reg();
    {
        std::lock_guard lock(r.lock);
        if (auto it = r.before.find(hwnd); it != r.before.end()) before = it->second;
        if (auto it = r.after.find(hwnd); it != r.after.end()) after = it->second;
        if (auto it = r.saved.find(hwnd); it != r.saved.end()) saved = it->second;
    }
    RunChain(before, hwnd, msg, wp, lp);
    // This result is what the sender gets; neither chain can replace it.
    const win::LRESULT result = win::CallWindowProcW(saved, hwnd, msg, wp, lp);
    RunChain(after, hwnd, msg, wp, lp);
    if (msg == win::WM_NCDESTROY) {
        // The window is gone: its handlers are dropped now, so none is ever called for a handle that
        // a later window may reuse.
        std::lock_guard lock(r.lock);
        r.saved.erase(hwnd);
        r.before.erase(hwnd);
        r.after.erase(hwnd);
    }
    return result;
}

CWndHookBridge::CWndHookBridge()
    : client_(std::make_unique<CHookActive>()), server_(std::make_unique<CHookPassive>()) {}

CWndHookBridge::~CWndHookBridge() {
    // The unhook request travels over the client's connection, so it has to go out before the
    // client is closed below.
    if (window_ && remote_) UnhookRemote();
    server_->Stop();
    // Whatever this bridge registered, on any window, leaves with it.
    HookRegistry::RemoveKey(this);
    client_->Close();
}

int CWndHookBridge::Hook(win::HWND window, HookHandler before, HookHandler after) {
    const uint32_t pid = GetWindowThreadProcessId(window);
    if (!pid) return -1;
    if (window_ && window_ != window) Unhook();  // one window per bridge: the earlier one lets go
    // Local handlers are called directly from the window procedure; only remote ones are
    // marshalled.
    if (pid == GetCurrentProcessId()) return HookLocal(window, std::move(before), std::move(after));
    return HookRemote(window, MarshalHandler(std::move(before)), MarshalHandler(std::move(after)));
}

int CWndHookBridge::Unhook() {
    if (!window_) return -1;
    if (remote_) return UnhookRemote();
    return UnhookLocal();
}

int CWndHookBridge::HookLocal(win::HWND window, HookHandler before, HookHandler after) {
    if (HookRegistry::Add(window, this, std::move(before), std::move(after)) != 0) return -1;
    window_ = window;
    remote_ = false;
    return 0;
}

int CWndHookBridge::UnhookLocal() {
    if (!window_) return 0;
    HookRegistry::Remove(window_, this);
    window_ = nullptr;
    return 0;
}

int CWndHookBridge::HookRemote(win::HWND window, HookHandler before, HookHandler after) {
    const uint32_t pid = GetWindowThreadProcessId(window);
    if (!pid) return -1;
    // A connection goes to one process: a window of another process needs a connection of its own.
    if (client_->IsConnected() && client_->PeerPid() != pid) {
        client_->Close();
        client_ = std::make_unique<CHookActive>();
    }
    // A live connection to the same process is reused, so hooking again there does not reconnect.
    if (!client_->IsConnected() && !client_->Connect(window, HookPipeName(pid).c_str())) return -1;
    HookPipeRecord record;
    record.type = kHookRecordHook;
    record.window = reinterpret_cast<uint64_t>(window);
    if (client_->Request(record, std::move(before), std::move(after))) return -1;
    window_ = window;
    remote_ = true;
    return 0;
}

int CWndHookBridge::UnhookRemote() {
    HookPipeRecord record;
    record.type = kHookRecordUnhook;
    record.window = reinterpret_cast<uint64_t>(window_);
    return client_->Request(record, {}, {}) ? 1 : 0;
}

HookHandler CWndHookBridge::MarshalHandler(HookHandler user) {
    return [this, user = std::move(user)](win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
        // The mask has bits 2, 16 and 18 set, so those three message numbers are posted with sync
        // false and all others with sync true. For message 16, 0x50004 >> 16 is 5, whose low bit
        // is 1; for message 3 the low bit is 0. The test against 18 comes first because shifting a
        // 32-bit value by 32 or more is undefined.
        const bool sync = !(msg <= 18 && ((0x50004u >> msg) & 1u));
        task_.PostFunction(
            [user, hwnd](win::UINT m, win::WPARAM w, win::LPARAM l) {
                return user ? static_cast<int>(user(hwnd, m, w, l)) : 0;
            },
            msg, wp, lp, sync);
        // The user's result stays with the posted function; whoever calls the wrapper gets 0. The
        // wrapper uses task_ through this, so it must not be called after the bridge is gone.
        return win::LRESULT(0);
    };
}

bool CWndHookBridge::StartPassiveServer() {
    server_->SetBridge(this);
    // The pipe is named after this process's id, and HookRemote builds the same name from the
    // owner's id, which is how a bridge elsewhere reaches this server.
    return server_->Start(HookPipeName(GetCurrentProcessId()).c_str());
}

bool CWndHookBridge::StopPassiveServer() {
    server_->Stop();
    return true;
}
