#include "scan/progress/ProgressStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "encoding/TextCodec.h"
#include "storage/BoundedWait.h"
#include "storage/SourceAnswers.h"
#include "storage/WatchedRun.h"

namespace belkor {

namespace {

constexpr size_t kOutBufferBytes = ProgressFileOut::kBufferBytes;
constexpr size_t kInBufferBytes = 256 * 1024;
constexpr size_t kMaxFileNameBytes = 255;
// Saves made under one wanted name (one second of the clock) before a new save gives up.
constexpr unsigned kMaxNumberedNames = 1000;

bool IsSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

// Writes all n bytes; false on any error.
bool WriteAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// Reads up to n bytes; the count read (0 at the end of the file), or -1 on an error.
ssize_t ReadSome(int fd, uint8_t* data, size_t n) {
    for (;;) {
        const ssize_t r = ::read(fd, data, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

std::atomic<uint32_t> g_tempCounter{0};

// A call of a save on the file system of its folder (`folderFd`, AT_FDCWD for a folder named by its path):
// 0 or an errno. It is bounded and cut by a stop (storage/WatchedRun.h): made directly within a save's
// watched run, else handed to a thread of its own; ETIMEDOUT once that file system did not answer.
int OnFolder(int folderFd, const std::function<int()>& call) {
    // What the descriptor names, as the kernel holds it: this look never waits.
    const std::optional<storage::SourceKey> folder =
        folderFd >= 0 ? storage::SourceOfPath("/proc/self/fd/" + std::to_string(folderFd)) : std::nullopt;
    return storage::WatchedCall(storage::SourceKey{folder ? folder->dev : 0, 0}, call);
}

int Answer(bool done) {
    return done ? 0 : errno;
}

// WriteAll on the folder's file system. A write handed to a thread of its own and given up on may still
// read the bytes after this returns: it writes a copy of its own then.
bool WriteOnFolder(int folderFd, int fd, const uint8_t* data, size_t n) {
    if (storage::InWatchedRun())
        return OnFolder(folderFd, [fd, data, n] { return Answer(WriteAll(fd, data, n)); }) == 0;
    auto copy = std::make_shared<std::vector<uint8_t>>(data, data + n);
    return OnFolder(folderFd, [fd, copy] { return Answer(WriteAll(fd, copy->data(), copy->size())); }) == 0;
}

}  // namespace

std::wstring NormalizeFolderPath(const std::wstring& folder) {
    if (folder.empty()) return folder;
    std::wstring out = folder;
    if (out.back() == L'\\')
        out.back() = L'/';
    else if (out.back() != L'/')
        out.push_back(L'/');
    return out;
}

bool IsPlainFileName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    for (wchar_t c : name)
        if (c == 0 || IsSeparator(c)) return false;
    return EncodeUtf8(name).size() <= kMaxFileNameBytes;
}

std::string ProgressFilePath(const std::wstring& folder, const std::wstring& name) {
    return EncodeUtf8(NormalizeFolderPath(folder) + name);
}

std::string ProgressFolder::FileOf(const std::wstring& name) const {
    return EncodeUtf8(path + name);
}

void ProgressFolder::Create() const {
    if (path.empty()) return;
    std::string folder = EncodeUtf8(path);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    OnFolder(AT_FDCWD, [folder] {  // the user's alone, as its files
        if (::mkdir(folder.c_str(), 0700) == 0) ::chmod(folder.c_str(), 0700);
        return 0;
    });
}

std::wstring CreateNewProgressFile(const ProgressFolder& folder, const std::wstring& wanted) {
    if (!IsPlainFileName(wanted)) return {};
    folder.Create();
    const size_t dot = wanted.rfind(L'.');
    const std::wstring stem = dot == std::wstring::npos || dot == 0 ? wanted : wanted.substr(0, dot);
    const std::wstring extension = stem.size() == wanted.size() ? std::wstring() : wanted.substr(dot);
    for (unsigned number = 1; number <= kMaxNumberedNames; ++number) {
        const std::wstring name = number == 1 ? wanted : stem + L"_" + std::to_wstring(number) + extension;
        if (!IsPlainFileName(name)) return {};
        const int err = OnFolder(folder.fd, [at = folder.fd, path = folder.FileOf(name)] {
            const int fd =
                ::openat(at, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            return Answer(fd >= 0 && ::close(fd) == 0);
        });
        if (err == 0) return name;
        if (err != EEXIST) return {};
    }
    return {};
}

ProgressFileOut::ProgressFileOut(int folderFd, const std::string& path) : m_folderFd(folderFd), m_path(path) {
    // A name of our own beside the target: the rename that commits it stays inside one file system.
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".tmp%d.%u", int(::getpid()), g_tempCounter.fetch_add(1));
        m_tempPath = path + suffix;
        // A descriptor that comes after the open was given up on is left open with the process.
        auto opened = std::make_shared<std::atomic<int>>(-1);
        const int err = OnFolder(folderFd, [folderFd, temp = m_tempPath, opened] {
            const int fd =
                ::openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) return errno;
            // Readable by the user alone, whatever the umask: a saved scan holds raw sectors of the device.
            const int chmodded = Answer(::fchmod(fd, 0600) == 0);
            opened->store(fd);
            return chmodded;
        });
        if (err == ETIMEDOUT) break;
        m_fd = opened->exchange(-1);
        if (err != 0) m_good = false;
        if (m_fd < 0 && err != EEXIST) break;
    }
    if (m_fd >= 0) m_buffer.reset(new uint8_t[kOutBufferBytes]);
}

ProgressFileOut::~ProgressFileOut() {
    if (m_fd >= 0) {
        OnFolder(m_folderFd, [fd = m_fd, folderFd = m_folderFd, temp = m_tempPath] {
            ::close(fd);
            return Answer(::unlinkat(folderFd, temp.c_str(), 0) == 0);
        });
    }
}

bool ProgressFileOut::Flush() {
    if (!Good()) return false;
    if (m_used && !WriteOnFolder(m_folderFd, m_fd, m_buffer.get(), m_used)) m_good = false;
    m_used = 0;
    return m_good;
}

bool ProgressFileOut::BytesSlow(const void* data, size_t n) {
    if (!Good()) return false;
    if (n == 0) return true;
    const auto* p = static_cast<const uint8_t*>(data);
    if (n >= kOutBufferBytes) {
        if (!Flush() || !WriteOnFolder(m_folderFd, m_fd, p, n)) m_good = false;
        return m_good;
    }
    if (m_used + n > kOutBufferBytes && !Flush()) return false;
    std::memcpy(m_buffer.get() + m_used, p, n);
    m_used += n;
    return true;
}

bool ProgressFileOut::Zeros(size_t n) {
    static const uint8_t zeros[512] = {};
    while (n > 0) {
        const size_t chunk = n < sizeof zeros ? n : sizeof zeros;
        if (!Bytes(zeros, chunk)) return false;
        n -= chunk;
    }
    return true;
}

// A string the reader would refuse is not written: the save fails instead of leaving a file that
// cannot be read back.
bool ProgressFileOut::String(const std::wstring& text) {
    const size_t units = Utf16UnitCount(text);
    if (units * 2 > kMaxProgressStringBytes) {
        m_good = false;
        return false;
    }
    if (!U32(uint32_t(units * 2))) return false;
    if (units == 0) return true;
    const std::vector<uint8_t> bytes = WideToUtf16Le(text);
    return Bytes(bytes.data(), bytes.size());
}

bool ProgressFileOut::Commit() {
    if (!Flush()) return false;
    const int err =
        OnFolder(m_folderFd, [fd = m_fd, folderFd = m_folderFd, temp = m_tempPath, path = m_path] {
            const bool synced = ::fsync(fd) == 0;
            const bool closed = ::close(fd) == 0;
            if (synced && closed && ::renameat(folderFd, temp.c_str(), folderFd, path.c_str()) == 0) return 0;
            const int failed = errno != 0 ? errno : EIO;
            ::unlinkat(folderFd, temp.c_str(), 0);
            return failed;
        });
    m_fd = -1;  // closed, or left to its call
    if (err != 0) m_good = false;
    return err == 0;
}

struct ProgressFileIn::Held {
    ~Held() {
        if (fd >= 0) storage::CloseOfSource(source, fd);
    }
    int fd = -1;
    storage::SourceKey source;
    std::unique_ptr<uint8_t[]> buffer;
};

ProgressFileIn::~ProgressFileIn() = default;

bool ProgressFileIn::Open(int folderFd, const std::string& path) {
    // The open and the look at what was opened are given the time a file system has to answer; a
    // descriptor that comes later is closed by the look itself.
    struct Opened {
        std::mutex mutex;
        std::shared_ptr<Held> held = std::make_shared<Held>();
        int err = ETIMEDOUT;
        struct stat st {};
    };
    auto opened = std::make_shared<Opened>();
    const storage::WaitEnd end = storage::WaitWithin(storage::kAnswerLimit, [opened, folderFd, path] {
        const int fd = ::openat(folderFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        const int err = fd < 0 || ::fstat(fd, &st) != 0 ? errno : 0;
        std::lock_guard lock(opened->mutex);
        opened->held->fd = fd;
        if (fd >= 0) opened->held->source = storage::SourceOf(st);
        opened->err = err;
        opened->st = st;
    });
    std::lock_guard lock(opened->mutex);
    const struct stat& st = opened->st;
    if (end != storage::WaitEnd::kDone || opened->err != 0) {
        errno = end == storage::WaitEnd::kDone ? opened->err : ETIMEDOUT;
        m_noAnswer = errno == ETIMEDOUT;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    m_held = std::move(opened->held);
    m_size = uint64_t(st.st_size);
    m_capacity = size_t(std::min<uint64_t>(m_size, kInBufferBytes));
    m_held->buffer.reset(new uint8_t[m_capacity ? m_capacity : 1]);
    m_buffer = m_held->buffer.get();
    return true;
}

bool ProgressFileIn::BytesSlow(void* data, size_t n) {
    if (!Good() || n > Remaining()) return Fail();
    if (n == 0) return true;
    auto* out = static_cast<uint8_t*>(data);
    while (n > 0) {
        if (m_begin == m_end) {
            // Read into the buffer the read shares, never into the caller's: a read that did not answer
            // in time may still write.
            auto got = std::make_shared<ssize_t>(-1);
            const int err = storage::AskSource(m_held->source, [held = m_held, got, want = m_capacity] {
                *got = ReadSome(held->fd, held->buffer.get(), want);
                return *got < 0 ? errno : 0;
            });
            m_noAnswer = err == ETIMEDOUT;
            if (err != 0 || *got <= 0) return Fail();  // the file became shorter than it was, or hangs
            m_begin = 0;
            m_end = size_t(*got);
        }
        const size_t take = n < m_end - m_begin ? n : m_end - m_begin;
        std::memcpy(out, m_buffer + m_begin, take);
        m_begin += take;
        out += take;
        n -= take;
        m_consumed += take;
    }
    return true;
}

bool ProgressFileIn::Skip(uint64_t n) {
    if (!Good() || n > Remaining()) return Fail();
    const uint64_t buffered = m_end - m_begin;
    if (n <= buffered) {
        m_begin += size_t(n);
        m_consumed += n;
        return true;
    }
    m_consumed += buffered;
    n -= buffered;
    m_begin = m_end = 0;
    if (::lseek(m_held->fd, off_t(n), SEEK_CUR) < 0) return Fail();  // asks no file system
    m_consumed += n;
    return true;
}

bool ProgressFileIn::String(std::wstring& text) {
    uint32_t length;
    if (!U32(length)) return false;
    if (length % 2 != 0 || length > kMaxProgressStringBytes || length > Remaining()) return Fail();
    text.clear();
    if (length == 0) return true;
    std::vector<uint8_t> bytes(length);
    if (!Bytes(bytes.data(), length)) return false;
    text = Utf16LeToWide(bytes.data(), length / 2);
    return true;
}

}  // namespace belkor
