// The preview's PDF library: loads a document from memory, tells whether it is locked, and renders a page
// into 32-bit pixels, over poppler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace poppler {
class document;
}

// A rendered page: rows of stride bytes, each pixel blue, green, red, alpha.
struct PdfImageH {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    uint8_t* pixels = nullptr;
};

class PdfInfo {
public:
    enum LoadResult : int { kLoaded = 0, kNoData = 1, kDamaged = 2 };
    // A page is rendered at a lower resolution when it would be larger than this on a side at the one
    // asked for: the preview scales it down anyway, and a page size read from a file must not size an
    // allocation.
    static constexpr int kMaxSide = 4096;

    // The folder of poppler's encoding and font data (poppler-data's layout), in UTF-8, for the
    // documents loaded after it; process-wide.
    static void SetPopplerDataDir(const std::string& folder);

    PdfInfo();
    ~PdfInfo();
    PdfInfo(const PdfInfo&) = delete;
    PdfInfo& operator=(const PdfInfo&) = delete;

    // Loads the document in `data` (copied); kLoaded, or why not.
    int LoadFromRaw(const char* data, int size);
    // True when the document needs a password to be read, or none is loaded.
    bool CheckIsLock() const;
    // Page `page` (from 0) at `dpi` dots per inch; null when there is no such page or it cannot be
    // rendered. Free it with FreePdfImage.
    PdfImageH* ConvertToBitmap(int page, int dpi);
    static void FreePdfImage(PdfImageH* image);

private:
    std::unique_ptr<poppler::document> document_;
};
