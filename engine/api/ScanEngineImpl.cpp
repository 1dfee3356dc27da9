#include "api/ScanEngineImpl.h"

void ScanEngineImpl::Shared::Notify(ScanEngine::Notify code) {
    ScanEngine::NotifyCallback cb;
    void* u;
    {
        std::lock_guard lock(notifyMutex);
        cb = callback;
        u = user;
    }
    if (cb) cb(code, u);
}

ScanEngineImpl::ScanEngineImpl() : m_shared(std::make_shared<Shared>()) {}

ScanEngineImpl::~ScanEngineImpl() {
    SetNotifyCallback(nullptr, nullptr);  // no Finished during destruction
    Stop();
    if (m_worker.joinable()) {
        if (m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();  // the worker keeps its own references and ends by itself
        else
            m_worker.join();
    }
}

void ScanEngineImpl::SetNotifyCallback(ScanEngine::NotifyCallback callback, void* user) {
    std::lock_guard lock(m_shared->notifyMutex);
    m_shared->callback = callback;
    m_shared->user = user;
}

std::shared_ptr<DiskRecoveryEngine> ScanEngineImpl::Engine() const {
    std::lock_guard lock(m_engineMutex);
    return m_engine;
}

void ScanEngineImpl::Fail() {
    m_shared->running.store(false);
    m_shared->Notify(ScanEngine::StartFailed);
}

bool ScanEngineImpl::Start(const ScanInput& input) {
    if (m_shared->running.exchange(true)) return false;
    {
        std::lock_guard lock(m_engineMutex);
        m_input = input;
    }
    if (m_worker.joinable()) m_worker.join();
    m_shared->notified.store(false);

    if (input.m_strDiskSymlink.empty()) {
        Fail();
        return false;
    }

    std::shared_ptr<DiskRecoveryEngine> engine;
    {
        std::lock_guard lock(m_engineMutex);
        m_output.reset();
        m_engine.reset();
    }
    try {
        engine = std::make_shared<DiskRecoveryEngine>(input);
    } catch (...) {
        Fail();
        return false;
    }
    {
        std::lock_guard lock(m_engineMutex);
        m_engine = engine;
        m_output = std::shared_ptr<ScanOutput>(engine, &engine->Output());
    }

    try {
        m_worker = std::thread([engine, shared = m_shared] {
            try {
                engine->Run();
            } catch (...) {
                // the scan ends as if stopped; Finished still follows
            }
            shared->running.store(false);
            if (!shared->notified.exchange(true)) shared->Notify(ScanEngine::Finished);
        });
    } catch (...) {
        Fail();
        return false;
    }
    return true;
}

void ScanEngineImpl::Stop() {
    if (auto engine = Engine()) engine->Stop();
}

void ScanEngineImpl::SetPause(bool pause) {
    auto engine = Engine();
    if (engine && engine->IsPaused() != pause) engine->SetPause(pause);
}

bool ScanEngineImpl::IsPause() const {
    auto engine = Engine();
    return engine && engine->IsPaused();
}

void ScanEngineImpl::GetScanProgress(uint64_t& analysed, uint64_t& total, uint64_t& files,
                                     uint64_t& bytes) const {
    analysed = total = files = bytes = 0;
    std::shared_ptr<ScanOutput> output;
    {
        std::lock_guard lock(m_engineMutex);
        output = m_output;
    }
    if (!output) return;
    analysed = output->analysedSectors.load();
    total = output->totalSectors.load();
}

ScanOutput::Snapshot ScanEngineImpl::GetPartitionList() const {
    std::lock_guard lock(m_engineMutex);
    return m_output ? m_output->Partitions() : std::make_shared<const ScanOutput::PartitionList>();
}

ScanInput ScanEngineImpl::LastInput() const {
    std::lock_guard lock(m_engineMutex);
    return m_input;
}
