#include "fs/fat/FatPartInfo.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <unordered_map>

#include "core/DiskReader.h"
#include "core/FileTypeTable.h"
#include "core/LittleEndian.h"
#include "fs/DirSectorTests.h"
#include "fs/RecycleBin.h"
#include "fs/TreeRules.h"
#include "fs/fat/Fat32StartRepair.h"
#include "storage/FatTable.h"

namespace belkor {

namespace {

constexpr uint64_t kSector = DiskReader::kSectorSize;
const wchar_t kRecycleBinName[] = L"回收站";

// Clusters a file of `size` bytes covers: at least 1.
uint32_t ClustersFor(uint64_t size, const FatBootInfo& boot) {
    if (size == 0 || boot.bytesPerCluster == 0) return 1;
    return uint32_t(std::min<uint64_t>((size + boot.bytesPerCluster - 1) / boot.bytesPerCluster, 0xFFFFFFFF));
}

// The run of a deleted file: its first cluster and the free clusters after it, up to its size.
std::vector<ExtentRun> DeletedFileRun(const FatPartInfo& part, const FatBootInfo& boot, uint32_t first,
                                      uint64_t size) {
    if (!part.Fat()) return {};
    const uint32_t count =
        UnchainedClusterCount(first, ClustersFor(size, boot), boot.highestCluster, [&](uint32_t c) {
            return FatEntry(part.Fat(), part.FatBytes(), boot, c) != 0;  // reused since
        });
    if (count == 0) return {};
    return {ExtentRun{FatClusterLba(boot, first), uint64_t(count) * boot.sectorsPerCluster}};
}

// Marks the clusters of proven runs as held (FatWalkContext::owned), within the context's budget.
void MarkOwned(FatWalkContext& ctx, const std::vector<ExtentRun>& runs) {
    const FatBootInfo& boot = ctx.boot;
    if (ctx.owned.empty()) ctx.owned.assign(size_t{boot.highestCluster} + 1, false);
    for (const ExtentRun& r : runs) {
        if (r.lba < boot.dataLba) continue;
        const uint64_t first = (r.lba - boot.dataLba) / boot.sectorsPerCluster + 2;
        const uint64_t count = r.sectors / boot.sectorsPerCluster;
        for (uint64_t c = first; c < first + count && c < ctx.owned.size() && ctx.ownedBudget;
             ++c, --ctx.ownedBudget)
            ctx.owned[c] = true;
    }
}

// Reads the directory of folder `folderId` for the walk (FatReadDirectoryData), counting the sectors that
// could not be read and, where its chain runs into a part of the table that could not be read before its
// end, the folder as cut (unless `countCut` is false: the rest of a folder counted already).
bool ReadWalkDirectory(FatWalkContext& ctx, uint32_t folderId, uint32_t cluster, std::vector<uint8_t>& data,
                       UnreadSectors& gaps, bool countCut = true) {
    FatPartInfo& part = *ctx.part;
    uint64_t unread = 0;
    bool cut = false;
    const bool read = FatReadDirectoryData(ctx.reader, part.Fat(), part.FatBytes(), ctx.boot, cluster, data,
                                           &part.metadataSectors, &ctx.directoryClusters, &unread, &gaps,
                                           &part.fatUnknown, &cut);
    part.CountUnreadableDirSectors(unread);
    if (read && cut && countCut) part.CountCutDirectory(folderId);
    return read;
}

// Reads `count` clusters in a row from `first` as a directory's data, taking them into the walk's
// directory clusters and the volume's metadata sectors; false when none could be read.
bool ReadDirectoryStretch(FatWalkContext& ctx, uint32_t first, uint32_t count, std::vector<uint8_t>& data,
                          UnreadSectors& gaps) {
    FatPartInfo& part = *ctx.part;
    const FatBootInfo& boot = ctx.boot;
    const uint64_t lba = FatClusterLba(boot, first);
    const uint32_t sectors = count * boot.sectorsPerCluster;
    data.assign(size_t{sectors} * kSector, 0);
    ctx.reader->ReadSectors(data.data(), lba, sectors, &gaps);
    part.CountUnreadableDirSectors(UnreadOnDevice(*ctx.reader, lba, sectors, gaps));
    for (uint32_t k = 0; k < count; ++k) ctx.directoryClusters.insert(first + k);
    for (uint32_t k = 0; k < sectors; ++k) part.metadataSectors.Add(lba + k);
    return gaps.Count() < sectors;
}

// The first sector of `data` that is not in `unread`; null when there is none.
const uint8_t* FirstReadSector(const std::vector<uint8_t>& data, const UnreadSectors& unread) {
    uint64_t at = 0;
    for (const UnreadSectors::Run& r : unread.runs) {
        if (r.first > at) break;
        at = uint64_t{r.first} + r.count;
    }
    return (at + 1) * kSector <= data.size() ? data.data() + at * kSector : nullptr;
}

void CountProgress(ParseProgress* record, bool folder, bool deleted) {
    if (!record) return;
    if (folder)
        ++(deleted ? record->deletedFolders : record->folders);
    else
        ++(deleted ? record->deletedFiles : record->files);
}

}  // namespace

void FatMetadataSectors::AddRange(uint64_t first, uint64_t count) {
    if (count) m_ranges.push_back({first, count});
}

bool FatMetadataSectors::Contains(uint64_t lba) const {
    for (const Range& r : m_ranges)
        if (lba >= r.first && lba - r.first < r.count) return true;
    return m_sectors.count(lba) != 0;
}

uint32_t FatLoadTable(DiskReader* reader, const FatBootInfo& boot, std::unique_ptr<uint8_t[]>& fat,
                      uint64_t& lbaCount, FatUnknownSectors* unknown) {
    if (unknown) unknown->clear();
    lbaCount = std::min<uint64_t>(boot.fatBytes, kFatMaxLoadedBytes) / kSector;
    // What lies beyond the device's end cannot be read from either copy (the second lies further
    // on): it would only be zeros, so it is not allocated.
    uint64_t loaded = 0;
    if (reader) {
        const uint64_t last = reader->LastReadableSector();
        if (boot.firstFatLba <= last) loaded = std::min(lbaCount, last - boot.firstFatLba + 1);
    }
    fat.reset(new uint8_t[std::max<uint64_t>(loaded * kSector, 1)]());
    if (!reader) return 0;

    // Each sector from whichever of the first two copies reads it.
    const storage::SectorRunReadFn read = [reader](uint8_t* dst, uint64_t lba, uint32_t count,
                                                   std::vector<storage::SectorRun>& failed) {
        UnreadSectors unread;
        reader->ReadSectors(dst, lba, count, &unread);
        for (const UnreadSectors::Run& r : unread.runs) failed.push_back({r.first, r.count});
    };
    FatUnknownSectors neither =
        storage::ReadFatTable(read, boot.firstFatLba, boot.secondFatLba - boot.firstFatLba,
                              std::min<unsigned>(boot.fatCount, 2), loaded, fat.get());
    if (unknown) *unknown = std::move(neither);
    return uint32_t(loaded * kSector);
}

std::unique_ptr<FatPartInfo> FatPartInfo::Open(DiskReader* reader, uint64_t lba, const uint8_t* bootCopy) {
    if (!reader) return nullptr;
    auto part = std::make_unique<FatPartInfo>();
    if (bootCopy)
        std::memcpy(part->bootSector.data(), bootCopy, part->bootSector.size());
    else if (!reader->ReadSectors(part->bootSector.data(), lba, 1))
        return nullptr;

    FatBootInfo boot;
    if (!FatParseBootSector(part->bootSector.data(), lba, boot) || boot.fatBytes == 0) return nullptr;
    part->start = lba;
    part->kind = boot.isFat32 ? kPartFat32 : kPartFat16;
    part->sectorCount = boot.totalLbas;
    part->SetCapacity(uint64_t(boot.highestCluster - 1) * boot.bytesPerCluster, *reader);
    part->dataLba = boot.dataLba;
    part->isFat32 = boot.isFat32;

    uint64_t fatLbas = 0;
    part->fatBytes = FatLoadTable(reader, boot, part->fat, fatLbas, &part->fatUnknown);

    part->metadataSectors.Add(lba);
    part->metadataSectors.AddRange(boot.firstFatLba, fatLbas);
    if (boot.fatCount >= 2) part->metadataSectors.AddRange(boot.secondFatLba, fatLbas);
    return part;
}

bool FatPartInfo::IsSectorFree(uint64_t lba) const {
    return !metadataSectors.Contains(lba);
}

bool FatReadDirectoryData(DiskReader* reader, const uint8_t* fat, uint32_t fatBytes, const FatBootInfo& boot,
                          uint32_t firstCluster, std::vector<uint8_t>& out, FatMetadataSectors* metadata,
                          FatDirClusterSet* directoryClusters, uint64_t* unreadSectors, UnreadSectors* gaps,
                          const FatUnknownSectors* unknown, bool* cutByTable) {
    out.clear();
    if (gaps) gaps->Clear();
    if (cutByTable) *cutByTable = false;
    if (!reader || !fat || firstCluster < 2 || boot.bytesPerCluster == 0) return false;
    const FatChainInfo chain = FatMeasureChain(firstCluster, fat, fatBytes, boot, unknown);
    if (chain.length == 0) return false;

    // The clusters in chain order, cut where the chain reaches a directory cluster read before, and
    // no more than the largest directory allows (one more tells that it is too large).
    const uint32_t maxClusters = kFatMaxDirectoryBytes / boot.bytesPerCluster;
    const uint32_t walk = std::min(chain.length, maxClusters + 1);
    std::vector<uint32_t> clusters;
    clusters.reserve(walk);
    for (uint32_t c = firstCluster, i = 0; i < walk; ++i) {
        if (directoryClusters && directoryClusters->count(c)) break;
        clusters.push_back(c);
        c = FatEntry(fat, fatBytes, boot, c);
    }
    if (clusters.empty() || clusters.size() > maxClusters) return false;
    if (directoryClusters) directoryClusters->insert(clusters.begin(), clusters.end());

    out.assign(clusters.size() * size_t(boot.bytesPerCluster), 0);
    const uint64_t clusterBytes = uint64_t(boot.sectorsPerCluster) * kSector;
    UnreadSectors lost;  // the sectors of `out` that could not be read
    for (size_t i = 0; i < clusters.size();) {
        size_t k = 1;  // a stretch of consecutive clusters is one request
        while (i + k < clusters.size() && clusters[i + k] == clusters[i] + k) ++k;
        const uint64_t lba = FatClusterLba(boot, clusters[i]);
        const uint32_t sectors = uint32_t(k * boot.sectorsPerCluster);
        UnreadSectors unread;
        reader->ReadSectors(out.data() + i * clusterBytes, lba, sectors, &unread);
        if (unreadSectors) *unreadSectors += UnreadOnDevice(*reader, lba, sectors, unread);
        for (const UnreadSectors::Run& r : unread.runs)
            lost.Add(uint32_t(i * boot.sectorsPerCluster) + r.first, r.count);
        if (metadata)
            for (uint32_t s = 0; s < sectors; ++s) metadata->Add(lba + s);
        i += k;
    }
    // The entries on sectors that could not be read are lost; the parser is told where they lie, so that
    // their zeros neither end the directory nor join the entries on either side. The first sector read
    // tells whether this is a directory at all.
    const uint8_t* first = FirstReadSector(out, lost);
    if (!first || first[0] == 0 || !IsFatDirBlock(first, uint32_t(kSector))) {
        out.clear();
        return false;
    }
    // A chain that runs into a part of the table that could not be read, with no end mark among the
    // entries read, holds entries past there that no chain leads to.
    if (cutByTable && chain.end == FatChainEnd::Unknown && clusters.size() == chain.length) {
        bool ended = false;
        for (size_t at = 0; at < out.size() && !ended; at += 32)
            ended = out[at] == 0 && !lost.BytesIn(at, 32);
        *cutByTable = !ended;
    }
    if (gaps) *gaps = std::move(lost);
    return true;
}

void FatWalkDirectory(FatWalkContext& ctx, std::vector<FatDirEntry> entries, uint32_t parentId,
                      bool deletedParent) {
    FatPartInfo& part = *ctx.part;
    const FatBootInfo& boot = ctx.boot;
    const bool hasProgress = ctx.progress && *ctx.progress;
    // No directory cluster is read twice, so the listings held are never more than the volume's
    // directories.
    struct Listing {
        std::vector<FatDirEntry> entries;
        size_t next;
        uint32_t parentId;
        bool deleted;
    };
    DirectoryWalk<Listing> walk({std::move(entries), 0, parentId, deletedParent});
    while (Listing* open = walk.Next()) {
        const Listing& listing = *open;
        const FatDirEntry& e = listing.entries[open->next++];
        if (ctx.progressRecord && hasProgress && (*ctx.progress)(*ctx.progressRecord) == 0) return;
        if (ctx.nextId > RFileNodeTable::kMaxId) return;  // the table is full

        const bool deleted = listing.deleted || e.deleted;
        const bool shownDeleted = deleted || ctx.deletedVolume;
        const bool folder = (e.attributes & 0x10) != 0;
        const uint32_t c = e.firstCluster;

        RFileNode node;
        node.id = ctx.nextId++;
        node.parentId = listing.parentId;
        node.kind = folder ? (shownDeleted ? kNodeDeletedFolder : kNodeFolder)
                           : (shownDeleted ? kNodeDeletedFile : kNodeFile);
        node.size = e.fileSize;
        node.created = uint32_t(std::min<uint64_t>(e.creationTime, 0xFFFFFFFF));
        node.modified = uint32_t(std::min<uint64_t>(e.writeTime, 0xFFFFFFFF));
        if (c >= 2) node.dataStart = FatClusterLba(boot, c);
        node.readOnly = (e.attributes & 0x01) ? 1 : 0;
        node.hidden = (e.attributes & 0x02) ? 1 : 0;
        node.system = (e.attributes & 0x04) ? 1 : 0;
        node.volumeLabel = (e.attributes & 0x08) ? 1 : 0;
        node.directory = folder ? 1 : 0;
        node.archive = (e.attributes & 0x20) ? 1 : 0;

        std::wstring name = e.name;
        // A deleted entry's 8.3 name lost its first character to the deletion mark.
        if (e.shortName && e.deleted && !name.empty() && name[0] == wchar_t(0xE5)) name[0] = L'_';
        if (!folder) node.typeId = FileTypeFromName(name);
        if (folder && IsRecycleBinName(name))
            node.extension.Set(std::make_shared<const RFileNodeRecycleName>(kRecycleBinName));
        node.name = std::move(name);

        if (!folder && c >= 2) {
            const bool unknownSectors = !part.fatUnknown.empty();
            const uint32_t wanted = ClustersFor(e.fileSize, boot);
            const FatChainInfo chain =
                e.deleted ? FatChainInfo{}
                          : FatMeasureChain(c, part.Fat(), part.FatBytes(), boot, &part.fatUnknown);
            const uint32_t proven = std::min(chain.length, wanted);
            std::vector<ExtentRun> runs;
            if (chain.end == FatChainEnd::EndOfChain || chain.end == FatChainEnd::Unknown)
                FatChainPrefixToRuns(c, proven, part.Fat(), part.FatBytes(), boot, runs);
            if (!runs.empty() && runs.size() <= ctx.runBudget) {
                ctx.runBudget -= runs.size();
                if (unknownSectors) MarkOwned(ctx, runs);
                // A chain cut where the table could not be read is the file's as far as it goes; what
                // follows is guessed once every proven chain is known.
                if (chain.end == FatChainEnd::Unknown && proven < wanted) {
                    const ExtentRun& last = runs.back();
                    const uint32_t next =
                        uint32_t((last.lba + last.sectors - boot.dataLba) / boot.sectorsPerCluster + 2);
                    ctx.unsettled.push_back({node.id, next, wanted - proven, true});
                }
                node.runs = std::move(runs);
            } else if (unknownSectors) {
                ctx.unsettled.push_back({node.id, c, wanted, false});
            } else {
                // A deleted file's chain is gone; and a live entry whose first cluster is free lost its
                // chain: its folder was deleted whole (only the folder's own entry carries the deletion mark)
                // or the table was wiped. Its data is where a deleted file's would be: the free clusters from
                // its first one.
                node.runs = DeletedFileRun(part, boot, c, e.fileSize);
            }
        }
        if (ctx.deletedOnly && node.kind == kNodeFile) node.inUse = 0;

        const uint32_t id = node.id;
        part.AddNode(std::move(node));
        if (RFileNode* parent = part.nodes.Find(listing.parentId)) parent->children.push_back(id);
        CountProgress(ctx.progressRecord, folder, shownDeleted);
        if (ctx.progressRecord && hasProgress) (*ctx.progress)(*ctx.progressRecord);

        if (folder && c >= 2 && !ctx.directoryClusters.count(c) && walk.CanEnter()) {
            std::vector<uint8_t> data;
            UnreadSectors gaps;
            if (ReadWalkDirectory(ctx, id, c, data, gaps)) {
                std::vector<FatDirEntry> children;
                uint32_t cut = 0;
                FatParseDirEntries(data.data(), uint32_t(data.size()), c, boot.isFat32 != 0, children, &gaps,
                                   &cut);
                part.CountCutEntries(cut);
                walk.Enter({std::move(children), 0, id, deleted});  // `listing` and `e` end here
            }
        }
    }
}

namespace {

// Whether a directory sector starts as a subdirectory's first one: "." naming `cluster` itself, then "..".
bool StartsSubdirectory(const uint8_t* s, uint32_t cluster, bool isFat32) {
    auto firstCluster = [&](const uint8_t* e) {
        const uint32_t low = Le16(e + 26);
        return isFat32 ? ((uint32_t(Le16(e + 20)) << 16) | low) & 0x0FFFFFFF : low;
    };
    return std::memcmp(s, ".          ", 11) == 0 && (s[11] & 0x10) && firstCluster(s) == cluster &&
           std::memcmp(s + 32, "..         ", 11) == 0 && (s[32 + 11] & 0x10);
}

}  // namespace

void FatFindLostDirectories(FatWalkContext& ctx) {
    FatPartInfo& part = *ctx.part;
    const FatBootInfo& boot = ctx.boot;
    if (!part.Fat() || boot.highestCluster < 2) return;
    const bool hasProgress = ctx.progress && *ctx.progress;
    const uint32_t bad = FatBadClusterValue(boot);

    // A directory's first cluster heads a chain: it is in use and no cluster leads to it. Those of the
    // files and folders already found are known.
    // A cluster whose entry no copy of the table gave may be in use; and one that the proven chain of a
    // file holds is no directory.
    std::vector<bool> notHead(size_t{boot.highestCluster} + 1, false);
    for (uint32_t c = 2; c <= boot.highestCluster; ++c) {
        const uint32_t next = FatEntry(part.Fat(), part.FatBytes(), boot, c);
        if ((next == 0 && !FatEntryUnknown(part.fatUnknown, boot, c)) || next == bad ||
            (c < ctx.owned.size() && ctx.owned[c]))
            notHead[c] = true;
        if (next >= 2 && next <= boot.highestCluster) notHead[next] = true;
    }
    const uint32_t next = part.nodes.NextId();
    for (uint32_t id = 0; id < next; ++id) {
        const RFileNode* n = part.nodes.At(id);
        if (n && n->dataStart >= boot.dataLba) {
            const uint64_t c = (n->dataStart - boot.dataLba) / boot.sectorsPerCluster + 2;
            if (c <= boot.highestCluster) notHead[c] = true;
        }
    }

    // The subdirectories among the rest start with "." and "..": each is hung, with what it holds, below
    // the lost directory its ".." names, or else under the lost-path folder. One whose first sector
    // cannot be read is told by its second cluster's entries. Where folders' chains ran into a part of the
    // table that could not be read, the rest of their entries lie in clusters that no chain leads to: those
    // are taken too (they hold entries, not "." and ".."), under the lost-path folder.
    const bool fragments = part.cutDirectories != 0;
    constexpr uint32_t kNoParent = ~0u, kFragment = ~1u;
    std::vector<std::pair<uint32_t, uint32_t>> found;  // (cluster, its ".." cluster)
    uint8_t sector[kSector];
    uint32_t probed = 0;
    for (uint32_t c = 2; c <= boot.highestCluster && probed < kFatMaxLostDirectoryProbes; ++c) {
        if (notHead[c] || ctx.directoryClusters.count(c)) continue;
        if (++probed % 256 == 0 && hasProgress && (*ctx.progress)(*ctx.progressRecord) == 0) return;
        if (!ctx.reader->ReadSectors(sector, FatClusterLba(boot, c), 1)) {
            const uint32_t second = FatEntry(part.Fat(), part.FatBytes(), boot, c);
            if (second >= 2 && second <= boot.highestCluster &&
                ctx.reader->ReadSectors(sector, FatClusterLba(boot, second), 1) && sector[0] != 0 &&
                IsFatDirBlock(sector, uint32_t(kSector)))
                found.emplace_back(c, kNoParent);
            continue;
        }
        if (!StartsSubdirectory(sector, c, boot.isFat32 != 0)) {
            if (fragments && sector[0] != 0 && IsFatDirBlock(sector, uint32_t(kSector)))
                found.emplace_back(c, kFragment);
            continue;
        }
        const uint32_t low = Le16(sector + 32 + 26);
        const uint32_t up =
            boot.isFat32 ? ((uint32_t(Le16(sector + 32 + 20)) << 16) | low) & 0x0FFFFFFF : low;
        found.emplace_back(c, up);
    }
    std::unordered_map<uint32_t, uint32_t> folderOf;  // lost directory's cluster -> its node
    std::unordered_set<uint32_t> lost;
    for (const auto& f : found) lost.insert(f.first);
    // Those whose parent is not among them first, so that the walk of each takes its subfolders along.
    std::stable_partition(found.begin(), found.end(), [&](const auto& f) { return !lost.count(f.second); });
    for (size_t i = 0; i < found.size(); ++i) {
        const auto [c, up] = found[i];
        if (ctx.directoryClusters.count(c) || ctx.nextId > RFileNodeTable::kMaxId) continue;
        const auto parent = folderOf.find(up);
        const uint32_t parentId = parent != folderOf.end() ? parent->second : uint32_t(part.lostFolderId);
        std::vector<uint8_t> data;
        UnreadSectors gaps;
        if (up == kFragment && FatEntryUnknown(part.fatUnknown, boot, c)) {
            // The rest of a cut folder, where the table cannot say how it goes on: the fragments in a row
            // are read as one listing, as the folder most likely held them, so that no entry is split.
            uint32_t count = 1;
            while (i + count < found.size() && found[i + count] == std::make_pair(c + count, kFragment) &&
                   (count + 1) * uint64_t{boot.bytesPerCluster} <= kFatMaxDirectoryBytes)
                ++count;
            if (!ReadDirectoryStretch(ctx, c, count, data, gaps)) continue;
        } else if (!ReadWalkDirectory(ctx, ctx.nextId, c, data, gaps, up != kFragment)) {
            continue;
        }
        const uint32_t id = ctx.nextId++;
        folderOf[c] = id;
        part.AddNode(LostDirectoryNode(id, parentId, c, FatClusterLba(boot, c), ctx.deletedVolume));
        if (RFileNode* p = part.nodes.Find(parentId)) p->children.push_back(id);
        CountProgress(ctx.progressRecord, true, ctx.deletedVolume);
        std::vector<FatDirEntry> entries;
        uint32_t cut = 0;
        FatParseDirEntries(data.data(), uint32_t(data.size()), c, boot.isFat32 != 0, entries, &gaps, &cut);
        part.CountCutEntries(cut);
        // The entries of cut folders that their chains could not reach.
        if (up == kFragment) part.CountCutFolderEntries(entries.size());
        FatWalkDirectory(ctx, std::move(entries), id, false);
    }
}

void FatSettleUnprovenRuns(FatWalkContext& ctx) {
    FatPartInfo& part = *ctx.part;
    const FatBootInfo& boot = ctx.boot;
    if (ctx.unsettled.empty()) return;
    if (ctx.owned.empty()) ctx.owned.assign(size_t{boot.highestCluster} + 1, false);
    for (const uint32_t c : ctx.directoryClusters)
        if (c < ctx.owned.size()) ctx.owned[c] = true;
    auto entryKnownFree = [&](uint32_t c) {
        return !FatEntryUnknown(part.fatUnknown, boot, c) &&
               FatEntry(part.Fat(), part.FatBytes(), boot, c) == 0;
    };
    // Sizes come from the entries: what all the guesses may walk is bounded by the volume, not by them.
    uint64_t budget = 2 * (uint64_t{boot.highestCluster} + 1);
    for (const FatWalkContext::Unsettled& u : ctx.unsettled) {
        RFileNode* node = part.nodes.At(u.id);
        if (!node) continue;
        // A deleted file takes what is known to be free; a cut chain goes on through what is not.
        const uint32_t wanted = uint32_t(std::min<uint64_t>(u.wanted, budget));
        const uint32_t count = UnchainedClusterCount(u.from, wanted, boot.highestCluster, [&](uint32_t c) {
            return ctx.owned[c] || entryKnownFree(c) == u.live;
        });
        budget -= count;
        if (count == 0 || u.from < 2) continue;
        const ExtentRun stretch{FatClusterLba(boot, u.from), uint64_t(count) * boot.sectorsPerCluster};
        if (u.live) {
            std::vector<ExtentRun> runs = *node->runs.Value();
            runs.push_back(stretch);
            node->guessedTail = 1;  // before the runs: a reader never takes the guess for proven
            node->runs = std::move(runs);
        } else {
            node->runs = std::vector<ExtentRun>{stretch};
        }
    }
    ctx.unsettled.clear();
}

void FatBuildRootTree(FatWalkContext& ctx) {
    FatPartInfo& part = *ctx.part;
    const FatBootInfo& boot = ctx.boot;

    AddRootAndLostFolder(part, 2, 1, ctx.deletedVolume);
    ctx.nextId = 3;

    std::vector<uint8_t> data;
    uint32_t directoryCluster = 0;
    bool listed = false;
    UnreadSectors gaps;
    if (boot.isFat32) {
        directoryCluster = boot.rootCluster;
        listed = ReadWalkDirectory(ctx, 2, boot.rootCluster, data, gaps);
    } else if (boot.rootDirLbas > 0) {
        // The FAT12/16 root region is read whole, whatever the FAT says.
        data.assign(size_t(boot.rootDirLbas) * kSector, 0);
        ctx.reader->ReadSectors(data.data(), boot.rootDirLba, boot.rootDirLbas, &gaps);
        part.CountUnreadableDirSectors(UnreadOnDevice(*ctx.reader, boot.rootDirLba, boot.rootDirLbas, gaps));
        part.metadataSectors.AddRange(boot.rootDirLba, boot.rootDirLbas);
        const uint8_t* first = FirstReadSector(data, gaps);  // as in FatReadDirectoryData
        listed = first && first[0] != 0 && IsFatDirBlock(first, uint32_t(kSector));
    }
    if (listed) {
        std::vector<FatDirEntry> entries;
        uint32_t cut = 0;
        FatParseDirEntries(data.data(), uint32_t(data.size()), directoryCluster, boot.isFat32 != 0, entries,
                           &gaps, &cut);
        part.CountCutEntries(cut);
        data = {};
        FatWalkDirectory(ctx, std::move(entries), 2, false);
    }

    // Directory sectors that could not be read may have listed folders whose own directories read well.
    if (part.unreadableDirSectors != 0 || part.cutDirectories != 0) FatFindLostDirectories(ctx);
    FatSettleUnprovenRuns(ctx);

    const bool hasProgress = ctx.progress && *ctx.progress;
    if (!hasProgress || (*ctx.progress)(*ctx.progressRecord) != 0) {
        AttachOrphansToLostFolder(part);
        BreakParentCycles(part);
    }
}

bool FatPartInfo::BuildTree(DiskReader* reader, const ParseProgressFn& progress, bool deletedVolume,
                            bool deletedOnly, const FileHeaderTest& headerTest) {
    if (!reader) return false;
    FatWalkContext ctx;
    if (!FatParseBootSector(bootSector.data(), start, ctx.boot)) return false;
    ParseProgress record;
    ctx.reader = reader;
    ctx.part = this;
    ctx.progressRecord = &record;
    ctx.progress = &progress;
    ctx.deletedVolume = deletedVolume;
    ctx.deletedOnly = deletedOnly;
    ctx.runBudget = std::max<uint64_t>(ctx.boot.highestCluster, 1);
    ctx.ownedBudget = 2 * uint64_t{ctx.boot.highestCluster};
    FatBuildRootTree(ctx);

    if (progress) {
        if (progress(record) == 0) return false;
        record.final = 1;
        progress(record);
    }

    if (isFat32) {
        const uint32_t next = nodes.NextId();
        for (uint32_t id = 0; id < next; ++id)
            if (RFileNode* node = nodes.At(id))
                RepairDeletedFat32Start(*node, ctx.boot, reader, *this, headerTest);
    }

    earliest = 0;
    latest = 0;
    UpdateTimeRange();
    ApplyRecycleBinNames(*this, reader, ctx.boot.bytesPerSector);
    BuildFileStartIndex();
    treeBuilt = 1;
    return true;
}

bool FatReadAllocationBitmap(DiskReader* reader, uint64_t bootLba, VolumeAllocationBitmap& bitmap) {
    if (!reader) return false;
    uint8_t sector[512];
    if (!reader->ReadSectors(sector, bootLba, 1)) return false;
    FatBootInfo boot;
    if (!FatParseBootSector(sector, bootLba, boot) || boot.fatBytes == 0) return false;

    std::unique_ptr<uint8_t[]> fat;
    uint64_t fatLbas = 0;
    FatUnknownSectors unknown;
    const uint32_t fatBytes = FatLoadTable(reader, boot, fat, fatLbas, &unknown);

    bitmap.clusterCount = boot.highestCluster - 1;
    bitmap.firstLba = boot.dataLba;
    bitmap.sectorsPerCluster = boot.sectorsPerCluster;
    bitmap.bits.assign((uint64_t(bitmap.clusterCount) + 7) / 8, 0);
    // Clusters whose entries lie beyond the loaded bytes stay free.
    const uint64_t entries = boot.fatBits == 32   ? fatBytes / 4
                             : boot.fatBits == 12 ? fatBytes * 2 / 3
                                                  : fatBytes / 2;
    const uint32_t last = uint32_t(std::min<uint64_t>(boot.highestCluster, entries ? entries - 1 : 0));
    // A cluster whose entry no copy of the table gave is not known to be free.
    for (uint32_t c = 2; c <= last; ++c) {
        if (FatEntry(fat.get(), fatBytes, boot, c) != 0 || FatEntryUnknown(unknown, boot, c))
            bitmap.bits[(c - 2) / 8] |= uint8_t(1u << ((c - 2) % 8));
    }
    return true;
}

}  // namespace belkor
