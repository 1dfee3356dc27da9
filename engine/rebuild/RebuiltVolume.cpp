/*
 * Serves the data of volumes that exist only as nodes, and gives their trees a final, consistent
 * shape. Reads come from the copy kept in a resident node or go along the node's runs. The tree is
 * derived from parent ids alone: RebuildChildLists first repairs the parents, then cuts loops,
 * then fills the child lists, so a parent id changed afterwards needs another call. All nodes, the
 * root and lost-path folder included, should be in the volume before the closing steps run.
 */
#include "rebuild/RebuiltVolume.h"

#include <algorithm>
#include <cstring>
#include <vector>

RebuiltVolume::RebuiltVolume(uint32_t partitionKind, uint64_t startLba, uint64_t deviceBytes) {
    kind = partitionKind;
    originLba = startLba;
    start = startLba;
    sectorCount = kRebuiltVolumeSectors;
    capacityBytes = deviceBytes;
}

uint32_t RebuiltVolume::ReadFileData(DiskReader* reader, const RFileNode* node, uint64_t offset,
                                     uint8_t* buffer, uint32_t length, uint32_t* unreadable) const {
    if (unreadable) *unreadable = 0;
    if (!node || !buffer || length == 0) return 0;
    if (!node->resident) return ReadRunData(reader, node, offset, buffer, length, unreadable);
    const auto copy = node->residentData.Value();
    // The shorter of the recorded size and the copy bounds the read: with size 700, a copy of 600
    // bytes and offset 500, at most 100 bytes are returned.
    const uint64_t size = std::min<uint64_t>(node->size, copy->size());
    if (offset >= size) return 0;
    const uint64_t n = std::min<uint64_t>(size - offset, length);
    std::memcpy(buffer, copy->data() + offset, n);
    return static_cast<uint32_t>(n);
}

bool RebuiltVolume::IsSectorFree(uint64_t /*lba*/) const {
    return true;  // no boot sector, table or MFT zone is known
}

std::wstring CleanNodeName(std::wstring name) {
    for (wchar_t& c : name)
        if (c == L'\\' || c == L'/' || uint32_t(c) < 0x20 || c == 0x7F) c = L'_';
    return name;
}

RFileNode MakeFolderNode(uint32_t id, uint32_t parentId, uint32_t kind, std::wstring name) {
    RFileNode node;
    node.id = id;
    node.parentId = parentId;
    node.kind = kind;
    node.directory = 1;
    node.name = std::move(name);
    node.inUse = 1;
    return node;
}

void RebuildChildLists(PartInfo& volume, uint32_t rootId, uint32_t lostFolderId) {
    const uint32_t next = volume.nodes.NextId();
    auto isLiveFolder = [&](uint32_t id) {
        const RFileNode* n = volume.nodes.At(id);
        return n && n->IsLive() && n->IsFolder();
    };

    // Every node's parent becomes a live folder, or the lost-path folder.
    volume.nodes.ForEachSlot(next, [&](uint32_t id, RFileNode& node) {
        node.children.clear();
        if (node.kind == kNodeEmpty || id == rootId || id == lostFolderId) return;
        const uint32_t parent = node.parentId;
        if (parent == id || !isLiveFolder(parent)) node.parentId = lostFolderId;
    });

    // Loops of parents (two folders naming each other, say) are cut: the node that closes the loop goes
    // to the lost-path folder. Each node is walked once: 0 not seen, 1 on the path being walked, 2 done.
    std::vector<uint8_t> state(next, 0);
    std::vector<uint32_t> path;
    volume.nodes.ForEachSlot(next, [&](uint32_t id, RFileNode& node) {
        if (node.kind == kNodeEmpty || id == rootId || id == lostFolderId || state[id] != 0) return;
        path.clear();
        uint32_t at = id;
        while (at != rootId && at != lostFolderId && at < next && state[at] == 0) {
            state[at] = 1;
            path.push_back(at);
            at = volume.nodes.At(at)->parentId;
        }
        // State 1 here means that the walk ran into its own path. For 7 → 8 → 9 → 8 the path is 7,
        // 8, 9, and only 9 is moved; 8 stays under 9 and 7 under 8. Meeting state 2 means joining
        // a chain already cleared of loops.
        if (at < next && state[at] == 1) volume.nodes.At(path.back())->parentId = lostFolderId;
        for (uint32_t p : path) state[p] = 2;
    });

    // Lists are filled only now, because the cuts above still change parents.
    volume.nodes.ForEachSlot(next, [&](uint32_t id, RFileNode& node) {
        if (node.kind == kNodeEmpty || id == rootId || id == lostFolderId) return;
        const uint32_t parent = node.parentId;
        if (parent == lostFolderId) {
            RFileNode* lost = volume.nodes.At(lostFolderId);
            if (lost && lost->IsLive()) lost->children.push_back(id);
        } else {
            volume.nodes.At(parent)->children.push_back(id);
        }
    });
    RFileNode* root = volume.nodes.At(rootId);
    if (root && root->IsLive()) root->children.push_back(lostFolderId);
}

std::unique_ptr<PartInfo> FinishRebuiltVolume(std::unique_ptr<PartInfo> volume, uint32_t rootId,
                                              uint32_t lostFolderId) {
    if (!volume) return nullptr;
    // Must come before RebuildChildLists, which turns the new parent ids into child lists.
    volume->nodes.ForEachSlot(volume->nodes.NextId(), [&](uint32_t id, RFileNode& node) {
        if (node.IsFolder() && id != rootId && id != lostFolderId && node.name.Empty())
            node.parentId = lostFolderId;
    });
    volume->rootId = rootId;
    volume->lostFolderId = lostFolderId;
    RebuildChildLists(*volume, rootId, lostFolderId);
    volume->earliest = 0;
    volume->latest = 0;
    volume->UpdateTimeRange();
    volume->BuildFileStartIndex();
    // The root and the lost-path folder account for two live nodes, so a third, even an empty
    // folder, keeps the volume.
    if (volume->fileCount == 0 && volume->LiveNodeCount() <= 2) return nullptr;
    return volume;
}
