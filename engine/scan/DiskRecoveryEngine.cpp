#include "scan/DiskRecoveryEngine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include <spdlog/spdlog.h>

#include "carving/Mp4FragmentScanner.h"
#include "carving/MtsFragmentScanner.h"
#include "carving/SignatureCarver.h"
#include "encoding/TextCodec.h"
#include "scan/ScanState.h"
#include "scan/detect/RawStructureDetector.h"
#include "scan/progress/ProgressStreams.h"
#include "scan/stages/PostScanStages.h"
#include "storage/DeviceAccess.h"
#include "storage/WatchedRun.h"

namespace belkor {

namespace {
constexpr uint32_t kNormalScanMode = static_cast<uint32_t>(ScanMode::Normal);
constexpr uint32_t kVideoScanMode = static_cast<uint32_t>(ScanMode::MtsFragments);

bool LooksForVideoPieces(uint32_t scanMode) {
    return scanMode == static_cast<uint32_t>(ScanMode::Mp4Fragments) ||
           scanMode == static_cast<uint32_t>(ScanMode::MovFragments);
}
}  // namespace

DiskRecoveryEngine::DiskRecoveryEngine(const ScanInput& input) : m_input(input) {
    m_queue.Setup(m_blocks);
    const BlockAnalyserFactories& factories = GetBlockAnalyserFactories();
    if (factories.carver) m_carver = factories.carver();
    if (factories.structureDetector) m_detector = factories.structureDetector();
    if (factories.mp4Scanner) m_mp4Scanner = factories.mp4Scanner();
    if (factories.mtsScanner && input.m_nScanMode == kVideoScanMode) m_mtsScanner = factories.mtsScanner();
}

DiskRecoveryEngine::~DiskRecoveryEngine() {
    m_reader.Close();
}

void DiskRecoveryEngine::SetStateBits(uint8_t set, uint8_t clear) {
    {
        std::lock_guard lock(m_stateMutex);
        m_state.store(static_cast<uint8_t>((m_state.load() | set) & ~clear));
    }
    m_stateCondition.notify_all();
}

void DiskRecoveryEngine::Stop() {
    SetStateBits(kStopBit, 0);
    m_queue.Close();
    // A stopped scan asks the device nothing more, and a source that does not answer holds the stop no
    // longer than a moment.
    m_reader.StopReads();
}

void DiskRecoveryEngine::SetPause(bool pause) {
    // A paused pass asks nothing new of the device: the block being read is read again when it goes on
    // (and a save made meanwhile leaves it to be read), so that a pause, and a save, never wait for a
    // failing stretch to be read through.
    m_reader.HoldPass(pause);
    if (pause)
        SetStateBits(kPauseBit, 0);
    else
        SetStateBits(0, kPauseBit);
}

bool DiskRecoveryEngine::MustPark() const {
    const uint8_t s = m_state.load();
    return m_saving || ((s & kPauseBit) && !(s & kStopBit));
}

bool DiskRecoveryEngine::WaitWhilePaused() {
    std::unique_lock lock(m_stateMutex);
    if (MustPark()) {
        --m_working;
        m_stateCondition.notify_all();  // a save may be waiting for this thread to park
        m_stateCondition.wait(lock, [&] { return !MustPark(); });
        ++m_working;
    }
    return !(m_state.load() & kStopBit);
}

void DiskRecoveryEngine::BeginWork() {
    std::unique_lock lock(m_stateMutex);
    m_stateCondition.wait(lock, [&] { return !MustPark(); });
    ++m_working;
}

void DiskRecoveryEngine::EndWork() {
    {
        std::lock_guard lock(m_stateMutex);
        --m_working;
    }
    m_stateCondition.notify_all();
}

bool DiskRecoveryEngine::HoldParked() {
    using namespace std::chrono_literals;
    std::unique_lock lock(m_stateMutex);
    for (;;) {
        if (m_working <= 0) {
            m_saving = true;
            return true;
        }
        // A stopped scan is waited for until its threads have ended; a resumed one is not saved.
        const uint8_t s = m_state.load();
        if (!(s & kPauseBit) && !(s & kStopBit)) return false;
        m_stateCondition.wait_for(lock, 100ms);
    }
}

void DiskRecoveryEngine::ReleaseParked() {
    {
        std::lock_guard lock(m_stateMutex);
        m_saving = false;
    }
    m_stateCondition.notify_all();
}

bool DiskRecoveryEngine::SaveScanProgress(const ScanStateRefs& refs, const ProgressFolder& folder,
                                          const std::wstring& dataFileName, const std::wstring& indexFileName,
                                          std::wstring* savedName) {
    // Refused before the save waits for the threads to park.
    if (!folder.Named() || !IsPlainFileName(dataFileName) || !IsPlainFileName(indexFileName)) return false;
    std::lock_guard one(m_saveMutex);
    if (!HoldParked()) return false;
    // A save before the pass has ended records the device's last sectors now: its reads are held.
    CompleteScanned();
    // The save's calls on its folder are made on a thread of their own and watched from this one
    // (storage/WatchedRun.h): a folder whose file system stops answering, or a stop while a call waits
    // there, gives the save up, and the scan goes on or ends without it.
    bool saved = false;
    const auto save = [&] {
        try {
            saved = refs.Save(folder, dataFileName, indexFileName, savedName);
        } catch (...) {
            saved = false;
        }
    };
    switch (storage::RunWatched(save)) {
        case storage::WaitEnd::kDone:
        case storage::WaitEnd::kNoThread:
            break;
        case storage::WaitEnd::kTimedOut:
        case storage::WaitEnd::kStopped:
            saved = false;
            break;
    }
    ReleaseParked();
    return saved;
}

IMp4FragmentScanner* DiskRecoveryEngine::VideoPieceScanner() {
    return LooksForVideoPieces(m_input.m_nScanMode) ? m_mp4Scanner.get() : nullptr;
}

std::optional<ScannedIdentity> DiskRecoveryEngine::Scanned() const {
    std::lock_guard lock(m_scannedMutex);
    return m_scanned;
}

void DiskRecoveryEngine::CompleteScanned() {
    std::lock_guard lock(m_scannedMutex);
    if (!m_scanned || m_passEnded) return;
    ReadFingerprint(m_reader, *m_scanned, true, !m_scannedComplete);
    m_scannedComplete = true;
}

void DiskRecoveryEngine::ReadFirstSectors() {
    std::lock_guard lock(m_scannedMutex);
    if (m_scanned) ReadFingerprint(m_reader, *m_scanned, true, false);
}

void DiskRecoveryEngine::TakeFingerprintSectors(const uint8_t* data, uint64_t lba,
                                                const UnreadSectors& unread) {
    std::lock_guard lock(m_scannedMutex);
    if (!m_scanned) return;
    ScannedIdentity& identity = *m_scanned;
    const uint64_t bytes = identity.last.size();
    const uint64_t begin = lba * kSectorBytes, end = begin + uint64_t(kBlockSectors) * kSectorBytes;
    if (bytes == 0 || identity.size < bytes) return;
    // Whether the pass could read them or not, the device is not asked for them again (a part the pass
    // could not read is left unread; the reader knows its sectors as unreadable).
    if (begin == 0 && !identity.firstRead && unread.BytesIn(0, bytes) == 0) {
        std::memcpy(identity.first.data(), data, bytes);
        identity.firstRead = true;
    }
    if (m_scannedComplete || identity.size - bytes < begin || identity.size > end) return;
    m_scannedComplete = true;
    const uint64_t at = identity.size - bytes - begin;
    if (unread.BytesIn(at, bytes) != 0) return;
    std::memcpy(identity.last.data(), data + at, bytes);
    identity.lastRead = true;
}

RestoreResult DiskRecoveryEngine::RestoreOutcome() const {
    return RestoreResult(m_restoreOutcome.load());
}

void DiskRecoveryEngine::KeepRestoredVolume(std::shared_ptr<PartInfo> volume) {
    m_restoredVolumes.push_back(std::move(volume));
}

void DiskRecoveryEngine::WithdrawRestoredVolumes() {
    for (const auto& part : m_restoredVolumes) {
        const uint64_t files = part->fileCount.load();
        part->Withdraw();  // in place: no other partition's index moves
        uint64_t found = m_output.foundFiles.load();
        while (!m_output.foundFiles.compare_exchange_weak(found, found >= files ? found - files : 0)) {
        }
    }
    m_restoredVolumes.clear();
}

void DiskRecoveryEngine::Run() {
    // The worker counts as at work while Run runs, also when a step throws.
    struct WorkScope {
        DiskRecoveryEngine& engine;
        ~WorkScope() { engine.EndWork(); }
    };
    BeginWork();
    WorkScope work{*this};

    Reset();
    // The sector scans list no partitions, but a volume they find where the partition table still
    // describes one is the live volume it is.
    if (m_input.m_nScanMode == kNormalScanMode && !IsStopped())
        m_partitionEnumerator.Run();
    else if (m_input.m_nScanMode != kVideoScanMode && !IsStopped())
        m_partitionEnumerator.NoteListedVolumes();
    if (m_input.m_nScanMode == kNormalScanMode && m_input.m_nTargetKind == kTargetListOnly)
        return;  // the listing was the scan
    if (m_input.m_nScanMode != kVideoScanMode)
        m_signatures.CreateSignaturePartition(m_reader.IsOpen() ? m_reader.LastReadableSector() + 1 : 0);
    // Every scan but the MPEG-TS fragment scan goes on from a saved state of itself.
    if (m_input.m_nScanMode != kVideoScanMode && !IsStopped()) {
        ScanStateRefs refs(*this);
        refs.RestoreScanProgress();
    }

    {
        std::lock_guard lock(m_stateMutex);
        ++m_working;  // the analyser, counted before it exists so that no save misses it
    }
    std::thread analyser;
    try {
        analyser = std::thread([this] { RunAnalyser(); });
    } catch (...) {
        EndWork();
        throw;
    }
    ReadBlocks();
    EndWork();  // while it joins the analyser, the worker touches nothing of the scan's state
    analyser.join();
    BeginWork();
    m_queue.Setup(m_blocks);
    {
        // From here on the post-scan stages read the device, and then the reader is closed: the last sectors
        // are what the pass made of them.
        std::lock_guard lock(m_scannedMutex);
        m_passEnded = true;
    }

    // A stopped scan ends here; otherwise a video-fragment scan publishes its fragments and every other
    // scan turns what it found into the final partitions.
    if (!IsStopped()) {
        if (m_input.m_nScanMode == kVideoScanMode) {
            if (m_mtsScanner) m_mtsScanner->Finish();
        } else {
            if (m_mp4Scanner) m_mp4Scanner->Finish();
            // The stages rebuild NTFS volumes from every item, the restored ones included: the volumes
            // the restore rebuilt leave first, so that none is published twice.
            WithdrawRestoredVolumes();
            PostScanStages stages(
                &m_signatures, m_input, m_output, m_itemTable, m_reader, m_detector.get(), m_mp4Scanner.get(),
                &m_freeSpacePlanner, [this] { return IsStopped(); }, &m_rebuiltVideos);
            // The stages read what the scan found and write none of it (PostScanStages.h): while they run,
            // the worker is not at work for a save, which is made at once instead of after the last
            // stage. A paused scan that has run its stages ends only once it is resumed.
            EndWork();
            try {
                stages.Run();
            } catch (...) {
                std::lock_guard lock(m_stateMutex);
                ++m_working;  // counted again without waiting: the run ends on the error
                throw;
            }
            BeginWork();
        }
    }
    m_reader.Close();
}

void DiskRecoveryEngine::Reset() {
    // The state word starts clear with the engine; a stop or pause asked for before the worker got here
    // must hold.
    m_scanComplete.store(false);
    m_restoreOutcome.store(uint8_t(RestoreResult::kNotRequested));
    m_restoredVolumes.clear();
    m_rebuiltVideos.Clear();
    DiskOpenParams params;
    params.devicePath = m_input.m_strDiskSymlink;
    params.endHint = RegionEndLba(m_input.m_nStartSector, m_input.m_nSectorCount);
    m_noAnswer.store(false);
    m_reader.Open(params, m_input.m_nStartSector, m_input.m_nSectorCount);
    // A device that does not answer (a request of it that was given up on, by an earlier scan's stop
    // too, still waits in the kernel) is not opened: the scan ends telling so, not as a device lost.
    if (!m_reader.IsOpen() && storage::LastOpenFailure().error == ETIMEDOUT) m_noAnswer.store(true);
    if (m_reader.IsOpen())
        if (const auto device = m_reader.Identity()) m_reader.ShareKnownBad(m_output.AddScannedDevice(*device));
    std::optional<storage::SourceKey> source;
    if (const auto device = m_reader.Identity(); device && m_reader.IsOpen())
        source = device->kind == storage::DeviceIdentity::Kind::kBlockDevice
                     ? storage::SourceKey{static_cast<uint64_t>(device->number), 0}
                     : storage::SourceKey{static_cast<uint64_t>(device->file.dev),
                                          static_cast<uint64_t>(device->file.ino)};
    {
        std::lock_guard lock(m_sourceMutex);
        m_source = source;
    }
    {
        std::lock_guard lock(m_scannedMutex);
        m_scanned = IdentifyScanned(m_reader);
        m_scannedComplete = m_passEnded = false;
    }

    // A region reaching past the device is cut at its end, so that a wrong count cannot size the
    // per-block tables beyond what the device holds.
    uint64_t count = m_input.m_nSectorCount;
    const uint64_t start = m_input.m_nStartSector;
    if (m_reader.IsOpen() && start <= m_reader.LastReadableSector())
        count = std::min(count, m_reader.LastReadableSector() - start + 1);

    m_regionSectors.store(count);
    m_readSectors.store(0);
    m_regionMap.Setup(start, count);
    // A free-space scan reads only the blocks that hold free clusters of the volume.
    if (IsFreeSpaceTarget(m_input.m_nTargetKind)) m_freeSpacePlanner.Plan(start, count);
    m_queue.Setup(m_blocks);
    m_itemTable.Setup(start, count);
    m_lookback.Clear();

    GoOnFn goOn = [this] { return WaitWhilePaused(); };
    if (m_carver) m_carver->Reset(&m_lookback, goOn);
    if (m_detector)
        m_detector->Reset(&m_reader, goOn, [this](uint64_t lba, uint64_t sectorCount) {
            return m_partitionEnumerator.OpenNotedVolume(lba, sectorCount);
        });
    if (m_mp4Scanner) m_mp4Scanner->Reset(m_input.m_nScanMode, &m_lookback);
    if (m_mtsScanner) m_mtsScanner->Reset(&m_lookback, &m_itemTable, &m_output, m_input.m_strDiskSymlink);

    const uint64_t blocks =
        m_regionMap.IsListedOnly() ? m_regionMap.CountListedBlocks() : m_regionMap.BlockCount();
    m_output.totalSectors.store(blocks * kBlockSectors);
}

bool DiskRecoveryEngine::RecoverLostDevice() {
    IScanCallBack* callback = m_input.m_pCallBack;
    if (!callback || !callback->OnDeviceLost()) return false;
    return m_reader.Reopen();
}

// Whether the look-back cache keeps every block of the scan: the video-fragment scans read every block
// from the cache again.
bool DiskRecoveryEngine::CachesEveryBlock() const {
    return m_input.m_nScanMode == kVideoScanMode || (m_mp4Scanner && m_input.m_nScanMode != kNormalScanMode);
}

void DiskRecoveryEngine::ReadBlocks() {
    // Where every block goes into the cache, the reader places each buffer after the one before while it
    // is its own, so that the analyser's push of the block has nothing to move.
    const bool place = CachesEveryBlock();
    const uint64_t unansweredBefore = UnansweredSectors();  // a resumed scan's own, from its save
    uint64_t lba = 0;
    bool more = m_regionMap.NextBlock(lba);
    // The fingerprint's first sectors come with the pass's first block where it holds them (a request of
    // their own would cost a disk with latency a round trip before the pass): otherwise they are read now.
    if (!more || lba != 0) ReadFirstSectors();
    while (more) {
        if (IsStopped() || !WaitWhilePaused()) break;
        if (!m_reader.IsOpen() && m_noAnswer.load()) {
            Stop();  // nothing of it can be read: the scan ends here
            break;
        }
        while (!m_reader.IsOpen() && !IsStopped())
            if (!RecoverLostDevice()) Stop();
        if (IsStopped()) break;

        EndWork();  // waiting for a free buffer, the reader touches nothing of the scan's state
        ScanBlock block;
        block.buffer = m_queue.TakeBuffer();
        BeginWork();
        if (!block.buffer) break;  // closed: the scan was stopped
        if (place) m_blocks.PlaceNext(block.buffer);
        block.lba = lba;
        // Sectors that could not be read are zeros; the rest of the block is analysed as any other.
        UnreadSectors unread;
        m_reader.ReadSectorsInPass(block.buffer.Data(), lba, kBlockSectors, &unread);
        // Held by a pause: the block is read again once the pause ends (the reader parks meanwhile).
        while (m_reader.HeldPass() && WaitWhilePaused())
            m_reader.ReadSectorsInPass(block.buffer.Data(), lba, kBlockSectors, &unread);
        while (unread.Any() && m_reader.IsDeviceLost()) {
            if (!RecoverLostDevice()) {
                Stop();
                break;
            }
            m_reader.ReadSectorsInPass(block.buffer.Data(), lba, kBlockSectors, &unread);
        }
        TakeFingerprintSectors(block.buffer.Data(), lba, unread);
        block.status = unread.Count() < kBlockSectors ? 1 : 0;
        EndWork();  // so while it waits for room in the queue
        const bool queued = m_queue.Push(std::move(block));
        BeginWork();
        if (!queued) break;  // closed while the block was read
        more = m_regionMap.NextBlock(lba);
    }
    m_queue.Close();
    if (!IsStopped()) {
        // Sectors the reader gave up unasked (its patience with the quiet device was spent, or an
        // earlier stop gave the device up): the pass read past them, but the device did not answer.
        if (UnansweredSectors() > unansweredBefore) m_noAnswer.store(true);
        ReportReadErrors();
    }
    const uint64_t region = m_regionSectors.load();
    m_readSectors.store(m_reader.IsOpen() ? region - std::min(region, m_reader.UnreadableSectors()) : 0);
}

uint64_t DiskRecoveryEngine::UnansweredSectors() const {
    uint64_t sectors = 0;
    for (const DiskReader::UnreadableRun& run : m_reader.UnreadableRuns())
        if (!run.failed) sectors += run.count;
    return sectors;
}

bool DiskRecoveryEngine::DeviceAnswers() const {
    std::optional<storage::SourceKey> source;
    {
        std::lock_guard lock(m_sourceMutex);
        source = m_source;
    }
    return !source || storage::IsAnswering(*source);
}

bool DiskRecoveryEngine::DeviceDidNotAnswer(uint64_t* readSectors, uint64_t* regionSectors) const {
    if (!m_noAnswer.load()) return false;
    if (readSectors) *readSectors = m_readSectors.load();
    if (regionSectors) *regionSectors = m_regionSectors.load();
    return true;
}

void DiskRecoveryEngine::ReportReadErrors() {
    IScanCallBack* callback = m_input.m_pCallBack;
    if (!callback) return;
    // Whenever any sector could not be read, with the bytes of exactly those sectors.
    const uint64_t unreadable = m_reader.UnreadableSectors();
    if (unreadable != 0)
        callback->OnReadErrors(m_reader.FailedReads(), m_reader.TotalReads(), unreadable * kSectorBytes, false);
}

// The analyser must never let an exception out: a failure there ends the scan as an internal error,
// stopped so that the reader ends too.
void DiskRecoveryEngine::RunAnalyser() {
    try {
        if (m_input.m_nScanMode == kVideoScanMode)
            AnalyseVideoBlocks();
        else
            AnalyseBlocks();
    } catch (...) {
        FailInternally(std::current_exception());
    }
    EndWork();
}

void DiskRecoveryEngine::FailInternally(std::exception_ptr error) {
    std::string text = "an unknown exception";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    {
        std::lock_guard lock(m_errorMutex);
        if (!m_failed) m_errorText = text;
        m_failed = true;
    }
    try {
        spdlog::error("the scan of {} ended on an internal error: {}", EncodeUtf8(m_input.m_strDiskSymlink),
                      text);
    } catch (...) {
    }
    Stop();
}

bool DiskRecoveryEngine::InternalError(std::string* text) const {
    std::lock_guard lock(m_errorMutex);
    if (m_failed && text) *text = m_errorText;
    return m_failed;
}

// Takes the next block; while it waits for one the analyser touches nothing of the scan's state. The
// queue closed and drained without a stop means that every block of the scan was analysed.
bool DiskRecoveryEngine::NextQueuedBlock(ScanBlock& block) {
    EndWork();
    const bool popped = m_queue.Pop(block);
    if (!popped && !IsStopped()) m_scanComplete.store(true);
    BeginWork();
    return popped;
}

// Each block is let go of once analysed: its buffer goes back to the pool unless the look-back cache
// keeps it.
void DiskRecoveryEngine::AnalyseBlocks() {
    while (WaitWhilePaused()) {
        ScanBlock block;
        if (!NextQueuedBlock(block)) {
            if (IsScanComplete()) FinishCarving();
            return;
        }
        AnalyseBlock(block);
    }
}

void DiskRecoveryEngine::AnalyseBlock(const ScanBlock& block) {
    if (!WaitWhilePaused()) return;
    const uint64_t lba = block.lba;
    if (block.status == 0) {
        m_output.analysedSectors += kBlockSectors;
        return;
    }
    // A video-fragment scan reads every block, its first one included, from the cache again: its chain
    // searches span four blocks and a moov may run past the block that holds its header.
    const bool videoScan = CachesEveryBlock();
    bool cached = false;
    if (videoScan || (m_carver && m_carver->PendingCount()) ||
        (m_mp4Scanner && m_mp4Scanner->PendingMoovCount())) {
        m_lookback.Push(lba, block.buffer, videoScan);
        cached = true;
    }
    // Taken again after every push: the cache may move the buffer.
    const uint8_t* data = block.Data();

    // The structure detector looks at the block while the carver's helpers test its sectors.
    std::vector<ScanItem> candidates;
    std::vector<uint64_t> priority;
    bool detected = false;
    const auto detect = [&] {
        m_detector->ScanBlock(lba, data, candidates, priority, &m_output);
        detected = true;
    };
    std::vector<ScanItem> items;
    if (m_carver) {
        if (WaitWhilePaused())
            m_carver->MatchHeaders(lba, data, items, m_detector ? detect : std::function<void()>{});
        if (WaitWhilePaused()) m_carver->ResumePending(lba, items);
    }
    if (!WaitWhilePaused()) return;
    if (!cached && m_carver && m_carver->PendingCount()) {
        m_lookback.Push(lba, block.buffer);
        data = block.Data();
    }

    if (m_detector) {
        if (!detected) detect();
        if (!WaitWhilePaused()) return;
        items.insert(items.end(), candidates.begin(), candidates.end());
        m_regionMap.RequestBlocks(priority);
    }

    if (m_mp4Scanner) {
        m_mp4Scanner->ScanBlock(lba, data);
        if (!WaitWhilePaused()) return;
    }

    std::vector<ScanItem> own;
    for (ScanItem& item : items) {
        if (BlockOf(item.lba) == lba)
            own.push_back(std::move(item));
        else {
            m_itemTable.UpsertItem(BlockOf(item.lba), item);
            // A parser that waited for later data has finished a file of an earlier block: its
            // placeholder was never filed, so the file is filed now.
            if (item.kind == kItemCarvedFile && item.status == kParseComplete)
                m_signatures.FileScanItem(item, true);
        }
    }
    std::sort(own.begin(), own.end(), [](const ScanItem& a, const ScanItem& b) { return a.lba < b.lba; });
    m_itemTable.SetBlockItems(lba, own);
    m_signatures.AddBlockScanItems(lba, own);  // after the list is stored: it writes computed sizes back

    if (WaitWhilePaused()) {
        m_regionMap.SetBlockState(lba, ScanRegionMap::kDone);
        m_output.analysedSectors += kBlockSectors;
    }
}

// The region has been read to its end: parsers still waiting for sectors that will never come measure
// their files from the last analysed blocks, and their final items replace their placeholders.
void DiskRecoveryEngine::FinishCarving() {
    if (!m_carver || !m_carver->PendingCount() || !WaitWhilePaused()) return;
    std::vector<ScanItem> items;
    m_carver->FinishRegion(items);
    for (const ScanItem& item : items) {
        m_itemTable.UpsertItem(BlockOf(item.lba), item);
        if (item.kind == kItemCarvedFile && item.status == kParseComplete)
            m_signatures.FileScanItem(item, true);
    }
}

void DiskRecoveryEngine::AnalyseVideoBlocks() {
    while (!IsStopped()) {
        ScanBlock block;
        if (!NextQueuedBlock(block)) return;
        if (block.status != 0) {
            m_lookback.Push(block.lba, block.buffer, true);
            if (m_mtsScanner) m_mtsScanner->ScanBlock(block.lba);
        }
        m_regionMap.SetBlockState(block.lba, ScanRegionMap::kDone);
        m_output.analysedSectors += kBlockSectors;
    }
}

BlockAnalyserFactories& GetBlockAnalyserFactories() {
    static BlockAnalyserFactories factories{
        .carver = [] { return std::make_unique<SignatureCarver>(); },
        .structureDetector = [] { return std::make_unique<RawStructureDetector>(); },
        .mp4Scanner = [] { return std::make_unique<Mp4FragmentScanner>(); },
        .mtsScanner =
            [] {
                return std::make_unique<MtsFragmentScanner>(
                    [](ScanItemTable* table, uint64_t blockLba, std::vector<ScanItem> items) {
                        table->SetBlockItems(blockLba, std::move(items));
                    });
            },
    };
    return factories;
}

}  // namespace belkor
