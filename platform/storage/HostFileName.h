#pragma once
// The one way a name read from a scanned volume becomes a file name on the host.

#include <string>

namespace storage {

// A single path component in UTF-8: no "/" and no NUL, not "." or "..", control characters (C0, DEL
// and C1: the rule of IsControlCharacter, which the listing escapes by too) replaced, at most 255 bytes
// (cut at a character border, keeping the extension when it is short). Never empty.
std::string SanitizeHostFileName(const std::wstring& name);

// "name (n).ext" for the n-th copy of a file name, at most 255 bytes.
std::string NumberedHostFileName(const std::string& name, unsigned n);

}  // namespace storage
