/*
 * Makes the thumbnail of a found file, from the cache if it can. On a miss, RenderNode checks the
 * file's details and type, picks the first renderer that accepts it, reads the whole content,
 * draws it and stores the picture. The cheap checks come first, so that a file that cannot be
 * drawn is refused before any of it is read.
 */
#include "app/preview/PreviewRendererRegistry.h"

#include "app/preview/ImagePreviewRenderer.h"
#include "app/preview/TextPreviewRenderer.h"
#include "app/preview/UiEnginePreviewRenderer.h"

namespace {

// RenderNode asks them in this order, so the order decides who draws a type that two of them
// accept.
std::vector<std::unique_ptr<preview::IPreviewRenderer>> ProgramRenderers() {
    std::vector<std::unique_ptr<preview::IPreviewRenderer>> renderers;
    renderers.push_back(std::make_unique<preview::CUiEnginePreviewRenderer>());
    renderers.push_back(std::make_unique<preview::CImagePreviewRenderer>());
    renderers.push_back(std::make_unique<preview::CTextPreviewRenderer>());
    return renderers;
}

}  // namespace

PreviewRendererRegistry::PreviewRendererRegistry(size_t cacheBytes)
    : PreviewRendererRegistry(ProgramRenderers(), cacheBytes) {}

PreviewRendererRegistry::PreviewRendererRegistry(
    std::vector<std::unique_ptr<preview::IPreviewRenderer>> renderers, size_t cacheBytes)
    : cache_(cacheBytes), renderers_(std::move(renderers)) {}

PreviewRendererRegistry::~PreviewRendererRegistry() = default;

bool PreviewRendererRegistry::RenderNode(IPreviewNodeSource& source, uint64_t part, uint32_t node,
                                         const int32_t size[2], PreviewImage& out) {
    out.Clear();
    if (size[0] <= 0 || size[1] <= 0) return false;
    // The box size is part of the key: the same file at another size is drawn anew.
    const PreviewCacheKey key{source.ScanId(), part, node, size[0], size[1]};
    if (cache_.Lookup(key, out)) return true;
    out.Clear();

    PreviewNodeInfo info;
    if (!source.GetNodeInfo(part, node, info) || info.isFolder || info.size == 0) return false;
    const PreviewSource file{info.type, info.startSector, info.size, info.name};
    if (!IsPreviewableType(int32_t(file.type))) return false;
    preview::IPreviewRenderer* renderer = nullptr;
    for (auto& r : renderers_)
        if (r->CanRender(int32_t(file.type))) {
            renderer = r.get();
            break;
        }
    if (!renderer || file.size > kMaxPreviewFileBytes) return false;

    std::vector<uint8_t> bytes;
    if (!ReadWholeNode(source, part, node, file.size, bytes)) return false;
    if (!renderer->Render(file, bytes, size, out)) return false;
    // Only successes reach the cache; a file that failed is tried again at the next request.
    cache_.Store(key, out);
    return true;
}
