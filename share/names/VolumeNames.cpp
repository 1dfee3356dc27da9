/*
 * Recognizes the program's fixed source-language names and builds their translated forms for
 * display and for searching. A name is tried as a whole known name, then as a local disk with a
 * suffix, then as a numbered deleted partition. TranslatePath and TranslateDiskName apply this to
 * path components and drive names, and LocalizedNameMatcher uses the same parsers on words it
 * looked up once at construction.
 */
#include "names/VolumeNames.h"

#include <cwctype>
#include <optional>

namespace {

constexpr const wchar_t* kLocalDisk = L"本地磁盘";
constexpr const wchar_t* kDeletedPrefix = L"已删除的分区";
constexpr const wchar_t* kDeletedPattern = L"已删除的分区%u";

// The engine's special folders, categories and scan stages, then the display categories.
constexpr const wchar_t* kKnownNames[] = {
    L"路径丢失的文件",
    L"丢失的文件",
    L"回收站",
    L"重构的文件",
    L"视频文件",
    L"其他图片",
    L"其他音频",
    L"压缩",
    L"邮件",
    L"未知",
    L"其他类型",
    L"收集扫描结果",
    L"补齐文件大小",
    L"整理文件头分区",
    L"解析残留逻辑分区",
    L"恢复残缺文件系统",
    L"过滤无效分区",
    L"恢复视频碎片",
    L"修复非法文件名",
    L"挂载 NTFS INDX 文件",
    L"图片",
    L"文档",
    L"视频",
    L"音频",
    L"压缩",
    L"邮件",
    L"其他",
};

// Names of kinds of devices, which only drive and tile names carry.
constexpr const wchar_t* kDeviceKindNames[] = {L"未分配空间", L"可移动磁盘", L"网络驱动器",    L"光盘驱动器",
                                               L"虚拟磁盘",   L"未知设备",   L"需要授权的磁盘"};

bool IsKnownName(const std::wstring& text) {
    for (const wchar_t* name : kKnownNames)
        if (text == name) return true;
    return false;
}

// The rest of a "本地磁盘" name after its first word: nothing, or blanks and tabs then "(" and anything.
std::optional<std::wstring> LocalDiskRest(const std::wstring& text) {
    const std::wstring prefix = kLocalDisk;
    if (text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::wstring rest = text.substr(prefix.size());
    const size_t open = rest.find_first_not_of(L" \t");
    // The suffix is returned with its blanks, so that the caller can append it unchanged. "本地磁盘
    // (C:)" gives " (C:)", while "本地磁盘2" or a name with only trailing blanks is refused.
    if (rest.empty() || (open != std::wstring::npos && rest[open] == L'(')) return rest;
    return std::nullopt;
}

// The number of a deleted-partition name: the prefix and one or more digits, nothing else, a value
// of 32 bits above 0.
std::optional<uint32_t> DeletedPartitionNumber(const std::wstring& text) {
    const std::wstring prefix = kDeletedPrefix;
    // The bare prefix without a digit is not a numbered name.
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    uint64_t n = 0;
    for (size_t i = prefix.size(); i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(text[i] - L'0');
        // Checked after each digit, so n is below 2^32 before the next multiplication and the
        // 64-bit value cannot overflow, however many digits follow.
        if (n > 0xFFFFFFFFu) return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    return static_cast<uint32_t>(n);
}

// The pattern with its "%u" replaced by the number; a pattern from a language pack is text, never a
// format string handed to printf.
std::wstring WithNumber(const std::wstring& pattern, uint32_t n) {
    std::wstring out = pattern;
    // Only the first "%u" is replaced; a pattern without one comes back without the number.
    const size_t at = out.find(L"%u");
    if (at != std::wstring::npos) out.replace(at, 2, std::to_wstring(n));
    return out;
}

std::wstring LowerWide(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// Only the candidate is lowered here. The query must already be in lower case, or its capitals
// never match.
bool ContainsQuery(const std::wstring& candidate, const std::wstring& query) {
    return LowerWide(candidate).find(query) != std::wstring::npos;
}

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

}  // namespace

std::wstring TranslateVolumeName(const std::wstring& text, TextWords words) {
    if (text.empty()) return {};
    if (IsKnownName(text)) {
        // An empty translation is not shown; the name then falls through and comes back in its
        // source form.
        std::wstring translated = words(text);
        if (!translated.empty()) return translated;
    }
    if (const auto rest = LocalDiskRest(text)) return words(kLocalDisk) + *rest;
    // The number is printed anew from its value, so leading zeros go: "已删除的分区007" is shown with 7.
    if (const auto n = DeletedPartitionNumber(text)) return WithNumber(words(kDeletedPattern), *n);
    return text;
}

std::wstring TranslatePath(const std::wstring& path, TextWords words) {
    std::wstring out;
    size_t i = 0;
    while (i < path.size()) {
        // Cuts the path into alternating runs of separators and of other characters. Separator
        // runs are copied as they are, so doubled or mixed slashes survive; each run between them
        // is translated by itself.
        const bool separators = IsSeparator(path[i]);
        size_t end = i;
        while (end < path.size() && IsSeparator(path[end]) == separators) ++end;
        const std::wstring piece = path.substr(i, end - i);
        out += separators ? piece : TranslateVolumeName(piece, words);
        i = end;
    }
    return out;
}

std::wstring TranslateDiskName(const std::wstring& name, TextWords words) {
    const size_t first = name.find_first_not_of(L' ');
    // A name that is empty or all blanks has nothing to trim and comes back as it is.
    if (first == std::wstring::npos) return name;
    const std::wstring trimmed = name.substr(first, name.find_last_not_of(L' ') - first + 1);
    std::wstring translated = TranslateVolumeName(trimmed, words);
    // An unchanged text means either no volume name or a translation equal to its source. Both may
    // go on to the device kinds, since the fallback is the same trimmed text.
    if (translated != trimmed) return translated;
    for (const wchar_t* kind : kDeviceKindNames)
        if (trimmed == kind) return words(trimmed);
    return trimmed;
}

LocalizedNameMatcher::LocalizedNameMatcher(bool build, TextWords words) {
    if (!build) return;
    // Some names are in the list twice; emplace keeps the first entry and ignores the second.
    // Translations are stored lowered, so Matches need not lower them for every name it tests.
    for (const wchar_t* name : kKnownNames) m_translations.emplace(name, LowerWide(words(name)));
    m_translations.emplace(kLocalDisk, LowerWide(words(kLocalDisk)));
    // Kept in its original case: the number is filled in first, and ContainsQuery lowers the
    // result.
    m_deletedPattern = words(kDeletedPattern);
    m_localDisk = kLocalDisk;
    m_localDiskTranslated = words(kLocalDisk);
}

bool LocalizedNameMatcher::Matches(const std::wstring& name, const std::wstring& query) const {
    if (name.empty() || query.empty()) return false;
    // A known name whose translation lacks the query is not refused yet, as the forms below are
    // still tried.
    if (const auto it = m_translations.find(name);
        it != m_translations.end() && it->second.find(query) != std::wstring::npos)
        return true;
    // m_localDisk is empty in an unbuilt matcher. Without this test the suffix alone would be
    // searched, and "本地磁盘 (C:NTFS)" would match "ntfs" with no translations loaded.
    if (const auto rest = LocalDiskRest(name); rest && !m_localDisk.empty())
        return ContainsQuery(m_localDiskTranslated + *rest, query);
    if (const auto n = DeletedPartitionNumber(name); n && !m_deletedPattern.empty())
        return ContainsQuery(WithNumber(m_deletedPattern, *n), query);
    return false;
}
