/*
 * Rebuilds FAT volumes from directory sectors that a scan found. RebuildFatVolumes sorts the scan
 * items into directory starts (which tell their own and their parent's cluster), other entry
 * sectors and possible root sectors. The starts vote for pairs of data start and cluster size,
 * accepted pairs become volumes that take the sectors fitting them, and a FatVolumeBuilder makes
 * the tree of each volume. The builder numbers the known directories before it reads any of them
 * for nodes, because parents and names are resolved through one map from cluster to folder node.
 */
#include "rebuild/FatRebuild.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/DiskReader.h"
#include "rebuild/Rebuild.h"
#include "rebuild/RebuiltVolume.h"

namespace {

constexpr uint32_t kLastCluster = 0xFFFFFEF;
constexpr uint32_t kRootId = 1;
constexpr uint32_t kLostId = 2;
// Ids 1 and 2 belong to the root and the lost-path folder, so numbering of the other nodes begins
// here.
constexpr uint32_t kFirstNodeId = 3;
// The sectors per cluster that are tried for each directory start. The largest is 128, which lets
// a size fit in the low 8 bits of the voting key.
constexpr uint32_t kClusterSizes[] = {1, 2, 4, 8, 16, 32, 64, 128};

// Excludes 0 and 1, for which `c - 2` would wrap.
bool IsDataCluster(uint32_t c) {
    return c >= 2 && c <= kLastCluster;
}

// Whether an entry may become a node: a plain name, plausible attributes and first cluster.
bool IsUsableEntry(const DirEntryBrief& e) {
    // The dot entries name the directory itself and its parent; as nodes they would make the tree
    // loop.
    if (e.name.empty() || e.name == L"." || e.name == L"..") return false;
    // The two top bits of a FAT attribute byte are reserved, so an entry that sets one is taken
    // for stray data.
    if (e.attributes >= 64) return false;
    for (wchar_t c : e.name) {
        if (uint32_t(c) < 0x20) return false;
        // Characters that a long FAT name may not contain either; one of them shows that the bytes
        // are no directory entry.
        switch (c) {
            case L'"':
            case L'*':
            case L'/':
            case L':':
            case L'<':
            case L'>':
            case L'?':
            case L'\\':
            case L'|':
                return false;
            default:
                break;
        }
    }
    // Cluster 0 passes because an empty file has no first cluster. What remains is 0 or a number
    // that IsDataCluster accepts.
    return e.firstCluster != 1 && e.firstCluster < 0xFFFFFF0;
}

// A time beyond 32 bits becomes the largest value instead of wrapping.
uint32_t Clamp32(uint64_t t) {
    return uint32_t(std::min<uint64_t>(t, 0xFFFFFFFF));
}

// The state of one volume's build.
class FatVolumeBuilder {
public:
    // Keeps a reference to `readers`, which must outlive the builder. A null reader gives a device
    // size of 0 and no entries.
    FatVolumeBuilder(DiskReader* reader, const FatVolumeHypothesis& h, const VolumeFormatReaders& readers)
        : m_reader(reader),
          m_readers(readers),
          m_dataStart(h.dataStart),
          m_spc(h.sectorsPerCluster),
          m_volume(
              std::make_unique<RebuiltVolume>(kPartFat32, h.dataStart, reader ? reader->DeviceSize() : 0)) {}

    // Runs in a fixed order: decide on the root, number the starts, add their folders, read the
    // root and the starts, then try the other sectors. It moves the volume out at the end, so a
    // builder serves one call.
    std::unique_ptr<PartInfo> Build(const FatVolumeHypothesis& h) {
        // Cluster 2 holds the root on FAT32. On FAT16 the root lies below the data area and cluster 2 is
        // an ordinary cluster, which may well hold a subdirectory. A root found below the data area is
        // taken unless cluster 2 itself holds directory entries and is no subdirectory.
        const bool cluster2IsDirectory =
            std::any_of(h.starts.begin(), h.starts.end(),
                        [](const FatDirCandidate& c) { return c.info->dotCluster == 2; });
        // Cluster 2 is read for this only when a root was found below the data area and no start
        // claims cluster 2.
        const bool cluster2IsRoot =
            !cluster2IsDirectory && (h.rootSectors == 0 || ClusterHoldsEntries(m_dataStart));
        // Both flags can be false: when cluster 2 is a subdirectory and no root was found below
        // it, no root entries are read, and the root gets the folders whose parent cluster is 0.
        const bool fat16Root = !cluster2IsRoot && h.rootSectors != 0;
        // Parent links and entries that name cluster 2 then lead to the root, and the last pass
        // makes no second folder of it.
        if (cluster2IsRoot) m_clusters[2] = kRootId;

        // Numbers are given to all starts before a folder is made, so a child listed ahead of its
        // parent still finds the parent's id.
        for (const FatDirCandidate& start : h.starts) {
            const uint32_t c = start.info->dotCluster;
            if (!m_clusters.count(c)) m_clusters[c] = m_nextId++;
        }
        m_volume->AddNode(MakeFolderNode(kRootId, kRootId, kNodeFolder, L"\\"));
        m_volume->AddNode(MakeFolderNode(kLostId, kRootId, kNodeDeletedFolder, kLostPathFolderName));

        std::unordered_set<uint32_t> stored;
        for (const FatDirCandidate& start : h.starts) {
            const uint32_t c = start.info->dotCluster;
            const uint32_t id = m_clusters.at(c);
            // One folder per cluster, even if the list held the same start twice.
            if (id == kRootId || !stored.insert(c).second) continue;
            // A ".." cluster of 0 means the root in FAT. A parent cluster that is not known leaves
            // the folder in the lost-path folder.
            const uint32_t up = start.info->dotDotCluster;
            uint32_t parent = kLostId;
            if (up == 0)
                parent = kRootId;
            else if (auto it = m_clusters.find(up); it != m_clusters.end())
                parent = it->second;
            // The empty name marks a folder that waits for an entry of its parent to name it.
            RFileNode folder = MakeFolderNode(id, parent, kNodeFolder, L"");
            folder.dataStart = start.lba;
            m_volume->AddNode(std::move(folder));
        }

        // The two kinds of root differ in place and length: a stretch of sectors below the data
        // area, or one cluster at its start.
        if (fat16Root)
            ReadDirectory(h.rootLba, h.rootSectors, kRootId);
        else if (cluster2IsRoot)
            ReadDirectory(m_dataStart, m_spc, kRootId);
        // Read after the folders of all starts exist, so that an entry for one of them names it
        // instead of making a duplicate.
        for (const FatDirCandidate& start : h.starts) {
            const uint32_t c = start.info->dotCluster;
            if (m_clusters.at(c) != kRootId) ReadDirectory(ClusterLba(c), m_spc, m_clusters.at(c));
        }

        // What is left are entry sectors without a known directory cluster. They come last, so
        // that clusters already known are passed over.
        for (const FatDirCandidate& other : h.others) {
            const uint64_t x = other.lba;
            if (x < m_dataStart) continue;
            // The cluster that holds the sector, rounded down: with data start 1000 and 4 sectors
            // per cluster, LBA 1010 gives 10 / 4 + 2 = 4. Sectors below the data area were skipped
            // because the difference would wrap.
            const uint64_t k = (x - m_dataStart) / m_spc + 2;
            // The range is tested before the number is cut to 32 bits, and the disk is read last,
            // when the cheaper tests have passed.
            if (k > kLastCluster || m_clusters.count(uint32_t(k)) || !ClusterHoldsEntries(x)) continue;
            const uint32_t id = m_nextId++;
            // Registered before the next sector is looked at, so further sectors of this cluster
            // make no second folder.
            m_clusters[uint32_t(k)] = id;
            // No entry gives this directory a name, so it is called after its cluster: cluster 4
            // becomes Dir00000004.
            wchar_t name[32];
            FormatWide32(name, L"Dir%08u", uint32_t(k));
            RFileNode folder = MakeFolderNode(id, kLostId, kNodeDeletedFolder, name);
            folder.dataStart = x;
            m_volume->AddNode(std::move(folder));
            ReadDirectory(x, m_spc, id);
        }
        return FinishRebuiltVolume(std::move(m_volume), kRootId, kLostId);
    }

private:
    // Needs a cluster of at least 2. With data start 1000 and 8 sectors per cluster, cluster 5
    // lies at 1000 + 3 × 8 = 1024.
    uint64_t ClusterLba(uint32_t c) const { return m_dataStart + uint64_t(c - 2) * m_spc; }

    // Reads `sectors` sectors of directory entries at `lba` (a failed read gives zeros and no entry).
    std::vector<DirEntryBrief> ReadEntries(uint64_t lba, uint32_t sectors) {
        std::vector<DirEntryBrief> entries;
        if (!m_reader || !m_readers.parseFatDirectory || sectors == 0) return entries;
        // The buffer is shared by all reads, so it is zeroed to keep earlier entries out. The
        // parsed entries are returned in a list of their own.
        m_buffer.assign(size_t(sectors) * DiskReader::kSectorSize, 0);
        m_reader->ReadSectors(m_buffer.data(), lba, sectors);
        m_readers.parseFatDirectory(m_buffer.data(), uint32_t(m_buffer.size()), entries);
        return entries;
    }

    // Tells whether a cluster looks like a directory: one usable entry is enough if it is a folder
    // or a file with both a size and a data cluster. Empty files are too weak as evidence.
    bool ClusterHoldsEntries(uint64_t lba) {
        for (const DirEntryBrief& e : ReadEntries(lba, m_spc))
            if (IsUsableEntry(e) && (e.directory || (e.size != 0 && IsDataCluster(e.firstCluster))))
                return true;
        return false;
    }

    // Adds the entries of one directory under `directoryId`; it does not descend, as Build calls
    // it for each directory it knows.
    void ReadDirectory(uint64_t lba, uint32_t sectors, uint32_t directoryId) {
        for (DirEntryBrief& e : ReadEntries(lba, sectors)) {
            if (!IsUsableEntry(e)) continue;
            // IsUsableEntry leaves 0 or a valid cluster, so 0 here means the entry has no data.
            const uint64_t dataStart = e.firstCluster >= 2 ? ClusterLba(e.firstCluster) : 0;
            if (e.directory) {
                if (auto it = m_clusters.find(e.firstCluster); it != m_clusters.end()) {
                    // The entry names a directory whose own first sector was found: it gives it its name.
                    RFileNode* folder = m_volume->nodes.At(it->second);
                    // The first entry to name the folder wins, and the root keeps its own name.
                    // The parent stays as the folder's \"..\" set it.
                    if (folder && folder->IsLive() && folder->name.Empty() && it->second != kRootId) {
                        folder->name = std::move(e.name);
                        folder->created = Clamp32(e.created);
                        folder->modified = Clamp32(e.modified);
                        if (e.deleted) folder->kind = kNodeDeletedFolder;
                    }
                    // Taken also when the folder already has a name, so that no second node
                    // appears for the same cluster.
                    continue;
                }
                // The cluster is not in the map, so the folder gets its place and name from this
                // entry alone.
                RFileNode folder = MakeFolderNode(
                    m_nextId++, directoryId, e.deleted ? kNodeDeletedFolder : kNodeFolder, std::move(e.name));
                folder.created = Clamp32(e.created);
                folder.modified = Clamp32(e.modified);
                folder.dataStart = dataStart;
                m_volume->AddNode(std::move(folder));
                continue;
            }
            RFileNode file;
            file.id = m_nextId++;
            file.parentId = directoryId;
            file.kind = e.deleted ? kNodeDeletedFile : kNodeFile;
            file.size = e.size;
            file.created = Clamp32(e.created);
            file.modified = Clamp32(e.modified);
            // The type must be found before the name is moved into the node.
            if (m_readers.fileTypeOfName) file.typeId = m_readers.fileTypeOfName(e.name);
            file.name = std::move(e.name);
            file.dataStart = dataStart;
            // Single bits of the attribute byte: 0x21, for example, sets readOnly and archive.
            file.readOnly = (e.attributes & 0x01) ? 1 : 0;
            file.hidden = (e.attributes & 0x02) ? 1 : 0;
            file.system = (e.attributes & 0x04) ? 1 : 0;
            file.archive = (e.attributes & 0x20) ? 1 : 0;
            // The data is taken as one run from the first cluster, with no allocation table
            // consulted. The length is rounded up to sectors: 1000 bytes take 2 sectors of 512.
            if (dataStart != 0 && e.size != 0)
                file.runs = std::vector<ExtentRun>{
                    {dataStart, (e.size + DiskReader::kSectorSize - 1) / DiskReader::kSectorSize}};
            m_volume->AddNode(std::move(file));
        }
    }

    DiskReader* m_reader;
    const VolumeFormatReaders& m_readers;
    uint64_t m_dataStart;
    uint32_t m_spc;
    std::unique_ptr<PartInfo> m_volume;
    // Filled for all starts before directories are read for nodes; cluster 2 is mapped to the root
    // when it holds it.
    std::map<uint32_t, uint32_t> m_clusters;  // directory cluster -> folder node
    uint32_t m_nextId = kFirstNodeId;
    std::vector<uint8_t> m_buffer;
};

// The candidate nearest below `lba` among volumes sorted as given: the largest data start not above it,
// the first among equals; null when every volume starts above it.
FatVolumeHypothesis* NearestBelow(std::vector<FatVolumeHypothesis>& volumes, uint64_t lba) {
    FatVolumeHypothesis* best = nullptr;
    // The result points into `volumes`, so it is good only until that vector grows.
    for (FatVolumeHypothesis& v : volumes)
        if (v.dataStart <= lba && (!best || v.dataStart > best->dataStart)) best = &v;
    return best;
}

}  // namespace

// Finds pairs of data start and cluster size on which many directory starts agree. Clusters 5 at
// LBA 1024 and 10 at LBA 1064 agree for 8 sectors (1024 - 24 = 1064 - 64 = 1000), but not for 4
// (1012 and 1032).
std::vector<FatDataStartHypothesis> VoteFatDataStart(const std::vector<FatDirCandidate>& starts) {
    std::vector<FatDataStartHypothesis> all;
    std::unordered_map<uint64_t, size_t> index;  // (data start, cluster size) -> place in `all`
    for (const FatDirCandidate& start : starts) {
        const uint32_t c = start.info->dotCluster;
        for (uint32_t s : kClusterSizes) {
            const uint64_t offset = uint64_t(uint32_t(c - 2)) * s;
            // With this cluster size the data area would begin before the device does, so the
            // start gives no vote for it.
            if (start.lba < offset) continue;
            const uint64_t d = start.lba - offset;
            const uint64_t key = d << 8 | s;  // LBAs stay far below 2^56
            const auto [it, inserted] = index.emplace(key, all.size());
            if (inserted)
                all.push_back({d, s, 1});
            else
                ++all[it->second].votes;
        }
    }
    // The most voted pair comes first, and pairs with equal votes keep the order in which they
    // were first voted for.
    std::stable_sort(
        all.begin(), all.end(),
        [](const FatDataStartHypothesis& a, const FatDataStartHypothesis& b) { return a.votes > b.votes; });

    // Each start votes for one pair per cluster size, and starts of one volume agree only on its true
    // pair: pairs with a single vote are no evidence. When only one pair has more, 4 votes accept it.
    const size_t supported = size_t(
        std::count_if(all.begin(), all.end(), [](const FatDataStartHypothesis& h) { return h.votes >= 2; }));
    std::vector<FatDataStartHypothesis> accepted;
    for (const FatDataStartHypothesis& h : all) {
        // One supported pair with 5 votes is accepted, but with a second pair at 2 votes the same
        // 5 fall short of 6.
        const uint32_t threshold = accepted.empty() && supported == 1 ? 4 : 6;
        // The list is sorted by votes, so no later pair can pass once one fails.
        if (h.votes < threshold) break;
        accepted.push_back(h);
    }
    return accepted;
}

// Turns accepted pairs into volumes: the starts that fit a pair exactly, then the loose sectors,
// and last the root found below the data area.
std::vector<FatVolumeHypothesis> MatchFatVolumes(const std::vector<FatDirCandidate>& starts,
                                                 const std::vector<FatDataStartHypothesis>& accepted,
                                                 const std::vector<FatDirCandidate>& others,
                                                 const std::vector<FatDirCandidate>& rootSectors) {
    std::vector<FatVolumeHypothesis> volumes;
    std::unordered_set<uint64_t> used;
    for (const FatDataStartHypothesis& pair : accepted) {
        FatVolumeHypothesis v;
        v.dataStart = pair.dataStart;
        v.sectorsPerCluster = pair.sectorsPerCluster;
        for (const FatDirCandidate& start : starts) {
            const uint32_t k = start.info->dotCluster - 2;
            // The bound is kLastCluster - 2; a cluster below 2 wraps to a huge number in `k` and
            // is refused by it.
            if (k <= 0xFFFFFED && start.lba == pair.dataStart + uint64_t(k) * pair.sectorsPerCluster)
                v.starts.push_back(start);
        }
        if (v.starts.size() < 3) continue;
        // Noted before the volume is moved away, and only for volumes that are kept, so the starts
        // of a dropped pair can still go to another volume.
        for (const FatDirCandidate& start : v.starts) used.insert(start.lba);
        volumes.push_back(std::move(v));
    }
    // Waits until all volumes are there, since the nearest one below is not known earlier.
    for (const FatDirCandidate& other : others)
        if (FatVolumeHypothesis* v = NearestBelow(volumes, other.lba)) v->others.push_back(other);
    // Starts that fit no kept volume are treated as plain entry sectors. They are appended, so
    // `others` is not in LBA order as a whole.
    for (const FatDirCandidate& start : starts)
        if (!used.count(start.lba))
            if (FatVolumeHypothesis* v = NearestBelow(volumes, start.lba)) v->others.push_back(start);

    // A FAT16 root directory ends where the data area begins. Its first sector is the one that starts
    // with the volume label, else the lowest sector holding entries in the stretch just below.
    for (FatVolumeHypothesis& v : volumes) {
        // The stretch in which a root may begin; near the start of the device it is cut at 0
        // instead of wrapping.
        const uint64_t from = v.dataStart > kMaxFatRootSectors ? v.dataStart - kMaxFatRootSectors : 0;
        // The data start itself stands for no root found, which leaves rootSectors at 0 unless a
        // lower sector turns up.
        uint64_t first = v.dataStart;
        bool labelled = false;
        for (const FatDirCandidate& c : rootSectors) {
            if (c.lba < from || c.lba >= v.dataStart) continue;
            const bool label = c.info->kind == FatDirSectorInfo::kKindLabel;
            // The first label replaces whatever was chosen before, and among labels the one
            // nearest the data start wins. With data start 1000, entries at 970 and labels at 968
            // and 980 give 980 and a root of 20 sectors.
            if (label && (!labelled || c.lba > first)) {
                first = c.lba;
                labelled = true;
            } else if (!labelled && c.lba < first) {
                first = c.lba;
            }
        }
        if (first < v.dataStart) {
            v.rootLba = first;
            v.rootSectors = uint32_t(v.dataStart - first);
        }
    }
    return volumes;
}

std::unique_ptr<PartInfo> BuildFatVolume(DiskReader* reader, const FatVolumeHypothesis& hypothesis,
                                         const VolumeFormatReaders& readers) {
    // The builder divides by the cluster size, so 0 must be refused here.
    if (hypothesis.sectorsPerCluster == 0) return nullptr;
    FatVolumeBuilder builder(reader, hypothesis, readers);
    return builder.Build(hypothesis);
}

// Appends a volume for each hypothesis that yields one. The candidates keep pointers to the
// details of `items`, which must stay in place until the end.
void RebuildFatVolumes(DiskReader* reader, const std::vector<ScanItem>& items,
                       std::vector<std::unique_ptr<PartInfo>>& volumes, const VolumeFormatReaders& readers) {
    if (!reader) return;
    std::vector<FatDirCandidate> starts, others, rootSectors;
    for (const ScanItem& item : items) {
        if (item.kind != kItemStructure || item.code != kStructFatDirSector) continue;
        const auto* info = item.DetailAs<FatDirSectorInfo>();
        if (!info) continue;
        // The cluster test here lets the later steps subtract 2 without wrapping.
        if (info->kind == FatDirSectorInfo::kKindDotDot && IsDataCluster(info->dotCluster))
            starts.push_back({item.lba, info});
        else if (info->kind == FatDirSectorInfo::kKindOther)
            others.push_back({item.lba, info});
        // A sector of the other kind goes to both lists, as it may belong to a subdirectory or to
        // a FAT16 root.
        if (info->kind == FatDirSectorInfo::kKindLabel || info->kind == FatDirSectorInfo::kKindOther)
            rootSectors.push_back({item.lba, info});
    }
    auto byLba = [](const FatDirCandidate& a, const FatDirCandidate& b) { return a.lba < b.lba; };
    std::sort(starts.begin(), starts.end(), byLba);
    std::sort(others.begin(), others.end(), byLba);
    // MatchFatVolumes keeps no volume with fewer than three starts, so voting would be wasted.
    if (starts.size() < 3) return;
    const std::vector<FatDataStartHypothesis> accepted = VoteFatDataStart(starts);
    if (accepted.empty()) return;
    for (const FatVolumeHypothesis& h : MatchFatVolumes(starts, accepted, others, rootSectors))
        if (auto volume = BuildFatVolume(reader, h, readers)) volumes.push_back(std::move(volume));
}
