// The window-hook pipe between processes: its 36-byte record, the record writer, and the client end
// (CHookActive) that asks another process's hook server for the messages of one of its windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win/MessageLoop.h"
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

// Something to do while the loop has no message waiting.
class CIdleHandler {
public:
    virtual ~CIdleHandler() = default;
    virtual win::BOOL OnIdle() = 0;
};

// A message loop run while the UI thread waits for something another thread ends: it pulls the UI
// thread's messages itself (GetMessageW), offers each to its filters (last added first) and dispatches
// the rest, runs its idle handlers while nothing waits, and keeps hand-overs from other threads flowing
// until Quit, which any thread may call. Run returns the wParam of the last message (that of WM_QUIT when
// one ended the loop; the loop does not pass the WM_QUIT on). Off the UI thread Run only waits for Quit.
class CMessageLoop {
public:
    CMessageLoop();
    virtual ~CMessageLoop();
    virtual win::BOOL PreTranslateMessage(win::MSG* msg);
    // Calls every idle handler in the order added; always FALSE.
    virtual win::BOOL OnIdle(int idleCount);
    virtual int Run();
    virtual win::BOOL IsRunning() const;
    virtual void OnMsg(win::MSG* msg);
    // When running: the loop ends after the message it handles now, or at once when it waits.
    virtual void Quit();

    win::BOOL AddMessageFilter(win::IMessageFilter* filter);
    win::BOOL RemoveMessageFilter(win::IMessageFilter* filter);  // its first occurrence; FALSE when absent
    win::BOOL AddIdleHandler(CIdleHandler* handler);
    win::BOOL RemoveIdleHandler(CIdleHandler* handler);
    // Whether the last run ended with a WM_QUIT (whose wParam Run returned).
    bool EndedByQuitMessage() const { return quitMessage_; }
    // FALSE for the messages that do not end idleness (mouse moves, paints, 0x118), TRUE for the rest.
    static win::BOOL IsIdleMessage(const win::MSG* msg);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::vector<win::IMessageFilter*> filters_;
    std::vector<CIdleHandler*> idleHandlers_;
    win::MSG msg_;
    bool quitMessage_ = false;
};

}  // namespace HOOKSPACE

class CHookActive {
public:
    CHookActive();
    virtual ~CHookActive();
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
