#pragma once
// The thumbnails of a result list: requests queued on the UI thread, drawn one at a time, oldest first,
// on the manager's own worker through a renderer registry, and kept for at most 500 nodes (the oldest
// requested goes first). Listeners learn on the UI thread, by key, that a thumbnail was finished or
// failed; the list then redraws the row, which puts a finished picture into its image window.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "app/preview/PreviewImage.h"
#include "app/preview/PreviewRendererRegistry.h"
#include "app/preview/PreviewThumbnails.h"
#include "app/recovery/ScanNodeRef.h"
#include "app/scan/details/ListThumbnails.h"

class CMgrMainThreadTask;
class IScanView;

namespace SOUI {
class SWindow;
}

// The key of a node's thumbnail, the one the preview's strip is told too: the partition index in the high
// 32 bits, the node id in the low 32.
inline constexpr uint64_t MakeThumbnailKey(const ScanNodeRef& ref) {
    return PreviewThumbnailKey({ref.part, ref.node});
}

enum class ThumbnailState : int32_t {
    None = 0,       // no entry
    Queued = 1,     // waiting in the render queue
    Rendering = 2,  // taken by the worker
    Done = 3,       // a valid picture is kept
    Failed = 4,     // the registry could not draw it; not tried again while the entry exists
};

class ScanThumbnailManager : public IListThumbnails {
public:
    static constexpr int32_t kThumbnailSize = 104;  // pictures fit into this square
    static constexpr size_t kMaxEntries = 500;

    ScanThumbnailManager();
    // The given registry in place of the program's renderers.
    explicit ScanThumbnailManager(std::unique_ptr<PreviewRendererRegistry> registry);
    ~ScanThumbnailManager() override;
    ScanThumbnailManager(const ScanThumbnailManager&) = delete;
    ScanThumbnailManager& operator=(const ScanThumbnailManager&) = delete;

    // Stops the worker after the render under way (queued requests are dropped), then Clear.
    void Shutdown() override;
    // Another view drops every request and entry; the same view changes nothing. The view must stay
    // valid until a render under way with it has ended.
    void SetView(IScanView* view) override;
    // Drops every request and entry; the view stays. The lists call it when they drop their rows.
    void Clear() override;
    // A new scan: Clear, and no picture drawn for the previous scan is ever answered again, since the
    // engine's view is one object for every scan and a new scan reuses node ids.
    void StartNewScan() override;

    // The default listener is told first; an empty one removes it.
    void SetDefaultListener(Listener listener) override;
    // 0 for an empty function, else the listener's id (1, 2, ...).
    uint64_t AddListener(Listener listener) override;
    void RemoveListener(uint64_t id) override;

    // Asks for the node's thumbnail; nothing when there is no view or an entry for it exists.
    void Request(const ScanNodeRef& ref) override;
    // Puts the node's finished picture into an "img" window; false (the window unchanged) otherwise.
    bool ApplyCached(SOUI::SWindow* window, const ScanNodeRef& ref) override;

    ThumbnailState GetState(const ScanNodeRef& ref) const;
    size_t EntryCount() const;

private:
    void WorkerLoop();
    void TrimEntries();
    void Deliver(uint64_t key);
    void DropEntries();

    IScanView* view_ = nullptr;
    Listener defaultListener_;
    std::unordered_map<uint64_t, Listener> listeners_;
    uint64_t nextListenerId_ = 1;
    std::unique_ptr<CMgrMainThreadTask> task_;
    std::unique_ptr<PreviewRendererRegistry> registry_;
    uint64_t scanId_ = 1;  // names the scan whose pictures the registry may answer
    std::thread worker_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // A queued request names its entry's request number: a request whose entry was evicted (or
    // evicted and made anew) is stale, skipped by the worker and dropped when the queue is compacted.
    struct QueuedRequest {
        ScanNodeRef ref;
        uint64_t request = 0;
    };
    bool IsStale(const QueuedRequest& r) const;

    std::deque<QueuedRequest> queue_;
    uint64_t nextRequest_ = 1;
    struct Entry {
        ThumbnailState state = ThumbnailState::Queued;
        PreviewImage picture;  // empty unless Done
        uint64_t request = 0;  // the number of the request that made the entry
    };
    std::deque<uint64_t> order_;
    std::unordered_map<uint64_t, Entry> entries_;
    std::atomic<bool> stop_{false};
};
