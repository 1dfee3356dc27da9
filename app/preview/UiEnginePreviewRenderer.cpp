/*
 * Sends each document to the outside module that can draw it and fits the picture that comes back
 * into the requested size. The PDF and video modules hand out buffers of their own, which are
 * given back to them after scaling; the Office program returns an encoded image, which is decoded
 * instead. A module that does not load or a helper that is not usable makes the call fail with the
 * output cleared.
 */
#include "app/preview/UiEnginePreviewRenderer.h"

#include <memory>

#include "app/preview/PreviewPicture.h"
#include "app/preview/playermodule/PlayerModuleApi.h"
#include "officepreview/OfficePreviewProtocol.h"
#include "pdf/PdfModule.h"

namespace preview {

// The path is copied before it is moved: officeHelperPath_ is declared ahead of office_, and
// members are initialised in that order.
CUiEnginePreviewRenderer::CUiEnginePreviewRenderer(std::string officeHelperPath)
    : officeHelperPath_(officeHelperPath), office_(std::move(officeHelperPath)) {}

CUiEnginePreviewRenderer::~CUiEnginePreviewRenderer() = default;

bool CUiEnginePreviewRenderer::CanRender(int32_t type) const {
    return IsDocumentPreviewType(type) || IsVideoPreviewType(type);
}

bool CUiEnginePreviewRenderer::Render(const PreviewSource& source, const std::vector<uint8_t>& bytes,
                                      const int32_t size[2], PreviewImage& out) {
    out.Clear();
    if (bytes.empty() || size[0] <= 0 || size[1] <= 0) return false;
    const int32_t type = int32_t(source.type);
    if (type == previewtype::kPdf) return RenderPdfFirstPage(bytes, size, out);
    if (IsVideoPreviewType(type)) return RenderVideoFirstFrame(bytes, size, out);
    // Render goes by this code and not by CanRender, so Excel types are drawn as well.
    const int32_t code = OfficeCodeOfType(type);
    if (code < 0 || ProbeOfficeHelper(officeHelperPath_) != kOfficeHelperUsable) return false;
    std::vector<uint8_t> picture;
    if (!office_.Convert(code, bytes, picture) || picture.empty()) return false;
    if (!DecodeImageToPreview(picture, size, out)) return false;
    out.format = previewtype::kJpg;
    return true;
}

}  // namespace preview

int32_t OfficeCodeOfType(int32_t type) {
    switch (type) {
        case previewtype::kDoc:
            return officepreview::kDoc;
        case previewtype::kDocx:
            return officepreview::kDocx;
        case previewtype::kXls:
            return officepreview::kXls;
        case previewtype::kXlsx:
            return officepreview::kXlsx;
        case previewtype::kPpt:
            return officepreview::kPpt;
        case previewtype::kPptx:
            return officepreview::kPptx;
        default:
            return -1;
    }
}

bool RenderPdfFirstPage(const std::vector<uint8_t>& bytes, const int32_t size[2], PreviewImage& out) {
    out.Clear();
    // The length is passed to open as an int, which holds at most 2,147,483,647.
    if (bytes.empty() || bytes.size() > 0x7FFFFFFFu) return false;
    const PdfModuleApi* pdf = LoadPdfModule();
    if (!pdf) return false;
    int loaded = 0;
    // Closes the document on every return once it is open; the page is freed by hand before that.
    const std::unique_ptr<PdfInfo, void (*)(PdfInfo*)> document(
        pdf->open(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), &loaded), pdf->close);
    if (!document || pdf->isLocked(document.get())) return false;
    PdfImageH* page = pdf->render(document.get(), 0, 96);
    if (!page) return false;
    // Without a positive stride the rows count as packed, four bytes a pixel: width 800 gives
    // 3200.
    const int32_t stride = page->stride > 0 ? page->stride : page->width * 4;
    const bool drawn =
        ScaleBgraToPreview(page->pixels, page->width, page->height, stride, previewtype::kPdf, size, out);
    pdf->freeImage(page);
    return drawn;
}

bool RenderVideoFirstFrame(const std::vector<uint8_t>& bytes, const int32_t size[2], PreviewImage& out) {
    out.Clear();
    const playermodule::Api* player = playermodule::LoadPlayerModule();
    if (!player) return false;
    uint8_t* pixels = nullptr;
    uint64_t pixelBytes = 0;
    int32_t width = 0, height = 0;
    if (!player->PreViewVideo(bytes.data(), bytes.size(), &pixels, &pixelBytes, &width, &height, nullptr))
        return false;
    // In 64 bits: a forged size must not wrap to something the buffer seems to hold.
    const bool whole =
        pixels && width > 0 && height > 0 && pixelBytes >= uint64_t(width) * 4 * uint64_t(height);
    // The rows are taken as packed, so 1920 x 1080 needs 8,294,400 bytes. Whatever the video type,
    // the picture is marked kMp4.
    const bool drawn =
        whole && ScaleBgraToPreview(pixels, width, height, width * 4, previewtype::kMp4, size, out);
    // Comes after scaling, which still reads the pixels, and also runs when the size check failed.
    player->FreeBgraData(pixels);
    return drawn;
}
