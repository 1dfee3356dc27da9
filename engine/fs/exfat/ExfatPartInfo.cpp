#include "fs/exfat/ExfatPartInfo.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "core/DiskReader.h"
#include "core/FileTypeTable.h"
#include "core/LittleEndian.h"
#include "fs/DirSectorTests.h"
#include "fs/RecycleBin.h"
#include "fs/TreeRules.h"

namespace belkor {

namespace {

constexpr uint32_t kSector = DiskReader::kSectorSize;
constexpr uint32_t kRootId = 2;
constexpr uint32_t kLostFolderId = 1;
constexpr uint32_t kFirstWalkId = 3;
// Largest FAT held in memory; a volume needing more is walked without its FAT.
constexpr uint64_t kMaxFatBytes = 0x20000000;  // 512 MiB
// The FAT is read in pieces of this many sectors; a piece that fails is read again sector by sector.
constexpr uint32_t kFatPieceSectors = 2048;
// Steps every build may take through the FAT besides two per FAT entry.
constexpr uint64_t kExtraChainSteps = 1u << 20;
// Groups of folders naming one cluster that are larger than this are damage; they are left as found.
constexpr size_t kMaxDuplicateGroup = 64;

constexpr uint32_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrDirectory = 0x10,
                   kAttrArchive = 0x20;

const wchar_t kRecycleBinShownName[] = L"回收站";

// Node times are 32-bit; a time beyond them (the FAT date runs to 2107) is recorded as none.
uint32_t NodeTime(uint64_t t) {
    return t > std::numeric_limits<uint32_t>::max() ? 0 : uint32_t(t);
}

// The run of a file kept as one stretch of clusters from firstCluster: as many clusters as the
// length needs (one for an empty file), cut at the end of the heap. Empty when the cluster lies
// outside the heap.
std::vector<ExtentRun> ContiguousRun(const ExfatBootInfo& boot, uint32_t firstCluster, uint64_t length) {
    if (!boot.InHeap(firstCluster)) return {};
    uint64_t clusters =
        length == 0 ? 1 : length / boot.bytesPerCluster + (length % boot.bytesPerCluster != 0);
    clusters = std::min<uint64_t>(clusters, uint64_t(boot.clusterCount) + 2 - firstCluster);
    return {ExtentRun{boot.ClusterLba(firstCluster), clusters * boot.sectorsPerCluster}};
}

// The last cluster of a run of the heap.
uint32_t LastCluster(const ExfatBootInfo& boot, const ExtentRun& run) {
    return uint32_t((run.lba + run.sectors - 1 - boot.heapLba) / boot.sectorsPerCluster + 2);
}

void LoadFat(DiskReader* reader, const ExfatBootInfo& boot, ExfatPartInfo& part) {
    // Entries past the last cluster are never followed, so only the part the cluster count needs is
    // held; and sectors past the device's end could only read as zeros, so they are not held either.
    const uint64_t needed = std::min(boot.fatSectors * kSector, (uint64_t(boot.clusterCount) + 2) * 4);
    if (needed > kMaxFatBytes) return;
    uint64_t sectors = (needed + kSector - 1) / kSector;
    const uint64_t last = reader->LastReadableSector();
    if (last != ~0ull) sectors = boot.fatLba > last ? 0 : std::min(sectors, last - boot.fatLba + 1);
    if (sectors == 0) return;

    part.fat.assign(sectors * kSector, 0);
    for (uint64_t i = 0; i < sectors; i += kFatPieceSectors) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kFatPieceSectors, sectors - i));
        uint8_t* at = part.fat.data() + i * kSector;
        UnreadSectors unread;
        reader->ReadSectors(at, boot.fatLba + i, n, &unread);  // sectors that could not be read are zeros
        for (const UnreadSectors::Run& r : unread.runs) part.fatUnread.Add(uint32_t(i) + r.first, r.count);
    }
    part.fatBytes = uint32_t(part.fat.size());
    part.fatFirstLba = boot.fatLba;
    part.fatSectorCount = boot.fatSectors;
}

// Reads and parses the entry sets of folder `folderId`'s directory; false when the directory is not read.
bool ReadEntries(DiskReader* reader, ExfatPartInfo& part, const ExfatBootInfo& boot, uint32_t folderId,
                 uint32_t firstCluster, uint64_t length, bool usesFatChain, bool stale,
                 std::vector<ExfatDirEntry>& entries) {
    std::vector<uint8_t> data;
    ExfatClusterSet& seen = stale ? part.staleDirectoryClusters : part.liveDirectoryClusters;
    const ExfatClusterSet* avoid = stale ? &part.liveDirectoryClusters : nullptr;
    // Directory sectors that could not be read hold entries no walk sees: the volume's lost records.
    uint64_t unread = 0;
    UnreadSectors gaps;
    const bool read =
        ExfatReadDirectoryData(reader, part.fat.data(), part.fatBytes, boot, firstCluster, length,
                               usesFatChain, data, &seen, avoid, &part.chainStepBudget, &unread, &gaps);
    part.CountUnreadableDirSectors(unread);
    if (!read) return false;
    // A chain that breaks off short of the folder's length where the table could not be read: the folder's
    // entries past there lie in clusters no chain leads to.
    if (usesFatChain && length != 0 && data.size() < length && part.fatUnread.Any())
        part.CountCutDirectory(folderId);
    uint32_t cut = 0;
    ExfatParseDirEntries(data.data(), uint32_t(data.size()), entries, &gaps, &cut);
    part.CountCutEntries(cut);
    return true;
}

// The clusters of the heap that the runs of the files and folders found so far hold, and the live
// directories read, indexed by cluster number. Cross-linked runs cannot make it quadratic: at most twice
// the heap's clusters are marked in all.
std::vector<bool> ClustersFound(const ExfatPartInfo& partition, const ExfatBootInfo& boot) {
    const uint64_t heapClusters = boot.clusterCount;
    auto clusterOf = [&](uint64_t lba) { return (lba - boot.heapLba) / boot.sectorsPerCluster + 2; };
    std::vector<bool> found(heapClusters + 2, false);
    const uint32_t next = partition.nodes.NextId();
    uint64_t budget = 2 * (heapClusters + 2);
    for (uint32_t id = 0; id < next && budget; ++id) {
        const RFileNode* n = partition.nodes.At(id);
        if (!n) continue;
        const auto runs = n->runs.Value();
        for (const ExtentRun& r : *runs) {
            if (r.IsSparse() || r.lba < boot.heapLba || r.sectors == 0) continue;
            const uint64_t last = std::min<uint64_t>(clusterOf(r.lba + r.sectors - 1), heapClusters + 1);
            for (uint64_t c = clusterOf(r.lba); c <= last && budget; ++c, --budget) found[c] = true;
        }
    }
    for (const uint32_t c : partition.liveDirectoryClusters)
        if (c < found.size()) found[c] = true;
    return found;
}

}  // namespace

std::unique_ptr<ExfatPartInfo> ExfatPartInfo::Open(DiskReader* reader, uint64_t lba,
                                                   const uint8_t* bootCopy) {
    if (!reader) return nullptr;
    auto part = std::make_unique<ExfatPartInfo>();
    if (bootCopy)
        std::memcpy(part->bootSector.data(), bootCopy, part->bootSector.size());
    else if (!reader->ReadSectors(part->bootSector.data(), lba, 1))
        return nullptr;
    ExfatBootInfo boot;
    if (!ExfatParseBootSector(part->bootSector.data(), lba, boot)) return nullptr;

    part->start = lba;
    part->sectorCount = boot.volumeSectors;
    part->SetCapacity(uint64_t(boot.clusterCount) * boot.bytesPerCluster, *reader);
    part->clusterCount = boot.clusterCount;
    part->heapLba = boot.heapLba;
    LoadFat(reader, boot, *part);
    part->AddMetadataSector(lba);
    if (const uint64_t backup = boot.BackupBootLba()) part->AddMetadataSector(backup);
    return part;
}

bool ExfatPartInfo::FatEntryUnread(uint32_t cluster) const {
    return fatUnread.Any() && fatUnread.BytesIn(uint64_t(cluster) * 4, 4) != 0;
}

bool ExfatPartInfo::IsSectorFree(uint64_t lba) const {
    if (fatBytes != 0 && lba >= fatFirstLba && lba - fatFirstLba < fatSectorCount) return false;
    return metadataSectors.find(lba) == metadataSectors.end();
}

bool ExfatPartInfo::BuildTree(DiskReader* reader, const ParseProgressFn& progress, bool deletedVolume,
                              bool deletedOnly) {
    if (!reader) return false;
    ExfatBootInfo boot;
    if (!ExfatParseBootSector(bootSector.data(), start, boot)) return false;

    ParseProgress parseProgress{};
    chainStepBudget = uint64_t(fatBytes / 4) * 2 + kExtraChainSteps;
    haveAllocation = ExfatReadAllocationBitmap(reader, boot.bootLba, allocation);
    ExfatBuildRootTree(reader, *this, boot, &parseProgress, progress, deletedVolume, deletedOnly);
    haveAllocation = false;
    allocation = VolumeAllocationBitmap{};
    ExfatClusterSet().swap(liveDirectoryClusters);
    ExfatClusterSet().swap(staleDirectoryClusters);
    std::unordered_set<uint32_t>().swap(staleFolderIds);

    if (progress) {
        if (!progress(parseProgress)) return false;
        parseProgress.final = 1;
        progress(parseProgress);
    }
    earliest = 0;
    latest = 0;
    UpdateTimeRange();
    MergeDuplicateDirectories(*this);
    ApplyRecycleBinNames(*this, reader, uint16_t(boot.bytesPerSector));
    BuildFileStartIndex();
    treeBuilt = 1;
    return true;
}

void ExfatBuildRootTree(DiskReader* reader, ExfatPartInfo& partition, const ExfatBootInfo& boot,
                        ParseProgress* parseProgress, const ParseProgressFn& progress, bool deletedVolume,
                        bool deletedOnly) {
    AddRootAndLostFolder(partition, kRootId, kLostFolderId, deletedVolume);

    uint32_t nextId = kFirstWalkId;
    // The root directory is always a cluster chain: the whole chain with a FAT, its first cluster without.
    std::vector<ExfatDirEntry> entries;
    if (deletedVolume) partition.staleFolderIds.insert(kRootId);
    if (ReadEntries(reader, partition, boot, kRootId, boot.rootCluster, 0, true, deletedVolume, entries)) {
        partition.AddMetadataSector(boot.ClusterLba(boot.rootCluster));
        ExfatWalkDirectory(reader, partition, boot, std::move(entries), kRootId, nextId, parseProgress,
                           progress, deletedVolume, deletedOnly);
    }

    // Directory sectors that could not be read may have listed folders whose own directories read well.
    if (partition.unreadableDirSectors != 0 || partition.cutDirectories != 0)
        ExfatFindLostDirectories(reader, partition, boot, nextId, parseProgress, progress, deletedVolume,
                                 deletedOnly);

    if (parseProgress && progress && !progress(*parseProgress)) return;
    ExfatGuessCutChains(partition, boot);
    AttachOrphansToLostFolder(partition);
    BreakParentCycles(partition);
}

void ExfatGuessCutChains(ExfatPartInfo& partition, const ExfatBootInfo& boot) {
    if (partition.cutChainIds.empty()) return;
    // The clusters every file and folder found holds (the cut files' proven ones too), and the folders'.
    std::vector<bool> held = ClustersFound(partition, boot);
    for (const uint32_t c : partition.staleDirectoryClusters)
        if (c < held.size()) held[c] = true;
    // Sizes come from the entries: what all the guesses may walk is bounded by the volume, not by them.
    uint64_t budget = 2 * (uint64_t{boot.clusterCount} + 2);
    for (const uint32_t id : partition.cutChainIds) {
        RFileNode* node = partition.nodes.At(id);
        if (!node) continue;
        std::vector<ExtentRun> runs = *node->runs.Value();
        if (runs.empty()) continue;
        uint64_t proven = 0;
        for (const ExtentRun& r : runs) proven += r.sectors * kSector;
        const uint64_t size = node->size;
        if (proven >= size) continue;
        const uint64_t wanted = (size - proven + boot.bytesPerCluster - 1) / boot.bytesPerCluster;
        const uint32_t from = LastCluster(boot, runs.back()) + 1;
        const uint32_t count = UnchainedClusterCount(
            from, uint32_t(std::min(wanted, budget)), boot.clusterCount + 1, [&](uint32_t c) {
                return held[c] || (partition.haveAllocation && !partition.allocation.IsClusterUsed(c - 2));
            });
        budget -= count;
        if (count == 0) continue;
        runs.push_back({boot.ClusterLba(from), uint64_t(count) * boot.sectorsPerCluster});
        node->guessedTail = 1;  // before the runs: a reader never takes the guess for proven
        node->runs = std::move(runs);
    }
    partition.cutChainIds.clear();
}

void ExfatFindLostDirectories(DiskReader* reader, ExfatPartInfo& partition, const ExfatBootInfo& boot,
                              uint32_t& nextId, ParseProgress* parseProgress, const ParseProgressFn& progress,
                              bool deletedVolume, bool deletedOnly) {
    // Without the allocation bitmap (its entry lies in the root directory, which may be what could not be
    // read) every cluster may be in use.
    VolumeAllocationBitmap bitmap;
    const bool haveBitmap = ExfatReadAllocationBitmap(reader, boot.bootLba, bitmap);
    const uint64_t heapClusters = boot.clusterCount;
    auto used = [&](uint64_t c) {
        return c >= 2 && c - 2 < heapClusters && (!haveBitmap || bitmap.IsClusterUsed(uint32_t(c - 2)));
    };
    // The clusters the files and folders found hold, and the directories read, are known.
    std::vector<bool> known = ClustersFound(partition, boot);

    // A directory starts with a whole file entry set. One stored without a chain runs on through the clusters
    // in use after it up to the cluster that holds its end mark.
    std::vector<uint8_t> sector(kSector);
    std::vector<uint8_t> cluster(boot.bytesPerCluster);
    const bool fragments = partition.cutDirectories != 0;
    const bool onlyCut = partition.unreadableDirSectors == 0;
    const uint64_t maxClusters = std::max<uint64_t>(kExfatMaxDirectoryBytes / boot.bytesPerCluster, 1);
    uint32_t probed = 0;
    for (uint64_t c = 2; c < heapClusters + 2 && probed < kExfatMaxLostDirectoryProbes; ++c) {
        if (!used(c) || known[c] || partition.liveDirectoryClusters.count(uint32_t(c))) continue;
        if (++probed % 256 == 0 && parseProgress && progress && !progress(*parseProgress)) return;
        if (nextId > RFileNodeTable::kMaxId) return;
        if (!reader->ReadSectors(sector.data(), boot.ClusterLba(uint32_t(c)), 1)) continue;
        // Its first entry set may be a live file's or a deleted one's; and where folders were cut by the
        // table, the rest of one starts with whatever entry its cluster starts with.
        if ((sector[0] != 0x85 && sector[0] != 0x05 && (!fragments || sector[0] == 0)) ||
            !IsExfatDirBlock(sector.data(), 0))
            continue;

        uint32_t chained = 0;
        const bool usesChain = partition.fatBytes != 0 && uint64_t(c) * 4 + 4 <= partition.fatBytes &&
                               (chained = Le32(partition.fat.data() + c * 4)) >= 2 && boot.InHeap(chained);
        uint64_t clusters = 1;
        if (!usesChain) {
            for (uint64_t k = c;; ++k) {
                reader->ReadSectors(cluster.data(), boot.ClusterLba(uint32_t(k)), boot.sectorsPerCluster);
                bool ended = false;
                for (size_t at = 0; at < cluster.size() && !ended; at += 32) ended = cluster[at] == 0;
                if (ended || clusters == maxClusters || !used(k + 1) || known[k + 1]) break;
                ++clusters;
            }
        }
        std::vector<ExfatDirEntry> entries;
        if (!ReadEntries(reader, partition, boot, nextId, uint32_t(c), clusters * boot.bytesPerCluster,
                         usesChain, deletedVolume, entries))
            continue;
        // The entries of cut folders that their chains could not reach: a listing whose first entry starts
        // no entry set is the rest of one; and where no directory sector failed, a cut folder's lost
        // entries are the only ones a listing found here can have held, whatever its first entry.
        if (fragments && (onlyCut || (sector[0] != 0x85 && sector[0] != 0x05)))
            partition.CountCutFolderEntries(entries.size());
        const uint32_t id = nextId++;
        partition.AddMetadataSector(boot.ClusterLba(uint32_t(c)));
        partition.AddNode(LostDirectoryNode(id, partition.lostFolderId, uint32_t(c),
                                            boot.ClusterLba(uint32_t(c)), deletedVolume));
        if (RFileNode* lost = partition.nodes.Find(partition.lostFolderId)) lost->children.push_back(id);
        if (parseProgress) ++(deletedVolume ? parseProgress->deletedFolders : parseProgress->folders);
        ExfatWalkDirectory(reader, partition, boot, std::move(entries), id, nextId, parseProgress, progress,
                           deletedVolume, deletedOnly);
    }
}

void ExfatWalkDirectory(DiskReader* reader, ExfatPartInfo& partition, const ExfatBootInfo& boot,
                        std::vector<ExfatDirEntry> entries, uint32_t parentId, uint32_t& nextId,
                        ParseProgress* parseProgress, const ParseProgressFn& progress, bool deletedVolume,
                        bool deletedOnly) {
    // No directory cluster is opened twice, so the listings held are never more than the volume's
    // directories.
    struct Listing {
        std::vector<ExfatDirEntry> entries;
        size_t next;
        uint32_t parentId;
    };
    DirectoryWalk<Listing> walk({std::move(entries), 0, parentId});
    while (Listing* open = walk.Next()) {
        const Listing& listing = *open;
        const ExfatDirEntry& e = listing.entries[open->next++];
        if (parseProgress && progress && !progress(*parseProgress)) return;
        if (nextId > RFileNodeTable::kMaxId) return;  // the node table is full

        const bool deleted = e.isDeleted || deletedVolume;
        const bool isDir = e.isDirectory != 0;
        const uint32_t id = nextId++;
        RFileNode node;
        node.id = id;
        node.parentId = listing.parentId;
        node.size = e.dataLength;
        node.created = NodeTime(e.created);
        node.modified = NodeTime(e.modified);
        node.name = e.name;
        if (isDir) {
            node.kind = deleted ? kNodeDeletedFolder : kNodeFolder;
        } else {
            node.kind = deleted ? kNodeDeletedFile : kNodeFile;
            node.typeId = FileTypeFromName(e.name);
        }
        if (e.firstCluster >= 2) node.dataStart = boot.ClusterLba(e.firstCluster);
        node.readOnly = (e.attributes & kAttrReadOnly) != 0;
        node.hidden = (e.attributes & kAttrHidden) != 0;
        node.system = (e.attributes & kAttrSystem) != 0;
        node.archive = (e.attributes & kAttrArchive) != 0;
        node.directory = (e.attributes & kAttrDirectory) != 0;
        if (isDir && IsRecycleBinName(e.name))
            node.extension.Set(std::make_shared<const RFileNodeRecycleName>(kRecycleBinShownName));

        if (!isDir && e.firstCluster >= 2) {
            if (deleted || !e.usesFatChain) {
                // A deleted file's chain is gone, and a file stored contiguous has none: its clusters are
                // taken as one stretch, which ends with the heap, and so does the file.
                std::vector<ExtentRun> run = ContiguousRun(boot, e.firstCluster, e.dataLength);
                if (!run.empty()) node.size = std::min<uint64_t>(e.dataLength, run[0].sectors * kSector);
                // A file deleted on the volume (not one of a volume found deleted, whose live files the
                // bitmap marks) holds none of the clusters other files use now: its stretch ends before them.
                const bool deletedHere =
                    e.isDeleted || (!deletedVolume && partition.staleFolderIds.count(listing.parentId));
                if (!run.empty() && deletedHere && partition.haveAllocation) {
                    const uint32_t count = UnchainedClusterCount(
                        e.firstCluster, uint32_t(run[0].sectors / boot.sectorsPerCluster),
                        boot.clusterCount + 1,
                        [&](uint32_t c) { return partition.allocation.IsClusterUsed(c - 2); });
                    run[0].sectors = uint64_t(count) * boot.sectorsPerCluster;
                    if (count == 0) run.clear();
                }
                node.runs = run;
            } else if (partition.fatBytes != 0) {
                // A chain that breaks off at an entry whose table sector could not be read keeps the runs
                // before the break, which are certain: the rest of the file has no sectors to read.
                std::vector<ExtentRun> runs;
                if (ExfatFatChainToRuns(e.firstCluster, partition.fat.data(), partition.fatBytes, boot, runs,
                                        &partition.chainStepBudget)) {
                    node.runs = std::move(runs);
                } else if (!runs.empty() && partition.FatEntryUnread(LastCluster(boot, runs.back()))) {
                    uint64_t proven = 0;
                    for (const ExtentRun& r : runs) proven += r.sectors * kSector;
                    if (proven < e.dataLength) partition.cutChainIds.push_back(id);
                    node.runs = std::move(runs);
                }
            }
        }
        if (deletedOnly && node.kind == kNodeFile) node.inUse = 0;

        partition.AddNode(std::move(node));
        if (RFileNode* parent = partition.nodes.Find(listing.parentId)) parent->children.push_back(id);

        if (parseProgress) {
            if (isDir)
                ++(deleted ? parseProgress->deletedFolders : parseProgress->folders);
            else
                ++(deleted ? parseProgress->deletedFiles : parseProgress->files);
            if (progress) progress(*parseProgress);
        }

        // A folder is opened once: a second folder naming the same first cluster (or one naming the
        // root, an ancestor or another structure sector) stays without children.
        if (isDir && e.firstCluster >= 2 && e.dataLength != 0 && walk.CanEnter()) {
            const uint64_t first = boot.ClusterLba(e.firstCluster);
            std::vector<ExfatDirEntry> children;
            if (partition.IsSectorFree(first)) {
                partition.AddMetadataSector(first);
                const bool stale = deleted || partition.staleFolderIds.count(listing.parentId) != 0;
                if (stale) partition.staleFolderIds.insert(id);
                if (ReadEntries(reader, partition, boot, id, e.firstCluster, e.dataLength,
                                e.usesFatChain != 0, stale, children))
                    walk.Enter({std::move(children), 0, id});  // `listing` and `e` end here
            }
        }
    }
}

void MergeDuplicateDirectories(PartInfo& part) {
    const uint32_t next = part.nodes.NextId();
    std::vector<std::pair<uint64_t, uint32_t>> folders;  // (data start, id)
    for (uint32_t id = 0; id < next; ++id) {
        const RFileNode* n = part.nodes.At(id);
        if (n && n->IsFolder() && n->dataStart != 0) folders.emplace_back(n->dataStart, id);
    }
    std::sort(folders.begin(), folders.end());

    // Whether `id` lies in the subtree of `top` (top itself included). The walk up is bounded by the
    // node count, so a damaged parent chain cannot hold it.
    auto inSubtree = [&](uint32_t id, uint32_t top) {
        for (uint32_t steps = 0; steps <= next; ++steps) {
            if (id == top) return true;
            const RFileNode* n = part.nodes.At(id);
            if (!n || n->parentId == id) return false;
            id = n->parentId;
        }
        return false;
    };
    auto move = [&](uint32_t from, uint32_t to) {
        // Moving a folder's children below a folder of its own subtree would make a loop.
        if (inSubtree(to, from)) return;
        RFileNode* giver = part.nodes.At(from);
        RFileNode* receiver = part.nodes.At(to);
        for (const uint32_t child : giver->children) {
            if (RFileNode* c = part.nodes.Find(child)) c->parentId = to;
            receiver->children.push_back(child);
        }
        giver->children.clear();
    };

    for (size_t begin = 0; begin < folders.size();) {
        size_t end = begin + 1;
        while (end < folders.size() && folders[end].first == folders[begin].first) ++end;
        const size_t count = end - begin;
        if (count >= 2 && count <= kMaxDuplicateGroup) {
            for (size_t i = begin; i < end; ++i) {
                for (size_t j = i + 1; j < end; ++j) {
                    const uint32_t a = folders[i].second, b = folders[j].second;
                    const RFileNode* na = part.nodes.Find(a);
                    const RFileNode* nb = part.nodes.Find(b);
                    if (!na || !nb) continue;
                    const bool aHas = !na->children.empty(), bHas = !nb->children.empty();
                    if (aHas && !bHas && nb->created > na->created)
                        move(a, b);
                    else if (bHas && !aHas && na->created > nb->created)
                        move(b, a);
                }
            }
        }
        begin = end;
    }
}

}  // namespace belkor
