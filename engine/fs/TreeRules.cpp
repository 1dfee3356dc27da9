/*
 * Starts a folder tree and repairs its parent links, with helpers that bound and name damaged
 * entries. AddRootAndLostFolder records the root and lost-folder ids in the partition;
 * AttachOrphansToLostFolder and BreakParentCycles read them back, so both ids must be set before
 * either runs. A link is held twice, as the child's parentId and in the parent's child list, so a
 * move has to change both.
 */
#include "fs/TreeRules.h"

#include <algorithm>
#include <vector>

#include "core/EngineNames.h"

namespace belkor {

namespace {

void AppendChild(PartInfo& part, uint32_t parent, uint32_t child) {
    if (RFileNode* p = part.nodes.Find(parent)) p->children.push_back(child);
}

void RemoveChild(PartInfo& part, uint32_t parent, uint32_t child) {
    if (RFileNode* p = part.nodes.At(parent)) {
        auto& c = p->children;
        c.erase(std::remove(c.begin(), c.end(), child), c.end());
    }
}

}  // namespace

uint32_t UnchainedClusterCount(uint32_t first, uint32_t wanted, uint32_t lastCluster,
                               const std::function<bool(uint32_t)>& taken) {
    uint32_t count = 0;
    // The tests run in this order so that the unsigned subtraction cannot wrap and first + count
    // stays within lastCluster. With first 10, lastCluster 12, wanted 5 and nothing taken, the
    // result is 3.
    while (count < wanted && first <= lastCluster && lastCluster - first >= count && !taken(first + count))
        ++count;
    return count;
}

std::wstring CutEntryName(const std::wstring& kept) {
    return kept + L"\u2026";
}

RFileNode LostDirectoryNode(uint32_t id, uint32_t parentId, uint32_t cluster, uint64_t lba,
                            bool deletedVolume) {
    std::wstring digits = std::to_wstring(cluster);
    // The size test keeps 8 - size from wrapping: cluster 1234 gives "Dir00001234", while a number
    // longer than eight digits stays whole.
    if (digits.size() < 8) digits.insert(0, 8 - digits.size(), L'0');
    RFileNode node;
    node.id = id;
    node.parentId = parentId;
    node.kind = deletedVolume ? kNodeDeletedFolder : kNodeFolder;
    node.name = L"Dir" + digits;
    node.directory = 1;
    node.dataStart = lba;
    return node;
}

void AddRootAndLostFolder(PartInfo& part, uint32_t rootId, uint32_t lostFolderId, bool deletedVolume) {
    RFileNode root;
    root.id = rootId;
    root.parentId = 0;
    root.name = L"\\";
    root.kind = deletedVolume ? kNodeDeletedFolder : kNodeFolder;
    root.directory = 1;
    part.rootId = rootId;
    part.AddNode(std::move(root));

    RFileNode lost;
    lost.id = lostFolderId;
    lost.parentId = rootId;
    lost.name = kLostPathFolderName;
    lost.kind = kNodeDeletedFolder;
    lost.directory = 1;
    part.lostFolderId = lostFolderId;
    part.AddNode(std::move(lost));
    // Both nodes must be stored first, as AppendChild does nothing when the parent is not found.
    AppendChild(part, rootId, lostFolderId);
}

void AttachOrphansToLostFolder(PartInfo& part) {
    const uint32_t root = part.rootId, lost = part.lostFolderId;
    const uint32_t next = part.nodes.NextId();
    for (uint32_t id = 0; id < next; ++id) {
        if (id == root || id == lost) continue;
        RFileNode* node = part.nodes.At(id);
        if (!node || node->kind == kNodeEmpty) continue;
        const RFileNode* parent = part.nodes.Find(node->parentId);
        if (parent && parent->IsFolder()) continue;
        node->parentId = lost;
        AppendChild(part, lost, id);
    }
}

uint32_t BreakParentCycles(PartInfo& part) {
    const uint32_t root = part.rootId, lost = part.lostFolderId;
    const uint32_t next = part.nodes.NextId();
    // 0: not yet seen, 1: on the chain being followed, 2: known to end (at the root, the lost-path
    // folder, a missing parent, or a node already known to end).
    std::vector<uint8_t> state(next, 0);
    std::vector<uint32_t> chain;
    uint32_t broken = 0;
    for (uint32_t start = 0; start < next; ++start) {
        chain.clear();
        uint32_t id = start;
        for (;;) {
            // The range test comes first because it guards the index into state.
            if (id >= next || state[id] == 2 || id == root || id == lost) break;
            const RFileNode* node = part.nodes.At(id);
            if (!node || node->kind == kNodeEmpty) break;
            if (state[id] == 1) {
                // The chain came back to a node on it: cut the loop at that node.
                RFileNode* cut = part.nodes.At(id);
                // Must precede the new parentId, which is still needed to find the old child list.
                // For 5 -> 7 -> 5 entered at 5, node 5 moves and 7 stays below it.
                RemoveChild(part, cut->parentId, id);
                cut->parentId = lost;
                AppendChild(part, lost, id);
                ++broken;
                break;
            }
            state[id] = 1;
            chain.push_back(id);
            id = node->parentId;
        }
        // Left at 1, these nodes would look like a loop to a later chain that joins them.
        for (uint32_t c : chain) state[c] = 2;
    }
    return broken;
}

}  // namespace belkor
