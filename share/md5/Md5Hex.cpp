/*
 * Turns the MD5 digest of a memory block, a text or a file into 32 hex digits, and compares files
 * by it. The text forms end in Md5HexOfBuffer, while files are read as a stream through MD5File.
 */
#include "Md5Hex.h"

#include <cstdio>
#include <cstring>

#include "md5/Md5.h"
#include "path/HostPath.h"
#include "text/TextConvert.h"

std::string Md5HexOfBuffer(const unsigned char* bytes, int length, bool lower) {
    unsigned char digest[16];
    // A null pointer or a length of 0 or less is digested as an empty message, so the caller still
    // gets 32 digits.
    MD5Digest(bytes, length > 0 && bytes ? static_cast<uint32_t>(length) : 0, digest);
    char text[33];
    MD5Print(digest, text, lower);
    return text;
}

std::string Md5HexOfCString(const char* text, bool lower) {
    if (!text) text = "";
    return Md5HexOfBuffer(reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)),
                          lower);
}

std::wstring Md5HexOfText(const wchar_t* text, bool lower) {
    const std::string oem = WideToOem(text ? text : L"");
    return Utf8ToWideString(Md5HexOfBuffer(reinterpret_cast<const unsigned char*>(oem.data()),
                                           static_cast<int>(oem.size()), lower));
}

std::wstring Md5HexOfFile(const std::wstring& path) {
    const std::string host = HostPathOf(path);
    // A path with no host equivalent, such as a network share, counts as unreadable.
    if (host.empty()) return std::wstring();
    FILE* f = std::fopen(host.c_str(), "rb");
    if (!f) return std::wstring();
    unsigned char digest[16];
    const bool ok = MD5File(f, digest);
    std::fclose(f);
    if (!ok) return std::wstring();
    char text[33];
    MD5Print(digest, text, true);
    return Utf8ToWideString(text);
}

bool FilesEqualByMd5(const std::wstring& a, const std::wstring& b) {
    const std::wstring da = Md5HexOfFile(a);
    // Two unreadable files both give an empty text, so without the first test they would compare
    // equal. It also spares reading b when a has failed.
    return !da.empty() && da == Md5HexOfFile(b);
}
