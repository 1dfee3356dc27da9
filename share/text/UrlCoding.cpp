/*
 * Encodes and decodes byte by byte, so a multi-byte UTF-8 character becomes one escape per byte.
 * Decoding leaves escapes of URL punctuation, letters and digits as written, and encoding with
 * keepEscapes passes them through; UrlNormalizeEncoding relies on that pairing. The query string
 * functions encode without keepEscapes, so a "&" or "=" inside a key or value cannot pass for a
 * separator.
 */
#include "UrlCoding.h"

#include <cctype>
#include <cstring>

#include "text/TextConvert.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs i below text.size(). The length is tested before the digits are read: for "%4" at i = 0, 2
// < 2 fails and the text counts as no escape.
bool IsEscapeAt(const std::string& text, size_t i) {
    return text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0;
}

bool IsAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string UrlEncode(const std::string& text, bool keepEscapes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ') {
            out += "%20";
        } else if (c == '+') {
            out += "%2B";
        } else if (keepEscapes && IsEscapeAt(text, i)) {
            out.append(text, i, 3);
            // Together with the loop's own ++i this steps over all three characters.
            i += 2;
        } else if (IsAlnum(c) ||
                   (c != 0 && (std::strchr("*-._", c) || (keepEscapes && std::strchr("&/:=?", c))))) {
            // A zero byte does not come here: strchr would find the terminator of its set, so the
            // test c != 0 sends it on to become %00.
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High half first: byte E4 gives "E" and "4".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string UrlDecodeSafe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (IsEscapeAt(text, i)) {
            const unsigned char value =
                static_cast<unsigned char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            // %2F is 47, a "/", and stays %2F, since a bare slash would split the path
            // differently; %20 becomes a blank. Zero is tested first because strchr would match it
            // with the terminator.
            if (value != 0 && (IsAlnum(value) || std::strchr("!$&'()*,-./:;=?_@", value))) {
                out.append(text, i, 3);
            } else {
                out.push_back(static_cast<char>(value));  // %2B is a plus, as written
            }
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string UrlDecodeToUtf8(const std::string& text) {
    std::string decoded = UrlDecodeSafe(text);
    // Plain ASCII fails IsUtf8 too and comes back from AnsiToUtf8 unchanged up to its first NUL.
    if (!IsUtf8(decoded)) decoded = AnsiToUtf8(decoded);
    return decoded;
}

std::string UrlNormalizeEncoding(const std::string& text) {
    return UrlEncode(UrlDecodeToUtf8(text), true);
}

std::string BuildQueryString(const std::map<std::string, std::string>& pairs, bool encode) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // After one pair out holds at least "=", so this separates pairs even when key and value
        // are empty.
        if (!out.empty()) out.push_back('&');
        out += encode ? UrlEncode(key, false) : key;
        out.push_back('=');
        out += encode ? UrlEncode(value, false) : value;
    }
    return out;
}

std::string BuildUrl(const std::string& base, const std::map<std::string, std::string>& pairs, bool encode) {
    // The "?" is added even when there are no pairs.
    return base + "?" + BuildQueryString(pairs, encode);
}
