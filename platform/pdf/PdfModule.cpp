#include "pdf/PdfModule.h"

#include "common/ProgramModule.h"

const PdfModuleApi* LoadPdfModule() {
    static const PdfModuleApi* const api = [] {
        auto get = reinterpret_cast<const PdfModuleApi* (*)()>(
            ProgramModuleSymbol(kPdfModuleFile, kPdfModuleSymbol));
        return get ? get() : nullptr;
    }();
    return api;
}
