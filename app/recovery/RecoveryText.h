#pragma once
// The interface texts of a recovery, in the user's language. A translated pattern ("已完成%d%%，...")
// comes from a language pack: it is text, never a format string handed to printf; its directives are
// filled in order with the values given.

#include <initializer_list>
#include <string>

// Each "%d", "%u", "%c", "%s", "%lld" or "%llu" of a translated pattern in turn replaced by the next
// value and "%%" by "%". Directives beyond the values are left as they stand.
std::wstring FillPattern(const std::wstring& pattern, std::initializer_list<std::wstring> values);
// FillPattern of TranslateText(source).
std::wstring TranslatedPattern(const std::wstring& source, std::initializer_list<std::wstring> values);
