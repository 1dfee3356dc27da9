#pragma once
// DiskRecoveryEngine: one scan. Reads the region in 8 MiB blocks on the worker thread and hands them
// through a bounded queue to an analyser thread; a pause bit and a stop bit in one state word let
// the facade pause, resume and stop both.
//
// The engine counts its threads that are at work (the worker while Run runs, the analyser while it
// runs) and not parked: a thread parks in WaitWhilePaused while the scan is paused, and counts as
// parked while it waits on the block queue, where it touches nothing of the scan's state, and while the
// post-scan stages run, which only read it. A save of the scan's state waits until no thread is at
// work and holds them parked while it reads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "belkor/ScanEngine.h"
#include "carving/LookbackBlockCache.h"
#include "core/BlockAnalysers.h"
#include "core/DiskReader.h"
#include "core/ScanOutput.h"
#include "scan/ScanBlockQueue.h"
#include "scan/ScanItemTable.h"
#include "scan/ScanRegionMap.h"
#include "scan/SignatureResults.h"
#include "scan/enum/FreeSpaceScanPlanner.h"
#include "scan/enum/PartitionEnumerator.h"
#include "scan/progress/ProgressFile.h"
#include "scan/progress/ProgressStreams.h"
#include "scan/stages/PostScanStages.h"
#include "storage/SourceAnswers.h"

namespace belkor {

// The analysers a scan engine makes for itself: the signature carver and the raw structure detector by
// default; tests put their own in.
struct BlockAnalyserFactories {
    std::function<std::unique_ptr<ISignatureCarver>()> carver;
    std::function<std::unique_ptr<IStructureDetector>()> structureDetector;
    std::function<std::unique_ptr<IMp4FragmentScanner>()> mp4Scanner;
    std::function<std::unique_ptr<IMtsFragmentScanner>()> mtsScanner;
};

BlockAnalyserFactories& GetBlockAnalyserFactories();

enum class RestoreResult : uint8_t;
struct ScanStateRefs;

class DiskRecoveryEngine {
public:
    explicit DiskRecoveryEngine(const ScanInput& input);  // throws when its buffers cannot be allocated
    ~DiskRecoveryEngine();
    DiskRecoveryEngine(const DiskRecoveryEngine&) = delete;
    DiskRecoveryEngine& operator=(const DiskRecoveryEngine&) = delete;

    // The whole scan, on the caller's (worker) thread.
    void Run();

    // Blocks while paused (and while a save reads the scan's state); false once stopped.
    bool WaitWhilePaused();
    void Stop();
    void SetPause(bool pause);
    bool IsStopped() const { return m_state.load() & kStopBit; }
    // Ends the scan on an internal error (an analyser or a step of the scan threw): the scan stops as a
    // stop would, the error's text goes to the log and is kept so that callers can tell it from a stop.
    void FailInternally(std::exception_ptr error);
    // The text of the internal error that ended the scan; false when none did.
    bool InternalError(std::string* text) const;
    // Whether the device did not answer the scan (ScanEngine::DeviceDidNotAnswer): it could not be
    // opened, or sectors of the pass were given up unasked, because a request of it still waited in the
    // kernel; then how many sectors of the region were read, of how many. Told once the pass has ended.
    bool DeviceDidNotAnswer(uint64_t* readSectors, uint64_t* regionSectors) const;
    // Whether the scan's device answers now (ScanEngine::DeviceAnswers); never waits for a read.
    bool DeviceAnswers() const;
    bool IsPaused() const { return m_state.load() & kPauseBit; }

    const ScanInput& Input() const { return m_input; }
    ScanOutput& Output() { return m_output; }
    DiskReader& Reader() { return m_reader; }
    // What the scan reads, as it was when the scan opened it (ScannedIdentity); nothing when it could
    // not be opened. Its first sectors are taken from the pass where it begins at them, and read as it
    // begins otherwise (ReadFirstSectors); its last ones are taken from the pass where it reads them
    // (TakeFingerprintSectors); either is read at a save made before the pass has ended, while its reads
    // are held (CompleteScanned); otherwise they stay unread. The device is asked for nothing else:
    // a read of it that does not answer would hold up every read after it (the pass, the post-scan stages,
    // the readers of the results) until it answers, so that a device whose last sectors hang would cost
    // that hang again.
    std::optional<ScannedIdentity> Scanned() const;
    void CompleteScanned();
    // The pass's block of kBlockSectors at `lba`, as read: where it holds the device's first or last
    // sectors, the fingerprint takes them from it (or leaves them unread where the pass could not read
    // them) and the device is not asked for them again.
    void TakeFingerprintSectors(const uint8_t* data, uint64_t lba, const UnreadSectors& unread);
    ScanRegionMap& RegionMap() { return m_regionMap; }
    ScanItemTable& ItemTable() { return m_itemTable; }
    // The raw structure detector (null when none is registered), for its INDX file entries.
    IStructureDetector* StructureDetector() { return m_detector.get(); }
    // The MOV/MP4 fragment scanner of the scan modes that look for video pieces (ScanMode::Mp4Fragments
    // and MovFragments); null in the others.
    IMp4FragmentScanner* VideoPieceScanner();
    // The files of the scan's video rebuild, once it has run to its end (or a restore put them back).
    RebuiltVideos& RebuiltVideoFiles() { return m_rebuiltVideos; }
    SignatureResults& Signatures() { return m_signatures; }
    PartitionEnumerator& Enumerator() { return m_partitionEnumerator; }
    FreeSpaceScanPlanner& FreeSpacePlanner() { return m_freeSpacePlanner; }

    // Saves the scan's state into the folder (ScanState.h). Waits until both threads are parked, have
    // ended or run the post-scan stages, and holds them while it reads; false when the scan is resumed
    // meanwhile or a file cannot be written. The data file takes dataFileName, or a numbered form of it
    // where that name is taken (savedName: the one used).
    bool SaveScanProgress(const ScanStateRefs& refs, const ProgressFolder& folder,
                          const std::wstring& dataFileName, const std::wstring& indexFileName,
                          std::wstring* savedName = nullptr);
    // Whether every block was read and analysed: reading ran out of blocks and the analyser drained the
    // queue without a stop.
    bool IsScanComplete() const { return m_scanComplete.load(); }
    // What became of the saved scan that the input asked to resume.
    RestoreResult RestoreOutcome() const;
    void SetRestoreOutcome(RestoreResult outcome) { m_restoreOutcome.store(uint8_t(outcome)); }
    // An NTFS volume that the restore rebuilt and published. The post-scan stages rebuild volumes from
    // every item, restored ones included, so these leave the output before the stages run.
    void KeepRestoredVolume(std::shared_ptr<PartInfo> volume);

private:
    static constexpr uint8_t kStopBit = 1;
    static constexpr uint8_t kPauseBit = 2;

    void Reset();
    bool CachesEveryBlock() const;
    void ReadBlocks();
    // Reads the fingerprint's first sectors where they are not read yet (Scanned()).
    void ReadFirstSectors();
    void AnalyseBlocks();
    void AnalyseBlock(const ScanBlock& block);
    void FinishCarving();
    void AnalyseVideoBlocks();
    bool NextQueuedBlock(ScanBlock& block);
    bool RecoverLostDevice();
    void RunAnalyser();
    void SetStateBits(uint8_t set, uint8_t clear);
    void ReportReadErrors();
    // The sectors the reader gave up unasked because the device did not answer, so far.
    uint64_t UnansweredSectors() const;
    void WithdrawRestoredVolumes();

    // Work accounting for saves (see the top of this file); all under the state mutex.
    bool MustPark() const;
    void BeginWork();  // waits while a save reads, then counts the calling thread at work
    void EndWork();
    bool HoldParked();  // true once no thread is at work, then holds them; false when resumed first
    void ReleaseParked();

    ScanInput m_input;
    ScanOutput m_output;
    DiskReader m_reader;
    ScanRegionMap m_regionMap;
    // Every block buffer of the scan: the look-back cache's and the reader's lead (the one being read,
    // the queued ones and the one being analysed). While the cache holds a full window the reader reads
    // up to 3 blocks ahead of the analyser, otherwise until the queue is full. Each buffer the scan
    // holds at one time is memory made for it, so the pool is no larger than that keeps the reader busy.
    static constexpr uint32_t kReaderLead = 4;
    BlockPool m_blocks{kReaderLead + LookbackBlockCache::kMaxBlocks};
    ScanBlockQueue m_queue;
    ScanItemTable m_itemTable;
    LookbackBlockCache m_lookback{m_blocks};
    std::unique_ptr<ISignatureCarver> m_carver;
    std::unique_ptr<IStructureDetector> m_detector;
    std::unique_ptr<IMp4FragmentScanner> m_mp4Scanner;
    std::unique_ptr<IMtsFragmentScanner> m_mtsScanner;
    SignatureResults m_signatures{&m_input, &m_output, &m_itemTable};
    FreeSpaceScanPlanner m_freeSpacePlanner{m_reader, m_regionMap};
    PartitionEnumerator m_partitionEnumerator{
        m_input, m_output, m_reader, [this] { return WaitWhilePaused(); }, [this] { return IsStopped(); }};

    std::atomic<uint8_t> m_state{0};
    std::mutex m_stateMutex;
    std::condition_variable m_stateCondition;
    int m_working = 0;       // threads at work and not parked
    bool m_saving = false;   // a save reads the scan's state: parked threads stay parked
    std::mutex m_saveMutex;  // one save at a time

    RebuiltVideos m_rebuiltVideos;
    std::atomic<bool> m_scanComplete{false};
    std::atomic<uint8_t> m_restoreOutcome{0};
    mutable std::mutex m_scannedMutex;
    std::optional<ScannedIdentity> m_scanned;  // guarded by m_scannedMutex
    bool m_scannedComplete = false;            // its last sectors were asked for; guarded so too
    bool m_passEnded = false;                  // guarded so too
    mutable std::mutex m_errorMutex;
    bool m_failed = false;
    std::string m_errorText;
    std::vector<std::shared_ptr<PartInfo>> m_restoredVolumes;
    // What the device did not answer (DeviceDidNotAnswer); written by the worker before the pass ends.
    std::atomic<bool> m_noAnswer{false};
    std::atomic<uint64_t> m_regionSectors{0};
    std::atomic<uint64_t> m_readSectors{0};
    // What the scan asks its device's answers by, once it is open; a lock of its own, as the reader's is
    // held by its reads and m_scannedMutex by reads of the device's ends, for as long as they wait.
    mutable std::mutex m_sourceMutex;
    std::optional<storage::SourceKey> m_source;
};

}  // namespace belkor
