/*
 * Unpacks zip packages, checks the unpacked files against the archive, and offers the file system,
 * URL and name helpers that go with this. ExtractAll measures the whole archive before it writes,
 * then takes the entries one by one; ExtractAndVerify compares the files on disk with the
 * archive's CRC-32 values and unpacks again on a mismatch. Both walk the archive through
 * ForEachEntry, whose callback works on the handle's current entry. File system failures come back
 * as false or a shorter list.
 */
#include "PackageHelpers.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/PathJoin.h"
#include "encoding/TextCodec.h"
#include "text/TextConvert.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kCrcBlock = 65536;
constexpr uLong kMaxEntryNameBytes = 4096;

struct UnzipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using UnzipFile = std::unique_ptr<void, UnzipCloser>;

UnzipFile OpenArchive(const std::wstring& archive) {
    return UnzipFile(unzOpen64(ToUtf8(archive).c_str()));
}

struct EntryInfo {
    std::string name;
    unz_file_info64 info{};
    bool isFolder = false;
};

bool ReadCurrentEntry(void* zip, EntryInfo& entry) {
    // minizip adds no terminator when a name fills the buffer. The spare zeroed byte ends the text
    // even if the name is cut at 4096 bytes.
    char name[kMaxEntryNameBytes + 1] = {};
    if (unzGetCurrentFileInfo64(zip, &entry.info, name, kMaxEntryNameBytes, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
        return false;
    }
    entry.name = name;
    // Some archives mark a folder only by the DOS directory attribute, without the trailing slash,
    // so either sign is enough.
    entry.isFolder =
        (!entry.name.empty() && entry.name.back() == '/') || (entry.info.external_fa & 0x10) != 0;
    return true;
}

// Entry names are relative paths with "/" separators; an absolute name or a ".." component would
// write outside the destination folder.
bool IsSafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    // Compares whole components: "a/../b" is refused, while "a..b" and "..." pass.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

std::wstring EntryPath(const std::wstring& folder, const std::string& name) {
    return JoinPath(folder, Utf8ToWideString(name));
}

// Walks every entry; false when the archive cannot be walked or exceeds the limits.
template <typename F>
bool ForEachEntry(void* zip, F&& f) {
    int rc = unzGoToFirstFile(zip);
    uint64_t index = 0;
    while (rc == UNZ_OK) {
        if (!f(index)) return false;
        ++index;
        rc = unzGoToNextFile(zip);
    }
    // Only the end-of-list code means that the walk was complete; another code means the archive's
    // directory could not be read further.
    return rc == UNZ_END_OF_LIST_OF_FILE;
}

bool WithinLimits(void* zip, uint64_t entryCount, const UnpackLimits& limits) {
    if (entryCount > limits.maxEntries) return false;
    uint64_t total = 0;
    bool ok = true;
    // Adds up the stated sizes before anything is written. The sum holds for the real output
    // because ExtractCurrentEntry stops an entry that grows past its stated size. An unreadable
    // entry adds nothing, and ExtractAll skips it as well.
    ForEachEntry(zip, [&](uint64_t) {
        EntryInfo entry;
        if (ReadCurrentEntry(zip, entry)) total += entry.info.uncompressed_size;
        if (total > limits.maxBytes) ok = false;
        return ok;
    });
    return ok;
}

// Writes the current entry to path, no more bytes than its stated size. The file is opened without
// following a symbolic link at its place.
bool ExtractCurrentEntry(void* zip, const EntryInfo& entry, const std::wstring& path) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
    const int fd = ::open(ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    uint64_t written = 0;
    std::vector<char> buffer(kCrcBlock);
    while (ok) {
        const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0) ok = false;
        // Zero is the normal end of the entry and a negative value an error; both leave the loop.
        if (n <= 0) break;
        written += static_cast<uint64_t>(n);
        if (written > entry.info.uncompressed_size) ok = false;
        // A write may take fewer bytes than offered. If 40000 of 65536 are taken, the next round
        // offers the remaining 25536 from that position.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(fd, buffer.data() + done, static_cast<size_t>(n - done));
            if (w <= 0) ok = false;
            done += w;
        }
    }
    // A delayed write error may show only when the file is closed, so this result counts too.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    // Closing the entry checks its CRC-32 once the whole entry was read.
    if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
    return ok;
}

bool FileCrcMatches(const std::wstring& path, uLong expected) {
    FILE* file = std::fopen(ToUtf8(path).c_str(), "rb");
    if (file == nullptr) return false;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<unsigned char> buffer(kCrcBlock);
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
    }
    // fread gives 0 at the end of the file and on an error alike, so only ferror tells them apart.
    // An empty file keeps the start value 0, which is the CRC of an empty entry.
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    return !readError && crc == expected;
}

std::mutex& CreateDirectoryMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

// A refused or failed entry makes the result false, but the remaining entries are still unpacked
// and nothing is removed afterwards. The caller must expect a partly filled folder after false.
bool ExtractAll(const std::wstring& archive, const std::wstring& folder, const UnpackLimits& limits) {
    UnzipFile zip = OpenArchive(archive);
    if (!zip) return false;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK || global.number_entry == 0) return false;
    if (!WithinLimits(zip.get(), global.number_entry, limits)) {
        std::printf("Error: Archive too large to extract: %s\n", ToUtf8(archive).c_str());
        return false;
    }
    bool result = true;
    const bool walked = ForEachEntry(zip.get(), [&](uint64_t index) {
        EntryInfo entry;
        if (!ReadCurrentEntry(zip.get(), entry)) {
            std::printf("Warning: Failed to get file info at index %d\n", static_cast<int>(index));
            return true;
        }
        if (!IsSafeEntryName(entry.name)) {
            std::printf("Warning: Refused entry outside the folder: %s\n", entry.name.c_str());
            result = false;
            return true;
        }
        const std::wstring path = EntryPath(folder, entry.name);
        const std::string narrow = ToUtf8(path);
        if (entry.isFolder) {
            std::printf("Creating directory: %s\n", narrow.c_str());
            if (!CreateDirectoryRecursive(path)) {
                std::printf("Warning: Failed to create directory: %s\n", narrow.c_str());
                result = false;
            }
            return true;
        }
        const std::wstring parent = GetParentDirectory(path);
        // An archive may list a file before its folder, or leave the folder out. If creation fails
        // here, opening the file fails next and sets the result.
        if (!parent.empty()) CreateDirectoryRecursive(parent);
        std::printf("Extracting: %s\n", narrow.c_str());
        if (!ExtractCurrentEntry(zip.get(), entry, path)) {
            std::printf("Error: Failed to extract %s\n", narrow.c_str());
            result = false;
        }
        return true;
    });
    std::fflush(stdout);
    return result && walked;
}

bool ExtractAndVerify(const std::wstring& archive, const std::wstring& folder) {
    // Attempt 0 only checks what is already in the folder, so ExtractAll normally runs before this
    // call. Attempts 1 and 2 delete the whole folder, unpack again with the default limits and
    // check once more. The result of that unpacking is not needed, since the check decides.
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            std::printf("[retry %d] 校验失败，重新解压...\n", attempt);
            DeleteDirectory(folder);
            ExtractAll(archive, folder);
        }
        UnzipFile zip = OpenArchive(archive);
        // An archive that cannot be opened ends the work at once, without using up the retries.
        if (!zip) return false;
        bool matched = true;
        const bool walked = ForEachEntry(zip.get(), [&](uint64_t) {
            EntryInfo entry;
            if (!ReadCurrentEntry(zip.get(), entry)) return true;
            if (entry.isFolder) return true;
            if (!IsSafeEntryName(entry.name) ||
                !FileCrcMatches(EntryPath(folder, entry.name), entry.info.crc)) {
                std::fprintf(stderr, "CRC 不匹配: %s\n", entry.name.c_str());
                matched = false;
                return false;
            }
            return true;
        });
        zip.reset();
        if (matched && walked) {
            std::printf("解压并校验成功！\n");
            std::fflush(stdout);
            return true;
        }
        // Attempts 0 and 1 go round again; at attempt 2 the sum is 3 and the function gives up,
        // leaving the last unpacked files in place.
        if (attempt + 1 > 2) {
            std::fprintf(stderr, "重试次数耗尽，仍然校验失败。\n");
            return false;
        }
    }
}

bool DeleteDirectory(std::wstring path) {
    std::error_code error;
    const fs::path target(ToUtf8(path));
    // Looks at the entry itself and not at a link's target, so a dangling link counts as present.
    // remove_all likewise deletes the link and leaves its target alone. A missing path gives
    // false.
    if (!fs::exists(fs::symlink_status(target, error))) return false;
    fs::remove_all(target, error);
    return !error;
}

bool CreateDirectoryRecursive(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(CreateDirectoryMutex());
    std::error_code error;
    const fs::path target(ToUtf8(path));
    fs::create_directories(target, error);
    // create_directories also returns false when the folder was already there, so the result is
    // taken from the path's existence.
    return fs::exists(target, error);
}

std::vector<std::wstring> ListDirectory(std::wstring folder) {
    std::vector<std::wstring> result;
    std::error_code error;
    // A missing or unreadable folder gives an empty list. An error part way ends the listing with
    // the names found so far.
    for (fs::directory_iterator it(fs::path(ToUtf8(folder)), error), end; !error && it != end;
         it.increment(error)) {
        result.push_back(JoinPath(folder, Utf8ToWideString(it->path().filename().string())));
    }
    return result;
}

bool IsDirectoryNoFollow(const std::wstring& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(fs::path(ToUtf8(path)), error));
}

bool PathExistsNoFollow(const std::wstring& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(fs::path(ToUtf8(path)), error));
}

std::wstring GetExtension(const std::wstring& path) {
    const size_t slash = path.rfind(kPathSeparator);
    const size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    const size_t dot = path.rfind(L'.');
    // A dot in a folder name does not count: "plug.d/readme" has its dot at 4 but its name starts
    // at 7, so the result is empty. "a/b.tar.gz" gives "gz".
    if (dot == std::wstring::npos || dot < nameStart) return std::wstring();
    return path.substr(dot + 1);
}

std::string ToUtf8(const std::wstring& text) {
    return WideToUtf8(text);
}

std::string JoinKeyValues(const std::map<std::string, std::string>& values) {
    std::string out;
    // The map is sorted by key, so equal values always give the same text: b=2 and a=1 become
    // "a=1&b=2". Nothing is escaped here.
    for (const auto& [key, value] : values) {
        if (!out.empty()) out += '&';
        out += key + "=" + value;
    }
    return out;
}

// Escapes byte by byte, so "é" in UTF-8 becomes "%C3%A9". With keepUrlSyntax, separators and
// complete escapes stay: "a b%20c%" becomes "a%20b%20c%25". Without it the percent sign is escaped
// as well, and "%20" turns into "%2520".
std::string EscapeUrl(const std::string& text, bool keepUrlSyntax) {
    static const char kHex[] = "0123456789ABCDEF";
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == ' ') {
            out += "%20";
        } else if (c == '+') {
            out += "%2B";
        } else if (c == '%' && keepUrlSyntax && i + 2 < text.size() && isHex(text[i + 1]) &&
                   isHex(text[i + 2])) {
            out += text.substr(i, 3);
            i += 2;
        } else if ((u < 0x80 && std::isalnum(u) != 0) ||
                   std::string_view("*-._").find(c) != std::string_view::npos ||
                   (keepUrlSyntax && std::string_view("&/:=?").find(c) != std::string_view::npos)) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

bool IsPlugFolderFileName(const std::wstring& name) {
    // Refusing a leading dot excludes ".", ".." and the manifest's own name; refusing separators
    // below keeps the name directly inside the folder.
    if (name.empty() || name.front() == L'.') return false;
    for (const wchar_t c : name) {
        if (c == L'/' || c == L'\\' || IsControlCharacter(c)) return false;
    }
    // Linux limits a file name by bytes, not characters: 100 Chinese characters of three bytes
    // each make 300 and are refused.
    return ToUtf8(name).size() <= 255;
}
