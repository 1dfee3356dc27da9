// Texts the preview builds in code: Simplified Chinese source texts translated with the context "text"
// (as they stand when no toolkit application runs, as in tests of the renderers).
#pragma once

#include <string>

std::wstring TranslatePreviewText(const std::wstring& source);
