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
#include <chrono>
#include <cstring>
#include <iterator>

#include "storage/Errors.h"
#include "storage/RawDevice.h"

namespace belkor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSmallRequestBytes = 131072;

// After a failure the reader reads past the page cache up to the next 2 MiB boundary beyond the failing
// sector (ReadSplit), then the rest of the read as it would have been: the page cache may hold the device in
// pages of up to 2 MiB, and a failing sector fails every read of the page it lies in.
constexpr uint64_t kDirectSpanSectors = storage::ReadSplit::kSpanSectors;
// How long a reader waits for a device that stopped answering (a request given up on still waits in the
// kernel) before it gives its sectors up.
constexpr auto kPatience = std::chrono::minutes(5);

// The span of the device that holds an LBA, and the end of the span that holds the sector before an LBA.
uint64_t SpanStart(uint64_t lba) {
    return lba / kDirectSpanSectors * kDirectSpanSectors;
}
uint64_t SpanEnd(uint64_t end) {
    return SpanStart(end + kDirectSpanSectors - 1);
}

// A request refused because its device does not answer (one given up on still waits in the kernel, and
// the reader's patience is spent or a stop gave it up).
bool NotAnswering(const storage::ReadResult& r) {
    return r.status == storage::ReadStatus::Refused && r.error == storage::winerr::kTimeout;
}

// A request that did not complete within its time limit.
bool TimedOut(const storage::ReadResult& r) {
    return r.status == storage::ReadStatus::GivenUp || r.status == storage::ReadStatus::Cancelled;
}

bool IsDeviceLostCode(uint32_t error) {
    return error == storage::winerr::kFileNotFound || error == storage::winerr::kFileInvalid ||
           error == storage::winerr::kNoSuchDevice;
}

// 4000 ms for a request below 128 KiB, 8000 ms otherwise; then 3000 ms after the cancel; and the
// reader's patience with a device that went quiet.
storage::ReadTimeouts TimeoutsFor(uint64_t bytes) {
    using std::chrono::milliseconds;
    return {bytes < kSmallRequestBytes ? milliseconds(4000) : milliseconds(8000), milliseconds(3000),
            std::chrono::duration_cast<milliseconds>(kPatience)};
}

// Highest sector whose end, (sector + 1) x 512 bytes, still fits in 64 bits.
constexpr uint64_t kMaxAddressableSector = ~0ull / DiskReader::kSectorSize - 1;

}  // namespace

uint64_t UnreadSectors::Count() const {
    uint64_t n = 0;
    for (const Run& r : runs) n += r.count;
    return n;
}

uint64_t UnreadSectors::BytesIn(uint64_t byteOffset, uint64_t bytes) const {
    uint64_t n = 0;
    for (const Run& r : runs) {
        const uint64_t from = std::max<uint64_t>(byteOffset, uint64_t{r.first} * kSectorBytes);
        const uint64_t to =
            std::min<uint64_t>(byteOffset + bytes, (uint64_t{r.first} + r.count) * kSectorBytes);
        if (from < to) n += to - from;
    }
    return n;
}

void UnreadSectors::Add(uint32_t first, uint32_t count) {
    if (count == 0) return;
    if (!runs.empty() && first <= runs.back().first + runs.back().count) {
        Run& last = runs.back();
        last.count = std::max(last.first + last.count, first + count) - last.first;
        return;
    }
    runs.push_back({first, count});
}

uint64_t UnreadOnDevice(const DiskReader& reader, uint64_t lba, uint32_t count, const UnreadSectors& unread) {
    const uint64_t last = reader.LastReadableSector();
    const uint64_t onDevice = lba > last ? 0 : std::min<uint64_t>(count, last - lba + 1);
    return unread.BytesIn(0, onDevice * kSectorBytes) / kSectorBytes;
}

DiskReader::DiskReader() = default;

DiskReader::~DiskReader() {
    Close();
}

void DiskReader::ResetCountersLocked() {
    m_failedReads = 0;
    m_totalReads = 0;
    m_errorFlag = 0;
    m_lastError = 0;
    m_unreadable.Clear();
    m_unreadableCount = 0;
    m_split.Reset();
}

void DiskReader::NoteUnreadable(uint64_t lba, uint64_t count, bool failed) {
    m_unreadableCount += m_unreadable.Add(lba, count);
    if (failed) m_knownBad->Add(lba, count);
}

void DiskReader::TakeLateFailures() {
    if (!m_device) return;
    std::vector<storage::ByteRange> late;
    m_lateSeen = m_device->LateFailures(m_lateSeen, &late);
    for (const storage::ByteRange& r : late) {
        const uint64_t first = r.offset / kSectorSize;
        m_knownBad->Add(first, (r.offset + r.length + kSectorSize - 1) / kSectorSize - first);
    }
    std::vector<storage::ByteRange> failed;
    m_failedRequestsSeen = m_device->FailedRequests(m_failedRequestsSeen, &failed);
    for (const storage::ByteRange& r : failed) {
        const uint64_t first = r.offset / kSectorSize;
        m_askedOnce.Add(first, (r.offset + r.length + kSectorSize - 1) / kSectorSize - first);
    }
}

void DiskReader::ShareKnownBad(std::shared_ptr<SectorRuns> record) {
    if (!record) return;
    std::lock_guard lock(m_mutex);
    m_knownBad = std::move(record);
}

std::shared_ptr<SectorRuns> DiskReader::KnownBad() const {
    std::lock_guard lock(m_mutex);
    return m_knownBad;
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
    m_stopped.store(false, std::memory_order_release);
    m_knownBad = std::make_shared<SectorRuns>();
    m_lateSeen = m_device->LateFailures(0, nullptr);
    m_askedOnce.Clear();
    m_failedRequestsSeen = 0;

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
    m_stopped.store(false, std::memory_order_release);
    m_knownBad = std::make_shared<SectorRuns>();
    m_lateSeen = m_device->LateFailures(0, nullptr);
    m_askedOnce.Clear();
    m_failedRequestsSeen = 0;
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
    std::shared_ptr<SectorRuns> knownBad;
    {
        std::lock_guard lock(m_mutex);
        if (m_devicePath.empty()) return false;
        knownBad = m_knownBad;
        params.devicePath = m_devicePath;
        params.secondPath = m_secondPath;
        start = m_rangeStart;
        count = m_rangeCount;
        whole = m_wholeDevice != 0;
        before = m_identity;
    }
    if (!(whole ? OpenDevice(params.devicePath) : Open(params, start, count))) return false;
    std::lock_guard lock(m_mutex);
    if (!before || (m_identity && m_identity->SameAs(*before))) {
        m_knownBad = std::move(knownBad);  // the same device: what failed on it before still fails
        return true;
    }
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

uint32_t DiskReader::ReadSectors(void* buffer, uint64_t lba, uint32_t count, UnreadSectors* unread) {
    return Read(buffer, lba, count, false, unread);
}

uint32_t DiskReader::ReadSectorsInPass(void* buffer, uint64_t lba, uint32_t count, UnreadSectors* unread) {
    return Read(buffer, lba, count, true, unread);
}

uint32_t DiskReader::Read(void* buffer, uint64_t lba, uint32_t count, bool inPass, UnreadSectors* unreadOut) {
    UnreadSectors local;
    UnreadSectors& unread = unreadOut ? *unreadOut : local;
    unread.Clear();
    if (buffer == nullptr || count == 0) return 0;
    auto* const out = static_cast<uint8_t*>(buffer);
    const size_t bytes = static_cast<size_t>(count) * kSectorSize;

    // Sectors that are not read are zero. On the way to a read only the parts that will not be read are
    // cleared: what the requests fill is not cleared first.
    if (lba == kSparseLba) {
        std::memset(out, 0, bytes);
        return 1;
    }
    if (m_deviceLost.load(std::memory_order_acquire) != 0 || m_stopped.load(std::memory_order_acquire)) {
        std::memset(out, 0, bytes);
        unread.Add(0, count);
        return 0;
    }

    std::lock_guard lock(m_mutex);
    TakeLateFailures();
    if (inPass) m_passHeld = false;
    if (inPass && m_holdPass.load(std::memory_order_acquire)) {
        std::memset(out, 0, bytes);
        unread.Add(0, count);
        m_passHeld = true;
        return 0;  // not counted: it is read again
    }
    if (lba > m_lastReadableSector) {
        std::memset(out, 0, bytes);
        unread.Add(0, count);
        return 0;  // not counted
    }
    uint32_t sectors = count;
    if (count - 1 > m_lastReadableSector - lba) {
        sectors = static_cast<uint32_t>(m_lastReadableSector - lba + 1);
        std::memset(out + static_cast<size_t>(sectors) * kSectorSize, 0,
                    static_cast<size_t>(count - sectors) * kSectorSize);
    }
    const size_t readBytes = static_cast<size_t>(sectors) * kSectorSize;
    const uint64_t cutsBefore = m_cutter.Cuts();

    // The requests of 2048 sectors are issued one after the other, each as soon as the one before it has
    // completed, and each waited for with its own time-out; the first that fails ends them, and what is
    // left from there is read again in pieces. A read whose spans of the device (kDirectSpanSectors) hold
    // sectors known to fail asks through the page cache only for what lies before the span of the first of
    // them, and goes on from there as after a failure, without asking for them. A read that starts where a
    // failing stretch went on goes on with the stretch at once.
    storage::ReadResult result;
    const bool addressable = lba <= kMaxAddressableSector && sectors - 1 <= kMaxAddressableSector - lba;
    const bool inStretch = m_split.GoesOn(lba);
    uint32_t upTo = inStretch ? 0 : sectors;
    if (!m_device) {
        result = {storage::ReadStatus::Refused, 0, 0, 0};  // the handle is not open
    } else if (!addressable) {
        result = {storage::ReadStatus::Refused, storage::winerr::kInvalidParameter, 0, 0};  // no such offset
    } else {
        if (const std::optional<SectorRuns::Run> bad =
                m_knownBad->FirstIn(SpanStart(lba), SpanEnd(lba + sectors)))
            upTo = std::min(upTo, static_cast<uint32_t>(
                                      std::min(std::max(lba, SpanStart(bad->first)), lba + sectors) - lba));
        // A pass reads ahead within what it reads, and never into sectors known to fail.
        uint64_t aheadUntil = m_lastReadableSector + 1;
        if (const std::optional<SectorRuns::Run> bad = m_knownBad->FirstIn(lba, aheadUntil))
            aheadUntil = std::max(bad->first, lba + upTo);
        result = {storage::ReadStatus::Completed, 0, 0, 0};
        if (upTo != 0)
            result = m_device->ReadRequests(
                out, lba * kSectorSize, size_t{upTo} * kSectorSize, m_sectorsPerRequest * kSectorSize,
                &TimeoutsFor, inPass ? storage::ReadCaching::Stream : storage::ReadCaching::Keep, &m_cutter,
                aheadUntil * kSectorSize);
    }
    bool ok = result.Ok();
    if (ok && upTo != sectors) {
        // Sectors known to fail lie in the spans the read touches, or it goes on in a failing stretch: it
        // is read on from there past them.
        Rescue(out, lba, upTo, sectors, inPass, cutsBefore,
               inStretch ? storage::ReadSplit::Start::Failed : storage::ReadSplit::Start::KnownBad, unread);
        ok = !unread.Any();
        if (!ok) m_errorFlag = 1;
    } else if (!ok) {
        // A given-up request has no result to take; every other one records what it reported.
        if (result.status != storage::ReadStatus::GivenUp && result.error != 0) m_lastError = result.error;
        m_errorFlag = 1;
        // The sectors before the failing one hold their data; the rest is read again, unless there is no
        // device to ask, it has gone, or it does not answer within the reader's patience.
        const uint32_t from =
            static_cast<uint32_t>(std::min<uint64_t>(result.bytes, size_t{upTo} * kSectorSize) / kSectorSize);
        const bool lost = result.status != storage::ReadStatus::GivenUp && IsDeviceLostCode(result.error);
        if (lost) m_deviceLost.store(1, std::memory_order_release);
        if (!m_device || lost || !addressable) {
            std::memset(out + size_t{from} * kSectorSize, 0, readBytes - size_t{from} * kSectorSize);
            unread.Add(from, sectors - from);
        } else if (NotAnswering(result)) {
            std::memset(out + size_t{from} * kSectorSize, 0, readBytes - size_t{from} * kSectorSize);
            unread.Add(from, sectors - from);
            NoteUnreadable(lba + from, sectors - from, false);
        } else {
            const bool slow = TimedOut(result);
            // Where the pass's own request past the page cache failed whole, the pass goes on past it once
            // its sectors are read again.
            TakeLateFailures();
            const bool failedWhole = inPass && m_askedOnce.FirstIn(lba + from, lba + from + 1).has_value();
            Rescue(out, lba, from, sectors, inPass, cutsBefore,
                   slow          ? storage::ReadSplit::Start::Slow
                   : failedWhole ? storage::ReadSplit::Start::FailedWhole
                                 : storage::ReadSplit::Start::Failed,
                   unread);
            // A request fails for any sector it touches, those the read did not ask for too (a page read
            // for one sector holds its neighbours): a failed request fails the read only where its own
            // sectors could not be read again. A request that did not answer in time fails it all the same.
            ok = !slow && !unread.Any();
        }
    }
    unread.Add(sectors, count - sectors);  // past the end of the device

    ++m_totalReads;
    if (!ok) ++m_failedReads;
    return ok ? 1 : 0;
}

storage::ReadResult DiskReader::Ask(uint8_t* out, uint64_t at, uint64_t n, storage::ReadSplit::Way way,
                                    bool inPass) {
    const uint64_t length = n * kSectorSize;  // the rest of a large read may pass 4 GiB
    const uint32_t unit = std::max<uint32_t>(1, m_deviceSectorSize / kSectorSize);
    storage::ReadResult r;
    if (way == storage::ReadSplit::Way::Rest) {
        // As the read itself was asked: through the page cache in requests of 2048 sectors, at full speed; a
        // pass reads ahead no further than the next sectors known to fail.
        uint64_t aheadUntil = m_lastReadableSector + 1;
        if (const std::optional<SectorRuns::Run> bad = m_knownBad->FirstIn(at, aheadUntil))
            aheadUntil = std::max(bad->first, at + n);
        r = m_device->ReadRequests(out, at * kSectorSize, length, m_sectorsPerRequest * kSectorSize,
                                   &TimeoutsFor,
                                   inPass ? storage::ReadCaching::Stream : storage::ReadCaching::Keep,
                                   &m_cutter, aheadUntil * kSectorSize);
    } else {
        // Past the page cache where it is whole logical sectors: through it, a failing sector would fail the
        // pages around it too. From the page cache alone for a late answer.
        const storage::ReadCaching caching = way == storage::ReadSplit::Way::Cached
                                                 ? storage::ReadCaching::CacheOnly
                                             : at % unit == 0 && n % unit == 0 ? storage::ReadCaching::Direct
                                                                               : storage::ReadCaching::Keep;
        r = m_device->Read(out, at * kSectorSize, static_cast<uint32_t>(length), TimeoutsFor(length),
                           &m_cutter, caching);
    }
    if (r.status != storage::ReadStatus::GivenUp && !NotAnswering(r) && r.error != 0) m_lastError = r.error;
    TakeLateFailures();  // a read that waited for the device may have seen a given-up one return
    return r;
}

void DiskReader::Rescue(uint8_t* out, uint64_t lba, uint32_t from, uint32_t end, bool inPass,
                        uint64_t cutsBefore, storage::ReadSplit::Start start, UnreadSectors& unread) {
    using Step = storage::ReadSplit::Step;
    // Sectors given up on are zeros in the read; `failed` ones (and those skipped in a failing stretch) are
    // known to fail from then on, for every reader of the device.
    enum class Loss { Uncounted, NotRead, Failed };
    auto giveUp = [&](uint64_t first, uint64_t n, Loss loss) {
        const auto at = static_cast<uint32_t>(first - lba);
        std::memset(out + size_t{at} * kSectorSize, 0, size_t(n) * kSectorSize);
        unread.Add(at, static_cast<uint32_t>(n));
        if (loss != Loss::Uncounted) NoteUnreadable(first, n, loss == Loss::Failed);
    };
    // The read ends short: what the split found failing is given up as failed, the rest as `loss` says.
    auto stop = [&](bool skipFailed, Loss loss) {
        m_split.Stop(skipFailed);
        for (Step s; (s = m_split.Next({}, {}, Clock::now())).kind == Step::Kind::Lost;)
            giveUp(s.first, s.count, Loss::Failed);
        giveUp(m_split.Pos(), lba + end - m_split.Pos(), loss);
    };
    // A stop, or a hold of the pass, asks nothing more.
    auto cut = [&] {
        if (inPass && m_holdPass.load(std::memory_order_acquire)) m_passHeld = true;
        return m_passHeld || m_cutter.Cuts() != cutsBefore || m_stopped.load(std::memory_order_acquire);
    };
    const storage::ReadSplit::KnownBad knownBad = [this](uint64_t first, uint64_t to) {
        std::optional<storage::ReadSplit::Run> run;
        if (const std::optional<SectorRuns::Run> bad = m_knownBad->FirstIn(first, to))
            run = storage::ReadSplit::Run{bad->first, bad->end};
        return run;
    };
    const storage::ReadSplit::KnownBad askedOnce = [this](uint64_t first, uint64_t to) {
        std::optional<storage::ReadSplit::Run> run;
        if (const std::optional<SectorRuns::Run> asked = m_askedOnce.FirstIn(first, to))
            run = storage::ReadSplit::Run{asked->first, asked->end};
        return run;
    };

    TakeLateFailures();  // the requests that stopped may have failed whole
    m_split.SetDevice(std::max<uint32_t>(1, m_deviceSectorSize / kSectorSize), m_sectorsPerRequest);
    m_split.Begin(lba + from, lba + end, start);
    for (;;) {
        if (cut()) return stop(false, Loss::Uncounted);
        const Step step = m_split.Next(knownBad, askedOnce, Clock::now());
        if (step.kind == Step::Kind::Done) return;
        if (step.kind == Step::Kind::Lost) {
            giveUp(step.first, step.count, Loss::Failed);
            continue;
        }
        const storage::ReadResult r =
            Ask(out + (step.first - lba) * kSectorSize, step.first, step.count, step.way, inPass);
        if (!r.Ok()) {
            if (cut()) return stop(false, Loss::Uncounted);
            if (r.status != storage::ReadStatus::GivenUp && IsDeviceLostCode(r.error)) {
                m_deviceLost.store(1, std::memory_order_release);
                return stop(true, Loss::Uncounted);
            }
            if (NotAnswering(r)) return stop(true, Loss::NotRead);
        }
        m_split.Took({r.Ok(), r.bytes / kSectorSize, TimedOut(r), r.status == storage::ReadStatus::GivenUp},
                     Clock::now());
    }
}

bool DiskReader::ReadAt(void* buffer, uint64_t offset, uint32_t byteCount) {
    return ReadAt(buffer, offset, byteCount, TimeoutsFor(byteCount));
}

bool DiskReader::ReadAt(void* buffer, uint64_t offset, uint32_t byteCount,
                        const storage::ReadTimeouts& timeouts) {
    if (buffer == nullptr || byteCount == 0) return false;
    std::lock_guard lock(m_mutex);
    storage::ReadResult result;  // refused with no error when the handle is not open
    if (m_device && !m_stopped.load(std::memory_order_acquire))
        result = m_device->Read(buffer, offset, byteCount, timeouts, &m_cutter);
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

uint64_t DiskReader::UnreadableSectors() const {
    std::lock_guard lock(m_mutex);
    return m_unreadableCount;
}

std::vector<DiskReader::UnreadableRun> DiskReader::UnreadableRuns() const {
    std::lock_guard lock(m_mutex);
    std::vector<UnreadableRun> out;
    // Each run split where the record of failed sectors begins or ends inside it.
    for (const SectorRuns::Run& r : m_unreadable.Runs()) {
        for (uint64_t at = r.first; at < r.end;) {
            const std::optional<SectorRuns::Run> bad = m_knownBad->FirstIn(at, r.end);
            if (!bad) {
                out.push_back({at, r.end - at, false});
                break;
            }
            if (bad->first > at) out.push_back({at, bad->first - at, false});
            const uint64_t from = std::max(at, bad->first), to = std::min(bad->end, r.end);
            out.push_back({from, to - from, true});
            at = to;
        }
    }
    return out;
}

void DiskReader::AddUnreadable(uint64_t lba, uint64_t count, bool failed) {
    std::lock_guard lock(m_mutex);
    NoteUnreadable(lba, count, failed);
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
