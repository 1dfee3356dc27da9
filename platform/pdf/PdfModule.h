// The PDF library as the program loads it: libCorvanePdf.so in the program folder, over poppler, loaded
// with the first PDF the program renders, so that poppler and its libraries stay out of every start.
// The module exports one function, CorvanePdfModule, which returns the table below.
#pragma once

#include "pdf/PdfInfo.h"

struct PdfModuleApi {
    // A document loaded from `size` bytes (copied); *result is PdfInfo's LoadResult. Close it with close.
    PdfInfo* (*open)(const char* data, int size, int* result);
    void (*close)(PdfInfo* document);
    bool (*isLocked)(const PdfInfo* document);
    // As PdfInfo::ConvertToBitmap; free the page with freeImage.
    PdfImageH* (*render)(PdfInfo* document, int page, int dpi);
    void (*freeImage)(PdfImageH* image);
};

inline constexpr const char* kPdfModuleFile = "libCorvanePdf.so";
inline constexpr const char* kPdfModuleSymbol = "CorvanePdfModule";

// The module's table, loaded on the first call; null when the module cannot be loaded (then no PDF is
// rendered). Any thread.
const PdfModuleApi* LoadPdfModule();
