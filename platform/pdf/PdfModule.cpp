/*
 * Fetches the PDF module's function table by file and symbol name.
 */
#include "pdf/PdfModule.h"

#include "common/ProgramModule.h"

const PdfModuleApi* LoadPdfModule() {
    return ProgramModuleTable<PdfModuleApi>(kPdfModuleFile, kPdfModuleSymbol);
}
