/*
 * Keeps pictures in a list ordered by last use, with a map from key to list position for lookup.
 * One mutex guards both and the byte total, which must change together.
 */
#include "app/preview/PreviewImageCache.h"

bool PreviewImageCache::Lookup(const PreviewCacheKey& key, PreviewImage& out) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    // Splicing moves the entry without invalidating the iterator held in the index.
    used_.splice(used_.begin(), used_, it->second);
    out = it->second->second;
    return out.IsValid();
}

void PreviewImageCache::Store(const PreviewCacheKey& key, const PreviewImage& image) {
    // With this limit, eviction stops before it reaches the picture just stored.
    if (!image.IsValid() || image.pixels.size() > maxBytes_) return;
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) EraseLocked(it);
    used_.emplace_front(key, image);
    index_.emplace(key, used_.begin());
    bytes_ += image.pixels.size();
    while (bytes_ > maxBytes_) EraseLocked(index_.find(used_.back().first));
}

void PreviewImageCache::Clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    used_.clear();
    bytes_ = 0;
}

size_t PreviewImageCache::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void PreviewImageCache::EraseLocked(std::map<PreviewCacheKey, std::list<Entry>::iterator>::iterator it) {
    // The size is read while the list entry still exists.
    bytes_ -= it->second->second.pixels.size();
    used_.erase(it->second);
    index_.erase(it);
}
