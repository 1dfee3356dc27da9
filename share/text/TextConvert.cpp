/*
 * Converts text by handing the part before the first NUL to the UTF-8 decoder or encoder. The ANSI
 * and OEM variants forward to the UTF-8 ones, and the narrow-to-narrow conversions go to wide text
 * and back, which is what replaces malformed sequences. IsUtf8 stands apart: it walks over all
 * bytes, NULs included, and converts nothing.
 */
#include "TextConvert.h"

#include "encoding/TextCodec.h"

namespace {

// Building the view from c_str() measures up to the first NUL, so a text of "ab", NUL, "cd" gives
// 2 characters. The view points into text and is valid only while text lives unchanged.
std::string_view UpToNul(const std::string& text) {
    return std::string_view(text.c_str());
}
std::wstring_view UpToNul(const std::wstring& text) {
    return std::wstring_view(text.c_str());
}

}  // namespace

bool Utf8ToWideInto(const std::string& text, std::wstring& out) {
    out = DecodeUtf8(UpToNul(text));
    return true;
}

std::wstring Utf8ToWideString(const std::string& text) {
    return DecodeUtf8(UpToNul(text));
}

bool WideToUtf8Into(const std::wstring& text, std::string& out) {
    out = EncodeUtf8(UpToNul(text));
    return true;
}

std::string WideToUtf8(const std::wstring& text) {
    return EncodeUtf8(UpToNul(text));
}

bool AnsiToWideInto(const std::string& text, std::wstring& out) {
    return Utf8ToWideInto(text, out);
}
std::wstring AnsiToWide(const std::string& text) {
    return Utf8ToWideString(text);
}
bool WideToOemInto(const std::wstring& text, std::string& out) {
    return WideToUtf8Into(text, out);
}
std::string WideToOem(const std::wstring& text) {
    return WideToUtf8(text);
}

bool Utf8ToOemInto(const std::string& text, std::string& out) {
    out = EncodeUtf8(DecodeUtf8(UpToNul(text)));
    return true;
}

std::string Utf8ToOem(const std::string& text) {
    return EncodeUtf8(DecodeUtf8(UpToNul(text)));
}
bool AnsiToUtf8Into(const std::string& text, std::string& out) {
    return Utf8ToOemInto(text, out);
}
std::string AnsiToUtf8(const std::string& text) {
    return Utf8ToOem(text);
}

std::wstring ExceptionTextW(const std::exception& e) {
    return AnsiToWide(e.what());
}
std::wstring ExceptionTextUtf8W(const std::exception& e) {
    return Utf8ToWideString(e.what());
}

bool IsUtf8(const std::string& text) {
    if (text.empty()) return false;
    int pending = 0;
    bool high = false;
    for (unsigned char b : text) {
        if (b >= 0x80) high = true;
        // Inside a sequence only 80 to BF may follow: E4 BD A0 sets pending to 2 and counts it
        // down to 0, while E4 41 fails at its second byte.
        if (pending > 0) {
            if (b < 0x80 || b > 0xBF) return false;
            --pending;
        } else if (b < 0x80) {
            continue;
        } else if (b <= 0xBF) {
            return false;
        } else if (b <= 0xDF) {
            pending = 1;
        } else if (b <= 0xEF) {
            pending = 2;
        } else if (b <= 0xF7) {
            pending = 3;
        } else if (b <= 0xFB || b >= 0xFE) {
            pending = 4;
        } else {
            pending = 5;
        }
    }
    // A sequence cut off by the end leaves pending above 0 and fails.
    return pending == 0 && high;
}
