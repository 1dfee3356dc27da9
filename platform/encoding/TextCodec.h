#pragma once
// The one place where text changes its encoding, for every library of the project: the engine, the
// plug-in host, the toolkit, the storage layer and the program's utility library.
//
// Text lives in memory as std::wstring (one Unicode code point per wchar_t: UTF-32 on Linux). At byte
// boundaries it is UTF-8 (JSON, HTTP, Linux file names), UTF-16 (every format that defines it: names in
// NTFS, FAT long-name and exFAT entries, the engine's progress files, message payloads), or 8-bit text in
// the legacy code page of the Windows system that wrote it (FAT short names, old Office documents, text
// files of Chinese systems), CP936 (GBK, a superset of ASCII) unless another is named, through iconv.
//
// Nothing here fails: a broken UTF-8 sequence, an unpaired surrogate, a value that is no Unicode scalar
// value (a surrogate code point, or anything above U+10FFFF) and bytes the code page does not define all
// become U+FFFD. Input is taken whole, NULs included: a caller whose format ends at a NUL cuts there.
// Names of millions of files pass through the UTF-16 decoders, so they make one pass without
// per-character allocation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- UTF-8 ----

// Each malformed sequence (a byte that starts none, or a lead with its continuation bytes that is cut
// short, overlong, a surrogate or beyond U+10FFFF) becomes one U+FFFD.
std::wstring DecodeUtf8(std::string_view text);
std::string EncodeUtf8(std::wstring_view text);

// ---- UTF-16 ----

// Decodes `units` UTF-16LE code units from `bytes` (2 × units bytes are read). Null bytes or 0 units give
// the empty string.
std::wstring Utf16LeToWide(const uint8_t* bytes, size_t units);
// The same, appending to `out`.
void AppendUtf16LeToWide(const uint8_t* bytes, size_t units, std::wstring& out);
// Decodes UTF-16 code units already in host order.
std::wstring Utf16ToWide(std::u16string_view text);

// Number of UTF-16 code units that `text` encodes to.
size_t Utf16UnitCount(std::wstring_view text);
// Encodes to UTF-16 code units in host order.
std::u16string WideToUtf16(std::wstring_view text);
// Encodes to UTF-16LE bytes (2 × Utf16UnitCount(text) bytes, no terminator).
std::vector<uint8_t> WideToUtf16Le(std::wstring_view text);
// Appends the UTF-16LE bytes of `text` to `out`.
void AppendWideAsUtf16Le(std::wstring_view text, std::vector<uint8_t>& out);
// Encodes into a fixed field of at most `maxUnits` code units at `out` (2 × maxUnits bytes). Stops before
// a character that would not fit whole, so a surrogate pair is never split. Returns the number of units
// written; the rest of the field is not touched.
size_t WideToUtf16LeFixed(std::wstring_view text, uint8_t* out, size_t maxUnits);

// ---- The legacy code page ----

inline constexpr const char* kDefaultLegacyCodePage = "CP936";

// Each byte sequence the code page does not define, or that is cut off at the end, becomes one U+FFFD for
// its first byte; the result is never longer than the input. Pure ASCII, by far the most common, is
// widened without a conversion call.
std::wstring LegacyToWide(std::string_view bytes, const char* codePage = kDefaultLegacyCodePage);
inline std::wstring LegacyToWide(const uint8_t* bytes, size_t length) {
    return bytes ? LegacyToWide(std::string_view(reinterpret_cast<const char*>(bytes), length)) : L"";
}
// Characters the code page cannot hold become "?".
std::string WideToLegacy(std::wstring_view text, const char* codePage = kDefaultLegacyCodePage);

// ---- Control characters ----

// The C0 controls, DEL and the C1 controls (U+0000-U+001F, U+007F-U+009F): characters that may split a
// line or drive a terminal, so text shown or written as a name never carries them as they are.
constexpr bool IsControlCharacter(wchar_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}
