#pragma once
// DiskReader: the one way the engine reads raw 512-byte sectors of a disk, a volume or an image file.
//
// Reads are split into requests of 2048 sectors, each waited for with a bounded time-out, so a dying
// device can never hang the scan. A device that goes away is marked lost until it is opened again.
// No read ever writes into the caller's buffer after ReadSectors or ReadAt has returned, even when a
// request was given up on time-out.
//
// A read that fails or comes back short is read again in smaller pieces, down to the device's logical
// sector, so that only the sectors that do not read are lost; a read that fails nowhere costs nothing
// more. How it is split, what is asked again and which sectors are given up is ReadSplit's (ReadSplit.h):
// the sectors of a piece that failed are asked one at a time, past the page cache, for 64 KiB from where it
// failed, so that a failing sector is asked once in a larger read and once on its own. A read that does not answer in time marks a slow
// sector within it, not a dead device: the reader waits for the device to answer again (up to 5 minutes,
// as every reader of the engine does), takes the late answer of the request it gave up (TimedRead.h), and
// reads the sectors up to the slow one one at a time, so that it is waited for once more at most; a slow
// sector that answers is kept. A long failing or slow stretch is not tried sector by sector: the reader
// skips ahead past it, ever further, and reads back to the stretch's end from where a skip landed. A stop
// cuts all of it short.
//
// What failed (or was skipped in a failing stretch, or was found failing by a read given up on when it
// returned at last: the page it could not read) is recorded, and the readers of one device in a run
// share the record (ShareKnownBad): a sector that failed for one reader is zeros for every other at once,
// without a read, and what lies around it is read past the page cache, where it cannot fail with it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/SectorRuns.h"
#include "core/SectorSize.h"
#include "storage/DeviceIdentity.h"
#include "storage/ReadSplit.h"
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

// The sectors of one read that are zeros for want of a read (they failed, were skipped in a failing
// stretch, were never asked because the device stopped answering or the read was stopped, or lie past
// the end of the device), as runs of 512-byte sectors counted from the read's first sector.
struct UnreadSectors {
    struct Run {
        uint32_t first = 0;
        uint32_t count = 0;
    };
    std::vector<Run> runs;  // in order, neither overlapping nor touching

    uint64_t Count() const;
    bool Any() const { return !runs.empty(); }
    // How many bytes of [byteOffset, byteOffset + bytes) of the buffer lie on unread sectors.
    uint64_t BytesIn(uint64_t byteOffset, uint64_t bytes) const;
    void Clear() { runs.clear(); }
    void Add(uint32_t first, uint32_t count);  // after every run already added
};

class DiskReader;
// How many of the sectors `unread` names of a read of `count` sectors at `lba` lie on the device (the
// others lie past its end, where there is nothing to read).
uint64_t UnreadOnDevice(const DiskReader& reader, uint64_t lba, uint32_t count, const UnreadSectors& unread);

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

    // Reads count sectors at lba; 1 when every sector up to the end of the device was read, 0 otherwise.
    // Sectors not read are zero; every other sector holds what the device holds, even when the read
    // returns 0.
    uint32_t ReadSectors(void* buffer, uint64_t lba, uint32_t count);
    // The same, and sets *unread to the sectors of the buffer that are zeros for want of a read (beyond
    // the end of the device too).
    uint32_t ReadSectors(void* buffer, uint64_t lba, uint32_t count, UnreadSectors* unread);
    // ReadSectors for one pass over the device in order (the scan's blocks): the device is read ahead of
    // the pass, and what the pass brought into the page cache leaves it again behind the pass, so that a
    // scan neither slows down for want of requests in flight nor pushes other programs' data out of memory.
    // The pass reads ahead no further than the sectors known to fail.
    uint32_t ReadSectorsInPass(void* buffer, uint64_t lba, uint32_t count, UnreadSectors* unread = nullptr);
    // One request of byteCount bytes at a byte offset; touches neither counters nor the lost flag.
    bool ReadAt(void* buffer, uint64_t offset, uint32_t byteCount);
    // The same within `timeouts` of its own, for a look that must not hold its caller up (a short limit,
    // and a short patience with a device that went quiet). A stop cuts it short as any other read.
    bool ReadAt(void* buffer, uint64_t offset, uint32_t byteCount, const storage::ReadTimeouts& timeouts);
    // The record of the sectors known not to read that this reader uses and adds to from now on, shared
    // with the other readers of the same device (each open starts a record of the reader's own).
    void ShareKnownBad(std::shared_ptr<SectorRuns> record);
    std::shared_ptr<SectorRuns> KnownBad() const;
    // From any thread: the reads under way give up their requests at once (TimedRead.h), for a stop.
    void CutShortReads() { m_cutter.CutShort(); }
    // From any thread: the reads under way give up their requests at once, and no read asks the device
    // anything more until the reader is opened again (for the end of a scan that was stopped).
    void StopReads() {
        m_stopped.store(true, std::memory_order_release);
        m_cutter.CutShort();
    }
    // From any thread: while held, a pass asks nothing new (for a pause): the request under way ends
    // within its time limit, and the read returns with what it had, held (HeldPass).
    void HoldPass(bool hold) { m_holdPass.store(hold, std::memory_order_release); }
    // Whether the last read of the pass was cut short by the hold: it is to be read again.
    bool HeldPass() const { return m_passHeld.load(std::memory_order_acquire); }

    void ResetCounters();
    bool IsDeviceLostError() const;

    uint64_t DeviceSize() const;
    // The logical sector size a block device reports (partition tables count in it); 0 for an image
    // file, which reports none. Reads and LBAs stay in 512-byte sectors either way.
    uint32_t DeviceSectorSize() const;
    uint64_t LastReadableSector() const;
    uint32_t FailedReads() const;
    uint32_t TotalReads() const;
    // How many sectors of the device could not be read since the last open (each counted once, however
    // often it was read, as long as the reader's record holds its run: SectorRuns.h): they failed, were
    // skipped in a failing stretch, were known to fail, or the device did not answer.
    uint64_t UnreadableSectors() const;
    // The sectors UnreadableSectors counts, as runs of the device's sectors in order; `failed` where the
    // device failed them (the others were not asked: the device did not answer, or a stop came first).
    struct UnreadableRun {
        uint64_t first = 0;
        uint64_t count = 0;
        bool failed = false;
    };
    std::vector<UnreadableRun> UnreadableRuns() const;
    // Counts sectors an earlier reader of the same device could not read as not read by this one (each
    // once, with those it meets itself); `failed`: the device failed them, so that no reader asks again.
    void AddUnreadable(uint64_t lba, uint64_t count, bool failed);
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
    uint32_t Read(void* buffer, uint64_t lba, uint32_t count, bool inPass, UnreadSectors* unread);
    // Reads [from, end) of a read at lba again in pieces after its requests stopped at `from` as `start`
    // says (ReadSplit.h); records what could not be read in `unread` and in the reader's count.
    void Rescue(uint8_t* out, uint64_t lba, uint32_t from, uint32_t end, bool inPass, uint64_t cutsBefore,
                storage::ReadSplit::Start start, UnreadSectors& unread);
    // Asks the device for [at, at + n) into out, as `way` says.
    storage::ReadResult Ask(uint8_t* out, uint64_t at, uint64_t n, storage::ReadSplit::Way way, bool inPass);
    // Counts [lba, lba + count) as not read; `failed`: the device failed them (or they lie in a failing
    // stretch), so that no reader of the device asks for them again.
    void NoteUnreadable(uint64_t lba, uint64_t count, bool failed);
    void ResetCountersLocked();
    // Takes the sectors that reads given up on found failing since (when they returned at last) into the
    // record of sectors known to fail.
    void TakeLateFailures();

    storage::ReadCutter m_cutter;
    std::atomic<bool> m_holdPass{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_passHeld{false};  // written by the pass's reads alone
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
    // The device's sectors this reader could not read since the last open, each counted once.
    SectorRuns m_unreadable;
    uint64_t m_unreadableCount = 0;
    // The sectors of the device known to fail, perhaps shared with other readers of it.
    std::shared_ptr<SectorRuns> m_knownBad = std::make_shared<SectorRuns>();
    size_t m_lateSeen = 0;  // the device's late failures taken into it (those before the open are not)
    // The sectors of the device's requests that failed whole (asked once already), and how many of those
    // requests were taken into it.
    SectorRuns m_askedOnce;
    size_t m_failedRequestsSeen = 0;
    // How the rest of a read whose requests stopped is read again, and the failing stretch being read.
    storage::ReadSplit m_split;
};

}  // namespace belkor
