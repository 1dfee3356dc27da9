/*
 * Translates a pattern, then copies it in one left-to-right pass, putting the next value in place
 * of each directive.
 */
#include "app/recovery/RecoveryText.h"

#include "names/TranslateText.h"

std::wstring TranslatedPattern(const std::wstring& source, std::initializer_list<std::wstring> values) {
    return FillPattern(TranslateText(source), values);
}

std::wstring FillPattern(const std::wstring& pattern, std::initializer_list<std::wstring> values) {
    std::wstring out;
    auto next = values.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != L'%' || i + 1 == pattern.size()) {
            out.push_back(pattern[i]);
            continue;
        }
        if (pattern[i + 1] == L'%') {
            out.push_back(L'%');
            ++i;
            continue;
        }
        // For "%llu" at i = 0, end passes both 'l's and stops at 3, on the 'u'.
        size_t end = i + 1;
        while (end < pattern.size() && pattern[end] == L'l') ++end;
        const bool directive =
            end < pattern.size() && std::wstring(L"ducs").find(pattern[end]) != std::wstring::npos;
        // Only the percent sign is copied here and the rest follows as ordinary text, so "%5d"
        // comes out whole and uses up no value.
        if (!directive || next == values.end()) {
            out.push_back(pattern[i]);
            continue;
        }
        // Values go straight to the output, which is not scanned, so a "%s" inside a folder's name
        // stays as it is.
        out += *next++;
        i = end;
    }
    return out;
}
