// The pictures a renderer registry has made, by scan, file and size. Bounded: when the pictures'
// pixels pass the bound, the least recently used ones are dropped. Its list empties it when it is
// switched to other results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

#include "app/preview/PreviewImage.h"

struct PreviewCacheKey {
    uint64_t scan = 0;
    uint64_t part = 0;
    uint32_t node = 0;
    int32_t width = 0;
    int32_t height = 0;

    friend bool operator<(const PreviewCacheKey& a, const PreviewCacheKey& b) {
        return std::tie(a.scan, a.part, a.node, a.width, a.height) <
               std::tie(b.scan, b.part, b.node, b.width, b.height);
    }
};

class PreviewImageCache {
public:
    // About 1,500 thumbnails of 104 x 104.
    static constexpr size_t kDefaultMaxBytes = 64u << 20;

    explicit PreviewImageCache(size_t maxBytes = kDefaultMaxBytes) : maxBytes_(maxBytes) {}

    // Copies the picture stored under `key` into `out` and marks it used; false when there is none.
    bool Lookup(const PreviewCacheKey& key, PreviewImage& out);
    // Stores a copy of a valid picture (replacing one under the same key); an invalid one is ignored,
    // and so is one larger than the whole bound.
    void Store(const PreviewCacheKey& key, const PreviewImage& image);
    void Clear();
    size_t Bytes() const;

private:
    using Entry = std::pair<PreviewCacheKey, PreviewImage>;
    void EraseLocked(std::map<PreviewCacheKey, std::list<Entry>::iterator>::iterator it);

    const size_t maxBytes_;
    mutable std::mutex mutex_;
    std::list<Entry> used_;  // most recently used first
    std::map<PreviewCacheKey, std::list<Entry>::iterator> index_;
    size_t bytes_ = 0;
};
