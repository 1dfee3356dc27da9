#pragma once
// A text of the interface in the user's language: the toolkit's translator with the context "text",
// which every text the code shows goes through. Without an application (tools, tests of plain code)
// the source text comes back unchanged.

#include <string>

std::wstring TranslateText(const std::wstring& source);
