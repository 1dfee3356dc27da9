/*
 * Checks the type, data and requested size, then leaves decoding to DecodeImageToPreview and
 * labels the result.
 */
#include "app/preview/ImagePreviewRenderer.h"

#include "app/preview/PreviewPicture.h"

namespace preview {

bool CImagePreviewRenderer::Render(const PreviewSource& source, const std::vector<uint8_t>& bytes,
                                   const int32_t size[2], PreviewImage& out) {
    out.Clear();
    if (!CanRender(int32_t(source.type)) || bytes.empty() || size[0] <= 0 || size[1] <= 0) return false;
    if (!DecodeImageToPreview(bytes, size, out)) return false;
    // Set only after a successful decode, so a failed one never gets a type here.
    out.format = int32_t(source.type);
    return true;
}

}  // namespace preview
