// Program versions as the update service and the account component write them: numbers separated by
// dots ("9.5.10", or one number such as "959"). They compare number by number, so 2.0.10 is newer than
// 2.0.9; a missing number counts as 0 (2.1 equals 2.1.0).
#pragma once

#include <optional>
#include <string>

// Negative, 0 or positive as `a` is older than, equal to or newer than `b`; nullopt when either is
// empty or holds anything but digits and single dots between them.
std::optional<int> CompareVersions(const std::wstring& a, const std::wstring& b);

// True only when both are versions and `candidate` is the newer.
bool IsNewerVersion(const std::wstring& candidate, const std::wstring& current);
