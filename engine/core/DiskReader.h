#pragma once
// DiskReader: the one way the engine reads raw 512-byte sectors of a disk, a volume or an image file.
//
// Reads are split into requests of 2048 sectors, each waited for with a bounded time-out, so a dying
// device can never hang the scan. A device that goes away is marked lost until it is opened again.
// No read ever writes into the caller's buffer after ReadSectors or ReadAt has returned, even when a
// request was given up on time-out.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/SectorSize.h"
#include "storage/DeviceIdentity.h"
#include "storage/TimedRead.h"

namespace storage {
class RawDevice;
}

namespace belkor {

struct DiskOpenParams {
    std::wstring devicePath;
    std::wstring secondPath;  // only remembered (the volume path beside a physical-drive path)
    // Sector number the range reaches up to (exclusive) when start + count ends before it; 0 = none.
    uint64_t endHint = 0;
};

class DiskReader {
public:
    static constexpr uint32_t kSectorSize = kSectorBytes;
    static constexpr uint64_t kSparseLba = ~0ull;  // LBA of a sparse run: always reads as zeros

    DiskReader();
    ~DiskReader();
    DiskReader(const DiskReader&) = delete;
    DiskReader& operator=(const DiskReader&) = delete;

    bool Open(const DiskOpenParams& params, uint64_t start, uint64_t count);
    bool OpenDevice(const std::wstring& path);
    // Opens the device path of the last open again; false when it names another device or image than
    // the one opened then (its name may have moved to another disk since).
    bool Reopen();
    void Close();
    bool IsOpen() const;

    // Reads count sectors at lba; 1 when every sector was read, 0 otherwise. Sectors not read are zero.
    uint32_t ReadSectors(void* buffer, uint64_t lba, uint32_t count);
    // The same, and sets *readBytes to how many bytes from the start of the buffer came from the device
    // (or from a sparse run); the rest of the buffer is zeros for want of a read (beyond the end of the
    // device, a failed or timed-out request, a lost device).
    uint32_t ReadSectors(void* buffer, uint64_t lba, uint32_t count, uint64_t* readBytes);
    // ReadSectors for one pass over the device in order (the scan's blocks): the device is read ahead of
    // the pass, and what the pass brought into the page cache leaves it again behind the pass, so that a
    // scan neither slows down for want of requests in flight nor pushes other programs' data out of memory.
    uint32_t ReadSectorsInPass(void* buffer, uint64_t lba, uint32_t count);
    // One request of byteCount bytes at a byte offset; touches neither counters nor the lost flag.
    bool ReadAt(void* buffer, uint64_t offset, uint32_t byteCount);
    // From any thread: the reads under way give up their requests at once (TimedRead.h), for a stop.
    void CutShortReads() { m_cutter.CutShort(); }

    void ResetCounters();
    bool IsDeviceLostError() const;

    uint64_t DeviceSize() const;
    // The logical sector size a block device reports (partition tables count in it); 0 for an image
    // file, which reports none. Reads and LBAs stay in 512-byte sectors either way.
    uint32_t DeviceSectorSize() const;
    uint64_t LastReadableSector() const;
    uint32_t FailedReads() const;
    uint32_t TotalReads() const;
    bool HasError() const;
    uint32_t LastError() const;
    bool IsDeviceLost() const { return m_deviceLost.load(std::memory_order_acquire) != 0; }
    bool IsWholeDevice() const;
    uint64_t RangeStart() const;
    uint64_t RangeCount() const;
    std::wstring DevicePath() const;
    std::wstring SecondPath() const;
    // What the last successful open opened (DeviceIdentity.h); kept after the reader is closed.
    std::optional<storage::DeviceIdentity> Identity() const;

private:
    uint32_t Read(void* buffer, uint64_t lba, uint32_t count, bool inPass, uint64_t* readBytes);
    void ResetCountersLocked();

    storage::ReadCutter m_cutter;
    mutable std::mutex m_mutex;  // serialises reads, opens and closes; guards every field but m_deviceLost
    std::shared_ptr<storage::RawDevice> m_device;
    std::optional<storage::DeviceIdentity> m_identity;
    std::wstring m_devicePath;
    std::wstring m_secondPath;
    uint64_t m_lastReadableSector = 0;
    uint64_t m_deviceSize = 0;
    uint32_t m_deviceSectorSize = 0;
    std::atomic<uint32_t> m_deviceLost{0};
    uint32_t m_lastError = 0;
    uint64_t m_rangeStart = 0;
    uint64_t m_rangeCount = 0;
    uint32_t m_wholeDevice = 0;
    uint32_t m_sectorsPerRequest = 2048;
    uint32_t m_failedReads = 0;
    uint32_t m_totalReads = 0;
    uint32_t m_errorFlag = 0;
};

}  // namespace belkor
