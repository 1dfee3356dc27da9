#pragma once
// The text of a small text file, for the preview: its byte-order mark tells UTF-8, UTF-16LE or
// UTF-16BE; without one, bytes that pass the UTF-8 test are read as UTF-8 and others in the legacy
// code page of Chinese systems (CP936). UTF-8 and the legacy code page stop at the first zero byte.
// Decoding never fails.

#include <cstdint>
#include <string>
#include <vector>

std::wstring DecodeTextBytes(const std::vector<uint8_t>& bytes);
