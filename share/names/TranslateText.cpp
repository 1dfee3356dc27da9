#include "names/TranslateText.h"

#include "soui/SApplication.h"

std::wstring TranslateText(const std::wstring& source) {
    const SOUI::SApplication* app = SOUI::SApplication::getSingletonPtr();
    return app ? app->tr(source, L"text") : source;
}
