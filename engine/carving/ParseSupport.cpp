// The helpers every file-type parser shares: copying a range of the candidate file out of the data in
// hand, building the metadata record of a document or picture, and turning a parser into its item.

#include <algorithm>
#include <cstring>
#include <string>

#include "carving/IParseFile.h"
#include "core/CarvedFileInfo.h"

namespace belkor {

ParseStatus LocateFileRange(const FileRange& range, uint64_t dataFirstLba, const uint8_t* data,
                            uint32_t dataBytes, const uint8_t** bytes, uint64_t window[2]) {
    const uint64_t n = range.length;
    if (!bytes || n == 0 || n > kMaxFileRangeBytes) return kParseInvalid;

    // Sectors of the range: s holds its first byte, x the byte just past it, e its last byte. A range
    // whose sectors cannot be numbered lies beyond any device.
    const uint64_t o = range.offset;
    if (o > UINT64_MAX - n) return kParseInvalid;
    const uint64_t F = range.firstLba;
    if (F > UINT64_MAX - (o + n) / 512) return kParseInvalid;
    const uint64_t s = F + o / 512;
    const uint64_t x = F + (o + n) / 512;
    const uint64_t e = (o + n) % 512 == 0 ? x - 1 : x;

    // The data holds the sectors [D, end); without a data pointer it holds none.
    const uint64_t D = dataFirstLba;
    const uint64_t held = data ? dataBytes / 512 : 0;
    const uint64_t end = D + std::min<uint64_t>(held, UINT64_MAX - D);

    if (e < D) return kParseInvalid;  // the range ends before the data
    if (s >= end && s - end >= kMaxFileRangeAheadSectors) return kParseInvalid;  // more than 64 GiB ahead
    if (s >= D && e < end) {
        *bytes = data + (s - D) * 512 + o % 512;
        return kParseDataReady;
    }
    if (window) {
        window[0] = s;
        window[1] = x;
    }
    return kParseNeedMore;
}

ParseStatus LocateFileStart(IParseFile& parser, uint32_t bytes, uint64_t dataFirstLba, const uint8_t* data,
                            uint32_t dataBytes, const uint8_t** file) {
    const uint64_t firstLba = parser.m_nFirstLba;
    if (file && data && firstLba >= dataFirstLba && firstLba - dataFirstLba < dataBytes / 512) {
        const uint64_t offset = (firstLba - dataFirstLba) * 512;
        if (dataBytes - offset >= bytes) {
            *file = data + offset;
            return kParseDataReady;
        }
    }
    uint64_t window[2] = {parser.m_nWantFirstLba, parser.m_nWantLastLba};
    const ParseStatus located =
        LocateFileRange(FileRange{firstLba, 0, bytes}, dataFirstLba, data, dataBytes, file, window);
    parser.m_nWantFirstLba = window[0];
    parser.m_nWantLastLba = window[1];
    return located;
}

ParseStatus CopyFileRange(const FileRange& range, uint64_t dataFirstLba, const uint8_t* data,
                          uint32_t dataBytes, uint8_t* dest, uint64_t window[2]) {
    if (!dest) return kParseInvalid;
    const uint8_t* bytes = nullptr;
    const ParseStatus status = LocateFileRange(range, dataFirstLba, data, dataBytes, &bytes, window);
    if (status == kParseDataReady) std::memcpy(dest, bytes, range.length);
    return status;
}

namespace {

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

std::wstring Trim(const std::wstring& text) {
    size_t first = 0, last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Writes the text as UTF-16 into a field of `units` code units, at most units - 1 of them and a NUL
// after; a text too long is cut, never in the middle of a surrogate pair. A wide character that is no
// Unicode scalar value becomes U+FFFD.
template <size_t units>
void PutField(char16_t (&field)[units], const std::wstring& text) {
    size_t at = 0;
    for (wchar_t wc : text) {
        if (wc == 0) break;  // the field is read up to its first NUL
        uint32_t c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x10000) {
            if (at + 1 >= units) break;
            field[at++] = static_cast<char16_t>(c);
        } else {
            if (at + 2 >= units) break;
            c -= 0x10000;
            field[at++] = static_cast<char16_t>(0xD800 + (c >> 10));
            field[at++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
    }
    field[at] = 0;
}

}  // namespace

std::shared_ptr<const _FILE_CREATE_INFO> MakeFileCreateInfo(std::wstring author, std::wstring modifier,
                                                            std::wstring text, std::wstring date) {
    author = Trim(author);
    modifier = Trim(modifier);
    text = Trim(text);
    date = Trim(date);
    if (author.empty()) {
        if (modifier.empty() && text.empty() && date.empty()) return nullptr;
        author = modifier;
    }
    // A date is kept as its first ten characters (2021:03:04 of 2021:03:04 10:11:12).
    if (date.size() > 10) date.resize(10);

    auto info = std::make_shared<_FILE_CREATE_INFO>();  // zeroed, with its count in one allocation
    PutField(info->Author, author);
    PutField(info->Modifier, modifier);
    PutField(info->Text, text);
    PutField(info->Date, date);
    return info;
}

ScanItem MakeScanItem(const IParseFile& parser) {
    ScanItem item;
    item.kind = kItemCarvedFile;
    item.status = static_cast<uint8_t>(parser.m_nStatus);
    item.lba = parser.m_nFirstLba;
    item.size = parser.m_nSize;
    item.code = parser.m_nTypeId;
    if (parser.m_pCreateInfo) item.detail = std::make_shared<CarvedFileInfo>(*parser.m_pCreateInfo);
    return item;
}

}  // namespace belkor
