#pragma once
// 8-bit texts that Windows programs wrote into documents (property strings, sheet names) in the system's
// "ANSI" code page. Here that page is the legacy code page CP936 (GBK, a superset of ASCII).

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes `length` bytes; a byte sequence the code page does not know becomes U+FFFD.
std::wstring AnsiTextToWide(const uint8_t* bytes, size_t length);
