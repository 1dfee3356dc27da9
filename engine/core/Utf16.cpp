/*
 * Converts between UTF-16 and wide strings that hold a whole code point in each wchar_t, which
 * therefore has to be wider than 16 bits. Decoding goes through DecodeInto, with a callback that
 * hides whether units come from bytes or char16_t. Encoding passes each character through
 * ScalarOrReplacement, so malformed input becomes U+FFFD in both directions and no conversion
 * fails because of it.
 */
#include "core/Utf16.h"

#include "storage/DeviceNames.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

inline bool IsHighSurrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLowSurrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// A code point that UTF-16 can carry; anything else is written as U+FFFD.
inline uint32_t ScalarOrReplacement(wchar_t c) {
    // The unsigned cast turns a negative wchar_t into a huge value, which the range test then
    // rejects.
    uint32_t v = static_cast<uint32_t>(c);
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return kReplacement;
    return v;
}

// Shared decoder: `unitAt(i)` gives code unit i. Writes into `dst`, which has room for `units`
// characters (a pair shrinks two units to one character); returns the characters written.
template <typename UnitAt>
inline size_t DecodeInto(wchar_t* dst, size_t units, UnitAt unitAt) {
    size_t n = 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unitAt(i);
        if (u < 0xD800 || u > 0xDFFF) {
            dst[n++] = static_cast<wchar_t>(u);
        } else if (IsHighSurrogate(u) && i + 1 < units && IsLowSurrogate(unitAt(i + 1))) {
            uint32_t lo = unitAt(i + 1);
            // The units D83D DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            dst[n++] = static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            ++i;
        } else {
            // A lone surrogate costs one unit: the unit after it is not skipped but decoded in its
            // own turn.
            dst[n++] = static_cast<wchar_t>(kReplacement);
        }
    }
    return n;
}

template <typename Emit>
inline void EncodeEach(std::wstring_view text, Emit emit) {
    for (wchar_t c : text) {
        uint32_t v = ScalarOrReplacement(c);
        if (v < 0x10000) {
            emit(static_cast<uint16_t>(v));
        } else {
            // The reverse split: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose
            // low ten bits 0x200 give DE00.
            v -= 0x10000;
            emit(static_cast<uint16_t>(0xD800 + (v >> 10)));
            emit(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
}

}  // namespace

void AppendUtf16LeToWide(const uint8_t* bytes, size_t units, std::wstring& out) {
    if (!bytes || units == 0) return;
    size_t base = out.size();
    // Grows out for the worst case of one character per unit, then trims it to what was written.
    // Text already in out stays in front.
    out.resize(base + units);
    size_t n = DecodeInto(out.data() + base, units, [bytes](size_t i) -> uint32_t {
        // Building the unit from single bytes works for unaligned input and on a host of either
        // byte order.
        return static_cast<uint32_t>(bytes[2 * i]) | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8);
    });
    out.resize(base + n);
}

std::wstring Utf16LeToWide(const uint8_t* bytes, size_t units) {
    std::wstring out;
    AppendUtf16LeToWide(bytes, units, out);
    return out;
}

std::wstring Utf16ToWide(std::u16string_view text) {
    std::wstring out;
    if (text.empty()) return out;
    out.resize(text.size());
    const char16_t* src = text.data();
    size_t n = DecodeInto(out.data(), text.size(),
                          [src](size_t i) -> uint32_t { return static_cast<uint16_t>(src[i]); });
    out.resize(n);
    return out;
}

size_t Utf16UnitCount(std::wstring_view text) {
    size_t n = 0;
    // Counts after replacement, so the result equals the length WideToUtf16 would produce.
    for (wchar_t c : text) n += ScalarOrReplacement(c) >= 0x10000 ? 2 : 1;
    return n;
}

std::u16string WideToUtf16(std::wstring_view text) {
    std::u16string out;
    // A lower bound: characters above U+FFFF take two units, and the string grows for them.
    out.reserve(text.size());
    EncodeEach(text, [&out](uint16_t u) { out.push_back(static_cast<char16_t>(u)); });
    return out;
}

void AppendWideAsUtf16Le(std::wstring_view text, std::vector<uint8_t>& out) {
    out.reserve(out.size() + 2 * text.size());
    EncodeEach(text, [&out](uint16_t u) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    });
}

std::vector<uint8_t> WideToUtf16Le(std::wstring_view text) {
    std::vector<uint8_t> out;
    AppendWideAsUtf16Le(text, out);
    return out;
}

size_t WideToUtf16LeFixed(std::wstring_view text, uint8_t* out, size_t maxUnits) {
    if (!out) return 0;
    size_t n = 0;
    for (wchar_t c : text) {
        uint32_t v = ScalarOrReplacement(c);
        size_t need = v >= 0x10000 ? 2 : 1;
        // A pair is never split: with maxUnits 3, two plain letters followed by U+1F600 write 2
        // units and stop. No terminator is added, and the result counts units, not bytes, so out
        // needs room for 2 * maxUnits bytes.
        if (n + need > maxUnits) break;
        uint16_t units[2];
        if (need == 1) {
            units[0] = static_cast<uint16_t>(v);
        } else {
            v -= 0x10000;
            units[0] = static_cast<uint16_t>(0xD800 + (v >> 10));
            units[1] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
        }
        for (size_t k = 0; k < need; ++k, ++n) {
            out[2 * n] = static_cast<uint8_t>(units[k] & 0xFF);
            out[2 * n + 1] = static_cast<uint8_t>(units[k] >> 8);
        }
    }
    return n;
}

std::wstring Utf8TextToWide(std::string_view text) {
    return storage::Utf8ToWide(std::string(text));
}
