// Stage 9: files named in NTFS INDX records found in raw sectors, whose data stage 3 matched with a
// carved file, become deleted-file nodes. Each goes into the NTFS volume whose range holds its data,
// in a folder per parent record under the volume's lost-path folder; files of no published NTFS
// volume go into a partition of their own, "重构的文件". The entries of those records that sectors which
// could not be read cut are counted by the volume that holds the record, or by that partition.

#include <algorithm>
#include <unordered_map>

#include "core/BlockAnalysers.h"
#include "core/DiskReader.h"
#include "core/ScanOutput.h"
#include "core/SectorSize.h"
#include "fs/ntfs/NtfsPartInfo.h"
#include "rebuild/Rebuild.h"
#include "scan/enum/PartitionNames.h"
#include "scan/stages/PostScanStages.h"

namespace belkor {

namespace {

constexpr const wchar_t* kRootFolderName = L"\\";

// The id a new node of the partition gets; 0 when its table has no slot left.
uint32_t NewNodeId(const PartInfo& part) {
    const uint32_t id = std::max<uint32_t>(part.nodes.NextId(), 1);
    return id <= RFileNodeTable::kMaxId ? id : 0;
}

RFileNode FolderNode(uint32_t id, uint32_t parentId, const std::wstring& name) {
    RFileNode node;
    node.id = id;
    node.parentId = parentId;
    node.kind = kNodeFolder;
    node.name = name;
    node.inUse = 1;
    return node;
}

bool IsNtfsVolume(const std::shared_ptr<PartInfo>& part) {
    return part && part->kind == kPartNtfs;
}

}  // namespace

std::vector<IndxFileEntry>& PostScanStages::WorkingIndxEntries() {
    if (!m_indxEntriesTaken && m_detector) {
        const IStructureDetector& found = *m_detector;
        m_indxEntries = found.IndxEntries();
    }
    m_indxEntriesTaken = true;
    return m_indxEntries;
}

void PostScanStages::PrepareIndxEntries() {
    std::vector<IndxFileEntry>& entries = WorkingIndxEntries();
    if (entries.empty()) return;

    std::vector<std::shared_ptr<PartInfo>> volumes;
    {
        const ScanOutput::Snapshot published = m_output.Partitions();
        for (const auto& part : *published)
            if (IsNtfsVolume(part) && !part->IsWithdrawn()) volumes.push_back(part);
    }
    // An entry that a volume shows as a live node of the same record, folder, size and type is there.
    auto present = [&](const IndxFileEntry& entry) {
        for (const auto& volume : volumes) {
            const RFileNode* node = volume->nodes.Find(entry.recordNumber);
            if (node && node->parentId == entry.parentRecordNumber && node->size == entry.size &&
                node->typeId == entry.typeId)
                return true;
        }
        return false;
    };

    std::vector<IndxFileEntry> kept;
    for (IndxFileEntry& entry : entries)
        if (!present(entry)) kept.push_back(std::move(entry));
    entries = std::move(kept);
}

void PostScanStages::MountIndxFiles() {
    std::vector<IndxFileEntry> entries;
    entries.swap(WorkingIndxEntries());  // the stages are done with the copy
    const std::vector<IndxCutEntry> noCuts;
    const std::vector<IndxCutEntry>& cuts = m_detector ? m_detector->IndxCuts() : noCuts;
    if (entries.empty() && cuts.empty()) return;
    std::vector<std::shared_ptr<PartInfo>> volumes;
    {
        const ScanOutput::Snapshot published = m_output.Partitions();
        for (const auto& part : *published)
            if (IsNtfsVolume(part) && part->sectorCount != 0 && !part->IsWithdrawn()) volumes.push_back(part);
    }
    // The NTFS volume whose range holds an LBA; else the partition of the files of no volume.
    std::shared_ptr<PartInfo> fallback;
    auto holding = [&](uint64_t lba) {
        for (const auto& volume : volumes)
            if (lba >= volume->originLba && lba - volume->originLba < volume->sectorCount) return volume;
        return GetOtherFilePartition(fallback);
    };
    // An entry that a sector which could not be read cut in an INDX record counts as a cut entry of the
    // volume that holds the record, as a directory's cut entries do, unless the volume shows its file in
    // that folder all the same (from its MFT record).
    for (const IndxCutEntry& cut : cuts) {
        const std::shared_ptr<PartInfo> part = holding(cut.recordLba);
        const RFileNode* node = part->nodes.Find(cut.recordNumber);
        if (part == fallback || !node || node->parentId != cut.parentRecordNumber) part->CountCutEntries(1);
    }

    std::vector<const IndxFileEntry*> mountable;
    for (const IndxFileEntry& entry : entries)
        if (entry.dataStartLba != 0 && entry.size != 0 && entry.typeId >= 2 && !entry.name.empty())
            mountable.push_back(&entry);
    std::stable_sort(mountable.begin(), mountable.end(), [](const IndxFileEntry* a, const IndxFileEntry* b) {
        if (a->parentRecordNumber != b->parentRecordNumber)
            return a->parentRecordNumber < b->parentRecordNumber;
        return a->recordNumber < b->recordNumber;
    });

    // The entries of each partition, partitions in the order of their first entry.
    struct Group {
        std::shared_ptr<PartInfo> part;
        std::vector<const IndxFileEntry*> entries;
    };
    std::vector<Group> groups;
    std::unordered_map<const PartInfo*, size_t> groupOf;
    for (const IndxFileEntry* entry : mountable) {
        const std::shared_ptr<PartInfo> target = holding(entry->dataStartLba);
        auto [it, inserted] = groupOf.emplace(target.get(), groups.size());
        if (inserted) groups.push_back({target, {}});
        groups[it->second].entries.push_back(entry);
    }

    for (const Group& group : groups) {
        PartInfo& part = *group.part;
        if (!EnsureLostFilesFolder(part)) continue;
        const uint32_t lostId = part.lostFolderId;
        std::unordered_map<uint32_t, uint32_t> folderOf;  // parent record number -> folder id
        for (const IndxFileEntry* entry : group.entries) {
            uint32_t folderId = 0;
            if (auto it = folderOf.find(entry->parentRecordNumber); it != folderOf.end()) {
                folderId = it->second;
            } else {
                wchar_t name[32];
                FormatWide32(name, L"Dir%08u", entry->parentRecordNumber);
                folderId = AddFolderNode(part, lostId, name);
                if (folderId == 0) break;  // the table is full
                folderOf.emplace(entry->parentRecordNumber, folderId);
            }
            if (!AddIndxFileNode(part, *entry, folderId)) break;
        }
    }
}

// The partition's root, and its lost-path folder under it, made when missing. A lost-folder id of 0
// names no folder (node 0 of an NTFS volume is the MFT itself).
bool PostScanStages::EnsureLostFilesFolder(PartInfo& part) {
    const RFileNode* root = part.nodes.Find(part.rootId);
    if (!root || !root->IsFolder()) {
        const uint32_t id = NewNodeId(part);
        if (id == 0) return false;
        part.AddNode(FolderNode(id, 0, kRootFolderName));
        part.rootId = id;
    }
    const uint32_t lostId = part.lostFolderId;
    const RFileNode* lost = lostId != 0 ? part.nodes.Find(lostId) : nullptr;
    if (!lost || !lost->IsFolder()) {
        const uint32_t id = AddFolderNode(part, part.rootId, kLostPathFolderName);
        if (id == 0) return false;
        part.lostFolderId = id;
    }
    return true;
}

uint32_t PostScanStages::AddFolderNode(PartInfo& part, uint32_t parentId, const std::wstring& name) {
    const uint32_t id = NewNodeId(part);
    if (id == 0) return 0;
    part.AddNode(FolderNode(id, parentId, name));
    if (RFileNode* parent = part.nodes.Find(parentId)) parent->children.push_back(id);
    return id;
}

bool PostScanStages::AddIndxFileNode(PartInfo& part, const IndxFileEntry& entry, uint32_t folderId) {
    const uint32_t id = NewNodeId(part);
    if (id == 0) return false;
    RFileNode node;
    node.id = id;
    node.parentId = folderId;
    node.kind = kNodeDeletedFile;
    node.typeId = entry.typeId;
    node.dataStart = entry.dataStartLba;
    node.size = entry.size;
    node.created = entry.created;
    node.modified = entry.modified;
    node.name = L"INDX-" + entry.name;
    node.inUse = 1;
    const uint64_t sectors = entry.size / kSectorBytes + (entry.size % kSectorBytes != 0 ? 1 : 0);
    node.runs = std::vector<ExtentRun>{{entry.dataStartLba, sectors}};
    part.AddNode(std::move(node));  // counts the file in the partition's file count
    if (RFileNode* folder = part.nodes.Find(folderId)) folder->children.push_back(id);
    m_output.foundFiles.fetch_add(1);
    return true;
}

// Made on the first entry that lies in no published NTFS volume, and published at once.
std::shared_ptr<PartInfo> PostScanStages::GetOtherFilePartition(std::shared_ptr<PartInfo>& fallback) {
    if (fallback) return fallback;
    auto part = std::make_shared<NtfsPartInfo>();
    part->devicePath = m_input.m_strDiskSymlink;
    part->label = L"OtherFile";
    part->displayName = MakeReconstructedFilesName();
    part->listed = 0;
    part->liveOnlyTimeRange = 0;
    part->treeBuilt.store(1);
    part->originLba = m_input.m_nStartSector;
    part->start = m_input.m_nStartSector;
    part->sectorCount = m_input.m_nSectorCount;
    part->capacityBytes = m_reader.DeviceSize();
    part->AddNode(FolderNode(1, 0, kRootFolderName));
    part->rootId = 1;
    part->AddNode(FolderNode(2, 1, kLostPathFolderName));
    part->lostFolderId = 2;
    part->nodes.At(1)->children.push_back(2);
    Publish(part);
    fallback = part;
    return fallback;
}

}  // namespace belkor
