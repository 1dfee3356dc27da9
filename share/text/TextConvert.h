#pragma once
// Conversions between the program's wide text and the byte encodings it meets.
//
// Wide text (std::wstring) holds one Unicode code point per wchar_t. The "ANSI" and "OEM" code pages
// of the program are both UTF-8 here, so a narrow text keeps its meaning whichever of the two a
// function reads or writes. UTF-16 appears only at byte boundaries (files and records that define
// it) and is converted there with the UTF-16 functions of encoding/TextCodec.h, which also does the
// decoding and encoding for the functions here.
//
// Every converter reads its input up to the first NUL character. Malformed input (a broken UTF-8
// sequence, a lone surrogate, a value beyond U+10FFFF) becomes U+FFFD, so the conversions do not
// fail; the functions ending in Into keep their bool result for callers that test it.
//
// This unit needs only the encoding layer, so other modules may compile it into their own targets.

#include <exception>
#include <string>
#include <string_view>

bool Utf8ToWideInto(const std::string& text, std::wstring& out);
std::wstring Utf8ToWideString(const std::string& text);
bool WideToUtf8Into(const std::wstring& text, std::string& out);
std::string WideToUtf8(const std::wstring& text);

// ANSI code page to wide text.
bool AnsiToWideInto(const std::string& text, std::wstring& out);
std::wstring AnsiToWide(const std::string& text);
// Wide text to the OEM code page.
bool WideToOemInto(const std::wstring& text, std::string& out);
std::string WideToOem(const std::wstring& text);
// UTF-8 to the OEM code page, and the ANSI code page to UTF-8 (identity up to the first NUL, with
// malformed sequences replaced).
bool Utf8ToOemInto(const std::string& text, std::string& out);
std::string Utf8ToOem(const std::string& text);
bool AnsiToUtf8Into(const std::string& text, std::string& out);
std::string AnsiToUtf8(const std::string& text);

// An exception's message as wide text, read as ANSI or as UTF-8.
std::wstring ExceptionTextW(const std::exception& e);
std::wstring ExceptionTextUtf8W(const std::exception& e);

// True when the text holds at least one byte of 0x80 or above and every multi-byte lead has its
// continuation bytes. Plain ASCII and the empty text are not counted as UTF-8.
bool IsUtf8(const std::string& text);
