// The window-hook pipe between processes: its 36-byte record, the record writer, and the client end
// (CHookActive) that asks another process's hook server for the messages of one of its windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "win/Types.h"

using HookHandler = std::function<win::LRESULT(win::HWND, win::UINT, win::WPARAM, win::LPARAM)>;

enum : int32_t { kHookRecordHook = 0, kHookRecordMessage = 1, kHookRecordUnhook = 2 };

#pragma pack(push, 1)
struct HookPipeRecord {
    int32_t type = 0;
    int32_t result = 0;
    uint64_t window = 0;
    uint32_t message = 0;
    uint64_t wParam = 0;
    uint64_t lParam = 0;
};
#pragma pack(pop)
static_assert(sizeof(HookPipeRecord) == 36);

constexpr std::chrono::milliseconds kHookWriteLimit{2000};

// The pipe name of a process's hook server: "\\.\pipe\<pid>_hookpipe".
std::wstring HookPipeName(uint32_t pid);
// Writes one record within kHookWriteLimit; false when it was not written whole.
bool OverlappedWrite(int pipe, const HookPipeRecord& record);

namespace HOOKSPACE {

// A message loop run while the UI thread waits for something another thread ends: it keeps the UI
// thread's messages (and hand-overs from other threads) flowing until Quit, which any thread may call.
class CMessageLoop {
public:
    CMessageLoop();
    virtual ~CMessageLoop();
    int Run();
    void Quit();
    bool IsRunning() const;
    static bool IsIdleMessage(const win::MSG* msg);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace HOOKSPACE

class CHookActive {
public:
    CHookActive();
    ~CHookActive();
    CHookActive(const CHookActive&) = delete;
    CHookActive& operator=(const CHookActive&) = delete;

    // Connects to the hook server on `pipeName` within the connect limit; the server must run as this
    // user. `window` is the window whose handlers hear of the connection's end.
    virtual bool Connect(win::HWND window, const wchar_t* pipeName);
    // Hook record: true when the hook failed (not connected, not written, refused, or no answer within
    // the answer limit), false when hooked. Other records: true when written.
    bool Request(const HookPipeRecord& record, HookHandler before, HookHandler after);
    // Unhooks every window, stops and joins the client thread; final.
    virtual void Close();
    bool IsConnected() const;
    // The process the connection goes to (0 when not connected).
    uint32_t PeerPid() const;

    void SetLimits(std::chrono::milliseconds connect, std::chrono::milliseconds answer);

    struct Impl;

private:
    void ClientThread(std::string path, win::HWND window);
    std::unique_ptr<Impl> impl_;
};
