#pragma once
// 8-bit text in the legacy code page of the Windows system that wrote it: FAT short names, property
// strings and sheet names of old Office documents. The engine reads it as CP936 (GBK, a superset of
// ASCII), so that Chinese text comes out right. Pure ASCII, by far the most common, is widened without a
// conversion call.

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes `length` bytes of legacy 8-bit text. Bytes that do not form a character of the code page
// become U+FFFD each; the result is never longer than `length` characters.
std::wstring DecodeLegacyText(const uint8_t* bytes, size_t length);
