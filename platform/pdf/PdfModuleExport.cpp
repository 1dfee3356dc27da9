// libCorvanePdf.so: PdfInfo behind the table of PdfModule.h.
#include <memory>

#include "pdf/PdfModule.h"

namespace {

PdfInfo* Open(const char* data, int size, int* result) {
    auto document = std::make_unique<PdfInfo>();
    *result = document->LoadFromRaw(data, size);
    // On failure the unique_ptr destroys the document, so the caller gets null, has nothing to
    // close and finds the reason in *result.
    return *result == PdfInfo::kLoaded ? document.release() : nullptr;
}

void Close(PdfInfo* document) {
    delete document;
}

bool IsLocked(const PdfInfo* document) {
    return document->CheckIsLock();
}

PdfImageH* Render(PdfInfo* document, int page, int dpi) {
    return document->ConvertToBitmap(page, dpi);
}

constexpr PdfModuleApi kApi{Open, Close, IsLocked, Render, PdfInfo::FreePdfImage};

}  // namespace

// C linkage keeps the name unmangled, so that it can be looked up as kPdfModuleSymbol.
extern "C" __attribute__((visibility("default"))) const PdfModuleApi* CorvanePdfModule() {
    return &kApi;
}
