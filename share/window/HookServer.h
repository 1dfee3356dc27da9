// The hook server: lets other processes of this user watch windows of this process over the hook
// pipe. Each client connection may hook one window at a time; every message of a hooked window is
// relayed to the connections that asked for it, and answers go to the connection that asked.
#pragma once

#include <memory>

#include "window/HookPipe.h"

class CWndHookBridge;

class CHookPassive {
public:
    CHookPassive();
    virtual ~CHookPassive();
    CHookPassive(const CHookPassive&) = delete;
    CHookPassive& operator=(const CHookPassive&) = delete;

    // False for a null name or when the pipe cannot be served (another server holds the name).
    virtual bool Start(const wchar_t* pipeName);
    // Stops and joins every thread; may be called more than once.
    virtual void Stop();
    void SetBridge(CWndHookBridge* bridge);
    // Number of live client connections (for tests and diagnostics).
    size_t ConnectionCount() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
