// The thumbnail maker of a result list: one instance of each preview renderer, the first that accepts
// a file's type draws it, and the pictures made are kept in a bounded cache.
#pragma once

#include <memory>
#include <vector>

#include "app/preview/PreviewImageCache.h"
#include "app/preview/PreviewNodeSource.h"
#include "app/preview/PreviewTypes.h"

class PreviewRendererRegistry {
public:
    // The program's renderers: documents and videos, pictures, text and archive listings.
    explicit PreviewRendererRegistry(size_t cacheBytes = PreviewImageCache::kDefaultMaxBytes);
    // The given renderers, in the order they are asked.
    PreviewRendererRegistry(std::vector<std::unique_ptr<preview::IPreviewRenderer>> renderers,
                            size_t cacheBytes);
    ~PreviewRendererRegistry();
    PreviewRendererRegistry(const PreviewRendererRegistry&) = delete;
    PreviewRendererRegistry& operator=(const PreviewRendererRegistry&) = delete;

    // The picture of a found file fitted into size[0] x size[1], from the cache or read and drawn.
    // True when a renderer drew it (only a valid picture is cached). Called from one thread at a
    // time: the renderers are not locked.
    bool RenderNode(IPreviewNodeSource& source, uint64_t part, uint32_t node, const int32_t size[2],
                    PreviewImage& out);
    // Drops every picture: the list was switched to other results.
    void ClearCache() { cache_.Clear(); }
    const PreviewImageCache& Cache() const { return cache_; }

private:
    PreviewImageCache cache_;
    std::vector<std::unique_ptr<preview::IPreviewRenderer>> renderers_;
};
