#pragma once
// The plug-in host's event runner: one worker thread that runs every job of the host in push order
// (start, stop, load, working-environment events, user information). Waiting pushes block their
// caller until the job has run, has thrown, or has been dropped because the runner stopped.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BLLPlugDownLoadMgr.h"
#include "IOvQuenletExport.h"
#include "PlugLoader.h"

class BLLEventRunner {
public:
    BLLEventRunner();
    ~BLLEventRunner();
    BLLEventRunner(const BLLEventRunner&) = delete;
    BLLEventRunner& operator=(const BLLEventRunner&) = delete;

    // Queues a job. With wait, returns once the job has run, thrown or been dropped; giveUp, when set,
    // is asked while waiting and ends the wait early when it returns true. A waiting push made by a job
    // runs the new job at once. Returns whether the job ran (true for a push without wait).
    bool PushEvent(std::function<void()> job, bool wait, std::function<bool()> giveUp = {});

    void StartPlugServer(bool downloadEnabled);
    void StopPlugServer();
    void NotifyWorkingEnv(OvHotEvent event, const wchar_t* text);

    // The loaded-plug-in set; touched only on the worker.
    std::list<std::shared_ptr<PlugLoader>> loaders;
    std::list<PendingEnvEvent> pendingEnvEvents;
    bool loadDone = false;

    BLLPlugDownLoadMgr& DownLoadMgr() { return m_downLoadMgr; }

private:
    void RunLoadPlug();
    void RunLoop();
    void StartThread();
    void OnUserInfoChanged(const std::wstring& oldText, const std::wstring& newText);

    BLLPlugDownLoadMgr m_downLoadMgr;
    std::thread m_thread;
    std::list<std::function<void()>> m_listJobs;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::atomic<bool> m_bRunning{false};
    std::atomic<std::thread::id> m_workerId{};
    bool m_bStop = false;
};
