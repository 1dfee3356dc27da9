#include "app/scan/details/ScanThumbnailManager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/scan/details/ScanViewNodeSource.h"
#include "soui/SControls.h"
#include "task/MainThreadTask.h"

ScanThumbnailManager::ScanThumbnailManager()
    : ScanThumbnailManager(std::make_unique<PreviewRendererRegistry>()) {}

ScanThumbnailManager::ScanThumbnailManager(std::unique_ptr<PreviewRendererRegistry> registry)
    : task_(std::make_unique<CMgrMainThreadTask>()), registry_(std::move(registry)) {
    worker_ = std::thread([this] { WorkerLoop(); });
}

ScanThumbnailManager::~ScanThumbnailManager() {
    Shutdown();
    // Deliveries still queued run while the task goes, on this thread, from their own listener copies.
    task_.reset();
}

void ScanThumbnailManager::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        wake_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
    Clear();
}

void ScanThumbnailManager::DropEntries() {
    queue_.clear();
    order_.clear();
    entries_.clear();
}

void ScanThumbnailManager::SetView(IScanView* view) {
    std::lock_guard lock(mutex_);
    if (view == view_) return;
    view_ = view;
    DropEntries();
}

void ScanThumbnailManager::Clear() {
    std::lock_guard lock(mutex_);
    DropEntries();
}

void ScanThumbnailManager::StartNewScan() {
    {
        std::lock_guard lock(mutex_);
        DropEntries();
        ++scanId_;
    }
    // The pictures of the previous scan can no longer be asked for; free their memory now.
    registry_->ClearCache();
}

void ScanThumbnailManager::SetDefaultListener(Listener listener) {
    std::lock_guard lock(mutex_);
    defaultListener_ = std::move(listener);
}

uint64_t ScanThumbnailManager::AddListener(Listener listener) {
    if (!listener) return 0;
    std::lock_guard lock(mutex_);
    const uint64_t id = nextListenerId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void ScanThumbnailManager::RemoveListener(uint64_t id) {
    if (!id) return;
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void ScanThumbnailManager::Request(const ScanNodeRef& ref) {
    std::lock_guard lock(mutex_);
    if (!view_) return;
    const uint64_t key = MakeThumbnailKey(ref);
    const uint64_t request = nextRequest_++;
    if (!entries_.emplace(key, Entry{ThumbnailState::Queued, {}, request}).second) return;
    order_.push_back(key);
    queue_.push_back({ref, request});
    TrimEntries();
    wake_.notify_one();
}

bool ScanThumbnailManager::IsStale(const QueuedRequest& r) const {
    auto it = entries_.find(MakeThumbnailKey(r.ref));
    return it == entries_.end() || it->second.request != r.request;
}

void ScanThumbnailManager::TrimEntries() {
    bool evicted = false;
    while (entries_.size() > kMaxEntries && !order_.empty()) {
        evicted |= entries_.erase(order_.front()) != 0;
        order_.pop_front();
    }
    // The evicted requests leave the queue in one sweep once it holds twice the entries, so that a
    // list scrolled over many rows neither searches the queue per row nor grows it without bound.
    if (evicted && queue_.size() > 2 * kMaxEntries)
        std::erase_if(queue_, [this](const QueuedRequest& r) { return IsStale(r); });
}

void ScanThumbnailManager::WorkerLoop() {
    for (;;) {
        ScanNodeRef ref;
        IScanView* view = nullptr;
        uint64_t scanId = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            const QueuedRequest taken = queue_.front();
            queue_.pop_front();
            if (IsStale(taken) || !view_) continue;
            ref = taken.ref;
            auto it = entries_.find(MakeThumbnailKey(ref));
            if (it->second.state != ThumbnailState::Queued) continue;
            it->second.state = ThumbnailState::Rendering;
            view = view_;
            scanId = scanId_;
        }

        ScanViewNodeSource source(*view, scanId);
        const int32_t size[2] = {kThumbnailSize, kThumbnailSize};
        PreviewImage picture;
        const bool drawn =
            registry_->RenderNode(source, ref.part, ref.node, size, picture) && picture.IsValid();

        const uint64_t key = MakeThumbnailKey(ref);
        {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(key);
            // Gone, or dropped and asked for anew (perhaps for a new scan) while this one rendered: the
            // picture may show another file, and the new request renders on its own.
            if (it == entries_.end() || it->second.state != ThumbnailState::Rendering) continue;
            it->second.state = drawn ? ThumbnailState::Done : ThumbnailState::Failed;
            it->second.picture = drawn ? std::move(picture) : PreviewImage{};
        }
        Deliver(key);
    }
}

void ScanThumbnailManager::Deliver(uint64_t key) {
    std::vector<Listener> told;
    {
        std::lock_guard lock(mutex_);
        if (defaultListener_) told.push_back(defaultListener_);
        for (const auto& [id, listener] : listeners_) told.push_back(listener);
    }
    if (told.empty() || !task_) return;
    task_->PostFunction(
        [told = std::move(told), key](win::UINT, win::WPARAM, win::LPARAM) {
            for (const auto& listener : told) listener(key);
            return 0;
        },
        0, 0, 0, false);
}

bool ScanThumbnailManager::ApplyCached(SOUI::SWindow* window, const ScanNodeRef& ref) {
    if (!window || !window->IsClass(SOUI::SImageWnd::GetClassName())) return false;
    SOUI::IBitmapPtr bitmap;
    {
        // The bitmap is made from the kept picture itself, not from a copy of it: rows draw often.
        std::lock_guard lock(mutex_);
        auto it = entries_.find(MakeThumbnailKey(ref));
        if (it == entries_.end() || it->second.state != ThumbnailState::Done || !it->second.picture.IsValid())
            return false;
        const PreviewImage& picture = it->second.picture;
        // The bitmap takes rows 4 x width bytes apart; a wider stride is packed first.
        const size_t row = size_t(picture.width) * 4;
        const uint8_t* pixels = picture.pixels.data();
        std::vector<uint8_t> packed;
        if (size_t(picture.stride) != row) {
            packed.resize(row * size_t(picture.height));
            for (int32_t y = 0; y < picture.height; ++y)
                std::memcpy(packed.data() + row * size_t(y), pixels + size_t(picture.stride) * size_t(y),
                            row);
            pixels = packed.data();
        }
        bitmap = std::make_shared<SOUI::IBitmap>();
        if (!bitmap->Init(picture.width, picture.height, pixels)) return false;
    }
    static_cast<SOUI::SImageWnd*>(window)->SetImage(std::move(bitmap));
    return true;
}

ThumbnailState ScanThumbnailManager::GetState(const ScanNodeRef& ref) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(MakeThumbnailKey(ref));
    return it == entries_.end() ? ThumbnailState::None : it->second.state;
}

size_t ScanThumbnailManager::EntryCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}
