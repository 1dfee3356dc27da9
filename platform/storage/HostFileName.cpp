/*
 * Makes host file names of at most 255 UTF-8 bytes, by replacing unusable characters or adding a
 * copy number; both paths shorten the stem with Utf8Cut.
 */
#include "storage/HostFileName.h"

#include "encoding/TextCodec.h"

namespace storage {
namespace {

constexpr size_t kMaxBytes = 255;

// Longest prefix of s of at most max bytes that ends on a UTF-8 character border.
size_t Utf8Cut(const std::string& s, size_t max) {
    if (s.size() <= max) return s.size();
    // s[cut] is the first byte dropped, so while it is a continuation byte the cut would split a
    // character. "aé" has 3 bytes; with max 2 the cut moves back to 1.
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

std::string SanitizeHostFileName(const std::wstring& name) {
    std::wstring clean;
    clean.reserve(name.size());
    for (wchar_t c : name) clean.push_back(c == L'/' || IsControlCharacter(c) ? L'_' : c);
    // Empty becomes "_", "." becomes "__" and ".." becomes "___".
    if (clean.empty() || clean == L"." || clean == L"..") clean = std::wstring(clean.size() + 1, L'_');

    std::string utf8 = EncodeUtf8(clean);
    if (utf8.size() <= kMaxBytes) return utf8;

    // Too long: keep a short extension and cut the stem.
    const size_t dot = utf8.rfind('.');
    std::string ext = dot != std::string::npos && dot > 0 && utf8.size() - dot <= 16 ? utf8.substr(dot) : "";
    std::string stem = utf8.substr(0, utf8.size() - ext.size());
    stem.resize(Utf8Cut(stem, kMaxBytes - ext.size()));
    return stem + ext;
}

std::string NumberedHostFileName(const std::string& name, unsigned n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    const size_t dot = name.rfind('.');
    // This bound keeps the subtraction below from wrapping when an extension is kept.
    const bool keepExt = dot != std::string::npos && dot > 0 && name.size() - dot + suffix.size() < kMaxBytes;
    std::string stem = keepExt ? name.substr(0, dot) : name;
    std::string ext = keepExt ? name.substr(dot) : "";
    stem.resize(Utf8Cut(stem, kMaxBytes - ext.size() - suffix.size()));
    return stem + suffix + ext;
}

}  // namespace storage
