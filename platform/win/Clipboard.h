// The desktop's clipboard as the program uses it: one Unicode text put on it or read from it.
#pragma once

#include <string>

namespace win {

// Replaces the clipboard's content by the text; false when there is no clipboard to write to.
bool SetClipboardUnicodeText(const std::wstring& text);
// The clipboard's text, empty when it holds none.
std::wstring GetClipboardUnicodeText();

}  // namespace win
