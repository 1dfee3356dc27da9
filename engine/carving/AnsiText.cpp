/*
 * Turns code-page bytes into wide text, with U+FFFD standing in for what cannot be converted. Pure
 * ASCII input is widened byte by byte; other input goes through a per-thread iconv descriptor that
 * is reset before each text. If that descriptor could not be opened, the byte loop serves instead.
 */
#include "carving/AnsiText.h"

#include <errno.h>
#include <iconv.h>

namespace {

constexpr const char* kAnsiCodePage = "CP936";

// One conversion descriptor per thread: iconv descriptors keep state and are not shared.
class AnsiDecoder {
public:
    AnsiDecoder() : m_cd(iconv_open("WCHAR_T", kAnsiCodePage)) {}
    ~AnsiDecoder() {
        if (Usable()) iconv_close(m_cd);
    }
    AnsiDecoder(const AnsiDecoder&) = delete;
    AnsiDecoder& operator=(const AnsiDecoder&) = delete;

    bool Usable() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    void Append(const uint8_t* bytes, size_t length, std::wstring& out) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        wchar_t buffer[64];
        char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
        size_t inLeft = length;
        while (inLeft > 0) {
            char* outPtr = reinterpret_cast<char*>(buffer);
            size_t outLeft = sizeof(buffer);
            const size_t r = iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
            // Even a failing call leaves the characters converted before the failure in the
            // buffer, so they are appended before the result is looked at.
            out.append(buffer, (sizeof(buffer) - outLeft) / sizeof(wchar_t));
            if (r != static_cast<size_t>(-1)) break;
            // The buffer is full, but in and inLeft have moved on, so the next round resumes
            // there.
            if (errno == E2BIG) continue;
            // An invalid or cut-off sequence: one replacement character for its first byte.
            out.push_back(L'\uFFFD');
            ++in;
            --inLeft;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
    }

private:
    iconv_t m_cd;
};

}  // namespace

std::wstring AnsiTextToWide(const uint8_t* bytes, size_t length) {
    std::wstring out;
    if (!bytes || length == 0) return out;
    bool ascii = true;
    for (size_t i = 0; i < length; ++i) ascii &= bytes[i] < 0x80;
    thread_local AnsiDecoder decoder;
    // Without a descriptor each byte from 0x80 up gives its own U+FFFD, so a two-byte character
    // can become two.
    if (ascii || !decoder.Usable()) {
        for (size_t i = 0; i < length; ++i) out.push_back(bytes[i] < 0x80 ? wchar_t(bytes[i]) : L'\uFFFD');
        return out;
    }
    decoder.Append(bytes, length, out);
    return out;
}
