/*
 * Orders dotted version texts by splitting each into digit strings and comparing these pairwise
 * from the left until one pair differs. The numbers stay text throughout, so their length can't
 * overflow an integer. A text that doesn't split makes the comparison nullopt, which
 * IsNewerVersion turns into false.
 */
#include "app/online/update/UpdateVersion.h"

#include <vector>

namespace {

// The numbers of a version without their leading zeros; nullopt when it is none.
std::optional<std::vector<std::wstring>> SplitVersion(const std::wstring& text) {
    std::vector<std::wstring> parts(1);
    for (wchar_t c : text) {
        if (c == L'.') {
            if (parts.back().empty()) return std::nullopt;
            parts.emplace_back();
        } else if (c >= L'0' && c <= L'9') {
            parts.back() += c;
        } else {
            return std::nullopt;
        }
    }
    if (parts.back().empty()) return std::nullopt;
    // A part of zeros only becomes empty, while "010" becomes "10".
    for (std::wstring& part : parts) part.erase(0, std::min(part.find_first_not_of(L'0'), part.size()));
    return parts;
}

// Numbers of any length compare by their length first, then digit by digit.
int CompareNumbers(const std::wstring& a, const std::wstring& b) {
    // Right only because SplitVersion stripped the leading zeros: "10" is longer than "9" and so
    // larger.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<int> CompareVersions(const std::wstring& a, const std::wstring& b) {
    const auto left = SplitVersion(a);
    const auto right = SplitVersion(b);
    if (!left || !right) return std::nullopt;
    const size_t count = std::max(left->size(), right->size());
    for (size_t i = 0; i < count; ++i) {
        // Empty is how SplitVersion leaves a 0, so 2.1 equals 2.1.0.
        const std::wstring zero;
        const int order =
            CompareNumbers(i < left->size() ? (*left)[i] : zero, i < right->size() ? (*right)[i] : zero);
        if (order != 0) return order;
    }
    return 0;
}

bool IsNewerVersion(const std::wstring& candidate, const std::wstring& current) {
    const auto order = CompareVersions(candidate, current);
    return order && *order > 0;
}
