#include "storage/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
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
    };
    auto opened = std::make_shared<Opened>();
    const WaitEnd end = WaitWithin(kAnswerLimit, [opened, hostPath] {
        // O_NONBLOCK only so that opening a FIFO by mistake cannot block; it is cleared again below.
        opened->fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        opened->err = opened->fd < 0 || ::fstat(opened->fd, &opened->st) != 0 ? errno : 0;
    });
    if (end != WaitEnd::kDone) {  // what the open may still do is no longer looked at
        *err = end == WaitEnd::kNoThread ? EAGAIN : ETIMEDOUT;
        return nullptr;
    }
    if (opened->err != 0) {
        *err = opened->err;
        return nullptr;
    }
    const int fd = std::exchange(opened->fd, -1);
    const struct stat st = opened->st;
    const bool isBlock = S_ISBLK(st.st_mode);
    const bool isRegular = S_ISREG(st.st_mode);
    if (!isBlock && !isRegular && !S_ISCHR(st.st_mode)) {
        *err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *err = 0;
    return std::shared_ptr<FileHandle>(new FileHandle(fd, hostPath, isBlock, isRegular, st.st_rdev));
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
    return std::shared_ptr<FileHandle>(new FileHandle(fd, hostPath, true, false, held.st_rdev));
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
