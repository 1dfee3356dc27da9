/*
 * File helpers for paths in the Windows form: each path is turned into a host path by HostPathOf,
 * an empty result counts as failure, and the work is done with POSIX calls or std::filesystem.
 * Moving and copying share TransferAll, which splits the source into items and gives each to
 * Transfer; a failed item makes the result false but does not stop the rest. The folder getters go
 * the other way and return Windows paths ending in a backslash. The text readers load the whole
 * file before decoding it.
 */
#include "FileAccess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "encoding/TextCodec.h"
#include "path/HostPath.h"
#include "path/PathHelpers.h"
#include "text/StringHelpers.h"
#include "text/TextConvert.h"

namespace fs = std::filesystem;

namespace {

// Follows links, so a link whose target is missing counts as not existing.
bool StatOf(const std::wstring& path, struct stat& st) {
    const std::string host = HostPathOf(path);
    return !host.empty() && ::stat(host.c_str(), &st) == 0;
}

// Tells whether the file can be opened and locked right now. The lock is gone again when the
// descriptor closes, so the answer is a snapshot and reserves nothing.
bool OpenAndLock(const std::wstring& path, int flags) {
    const std::string host = HostPathOf(path);
    if (host.empty()) return false;
    const int fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    // flock is advisory: it notices other holders of such a lock, not programs that merely have
    // the file open. LOCK_NB makes a held lock an immediate "no" instead of a wait.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Reads a whole host file; false on any failure.
bool ReadAll(const std::string& host, std::string& bytes) {
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Interrupted by a signal before any data arrived; this is no failure, so the read is
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

std::wstring FolderForm(const std::string& host) {
    // Stays empty instead of becoming a lone backslash, so callers can still recognise the
    // failure.
    if (host.empty()) return std::wstring();
    std::wstring path = WindowsPathOf(host);
    AddTrailingBackslash(path);
    return path;
}

// Splits a list of paths separated by null characters; the empty pieces that closing nulls leave
// are skipped.
std::vector<std::string> ItemsOf(const std::wstring& list) {
    std::vector<std::string> items;
    std::vector<std::wstring> names;
    SplitString(list, std::wstring(1, L'\0'), names);
    for (const auto& name : names) {
        if (name.empty()) continue;
        items.push_back(HostPathOf(name));
        // One name that cannot be converted voids the whole list, so the callers refuse before
        // touching any item.
        if (items.back().empty()) return {};
    }
    return items;
}

fs::path FreeName(const fs::path& wanted) {
    std::error_code ec;
    const std::string stem = wanted.stem().string(), ext = wanted.extension().string();
    for (int n = 2; n < 100000; ++n) {
        fs::path candidate = wanted.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
        // Looks at the link itself, so a dangling link also counts as a taken name.
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
    return fs::path();
}

enum class Op { Move, Copy };

// Links are copied as links, not as what they point to, and existing files are overwritten.
bool CopyTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy(
        from, to,
        fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing,
        ec);
    return !ec;
}

// Moves or copies one item. An existing folder as target means "into it"; a name already taken
// there is then renamed around, merged (folder onto folder) or replaced.
bool Transfer(Op op, const fs::path& from, fs::path to, bool rename) {
    std::error_code ec;
    const auto fromStatus = fs::symlink_status(from, ec);
    if (ec || !fs::exists(fromStatus)) return false;
    auto toStatus = fs::symlink_status(to, ec);
    if (fs::is_directory(toStatus)) {
        // Moving a.txt to the existing folder /d aims at /d/a.txt from here on, so the status has
        // to be read again for the new path.
        to /= from.filename();
        toStatus = fs::symlink_status(to, ec);
    }
    if (fs::exists(toStatus)) {
        // Must come before the branches below: replacing an item with itself would delete the only
        // copy, and renaming would give it a needless number.
        if (fs::equivalent(from, to, ec)) return true;  // already there
        if (rename) {
            to = FreeName(to);
            if (to.empty()) return false;
        } else if (fs::is_directory(toStatus) && fs::is_directory(fromStatus)) {
            // Folder onto folder: merge item by item.
            bool all = true;
            // The existing folder is passed as the target and the nested call appends the entry's
            // name, so nested folders merge in the same way.
            for (const auto& entry : fs::directory_iterator(from, ec))
                all &= Transfer(op, entry.path(), to, false);
            if (ec) return false;
            // remove deletes a folder only when it is empty, so anything still inside the source
            // survives and the call reports failure.
            if (op == Op::Move && all) fs::remove(from, ec);
            return all && !ec;
        } else if (fs::remove_all(to, ec), ec) {
            return false;
        }
    }
    if (op == Op::Copy) return CopyTree(from, to);
    fs::rename(from, to, ec);
    if (!ec) return true;
    // rename cannot cross file systems. Only that error leads to copying and deleting; after other
    // errors the source stays where it is.
    if (ec != std::errc::cross_device_link) return false;
    // The source is deleted only after a complete copy.
    if (!CopyTree(from, to)) return false;
    fs::remove_all(from, ec);
    return !ec;
}

bool TransferAll(Op op, const std::wstring& source, const std::wstring& target, bool rename) {
    const std::vector<std::string> items = ItemsOf(ToBackslashPathCopy(source));
    const std::string to = HostPathOf(ToBackslashPathCopy(target));
    if (items.empty() || to.empty()) return false;
    bool all = true;
    // &= does not short-circuit, so the remaining items are still handled after a failure.
    for (const auto& item : items) all &= Transfer(op, item, to, rename);
    return all;
}

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // Only absolute paths are accepted; a relative or empty value gives the fallback.
    return value && *value == '/' ? std::string(value) : fallback;
}

}  // namespace

bool WriteFileBytes(std::wstring path, const unsigned char* bytes, uint64_t count) {
    // An empty write is refused before the file is opened, because O_TRUNC would already have
    // emptied an existing file.
    if (path.empty() || !bytes || count == 0) return false;
    const std::string host = HostPathOf(path);
    if (host.empty()) return false;
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    uint64_t done = 0;
    while (done < count) {
        // At most 1 GiB at a time, which fits size_t and the signed result even where they have 32
        // bits.
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(count - done, uint64_t(1) << 30));
        const ssize_t n = ::write(fd, bytes + done, piece);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too; otherwise a write that makes no progress would loop forever.
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<uint64_t>(n);
    }
    // Some file systems report a delayed write error only on close, so its result decides as well.
    return ::close(fd) == 0;
}

bool PathExists(const std::wstring& path) {
    struct stat st {};
    return StatOf(path, st);
}

bool IsDirectory(const std::wstring& path) {
    struct stat st {};
    return StatOf(path, st) && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::wstring& path) {
    struct stat st {};
    return StatOf(path, st) && S_ISREG(st.st_mode);
}

// Judged by the mode bits alone: true when nobody has a write bit, whatever the caller may do.
// Folders are answered as well.
bool IsReadOnlyFile(const std::wstring& path) {
    struct stat st {};
    return StatOf(path, st) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool CanOpenForWrite(const std::wstring& path) {
    // The type is checked first, so that pipes and devices are not opened, which could block or
    // have effects.
    return IsRegularFile(path) && OpenAndLock(path, O_RDWR);
}
bool CanOpenExclusive(const std::wstring& path) {
    // Opened for reading only, so a file the caller may not write can still pass.
    return IsRegularFile(path) && OpenAndLock(path, O_RDONLY);
}

// Returns -1 for null, folders and failures, which keeps 0 for files that are really empty. The
// file is opened, so it must be readable.
int64_t GetFileSize64(const wchar_t* name) {
    if (!name) return -1;
    std::wstring full;
    if (!GetFullPath(name, full)) return -1;
    const std::string host = HostPathOf(full);
    if (host.empty()) return -1;
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return ok ? static_cast<int64_t>(st.st_size) : -1;
}

bool MoveFiles(std::wstring source, std::wstring target, bool renameOnCollision) {
    return TransferAll(Op::Move, source, target, renameOnCollision);
}

// Name clashes are not renamed: folders merge and other items are replaced.
bool CopyFiles(std::wstring source, std::wstring target) {
    return TransferAll(Op::Copy, source, target, false);
}

bool DeleteFiles(std::wstring path) {
    const std::vector<std::string> items = ItemsOf(ToBackslashPathCopy(path));
    if (items.empty()) return false;
    bool all = true;
    for (const auto& item : items) {
        std::error_code ec;
        // A count of 0 means the item did not exist, which is a failure here. On an error the
        // count is the largest value, not 0, so ec needs its own test.
        all &= fs::remove_all(item, ec) > 0 && !ec;  // remove_all never follows links
    }
    return all;
}

bool GetModuleFilePath(std::wstring& out) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return false;
    out = WindowsPathOf(exe.string());
    return !out.empty();
}

bool GetModuleDir(std::wstring& out) {
    std::wstring file;
    if (!GetModuleFilePath(file)) return false;
    const size_t at = file.rfind(L'\\');
    if (at == std::wstring::npos) return false;
    // The backslash is kept, so a file name can be appended directly.
    out = file.substr(0, at + 1);
    return true;
}

std::wstring GetModuleDir() {
    std::wstring out;
    GetModuleDir(out);
    return out;
}

bool GetSystemDir(std::wstring& out) {
    out = FolderForm("/usr/lib");
    return !out.empty();
}

bool GetCurrentDir(std::wstring& out) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return false;
    out = FolderForm(cwd.string());
    return !out.empty();
}

std::wstring GetLocalAppDataDir() {
    const std::string home = EnvOr("HOME", "");
    // Without a usable XDG_DATA_HOME or HOME this is empty, and so is the returned folder.
    const std::string data = EnvOr("XDG_DATA_HOME", home.empty() ? "" : home + "/.local/share");
    return FolderForm(data);
}

std::wstring GetTempDir() {
    return FolderForm(EnvOr("TMPDIR", "/tmp"));
}

bool ReadChsTextFile(std::wstring path, std::wstring& out) {
    out.clear();
    if (path.empty()) return false;
    const std::string host = HostPathOf(path);
    std::string bytes;
    if (host.empty() || !ReadAll(host, bytes)) return false;
    out = LegacyToWide(bytes, "CP936");
    return true;
}

// Writes the decoded text as UTF-16 without a terminator and does not report its length. With a
// null buffer it only tells whether the text would fit.
bool ReadChsTextToBuffer(std::wstring path, void* buffer, uint64_t size) {
    if (path.empty()) return false;
    const std::string host = HostPathOf(path);
    std::string bytes;
    if (host.empty() || !ReadAll(host, bytes)) return false;
    // The file's own size is checked before decoding, the decoded size after it. For "abc" and
    // size 5, 3 bytes pass here, but the 6 bytes of UTF-16 are refused below.
    if (bytes.size() >= size) return false;
    const std::u16string text = WideToUtf16(LegacyToWide(bytes, "CP936"));
    const uint64_t need = text.size() * 2;
    if (need > size) return false;
    if (buffer) {
        auto* out = static_cast<unsigned char*>(buffer);
        for (size_t i = 0; i < text.size(); ++i) {
            // Written byte by byte, low byte first, so neither the buffer's alignment nor the
            // host's byte order matters.
            out[2 * i] = static_cast<unsigned char>(text[i]);
            out[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
        }
    }
    return true;
}

bool ReadUtf16File(std::wstring path, std::wstring& out) {
    out.clear();
    const std::string host = HostPathOf(path);
    std::string bytes;
    if (host.empty() || !ReadAll(host, bytes)) return false;
    // An odd last byte is dropped: 5 bytes give 2 units. The loop then joins each pair low byte
    // first, through unsigned char so that bytes above 127 do not extend their sign.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    out = Utf16ToWide(units);
    return true;
}
