/*
 * Takes Windows-form path texts apart, compares them and rebuilds them. Most of the work is on the
 * text alone; IsFolderOnDisk asks the file system, so GetPathDirectory, ExtensionOf and SplitPath
 * can answer differently for the same text once a folder exists. GetFullPath is the base for the
 * larger operations: SplitPath and PathAppendName make a name absolute through it first, and
 * ReplaceExtension builds on SplitPath. No state is kept between calls.
 */
#include "PathHelpers.h"

#include <unistd.h>
#include <wctype.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "path/HostPath.h"
#include "text/StringHelpers.h"
#include "text/TextConvert.h"

namespace {

bool IsSep(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The error_code overload makes a failed lookup count as "no folder" instead of throwing. A path
// without a host form is not looked up.
bool IsFolderOnDisk(const std::wstring& path) {
    const std::string host = HostPathOf(path);
    std::error_code ec;
    return !host.empty() && std::filesystem::is_directory(host, ec);
}

// The length of the root of a backslash path: "C:\" 3, "C:" 2, "\\srv\share\" up to the share, "\" 1.
size_t RootLength(const std::wstring& p) {
    if (p.size() >= 2 && p[1] == L':') return p.size() >= 3 && p[2] == L'\\' ? 3 : 2;
    if (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\') {
        size_t at = p.find(L'\\', 2);
        // For "\\srv\share\x" the first search stops at index 5 and the second at index 11, so the
        // root is 12 characters long. Without a separator after the share, the whole text is the
        // root.
        if (at == std::wstring::npos) return p.size();
        at = p.find(L'\\', at + 1);
        return at == std::wstring::npos ? p.size() : at + 1;
    }
    if (!p.empty() && p[0] == L'\\') return 1;
    return 0;
}

}  // namespace

void ToBackslashPath(std::wstring& path) {
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
}

std::wstring ToBackslashPathCopy(const std::wstring& path) {
    std::wstring copy = path;
    ToBackslashPath(copy);
    return copy;
}

bool ToBackslashPathInPlace(std::wstring& path) {
    ToBackslashPath(path);
    return true;
}

std::wstring ToSlashPathCopy(const std::wstring& path) {
    std::wstring copy = path;
    // rfind with position 0 tests only the start of the text. The pair kept here lets "\\srv\a"
    // become "\\srv/a", still recognisable as a network path.
    const size_t keep = copy.rfind(L"\\\\", 0) == 0 ? 2 : 0;
    for (size_t i = keep; i < copy.size(); ++i)
        if (copy[i] == L'\\') copy[i] = L'/';
    return copy;
}

std::wstring RemoveTrailingSeparator(const std::wstring& path) {
    // Only one separator goes, so a root loses its own as well: "C:\" becomes "C:".
    if (!path.empty() && IsSep(path.back())) return path.substr(0, path.size() - 1);
    return path;
}

void AddTrailingSlash(std::wstring& path) {
    // An empty text is left alone, since a lone separator would turn "no path" into a root.
    if (!path.empty() && !IsSep(path.back())) path.push_back(L'/');
}

void AddTrailingBackslash(std::wstring& path) {
    AddTrailingSlash(path);
    ToBackslashPath(path);
}

void NormalizePathInPlace(std::wstring& path) {
    ToBackslashPath(path);
    path = ChangeCaseW(path, true);
    path = RemoveTrailingSeparator(path);
}

std::wstring NormalizedPath(const std::wstring& path) {
    std::wstring copy = path;
    NormalizePathInPlace(copy);
    return copy;
}

// Compares text only: "C:\A\" and "c:/a" both become "c:\a" and match, but "." and ".." are not
// resolved. A lone "\" normalises to nothing and so matches nothing, itself included.
bool IsSamePath(const std::wstring& a, const std::wstring& b) {
    const std::wstring na = NormalizedPath(a), nb = NormalizedPath(b);
    return !na.empty() && !nb.empty() && na == nb;
}

bool GetFullPath(const std::wstring& name, std::wstring& out) {
    out.clear();
    // Going through c_str() ends the name at its first NUL.
    std::wstring p = ToBackslashPathCopy(name.c_str());
    // The prefix must go before RootLength runs, which would otherwise take its two backslashes
    // for a network share.
    if (p.rfind(L"\\\\?\\", 0) == 0) p.erase(0, 4);
    if (p.empty()) return false;
    size_t root = RootLength(p);
    if (root == 2) {
        // "X:name": taken from the drive's root.
        p.insert(2, L"\\");
    } else if (root == 0) {
        // Relative: taken from the current folder.
        const std::wstring cwd = WindowsPathOf(std::string());
        if (cwd.empty()) return false;
        // The separator is stripped first because the current folder may be a root that already
        // ends in one.
        p = RemoveTrailingSeparator(cwd) + L"\\" + p;
    } else if (root == 1) {
        // Rooted without a drive: a host path, on whichever volume holds it.
        std::wstring drive = WindowsPathOf(HostPathOf(p));
        if (drive.empty()) return false;
        p = drive;
    }
    // Measured again because the branches above may have put a drive in front: "a\b" had root 0,
    // "C:\cur\a\b" has 3.
    root = RootLength(p);
    std::vector<std::wstring> parts, kept;
    SplitString(p.substr(root), L"\\", parts);
    for (const auto& part : parts) {
        if (part.empty() || part == L".") continue;
        if (part == L"..") {
            // Climbing above the root is a failure, not a stop at the root: "C:\a\..\.." is
            // refused.
            if (kept.empty()) return false;
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::wstring full = p.substr(0, root);
    if (!full.empty() && !IsSep(full.back()) && !kept.empty()) full.push_back(L'\\');
    for (size_t i = 0; i < kept.size(); ++i) full += (i ? L"\\" : L"") + kept[i];
    // A trailing separator in the name survives, so "C:/a/./b//" gives "C:\a\b\". When no part is
    // left, the root stands as it is.
    if (!name.empty() && IsSep(name.back()) && !kept.empty()) full.push_back(L'\\');
    out = full;
    return true;
}

std::wstring GetPathDirectory(const std::wstring& path) {
    std::wstring copy = ToBackslashPathCopy(path);
    if (copy.size() < 4 || IsFolderOnDisk(copy)) return copy;
    const size_t root = RootLength(copy);
    const size_t at = copy.rfind(L'\\');
    if (at == std::wstring::npos) return std::wstring();
    // The larger of the two positions keeps the root whole: for "C:\b.txt" the last backslash is
    // at 2 but the root is 3 long, giving "C:\" and not "C:".
    std::wstring rest = copy.substr(0, std::max(at, root));
    // Nothing was cut off, as with "\\srv\share", which is all root, so there is no containing
    // folder to name.
    if (rest == copy) return std::wstring();
    AddTrailingBackslash(rest);
    return rest;
}

std::wstring ParentFolderOf(const std::wstring& path) {
    if (path.empty()) return std::wstring();
    std::wstring copy = RemoveTrailingSeparator(path);
    size_t at = copy.rfind(L'\\');
    if (at == std::wstring::npos) at = copy.rfind(L'/');
    // "C:\a\b\" is cut to "C:\a" and ends as "C:\a\". For "C:\" nothing is left to cut, and the
    // root comes back as its own parent.
    if (at != std::wstring::npos) copy.resize(at);
    copy.push_back(L'\\');
    ToBackslashPath(copy);
    return copy;
}

std::wstring FileNameOf(const std::wstring& path) {
    const std::wstring body = RemoveTrailingSeparator(path);
    const size_t at = body.find_last_of(L"\\/");
    // The position is found in the trimmed body but the cut is made in path, so "C:\a\b\" gives
    // "b\".
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

std::wstring ExtensionOf(const std::wstring& path) {
    if (path.empty() || IsFolderOnDisk(path)) return std::wstring();
    size_t dot = std::wstring::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        // A separator or a blank discards the dot seen so far: "my file.txt" gives ".txt", while
        // "notes.v1 final" has no extension.
        if (IsSep(path[i]) || path[i] == L' ') {
            dot = std::wstring::npos;
        } else if (path[i] == L'.') {
            dot = i;
        }
    }
    return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

bool SplitPath(const wchar_t* name, std::wstring& drive, std::wstring& folder, std::wstring& fileName,
               std::wstring& extension, std::wstring& lastFolder, std::wstring& driveAndFolder) {
    drive.clear(), folder.clear(), fileName.clear(), extension.clear(), lastFolder.clear(),
        driveAndFolder.clear();
    std::wstring work;
    // A null name skips the call and succeeds with all outputs empty.
    if (name && !GetFullPath(name, work)) return false;
    // The added separator puts an existing folder's own name into the folder part; without it the
    // last component would be taken for a file name.
    if (!work.empty() && IsFolderOnDisk(work)) AddTrailingBackslash(work);

    std::wstring d, dir, fname, ext;
    size_t at = 0;
    // "C:\a\b\c.txt" splits into "C:", "\a\b\" and the tail "c.txt", which the last dot divides
    // into "c" and ".txt".
    if (work.size() >= 2 && work[1] == L':') d = work.substr(0, 2), at = 2;
    const size_t lastSep = work.find_last_of(L"\\/");
    if (lastSep != std::wstring::npos && lastSep >= at)
        dir = work.substr(at, lastSep + 1 - at), at = lastSep + 1;
    const std::wstring tail = work.substr(at);
    const size_t dot = tail.rfind(L'.');
    fname = dot == std::wstring::npos ? tail : tail.substr(0, dot);
    ext = dot == std::wstring::npos ? std::wstring() : tail.substr(dot);
    if (dir.size() >= 256 || fname.size() >= 256 || ext.size() >= 256) return false;

    AddTrailingBackslash(d);
    AddTrailingBackslash(dir);
    if (!dir.empty()) {
        // With a drive, the leading backslash moves over to it: "C:\" and "a\b\" join without
        // doubling. A network path keeps its leading pair, which is part of its root.
        if (work.size() >= 2 && work[0] != L'\\' && work[1] != L'\\')
            while (!dir.empty() && dir[0] == L'\\') dir.erase(0, 1);
        std::vector<std::wstring> pieces;
        SplitString(dir, L"\\", pieces);
        for (const auto& piece : pieces)
            if (!piece.empty()) lastFolder = piece;
    }
    drive = d, folder = dir, fileName = fname, extension = ext;
    driveAndFolder = drive + folder;
    return true;
}

std::wstring ReplaceExtension(const std::wstring& path, const std::wstring& suffix) {
    std::wstring drive, folder, name, ext, last, driveAndFolder;
    if (!SplitPath(path.c_str(), drive, folder, name, ext, last, driveAndFolder)) return std::wstring();
    // The suffix is joined on as given, so it must bring its own dot: "C:\a\b.txt" with ".bak"
    // gives "C:\a\b.bak".
    return driveAndFolder + name + suffix;
}

bool PathAppendName(std::wstring path, const std::wstring& name, int kind, std::wstring& out) {
    out.clear();
    try {
        while (!path.empty() && path.back() == L'\\') path.pop_back();
        while (!path.empty() && path.back() == L'/') path.pop_back();
        std::wstring full;
        // Thrown only to reach the handler below, which turns every failure into the text in out.
        if (!GetFullPath(path, full)) throw std::runtime_error("cannot make the path absolute");
        const size_t at = full.rfind(L'\\');
        const std::wstring parent = at == std::wstring::npos ? std::wstring() : full.substr(0, at);
        // Only the last component goes through boost, in UTF-8. Its last dot starts the extension,
        // so "a.tar.gz" with "_1" and kind 1 becomes "a.tar_1.gz".
        const boost::filesystem::path leaf(WideToUtf8(full.substr(at == std::wstring::npos ? 0 : at + 1)));
        const std::wstring stem = Utf8ToWideString(leaf.stem().string());
        const std::wstring ext = Utf8ToWideString(leaf.extension().string());
        std::wstring newStem;
        switch (kind) {
            case 0:
                newStem = name + stem;
                break;
            case 1:
                newStem = stem + name;
                break;
            case 2:
                newStem = name + stem + name;
                break;
            default:
                throw std::runtime_error("未知路径操作类型:" + std::to_string(kind));
        }
        std::wstring result = parent + L"\\" + newStem + ext;
        for (wchar_t& c : result)
            if (c == L'\\') c = L'/';
        out = result;
        return true;
    } catch (const std::exception& e) {
        out = L"PathAppendName->" + ExceptionTextW(e);
        return false;
    }
}
