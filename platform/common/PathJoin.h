#pragma once
// Joining folder and file names into host paths. Host paths are POSIX paths, so "/" is the one
// separator these helpers look at; any other character, "\" included, is an ordinary character.

#include <string>

inline constexpr wchar_t kPathSeparator = L'/';

// a, one separator, b. An empty part gives the other unchanged; one trailing separator of a is
// dropped, and no separator is added when b begins with one.
std::wstring JoinPath(const std::wstring& a, const std::wstring& b);
// The end of a JoinPaths chain: a itself.
std::wstring JoinPathsEnd(const std::wstring& a);

// JoinPath over two or more parts, joined from the right.
template <typename... Rest>
std::wstring JoinPaths(const std::wstring& a, const std::wstring& b, const Rest&... rest) {
    if constexpr (sizeof...(rest) == 0) {
        return JoinPath(a, JoinPathsEnd(b));
    } else {
        return JoinPath(a, JoinPaths(b, rest...));
    }
}

// The text before the last separator; empty when the path holds none.
std::wstring GetParentDirectory(const std::wstring& path);
