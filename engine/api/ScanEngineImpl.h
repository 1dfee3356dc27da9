#pragma once
// ScanEngineImpl: the object behind the exported ScanEngine. It owns the current scan and the worker
// thread that runs it, and sends the notifications.
//
// The worker holds its own references to the scan and to the shared state it reports into, so that
// the facade may be destroyed from inside a callback on the worker thread without freeing the scan
// that thread is still running.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "belkor/ScanEngine.h"
#include "core/scan/DiskRecoveryEngine.h"
#include "core/scan/ScanOutput.h"

class ScanEngineImpl {
public:
    ScanEngineImpl();
    ~ScanEngineImpl();

    void SetNotifyCallback(ScanEngine::NotifyCallback callback, void* user);
    bool Start(const ScanInput& input);
    void Stop();
    void SetPause(bool pause);
    bool IsPause() const;
    bool IsRunning() const { return m_shared->running.load(); }
    void GetScanProgress(uint64_t& analysed, uint64_t& total, uint64_t& files, uint64_t& bytes) const;

    // The published partitions of the current scan; empty without a scan.
    ScanOutput::Snapshot GetPartitionList() const;
    // The facade's copy of the last accepted input.
    ScanInput LastInput() const;

private:
    // What the worker thread reports into; it outlives the facade while the worker runs.
    struct Shared {
        std::mutex notifyMutex;
        ScanEngine::NotifyCallback callback = nullptr;
        void* user = nullptr;
        std::atomic<bool> running{false};
        std::atomic<bool> notified{false};
        void Notify(ScanEngine::Notify code);
    };

    std::shared_ptr<DiskRecoveryEngine> Engine() const;
    void Fail();

    std::shared_ptr<Shared> m_shared;
    std::thread m_worker;
    mutable std::mutex m_engineMutex;  // guards the engine pointer and the input copy
    std::shared_ptr<DiskRecoveryEngine> m_engine;
    std::shared_ptr<ScanOutput> m_output;  // keeps its engine alive
    ScanInput m_input;
};
