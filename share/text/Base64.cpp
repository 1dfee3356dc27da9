/*
 * Turns bytes into Base64 text and back, with variants for wide text and whole files. The encoders
 * all end in Encode and the decoders in Decode; the other functions convert input or output
 * through UTF-8, or move it from or to a file. Encode itself sets no error text, while Decode and
 * the file methods signal failure by an empty or false result and put the reason in errText_.
 */
#include "Base64.h"

#include "file/FileAccess.h"
#include "file/FileReadWriteBytes.h"
#include "text/TextConvert.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps 'a' to 26 and '0' to 52, the position each has in kAlphabet. "=" gives -1 as well, so
// Decode has to handle it before asking here.
int SextetOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string CBase64Ex::Encode(const unsigned char* bytes, uint64_t length) {
    std::string out;
    if (!bytes) return out;
    out.reserve((length + 2) / 3 * 4);
    uint64_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes make 24 bits, cut into four sextets from the top: "Man" is 0x4D616E, which
        // gives 19, 22, 5 and 46, so "TWFu". The top sextet needs no mask because nothing lies
        // above bit 23.
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    }
    if (length - i == 1) {
        // A lone byte fills one sextet and two bits of the next, and zeros fill the rest: "M"
        // becomes "TQ==".
        const uint32_t v = uint32_t(bytes[i]) << 16;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (length - i == 2) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

std::wstring Base64EncodeW(const unsigned char* bytes, uint64_t length) {
    CBase64Ex coder;
    return Utf8ToWideString(coder.Encode(bytes, length));
}

std::wstring CBase64Ex::EncodeText(const std::wstring& text) {
    const std::string utf8 = WideToUtf8(text);
    return Utf8ToWideString(Encode(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()));
}

std::wstring CBase64Ex::EncodeFile(const std::wstring& path) {
    CFileReadWriteBytes file;
    const unsigned char* data = file.Read(path);
    if (!data) {
        errText_.Format(L"Err:FileRead,%ls", path.c_str());
        return std::wstring();
    }
    // Reached only with a non-null pointer, so an empty file gets a different error text from an
    // unreadable one.
    if (file.GetReadSize() == 0) {
        errText_.Format(L"Err:FileGetSize,%ls", path.c_str());
        return std::wstring();
    }
    return Utf8ToWideString(Encode(data, file.GetReadSize()));
}

// An empty result alone does not prove an error, since null or empty input gives one too and sets
// no error text. On an error the bytes decoded so far are dropped.
std::string CBase64Ex::Decode(const unsigned char* bytes, uint64_t length) {
    std::string out;
    if (!bytes) return out;
    int group[4];
    int filled = 0;
    int pads = 0;
    for (uint64_t i = 0; i < length; ++i) {
        const unsigned char c = bytes[i];
        if (c == '\r' || c == '\n') continue;
        if (pads > 0 && c != '=') {
            errText_.Format(L"Err:Decode 填充后有数据,%d", static_cast<int>(c));
            return std::string();
        }
        int v;
        if (c == '=') {
            // One sextet holds six bits, less than a byte, so a group needs two of them before "="
            // may end it. This also refuses a further "=" after a finished padded group, where
            // filled is 0 again.
            if (filled < 2) {
                errText_.Format(L"Err:Decode 填充位置错误,%d", static_cast<int>(c));
                return std::string();
            }
            ++pads;
            v = 0;
        } else if ((v = SextetOf(c)) < 0) {
            errText_.SetDecodeError(c);
            return std::string();
        }
        group[filled++] = v;
        if (filled == 4) {
            const uint32_t w = (uint32_t(group[0]) << 18) | (uint32_t(group[1]) << 12) |
                               (uint32_t(group[2]) << 6) | uint32_t(group[3]);
            out.push_back(static_cast<char>(w >> 16));
            // Each "=" takes one byte off the group: "TQ==" gives 0x4D0000, of which only "M" is
            // kept.
            if (pads < 2) out.push_back(static_cast<char>((w >> 8) & 0xFF));
            if (pads < 1) out.push_back(static_cast<char>(w & 0xFF));
            filled = 0;
            if (pads) pads = 3;  // only line breaks may follow
        }
    }
    if (filled != 0) {
        errText_.Format(L"Err:Decode 长度不是4的倍数,%d", filled);
        return std::string();
    }
    return out;
}

std::wstring CBase64Ex::DecodeToWide(const unsigned char* bytes, uint64_t length) {
    return Utf8ToWideString(Decode(bytes, length));
}

std::wstring CBase64Ex::DecodeText(const std::wstring& text) {
    const std::string utf8 = WideToUtf8(text);
    return DecodeToWide(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
}

bool CBase64Ex::DecodeToFile(const std::wstring& text, const std::wstring& path) {
    const std::string utf8 = WideToUtf8(text);
    const std::string bytes = Decode(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
    // A decoding error arrives here as an empty string, so the text set below replaces the one
    // from Decode. The tests run in order, so the file is not touched when the bytes or the path
    // are empty.
    if (bytes.empty() || path.empty() ||
        !WriteFileBytes(path, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
        errText_.Format(L"Err:FileUpdate,%ls", path.c_str());
        return false;
    }
    return true;
}
