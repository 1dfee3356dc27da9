#include "text/TextDecode.h"

#include <algorithm>
#include <string_view>

#include "encoding/TextCodec.h"

namespace {

// UTF-16 code units, high byte first when bigEndian. Units of value 0 are kept: such a file holds them.
std::wstring DecodeUtf16(const uint8_t* data, size_t units, bool bigEndian) {
    if (!bigEndian) return Utf16LeToWide(data, units);
    std::u16string text(units, u'\0');
    for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(data[2 * i] << 8 | data[2 * i + 1]);
    return Utf16ToWide(text);
}

// Whether the bytes read as UTF-8: each lead byte followed by as many bytes from 0x80 to 0xBF as it
// announces (one for C0-DF, two for E0-EF, three for F0-F4); a sequence cut off by the end still counts
// as UTF-8.
bool LooksLikeUtf8(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        const uint8_t b = data[i];
        size_t follow = 0;
        if (b < 0x80) {
            follow = 0;
        } else if (b >= 0xC0 && b <= 0xDF) {
            follow = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            follow = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            follow = 3;
        } else {
            return false;
        }
        if (follow > 0 && i + follow >= size) return true;
        for (size_t k = 1; k <= follow; ++k)
            if (data[i + k] < 0x80 || data[i + k] > 0xBF) return false;
        i += follow + 1;
    }
    return true;
}

// The bytes up to the first zero byte.
std::string_view UpToZero(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data),
                            static_cast<size_t>(std::find(data, data + size, 0) - data));
}

}  // namespace

std::wstring DecodeTextBytes(const std::vector<uint8_t>& bytes) {
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    if (size == 0) return {};
    if (size > 2 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        return DecodeUtf8(UpToZero(data + 3, size - 3));
    if (size > 1 && data[0] == 0xFF && data[1] == 0xFE) return DecodeUtf16(data + 2, (size - 2) / 2, false);
    if (size > 1 && data[0] == 0xFE && data[1] == 0xFF) {
        if (size < 4) return {};
        return DecodeUtf16(data + 2, (size - 2) / 2, true);
    }
    const std::string_view text = UpToZero(data, size);
    return LooksLikeUtf8(data, size) ? DecodeUtf8(text) : LegacyToWide(text);
}
