#pragma once
// Standard Base64 (RFC 4648: its alphabet and "=" fill, no line breaks when encoding). The object keeps
// the error text of its last failing operation (texts begin with "Err:"); a later success leaves it.

#include <cstdint>
#include <string>

#include "text/TextBuf.h"

class CBase64Ex {
public:
    CBase64Ex() = default;
    virtual ~CBase64Ex() = default;

    std::string Encode(const unsigned char* bytes, uint64_t length);
    std::wstring EncodeText(const std::wstring& text);
    // The whole file, encoded; empty with an error text when it cannot be read or is empty.
    std::wstring EncodeFile(const std::wstring& path);

    // Line breaks (CR, LF) are skipped. Anything else outside the alphabet, a length that is not a
    // multiple of four or "=" anywhere but at the end of the last group is an error: the result is
    // empty and the error text says why.
    std::string Decode(const unsigned char* bytes, uint64_t length);
    std::wstring DecodeToWide(const unsigned char* bytes, uint64_t length);
    std::wstring DecodeText(const std::wstring& text);
    // Decodes and writes the bytes to the file (created or emptied). False with an error text for an
    // empty result, an empty path or a failing write.
    bool DecodeToFile(const std::wstring& text, const std::wstring& path);

    const wchar_t* GetErrText() const { return errText_.GetText(); }

private:
    CTextBuf errText_;
};

std::wstring Base64EncodeW(const unsigned char* bytes, uint64_t length);
