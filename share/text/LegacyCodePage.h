#pragma once
// 8-bit text that Windows wrote (document properties, text files of Chinese systems) in a legacy code
// page, CP936 (GBK) unless another is named. Converted through iconv; a byte sequence the code page
// does not define becomes U+FFFD.

#include <string>

inline constexpr const char* kDefaultLegacyCodePage = "CP936";

std::wstring LegacyToWide(const std::string& bytes, const char* codePage = kDefaultLegacyCodePage);
// Characters the code page cannot hold become "?".
std::string WideToLegacy(const std::wstring& text, const char* codePage = kDefaultLegacyCodePage);
