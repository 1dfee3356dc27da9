#pragma once
// A text of the interface in the user's language: the toolkit's translator with the context "text",
// which every text the code shows goes through. Without an application (tools, tests of plain code)
// the source text comes back unchanged.

#include <cstdint>
#include <string>

std::wstring TranslateText(const std::wstring& source);
// The same for a text that shows a count ("选中%d个文件"): the plural form that `count` takes in the
// user's language. The count is not filled in here.
std::wstring TranslateCount(const std::wstring& source, uint64_t count);
