/*
 * Looks up interface texts in the running application's translator, and hands back the source text
 * when no application object exists.
 */
#include "names/TranslateText.h"

#include "soui/SApplication.h"

std::wstring TranslateText(const std::wstring& source) {
    const SOUI::SApplication* app = SOUI::SApplication::getSingletonPtr();
    return app ? app->tr(source, L"text") : source;
}

std::wstring TranslateCount(const std::wstring& source, uint64_t count) {
    const SOUI::SApplication* app = SOUI::SApplication::getSingletonPtr();
    return app ? app->tr(source, L"text", count) : source;
}
