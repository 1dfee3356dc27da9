/*
 * Translates through the running SOUI application, or returns the text unchanged when there is
 * none.
 */
#include "app/preview/PreviewText.h"

#include "soui/SApplication.h"

std::wstring TranslatePreviewText(const std::wstring& source) {
    SOUI::SApplication* app = SOUI::SApplication::getSingletonPtr();
    return app ? app->tr(source, L"text") : source;
}
