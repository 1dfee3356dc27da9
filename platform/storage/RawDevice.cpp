/*
 * Opens a disk, volume or image, measures it, and passes timed reads to one reader that shares the
 * open file. Opening by device name resolves the name, tries a plain open, and only for a block
 * device refused for lack of permission turns to the privileged opener; each outcome replaces the
 * last recorded open failure. Size queries on regular files and seeks go through AskSource,
 * because they may block. Reads take one mutex, which also guards the count of unanswered ones.
 */
#include "storage/RawDevice.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "storage/DeviceAccess.h"
#include "storage/DeviceNames.h"
#include "storage/DiskProbes.h"
#include "storage/Errors.h"
#include "storage/FaultInjection.h"
#include "storage/FileHandle.h"
#include "storage/SourceAnswers.h"

namespace storage {

std::shared_ptr<RawDevice> RawDevice::Open(const std::wstring& name, uint32_t* winError,
                                           const SystemPaths& paths) {
    // A device opened for reading its data holds its disk against the lists' reads.
    const auto holding = [&paths](std::shared_ptr<RawDevice> device) {
        // Without an identity, as for a character device, there is no disk to name, so no hold is
        // taken.
        if (device->m_identity) device->m_hold = std::make_unique<DiskReadHold>(*device->m_identity, paths);
        return device;
    };
    OpenFailure failure;
    const std::string hostPath = ResolveDeviceName(name, &failure.error, paths);
    // The error is translated before the failure record is moved away on the next statement.
    if (failure.error != 0) {
        *winError = WinErrorFromErrno(failure.error);
        detail::SetLastOpenFailure(std::move(failure));
        return nullptr;
    }
    failure.path = hostPath;
    // The errno stored here decides whether the privileged opener is tried. If that fails too,
    // *winError keeps the value set by this plain open.
    std::shared_ptr<RawDevice> device = OpenHostPath(hostPath, winError, &failure.error);
    if (device) {
        detail::SetLastOpenFailure({});
        return holding(std::move(device));
    }
    struct stat st {};
    if ((failure.error == EACCES || failure.error == EPERM) && ::stat(hostPath.c_str(), &st) == 0 &&
        S_ISBLK(st.st_mode)) {
        // A disk or volume this user may not open: the privileged opener may get a descriptor for it.
        // Its refusal is told beside the open's own error, which stays the first reason.
        const int fd = detail::OpenWithPrivilege(hostPath, &failure.privilegedAsked, &failure.privileged);
        if (fd >= 0) {
            int err = 0;
            if (std::shared_ptr<FileHandle> file = FileHandle::Adopt(fd, hostPath, &err)) {
                *winError = 0;
                detail::SetLastOpenFailure({});
                return holding(std::shared_ptr<RawDevice>(new RawDevice(std::move(file))));
            }
            failure.privileged.reason = "the descriptor handed over is not a read-only one of " + hostPath;
        }
    }
    detail::SetLastOpenFailure(std::move(failure));
    return nullptr;
}

std::shared_ptr<RawDevice> RawDevice::OpenHostPath(const std::string& hostPath, uint32_t* winError,
                                                   int* sysError) {
    int err = 0;
    // An injected fault skips the real open, and its error then takes the same path as a genuine
    // errno.
    const detail::FaultDecision fault = detail::CheckFault(FaultTarget::Open, hostPath, 0, 0);
    std::shared_ptr<FileHandle> file = fault.hit ? nullptr : FileHandle::Open(hostPath, &err);
    if (!file) {
        if (fault.hit) err = fault.error;
        *winError = WinErrorFromErrno(err);
        if (sysError) *sysError = err;
        return nullptr;
    }
    *winError = 0;
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<RawDevice>(new RawDevice(std::move(file)));
}

// Members are initialised in declaration order, so the file is moved only into the last one that
// uses it; moving it earlier would leave a null pointer for Identity().
RawDevice::RawDevice(std::shared_ptr<FileHandle> file)
    : m_file(file), m_identity(file->Identity()), m_reader(std::move(file)) {}

// Defined here because the header only forward-declares DiskReadHold, and unique_ptr needs the
// complete type to delete it.
RawDevice::~RawDevice() = default;

const std::string& RawDevice::HostPath() const {
    return m_file->Path();
}

bool RawDevice::IsBlockDevice() const {
    return m_file->IsBlockDevice();
}

std::optional<Geometry> RawDevice::QueryGeometry() const {
    if (detail::CheckFault(FaultTarget::Geometry, m_file->Path(), 0, 0).hit) return std::nullopt;
    Geometry g;
    if (m_file->IsBlockDevice()) {
        uint64_t size = 0;
        if (::ioctl(m_file->Fd(), BLKGETSIZE64, &size) != 0) return std::nullopt;
        int sectorSize = 0;
        // A device that gives its size but no sector size keeps the default of 512.
        if (::ioctl(m_file->Fd(), BLKSSZGET, &sectorSize) == 0 && sectorSize > 0) {
            g.sectorSize = static_cast<uint32_t>(sectorSize);
        }
        g.diskSize = size;
        return g;
    }
    if (m_file->IsRegularFile()) {
        // An image on a FUSE file system asks its daemon: the look is given its time limit.
        auto st = std::make_shared<struct stat>();
        // The lambda shares ownership of the file and the buffer, so a look still running after
        // the wait is given up has a live descriptor and valid memory to write to.
        const auto look = [file = m_file, st] { return ::fstat(file->Fd(), st.get()) == 0 ? 0 : errno; };
        if (AskSource(m_file->Source(), look) != 0 || st->st_size < 0) return std::nullopt;
        g.diskSize = static_cast<uint64_t>(st->st_size);
        return g;
    }
    return std::nullopt;
}

std::optional<uint64_t> RawDevice::SizeFromHandle() const {
    // Held by shared pointer for the same reason as the stat buffer above: the seek may finish
    // after this function has returned.
    auto end = std::make_shared<off_t>(-1);
    if (AskSource(m_file->Source(), [file = m_file, end] {
            *end = ::lseek(file->Fd(), 0, SEEK_END);
            return *end < 0 ? errno : 0;
        }) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(*end);
}

ReadResult RawDevice::Read(void* dst, uint64_t offset, uint32_t length, const ReadTimeouts& timeouts,
                           const ReadCutter* cutter, ReadCaching caching) {
    std::lock_guard lock(m_readMutex);
    const ReadResult result = m_reader.Read(dst, offset, length, timeouts, cutter, caching);
    // A Failed read counts as an answer, since the device itself reported it.
    if (result.status != ReadStatus::Completed && result.status != ReadStatus::Failed) ++m_unanswered;
    return result;
}

uint64_t RawDevice::UnansweredReads() const {
    std::lock_guard lock(m_readMutex);
    return m_unanswered;
}

ReadResult RawDevice::ReadRequests(void* dst, uint64_t offset, uint64_t length, uint32_t requestBytes,
                                   TimeoutsForRequest timeoutsFor, ReadCaching caching,
                                   const ReadCutter* cutter, uint64_t aheadUntil) {
    // Shares the mutex with Read, so the two never use the reader at once, but its outcomes are
    // not added to m_unanswered.
    std::lock_guard lock(m_readMutex);
    return m_reader.ReadRequests(dst, offset, length, requestBytes, timeoutsFor, caching, cutter, aheadUntil);
}

size_t RawDevice::LateFailures(size_t seen, std::vector<ByteRange>* out) const {
    // The qualifier is needed: inside the class, the plain name would find this member instead of
    // the free function. The read mutex is not taken, so a read in progress does not delay the
    // call.
    return storage::LateFailures(m_file->Source(), seen, out);
}

size_t RawDevice::FailedRequests(size_t seen, std::vector<ByteRange>* out) const {
    return storage::FailedRequests(m_file->Source(), seen, out);
}

}  // namespace storage
