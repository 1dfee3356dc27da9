// The exported ScanEngine: a thin shell over ScanEngineImpl.
#include "belkor/ScanEngine.h"

#include "api/ScanEngineImpl.h"

ScanEngine::ScanEngine() : m_impl(new ScanEngineImpl) {}
ScanEngine::~ScanEngine() {
    delete m_impl;
}

void ScanEngine::SetNotifyCallback(NotifyCallback callback, void* user) {
    m_impl->SetNotifyCallback(callback, user);
}
void ScanEngine::ClearNotifyCallback() {
    m_impl->SetNotifyCallback(nullptr, nullptr);
}
bool ScanEngine::Start(const ScanInput& input) {
    return m_impl->Start(input);
}
void ScanEngine::Stop() {
    m_impl->Stop();
}
void ScanEngine::SetPause(bool pause) {
    m_impl->SetPause(pause);
}
bool ScanEngine::IsPause() const {
    return m_impl->IsPause();
}
bool ScanEngine::IsRunning() const {
    return m_impl->IsRunning();
}
void ScanEngine::GetScanProgress(uint64_t& analysed, uint64_t& total, uint64_t& files,
                                 uint64_t& bytes) const {
    m_impl->GetScanProgress(analysed, total, files, bytes);
}

int NodeFilterOnlyDeleted(const RFileNode* node, void*) {
    if (!node) return 0;
    const uint32_t kind = node->kind;
    return kind == kNodeDeletedFile || kind == kNodeFolder || kind == kNodeDeletedFolder;
}

int NodeFilterOnlyRecycled(const RFileNode* node, void* user) {
    return NodeFilterOnlyDeleted(node, user);
}
