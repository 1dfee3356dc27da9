#pragma once
// MD5 digests as hexadecimal text.

#include <string>

std::string Md5HexOfBuffer(const unsigned char* bytes, int length, bool lower);
std::string Md5HexOfCString(const char* text, bool lower);
// The text's bytes in the OEM code page (UTF-8), digested.
std::wstring Md5HexOfText(const wchar_t* text, bool lower);
// Lower-case digits of the whole file; an empty text when the file cannot be opened or read.
std::wstring Md5HexOfFile(const std::wstring& path);
// Both files readable and of the same digest.
bool FilesEqualByMd5(const std::wstring& a, const std::wstring& b);
