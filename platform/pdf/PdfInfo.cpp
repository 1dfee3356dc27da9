/*
 * Loads PDF documents through poppler and renders single pages into pixel blocks handed out as
 * plain structs. LoadFromRaw must succeed before ConvertToBitmap returns anything, and a locked
 * document yields no page. Each page returned owns its pixels apart from the document, so it may
 * outlive it until FreePdfImage is called. The data folder and the message handler are shared by
 * the whole process.
 */
#include "pdf/PdfInfo.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

// A rendered page with the poppler image that owns its pixels.
struct RenderedPage : PdfImageH {
    // The base's pixels pointer leads into this image's buffer, so both must live and die
    // together.
    poppler::image image;
};

std::mutex g_dataDirLock;
std::string g_dataDir;

// Poppler writes its complaints about damaged documents to the standard error; the preview shows its own
// failure instead.
void IgnorePopplerMessage(const std::string&, void*) {}

}  // namespace

void PdfInfo::SetPopplerDataDir(const std::string& folder) {
    std::lock_guard lock(g_dataDirLock);
    if (folder == g_dataDir) return;
    g_dataDir = folder;
    poppler::set_data_dir(folder);
}

PdfInfo::PdfInfo() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { poppler::set_debug_error_function(IgnorePopplerMessage, nullptr); });
}

PdfInfo::~PdfInfo() = default;

// The old document is dropped first, so after a failed load none is left and CheckIsLock returns
// true.
int PdfInfo::LoadFromRaw(const char* data, int size) {
    document_.reset();
    if (!data || size <= 0) return kNoData;
    poppler::byte_array bytes(data, data + size);
    // The document takes over the bytes.
    document_.reset(poppler::document::load_from_data(&bytes));
    return document_ ? kLoaded : kDamaged;
}

bool PdfInfo::CheckIsLock() const {
    return !document_ || document_->is_locked();
}

PdfImageH* PdfInfo::ConvertToBitmap(int page, int dpi) {
    if (CheckIsLock() || page < 0 || page >= document_->pages() || dpi <= 0) return nullptr;
    std::unique_ptr<poppler::page> source(document_->create_page(page));
    if (!source) return nullptr;
    const poppler::rectf box = source->page_rect();
    const double largest = std::max(std::abs(box.width()), std::abs(box.height()));  // points
    double resolution = dpi;
    // A side of 14400 points at 150 dpi would be 30000 pixels; floor(4096 * 72 / 14400) gives 20
    // dpi and 4000 pixels. Rounding down keeps the side within the limit.
    if (largest * resolution / 72.0 > kMaxSide) resolution = std::floor(kMaxSide * 72.0 / largest);
    // Reached with 0 when the page is so large that even 1 dpi would exceed kMaxSide.
    if (!(resolution >= 1.0)) return nullptr;

    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_argb32);
    auto rendered = std::make_unique<RenderedPage>();
    rendered->image = renderer.render_page(source.get(), resolution, resolution);
    if (!rendered->image.is_valid()) return nullptr;
    rendered->width = rendered->image.width();
    rendered->height = rendered->image.height();
    rendered->stride = rendered->image.bytes_per_row();
    rendered->pixels = reinterpret_cast<uint8_t*>(rendered->image.data());
    return rendered.release();
}

void PdfInfo::FreePdfImage(PdfImageH* image) {
    // The base has no virtual destructor, so the cast back is needed for the poppler image to be
    // released too.
    delete static_cast<RenderedPage*>(image);
}
