#include "storage/FileHandle.h"

#include "storage/ReadHelper.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "storage/BoundedWait.h"

namespace storage {

namespace {

// Whether the file lies on a local file system that the kernel answers for alone (an image kept on a
// USB stick's FAT or exFAT volume too). On any other (FUSE, network) even a read of cached data may
// wait: it may ask the daemon or the server for the file's attributes first, whatever RWF_NOWAIT says.
bool OnLocalFileSystemAt(int fd) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case MSDOS_SUPER_MAGIC:
        case EXFAT_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::shared_ptr<FileHandle> FileHandle::Open(const std::string& hostPath, int* err) {
    // The open and every look at what was opened may wait for a FUSE daemon that never answers: they are
    // given the time a file system has to answer, and a stop (CutWaitsShort) ends the wait. A descriptor
    // that comes after that is closed by whichever side lets go of it last.
    struct Opened {
        ~Opened() {
            if (fd >= 0) ::close(fd);
        }
        int fd = -1;
        int err = 0;
        struct stat st {};
        bool local = false;
        std::optional<DeviceIdentity> identity;
        std::mutex mutex;                 // guards what follows
        std::optional<SourceKey> source;  // what the path named, taken before the open
        bool returned = false;            // the open has returned
        bool givenUp = false;             // it was given up on before it returned
    };
    auto opened = std::make_shared<Opened>();
    const WaitEnd end = WaitWithin(kAnswerLimit, [opened, hostPath] {
        // A source that does not answer is asked nothing: this open would only wait beside the request
        // given up on it.
        const std::optional<SourceKey> source = SourceOfPath(hostPath);
        if (source && !IsAnswering(*source)) {
            opened->err = ETIMEDOUT;
            return;
        }
        {
            std::lock_guard lock(opened->mutex);
            opened->source = source;
        }
        // O_NONBLOCK only so that opening a FIFO by mistake cannot block; it is cleared again below.
        opened->fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        opened->err = opened->fd < 0 || ::fstat(opened->fd, &opened->st) != 0 ? errno : 0;
        if (opened->err == 0) {
            opened->local = S_ISREG(opened->st.st_mode) && OnLocalFileSystemAt(opened->fd);
            opened->identity = IdentifyOpened(opened->fd, hostPath);
        }
        std::lock_guard lock(opened->mutex);
        opened->returned = true;
        if (opened->givenUp) NoteReturned(*opened->source);
    });
    if (end != WaitEnd::kDone) {  // what the open may still do is no longer looked at
        if (end != WaitEnd::kNoThread) {
            // Its source does not answer until the open returns.
            std::lock_guard lock(opened->mutex);
            if (opened->source && !opened->returned) {
                opened->givenUp = true;
                NoteGivenUp(*opened->source, GivenUp::kForGood);
            }
        }
        *err = end == WaitEnd::kNoThread ? EAGAIN : ETIMEDOUT;
        return nullptr;
    }
    if (opened->err != 0) {
        *err = opened->err;
        return nullptr;
    }
    const int fd = std::exchange(opened->fd, -1);
    const struct stat st = opened->st;
    if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
        *err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *err = 0;
    return std::shared_ptr<FileHandle>(
        new FileHandle(fd, hostPath, st, opened->local, std::move(opened->identity)));
}

std::shared_ptr<FileHandle> FileHandle::Adopt(int fd, const std::string& hostPath, int* err) {
    struct stat named {
    }, held{};
    const int flags = ::fcntl(fd, F_GETFL);
    if (fd < 0 || flags < 0 || (flags & O_ACCMODE) != O_RDONLY || ::fstat(fd, &held) != 0 ||
        ::stat(hostPath.c_str(), &named) != 0 || !S_ISBLK(held.st_mode) || !S_ISBLK(named.st_mode) ||
        held.st_rdev != named.st_rdev) {
        if (fd >= 0) ::close(fd);
        *err = EACCES;
        return nullptr;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    *err = 0;
    return std::shared_ptr<FileHandle>(new FileHandle(fd, hostPath, held, false, IdentifyOpened(fd, hostPath)));
}

// The helper of a handle of a block device, made at its first use.
struct FileHandle::PastCache {
    static constexpr size_t kStageBytes = 4u << 20;
    std::mutex mutex;  // one request at a time, whose answer is then the one that comes
    std::unique_ptr<ReadHelper> helper;
    bool tried = false;
    uint64_t tag = 0;
    ReadHelper* Helper(int fd) {
        if (!tried) helper = ReadHelper::Start(fd, kStageBytes, 1);
        tried = true;
        return helper.get();
    }
};

FileHandle::FileHandle(int fd, std::string path, const struct stat& st, bool local,
                       std::optional<DeviceIdentity> identity)
    : m_fd(fd),
      m_path(std::move(path)),
      m_isBlock(S_ISBLK(st.st_mode)),
      m_isRegular(S_ISREG(st.st_mode)),
      m_local(local),
      m_rdev(st.st_rdev),
      m_source(SourceOf(st)),
      m_identity(std::move(identity)),
      m_pastCache(m_isBlock ? std::make_unique<PastCache>() : nullptr) {
    if (m_isBlock) ReadHelper::MakeReady();
}

FileHandle::~FileHandle() {
    CloseOfSource(m_source, m_fd);
    m_pastCache.reset();  // after the close, which is then not the disk's last
}

ssize_t FileHandle::ReadPastCache(void* dst, uint64_t offset, size_t length) const {
    if (!m_pastCache) {
        errno = ENODEV;
        return -1;
    }
    std::lock_guard lock(m_pastCache->mutex);
    ReadHelper* helper = m_pastCache->Helper(m_fd);
    if (helper == nullptr || helper->Gone()) {
        errno = ENODEV;
        return -1;
    }
    auto* out = static_cast<std::byte*>(dst);
    size_t done = 0;
    while (done < length) {
        const size_t n = std::min(length - done, PastCache::kStageBytes);
        const uint64_t tag = ++m_pastCache->tag;
        ReadHelper::Answer answer{};
        if (helper->Ask(tag, offset + done, n, 0)) {
            while (helper->Take(&answer, 1, std::nullopt) == 1 && answer.tag != tag) {
            }
        }
        if (answer.tag != tag || answer.result < 0 || static_cast<uint64_t>(answer.result) > n ||
            !helper->CopyFromStage(out + done, static_cast<size_t>(answer.result), 0)) {
            if (done != 0) break;
            errno = answer.tag == tag && answer.result < 0 ? static_cast<int>(-answer.result) : EIO;
            return -1;
        }
        done += static_cast<size_t>(answer.result);
        if (static_cast<size_t>(answer.result) < n) break;
    }
    return static_cast<ssize_t>(done);
}

void FileHandle::HoldOpen() const {
    if (!m_pastCache) return;
    // A read past the page cache under way has its helper already (and may be the one that hangs).
    std::unique_lock lock(m_pastCache->mutex, std::try_to_lock);
    if (lock) m_pastCache->Helper(m_fd);
}

bool FileHandle::DeviceStillPresent() const {
    if (!m_isBlock) return true;
    const std::string sys =
        "/sys/dev/block/" + std::to_string(major(m_rdev)) + ":" + std::to_string(minor(m_rdev));
    return ::access(sys.c_str(), F_OK) == 0;
}

}  // namespace storage
