/*
 * Picks an encoding for raw bytes and turns them into wide text. DecodeTextBytes goes by a
 * byte-order mark if there is one, else by the form of the whole buffer; DecodeLegacyOrUtf8 judges
 * only what stands before the first NUL. 8-bit text is cut at its first NUL before conversion;
 * UTF-16 text is not cut here.
 */
#include "app/preview/TextBytes.h"

#include <algorithm>

#include "text/LegacyCodePage.h"
#include "text/TextConvert.h"

namespace {

// ASCII passes; a lead byte C0-DF needs one continuation byte, E0-EF two; a sequence cut off by the
// end of the data passes; any other byte with the top bit set fails.
bool LooksLikeUtf8(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n;) {
        const uint8_t c = p[i];
        size_t follow = 0;
        if (c < 0x80)
            follow = 0;
        else if (c >= 0xC0 && c <= 0xDF)
            follow = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            follow = 2;
        else
            return false;
        ++i;
        for (size_t k = 0; k < follow; ++k, ++i) {
            // A caller may pass just the head of a file, ending inside a character: E4 B8 as the
            // last two bytes still passes.
            if (i >= n) return true;
            if ((p[i] & 0xC0) != 0x80) return false;
        }
    }
    return true;
}

std::string UpToNul(const uint8_t* p, size_t n) {
    size_t end = 0;
    while (end < n && p[end] != 0) ++end;
    return std::string(reinterpret_cast<const char*>(p), end);
}

std::wstring Utf16Units(const uint8_t* p, size_t units, bool bigEndian) {
    std::u16string text(units, u'\0');
    // 4E 2D in big-endian order and 2D 4E in little-endian order both give 0x4E2D.
    for (size_t i = 0; i < units; ++i)
        text[i] = bigEndian ? char16_t(p[2 * i] << 8 | p[2 * i + 1]) : char16_t(p[2 * i] | p[2 * i + 1] << 8);
    return Utf16ToWide(text);
}

}  // namespace

std::wstring DecodeTextBytes(const std::vector<uint8_t>& bytes) {
    const uint8_t* p = bytes.data();
    const size_t n = bytes.size();
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return Utf8ToWideString(UpToNul(p + 3, n - 3));
    // Halving drops an odd last byte: 7 bytes hold the mark and two units.
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return Utf16Units(p + 2, (n - 2) / 2, false);
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
        return n < 4 ? std::wstring() : Utf16Units(p + 2, (n - 2) / 2, true);
    if (n == 0) return {};
    if (LooksLikeUtf8(p, n)) return Utf8ToWideString(UpToNul(p, n));
    return LegacyToWide(UpToNul(p, n));
}

std::wstring DecodeLegacyOrUtf8(const std::string& bytes) {
    const std::string text = UpToNul(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Without the cast a signed char of 0xE4 would be negative and count as ASCII.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
    return ascii || IsUtf8(text) ? Utf8ToWideString(text) : LegacyToWide(text);
}
