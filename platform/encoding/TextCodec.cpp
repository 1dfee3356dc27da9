/*
 * Converts wide strings to and from UTF-8, UTF-16 and iconv code pages, putting a replacement
 * where a character or byte cannot be carried over. The two UTF-16 directions each have one
 * template that holds the surrogate rules; the functions around them only say how a unit is read
 * or where it goes. UTF-8 is coded by hand, and legacy text runs through ConvertAppend, which
 * restarts iconv after each bad sequence. The only state that outlives a call is one descriptor
 * per thread for decoding the default code page, and it is reset before each use.
 */
#include "encoding/TextCodec.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}
// A code point that UTF-8 and UTF-16 can carry; anything else is written as U+FFFD.
char32_t ScalarOrReplacement(wchar_t c) {
    // Where wchar_t is signed, a negative value becomes one far above 0x10FFFF here, so it is
    // replaced too.
    const char32_t v = static_cast<char32_t>(c);
    return IsScalar(v) ? v : kReplacement;
}

inline bool IsHighSurrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLowSurrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The UTF-16 decoder: `unitAt(i)` gives code unit i. Writes into `dst`, which has room for `units`
// characters (a pair shrinks two units to one character); returns the characters written.
template <typename UnitAt>
inline size_t DecodeUtf16Into(wchar_t* dst, size_t units, UnitAt unitAt) {
    // n never passes i: each turn writes one character and takes one or two units. That is why dst
    // needs no bounds check.
    size_t n = 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unitAt(i);
        if (u < 0xD800 || u > 0xDFFF) {
            dst[n++] = static_cast<wchar_t>(u);
        } else if (IsHighSurrogate(u) && i + 1 < units && IsLowSurrogate(unitAt(i + 1))) {
            // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            uint32_t lo = unitAt(i + 1);
            dst[n++] = static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            ++i;
        } else {
            // Only the lone half is used up: in D800 0041 the first unit gives U+FFFD and the next
            // turn still reads 0041 as "A".
            dst[n++] = static_cast<wchar_t>(kReplacement);
        }
    }
    return n;
}

// The UTF-16 encoder: `emit` takes each code unit.
template <typename Emit>
inline void EncodeUtf16Each(std::wstring_view text, Emit emit) {
    for (wchar_t c : text) {
        char32_t v = ScalarOrReplacement(c);
        if (v < 0x10000) {
            emit(static_cast<uint16_t>(v));
        } else {
            // Twenty bits remain after the subtraction, ten for each half. 0x1F600 leaves 0xF600,
            // whose upper bits 0x3D give D83D and whose lower bits 0x200 give DE00.
            v -= 0x10000;
            emit(static_cast<uint16_t>(0xD800 + (v >> 10)));
            emit(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
}

bool IsAscii(std::string_view bytes) {
    for (char b : bytes)
        if (static_cast<unsigned char>(b) >= 0x80) return false;
    return true;
}

// iconv_open reports failure with this value, not with null.
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

// Runs `cd` over the input; on a sequence it cannot convert, appends `replacement` and skips
// `skipUnit` bytes of input.
template <class Out>
void ConvertAppend(iconv_t cd, const char* in, size_t inLeft, size_t skipUnit,
                   const typename Out::value_type* replacement, Out& out) {
    using Unit = typename Out::value_type;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    Unit buffer[256];
    char* src = const_cast<char*>(in);
    while (inLeft > 0) {
        char* dst = reinterpret_cast<char*>(buffer);
        size_t outLeft = sizeof(buffer);
        const size_t rc = iconv(cd, &src, &inLeft, &dst, &outLeft);
        // Saved at once, because the append below may allocate and change errno.
        const int err = errno;
        // What was converted before a stop is kept, whether the stop was an error or a full
        // buffer.
        out.append(buffer, (sizeof(buffer) - outLeft) / sizeof(Unit));
        if (rc != static_cast<size_t>(-1)) break;
        // The buffer was full. iconv has already moved src and inLeft past what it converted, so
        // the next turn carries on from there.
        if (err == E2BIG) continue;
        // EILSEQ, or EINVAL for a sequence cut at the end: one replacement, then go on.
        out += replacement;
        // Fewer than skipUnit bytes may be left at the end; without the limit inLeft would wrap
        // around.
        const size_t skip = std::min(skipUnit, inLeft);
        src += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

// A conversion descriptor that closes itself.
class Conversion {
public:
    // iconv_open takes the target encoding first. A failed open is kept as kNoConversion for the
    // caller to test.
    Conversion(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Conversion() {
        if (cd_ != kNoConversion) iconv_close(cd_);
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
    iconv_t Get() const { return cd_; }

private:
    iconv_t cd_;
};

// Decodes legacy bytes; without a descriptor for the code page only ASCII survives.
void AppendLegacy(iconv_t cd, std::string_view bytes, std::wstring& out) {
    if (cd == kNoConversion) {
        for (char b : bytes)
            out.push_back(static_cast<unsigned char>(b) < 0x80 ? static_cast<wchar_t>(b) : L'\uFFFD');
        return;
    }
    ConvertAppend(cd, bytes.data(), bytes.size(), 1, L"\uFFFD", out);
}

}  // namespace

// ---- UTF-8 ----

std::wstring DecodeUtf8(std::string_view in) {
    std::wstring out;
    // Enough for the whole result, since no byte yields more than one character.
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
        // The smallest code point that needs this sequence length. E0 81 81 decodes to 0x41, which
        // is below 0x800, so it is refused as overlong.
        char32_t min = 0;
        // Leads C0 and C1 could only begin overlong forms, and F5 to FF lie beyond U+10FFFF. They
        // fall to the last branch, as does a continuation byte without a lead.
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
        // Stops at the first byte that is no continuation and leaves it for the next turn: E4 B8
        // 41 gives one U+FFFD, then "A".
        while (got < need && j < in.size() && (static_cast<unsigned char>(in[j]) & 0xC0) == 0x80) {
            // Each continuation byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
            c = (c << 6) | (static_cast<unsigned char>(in[j]) & 0x3F);
            ++j, ++got;
        }
        // A truncated, overlong or surrogate sequence counts as one error.
        out.push_back(static_cast<wchar_t>(got < need || c < min || !IsScalar(c) ? kReplacement : c));
        i = j;
    }
    return out;
}

std::string EncodeUtf8(std::wstring_view in) {
    std::string out;
    out.reserve(in.size());
    for (wchar_t w : in) {
        const char32_t c = ScalarOrReplacement(w);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // The reverse of the decoder's shifts: 0x4E2D splits into 4, 0x38 and 0x2D, giving E4
            // B8 AD.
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
    return out;
}

// ---- UTF-16 ----

void AppendUtf16LeToWide(const uint8_t* bytes, size_t units, std::wstring& out) {
    if (!bytes || units == 0) return;
    // Kept as an offset, because the resize may move the string's storage. The resize makes room
    // for one character per unit, and the later one cuts off what surrogate pairs did not use.
    size_t base = out.size();
    out.resize(base + units);
    size_t n = DecodeUtf16Into(out.data() + base, units, [bytes](size_t i) -> uint32_t {
        // Put together from single bytes, so neither the alignment of the input nor the host's
        // byte order matters.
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
    size_t n = DecodeUtf16Into(out.data(), text.size(),
                               [src](size_t i) -> uint32_t { return static_cast<uint16_t>(src[i]); });
    out.resize(n);
    return out;
}

size_t Utf16UnitCount(std::wstring_view text) {
    size_t n = 0;
    // Must agree with EncodeUtf16Each, including that a replaced value takes one unit, or a buffer
    // sized by this count would not fit.
    for (wchar_t c : text) n += ScalarOrReplacement(c) >= 0x10000 ? 2 : 1;
    return n;
}

std::u16string WideToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    EncodeUtf16Each(text, [&out](uint16_t u) { out.push_back(static_cast<char16_t>(u)); });
    return out;
}

void AppendWideAsUtf16Le(std::wstring_view text, std::vector<uint8_t>& out) {
    out.reserve(out.size() + 2 * text.size());
    EncodeUtf16Each(text, [&out](uint16_t u) {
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
        // Measured before anything is written. With maxUnits 3 and two characters of two units
        // each, the first is written, the second would reach 4, and the result is 2.
        const size_t need = ScalarOrReplacement(c) >= 0x10000 ? 2 : 1;
        if (n + need > maxUnits) break;
        EncodeUtf16Each(std::wstring_view(&c, 1), [&](uint16_t u) {
            out[2 * n] = static_cast<uint8_t>(u & 0xFF);
            out[2 * n + 1] = static_cast<uint8_t>(u >> 8);
            ++n;
        });
    }
    return n;
}

// ---- The legacy code page ----

std::wstring LegacyToWide(std::string_view bytes, const char* codePage) {
    std::wstring out;
    if (IsAscii(bytes)) {
        // Plain widening is right only because every byte is below 0x80, where a signed char is
        // never negative.
        out.assign(bytes.begin(), bytes.end());
        return out;
    }
    // Compares the spelling of the name, so another name for the same code page opens a descriptor
    // on each call.
    if (std::strcmp(codePage, kDefaultLegacyCodePage) == 0) {
        // One descriptor per thread for the code page nearly every caller reads: descriptors keep state
        // and are not shared.
        thread_local Conversion fromDefault("WCHAR_T", kDefaultLegacyCodePage);
        AppendLegacy(fromDefault.Get(), bytes, out);
    } else {
        Conversion conversion("WCHAR_T", codePage);
        AppendLegacy(conversion.Get(), bytes, out);
    }
    return out;
}

std::string WideToLegacy(std::wstring_view text, const char* codePage) {
    std::string out;
    Conversion conversion(codePage, "WCHAR_T");
    // Unlike decoding, an unknown code page gives an empty string here, even for ASCII text.
    if (conversion.Get() == kNoConversion) return out;
    // The skip is one whole wchar_t, so the input stays aligned to characters and each one that
    // fails gives a single "?".
    ConvertAppend(conversion.Get(), reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t),
                  sizeof(wchar_t), "?", out);
    return out;
}
