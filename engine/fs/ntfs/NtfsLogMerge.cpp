#include "fs/ntfs/NtfsLogMerge.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace belkor {

namespace {

// Records 0 to 10 are the volume's own files; a name of theirs starting with '$' stays hidden.
constexpr uint32_t kFirstOrdinaryRecord = 11;

bool IsSystemName(const std::wstring& name, uint32_t recordNumber) {
    return !name.empty() && name[0] == L'$' && recordNumber < kFirstOrdinaryRecord;
}

bool HasDataRun(const std::vector<ExtentRun>& runs) {
    return std::any_of(runs.begin(), runs.end(),
                       [](const ExtentRun& r) { return r.lba != 0 && !r.IsSparse(); });
}

// Stores a node in the slot of its id and counts it when it is a live file; the stored id, 0 when refused.
uint32_t StoreCounting(PartInfo& part, RFileNode&& node) {
    const bool liveFile = node.IsFile() && node.inUse != 0;
    const uint32_t id = part.nodes.Store(std::move(node));
    if (id != 0 && liveFile) part.fileCount = part.fileCount + 1;
    return id;
}

inline uint64_t Mix(uint64_t h, uint64_t v) {
    return (h ^ v) * 0x9E3779B97F4A7C15ull + (h >> 29);
}
uint64_t ParentNameKey(uint32_t parent, const std::wstring& name) {
    return Mix(std::hash<std::wstring>{}(name), parent);
}
uint64_t ChildKey(const std::wstring& name, uint32_t kind, uint64_t dataStart, uint64_t size) {
    return Mix(Mix(Mix(std::hash<std::wstring>{}(name), kind), dataStart), size);
}

// Calls f(id, node) for every slot below the table's next id whose kind is not 0, page by page.
template <typename F>
void ForEachStored(const RFileNodeTable& nodes, F f) {
    nodes.ForEachSlot(nodes.NextId(), [&](uint32_t id, RFileNode& node) {
        if (node.kind != kNodeEmpty) f(id, node);
    });
}

// The record numbers the MFT can hold (its runs over the record size), or the table's next id when that is
// larger. A rebuilt record numbered beyond is damage: it gets a fresh id instead of its own.
uint64_t RecordNumberLimit(const NtfsPartInfo& part) {
    uint32_t sectorsPerRecord = 2;
    NtfsBootInfo boot;
    if (NtfsParseBootSector(part.bootSector.data(), part.start, boot))
        sectorsPerRecord = NtfsSectorsPerRecord(boot);
    uint64_t sectors = 0;
    for (const ExtentRun& run : part.mftRuns)
        if (__builtin_add_overflow(sectors, run.sectors, &sectors)) sectors = ~uint64_t{0};
    return std::max<uint64_t>(sectors / sectorsPerRecord, part.nodes.NextId());
}

// Copies the live subtree of `id` under the live folder `newParentId` without asking whether the parent lies
// in the subtree. Each source node is entered at most once, and copies made by this call are never sources,
// so the walk ends whatever the child lists hold.
uint32_t CopySubtreeUnchecked(NtfsPartInfo& part, uint32_t id, uint32_t newParentId) {
    RFileNodeTable& nodes = part.nodes;
    const uint32_t sourceLimit = nodes.NextId();
    {
        const RFileNode* parent = nodes.Find(newParentId);
        if (!nodes.Find(id) || !parent || !parent->IsFolder()) return 0;
    }

    uint32_t top = 0;
    std::unordered_set<uint32_t> visited;
    std::vector<std::pair<uint32_t, uint32_t>> stack{{id, newParentId}};  // (source, parent of its copy)
    while (!stack.empty()) {
        const auto [sourceId, parentId] = stack.back();
        stack.pop_back();
        if (sourceId >= sourceLimit || !visited.insert(sourceId).second) continue;
        const RFileNode* source = nodes.Find(sourceId);
        RFileNode* parent = nodes.Find(parentId);
        if (!source || !parent || !parent->IsFolder()) continue;

        RFileNode copy;
        copy.id = part.NextFreeId();
        copy.parentId = parentId;
        copy.typeId = source->typeId;
        copy.kind = source->kind;
        copy.dataStart = source->dataStart;
        copy.size = source->size;
        copy.created = source->created;
        copy.modified = source->modified;
        copy.name.Set(source->name.Get());
        copy.inUse = source->inUse;
        copy.runs.Set(source->runs.Get());
        copy.resident = source->resident;
        // Resident bytes the source holds are shared (they are immutable); without them the data is read
        // again from the source's MFT record.
        copy.residentData.Set(source->residentData.Get());
        copy.recordNumber =
            source->recordNumber == RFileNode::kRecordIsId ? sourceId : uint32_t(source->recordNumber);
        copy.readOnly = source->readOnly;
        copy.hidden = source->hidden;
        copy.system = source->system;
        copy.volumeLabel = source->volumeLabel;
        copy.archive = source->archive;
        copy.device = source->device;
        copy.normal = source->normal;
        copy.temporary = source->temporary;
        copy.sparse = source->sparse;
        copy.reparsePoint = source->reparsePoint;
        copy.compressed = source->compressed;
        copy.offline = source->offline;
        copy.notContentIndexed = source->notContentIndexed;
        copy.encrypted = source->encrypted;
        copy.directory = source->directory;
        copy.compressionUnit = source->compressionUnit;
        copy.withoutData = source->withoutData;
        copy.extension.Set(source->extension.Get());
        const bool folder = copy.IsFolder();

        const uint32_t stored = StoreCounting(part, std::move(copy));
        if (stored == 0) continue;
        parent->children.push_back(stored);
        if (sourceId == id) top = stored;
        if (folder) {
            // Children in list order: pushed in reverse, so the first is copied (with its subtree) first.
            const std::vector<uint32_t> children = source->children;
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, stored);
        }
    }
    return top;
}

// Entry and exit times of a depth-first walk over the child lists from the root: `x` lies in the subtree of
// `a` when a's interval holds x's. Nodes the walk does not reach have no interval.
class SubtreeIntervals {
public:
    SubtreeIntervals(const PartInfo& part, uint32_t limit) : m_enter(limit, 0), m_leave(limit, 0) {
        const RFileNodeTable& nodes = part.nodes;
        const uint32_t root = part.rootId;
        const RFileNode* rootNode = root < limit ? nodes.At(root) : nullptr;
        if (!rootNode || rootNode->kind == kNodeEmpty) return;
        uint32_t clock = 0;
        std::vector<std::pair<uint32_t, size_t>> stack;
        m_enter[root] = ++clock;
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            const uint32_t at = stack.back().first;
            const size_t next = stack.back().second;
            const RFileNode* node = nodes.At(at);
            if (next < node->children.size()) {
                ++stack.back().second;
                const uint32_t child = node->children[next];
                const RFileNode* c = child < limit ? nodes.At(child) : nullptr;
                if (c && c->kind != kNodeEmpty && m_enter[child] == 0) {
                    m_enter[child] = ++clock;
                    stack.emplace_back(child, 0);
                }
            } else {
                m_leave[at] = ++clock;
                stack.pop_back();
            }
        }
    }

    // 1: x lies in a's subtree (or is a), 0: it does not, -1: unknown (either is not reached).
    int Contains(uint32_t a, uint32_t x) const {
        if (a >= m_enter.size() || x >= m_enter.size() || m_enter[a] == 0 || m_enter[x] == 0) return -1;
        return m_enter[a] <= m_enter[x] && m_leave[x] <= m_leave[a] ? 1 : 0;
    }

private:
    std::vector<uint32_t> m_enter;
    std::vector<uint32_t> m_leave;
};

// Whether `x` is `a` or lies below it by parent links. The walk ends at the root, at a node that is its own
// parent (the top of a tree) or at a missing parent; a longer loop of parents counts as yes (unsafe to move).
bool ReachesByParents(const PartInfo& part, uint32_t x, uint32_t a) {
    std::unordered_set<uint32_t> seen;
    for (uint32_t at = x;;) {
        if (at == a) return true;
        const RFileNode* node = part.nodes.At(at);
        if (!node || node->kind == kNodeEmpty || at == part.rootId || node->parentId == at) return false;
        if (!seen.insert(at).second) return true;
        at = node->parentId;
    }
}

}  // namespace

bool NtfsMatchesFileNode(const RFileNode& node, const NtfsFileRecord& record, uint32_t parentId) {
    return node.IsFile() && node.parentId == parentId && node.size == record.size &&
           node.dataStart == record.dataStartLba &&
           node.modified == NtfsFileTimeToUnix(record.modificationTime) && node.name.Str() == record.name;
}

void NtfsMergeLogRecords(NtfsPartInfo& part, const std::vector<NtfsFileRecord>& records,
                         std::vector<NtfsNodeMove>& moves, bool deletedVolume) {
    RFileNodeTable& nodes = part.nodes;
    const uint64_t recordLimit = RecordNumberLimit(part);

    std::unordered_map<uint32_t, uint32_t> recordMap;  // log folder record number -> node standing for it
    std::map<uint32_t, uint32_t> newFolders;           // folder made here -> its log parent record number
    std::map<uint32_t, uint32_t> matchedFolders;       // MFT deleted folder matched -> its log parent number
    std::unordered_set<uint64_t> moveSet;
    for (const NtfsNodeMove& m : moves) moveSet.insert(uint64_t{m.first} << 32 | m.second);
    auto addMove = [&](uint32_t id, uint32_t parent) {
        if (moveSet.insert(uint64_t{id} << 32 | parent).second) moves.emplace_back(id, parent);
    };
    auto mapped = [&](uint32_t recordNumber) {
        auto it = recordMap.find(recordNumber);
        return it != recordMap.end() ? it->second : recordNumber;
    };
    auto deleted = [](const NtfsFileRecord& r) { return (r.flags & 1) == 0 && !r.name.empty(); };

    // 1. Deleted folders.
    for (const NtfsFileRecord& r : records) {
        if (!deleted(r) || !(r.flags & 2)) continue;
        const uint32_t number = r.recordNumber;
        const RFileNode* same = nodes.Find(number);
        if (same && same->kind == kNodeDeletedFolder && same->name.Str() == r.name) {
            recordMap[number] = number;
            matchedFolders[number] = r.parentRecordNumber;
            continue;
        }
        RFileNode node;
        NtfsFillNode(r, node, deletedVolume, true);
        node.kind = kNodeDeletedFolder;
        node.parentId = r.parentRecordNumber;
        const RFileNode* slot = nodes.At(number);
        node.id = number >= recordLimit || (slot && slot->kind != kNodeEmpty) ? part.NextFreeId() : number;
        if (IsSystemName(r.name, number)) node.inUse = 0;
        const uint32_t stored = StoreCounting(part, std::move(node));
        recordMap[number] = stored;
        if (stored != 0) newFolders[stored] = r.parentRecordNumber;
    }

    // 2. Parents of the new folders: a folder the log also rebuilt, else the MFT's record of that number.
    // Links among damaged records may loop; placing the orphans afterwards breaks such loops.
    for (const auto& [id, parentNumber] : newFolders)
        if (RFileNode* node = nodes.Find(id)) node->parentId = mapped(parentNumber);

    // 3. Deleted folders of the MFT that the log places under another folder.
    for (const auto& [id, parentNumber] : matchedFolders) {
        const uint32_t parent = mapped(parentNumber);
        if (id != 0 && id != parent) addMove(id, parent);
    }

    // 4. Deleted files.
    struct Candidate {
        const NtfsFileRecord* record;
        uint32_t parent;
    };
    std::vector<Candidate> candidates;
    std::unordered_set<uint32_t> parents;
    for (const NtfsFileRecord& r : records) {
        if (!deleted(r) || (r.flags & 2)) continue;
        if (r.size != 0 && !r.resident && !HasDataRun(r.dataRuns)) continue;  // no data to recover
        const uint32_t parent = mapped(r.parentRecordNumber);
        candidates.push_back({&r, parent});
        parents.insert(parent);
    }
    if (candidates.empty()) return;

    // The files already under the folders these records name, by parent and name.
    std::unordered_multimap<uint64_t, uint32_t> files;
    ForEachStored(nodes, [&](uint32_t id, const RFileNode& node) {
        if (node.IsFile() && parents.count(node.parentId))
            files.emplace(ParentNameKey(node.parentId, node.name.Str()), id);
    });

    for (const Candidate& c : candidates) {
        const NtfsFileRecord& r = *c.record;
        const uint32_t number = r.recordNumber;
        const RFileNode* same = nodes.Find(number);
        if (same && same->kind == kNodeDeletedFile && same->name.Str() == r.name && same->size == r.size &&
            same->dataStart == r.dataStartLba) {
            if (c.parent != r.parentRecordNumber && number != 0 && number != c.parent)
                addMove(number, c.parent);
            continue;
        }
        const uint64_t key = ParentNameKey(c.parent, r.name);
        const auto range = files.equal_range(key);
        const bool present = std::any_of(range.first, range.second, [&](const auto& entry) {
            const RFileNode* node = nodes.At(entry.second);
            return node && NtfsMatchesFileNode(*node, r, c.parent);
        });
        if (present) continue;

        RFileNode node;
        NtfsFillNode(r, node, deletedVolume, true);
        node.kind = kNodeDeletedFile;
        node.id = part.NextFreeId();
        node.parentId = c.parent;
        if (IsSystemName(r.name, number)) node.inUse = 0;
        const uint32_t stored = StoreCounting(part, std::move(node));
        if (stored != 0) files.emplace(key, stored);
    }
}

uint32_t NtfsCopySubtree(NtfsPartInfo& part, uint32_t id, uint32_t newParentId) {
    if (ReachesByParents(part, newParentId, id)) return 0;
    return CopySubtreeUnchecked(part, id, newParentId);
}

void NtfsRemoveSubtree(NtfsPartInfo& part, uint32_t id) {
    std::unordered_set<uint32_t> visited;
    std::vector<uint32_t> stack{id};
    while (!stack.empty()) {
        const uint32_t at = stack.back();
        stack.pop_back();
        if (!visited.insert(at).second) continue;
        const RFileNode* node = part.nodes.Find(at);
        if (!node) continue;
        stack.insert(stack.end(), node->children.begin(), node->children.end());
        part.SetNodePresent(at, false);
    }
}

void NtfsApplyMoves(NtfsPartInfo& part, const std::vector<NtfsNodeMove>& moves) {
    if (moves.empty()) return;
    RFileNodeTable& nodes = part.nodes;
    // Moves name nodes of the tree as it was placed; ids above are copies made here.
    const uint32_t limit = nodes.NextId();
    // Copies and hiding leave the ancestry of the original nodes that stay live as it was, so one walk
    // answers every "does the new parent lie in the node's subtree" question.
    const SubtreeIntervals intervals(part, limit);
    auto inSubtree = [&](uint32_t a, uint32_t x) {
        const int known = intervals.Contains(a, x);
        return known >= 0 ? known == 1 : ReachesByParents(part, x, a);
    };

    // The children of each new parent by name, kind, data start and size, made when first needed.
    std::unordered_map<uint32_t, std::unordered_multimap<uint64_t, uint32_t>> childIndex;
    auto keyOf = [](const RFileNode& n) { return ChildKey(n.name.Str(), n.kind, n.dataStart, n.size); };
    auto childrenOf = [&](uint32_t parentId,
                          const RFileNode& parent) -> std::unordered_multimap<uint64_t, uint32_t>& {
        auto [it, made] = childIndex.try_emplace(parentId);
        if (made)
            for (uint32_t child : parent.children)
                if (const RFileNode* c = nodes.At(child); c && c->kind != kNodeEmpty)
                    it->second.emplace(keyOf(*c), child);
        return it->second;
    };

    for (const auto& [id, newParentId] : moves) {
        if (id >= limit || newParentId >= limit || id == newParentId) continue;
        const RFileNode* node = nodes.Find(id);
        const RFileNode* parent = nodes.Find(newParentId);
        if (!node || !parent || !parent->IsFolder() || node->parentId == newParentId) continue;
        if (inSubtree(id, newParentId)) continue;  // the folder would go under itself

        auto& children = childrenOf(newParentId, *parent);
        const uint64_t key = keyOf(*node);
        const auto range = children.equal_range(key);
        const bool equalChild = std::any_of(range.first, range.second, [&, movedId = id](const auto& entry) {
            const RFileNode* c = nodes.Find(entry.second);
            return entry.second != movedId && c && c->kind == node->kind && c->dataStart == node->dataStart &&
                   c->size == node->size && c->name.Str() == node->name.Str();
        });
        if (equalChild) {
            NtfsRemoveSubtree(part, id);
            continue;
        }
        const uint32_t copy = CopySubtreeUnchecked(part, id, newParentId);
        if (copy == 0) continue;
        children.emplace(key, copy);
        NtfsRemoveSubtree(part, id);
    }
}

}  // namespace belkor
