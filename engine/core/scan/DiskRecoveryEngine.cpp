/*
 * Runs one scan as a two-thread pipeline. ReadBlocks, on the thread that called Run, takes block
 * addresses from the region map and fills queue blocks from the device. A second thread takes the
 * blocks out, passes them to the registered analysers and stores what they find in the item table
 * and the signature results. Both threads watch the stop and pause bits of m_state, and closing
 * the queue makes its calls return null or false, which ends either loop. Analysers without a
 * factory stay null and are skipped.
 */
#include "core/scan/DiskRecoveryEngine.h"

#include <algorithm>
#include <exception>

namespace {
constexpr uint32_t kVideoScanMode = 3;
constexpr uint32_t kListOnlyTarget = 8;
}  // namespace

DiskRecoveryEngine::DiskRecoveryEngine(const ScanInput& input) : m_input(input) {
    m_queue.Setup();
    const BlockAnalyserFactories& factories = GetBlockAnalyserFactories();
    if (factories.carver) m_carver = factories.carver();
    if (factories.structureDetector) m_detector = factories.structureDetector();
    if (factories.mp4Scanner) m_mp4Scanner = factories.mp4Scanner();
    // Stays null in the other modes, so each use tests the pointer first.
    if (factories.mtsScanner && input.m_nScanMode == kVideoScanMode) m_mtsScanner = factories.mtsScanner();
}

DiskRecoveryEngine::~DiskRecoveryEngine() {
    m_reader.Close();
}

// The state is atomic, yet it changes under the mutex: otherwise a waiter that has just tested its
// condition, but is not asleep yet, would miss the notification. Stopping a paused scan gives (2 |
// 1) & ~0 = 3; resuming one gives (2 | 0) & ~2 = 0.
void DiskRecoveryEngine::SetStateBits(uint8_t set, uint8_t clear) {
    {
        std::lock_guard lock(m_stateMutex);
        m_state.store(static_cast<uint8_t>((m_state.load() | set) & ~clear));
    }
    m_stateCondition.notify_all();
}

void DiskRecoveryEngine::Stop() {
    // The bit is set before the queue closes, so a thread that finds the queue closed by a stop
    // also sees the stop.
    SetStateBits(kStopBit, 0);
    m_queue.Close();
}

void DiskRecoveryEngine::SetPause(bool pause) {
    if (pause)
        SetStateBits(kPauseBit, 0);
    else
        SetStateBits(0, kPauseBit);
}

bool DiskRecoveryEngine::WaitWhilePaused() {
    std::unique_lock lock(m_stateMutex);
    m_stateCondition.wait(lock, [&] {
        const uint8_t s = m_state.load();
        // Stop wins over pause: state 3 ends the wait and the method returns false, while state 2
        // keeps waiting.
        return (s & kStopBit) || !(s & kPauseBit);
    });
    return !(m_state.load() & kStopBit);
}

void DiskRecoveryEngine::Run() {
    Reset();
    if (m_input.m_nScanMode == 0 && !IsStopped()) m_partitionEnumerator.Run();
    if (m_input.m_nScanMode == 0 && m_input.m_nTargetKind == kListOnlyTarget)
        return;  // the listing was the scan
    if (m_input.m_nScanMode != kVideoScanMode) m_signatures.CreateSignaturePartition();

    // The analyser starts before reading does, because the queue is bounded and something must
    // empty it while ReadBlocks fills it.
    std::thread analyser([this] { RunAnalyser(); });
    ReadBlocks();
    // The join must come before Finish and Close: the analyser thread uses the MPEG-TS scanner,
    // and the detector holds a pointer to the reader.
    analyser.join();
    m_queue.Setup();

    if (!IsStopped() && m_input.m_nScanMode == kVideoScanMode && m_mtsScanner) m_mtsScanner->Finish();
    m_reader.Close();
}

void DiskRecoveryEngine::Reset() {
    m_state.store(0);
    DiskOpenParams params;
    params.devicePath = m_input.m_strDiskSymlink;
    params.endHint = RegionEndLba(m_input.m_nStartSector, m_input.m_nSectorCount);
    m_reader.Open(params, m_input.m_nStartSector, m_input.m_nSectorCount);

    // A region reaching past the device is cut at its end, so that a wrong count cannot size the
    // per-block tables beyond what the device holds.
    uint64_t count = m_input.m_nSectorCount;
    const uint64_t start = m_input.m_nStartSector;
    // The start test keeps the unsigned subtraction from wrapping. With start 1000, last readable
    // sector 4999 and a count of 10000, the count becomes 4999 - 1000 + 1 = 4000.
    if (m_reader.IsOpen() && start <= m_reader.LastReadableSector())
        count = std::min(count, m_reader.LastReadableSector() - start + 1);

    m_regionMap.Setup(start, count);
    // A free-space scan reads only the blocks that hold free clusters of the volume.
    if (m_input.m_nTargetKind == 2 || m_input.m_nTargetKind == 5) m_freeSpacePlanner.Plan(start, count);
    m_queue.Setup();
    m_itemTable.Setup(start, count);
    m_lookback.Clear();

    // The carver and the detector get the pause wait as a callback, so they can pause or give up
    // in the middle of a block.
    GoOnFn goOn = [this] { return WaitWhilePaused(); };
    if (m_carver) m_carver->Reset(&m_lookback, goOn);
    if (m_detector) m_detector->Reset(&m_reader, goOn);
    if (m_mp4Scanner) m_mp4Scanner->Reset(m_input.m_nScanMode, &m_lookback);
    if (m_mtsScanner) m_mtsScanner->Reset(&m_lookback, &m_itemTable, &m_output, m_input.m_strDiskSymlink);

    // Counted in whole blocks, because the analysers add kBlockSectors for each block they finish.
    const uint64_t blocks =
        m_regionMap.IsListedOnly() ? m_regionMap.CountListedBlocks() : m_regionMap.BlockCount();
    m_output.totalSectors.store(blocks * kBlockSectors);
}

// A missing callback, a refusal and a failed reopen all give false, and ReadBlocks then stops the
// scan.
bool DiskRecoveryEngine::RecoverLostDevice() {
    IScanCallBack* callback = m_input.m_pCallBack;
    if (!callback || !callback->OnDeviceLost()) return false;
    return m_reader.Reopen();
}

void DiskRecoveryEngine::ReadBlocks() {
    uint64_t lba = 0;
    bool more = m_regionMap.NextBlock(lba);
    while (more) {
        if (IsStopped() || !WaitWhilePaused()) break;
        while (!m_reader.IsOpen() && !IsStopped())
            if (!RecoverLostDevice()) Stop();
        if (IsStopped()) break;

        ScanBlock* block = m_queue.BeginPush();
        if (!block) break;  // closed: the scan was stopped
        block->lba = lba;
        block->status = m_reader.ReadSectors(block->data.get(), lba, kBlockSectors);
        // Status 0 alone is a read error and the block goes on as unreadable; only a lost device
        // makes the same block be read again, so reopening leaves no gap.
        while (block->status == 0 && m_reader.IsDeviceLost()) {
            if (!RecoverLostDevice()) {
                Stop();
                break;
            }
            block->status = m_reader.ReadSectors(block->data.get(), lba, kBlockSectors);
        }
        if (!m_queue.EndPush()) break;  // closed while the block was read
        more = m_regionMap.NextBlock(lba);
    }
    // Without this the analyser would wait for another block and the join in Run would not return.
    m_queue.Close();
    if (!IsStopped()) ReportReadErrors();
}

void DiskRecoveryEngine::ReportReadErrors() {
    IScanCallBack* callback = m_input.m_pCallBack;
    if (!callback) return;
    const uint64_t failed = m_reader.FailedReads(), total = m_reader.TotalReads();
    // Reports from 5 % failed reads upward: of 1000 reads, 50 failures give 1000 >= 1000, while 49
    // give only 980.
    if (failed && total && failed * 20 >= total)
        callback->OnReadErrors(static_cast<uint32_t>(failed), static_cast<uint32_t>(total),
                               failed * kBlockBytes, false);
}

// The analyser must never let an exception out: a failure there ends the scan as a stop would, so
// that the reader ends too.
void DiskRecoveryEngine::RunAnalyser() {
    // An exception leaving a thread's function would end the whole process through std::terminate.
    try {
        if (m_input.m_nScanMode == kVideoScanMode)
            AnalyseVideoBlocks();
        else
            AnalyseBlocks();
    } catch (...) {
        Stop();
    }
}

void DiskRecoveryEngine::AnalyseBlocks() {
    while (WaitWhilePaused()) {
        ScanBlock* block = m_queue.BeginPop();
        if (!block) return;
        AnalyseBlock(*block);
        // AnalyseBlock works in the queue's own buffer, so the block is released only afterwards.
        m_queue.EndPop();
    }
}

void DiskRecoveryEngine::AnalyseBlock(ScanBlock& block) {
    if (!WaitWhilePaused()) return;
    const uint64_t lba = block.lba;
    if (block.status == 0) {
        m_output.analysedSectors += kBlockSectors;
        return;
    }
    const uint8_t* data = block.data.get();

    bool cached = false;
    // Work pending from earlier blocks may need this one, so it is cached before ResumePending
    // runs. Otherwise it is cached below only if MatchHeaders has just left something pending,
    // which spares the cache when nothing waits.
    if ((m_carver && m_carver->PendingCount()) || (m_mp4Scanner && m_mp4Scanner->PendingMoovCount())) {
        m_lookback.Push(lba, data);
        cached = true;
    }

    std::vector<ScanItem> items;
    if (m_carver) {
        if (WaitWhilePaused()) m_carver->MatchHeaders(lba, data, items);
        if (WaitWhilePaused()) m_carver->ResumePending(lba, items);
    }
    if (!WaitWhilePaused()) return;
    if (!cached && m_carver && m_carver->PendingCount()) m_lookback.Push(lba, data);

    if (m_detector) {
        std::vector<ScanItem> candidates;
        std::vector<uint64_t> priority;
        m_detector->ScanBlock(lba, data, candidates, priority, &m_output);
        if (!WaitWhilePaused()) return;
        items.insert(items.end(), candidates.begin(), candidates.end());
        // Feeds the blocks the detector wants back to the map from which ReadBlocks takes its next
        // address.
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
    // Carver items and detector candidates were appended one group after the other, so the joined
    // list is not yet in sector order.
    std::sort(own.begin(), own.end(), [](const ScanItem& a, const ScanItem& b) { return a.lba < b.lba; });
    m_itemTable.SetBlockItems(lba, own);
    m_signatures.AddBlockScanItems(lba, own);  // after the list is stored: it writes computed sizes back

    // A block cut short by a stop is neither marked done nor counted.
    if (WaitWhilePaused()) {
        m_regionMap.SetBlockState(lba, ScanRegionMap::kDone);
        m_output.analysedSectors += kBlockSectors;
    }
}

// Does not wait on the pause bit itself: a pause halts ReadBlocks, and this loop works off the
// blocks already queued.
void DiskRecoveryEngine::AnalyseVideoBlocks() {
    while (!IsStopped()) {
        ScanBlock* block = m_queue.BeginPop();
        if (!block) return;
        if (block->status != 0) {
            // The scanner is given only the address and finds the data in the lookback cache, so
            // the push must come first.
            m_lookback.Push(block->lba, block->data.get());
            if (m_mtsScanner) m_mtsScanner->ScanBlock(block->lba);
        }
        m_regionMap.SetBlockState(block->lba, ScanRegionMap::kDone);
        m_output.analysedSectors += kBlockSectors;
        m_queue.EndPop();
    }
}

// The table is created on first use, so it can be filled even during static initialisation. An
// engine reads it once, in its constructor; later changes do not reach that engine.
BlockAnalyserFactories& GetBlockAnalyserFactories() {
    static BlockAnalyserFactories factories;
    return factories;
}
