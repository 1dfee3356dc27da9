/*
 * Opens one volume on a device, builds its node tree and gives out its nodes, counters and file
 * data. Open has to succeed before Build, which fills the PartInfo that the other methods read.
 * Without an open volume the partition's counters are 0, names and lists are empty, and
 * ForEachNode visits nothing. The ids that ForEachNode reports are the ones ReadNodeData takes.
 */
#include "belkor/VolumeTree.h"

#include <unordered_set>

#include "belkor/RFileNode.h"
#include "carving/ParserRegistry.h"
#include "core/DiskReader.h"
#include "core/PartInfo.h"
#include "fs/FileSystemProbe.h"
#include "scan/enum/PartitionNames.h"

// The exported interface is defined outside the engine's namespace; its insides are the engine's own.
using namespace belkor;

// Members are destroyed in reverse order, so the partition goes before the reader it was opened
// with.
struct VolumeTree::State {
    DiskReader reader;
    std::unique_ptr<PartInfo> part;
};

VolumeTree::VolumeTree() : m_state(std::make_unique<State>()) {}
VolumeTree::~VolumeTree() = default;

VolumeTree::OpenResult VolumeTree::Open(const std::wstring& device, uint64_t bootSector) {
    // The former volume is dropped first and the new one stored only at the end, so after a failed
    // Open no volume is open.
    m_state->part.reset();
    if (!m_state->reader.OpenDevice(device)) return OpenResult::kCannotRead;
    // Turns the last sector's number into a count. If it is 999 and the boot sector is 63, 937
    // sectors are left for the volume; a boot sector at or past the end gives 0 instead of a
    // wrapped difference.
    const uint64_t sectors = m_state->reader.LastReadableSector() + 1;
    std::unique_ptr<PartInfo> part;
    if (!OpenPartition(&m_state->reader, bootSector, part, sectors > bootSector ? sectors - bootSector : 0) ||
        !part)
        return OpenResult::kNoVolume;
    part->originLba = part->start = bootSector;
    part->devicePath = device;
    part->displayName = MakeLocalDiskName(0, part->label);
    m_state->part = std::move(part);
    return OpenResult::kOpened;
}

// The progress callback answers 1 to go on and 0 once keepGoing returns false; an empty keepGoing
// always goes on.
bool VolumeTree::Build(const std::function<bool()>& keepGoing) {
    if (!m_state->part) return false;
    return BuildPartitionTree(
        &m_state->reader, m_state->part.get(),
        [&](const ParseProgress&) { return !keepGoing || keepGoing() ? 1 : 0; }, false, false,
        RegistryHeaderTest());
}

std::wstring VolumeTree::DisplayName() const {
    return m_state->part ? m_state->part->displayName : std::wstring();
}

uint32_t VolumeTree::LostFolderId() const {
    return m_state->part ? uint32_t(m_state->part->lostFolderId) : 0;
}

uint32_t VolumeTree::NodeCount() const {
    return m_state->part ? m_state->part->LiveNodeCount() : 0;
}

uint32_t VolumeTree::FileCount() const {
    return m_state->part ? uint32_t(m_state->part->fileCount) : 0;
}

// Asks the reader, not the partition, so it does not depend on a volume having been found.
uint64_t VolumeTree::UnreadableSectors() const {
    return m_state->reader.UnreadableSectors();
}

uint32_t VolumeTree::UnreadableRecords() const {
    return m_state->part ? uint32_t(m_state->part->unreadableRecords) : 0;
}

uint32_t VolumeTree::UnreadableDirSectors() const {
    return m_state->part ? uint32_t(m_state->part->unreadableDirSectors) : 0;
}

uint32_t VolumeTree::CutEntries() const {
    return m_state->part ? uint32_t(m_state->part->cutEntries) : 0;
}

uint32_t VolumeTree::CutDirectories() const {
    return m_state->part ? uint32_t(m_state->part->cutDirectories) : 0;
}

std::vector<std::wstring> VolumeTree::CutFolders() const {
    return m_state->part ? m_state->part->CutFolderPaths() : std::vector<std::wstring>{};
}

uint32_t VolumeTree::CutFolderEntries() const {
    return m_state->part ? uint32_t(m_state->part->cutFolderEntries) : 0;
}

void VolumeTree::ForEachNode(const std::function<bool(const VolumeNode&)>& visit) const {
    if (!m_state->part) return;
    const PartInfo& part = *m_state->part;
    // Collects names from the node upwards and returns them reversed, without the root's: c, b, a
    // becomes a, b, c. The climb also ends at a missing or empty parent, which leaves a partial
    // path, and at an id already seen, because parent links that form a loop would otherwise never
    // end.
    auto pathOf = [&part](const RFileNode& node) {
        std::vector<std::wstring> names;
        std::unordered_set<uint32_t> seen;
        const RFileNode* n = &node;
        while (n && n->id != part.rootId && seen.insert(n->id).second) {
            names.push_back(n->name.Str());
            n = part.nodes.At(n->parentId);
            if (n && n->kind == kNodeEmpty) n = nullptr;
        }
        return std::vector<std::wstring>(names.rbegin(), names.rend());
    };
    // The end is read once, so nodes added during the walk are not visited.
    const uint32_t next = part.nodes.NextId();
    for (uint32_t id = 0; id < next; ++id) {
        const RFileNode* node = part.nodes.At(id);
        if (!node || !node->IsLive() || id == part.rootId) continue;
        VolumeNode found{id,           node->parentId, pathOf(*node), node->kind, node->IsFolder(),
                         node->size,   node->modified, node->dataStart};
        found.withoutData = node->withoutData != 0;
        // Needs the device's last readable sector, so without an open reader the field keeps its
        // default.
        if (!found.isFolder && m_state->reader.IsOpen())
            found.bytesBeyondEnd = part.BytesBeyondEnd(node, m_state->reader.LastReadableSector());
        if (!found.isFolder) found.bytesWithoutSectors = part.BytesWithoutSectors(node);
        if (!visit(found)) return;
    }
}

bool VolumeTree::CanRead() const { return m_state->part && m_state->reader.IsOpen(); }

std::optional<storage::DeviceIdentity> VolumeTree::Device() const {
    return m_state->reader.Identity();
}

uint32_t VolumeTree::ReadNodeData(uint32_t id, uint64_t offset, uint8_t* buffer, uint32_t length,
                                  uint32_t& unreadable) {
    // Set before any return, so the caller gets 0 even when no volume is open or the id is
    // unknown.
    unreadable = 0;
    if (!CanRead()) return 0;
    const RFileNode* n = m_state->part->nodes.At(id);
    return n ? m_state->part->ReadFileData(&m_state->reader, n, offset, buffer, length, &unreadable) : 0;
}
