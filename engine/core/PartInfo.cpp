/*
 * Stores the nodes of a partition, reads their data and keeps the counts drawn from them. AddNode
 * limits a node's size by the capacity set beforehand with SetCapacity, so the capacity must come
 * first. The readers treat a node's runs as laid end to end: a run's place in the file is the sum
 * of the runs before it. The file-start index is a copy of what the table held when it was built,
 * so it has to be built again after the table changes.
 */
#include "core/PartInfo.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/CarvedFileInfo.h"
#include "core/DiskReader.h"

namespace belkor {

namespace {
constexpr uint64_t kSector = DiskReader::kSectorSize;
// Sectors read at once when a run is copied out; larger overlaps are read in pieces of this size.
constexpr uint64_t kChunkSectors = 2048;
}  // namespace

PartInfo::~PartInfo() = default;

void PartInfo::CountCutDirectory(uint32_t folderId) {
    // Added up in 64 bits and capped, so that a full counter stays at its maximum and does not
    // wrap to 0.
    cutDirectories = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{cutDirectories} + 1, UINT32_MAX));
    std::lock_guard lock(m_cutFoldersMutex);
    if (m_cutFolderIds.size() < kMaxCutFolders) m_cutFolderIds.push_back(folderId);
}

std::vector<std::wstring> PartInfo::CutFolderPaths() const {
    std::vector<uint32_t> ids;
    {
        // The lock covers only the copy of the ids; the walk through the nodes runs without it, so
        // CountCutDirectory is not held up meanwhile.
        std::lock_guard lock(m_cutFoldersMutex);
        ids = m_cutFolderIds;
    }
    std::vector<std::wstring> paths;
    for (const uint32_t id : ids) {
        // Up the parents to the root: no deeper than a tree is taken, and never round a loop.
        std::vector<std::wstring> names;
        const RFileNode* node = nodes.Find(id);
        for (uint32_t depth = 0; node && node->id != rootId && depth < kMaxFolderDepth; ++depth) {
            names.push_back(node->name.Str());
            const uint32_t parent = node->parentId;
            node = parent != node->id ? nodes.Find(parent) : nullptr;
        }
        // The names were gathered from the folder upwards, so they are joined in reverse: c, b, a
        // give \a\b\c. The root yields no names and is shown as a single backslash.
        std::wstring path;
        for (auto it = names.rbegin(); it != names.rend(); ++it) path += L"\\" + *it;
        paths.push_back(path.empty() ? L"\\" : path);
    }
    return paths;
}

uint32_t PartInfo::ReadFileData(DiskReader* reader, const RFileNode* node, uint64_t offset, uint8_t* buffer,
                                uint32_t length, uint32_t* unreadable) const {
    return ReadRunData(reader, node, offset, buffer, length, unreadable);
}

// Returns the bytes filled in, zeros for sparse runs and unreadable sectors included; it is less
// than `length` when the size or the runs end first. With 512-byte sectors, offset 700 and length
// 1000 in a first run at sector 100 give skip 188 and a read of 3 sectors from sector 101.
uint32_t PartInfo::ReadRunData(DiskReader* reader, const RFileNode* node, uint64_t offset, uint8_t* buffer,
                               uint32_t length, uint32_t* unreadable) const {
    if (unreadable) *unreadable = 0;
    if (!reader || !node || !buffer || length == 0) return 0;
    const auto runs = NodeRuns(*node);
    const uint64_t size = node->size;
    if (runs->empty() || offset >= size) return 0;

    // The length is cut to what remains of the size before the offset is added, so the sum cannot
    // overflow.
    const uint64_t end = offset + std::min<uint64_t>(length, size - offset);
    uint64_t written = 0;
    std::vector<uint8_t> temp;
    uint64_t runFirstByte = 0;
    for (const ExtentRun& run : *runs) {
        if (run.sectors > (~0ull - runFirstByte) / kSector) break;  // a run list beyond any byte offset
        const uint64_t runEnd = runFirstByte + run.sectors * kSector;
        const uint64_t from = std::max(offset, runFirstByte);
        const uint64_t to = std::min(end, runEnd);
        if (from < to) {
            uint8_t* out = buffer + (from - offset);
            if (run.IsSparse()) {
                std::memset(out, 0, to - from);
            } else {
                // Read whole sectors covering [from, to) in bounded pieces; a failed read leaves zeros.
                uint64_t pos = from;
                while (pos < to) {
                    const uint64_t r = pos - runFirstByte;
                    const uint64_t skip = r % kSector;
                    // Leaving out `skip` keeps the piece, with its unaligned start, within
                    // kChunkSectors sectors.
                    const uint64_t take = std::min(to - pos, kChunkSectors * kSector - skip);
                    const uint64_t sectors = (take + skip + kSector - 1) / kSector;
                    temp.assign(sectors * kSector, 0);
                    UnreadSectors unread;
                    reader->ReadSectors(temp.data(), run.lba + r / kSector, static_cast<uint32_t>(sectors),
                                        &unread);
                    std::memcpy(buffer + (pos - offset), temp.data() + skip, take);
                    // Only the bytes copied out that lie on sectors that could not be read are zeros for it.
                    if (unreadable) *unreadable += static_cast<uint32_t>(unread.BytesIn(skip, take));
                    pos += take;
                }
            }
            written += to - from;
        }
        if (runEnd >= end) break;
        runFirstByte = runEnd;
    }
    return static_cast<uint32_t>(written);
}

// With a last readable sector of 109, a run of 16 sectors at 100 has 10 readable ones, so 6
// sectors of it lie beyond. If the file's size ends after 14 sectors of the run, only 4 count.
// Sparse runs add nothing but still move the position on.
uint64_t PartInfo::BytesBeyondEnd(const RFileNode* node, uint64_t lastReadableSector) const {
    if (!node || node->resident) return 0;
    const auto runs = NodeRuns(*node);
    uint64_t beyond = 0;
    uint64_t runFirstByte = 0;
    for (const ExtentRun& run : *runs) {
        if (runFirstByte >= node->size) break;
        if (run.sectors > (~0ull - runFirstByte) / kSector) break;  // a run list beyond any byte offset
        const uint64_t bytes = std::min(run.sectors * kSector, node->size - runFirstByte);
        if (!run.IsSparse()) {
            // The run's bytes from its first sector past the last readable one (all of them when it starts
            // past it).
            uint64_t readable = 0;
            if (run.lba <= lastReadableSector)
                readable = lastReadableSector - run.lba >= run.sectors ? bytes
                                                                       : (lastReadableSector - run.lba + 1) * kSector;
            if (readable < bytes) beyond += bytes - readable;
        }
        runFirstByte += run.sectors * kSector;
    }
    return beyond;
}

uint64_t PartInfo::BytesWithoutSectors(const RFileNode* node) const {
    if (!node || node->resident) return 0;
    const uint64_t size = node->size;
    uint64_t held = 0;
    const auto runs = NodeRuns(*node);  // held: the loop's range outlives no temporary
    // With guessedTail set, the last run is a guess and is left out. Runs of 8 and 4 sectors for a
    // file of 10 sectors then hold 8, and the size of 2 sectors is returned.
    const size_t proven = runs->size() - (node->guessedTail && !runs->empty() ? 1 : 0);
    for (size_t i = 0; i < proven; ++i) {
        const ExtentRun& run = (*runs)[i];
        if (run.sectors > (~0ull - held) / kSector) return 0;  // runs beyond any byte offset hold it all
        held += run.sectors * kSector;
        if (held >= size) return 0;
    }
    return size - held;
}

// A volume that claims 80 units and starts at 40 on a device of 100 gets 60. When the device's
// size is not above the start, as with a size of 0, the claim is kept.
void PartInfo::SetCapacity(uint64_t volumeBytes, const DiskReader& reader) {
    const uint64_t deviceBytes = reader.DeviceSize();
    const uint64_t startBytes = start > ~0ull / kSector ? ~0ull : start * kSector;
    capacityBytes = deviceBytes > startBytes ? std::min(volumeBytes, deviceBytes - startBytes) : volumeBytes;
}

void PartInfo::AddNode(RFileNode&& node) {
    if (capacityBytes != 0 && node.size > capacityBytes) {
        uint64_t bound = capacityBytes;
        const auto runs = node.runs.Value();
        // Such data may rightly be larger than the volume, so the bound rises to what the runs
        // map, added up without overflow.
        if (node.compressionUnit != 0 ||
            std::any_of(runs->begin(), runs->end(), [](const ExtentRun& run) { return run.IsSparse(); })) {
            uint64_t mapped = 0;
            for (const ExtentRun& run : *runs)
                mapped += std::min<uint64_t>(run.sectors, (~0ull - mapped) / kSector) * kSector;
            bound = std::max(bound, mapped);
        }
        node.size = std::min<uint64_t>(node.size, bound);
    }
    // Taken before the node is moved into the table, as it must not be read afterwards.
    const bool countsAsFile = node.IsFile() && node.inUse != 0;
    if (nodes.Store(std::move(node)) != 0 && countsAsFile) fileCount = fileCount + 1;
}

// Setting the state a node already has changes no count. The live count covers folders too, while
// the file count leaves out folders and id 0.
bool PartInfo::SetNodePresent(uint32_t id, bool present) {
    RFileNode* node = nodes.At(id);
    if (!node || node->kind == kNodeEmpty) return false;
    const bool wasLiveFile = id != 0 && node->IsFile() && node->inUse != 0;
    const uint8_t before = node->inUse;
    node->inUse = present ? 1 : 0;
    if ((before != 0) != present) nodes.AdjustLiveCount(present ? 1 : -1);
    const bool isLiveFile = id != 0 && node->IsFile() && node->inUse != 0;
    if (isLiveFile && !wasLiveFile) fileCount = fileCount + 1;
    if (!isLiveFile && wasLiveFile && fileCount > 0) fileCount = fileCount - 1;
    return true;
}

// Does not look for gaps below NextId. When the table is full it returns kMaxId + 1, which callers
// must check for before they use the id.
uint32_t PartInfo::NextFreeId() const {
    for (uint32_t id = nodes.NextId(); id <= RFileNodeTable::kMaxId; ++id) {
        const RFileNode* node = nodes.At(id);
        if (!node || node->kind == kNodeEmpty) return id;
    }
    return RFileNodeTable::kMaxId + 1;  // the table is full: no id has a slot
}

// Hides the nodes through SetNodePresent so that both counts fall with them, and sets treeBuilt
// last.
void PartInfo::Withdraw() {
    nodes.ForEachSlot(nodes.NextId(), [&](uint32_t id, const RFileNode& node) {
        if (node.kind != kNodeEmpty && node.inUse) SetNodePresent(id, false);
    });
    withdrawn = 1;
    treeBuilt.store(1);
}

// Deleted files are taken in as well. A dataStart of 0 means there is no start to record.
void PartInfo::BuildFileStartIndex() {
    fileStarts.clear();
    nodes.ForEachSlot(nodes.NextId(), [&](uint32_t, const RFileNode& node) {
        if (node.dataStart != 0 && !node.IsFolder()) fileStarts.emplace_back(node.dataStart, node.typeId);
    });
    std::sort(fileStarts.begin(), fileStarts.end());
    fileStarts.erase(std::unique(fileStarts.begin(), fileStarts.end()), fileStarts.end());
}

// The type must match too: a file of another type at the same sector does not count. Before the
// index is built the answer is false.
bool PartInfo::HasFileStart(uint64_t lba, uint32_t typeId) const {
    const auto key = std::make_pair(lba, typeId);
    auto it = std::lower_bound(fileStarts.begin(), fileStarts.end(), key);
    return it != fileStarts.end() && *it == key;
}

// Folders never count, and deleted files do not in a signature partition or when liveOnlyTimeRange
// is set. A time of 0 means none. The modified time moves only the late end: created 200 and
// modified 150 give 200 for both ends.
void PartInfo::TrackTimeRange(const RFileNode& node) {
    const uint32_t k = node.kind;
    const bool counts =
        k == kNodeFile || (k == kNodeDeletedFile && !liveOnlyTimeRange && kind != kPartSignature);
    if (!counts) return;
    const uint32_t created = node.created, modified = node.modified;
    if (created != 0) {
        if (earliest == 0 || earliest > created) earliest = created;
        if (latest == 0 || latest < created) latest = created;
    }
    if (modified != 0 && (latest == 0 || latest < modified)) latest = modified;
}

void PartInfo::UpdateTimeRange() {
    const uint32_t next = nodes.NextId();
    for (uint32_t id = 0; id < next; ++id)
        if (const RFileNode* node = nodes.At(id)) TrackTimeRange(*node);
}

}  // namespace belkor
