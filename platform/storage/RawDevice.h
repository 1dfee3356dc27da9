#pragma once
// RawDevice: a disk, volume or image opened read-only by its device name, with its size and timed reads.
//
// The stand-in for CreateFileW (generic read, open existing), the drive-geometry query and overlapped
// ReadFile with CancelIoEx. Nothing is ever opened for writing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/DeviceIdentity.h"
#include "storage/DeviceNames.h"
#include "storage/SourceAnswers.h"
#include "storage/TimedRead.h"

namespace storage {

class DiskReadHold;
class FileHandle;

struct Geometry {
    uint64_t diskSize = 0;      // bytes
    uint32_t sectorSize = 512;  // logical sector size
};

class RawDevice {
public:
    // Opens a device name: "\\.\PhysicalDriveN", "\\.\X:" or a host path (see DeviceNames.h). On failure
    // returns null and sets *winError (2 when the name or the path does not exist); LastOpenFailure
    // (DeviceAccess.h) then says why. A disk or volume the user may not open is asked of the privileged
    // opener. While it is open, the lists of places read nothing of its disk (DiskProbes.h).
    static std::shared_ptr<RawDevice> Open(const std::wstring& name, uint32_t* winError,
                                           const SystemPaths& paths = {});
    // Opens a host path as it stands, never asking for privileges; *sysError gets the errno of a failure.
    static std::shared_ptr<RawDevice> OpenHostPath(const std::string& hostPath, uint32_t* winError,
                                                   int* sysError = nullptr);

    ~RawDevice();
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;

    const std::string& HostPath() const;
    bool IsBlockDevice() const;
    // What was opened (DeviceIdentity.h), taken from the descriptor when it was opened; nothing for a
    // character device.
    const std::optional<DeviceIdentity>& Identity() const { return m_identity; }

    // The drive-geometry answer: a block device's size (BLKGETSIZE64, BLKSSZGET); a regular file answers
    // with its size, so that an image is sized as a disk would be. Anything else has no geometry.
    std::optional<Geometry> QueryGeometry() const;
    // The size the handle itself reports (seeking to its end), for when there is no geometry.
    std::optional<uint64_t> SizeFromHandle() const;

    // One timed request of length bytes at a byte offset (TimedRead.h), which `cutter` may cut short.
    // Reads are serialised.
    ReadResult Read(void* dst, uint64_t offset, uint32_t length, const ReadTimeouts& timeouts,
                    const ReadCutter* cutter = nullptr, ReadCaching caching = ReadCaching::Keep);
    // Consecutive timed requests of requestBytes each, streamed (TimedRead.h); caching says whether they
    // are part of one pass over the device, which reads ahead no further than aheadUntil.
    ReadResult ReadRequests(void* dst, uint64_t offset, uint64_t length, uint32_t requestBytes,
                            TimeoutsForRequest timeoutsFor, ReadCaching caching = ReadCaching::Keep,
                            const ReadCutter* cutter = nullptr, uint64_t aheadUntil = ~0ull);

    // The ranges of the device that reads given up on found failing when they returned, beyond the first
    // `seen` (SourceAnswers.h): appended to `out`; how many there are in all.
    size_t LateFailures(size_t seen, std::vector<ByteRange>* out) const;
    // Likewise the requests past the page cache that failed whole (SourceAnswers.h).
    size_t FailedRequests(size_t seen, std::vector<ByteRange>* out) const;

    // How many requests of Read ended without the device's answer: refused, or cut off at their time
    // limit. What was read around them does not tell what the device holds.
    uint64_t UnansweredReads() const;

private:
    explicit RawDevice(std::shared_ptr<FileHandle> file);

    std::shared_ptr<FileHandle> m_file;
    std::optional<DeviceIdentity> m_identity;
    std::unique_ptr<DiskReadHold> m_hold;  // opened by Open: a reader of its disk
    mutable std::mutex m_readMutex;
    TimedReader m_reader;
    uint64_t m_unanswered = 0;  // under m_readMutex
};

}  // namespace storage
