#include "TextConvert.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::string_view UpToNul(const std::string& text) {
    return std::string_view(text.c_str());
}
std::wstring_view UpToNul(const std::wstring& text) {
    return std::wstring_view(text.c_str());
}

bool IsScalar(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Decodes UTF-8; each malformed sequence (its longest valid-looking prefix) becomes one U+FFFD.
std::wstring DecodeUtf8(std::string_view in) {
    std::wstring out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const unsigned char b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        int need = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1, c = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, c = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, c = b & 0x07, min = 0x10000;
        } else {
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < in.size() && (static_cast<unsigned char>(in[j]) & 0xC0) == 0x80) {
            c = (c << 6) | (static_cast<unsigned char>(in[j]) & 0x3F);
            ++j, ++got;
        }
        if (got < need || c < min || !IsScalar(c)) {
            out.push_back(static_cast<wchar_t>(kReplacement));
            i = j;  // a truncated, overlong or surrogate sequence counts as one error
            continue;
        }
        out.push_back(static_cast<wchar_t>(c));
        i = j;
    }
    return out;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (!IsScalar(c)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string EncodeUtf8(std::wstring_view in) {
    std::string out;
    out.reserve(in.size());
    for (wchar_t c : in) AppendUtf8(out, static_cast<char32_t>(c));
    return out;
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
    return pending == 0 && high;
}

std::wstring Utf16ToWide(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(kReplacement));
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

std::u16string WideToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        char32_t c = static_cast<char32_t>(w);
        if (!IsScalar(c)) c = kReplacement;
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}
