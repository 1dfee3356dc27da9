/*
 * Creates, empties and removes folder trees, cuts paths into parent and name, and probes whether a
 * folder accepts new files. The path functions work on the text alone; the others turn it into a
 * host path first and treat an empty result as failure. The creating functions all end in
 * CreateDirectoryTree, and the deleting ones in EmptyFolder, which walks down through open folder
 * handles instead of rebuilt paths. Success is mostly judged by the state on disk afterwards, not
 * by the codes of single steps.
 */
#include "FolderHelpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>

#include "file/FileAccess.h"
#include "path/HostPath.h"
#include "path/PathHelpers.h"
#include "text/TextConvert.h"
#include "text/TimeText.h"

namespace fs = std::filesystem;

namespace {

bool IsSep(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// stat follows links, so a link to a folder counts as a folder here.
bool IsHostDir(const std::string& host) {
    struct stat st {};
    return !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Deep enough for any real tree; the walk never follows links, so it cannot loop.
constexpr int kMaxDepth = 512;

// Empties the folder open as dirFd; entries whose names match pattern (all when null).
bool EmptyFolder(int dirFd, const char* pattern, bool removeFolders, int depth) {
    // On success the stream owns dirFd and closedir closes it; on failure it still has to be
    // closed here.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    bool all = true;
    while (dirent* e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        // With flags 0 the match is case-sensitive, and "*" also matches names that start with a
        // dot.
        if (pattern && ::fnmatch(pattern, e->d_name, 0) != 0) continue;
        struct stat st {};
        // A link is reported as a link, even one to a folder, and so goes to the plain unlink
        // below.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            all = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if the entry has been replaced by a link since the
            // check above.
            const int child =
                ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || depth >= kMaxDepth) {
                if (child >= 0) ::close(child);
                all = false;
                continue;
            }
            // The pattern selects only at the top level: a matching subfolder is emptied
            // completely. Without removeFolders its files go too, and only the empty folders
            // remain.
            all &= EmptyFolder(child, nullptr, removeFolders, depth + 1);
            if (removeFolders && ::unlinkat(::dirfd(dir), e->d_name, AT_REMOVEDIR) != 0) all = false;
        } else if (::unlinkat(::dirfd(dir), e->d_name, 0) != 0) {
            all = false;
        }
    }
    ::closedir(dir);
    return all;
}

}  // namespace

int CreateDirectoryTree(const wchar_t* path) {
    if (!path) return 22;
    const std::string host = HostPathOf(path);
    if (host.empty()) return -1;
    if (IsHostDir(host)) return 0;
    std::error_code ec;
    fs::create_directories(host, ec);
    // The error code is ignored because the folder may have been made by another process
    // meanwhile; what counts is that it is there now.
    return IsHostDir(host) ? 0 : -1;
}

int CreateDirectoryTreeA(const char* path) {
    if (!path) return 22;
    return CreateDirectoryTree(AnsiToWide(path).c_str());
}

bool CreateDirectoriesForPath(const std::wstring& path) {
    return CreateDirectoryTree(path.c_str()) == 0;
}

int CreateDirectoryShell(const std::wstring& path) {
    return CreateDirectoryTree(path.c_str()) == 0 ? 0 : -1;
}

int EnsureParentFolder(const wchar_t* path) {
    if (!path) return -1;
    if (PathExists(path)) return 0;
    std::wstring drive, folder, name, ext, last, driveAndFolder;
    if (!SplitPath(path, drive, folder, name, ext, last, driveAndFolder)) return -1;
    return CreateDirectoryShell(driveAndFolder);
}

// Example: "C:\a\b\" loses its last separator, the next one is at index 4, and the result is
// "C:\a". For "C:\abc" the separator is at index 2 after a colon, so it is kept: "C:\".
std::wstring GetParentDir(const std::wstring& path) {
    if (path.size() <= 3) return path;
    std::wstring copy = path;
    if (IsSep(copy.back())) copy.pop_back();
    const size_t at = copy.find_last_of(L"\\/");
    if (at == std::wstring::npos) return std::wstring();
    // Keep the separator of a root ("C:\", "\").
    const bool root = at == 0 || (at == 2 && copy[1] == L':');
    return copy.substr(0, root ? at + 1 : at);
}

namespace {

// A "/" wins even when a "\" comes later: for "C:\a/b\c" the parent is "C:\a/" and the name is
// "b\c".
size_t LastSeparatorForParent(const std::wstring& path) {
    const size_t slash = path.rfind(L'/');
    return slash != std::wstring::npos ? slash : path.rfind(L'\\');
}

}  // namespace

bool GetParentPath(const std::wstring& path, std::wstring& out) {
    if (path.size() < 2) return false;
    std::wstring copy = path;
    if (IsSep(copy.back())) copy.pop_back();
    const size_t at = LastSeparatorForParent(copy);
    if (at == std::wstring::npos) return false;
    out = copy.substr(0, at + 1);
    return true;
}

bool GetFileNameOfPath(const std::wstring& path, std::wstring& out) {
    if (path.size() < 2) return false;
    std::wstring copy = path;
    if (IsSep(copy.back())) copy.pop_back();
    const size_t at = LastSeparatorForParent(copy);
    if (at == std::wstring::npos) return false;
    out = copy.substr(at + 1);
    return true;
}

int CopyPath260(wchar_t* target, const wchar_t* source) {
    if (!target || !source) {
        if (target) target[0] = L'\0';
        return 22;
    }
    const size_t n = std::wcslen(source);
    // The limit includes the terminator, so the longest source that fits has 259 characters.
    if (n >= 260) {
        target[0] = L'\0';
        return 34;
    }
    std::wmemcpy(target, source, n + 1);
    return 0;
}

int DeleteFolderContents(const wchar_t* path, bool removeFolders) {
    if (!path) return 0;
    const std::wstring text = path;
    std::wstring folder = text;
    std::string pattern;
    // Only "*." or ".*" marks a pattern; a text ending in a bare "*" is taken as a folder name.
    // "C:\d\*.log" splits into the folder "C:\d\" and the pattern "*.log".
    if (text.find(L"*.") != std::wstring::npos || text.find(L".*") != std::wstring::npos) {
        const size_t at = text.find_last_of(L"\\/");
        folder = at == std::wstring::npos ? std::wstring(L".") : text.substr(0, at + 1);
        pattern = WideToUtf8(text.substr(at == std::wstring::npos ? 0 : at + 1));
        if (pattern == "*.*") pattern = "*";  // every name, with or without a dot
    }
    const std::string host = HostPathOf(folder);
    if (host.empty()) return 0;
    // The folder itself may be reached through a link; nothing below it is.
    const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return EmptyFolder(fd, pattern.empty() ? nullptr : pattern.c_str(), removeFolders, 0) ? 1 : 0;
}

int DeleteFolderTree(const wchar_t* path, bool removeFolders) {
    if (!path) return 0;
    // The result can be ignored: rmdir refuses a folder that still holds anything, such as
    // subfolders kept when removeFolders is false.
    DeleteFolderContents(path, removeFolders);
    const std::string host = HostPathOf(path);
    return !host.empty() && ::rmdir(host.c_str()) == 0 ? 1 : 0;
}

bool IsFolderWritable(const std::wstring& path) {
    if (path.empty()) return false;
    std::wstring folder = path;
    AddTrailingSlash(folder);
    ToBackslashPath(folder);
    if (!IsDirectory(folder)) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::wstring probe = folder + FormatLocalTime(L"%.4d%.2d%.2d#%.2d-%.2d-%.2d.%.3d") +
                                   std::to_wstring(attempt) + L".txt";
        if (probe.size() >= 260) return false;
        const std::string host = HostPathOf(probe);
        // O_EXCL refuses an existing name, so the probe cannot open or later delete somebody
        // else's file; the next attempt uses another name.
        const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        ::close(fd);
        // Being able to create is not enough: the probe must also be deletable.
        return ::unlink(host.c_str()) == 0;
    }
    return false;
}
