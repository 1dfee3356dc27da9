#include "carving/MtsFragmentGrouping.h"

#include <cwchar>
#include <deque>
#include <vector>

#include "carving/MtsWindow.h"
#include "core/EngineNames.h"
#include "core/VideoPieceRecords.h"

namespace belkor {

namespace {

constexpr uint32_t kMtsTypeId = 88;

void MakeMtsFolder(MtsPartitionBuild& part) {
    ExtFindPartInfo& p = *part.partition;
    RFileNode* existing = p.GetLiveNode(kMtsFolderId);
    if (!existing || !existing->IsLive()) {
        p.AddNode(MakeFoundFolderNode(kMtsFolderId, kMtsRootId, L"MTS", kNodeFolder, kMtsTypeId));
        if (RFileNode* root = p.GetLiveNode(kMtsRootId)) root->children.push_back(kMtsFolderId);
    }
    part.folderId = kMtsFolderId;
}

// The first run that begins a file (at a sector's start, its counters of the table, the video and the
// audio PID at 0), else the first run.
MtsRun TakeMtsChainSeed(std::list<MtsRun>& runs) {
    auto it = runs.begin();
    for (auto r = runs.begin(); r != runs.end(); ++r) {
        if (r->first[0] == 0 && r->first[1] == 0 && r->first[2] == 0) {
            it = r;
            break;
        }
    }
    MtsRun seed = *it;
    runs.erase(it);
    return seed;
}

// Moves runs that continue the chain, at either end, out of the list until none does.
void ExtendMtsChain(std::deque<MtsRun>& chain, std::list<MtsRun>& runs) {
    bool moved = true;
    while (moved) {
        moved = false;
        for (auto it = runs.begin(); it != runs.end(); ++it) {
            if (MtsRunFollows(*it, chain.front())) {
                chain.push_front(*it);
            } else if (MtsRunFollows(chain.back(), *it)) {
                chain.push_back(*it);
            } else {
                continue;
            }
            runs.erase(it);
            moved = true;
            break;
        }
    }
}

// The file of a chain. A run followed by the next one ends at the sector boundary where the stream was
// cut; the last run ends with its last whole packet. Runs read back without their edges end as their
// records say, to the nearest sector boundary.
RFileNode FillMtsFileNode(const std::deque<MtsRun>& chain, uint32_t id, uint32_t folderId) {
    RFileNode node;
    std::vector<ExtentRun> extents;
    uint64_t size = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
        const MtsRun& r = chain[i];
        const uint64_t lba = i == 0 ? r.startLba : r.PieceLba(), start = lba * 512;
        uint64_t end = r.endLba * 512, cut;
        if (i + 1 < chain.size() && r.CutByte(cut))
            end = cut;
        else if (i + 1 == chain.size() && r.edges.packetBytes)
            end = r.BreakByte();
        const uint64_t bytes = end > start ? end - start : 0;
        extents.push_back({lba, (bytes + 511) / 512});
        size += i + 1 < chain.size() ? extents.back().sectors * 512 : bytes;
    }
    const uint32_t phase = chain.front().phase;
    if (phase != 0 && size >= phase) size -= phase;
    // A chain that does not begin with a file's start is part of a file.
    const bool partial = !chain.front().StartsFile();
    const bool plain = chain.front().edges.packetBytes == kTsPacketBytes;
    wchar_t name[64];
    std::swprintf(name, 64, L"0x%llX%ls.%ls", static_cast<unsigned long long>(chain.front().startLba),
                  partial ? L"_partial" : L"", plain ? L"ts" : L"mts");
    node.id = id;
    node.parentId = folderId;
    node.typeId = kMtsTypeId;
    node.kind = kNodeFile;
    node.size = size;
    node.dataStart = chain.front().startLba;
    node.name = std::wstring(name);
    node.runs = std::move(extents);
    node.inUse = 1;
    return node;
}

}  // namespace

int MakeMtsPartition(MtsPartitionBuild& out, const std::wstring& devicePath) {
    out.partition = std::make_shared<ExtFindPartInfo>();
    out.folderId = 0;
    ExtFindPartInfo& p = *out.partition;
    p.label = kVideoVolumeName;
    p.displayName = kVideoVolumeName;
    p.devicePath = devicePath;
    p.AddNode(MakeFoundFolderNode(kMtsRootId, kMtsRootId, L".", kNodeFolder));
    p.AddNode(MakeFoundFolderNode(kMtsLostFolderId, kMtsRootId, kLostFilesFolderName, kNodeDeletedFolder));
    p.rootId = kMtsRootId;
    p.lostFolderId = kMtsLostFolderId;
    p.GetLiveNode(kMtsRootId)->children.push_back(kMtsLostFolderId);
    return 1;
}

int GroupMtsFragments(MtsPartitionBuild& part, std::list<ScanItem>& fragments) {
    if (!part.partition || fragments.empty()) return 0;
    std::list<MtsRun> runs;
    for (const ScanItem& item : fragments)
        if (const auto* record = item.DetailAs<MtsFragmentRecord>())
            runs.push_back(MtsRun::FromRecord(*record));
    fragments.clear();  // the items share their records with the block lists, which keep them
    if (runs.empty()) return 0;

    MakeMtsFolder(part);
    ExtFindPartInfo& p = *part.partition;
    uint32_t nextId = kMtsFirstFileId;
    int files = 0;
    while (!runs.empty()) {
        std::deque<MtsRun> chain{TakeMtsChainSeed(runs)};
        ExtendMtsChain(chain, runs);
        if (nextId > RFileNodeTable::kMaxId) continue;  // no id left: the chain is dropped
        RFileNode node = FillMtsFileNode(chain, nextId, part.folderId);
        if (node.size <= kMtsMinFileBytes) continue;
        p.AddNode(std::move(node));
        RFileNode* folder = p.GetLiveNode(part.folderId);
        if (folder && folder->IsLive()) folder->children.push_back(nextId);
        ++nextId;
        ++files;
    }
    return files;
}

}  // namespace belkor
