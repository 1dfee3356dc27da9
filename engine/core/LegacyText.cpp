/*
 * Turns 8-bit text into a wide string. DecodeLegacyText answers null or empty input with an empty
 * string; AppendLegacy then widens pure ASCII itself or hands the bytes to its thread's decoder.
 * That decoder is made at the thread's first non-ASCII text and kept until the thread ends.
 */
#include "core/LegacyText.h"

#include <errno.h>
#include <iconv.h>

namespace {

constexpr const char* kLegacyCodePage = "CP936";

// One conversion descriptor per thread: iconv descriptors keep state and are not shared.
class Cp936Decoder {
public:
    Cp936Decoder() : m_cd(iconv_open("WCHAR_T", kLegacyCodePage)) {}
    ~Cp936Decoder() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
    }
    Cp936Decoder(const Cp936Decoder&) = delete;
    Cp936Decoder& operator=(const Cp936Decoder&) = delete;

    void Append(const uint8_t* bytes, size_t length, std::wstring& out) {
        // Without a descriptor, ASCII still comes through and each other byte becomes one U+FFFD.
        if (m_cd == reinterpret_cast<iconv_t>(-1)) {
            for (size_t i = 0; i < length; ++i)
                out.push_back(bytes[i] < 0x80 ? wchar_t(bytes[i]) : L'\uFFFD');
            return;
        }
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        wchar_t buffer[64];
        char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
        size_t inLeft = length;
        while (inLeft > 0) {
            char* outPtr = reinterpret_cast<char*>(buffer);
            size_t outLeft = sizeof(buffer);
            const size_t r = iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
            out.append(buffer, (sizeof(buffer) - outLeft) / sizeof(wchar_t));
            if (r != static_cast<size_t>(-1)) break;
            // A full buffer is no error: iconv has moved in and inLeft past what it converted, so
            // the next pass goes on from there.
            if (errno == E2BIG) continue;
            // An invalid or cut-off sequence: one replacement character for its first byte.
            out.push_back(L'\uFFFD');
            ++in;
            --inLeft;
            // Clears any state the bad sequence left, so that decoding starts afresh at the next
            // byte.
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
    }

private:
    iconv_t m_cd;
};

void AppendLegacy(const uint8_t* bytes, size_t length, std::wstring& out) {
    bool ascii = true;
    for (size_t i = 0; i < length; ++i) ascii &= bytes[i] < 0x80;
    if (ascii) {
        out.append(bytes, bytes + length);
        return;
    }
    thread_local Cp936Decoder decoder;
    decoder.Append(bytes, length, out);
}

}  // namespace

std::wstring DecodeLegacyText(const uint8_t* bytes, size_t length) {
    std::wstring out;
    if (bytes && length) AppendLegacy(bytes, length, out);
    return out;
}
