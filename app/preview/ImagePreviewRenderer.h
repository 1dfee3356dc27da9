// The renderer of pictures: decoded with Qt and fitted into the requested size.
#pragma once

#include "app/preview/PreviewTypes.h"

namespace preview {

class CImagePreviewRenderer : public IPreviewRenderer {
public:
    bool CanRender(int32_t type) const override { return IsImagePreviewType(type); }
    bool Render(const PreviewSource& source, const std::vector<uint8_t>& bytes, const int32_t size[2],
                PreviewImage& out) override;
};

}  // namespace preview
