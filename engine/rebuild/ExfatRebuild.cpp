/*
 * Rebuilds exFAT volumes from directory sectors that a scan found, without a boot sector.
 * RebuildExfatVolumes drives the steps: it turns scan items into candidates sorted by LBA, indexes
 * the complete carved files, infers volumes as pairs of heap start and cluster size, and builds a
 * tree for each. The inference groups candidates by cluster size and alignment and lets evidence
 * vote for a heap start, falling back to weaker evidence while no start has two votes. The build
 * gives the found directories nameless folders under the lost-path folder, then reads them in a
 * queue, and the entries read move those folders to their real parents and name them.
 */
#include "rebuild/ExfatRebuild.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "core/DirSectorRecords.h"
#include "core/DiskReader.h"
#include "core/StructureRecords.h"
#include "rebuild/Rebuild.h"
#include "rebuild/RebuiltVolume.h"

namespace {

constexpr uint32_t kLastCluster = 0xFFFFFEF;
constexpr uint64_t kFarthest = 1ull << 48;  // how far above a hypothesis's heap start a directory may lie
// The least evidence for a volume: it bounds the candidates overall, the sized members of a group
// and the directories on the final grid.
constexpr uint32_t kMinDirectories = 3;
// Bounds the disk reads of the subdirectory vote to the first members of a group, which are those
// with the lowest LBAs.
constexpr uint32_t kSubdirectoryVoters = 10;
// The root and the lost-path folder have fixed ids; the other nodes are numbered upwards from
// kLostId + 1.
constexpr uint32_t kRootId = 1;
constexpr uint32_t kLostId = 2;

// Clusters are numbered from 2, so this test must come before a `c - 2`, which would wrap for 0
// and 1.
bool IsDataCluster(uint32_t c) {
    return c >= 2 && c <= kLastCluster;
}

// A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1536 & 1535 is
// 1024 and is refused. The lower bound keeps out 0, which would pass the bit test.
bool IsClusterSize(uint32_t bytes) {
    return bytes >= 512 && bytes <= 16777216 && (bytes & (bytes - 1)) == 0;
}

// Counts votes for heap starts; a tie goes to the start that was voted for first.
class HeapStartVotes {
public:
    // The map gives the place of a start in m_counts, and the vector keeps the order of first
    // votes. Going through the map instead would let hash order decide ties.
    void Add(uint64_t start) {
        const auto [it, inserted] = m_index.emplace(start, m_counts.size());
        if (inserted)
            m_counts.push_back({start, 1});
        else
            ++m_counts[it->second].second;
    }
    // Replaces (best, bestCount) with this table's leader when it has strictly more votes.
    void Offer(uint64_t& best, uint32_t& bestCount) const {
        // The strict comparison also lets the leader of an earlier table keep its place on a tie,
        // and an empty table changes nothing.
        for (const auto& [start, count] : m_counts)
            if (count > bestCount) best = start, bestCount = count;
    }

private:
    std::unordered_map<uint64_t, size_t> m_index;
    std::vector<std::pair<uint64_t, uint32_t>> m_counts;
};

// Parses `sectors` sectors at `lba` as directory entries; without a reader, a parser or a length
// the list is empty. The buffer belongs to the caller so that one allocation serves many reads.
std::vector<DirEntryBrief> ReadEntries(DiskReader* reader, const VolumeFormatReaders& readers, uint64_t lba,
                                       uint32_t sectors, std::vector<uint8_t>& buffer) {
    std::vector<DirEntryBrief> entries;
    if (!reader || !readers.parseExfatDirectory || sectors == 0) return entries;
    // Zeroing first keeps the entries of the previously read directory from showing through where
    // the read fills nothing.
    buffer.assign(size_t(sectors) * DiskReader::kSectorSize, 0);
    reader->ReadSectors(buffer.data(), lba, sectors);
    readers.parseExfatDirectory(buffer.data(), uint32_t(buffer.size()), entries);
    return entries;
}

// A time too large for 32 bits becomes the largest value instead of wrapping to an early one.
uint32_t Clamp32(uint64_t t) {
    return uint32_t(std::min<uint64_t>(t, 0xFFFFFFFF));
}

}  // namespace

// Both the carved-file index and the directory entries are filtered by this one list, so a type
// missing here gives no votes.
bool IsExfatMatchingType(uint32_t typeId) {
    static const std::unordered_set<uint32_t> types{36, 37, 38, 39, 41, 46, 48, 49,  50,  52,  61,  62,  64,
                                                    66, 86, 87, 89, 90, 92, 98, 101, 102, 104, 108, 118, 146};
    return types.count(typeId) != 0;
}

// The shift binds tighter than the `|`: type 36 with size 1000 gives 65536000 | 36 = 65536036.
// Both sides of the match must build their keys here.
uint64_t CarvedFileKey(uint32_t typeId, uint64_t size) {
    return (typeId & 0xFFFF) | size << 16;
}

// The order of the tests matters: a zero divisor and a wrapped subtraction are ruled out before
// the remainder is taken. With heap start 2048 and 8 sectors per cluster, LBA 2064 is on the grid
// (cluster 4) and 2060 is not.
bool IsOnClusterGrid(uint64_t lba, uint64_t heapStart, uint32_t sectorsPerCluster) {
    return sectorsPerCluster != 0 && lba >= heapStart && (lba - heapStart) % sectorsPerCluster == 0;
}

std::vector<ExfatDirCandidate> CollectExfatDirCandidates(const std::vector<ScanItem>& items) {
    std::vector<ExfatDirCandidate> out;
    for (const ScanItem& item : items) {
        if (item.kind != kItemStructure || item.code != kStructExfatDir) continue;
        const auto* info = item.DetailAs<ExfatDirSectorInfo>();
        if (!info || info->kind < ExfatDirSectorInfo::kKindRoot ||
            info->kind > ExfatDirSectorInfo::kKindOther)
            continue;
        ExfatDirCandidate c;
        c.lba = item.lba;
        c.sectorKind = info->kind;
        // A directory size that cannot be a cluster size becomes 0; such a candidate founds no
        // group but may join one later.
        c.clusterBytes = IsClusterSize(info->directorySize) ? info->directorySize : 0;
        c.lowestCluster = info->minCluster;
        c.earliestTime = info->earliestCreated;
        out.push_back(c);
    }
    // The groups made from this list inherit its order, which decides the voters of the
    // subdirectory stage and the ties between heap starts.
    std::sort(out.begin(), out.end(),
              [](const ExfatDirCandidate& a, const ExfatDirCandidate& b) { return a.lba < b.lba; });
    return out;
}

CarvedFileIndex IndexCarvedFiles(const std::vector<ScanItem>& items) {
    CarvedFileIndex index;
    // The size is half of the key, so files not parsed to their end are left out. Files of equal
    // type and size share a key, and each of them votes later.
    for (const ScanItem& item : items)
        if (item.kind == kItemCarvedFile && item.status == kParseComplete && item.size != 0 &&
            IsExfatMatchingType(item.code))
            index[CarvedFileKey(item.code, item.size)].push_back(item.lba);
    return index;
}

// Appends the inferred volumes to `out`. Hypotheses come first from groups of equal cluster size
// and alignment; candidates left over are then handed to the nearest volume below them.
void InferExfatVolumes(DiskReader* reader, const std::vector<ExfatDirCandidate>& candidates,
                       const CarvedFileIndex& carved, const VolumeFormatReaders& readers,
                       std::vector<ExfatVolumeHypothesis>& out) {
    // Clusters of one volume start at the same remainder modulo the cluster size: with 8 sectors
    // per cluster, LBAs 2050, 2066 and 2082 all leave 2. Volumes that differ in size or alignment
    // therefore fall into different groups.
    std::map<std::pair<uint32_t, uint64_t>, std::vector<const ExfatDirCandidate*>> groups;
    std::vector<const ExfatDirCandidate*> sizeless;
    for (const ExfatDirCandidate& c : candidates) {
        if (c.clusterBytes != 0) {
            const uint32_t s = c.clusterBytes / 512;
            groups[{s, c.lba % s}].push_back(&c);
        } else {
            sizeless.push_back(&c);
        }
    }

    std::vector<uint8_t> buffer;
    for (const auto& [key, members] : groups) {
        const auto [s, r] = key;
        if (members.size() < kMinDirectories) continue;
        std::vector<const ExfatDirCandidate*> extended = members;
        // Candidates without a size join each group whose remainder they share. They do not help a
        // group reach its minimum above, but they count among the directories of the hypothesis
        // below.
        for (const ExfatDirCandidate* c : sizeless)
            if (c->lba % s == r) extended.push_back(c);
        // A set, so that an LBA listed twice among the candidates votes once per entry in the
        // subdirectory stage.
        std::unordered_set<uint64_t> lbas;
        for (const ExfatDirCandidate* c : extended) lbas.insert(c->lba);

        uint64_t best = 0;
        uint32_t bestCount = 0;
        // The strongest evidence: an entry gives type, size and first cluster, and a carved file
        // of that type and size gives an LBA. Wrong pairings scatter over many starts while right
        // ones agree.
        if (!carved.empty() && readers.fileTypeOfName) {  // by the carved files the entries name
            HeapStartVotes votes;
            for (const ExfatDirCandidate* c : extended) {
                for (const DirEntryBrief& e : ReadEntries(reader, readers, c->lba, s, buffer)) {
                    if (e.directory || e.size == 0 || !IsDataCluster(e.firstCluster)) continue;
                    const uint32_t type = readers.fileTypeOfName(e.name);
                    if (!IsExfatMatchingType(type)) continue;
                    const auto hit = carved.find(CarvedFileKey(type, e.size));
                    if (hit == carved.end()) continue;
                    // The distance of the file from the heap start: first cluster 10 with 8
                    // sectors per cluster gives 64, so a carved file at LBA 2112 votes for 2048. A
                    // file that lies below its offset is passed over, as the difference would
                    // wrap.
                    const uint64_t offset = uint64_t(e.firstCluster - 2) * s;
                    for (uint64_t x : hit->second)
                        if (x >= offset) votes.Add(x - offset);
                }
            }
            votes.Offer(best, bestCount);
        }
        // A single vote is no agreement, so the next stage runs while the leader has fewer than
        // two. Its leader replaces the earlier one on strictly more votes.
        if (bestCount < 2) {  // by the subdirectories that other candidates are the first cluster of
            HeapStartVotes votes;
            for (size_t i = 0; i < members.size() && i < kSubdirectoryVoters; ++i) {
                const uint64_t own = members[i]->lba;
                // One sector per directory is enough here, which keeps this stage cheap.
                for (const DirEntryBrief& e : ReadEntries(reader, readers, own, 1, buffer)) {
                    if (!e.directory || !IsDataCluster(e.firstCluster)) continue;
                    const uint64_t offset = uint64_t(e.firstCluster - 2) * s;
                    // It is not known which candidate is the named subdirectory, so the others all
                    // vote; a directory cannot be its own child and is left out.
                    for (uint64_t x : lbas)
                        if (x != own && x >= offset && x - offset <= own + kFarthest) votes.Add(x - offset);
                }
            }
            votes.Offer(best, bestCount);
        }
        // The last resort needs no reads: it supposes that the directory itself lies at the lowest
        // cluster its entries name. With lowest cluster 5, 8 sectors per cluster and LBA 2072, the
        // vote is 2072 - 24 = 2048.
        if (bestCount < 2) {  // by the clusters the directory's own entries begin at
            HeapStartVotes votes;
            for (const ExfatDirCandidate* c : members) {
                const uint32_t low = c->lowestCluster;
                if (!IsDataCluster(low)) continue;
                const uint64_t offset = uint64_t(low - 2) * s;
                if (c->lba >= offset) votes.Add(c->lba - offset);
            }
            votes.Offer(best, bestCount);
        }
        if (bestCount < 2) continue;

        ExfatVolumeHypothesis h;
        h.heapStart = best;
        h.sectorsPerCluster = s;
        // The group shares a remainder, but members below the chosen heap start still drop out
        // here.
        for (const ExfatDirCandidate* c : extended)
            if (IsOnClusterGrid(c->lba, best, s)) h.directories.push_back(*c);
        if (h.directories.size() >= kMinDirectories) out.push_back(std::move(h));
    }

    // Second pass: the LBAs that some hypothesis already holds, so that only the rest are handed
    // out.
    std::unordered_set<uint64_t> held;
    for (const ExfatVolumeHypothesis& h : out)
        for (const ExfatDirCandidate& c : h.directories) held.insert(c.lba);
    for (const ExfatDirCandidate& c : candidates) {
        if (held.count(c.lba)) continue;
        // A pointer into `out` stays valid because nothing is added to `out` during this loop.
        ExfatVolumeHypothesis* home = nullptr;
        for (ExfatVolumeHypothesis& h : out) {
            if (c.lba < h.heapStart || c.lba - h.heapStart > kFarthest) continue;
            // A sector of the file-set kind must lie on the volume's grid; the other kinds are
            // taken on position alone.
            if (c.sectorKind == ExfatDirSectorInfo::kKindFileSet &&
                !IsOnClusterGrid(c.lba, h.heapStart, h.sectorsPerCluster))
                continue;
            // The highest heap start not above the candidate wins, so a sector goes to the nearest
            // volume that begins before it.
            if (!home || h.heapStart > home->heapStart) home = &h;
        }
        if (!home) continue;
        home->directories.push_back(c);
        held.insert(c.lba);
    }
    for (ExfatVolumeHypothesis& h : out) {
        // Sized members, sizeless ones and later additions were appended in turn, so the list is
        // out of order. It must be sorted before `unique`, which compares neighbours only; the
        // stable sort keeps the entry added first.
        std::stable_sort(
            h.directories.begin(), h.directories.end(),
            [](const ExfatDirCandidate& a, const ExfatDirCandidate& b) { return a.lba < b.lba; });
        h.directories.erase(std::unique(h.directories.begin(), h.directories.end(),
                                        [](const ExfatDirCandidate& a, const ExfatDirCandidate& b) {
                                            return a.lba == b.lba;
                                        }),
                            h.directories.end());
    }
}

// Makes the nodes of one volume by a breadth-first walk from its known directories; a hypothesis
// without a cluster size gives null.
std::unique_ptr<PartInfo> BuildExfatVolume(DiskReader* reader, const ExfatVolumeHypothesis& h,
                                           const VolumeFormatReaders& readers) {
    const uint64_t heap = h.heapStart;
    const uint32_t s = h.sectorsPerCluster;
    if (s == 0) return nullptr;
    const uint64_t clusterBytes = uint64_t(s) * DiskReader::kSectorSize;
    std::unique_ptr<PartInfo> volume =
        std::make_unique<RebuiltVolume>(kPartExfat, heap, reader ? reader->DeviceSize() : 0);
    volume->AddNode(MakeFolderNode(kRootId, kRootId, kNodeFolder, L"\\"));
    volume->AddNode(MakeFolderNode(kLostId, kRootId, kNodeDeletedFolder, kLostPathFolderName));
    uint32_t nextId = kLostId + 1;

    std::unordered_map<uint64_t, uint32_t> folderAt;  // directory LBA -> folder node
    std::unordered_set<uint64_t> queued;
    std::vector<uint64_t> queue;
    // These folders start under the lost-path folder with an empty name, which marks them as not
    // yet named by a parent. They exist before the walk so that an entry read early can find a
    // directory listed late.
    for (const ExfatDirCandidate& c : h.directories) {
        RFileNode folder = MakeFolderNode(nextId, kLostId, kNodeFolder, L"");
        folder.dataStart = c.lba;
        folder.created = c.earliestTime;
        volume->AddNode(std::move(folder));
        folderAt[c.lba] = nextId++;
        if (queued.insert(c.lba).second) queue.push_back(c.lba);
    }

    std::vector<uint8_t> buffer;
    // The loop goes by index because the body appends to the queue, which may move its storage.
    for (size_t q = 0; q < queue.size(); ++q) {
        const uint64_t at = queue[q];
        // An LBA is entered in folderAt before it is queued, so `at` finds it.
        const uint32_t directoryId = folderAt.at(at);
        for (DirEntryBrief& e : ReadEntries(reader, readers, at, s, buffer)) {
            if (e.name.empty()) continue;
            const bool placed = IsDataCluster(e.firstCluster);
            // 0 stands for no position and keeps such entries out of the folder lookup and the
            // queue.
            const uint64_t position = placed ? heap + uint64_t(e.firstCluster - 2) * s : 0;
            std::wstring name = CleanNodeName(std::move(e.name));
            if (!e.directory) {
                RFileNode file;
                file.id = nextId++;
                file.parentId = directoryId;
                file.kind = e.deleted ? kNodeDeletedFile : kNodeFile;
                file.size = e.size;
                file.created = Clamp32(e.created);
                file.modified = Clamp32(e.modified);
                // The type is taken from the name before the next line moves the name away.
                if (readers.fileTypeOfName) file.typeId = readers.fileTypeOfName(name);
                file.name = std::move(name);
                file.dataStart = position;
                // Contiguous data is one run of whole clusters, for a deleted file as for a live one:
                // deleting a file leaves its clusters where they were.
                if (placed && !e.usesFatChain && e.size != 0) {
                    // Rounds up to whole clusters: 5000 bytes in clusters of 4096 take 2, which is
                    // 16 sectors at 8 per cluster.
                    const uint64_t clusters = (e.size + clusterBytes - 1) / clusterBytes;
                    file.runs = std::vector<ExtentRun>{{position, clusters * s}};
                }
                volume->AddNode(std::move(file));
                continue;
            }
            // A folder already standing at this position is adopted rather than made twice.
            const auto known = position != 0 ? folderAt.find(position) : folderAt.end();
            if (known != folderAt.end()) {
                RFileNode* folder = volume->nodes.At(known->second);
                if (folder && folder->IsLive()) {
                    // Each further entry for the same cluster moves the folder and replaces its
                    // times, while a name once set stays and a deleted mark is not taken back.
                    folder->parentId = directoryId;
                    if (folder->name.Empty()) folder->name = std::move(name);
                    if (e.deleted && folder->kind == kNodeFolder) folder->kind = kNodeDeletedFolder;
                    folder->created = Clamp32(e.created);
                    folder->modified = Clamp32(e.modified);
                }
            } else {
                RFileNode folder = MakeFolderNode(
                    nextId, directoryId, e.deleted ? kNodeDeletedFolder : kNodeFolder, std::move(name));
                folder.dataStart = position;
                folder.created = Clamp32(e.created);
                folder.modified = Clamp32(e.modified);
                volume->AddNode(std::move(folder));
                // Registered so that another entry for this cluster finds this node; the id is
                // advanced only afterwards.
                if (position != 0) folderAt[position] = nextId;
                ++nextId;
            }
            // Directories the scan missed are read as well. An LBA enters the queue once, which
            // ends the walk even when entries point back to a folder above them.
            if (position != 0 && queued.insert(position).second) queue.push_back(position);
        }
    }
    return FinishRebuiltVolume(std::move(volume), kRootId, kLostId);
}

// Appends the rebuilt volumes to `volumes`; with too few candidates it returns before indexing
// carved files or reading the disk.
void RebuildExfatVolumes(DiskReader* reader, const std::vector<ScanItem>& items,
                         std::vector<std::unique_ptr<PartInfo>>& volumes,
                         const VolumeFormatReaders& readers) {
    if (!reader) return;
    const std::vector<ExfatDirCandidate> candidates = CollectExfatDirCandidates(items);
    if (candidates.size() < kMinDirectories) return;
    const CarvedFileIndex carved = IndexCarvedFiles(items);
    std::vector<ExfatVolumeHypothesis> hypotheses;
    InferExfatVolumes(reader, candidates, carved, readers, hypotheses);
    for (const ExfatVolumeHypothesis& h : hypotheses)
        if (auto volume = BuildExfatVolume(reader, h, readers)) volumes.push_back(std::move(volume));
}
