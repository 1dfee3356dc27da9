/*
 * Runs a disk scan on a worker thread and answers questions about its results during and after it.
 * Start builds the engine, the output handle and the result model, publishes them under two
 * separate mutexes and starts the thread, which clears the running flag and then reports Finished.
 * Queries copy a shared pointer under its mutex and work on the copy with the mutex released, so
 * results dropped meanwhile live until the query returns. The filter and the collectors are kept
 * outside the model, and Start hands them to the new one.
 */
#include "api/ScanEngineImpl.h"

#include <malloc.h>

#include <unordered_map>

#include "api/ScanPreViewBridge.h"
#include "api/ScanPreview.h"
#include "api/VirtualFileTree.h"
#include "core/CarvedFileInfo.h"
#include "core/ScanItem.h"
#include "scan/progress/ProgressIndex.h"
#include "scan/progress/ProgressStreams.h"

namespace belkor {

// The block the interface names is the one the scan reads and analyses.
static_assert(ScanEngine::kBlockSectors == kBlockSectors);

namespace {
// The model's form of a predicate of the main program.
ScanPreview::NodeFunction WrapPredicate(NodePredicate predicate, void* user) {
    // Null means no filter: the node passes, so clearing a filter needs no separate path.
    if (!predicate) return [](const RFileNode&) { return true; };
    // The user pointer is captured bare, so what it points to must stay valid for as long as the
    // model can call the predicate.
    return [predicate, user](const RFileNode& node) { return predicate(&node, user) != 0; };
}
}  // namespace

void ScanEngineImpl::Shared::Notify(ScanEngine::Notify code) {
    // The pair is copied under the mutex and called after its release, so a callback may itself
    // call SetNotifyCallback, which takes the same non-recursive mutex.
    ScanEngine::NotifyCallback cb;
    void* u;
    {
        std::lock_guard lock(notifyMutex);
        cb = callback;
        u = user;
    }
    if (cb) cb(code, u);
}

// The bridge's constructor just stores the reference and calls nothing on it, which matters
// because this object is still being built.
ScanEngineImpl::ScanEngineImpl()
    : m_shared(std::make_shared<Shared>()), m_bridge(std::make_unique<ScanPreViewBridge>(*this)) {}

ScanEngineImpl::~ScanEngineImpl() {
    SetNotifyCallback(nullptr, nullptr);  // no Finished during destruction
    Stop();
    // A joinable std::thread must be joined or detached before it is destroyed, or the process
    // terminates. A thread cannot join itself, so destruction from inside a callback on the worker
    // takes the detach branch.
    if (m_worker.joinable()) {
        if (m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();  // the worker keeps its own references and ends by itself
        else
            m_worker.join();
    }
    m_bridge.reset();
    // The model is swapped out under the mutex but released after it, so its destructor does not
    // run with the collectors mutex held.
    std::shared_ptr<ScanPreview> model;
    {
        std::lock_guard lock(m_collectorsMutex);
        m_collectors.clear();
        model.swap(m_model);
    }
    model.reset();
    std::lock_guard lock(m_engineMutex);
    m_output.reset();
    m_engine.reset();
}

void ScanEngineImpl::SetNotifyCallback(ScanEngine::NotifyCallback callback, void* user) {
    // Both fields change under one lock, so Notify cannot pair a new callback with the old user
    // pointer.
    std::lock_guard lock(m_shared->notifyMutex);
    m_shared->callback = callback;
    m_shared->user = user;
}

// Returns a counted reference, so the caller's engine outlives a DropResults that runs after the
// mutex is released.
std::shared_ptr<DiskRecoveryEngine> ScanEngineImpl::Engine() const {
    std::lock_guard lock(m_engineMutex);
    return m_engine;
}

std::shared_ptr<ScanPreview> ScanEngineImpl::Model() const {
    std::lock_guard lock(m_collectorsMutex);
    return m_model;
}

void ScanEngineImpl::Fail() {
    // The flag drops before the notification, so a callback that asks IsRunning already gets
    // false.
    m_shared->running.store(false);
    m_shared->Notify(ScanEngine::StartFailed);
}

void ScanEngineImpl::HandFilterToModel() {
    // Without a model the filter stays stored, and Start passes it on when it creates one.
    if (m_model) m_model->SetFilter(WrapPredicate(m_filter, m_filterUser));
}

bool ScanEngineImpl::Start(const ScanInput& input) {
    // The exchange tests and claims the flag in one step, so of two simultaneous calls one wins.
    // The other returns false with no StartFailed sent and the stored input unchanged.
    if (m_shared->running.exchange(true)) return false;
    {
        std::lock_guard lock(m_engineMutex);
        m_input = input;
    }
    // The flag drops before the worker's last notification, so the previous thread may still be
    // finishing here. Assigning a new thread over a joinable one would terminate the process.
    if (m_worker.joinable()) m_worker.join();
    m_shared->notified.store(false);

    // Checked before DropResults, so an empty path leaves the previous results in place. From then
    // on LastInput returns the rejected input while ResultsInput still returns that of the earlier
    // scan.
    if (input.m_strDiskSymlink.empty()) {
        Fail();
        return false;
    }

    // The old results go before the new objects are built, so two scans' results are not held here
    // at once; a failure further down therefore does not bring the old ones back.
    DropResults();

    std::shared_ptr<DiskRecoveryEngine> engine;
    std::shared_ptr<ScanOutput> output;
    std::shared_ptr<ScanPreview> model;
    try {
        engine = std::make_shared<DiskRecoveryEngine>(input);
        // Aliasing pointer: it points at the engine's output but shares the engine's reference
        // count, so whoever holds the output, the model included, keeps the whole engine alive.
        output = std::shared_ptr<ScanOutput>(engine, &engine->Output());
        model = std::make_shared<ScanPreview>(input.m_strWantPath, output, input.m_nTargetKind);
    } catch (...) {
        Fail();
        return false;
    }
    {
        std::lock_guard lock(m_engineMutex);
        m_engine = engine;
        m_output = output;
    }
    try {
        // The model is published and given the filter and collectors under one lock. A concurrent
        // AddCollector either comes first and is picked up by the loop, or comes later and finds
        // the model. If something throws, the lock is released before the handler runs, so Fail
        // notifies without it.
        std::lock_guard lock(m_collectorsMutex);
        m_model = model;
        HandFilterToModel();
        for (CollectorEntry& entry : m_collectors) {
            // Cleared first: if AddCollector throws, this entry must not keep a slot number that
            // belonged to the previous model.
            entry.slot = 0;
            entry.slot = m_model->AddCollector(WrapPredicate(entry.predicate, entry.user));
        }
    } catch (...) {
        Fail();
        return false;
    }

    try {
        m_worker = std::thread([engine, shared = m_shared] {
            try {
                engine->Run();
            } catch (...) {
                // the scan ends on an internal error, as if stopped; Finished still follows
                engine->FailInternally(std::current_exception());
            }
            // Cleared before Finished is sent, so the callback sees the scan as ended; the
            // exchange on notified below limits a start to one Finished.
            shared->running.store(false);
            if (!shared->notified.exchange(true)) shared->Notify(ScanEngine::Finished);
        });
    } catch (...) {
        Fail();
        return false;
    }
    return true;
}

void ScanEngineImpl::DropResults() {
    {
        // The outer block delays the model's destruction until the mutex is released, yet still
        // completes it before the readers and the engine go, unless a query holds its own
        // reference.
        std::shared_ptr<ScanPreview> previous;
        {
            std::lock_guard lock(m_collectorsMutex);
            previous.swap(m_model);
        }
    }
    // Called with neither mutex held: the bridge takes its own mutex here, and its read calls take
    // the engine and collectors mutexes while holding that one. The opposite order could deadlock.
    m_bridge->DropReaders();
    std::lock_guard lock(m_engineMutex);
    // Both handles share one reference count, so the engine is freed only once both are reset.
    m_output.reset();
    m_engine.reset();
}

bool ScanEngineImpl::ReleaseResults() {
    // A paused scan still counts as running, since pausing does not touch this flag.
    if (m_shared->running.load()) return false;
    if (m_worker.joinable()) m_worker.join();  // it has ended: what it held goes with it
    DropResults();
    // The results were many small blocks: the heap's free pages go back to the system now rather than
    // wait for the next scan to reuse them.
    malloc_trim(0);
    return true;
}

void ScanEngineImpl::Stop() {
    // Passes the request on without joining the worker; IsRunning stays true until Run has
    // returned on that thread.
    if (auto engine = Engine()) engine->Stop();
}

void ScanEngineImpl::SetPause(bool pause) {
    auto engine = Engine();
    // Forwards just a change of state, so a repeated call with the same value does not reach the
    // engine again.
    if (engine && engine->IsPaused() != pause) engine->SetPause(pause);
}

bool ScanEngineImpl::IsPause() const {
    auto engine = Engine();
    return engine && engine->IsPaused();
}

void ScanEngineImpl::GetScanProgress(uint64_t& analysed, uint64_t& total, uint64_t& files,
                                     uint64_t& bytes) const {
    // Zeroed first, so without a scan the caller reads zeros. The values are then loaded one after
    // another and need not describe the same instant.
    analysed = total = files = bytes = 0;
    std::shared_ptr<ScanOutput> output;
    {
        std::lock_guard lock(m_engineMutex);
        output = m_output;
    }
    if (!output) return;
    analysed = output->analysedSectors.load();
    total = output->totalSectors.load();
    if (auto model = Model()) {
        files = model->FoundFiles();
        bytes = model->FoundBytes();
    }
}

bool ScanEngineImpl::TickPreview(unsigned budget) {
    auto model = Model();
    return model && model->Tick(budget);
}

bool ScanEngineImpl::FilterEnding() const {
    auto model = Model();
    return model && model->IsFilterSettled();
}

void ScanEngineImpl::SweepTombstones() {
    if (auto model = Model()) model->SweepTombstones();
}

// The filter outlives the scan: it is stored for later models and applied to the current one under
// the same lock.
void ScanEngineImpl::SetNodeFilter(NodePredicate predicate, void* user) {
    std::lock_guard lock(m_collectorsMutex);
    m_filter = predicate;
    m_filterUser = user;
    HandFilterToModel();
}

unsigned ScanEngineImpl::AddCollector(NodePredicate predicate, void* user) {
    // Null is refused here, unlike in SetNodeFilter, where it means that every node passes.
    if (!predicate) return 0;
    std::lock_guard lock(m_collectorsMutex);
    uint32_t id = m_nextCollectorId++;
    // Zero means no collector, so it is skipped when the counter wraps: after 4294967295 comes 0,
    // which is replaced by 1, and the next id is 2.
    if (id == 0) {
        id = 1;
        m_nextCollectorId = 2;
    }
    CollectorEntry entry{id, predicate, user, 0};
    // Before the first start there is no model, so the slot stays 0 and Start assigns one.
    if (m_model) entry.slot = m_model->AddCollector(WrapPredicate(predicate, user));
    m_collectors.push_back(entry);
    return id;
}

void ScanEngineImpl::RemoveCollector(unsigned id) {
    if (id == 0) return;
    std::lock_guard lock(m_collectorsMutex);
    for (auto it = m_collectors.begin(); it != m_collectors.end(); ++it) {
        if (it->id != id) continue;
        // The id is the caller's lasting handle, while the slot belongs to the current model; an
        // entry without a slot is just taken off the list.
        if (m_model && it->slot != 0) m_model->RemoveCollector(it->slot);
        m_collectors.erase(it);
        return;
    }
}

uint64_t ScanEngineImpl::GetCollectedCount(unsigned id, uint64_t partIndex) const {
    uint32_t slot = 0;
    std::shared_ptr<ScanPreview> model;
    {
        // Slot and model are read under one lock so that they belong together. It is released
        // before GetPartitionList, which takes the engine mutex.
        std::lock_guard lock(m_collectorsMutex);
        for (const CollectorEntry& entry : m_collectors)
            if (entry.id == id && id != 0) slot = entry.slot;
        model = m_model;
    }
    if (slot == 0 || !model) return 0;
    const ScanOutput::Snapshot list = GetPartitionList();
    if (!list || partIndex >= list->size() || !(*list)[partIndex]) return 0;
    return model->GetCollectedCount(slot, (*list)[partIndex]);
}

uint64_t ScanEngineImpl::EnumCategories(CategoryEnumCallback callback, void* user) const {
    auto model = Model();
    if (!callback || !model) return 0;
    uint64_t calls = 0;
    for (const auto& [type, count] : model->Tree()->ListCategories()) {
        // Counted before the callback runs, so the call that ends the enumeration is included:
        // with five categories and a stop on the second, the result is 2.
        ++calls;
        if (callback(static_cast<int>(type), count, user) != 0) break;
    }
    return calls;
}

uint64_t ScanEngineImpl::GetCategoryCount(int typeId) const {
    auto model = Model();
    return model ? model->Tree()->GetCategoryFileCount(static_cast<FileTypeId>(typeId)) : 0;
}

uint64_t ScanEngineImpl::GetCategoryFileSize(int typeId) const {
    auto model = Model();
    return model ? model->Tree()->GetCategoryFileSize(static_cast<FileTypeId>(typeId)) : 0;
}

uint64_t ScanEngineImpl::GetCategoryCheckCount(int typeId) const {
    auto model = Model();
    return model ? model->Tree()->GetCategoryCheckCount(static_cast<FileTypeId>(typeId)) : 0;
}

void ScanEngineImpl::SetCategoryChecked(int typeId, bool checked) {
    // Without a model the request is dropped and not remembered for the next scan, unlike the
    // filter and the collectors.
    if (auto model = Model()) model->Tree()->SetCategoryChecked(static_cast<FileTypeId>(typeId), checked);
}

int ScanEngineImpl::GetCategoryCheckStatus(int typeId) const {
    auto model = Model();
    return model ? model->Tree()->GetCategoryCheckStatus(static_cast<FileTypeId>(typeId)) : 0;
}

// The callback gets the partition's index in the engine's current partition list, the index that
// IScanView takes; files of a partition that has left the list are passed over.
uint64_t ScanEngineImpl::EnumCategoryNodes(int typeId, uint64_t first, uint64_t count,
                                           CategoryNodeEnumCallback callback, void* user) const {
    auto model = Model();
    if (!callback || !model) return 0;
    // A bare pointer obtained from the model, so the local model reference must be held until the
    // loop ends.
    VirtualFileTree* tree = model->Tree();
    const auto refs = tree->GetCategoryNodes(static_cast<FileTypeId>(typeId), first, count);
    if (refs.empty()) return 0;
    const ScanOutput::Snapshot list = GetPartitionList();
    // References carry the tree's own partition number, while the callback needs the list index,
    // so partitions are matched by address. Empty entries are skipped but keep their place: a list
    // of A, null, C maps A to 0 and C to 2.
    std::unordered_map<const PartInfo*, unsigned> positions;
    for (size_t i = 0; list && i < list->size(); ++i)
        if ((*list)[i]) positions.emplace((*list)[i].get(), static_cast<unsigned>(i));

    uint64_t calls = 0;
    for (const VirtualFileTree::NodeRef& ref : refs) {
        const std::shared_ptr<PartInfo> part = tree->GetPartition(ref.partition);
        if (!part) continue;
        auto position = positions.find(part.get());
        if (position == positions.end()) continue;
        const RFileNode* node = ref.node < part->nodes.NextId() ? part->nodes.Find(ref.node) : nullptr;
        if (!node) continue;
        // Counts delivered nodes, not references: if 3 of 10 references are passed over the result
        // is 7, so a short count does not prove the end of the category.
        ++calls;
        if (callback(position->second, node, user) != 0) break;
    }
    return calls;
}

IScanView& ScanEngineImpl::View() {
    return *m_bridge;
}

bool ScanEngineImpl::SaveScanProgress(const ProgressFolder& folder, const std::wstring& dataFileName,
                                      const std::wstring& indexFileName, std::wstring* savedName) {
    const std::shared_ptr<DiskRecoveryEngine> engine = Engine();
    if (!engine) return false;
    if (m_shared->running.load() && !engine->IsPaused()) return false;
    // The refs are built from the engine, so the local pointer keeps it alive until the save
    // returns.
    ScanStateRefs refs(*engine);
    return engine->SaveScanProgress(refs, folder, dataFileName, indexFileName, savedName);
}

bool ScanEngineImpl::LoadScanProgressIndex(const std::wstring& folder, const std::wstring& indexFileName,
                                           std::vector<ScanProgressIndexItem>& out) {
    return LoadScanProgressIndexFile(folder, indexFileName, out);
}

bool ScanEngineImpl::InternalError(std::string* text) const {
    const std::shared_ptr<DiskRecoveryEngine> engine = Engine();
    return engine && engine->InternalError(text);
}

bool ScanEngineImpl::DeviceDidNotAnswer(uint64_t* readSectors, uint64_t* regionSectors) const {
    const std::shared_ptr<DiskRecoveryEngine> engine = Engine();
    return engine && engine->DeviceDidNotAnswer(readSectors, regionSectors);
}

bool ScanEngineImpl::DeviceAnswers() const {
    const std::shared_ptr<DiskRecoveryEngine> engine = Engine();
    // Without a scan no device has failed to answer, so the default is true, the reverse of
    // DeviceDidNotAnswer.
    return !engine || engine->DeviceAnswers();
}

RestoreResult ScanEngineImpl::RestoreOutcome() const {
    const std::shared_ptr<DiskRecoveryEngine> engine = Engine();
    return engine ? engine->RestoreOutcome() : RestoreResult::kNotRequested;
}

ScanOutput::Snapshot ScanEngineImpl::GetPartitionList() const {
    std::lock_guard lock(m_engineMutex);
    // No scan gives an empty list rather than null. An index is meaningful for the snapshot it
    // came from, as a later call may return another list.
    return m_output ? m_output->Partitions() : std::make_shared<const ScanOutput::PartitionList>();
}

ScanInput ScanEngineImpl::LastInput() const {
    std::lock_guard lock(m_engineMutex);
    return m_input;
}

ScanInput ScanEngineImpl::ResultsInput() const {
    std::lock_guard lock(m_engineMutex);
    return m_engine ? m_engine->Input() : ScanInput();
}

std::vector<storage::DeviceIdentity> ScanEngineImpl::ScannedDevices() const {
    const std::shared_ptr<DiskRecoveryEngine> engine = Engine();
    return engine ? engine->Output().ScannedDevices() : std::vector<storage::DeviceIdentity>();
}

std::shared_ptr<SectorRuns> ScanEngineImpl::KnownBadOf(const storage::DeviceIdentity& device) const {
    const std::shared_ptr<DiskRecoveryEngine> engine = Engine();
    return engine ? engine->Output().KnownBadOf(device) : nullptr;
}

void ScanEngineImpl::FillPartBrief(const PartInfo& part, uint64_t index, PartBrief& out) {
    out.partIndex = index;
    out.rootId = part.rootId;
    out.lostFolderId = part.lostFolderId;
    out.startSector = part.start;
    out.sectorCount = part.sectorCount;
    out.partitionKind = part.kind;
    out.devicePath = part.devicePath;
    out.label = part.label;
    out.displayName = part.displayName;
    out.fileCount = part.fileCount;
    out.listed = part.listed ? 1 : 0;
    out.driveLetter = part.driveLetter;
    out.unreadableRecords = part.unreadableRecords;
    out.unreadableDirSectors = part.unreadableDirSectors;
    out.cutEntries = part.cutEntries;
    out.cutDirectories = part.cutDirectories;
    // Explicitly emptied when nothing was cut, so a reused brief does not keep the folders of
    // another partition.
    out.cutFolders = part.cutDirectories != 0 ? part.CutFolderPaths() : std::vector<std::wstring>{};
    out.cutFolderEntries = part.cutFolderEntries;
}

void ScanEngineImpl::FillNodeBrief(const RFileNode& node, NodeBrief& out) {
    out.nodeId = node.id;
    out.parentId = node.parentId;
    out.size = node.size;
    out.startSector = node.dataStart;
    out.kind = node.kind;
    out.typeId = node.typeId;
    out.isFolder = node.IsFolder() ? 1 : 0;
    // The recycle name takes precedence over the node's ordinary name, which is used when there is
    // none.
    if (auto recycled = node.RecycleName())
        out.name = recycled->Name();
    else if (auto name = NodeName(node))
        out.name = *name;
    if (auto read = node.ReadName()) out.readName = read->Name();
    out.modified = node.modified;
    out.withoutData = node.withoutData;
}

}  // namespace belkor
