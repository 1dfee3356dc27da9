#pragma once
// FileHandle: one read-only descriptor of a device or image, shared by everything that may still use it.
//
// A timed read that was given up keeps its own reference, so the descriptor is closed only after the last
// read on it has returned from the kernel, and its number can never be reused under a running read. What
// the open learnt of the file (its kind, its identity, whether it lies on a local file system) is kept, so
// that nothing needs to ask its file system again; the close never waits for a source that does not
// answer (SourceAnswers.h).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include <memory>
#include <optional>
#include <string>

#include "storage/DeviceIdentity.h"
#include "storage/SourceAnswers.h"

namespace storage {

class FileHandle {
public:
    // Opens hostPath with O_RDONLY | O_CLOEXEC; never for writing. Regular files, block devices and
    // character devices are accepted; directories and FIFOs are refused. On failure returns null and sets
    // *err to the errno: ETIMEDOUT when the file system did not answer the open within kAnswerLimit
    // (BoundedWait.h), as a FUSE file system whose daemon is stopped does not, or a stop cut the wait
    // short; the source then does not answer until the open returns (SourceAnswers.h). A source that
    // does not answer is not opened: ETIMEDOUT at once.
    static std::shared_ptr<FileHandle> Open(const std::string& hostPath, int* err);
    // Takes over a descriptor that another process opened for us (the privileged opener): accepted only
    // when it is open read-only on the block device that hostPath names; closed otherwise.
    static std::shared_ptr<FileHandle> Adopt(int fd, const std::string& hostPath, int* err);

    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }
    bool IsBlockDevice() const { return m_isBlock; }
    bool IsRegularFile() const { return m_isRegular; }
    // What the descriptor reads (SourceAnswers.h).
    const SourceKey& Source() const { return m_source; }
    // What was opened, as DeviceIdentity.h tells it when it was opened; nothing when it could not tell.
    const std::optional<DeviceIdentity>& Identity() const { return m_identity; }
    // An image file on a local file system, which the kernel answers for alone (no FUSE, no network).
    bool OnLocalFileSystem() const { return m_local; }

    // For a block device: whether the kernel still knows it (it is gone after the disk was pulled, while
    // reads on our descriptor only say EIO). Always true for anything else.
    bool DeviceStillPresent() const;

    // For a block device: reads length bytes at offset past the page cache (whole logical sectors), as
    // pread does, through a helper process of this handle's (ReadHelper.h), so that a read that hangs
    // never holds up the end of this process; one such read at a time. -1 with errno: ENODEV where no
    // helper can be had.
    ssize_t ReadPastCache(void* dst, uint64_t offset, size_t length) const;
    // For a block device: keeps it open in that helper while this handle lives and, should a read of it
    // hang, past the end of this process, so that the close of this handle never waits for the read.
    void HoldOpen() const;

private:
    FileHandle(int fd, std::string path, const struct stat& st, bool local,
               std::optional<DeviceIdentity> identity);

    int m_fd;
    std::string m_path;
    bool m_isBlock;
    bool m_isRegular;
    bool m_local;
    dev_t m_rdev;
    SourceKey m_source;
    std::optional<DeviceIdentity> m_identity;
    struct PastCache;
    std::unique_ptr<PastCache> m_pastCache;  // for a block device
};

}  // namespace storage
