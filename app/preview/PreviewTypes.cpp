/*
 * Sorts file type numbers into the kinds the preview handles, by searching small fixed tables. The
 * tables alone decide: a type in none of them belongs to no kind.
 */
#include "app/preview/PreviewTypes.h"

#include <algorithm>
#include <array>

namespace {

template <size_t N>
bool InTable(int32_t type, const std::array<int32_t, N>& table) {
    return std::find(table.begin(), table.end(), type) != table.end();
}

constexpr std::array<int32_t, 10> kImageTypes = {44, 45, 46, 47, 48, 51, 76, 85, 132, 162};
constexpr std::array<int32_t, 19> kVideoTypes = {55, 64,  66,  67,  68,  71,  72,  73,  82, 86,
                                                 88, 108, 109, 110, 111, 112, 113, 114, 143};
// zip, rar, html, dsw, sln, txt, then xml, rtf, h, c, cpp, java, php, js, css.
constexpr std::array<int32_t, 15> kTextTypes = {61,  62,  79,  80,  81,  161, 163, 164,
                                                165, 166, 167, 168, 169, 170, 171};
// wav, mp3, ape, mid, ra, wma, au, aif, mmf.
constexpr std::array<int32_t, 9> kAudioTypes = {53, 54, 56, 57, 58, 59, 105, 106, 107};
// The Excel types 38 and 87 are left out, so IsPreviewableType is false for them; the dialog's
// render names them separately.
constexpr std::array<int32_t, 5> kDocumentTypes = {36, 37, 40, 89, 90};

}  // namespace

bool IsImagePreviewType(int32_t type) {
    return InTable(type, kImageTypes);
}
bool IsVideoPreviewType(int32_t type) {
    return InTable(type, kVideoTypes);
}
bool IsAudioPreviewType(int32_t type) {
    return InTable(type, kAudioTypes);
}
bool IsTextPreviewType(int32_t type) {
    return InTable(type, kTextTypes);
}
bool IsDocumentPreviewType(int32_t type) {
    return InTable(type, kDocumentTypes);
}

// Sound is not asked about, as there is no picture to make: type 54 is audio and gives false here.
bool IsPreviewableType(int32_t type) {
    return IsImagePreviewType(type) || IsTextPreviewType(type) || IsDocumentPreviewType(type) ||
           IsVideoPreviewType(type);
}
