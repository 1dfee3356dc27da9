/*
 * Joins and splits paths as text alone, without consulting the file system.
 */
#include "common/PathJoin.h"

std::wstring JoinPath(const std::wstring& a, const std::wstring& b) {
    if (b.empty()) return a;
    if (a.empty()) return b;
    std::wstring result = a;
    // Just one separator is dropped: "a//" and "b" give "a//b", "/" and "b" give "/b".
    if (result.back() == kPathSeparator) result.pop_back();
    if (b.front() != kPathSeparator) result += kPathSeparator;
    result += b;
    return result;
}

std::wstring JoinPathsEnd(const std::wstring& a) {
    return JoinPath(a, std::wstring());
}

std::wstring GetParentDirectory(const std::wstring& path) {
    // "/a" gives an empty string, "a/b/" gives "a/b".
    const size_t last = path.rfind(kPathSeparator);
    if (last == std::wstring::npos) return std::wstring();
    return path.substr(0, last);
}
