#pragma once
// ScanEngineImpl: the object behind the exported ScanEngine. It owns the current scan and the worker
// thread that runs it, the live result model of that scan, the node filter and the collectors (which
// outlive the scans), and the view bridge; and it sends the notifications.
//
// The worker holds its own references to the scan and to the shared state it reports into, so that
// the facade may be destroyed from inside a callback on the worker thread without freeing the scan
// that thread is still running.
//
// Lock order: the collectors mutex, then a view's update lock inside the model. The engine mutex and
// the notify mutex are each taken alone.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "belkor/ScanEngine.h"
#include "belkor/ScanView.h"
#include "core/ScanOutput.h"
#include "scan/DiskRecoveryEngine.h"
#include "scan/ScanState.h"

namespace belkor {

class ScanPreview;
class ScanPreViewBridge;

class ScanEngineImpl {
public:
    ScanEngineImpl();
    ~ScanEngineImpl();

    // The object behind an exported engine (for the engine's own tests and tools).
    static ScanEngineImpl& Of(ScanEngine& engine) { return *engine.m_impl; }

    void SetNotifyCallback(ScanEngine::NotifyCallback callback, void* user);
    bool Start(const ScanInput& input);
    void Stop();
    bool ReleaseResults();
    void SetPause(bool pause);
    bool IsPause() const;
    bool IsRunning() const { return m_shared->running.load(); }
    void GetScanProgress(uint64_t& analysed, uint64_t& total, uint64_t& files, uint64_t& bytes) const;

    bool TickPreview(unsigned budget);
    bool FilterEnding() const;
    void SweepTombstones();
    void SetNodeFilter(NodePredicate predicate, void* user);
    unsigned AddCollector(NodePredicate predicate, void* user);
    void RemoveCollector(unsigned id);
    uint64_t GetCollectedCount(unsigned id, uint64_t partIndex) const;

    uint64_t EnumCategories(CategoryEnumCallback callback, void* user) const;
    uint64_t GetCategoryCount(int typeId) const;
    uint64_t GetCategoryFileSize(int typeId) const;
    uint64_t GetCategoryCheckCount(int typeId) const;
    void SetCategoryChecked(int typeId, bool checked);
    int GetCategoryCheckStatus(int typeId) const;
    uint64_t EnumCategoryNodes(int typeId, uint64_t first, uint64_t count, CategoryNodeEnumCallback callback,
                               void* user) const;

    IScanView& View();

    // The save of the current scan; false without a scan or while it runs unpaused.
    bool SaveScanProgress(const ProgressFolder& folder, const std::wstring& dataFileName,
                          const std::wstring& indexFileName, std::wstring* savedName = nullptr);
    static bool LoadScanProgressIndex(const std::wstring& folder, const std::wstring& indexFileName,
                                      std::vector<ScanProgressIndexItem>& out);
    // What became of the saved scan the current scan was asked to resume.
    RestoreResult RestoreOutcome() const;
    // Whether the current scan ended on an internal error; its text.
    bool InternalError(std::string* text) const;
    bool DeviceDidNotAnswer(uint64_t* readSectors, uint64_t* regionSectors) const;
    bool DeviceAnswers() const;

    // The published partitions of the current scan; empty without a scan.
    ScanOutput::Snapshot GetPartitionList() const;
    // The facade's copy of the last input given to a start that was not refused as running.
    ScanInput LastInput() const;
    // The input of the scan whose results are held (the device that file data is read from); a
    // default input without a scan.
    ScanInput ResultsInput() const;
    // The devices that scan read, as they were opened; none without a scan.
    std::vector<storage::DeviceIdentity> ScannedDevices() const;
    // The record of the sectors known to fail on a device that scan read, which the readers of its files
    // share with it; none for another device or without a scan.
    std::shared_ptr<SectorRuns> KnownBadOf(const storage::DeviceIdentity& device) const;
    // The live result model of the current scan; null before the first start.
    std::shared_ptr<ScanPreview> Model() const;

    static void FillPartBrief(const PartInfo& part, uint64_t index, PartBrief& out);
    static void FillNodeBrief(const RFileNode& node, NodeBrief& out);

private:
    // What the worker thread reports into; it outlives the facade while the worker runs.
    struct Shared {
        std::mutex notifyMutex;
        ScanEngine::NotifyCallback callback = nullptr;
        void* user = nullptr;
        std::atomic<bool> running{false};
        std::atomic<bool> notified{false};
        void Notify(ScanEngine::Notify code);
    };
    struct CollectorEntry {
        uint32_t id = 0;
        NodePredicate predicate = nullptr;
        void* user = nullptr;
        uint32_t slot = 0;  // the model's collector slot holding it; 0 = none
    };

    std::shared_ptr<DiskRecoveryEngine> Engine() const;
    void Fail();
    // Hands the filter to the model; the caller holds the collectors mutex.
    void HandFilterToModel();
    // The last scan's results go: its model first, then the readers, the output handle and the engine.
    void DropResults();

    std::shared_ptr<Shared> m_shared;
    std::thread m_worker;
    mutable std::mutex m_engineMutex;  // guards the engine pointer, the output handle and the input copy
    std::shared_ptr<DiskRecoveryEngine> m_engine;
    std::shared_ptr<ScanOutput> m_output;  // keeps its engine alive
    ScanInput m_input;

    mutable std::mutex m_collectorsMutex;  // guards the model pointer, the filter and the collectors
    std::shared_ptr<ScanPreview> m_model;
    NodePredicate m_filter = nullptr;
    void* m_filterUser = nullptr;
    std::vector<CollectorEntry> m_collectors;
    uint32_t m_nextCollectorId = 1;

    std::unique_ptr<ScanPreViewBridge> m_bridge;
};

}  // namespace belkor
