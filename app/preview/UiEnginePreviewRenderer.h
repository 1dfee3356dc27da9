// The renderer of what the program does not decode itself: a PDF's first page through the PDF
// library, a video's first picture through the player library, Word, Excel and PowerPoint documents
// through the Office preview program.
#pragma once

#include <memory>
#include <string>

#include "app/preview/OfficePreviewHelper.h"
#include "app/preview/PreviewTypes.h"

namespace preview {

class CUiEnginePreviewRenderer : public IPreviewRenderer {
public:
    explicit CUiEnginePreviewRenderer(std::string officeHelperPath = GetOfficeHelperPath());
    ~CUiEnginePreviewRenderer() override;

    // Word and PowerPoint documents, PDF and videos. Excel documents are drawn too when asked (the
    // preview dialog does), but no thumbnail is made for them.
    bool CanRender(int32_t type) const override;
    bool Render(const PreviewSource& source, const std::vector<uint8_t>& bytes, const int32_t size[2],
                PreviewImage& out) override;
    // The process id of the Office preview program it keeps; -1 when none runs (for tests).
    int OfficeProgramPid() { return office_.RunningPid(); }

private:
    const std::string officeHelperPath_;
    OfficePreviewHelper office_;
};

}  // namespace preview

// The first page of a PDF at 96 dpi, fitted into a white box of the requested size. Locked and
// damaged documents fail.
bool RenderPdfFirstPage(const std::vector<uint8_t>& bytes, const int32_t size[2], PreviewImage& out);
// A video's first picture, fitted into a white box of the requested size.
bool RenderVideoFirstFrame(const std::vector<uint8_t>& bytes, const int32_t size[2], PreviewImage& out);
// The Office code of a document type; -1 for other types.
int32_t OfficeCodeOfType(int32_t type);
