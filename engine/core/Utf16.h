#pragma once
// Utf16: the engine's one UTF-16LE boundary codec.
//
// Text lives in memory as std::wstring (UTF-32 code points on Linux). Every byte format that stores
// UTF-16 (names in NTFS, FAT long-name and exFAT entries, the engine's progress files, message
// payloads) is decoded or encoded here, and nowhere else. Names of millions of files pass through
// these functions, so they do one pass without per-character allocation.
//
// Decoding joins surrogate pairs into one code point; an unpaired surrogate becomes U+FFFD. Encoding
// writes code points above U+FFFF as surrogate pairs; a value that is no Unicode scalar value (a
// surrogate code point, or anything above U+10FFFF) becomes U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Decodes `units` UTF-16LE code units from `bytes` (2 × units bytes are read). Null bytes or 0 units
// give the empty string. Zero units are kept as they are (the caller cuts at a terminator if its
// format has one).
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

// Encodes into a fixed field of at most `maxUnits` code units at `out` (2 × maxUnits bytes). Stops
// before a character that would not fit whole, so a surrogate pair is never split. Returns the
// number of units written; the rest of the field is not touched.
size_t WideToUtf16LeFixed(std::wstring_view text, uint8_t* out, size_t maxUnits);

// Decodes UTF-8 text found inside carved files (the texts of a photo's EXIF data, say) with the platform's
// decoder, so that the engine's units need no platform header for it.
std::wstring Utf8TextToWide(std::string_view text);
