// The renderer of text files, source files and the listings of zip and RAR archives: the text drawn in
// a CJK-capable face on a white picture of exactly the requested size.
#pragma once

#include <string>

#include "app/preview/PreviewTypes.h"

namespace preview {

class CTextPreviewRenderer : public IPreviewRenderer {
public:
    bool CanRender(int32_t type) const override { return IsTextPreviewType(type); }
    bool Render(const PreviewSource& source, const std::vector<uint8_t>& bytes, const int32_t size[2],
                PreviewImage& out) override;
};

}  // namespace preview

// At most this many characters of a text are drawn, however long it is.
inline constexpr size_t kMaxDrawnTextChars = 4096;

// Draws `text` from (4, 4) in 11-pixel type, whole lines only, on a white width x height picture.
// A missing font still gives a white picture and true.
bool RenderTextToBitmap(const std::wstring& text, const int32_t size[2], PreviewImage& out);
