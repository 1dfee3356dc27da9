// The text of a text file found on a disk, whatever its encoding: a byte-order mark says UTF-8, UTF-16LE
// or UTF-16BE; else well-formed UTF-8 is read as UTF-8, and anything else in the legacy code page that
// Windows wrote it in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::wstring DecodeTextBytes(const std::vector<uint8_t>& bytes);

// An 8-bit name from an archive or a document: UTF-8 when it is well-formed UTF-8 (or plain ASCII),
// else the legacy code page. Read up to the first NUL.
std::wstring DecodeLegacyOrUtf8(const std::string& bytes);
