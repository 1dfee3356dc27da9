#pragma once
// The names of partitions, special folders, categories and scan stages travel through the program in
// their source language ("本地磁盘", "已删除的分区3", "丢失的文件" ...); these functions give them in
// the user's language when they are shown, and let a search match the translated forms. They take their
// words from the toolkit's translator (TranslateText), or from `words` where a caller has none of its own
// (the scan driver's English), and run on their caller's thread.

#include <string>
#include <unordered_map>

#include "names/TranslateText.h"

// The words of one language for the program's source texts, as TranslateText gives them.
using TextWords = std::wstring (*)(const std::wstring& source);

// The display text of a name: a known name translated, "本地磁盘 (C:NTFS)" with its first word
// translated, "已删除的分区n" through the translated pattern; anything else as it is.
std::wstring TranslateVolumeName(const std::wstring& text, TextWords words = TranslateText);
// Each component of a path (between "\" and "/") through TranslateVolumeName; separators kept.
std::wstring TranslatePath(const std::wstring& path, TextWords words = TranslateText);
// The display text of a tile's or a drive's name: blanks trimmed, then a volume name or a device-kind
// name ("可移动磁盘" ...) translated.
std::wstring TranslateDiskName(const std::wstring& name, TextWords words = TranslateText);

// Whether a translated form of a name contains a search query (expected in lower case). Built from
// the current language; an unbuilt matcher (build false) has no translations and matches nothing.
class LocalizedNameMatcher {
public:
    explicit LocalizedNameMatcher(bool build = true, TextWords words = TranslateText);
    bool Matches(const std::wstring& name, const std::wstring& query) const;

private:
    std::unordered_map<std::wstring, std::wstring> m_translations;  // source -> translation, lower case
    std::wstring m_deletedPattern;                                  // "已删除的分区%u" translated
    std::wstring m_localDisk;                                       // "本地磁盘", when built
    std::wstring m_localDiskTranslated;
};
