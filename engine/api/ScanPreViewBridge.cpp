/*
 * Lets a view browse the scan's partitions and nodes by index, tick them, and read file data from
 * disk. Browsing calls look the partition up in the current list on each call and put the question
 * to the result model. Reading follows an order: OpenPartReader, then the reads, then one
 * ClosePartReader for each successful open. The reader table and the open counts are guarded by
 * m_mutex, held before the owner's mutexes, and DropReaders empties both when the results go.
 */
#include "api/ScanPreViewBridge.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "api/PartView.h"
#include "api/ScanEngineImpl.h"
#include "api/ScanPreview.h"
#include "api/VirtualFileTree.h"
#include "encoding/TextCodec.h"

namespace belkor {

namespace {

// A live node below the table's next id (the ids the engine has finished writing).
const RFileNode* LiveNode(const PartInfo& part, uint32_t id) {
    return id < part.nodes.NextId() ? part.nodes.Find(id) : nullptr;
}
}  // namespace

ScanPreViewBridge::ScanPreViewBridge(ScanEngineImpl& owner) : m_owner(owner) {}

ScanPreViewBridge::~ScanPreViewBridge() = default;

std::shared_ptr<PartInfo> ScanPreViewBridge::Resolve(uint64_t part) const {
    // The result shares ownership, so the partition outlives a replaced list. An index past the
    // end and an empty entry both give null: with 4 partitions, index 4 does.
    const ScanOutput::Snapshot list = m_owner.GetPartitionList();
    if (!list || part >= list->size()) return nullptr;
    return (*list)[part];
}

uint64_t ScanPreViewBridge::GetPartCount() const {
    const ScanOutput::Snapshot list = m_owner.GetPartitionList();
    return list ? list->size() : 0;
}

bool ScanPreViewBridge::GetPartBrief(uint64_t part, PartBrief& out) const {
    const auto info = Resolve(part);
    if (!info) return false;
    ScanEngineImpl::FillPartBrief(*info, part, out);
    return true;
}

bool ScanPreViewBridge::GetNodeBrief(uint64_t part, uint32_t node, NodeBrief& out) const {
    const auto info = Resolve(part);
    if (!info) return false;
    const RFileNode* n = LiveNode(*info, node);
    if (!n) return false;
    ScanEngineImpl::FillNodeBrief(*n, out);
    return true;
}

uint64_t ScanPreViewBridge::GetChildCount(uint64_t part, uint32_t node) const {
    const auto info = Resolve(part);
    // The model is fetched only for a resolved partition, so one null test covers both a bad index
    // and a missing model. The calls below follow the same pattern.
    const auto model = info ? m_owner.Model() : nullptr;
    return model ? model->CountChildren(info, node) : 0;
}

uint32_t ScanPreViewBridge::GetChildAt(uint64_t part, uint32_t node, uint64_t index) const {
    const auto info = Resolve(part);
    const auto model = info ? m_owner.Model() : nullptr;
    return model ? model->ChildAt(info, node, index) : 0;
}

void ScanPreViewBridge::GetChildren(uint64_t part, uint32_t node, std::vector<uint32_t>& out) const {
    // Cleared before the lookups, so a failed call leaves an empty list rather than the children
    // of an earlier node.
    out.clear();
    const auto info = Resolve(part);
    if (const auto model = info ? m_owner.Model() : nullptr) model->CopyChildren(info, node, out);
}

uint64_t ScanPreViewBridge::GetSubFolderCount(uint64_t part, uint32_t node) const {
    const auto info = Resolve(part);
    const auto model = info ? m_owner.Model() : nullptr;
    return model ? model->CountSubFolders(info, node) : 0;
}

uint64_t ScanPreViewBridge::GetAllChildCount(uint64_t part, uint32_t node) const {
    const auto info = Resolve(part);
    const auto model = info ? m_owner.Model() : nullptr;
    return model ? model->CountAllChildren(info, node) : 0;
}

uint32_t ScanPreViewBridge::GetAllChildAt(uint64_t part, uint32_t node, uint64_t index) const {
    const auto info = Resolve(part);
    const auto model = info ? m_owner.Model() : nullptr;
    return model ? model->AllChildAt(info, node, index) : 0;
}

uint32_t ScanPreViewBridge::GetSubFolderAt(uint64_t part, uint32_t node, uint64_t index) const {
    const auto info = Resolve(part);
    const auto model = info ? m_owner.Model() : nullptr;
    return model ? model->SubFolderAt(info, node, index) : 0;
}

void ScanPreViewBridge::SetNodeChecked(uint64_t part, uint32_t node, bool checked) {
    const auto info = Resolve(part);
    const auto model = info ? m_owner.Model() : nullptr;
    if (!model) return;
    const auto view = model->FindPartView(info);
    if (!view) return;  // not ticked yet
    {
        // Held exclusively over both the change and its publication, so no other holder of the
        // lock comes between them.
        std::unique_lock lock(view->updateLock);
        model->SetNodeChecked(*info, *view, node, checked);
        ScanPreview::PublishReadView(*view);
    }
    // Runs after the view's lock is released, so Update is not entered with it held.
    model->Tree()->Update();
}

void ScanPreViewBridge::SetNodesChecked(const uint64_t* parts, const uint32_t* nodes, int count,
                                        bool checked) {
    // The count is signed: a negative one must stop here, before the cast below turns it into a
    // huge reservation.
    if (!parts || !nodes || count < 1) return;
    const auto model = m_owner.Model();
    if (!model) return;
    const ScanOutput::Snapshot list = m_owner.GetPartitionList();
    if (!list) return;
    ScanPreview::NodePairs pairs;
    pairs.reserve(static_cast<size_t>(count));
    // Pairs with a bad index are left out and the rest still go through. The range is tested at 64
    // bits before narrowing, or index 4294967296 would become 0 and tick a node of the first
    // partition.
    for (int i = 0; i < count; ++i)
        if (parts[i] < list->size()) pairs.emplace_back(static_cast<uint32_t>(parts[i]), nodes[i]);
    // The same snapshot that the indexes were checked against goes along, so they still match if
    // the published list changes.
    model->SetNodesChecked(*list, pairs, checked);
}

std::wstring ScanPreViewBridge::GetLatestNodePath() const {
    const auto model = m_owner.Model();
    return model ? model->GetLatestNodePath() : std::wstring();
}

int64_t ScanPreViewBridge::GetCheckedFileSize() const {
    const auto model = m_owner.Model();
    return model ? model->GetCheckedFileSize() : 0;
}

bool ScanPreViewBridge::GetNodeStatus(uint64_t part, uint32_t node, NodeStatusBrief& out) const {
    out = NodeStatusBrief();
    const auto info = Resolve(part);
    const auto model = info ? m_owner.Model() : nullptr;
    return model && model->GetNodeStatus(info, node, out);
}

// The device a reader opened by name is one the scan read: a name such as "\\.\PhysicalDrive1" may
// name another disk by now, whose sectors are not the found files' data.
bool ScanPreViewBridge::IsScannedDevice(const std::optional<storage::DeviceIdentity>& device) const {
    const std::vector<storage::DeviceIdentity> scanned = m_owner.ScannedDevices();
    if (scanned.empty()) return true;  // the scan opened nothing: it found nothing to read either
    // One match is enough. A reader without an identity is refused once the scan has recorded a
    // device.
    return device && std::any_of(scanned.begin(), scanned.end(),
                                 [&](const storage::DeviceIdentity& d) { return d.SameAs(*device); });
}

bool ScanPreViewBridge::OpenPartReader(uint64_t part) {
    std::lock_guard lock(m_mutex);
    const auto info = Resolve(part);
    if (!info || !m_owner.Model()) return false;
    // Creates an empty entry on the first open of this index; a failed open erases it again.
    ReaderEntry& entry = m_readers[part];
    // An open reader is reused only if it was opened for the partition now at this index; after a
    // change of the list the index may mean another one.
    const bool usable = entry.reader && entry.reader->IsOpen() && entry.part.lock() == info;
    if (!usable) {
        // Files are read from the device of the scan that found them: the scanned device, or for a
        // partition listing each partition's own device.
        const ScanInput input = m_owner.ResultsInput();
        DiskOpenParams params;
        if (input.m_nTargetKind == kTargetListOnly) {
            params.devicePath = info->devicePath;
            // One past the last sector: a partition at 2048 with 1000 sectors gives 3048.
            params.endHint = info->start + info->sectorCount;
        } else {
            // The device as the scan opened it: a name such as "\\.\PhysicalDrive1" was resolved then,
            // and may name another disk by now.
            const std::vector<storage::DeviceIdentity> scanned = m_owner.ScannedDevices();
            params.devicePath = scanned.empty() ? input.m_strDiskSymlink : DecodeUtf8(scanned.front().path);
            params.endHint = input.m_nStartSector + input.m_nSectorCount;
        }
        entry.reader = std::make_shared<DiskReader>();
        entry.part = info;
        entry.reader->Open(params, input.m_nStartSector, input.m_nSectorCount);
        if (!entry.reader->IsOpen() || !IsScannedDevice(entry.reader->Identity())) {
            // The entry reference dies with this erase, so nothing may use it afterwards.
            m_readers.erase(part);
            return false;
        }
        // What failed for the scan (or another reader of its files) is not read again.
        if (const auto device = entry.reader->Identity())
            entry.reader->ShareKnownBad(m_owner.KnownBadOf(*device));
    }
    // Reached on success only, so a failed open needs no close. Two opens share one reader and
    // leave the count at 2.
    ++m_openCounts[part];
    return true;
}

uint32_t ScanPreViewBridge::ReadNodeData(uint64_t part, uint32_t node, void* buffer, uint64_t offset,
                                         uint32_t length) {
    uint32_t unreadable = 0;
    return ReadNodeDataCounted(part, node, buffer, offset, length, unreadable);
}

uint32_t ScanPreViewBridge::ReadNodeDataCounted(uint64_t part, uint32_t node, void* buffer, uint64_t offset,
                                                uint32_t length, uint32_t& unreadable) {
    // Set before the early returns, so the caller can read it after a refused call too.
    unreadable = 0;
    if (!buffer || length == 0) return 0;
    // Held for the whole disk read, because the table owns the reader and a close on another
    // thread would free it. Reads of different partitions therefore take turns.
    std::lock_guard lock(m_mutex);
    const std::optional<OpenNode> open = FindOpenNode(part, node);
    if (!open || !m_owner.Model()) return 0;
    return open->part->ReadFileData(open->reader, open->node, offset, static_cast<uint8_t*>(buffer), length,
                                    &unreadable);
}

uint64_t ScanPreViewBridge::GetNodeBytesBeyondEnd(uint64_t part, uint32_t node) {
    std::lock_guard lock(m_mutex);
    const std::optional<OpenNode> open = FindOpenNode(part, node);
    // Zero also means that the partition has no open reader or the node was not found, so it does
    // not by itself prove that the data lies within the device.
    return open ? open->part->BytesBeyondEnd(open->node, open->reader->LastReadableSector()) : 0;
}

uint64_t ScanPreViewBridge::GetNodeBytesWithoutSectors(uint64_t part, uint32_t node) {
    std::lock_guard lock(m_mutex);
    // The count itself uses no reader, but the lookup requires one, so the partition must have
    // been opened first.
    const std::optional<OpenNode> open = FindOpenNode(part, node);
    return open ? open->part->BytesWithoutSectors(open->node) : 0;
}

std::optional<ScanPreViewBridge::OpenNode> ScanPreViewBridge::FindOpenNode(uint64_t part, uint32_t node) const {
    // The caller holds m_mutex, and must keep it while using the result: the reader pointer is
    // bare and owned by the table.
    const auto it = m_readers.find(part);
    if (it == m_readers.end() || !it->second.reader || !it->second.reader->IsOpen()) return std::nullopt;
    auto info = Resolve(part);
    // Refuses a reader opened for a partition that has since left this index, so one partition's
    // nodes are not read through another's reader.
    if (!info || it->second.part.lock() != info) return std::nullopt;
    const RFileNode* n = LiveNode(*info, node);
    if (!n) return std::nullopt;
    // Moving the shared pointer does not move the partition, so the node pointer stays valid for
    // as long as the result holds it.
    return OpenNode{it->second.reader.get(), std::move(info), n};
}

void ScanPreViewBridge::ClosePartReader(uint64_t part) {
    std::lock_guard lock(m_mutex);
    auto it = m_openCounts.find(part);
    // A close without a matching open is ignored, including one that arrives after DropReaders.
    if (it == m_openCounts.end()) return;
    const uint64_t before = it->second;
    if (it->second > 0) --it->second;
    // The reader goes with the last close: a count of 2 drops to 1 and keeps it, while a count of
    // 1 removes both entries.
    if (before <= 1) {
        m_openCounts.erase(it);
        m_readers.erase(part);
    }
}

void ScanPreViewBridge::DropReaders() {
    std::lock_guard lock(m_mutex);
    m_readers.clear();
    // The counts go with the readers, so opens made for the old results do not keep a reader of
    // the next scan open.
    m_openCounts.clear();
}

}  // namespace belkor
