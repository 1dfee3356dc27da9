#pragma once
// The byte streams of the scan progress files, and the folder and name rules they are written under.
//
// Both files are little-endian, packed, with UTF-16LE strings (ProgressWString: a u32 byte length and
// the units, no terminator). A file is written into a temporary file beside its target and renamed
// over it only when every byte was written, so a failed save never damages the file it would have
// replaced. Reading is bounded by the file's size: a count or length read from a file is checked
// against the bytes that are left before anything is allocated for it.

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace belkor {

// Longest string a reader accepts, in bytes (32768 UTF-16 units).
inline constexpr uint32_t kMaxProgressStringBytes = 65536;

// A folder as the file names are joined to it: with a trailing "/". An empty folder stays empty
// (the current folder); a trailing "\" is taken as a separator and becomes "/".
std::wstring NormalizeFolderPath(const std::wstring& folder);

// Whether a name taken from a caller or a file names a file directly inside a folder: not empty,
// not "." or "..", no "/", "\" or NUL, at most 255 bytes of UTF-8.
bool IsPlainFileName(const std::wstring& name);

// The host path (UTF-8) of a file in a folder; the folder is normalised first.
std::string ProgressFilePath(const std::wstring& folder, const std::wstring& name);

// The folder the progress files are read and written in: named by its path, or held open by the caller,
// below whose descriptor every file is then opened and renamed, so that no path is looked up again (the
// caller checked what it opened). Made from a path where a folder is taken.
struct ProgressFolder {
    ProgressFolder(const std::wstring& folder) : path(NormalizeFolderPath(folder)) {}
    static ProgressFolder Held(int fd) {
        ProgressFolder held(L"");
        held.fd = fd;
        return held;
    }
    // Whether it names a folder at all: a held one, or a path that is not empty.
    bool Named() const { return fd != AT_FDCWD || !path.empty(); }
    // A file in it, as opened relative to fd.
    std::string FileOf(const std::wstring& name) const;
    // Creates a folder named by its path itself (one level); an existing folder or a failure is not
    // reported. A held folder exists.
    void Create() const;

    int fd = AT_FDCWD;
    std::wstring path;  // normalised (ending in "/"); empty for a held folder
};

// Makes a new empty file in the folder under `wanted`, or, where a file of that name is already there,
// under the name with "_2", "_3", ... put in front of its extension: an existing file is never opened,
// let alone replaced. The name made, or empty when none could be made (an unsafe name, a folder that
// cannot be written, every numbered name taken).
std::wstring CreateNewProgressFile(const ProgressFolder& folder, const std::wstring& wanted);

// Writes a file through a buffer into a new temporary file in the target's folder (never through a
// link); Commit flushes it to the disk and renames it over the target. Without a successful Commit the
// target is left as it was and the temporary file is removed.
class ProgressFileOut {
public:
    explicit ProgressFileOut(const std::string& path) : ProgressFileOut(AT_FDCWD, path) {}
    // A file relative to a folder's descriptor.
    ProgressFileOut(int folderFd, const std::string& path);
    ~ProgressFileOut();
    ProgressFileOut(const ProgressFileOut&) = delete;
    ProgressFileOut& operator=(const ProgressFileOut&) = delete;

    // False once a write failed or the file could not be created.
    bool Good() const { return m_fd >= 0 && m_good; }

    static constexpr size_t kBufferBytes = 256 * 1024;

    // Millions of small fields pass through here: the common case stays inline.
    bool Bytes(const void* data, size_t n) {
        if (n == 0 || m_used + n > kBufferBytes || !Good()) return BytesSlow(data, n);
        std::memcpy(m_buffer.get() + m_used, data, n);
        m_used += n;
        return true;
    }
    bool Zeros(size_t n);
    bool U8(uint8_t v) { return Bytes(&v, 1); }
    bool U16(uint16_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        return Bytes(b, 2);
    }
    bool U32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return Bytes(b, 4);
    }
    bool U64(uint64_t v) { return U32(uint32_t(v)) && U32(uint32_t(v >> 32)); }
    // A ProgressWString.
    bool String(const std::wstring& text);

    bool Commit();

private:
    bool Flush();
    bool BytesSlow(const void* data, size_t n);

    int m_folderFd;
    std::string m_path;
    std::string m_tempPath;
    int m_fd = -1;
    bool m_good = true;
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_used = 0;
};

// Reads a file through a buffer, never beyond the size it had when it was opened. Every call on the file
// is given the time a file system has to answer (storage/SourceAnswers.h): a file whose file system stops
// answering fails to read, it does not hold the reader.
class ProgressFileIn {
public:
    ProgressFileIn() = default;
    ~ProgressFileIn();
    ProgressFileIn(const ProgressFileIn&) = delete;
    ProgressFileIn& operator=(const ProgressFileIn&) = delete;

    // False when the file cannot be opened, or is not a regular file (a FIFO does not hold the open);
    // errno tells why.
    bool Open(const std::string& path) { return Open(AT_FDCWD, path); }
    // A file relative to a folder's descriptor.
    bool Open(int folderFd, const std::string& path);
    // Bytes not yet consumed.
    uint64_t Remaining() const { return m_size - m_consumed; }
    bool Good() const { return m_held != nullptr && m_good; }
    // Whether the open or a read failed because the file's file system did not answer in time, rather
    // than for what the file holds.
    bool NoAnswer() const { return m_noAnswer; }

    bool Bytes(void* data, size_t n) {
        if (n == 0 || n > m_end - m_begin || !m_good) return BytesSlow(data, n);
        std::memcpy(data, m_buffer + m_begin, n);
        m_begin += n;
        m_consumed += n;
        return true;
    }
    bool Skip(uint64_t n);
    bool U8(uint8_t& v) { return Bytes(&v, 1); }
    bool U16(uint16_t& v) {
        uint8_t b[2];
        if (!Bytes(b, 2)) return false;
        v = uint16_t(b[0] | b[1] << 8);
        return true;
    }
    bool U32(uint32_t& v) {
        uint8_t b[4];
        if (!Bytes(b, 4)) return false;
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    bool U64(uint64_t& v) {
        uint32_t low, high;
        if (!U32(low) || !U32(high)) return false;
        v = uint64_t(high) << 32 | low;
        return true;
    }
    // A ProgressWString: an even length of at most kMaxProgressStringBytes.
    bool String(std::wstring& text);

private:
    bool BytesSlow(void* data, size_t n);
    bool Fail() {
        m_good = false;
        return false;
    }

    // The descriptor and the buffer it is read into, shared with a read that did not answer in time (a
    // saved scan on a FUSE file system whose daemon stopped), which may still write there.
    struct Held;
    std::shared_ptr<Held> m_held;
    bool m_good = true;
    bool m_noAnswer = false;
    uint64_t m_size = 0;
    uint64_t m_consumed = 0;
    uint8_t* m_buffer = nullptr;  // m_held's
    size_t m_capacity = 0;
    size_t m_begin = 0;  // unread bytes of the buffer: [m_begin, m_end)
    size_t m_end = 0;
};

// The stream operations by their format names.
inline bool WriteProgressWString(ProgressFileOut& out, const std::wstring& text) {
    return out.String(text);
}
inline bool ReadProgressWString(ProgressFileIn& in, std::wstring& text) {
    return in.String(text);
}

}  // namespace belkor
