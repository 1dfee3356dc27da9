#pragma once
// DiskRecoveryEngine: one scan. Reads the region in 8 MiB blocks on the worker thread and hands them
// through a bounded queue to an analyser thread; a pause bit and a stop bit in one state word let
// the facade pause, resume and stop both.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/SignatureResults.h"
#include "belkor/ScanEngine.h"
#include "carving/LookbackBlockCache.h"
#include "core/DiskReader.h"
#include "core/enum/FreeSpaceScanPlanner.h"
#include "core/enum/PartitionEnumerator.h"
#include "core/scan/BlockAnalysers.h"
#include "core/scan/ScanBlockQueue.h"
#include "core/scan/ScanItemTable.h"
#include "core/scan/ScanOutput.h"
#include "core/scan/ScanRegionMap.h"

class DiskRecoveryEngine {
public:
    explicit DiskRecoveryEngine(const ScanInput& input);  // throws when its buffers cannot be allocated
    ~DiskRecoveryEngine();
    DiskRecoveryEngine(const DiskRecoveryEngine&) = delete;
    DiskRecoveryEngine& operator=(const DiskRecoveryEngine&) = delete;

    // The whole scan, on the caller's (worker) thread.
    void Run();

    // Blocks while paused; false once stopped.
    bool WaitWhilePaused();
    void Stop();
    void SetPause(bool pause);
    bool IsStopped() const { return m_state.load() & kStopBit; }
    bool IsPaused() const { return m_state.load() & kPauseBit; }

    const ScanInput& Input() const { return m_input; }
    ScanOutput& Output() { return m_output; }
    DiskReader& Reader() { return m_reader; }
    ScanRegionMap& RegionMap() { return m_regionMap; }
    ScanItemTable& ItemTable() { return m_itemTable; }
    // The raw structure detector (null when none is registered), for its INDX file entries.
    IStructureDetector* StructureDetector() { return m_detector.get(); }
    SignatureResults& Signatures() { return m_signatures; }
    PartitionEnumerator& Enumerator() { return m_partitionEnumerator; }
    FreeSpaceScanPlanner& FreeSpacePlanner() { return m_freeSpacePlanner; }

private:
    static constexpr uint8_t kStopBit = 1;
    static constexpr uint8_t kPauseBit = 2;

    void Reset();
    void ReadBlocks();
    void AnalyseBlocks();
    void AnalyseBlock(ScanBlock& block);
    void AnalyseVideoBlocks();
    bool RecoverLostDevice();
    void RunAnalyser();
    void SetStateBits(uint8_t set, uint8_t clear);
    void ReportReadErrors();

    ScanInput m_input;
    ScanOutput m_output;
    DiskReader m_reader;
    ScanRegionMap m_regionMap;
    ScanBlockQueue m_queue;
    ScanItemTable m_itemTable;
    LookbackBlockCache m_lookback;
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
};
