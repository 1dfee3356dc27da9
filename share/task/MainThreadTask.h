// Handing work from any thread to the UI thread: a task mailbox (CMgrMainThreadTask) whose items the
// process-wide dispatcher carries to the main window as message 31027 and runs there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "win/Types.h"

constexpr win::UINT WM_MAIN_THREAD_TASK = 31027;

class CMgrMainThreadTask;

// A callback object of kind 0: its operation takes (message, wparam, lparam) and returns an int.
class IMainThreadCallback {
public:
    virtual int OnMainThread(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) = 0;
    virtual ~IMainThreadCallback() = default;
};

using MainThreadFunction = std::function<int(win::UINT, win::WPARAM, win::LPARAM)>;

struct MainThreadTaskItem {
    CMgrMainThreadTask* owner = nullptr;
    int32_t kind = 0;  // 0 callback object, 1 function object
    int32_t sequence = 0;
    win::UINT message = 0;
    win::WPARAM wParam = 0;
    win::LPARAM lParam = 0;
    std::shared_ptr<IMainThreadCallback> callback;
    MainThreadFunction function;
    bool sync = false;

    int Invoke();
};

class CMainThreadDispatcher {
public:
    // How long a synchronous post from a worker waits for the main window to appear and run the item.
    // After that the worker goes on; the item stays queued and still runs once the window exists.
    static constexpr std::chrono::milliseconds kSyncWaitLimit{10000};
    void SetSyncWaitLimit(std::chrono::milliseconds limit);

    static CMainThreadDispatcher& Instance();

    // The UI thread is the thread of the running Qt application; without one, the thread that
    // registers the main window (or calls MarkMainThread) is taken. A worker calling Instance first
    // does not become the main thread.
    void MarkMainThread();
    bool IsMainThread() const;

    void SetMainWnd(win::HWND hwnd);
    win::HWND GetMainWnd() const;
    void RegisterTask(CMgrMainThreadTask* task, bool add);
    CMgrMainThreadTask* FindTask(int32_t taskId) const;
    void Deliver(int32_t taskId, MainThreadTaskItem* item, bool sync);
    void StorePending(int32_t taskId, MainThreadTaskItem* item);
    void FlushPending();
    void OnMainThreadMessage(win::HWND hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

private:
    CMainThreadDispatcher() = default;

    mutable std::mutex lock_;
    std::thread::id mainThread_{};
    win::HWND mainWnd_ = nullptr;
    std::chrono::milliseconds syncWaitLimit_ = kSyncWaitLimit;
    std::map<int32_t, std::map<int32_t, MainThreadTaskItem*>> pending_;
    std::map<int32_t, CMgrMainThreadTask*> tasks_;
};

class CMgrMainThreadTask {
public:
    CMgrMainThreadTask();
    virtual ~CMgrMainThreadTask();
    CMgrMainThreadTask(const CMgrMainThreadTask&) = delete;
    CMgrMainThreadTask& operator=(const CMgrMainThreadTask&) = delete;

    int32_t Id() const { return id_; }
    int32_t PostFunction(MainThreadFunction fn, win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                         bool sync);
    int32_t PostCallback(std::shared_ptr<IMainThreadCallback> callback, win::UINT message, win::WPARAM wParam,
                         win::LPARAM lParam, bool sync);
    int CancelItem(int32_t sequence);
    size_t PendingCount() const;
    bool IsPending(int32_t sequence) const;
    bool RemoveItem(int32_t sequence);
    bool ClearItems();

private:
    friend class CMainThreadDispatcher;
    int32_t Post(std::unique_ptr<MainThreadTaskItem> item);
    // The live item behind a pointer that came with a message, or null when it is no longer live
    // (run, cancelled or freed): the pointer itself is never read before this check.
    bool IsLiveItem(const MainThreadTaskItem* item, int32_t* sequence) const;
    bool WaitDone(int32_t sequence, std::chrono::milliseconds limit);

    const int32_t id_;
    mutable std::mutex lock_;
    std::map<int32_t, MainThreadTaskItem*> live_;
    std::map<int32_t, MainThreadTaskItem*> cancelled_;
    std::condition_variable doneCv_;
};
