#pragma once
// Search by name in the live results, on a thread of its own. Start walks every partition's visible
// folders from their roots and collects the nodes whose names (or their translated display forms)
// contain the query, or every visible node when asked to list all; the hits are published in batches
// while the walk goes on, each publication a full copy that readers take with CopyResults. A search
// belongs to the generation its Start took: a worker of an older generation publishes nothing.
//
// Start, Stop, Reset, CopyResults and IsRunning belong to the UI thread. The update callback runs on the
// worker for every publication and once inside Start; it must only hand off (post a message), never call
// back into the service. The view must outlive the service.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/scan/ScanPageParts.h"
#include "names/VolumeNames.h"

class IScanView;

class ScanSearchService : public IScanSearchService {
public:
    using UpdateCallback = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    // The first batch goes out at this many hits; later ones need this many more and this long apart.
    static constexpr size_t kFirstBatch = 64;
    static constexpr size_t kLaterBatch = 4096;
    static constexpr std::chrono::milliseconds kBatchInterval{250};

    ScanSearchService();
    ~ScanSearchService() override;
    ScanSearchService(const ScanSearchService&) = delete;
    ScanSearchService& operator=(const ScanSearchService&) = delete;

    // Stops any search, empties the hits and searches for the query trimmed of white space; with an
    // empty query and without listAll no thread starts. The callback is called once before Start
    // returns, and on the worker at every publication.
    void Start(const IScanView* view, const std::wstring& query, bool listAll,
               UpdateCallback callback) override;
    // Stops the walk and waits for the worker; the hits stay as it last published them.
    void Stop();
    // Stop, then the hits are emptied.
    void Reset() override;
    bool CopyResults(std::vector<ScanSearchHit>& out) const override;
    bool IsRunning() const override { return m_bRunning.load(); }

    // Whether a walk that has `count` hits publishes, after `lastCount` hits went out at `lastTime`.
    static bool ShouldPublish(size_t count, size_t lastCount, Clock::time_point lastTime,
                              Clock::time_point now);

private:
    void Run(const IScanView* view, std::wstring query, bool listAll, uint64_t generation,
             UpdateCallback callback);
    void Publish(uint64_t generation, const std::vector<ScanSearchHit>& hits, bool running,
                 const UpdateCallback& callback);

    mutable std::mutex m_mutex;  // guards m_results
    std::vector<ScanSearchHit> m_results;
    std::thread m_worker;
    // Replaced only between workers, so the worker reads it without a lock.
    LocalizedNameMatcher m_matcher{false};
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<uint64_t> m_nGeneration{0};
};
