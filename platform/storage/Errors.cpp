#include "storage/Errors.h"

#include <cerrno>
#include <cstring>

namespace storage {

uint32_t WinErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return winerr::kSuccess;
        // The device or its node has gone: the reader's three device-lost codes.
        case ENOENT:
            return winerr::kFileNotFound;
        case ENODEV:
        case ENXIO:
        case ENOMEDIUM:
            return winerr::kNoSuchDevice;
        case ESTALE:
        case EBADF:  // only seen on a handle that went away under us: the stand-in never passes a bad fd
            return winerr::kFileInvalid;
        case ENOTDIR:
            return winerr::kPathNotFound;
        case EMFILE:
        case ENFILE:
            return winerr::kTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return winerr::kAccessDenied;
        case ENOMEM:
            return winerr::kNotEnoughMemory;
        case EIO:  // an unreadable sector is by far the most common cause on a disk being recovered
            return winerr::kCrc;
        case ENOTSUP:
        case ENOTTY:
            return winerr::kNotSupported;
        case EINVAL:
        case EOVERFLOW:
        case EFBIG:
            return winerr::kInvalidParameter;
        case EBUSY:
            return winerr::kBusy;
        case ENAMETOOLONG:
            return winerr::kFilenameTooLong;
        case ECANCELED:
            return winerr::kOperationAborted;
        case ETIMEDOUT:
            return winerr::kTimeout;
        case EAGAIN:
            return winerr::kNotReady;
        case EREMOTEIO:
        case ENOLINK:
            return winerr::kIoDevice;
        default:
            return winerr::kGenFailure;
    }
}

std::string ErrorText(int err) {
    return err == ETIMEDOUT ? "the disk does not answer" : std::strerror(err);
}

}  // namespace storage
