// DiskReader over the storage stand-in.
//
// Two things this reader guarantees that a plain overlapped-read design would not:
//  - A request given up after its cancel wait may still complete later. The stand-in reads into a ring
//    that the request's worker owns, and only the caller copies out of it into its own buffer, while it
//    waits; so nothing is written into the caller's buffer once ReadSectors or ReadAt has returned.
//  - A range open with count 0 at start 0 makes the last readable sector all ones; when the geometry query
//    fails, (all ones + 1) x 512 wrapped the device size to 0. The size is then taken from the handle.

#include "core/DiskReader.h"

#include <algorithm>
#include <cstring>

#include "storage/Errors.h"
#include "storage/RawDevice.h"

namespace belkor {

namespace {

constexpr uint32_t kSmallRequestBytes = 131072;

bool IsDeviceLostCode(uint32_t error) {
    return error == storage::winerr::kFileNotFound || error == storage::winerr::kFileInvalid ||
           error == storage::winerr::kNoSuchDevice;
}

// 4000 ms for a request below 128 KiB, 8000 ms otherwise; then 3000 ms after the cancel.
storage::ReadTimeouts TimeoutsFor(uint64_t bytes) {
    using std::chrono::milliseconds;
    return {bytes < kSmallRequestBytes ? milliseconds(4000) : milliseconds(8000), milliseconds(3000)};
}

// Highest sector whose end, (sector + 1) x 512 bytes, still fits in 64 bits.
constexpr uint64_t kMaxAddressableSector = ~0ull / DiskReader::kSectorSize - 1;

}  // namespace

DiskReader::DiskReader() = default;

DiskReader::~DiskReader() {
    Close();
}

void DiskReader::ResetCountersLocked() {
    m_failedReads = 0;
    m_totalReads = 0;
    m_errorFlag = 0;
    m_lastError = 0;
}

bool DiskReader::Open(const DiskOpenParams& params, uint64_t start, uint64_t count) {
    std::lock_guard lock(m_mutex);
    m_device.reset();
    uint32_t openError = 0;
    std::shared_ptr<storage::RawDevice> device = storage::RawDevice::Open(params.devicePath, &openError);
    if (!device) return false;  // nothing else is reported: the reader just stays closed
    m_device = std::move(device);
    m_identity = m_device->Identity();
    m_devicePath = params.devicePath;
    m_secondPath = params.secondPath;
    m_deviceLost.store(0, std::memory_order_release);

    uint64_t last = start + count - 1;  // modulo 2^64: start 0 with count 0 is all ones, "to the end"
    if (params.endHint != 0 && last < params.endHint) last = params.endHint - 1;

    m_deviceSectorSize = 0;
    if (const std::optional<storage::Geometry> geometry = m_device->QueryGeometry()) {
        const uint64_t sectors = geometry->diskSize / kSectorSize;
        if (sectors != 0 && last >= sectors) last = sectors - 1;
        m_deviceSize = geometry->diskSize;
        if (m_device->IsBlockDevice()) m_deviceSectorSize = geometry->sectorSize;
    } else if (last > kMaxAddressableSector) {
        // (last + 1) x 512 would wrap: take the size the handle reports instead.
        m_deviceSize = m_device->SizeFromHandle().value_or(0);
        const uint64_t sectors = m_deviceSize / kSectorSize;
        if (sectors != 0 && last >= sectors) last = sectors - 1;
    } else {
        m_deviceSize = (last + 1) * kSectorSize;
    }
    m_lastReadableSector = last;
    m_rangeStart = start;
    m_rangeCount = count;
    m_wholeDevice = 0;
    ResetCountersLocked();
    return true;
}

bool DiskReader::OpenDevice(const std::wstring& path) {
    std::lock_guard lock(m_mutex);
    m_device.reset();
    uint32_t openError = 0;
    std::shared_ptr<storage::RawDevice> device = storage::RawDevice::Open(path, &openError);
    if (!device) return false;
    m_device = std::move(device);
    m_identity = m_device->Identity();
    m_devicePath = path;
    m_secondPath = path;
    m_deviceLost.store(0, std::memory_order_release);
    ResetCountersLocked();

    // Without a geometry answer the handle's own size is the answer, never the sizes of an earlier open.
    std::optional<uint64_t> size;
    m_deviceSectorSize = 0;
    if (const std::optional<storage::Geometry> geometry = m_device->QueryGeometry()) {
        size = geometry->diskSize;
        if (m_device->IsBlockDevice()) m_deviceSectorSize = geometry->sectorSize;
    } else {
        size = m_device->SizeFromHandle();
    }
    if (size) {
        m_deviceSize = *size;
        const uint64_t sectors = *size / kSectorSize;
        m_lastReadableSector = sectors != 0 ? sectors - 1 : 0;
    }
    m_wholeDevice = 1;
    return true;
}

bool DiskReader::Reopen() {
    DiskOpenParams params;
    uint64_t start = 0;
    uint64_t count = 0;
    bool whole = false;
    std::optional<storage::DeviceIdentity> before;
    {
        std::lock_guard lock(m_mutex);
        if (m_devicePath.empty()) return false;
        params.devicePath = m_devicePath;
        params.secondPath = m_secondPath;
        start = m_rangeStart;
        count = m_rangeCount;
        whole = m_wholeDevice != 0;
        before = m_identity;
    }
    if (!(whole ? OpenDevice(params.devicePath) : Open(params, start, count))) return false;
    std::lock_guard lock(m_mutex);
    if (!before || (m_identity && m_identity->SameAs(*before))) return true;
    m_device.reset();
    m_identity = before;
    return false;
}

void DiskReader::Close() {
    std::lock_guard lock(m_mutex);
    m_device.reset();
}

std::optional<storage::DeviceIdentity> DiskReader::Identity() const {
    std::lock_guard lock(m_mutex);
    return m_identity;
}

bool DiskReader::IsOpen() const {
    std::lock_guard lock(m_mutex);
    return m_device != nullptr;
}

uint32_t DiskReader::ReadSectors(void* buffer, uint64_t lba, uint32_t count) {
    return Read(buffer, lba, count, false, nullptr);
}

uint32_t DiskReader::ReadSectors(void* buffer, uint64_t lba, uint32_t count, uint64_t* readBytes) {
    return Read(buffer, lba, count, false, readBytes);
}

uint32_t DiskReader::ReadSectorsInPass(void* buffer, uint64_t lba, uint32_t count) {
    return Read(buffer, lba, count, true, nullptr);
}

uint32_t DiskReader::Read(void* buffer, uint64_t lba, uint32_t count, bool inPass, uint64_t* deliveredOut) {
    uint64_t unused = 0;
    uint64_t& delivered = deliveredOut ? *deliveredOut : unused;  // the prefix of the buffer that holds data
    delivered = 0;
    if (buffer == nullptr || count == 0) return 0;
    auto* const out = static_cast<uint8_t*>(buffer);
    const size_t bytes = static_cast<size_t>(count) * kSectorSize;

    // Sectors that are not read are zero. On the way to a read only the parts that will not be read are
    // cleared: what the requests fill is not cleared first.
    if (lba == kSparseLba) {
        std::memset(out, 0, bytes);
        delivered = bytes;
        return 1;
    }
    if (m_deviceLost.load(std::memory_order_acquire) != 0) {
        std::memset(out, 0, bytes);
        return 0;
    }

    std::lock_guard lock(m_mutex);
    if (lba > m_lastReadableSector) {
        std::memset(out, 0, bytes);
        return 0;  // not counted
    }
    uint32_t sectors = count;
    if (count - 1 > m_lastReadableSector - lba) {
        sectors = static_cast<uint32_t>(m_lastReadableSector - lba + 1);
        std::memset(out + static_cast<size_t>(sectors) * kSectorSize, 0,
                    static_cast<size_t>(count - sectors) * kSectorSize);
    }
    const size_t readBytes = static_cast<size_t>(sectors) * kSectorSize;

    // The requests of 2048 sectors are issued one after the other, each as soon as the one before it has
    // completed, and each waited for with its own time-out; the first that fails ends the read.
    storage::ReadResult result;
    if (!m_device) {
        result = {storage::ReadStatus::Refused, 0, 0, 0};  // the handle is not open
    } else if (lba > kMaxAddressableSector || sectors - 1 > kMaxAddressableSector - lba) {
        result = {storage::ReadStatus::Refused, storage::winerr::kInvalidParameter, 0, 0};  // no such offset
    } else {
        result = m_device->ReadRequests(
            out, lba * kSectorSize, readBytes, m_sectorsPerRequest * kSectorSize, &TimeoutsFor,
            inPass ? storage::ReadCaching::Stream : storage::ReadCaching::Keep, &m_cutter);
    }
    const bool ok = result.Ok();
    delivered = ok ? readBytes : std::min<uint64_t>(result.completedBytes, readBytes);
    uint32_t recorded = 0;  // the error this read recorded, for the device-lost test
    if (!ok) {
        // A given-up request has no result to take; every other one records what it reported.
        if (result.status != storage::ReadStatus::GivenUp && result.error != 0) {
            m_lastError = result.error;
            recorded = result.error;
        }
        // The failed request and the ones never issued are zero; the completed ones keep their data.
        std::memset(out + result.completedBytes, 0, readBytes - result.completedBytes);
    }

    if (!ok && IsDeviceLostCode(recorded)) m_deviceLost.store(1, std::memory_order_release);
    ++m_totalReads;
    if (!ok) {
        ++m_failedReads;
        m_errorFlag = 1;
    }
    return ok ? 1 : 0;
}

bool DiskReader::ReadAt(void* buffer, uint64_t offset, uint32_t byteCount) {
    if (buffer == nullptr || byteCount == 0) return false;
    std::lock_guard lock(m_mutex);
    storage::ReadResult result;  // refused with no error when the handle is not open
    if (m_device) result = m_device->Read(buffer, offset, byteCount, TimeoutsFor(byteCount), &m_cutter);
    if (result.Ok()) return true;
    if (m_device && result.status != storage::ReadStatus::GivenUp && result.error != 0) {
        m_lastError = result.error;
    }
    m_errorFlag = 1;
    std::memset(buffer, 0, byteCount);
    return false;
}

void DiskReader::ResetCounters() {
    std::lock_guard lock(m_mutex);
    ResetCountersLocked();
}

bool DiskReader::IsDeviceLostError() const {
    std::lock_guard lock(m_mutex);
    return IsDeviceLostCode(m_lastError);
}

uint64_t DiskReader::DeviceSize() const {
    std::lock_guard lock(m_mutex);
    return m_deviceSize;
}

uint32_t DiskReader::DeviceSectorSize() const {
    std::lock_guard lock(m_mutex);
    return m_deviceSectorSize;
}

uint64_t DiskReader::LastReadableSector() const {
    std::lock_guard lock(m_mutex);
    return m_lastReadableSector;
}

uint32_t DiskReader::FailedReads() const {
    std::lock_guard lock(m_mutex);
    return m_failedReads;
}

uint32_t DiskReader::TotalReads() const {
    std::lock_guard lock(m_mutex);
    return m_totalReads;
}

bool DiskReader::HasError() const {
    std::lock_guard lock(m_mutex);
    return m_errorFlag != 0;
}

uint32_t DiskReader::LastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

bool DiskReader::IsWholeDevice() const {
    std::lock_guard lock(m_mutex);
    return m_wholeDevice != 0;
}

uint64_t DiskReader::RangeStart() const {
    std::lock_guard lock(m_mutex);
    return m_rangeStart;
}

uint64_t DiskReader::RangeCount() const {
    std::lock_guard lock(m_mutex);
    return m_rangeCount;
}

std::wstring DiskReader::DevicePath() const {
    std::lock_guard lock(m_mutex);
    return m_devicePath;
}

std::wstring DiskReader::SecondPath() const {
    std::lock_guard lock(m_mutex);
    return m_secondPath;
}

}  // namespace belkor
