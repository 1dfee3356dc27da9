#pragma once
// Helpers over Windows-form path texts: separators, trailing separators, comparison, splitting, the
// folder of a path and sibling names. A separator is "\" or "/". Results that name a folder end with
// "\" unless said otherwise. Only the functions that say so look at the disk (through HostPath.h).

#include <string>

// Every "/" becomes "\".
void ToBackslashPath(std::wstring& path);
std::wstring ToBackslashPathCopy(const std::wstring& path);
bool ToBackslashPathInPlace(std::wstring& path);
// Every "\" becomes "/", except a leading pair of backslashes (a network path).
std::wstring ToSlashPathCopy(const std::wstring& path);
// Without one trailing separator.
std::wstring RemoveTrailingSeparator(const std::wstring& path);
void AddTrailingSlash(std::wstring& path);
// AddTrailingSlash, then ToBackslashPath. An empty text stays empty.
void AddTrailingBackslash(std::wstring& path);
// Backslashes, lower case, one trailing separator removed.
void NormalizePathInPlace(std::wstring& path);
std::wstring NormalizedPath(const std::wstring& path);
// Both non-empty and equal once normalised.
bool IsSamePath(const std::wstring& a, const std::wstring& b);

// The full Windows form of a name: relative names are taken from the current folder, "." and ".."
// are resolved, "/" becomes "\" and repeated separators collapse. False (out emptied) for an empty
// name, a name that climbs above its root, or when the current folder cannot be read.
bool GetFullPath(const std::wstring& name, std::wstring& out);
// The folder of a path ending in "\"; a folder on disk or a text shorter than 4 characters comes back
// as it is; a bare name gives an empty text.
std::wstring GetPathDirectory(const std::wstring& path);
// The parent of a path with one trailing separator ignored, ending in "\"; a bare name gives the
// name followed by "\".
std::wstring ParentFolderOf(const std::wstring& path);
// The last component (a trailing separator stays with it).
std::wstring FileNameOf(const std::wstring& path);
// The extension with its dot; empty for a folder on disk, an empty path or a name without one.
std::wstring ExtensionOf(const std::wstring& path);
// Splits the full path of name. drive "C:\" (empty for a network path), folder "a\b\" (a network
// path keeps its whole folder), file name without extension, extension with its dot, the last folder
// name, and drive and folder together. False when a folder part is 256 characters or longer.
bool SplitPath(const wchar_t* name, std::wstring& drive, std::wstring& folder, std::wstring& fileName,
               std::wstring& extension, std::wstring& lastFolder, std::wstring& driveAndFolder);
// drive-and-folder + file name + suffix; empty when SplitPath fails.
std::wstring ReplaceExtension(const std::wstring& path, const std::wstring& suffix);
// The path of a sibling whose stem carries name: kind 0 before the stem, 1 after it, 2 on both sides.
// out is in the generic form with "/" separators (C:\a\b.txt, "_1", 1 gives C:/a/b_1.txt). On failure
// out is "PathAppendName->" and the reason, and the result is false.
bool PathAppendName(std::wstring path, const std::wstring& name, int kind, std::wstring& out);
