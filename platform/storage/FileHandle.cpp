#include "storage/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "storage/BoundedWait.h"

namespace storage {

std::shared_ptr<FileHandle> FileHandle::Open(const std::string& hostPath, int* err) {
    // The open and the first look at what was opened may wait for a FUSE daemon that never answers: they
    // are given the time a file system has to answer. A descriptor that comes after that is closed by
    // whichever side lets go of it last.
    struct Opened {
        ~Opened() {
            if (fd >= 0) ::close(fd);
        }
        int fd = -1;
        int err = 0;
        struct stat st {};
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
        std::lock_guard lock(opened->mutex);
        opened->returned = true;
        if (opened->givenUp) NoteReturned(*opened->source);
    });
    if (end != WaitEnd::kDone) {  // what the open may still do is no longer looked at
        if (end == WaitEnd::kTimedOut) {
            // Its source does not answer until the open returns.
            std::lock_guard lock(opened->mutex);
            if (opened->source && !opened->returned) {
                opened->givenUp = true;
                NoteGivenUp(*opened->source);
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
    return std::shared_ptr<FileHandle>(new FileHandle(fd, hostPath, st));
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
    return std::shared_ptr<FileHandle>(new FileHandle(fd, hostPath, held));
}

FileHandle::~FileHandle() {
    if (m_fd >= 0) ::close(m_fd);
}

bool FileHandle::DeviceStillPresent() const {
    if (!m_isBlock) return true;
    const std::string sys =
        "/sys/dev/block/" + std::to_string(major(m_rdev)) + ":" + std::to_string(minor(m_rdev));
    return ::access(sys.c_str(), F_OK) == 0;
}

}  // namespace storage
