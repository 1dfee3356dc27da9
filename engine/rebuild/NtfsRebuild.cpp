/*
 * Turns MFT records found by the scan into NTFS volumes. RebuildNtfsVolumes drives the work: it
 * collects the record and INDX candidates, sorts the records by LBA and has them grouped, then for
 * each group that is large enough estimates the cluster size from file slack, finds the volume
 * start from directories and builds the tree. The cluster size must stand in the group before
 * placement, and both values before building, since data runs count in clusters from the volume
 * start. Candidates only borrow their records from the scan items, which must therefore outlive
 * the groups.
 */
#include "rebuild/NtfsRebuild.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "core/DiskReader.h"
#include "encoding/TextCodec.h"
#include "rebuild/Rebuild.h"
#include "rebuild/RebuiltVolume.h"

namespace {

constexpr uint32_t kMaxVotes = 4096;
// With fewer votes than this, a 5% share would be six files or less, so a single vote is enough
// for a class.
constexpr uint32_t kMinVotesForShare = 128;
constexpr uint32_t kRecordBytes = 1024;
constexpr uint32_t kRecordSectors = 2;
// NTFS keeps the root directory in record 5; here the number serves as the root's node id.
constexpr uint32_t kRootRecord = 5;
// Where a format puts the MFT of a volume large enough for the default layout: 3 GiB from its start.
constexpr uint64_t kDefaultMftOffset = 0x600000;
// Slack classes: the cluster sizes NTFS knows, 512 bytes to 2 MiB. A slack beyond the largest cannot lie
// inside one cluster and gives no vote.
constexpr uint32_t kSlackClassCount = 13;
constexpr uint32_t kMaxSectorsPerCluster = 4096;
// Records below this number are the volume's own files and reserved records: the MFT, the journal and
// the security stream are allocated ahead of their data, so their slack says nothing of the cluster size.
constexpr uint32_t kFirstUserRecord = 24;

// The smallest i for which 512 << i is not below the slack: 3584 gives 3, a cluster of 4096 bytes.
// A result of kSlackClassCount means that even 2 MiB is too small.
uint32_t SlackClassIndex(uint32_t slack) {
    for (uint32_t i = 0; i < kSlackClassCount; ++i)
        if ((512u << i) >= slack) return i;
    return kSlackClassCount;
}

}  // namespace

// Each candidate is measured against the run's first record, not its neighbour, so records that
// were not found leave no break: with record 100 at LBA 5000, record 103 must lie at 5006 whether
// or not 101 and 102 are there.
std::vector<MftRecordGroup> GroupMftRecords(const std::vector<MftCandidate>& sorted) {
    std::vector<MftRecordGroup> groups;
    const size_t n = sorted.size();
    if (n < kMinMftCandidates) return groups;
    size_t i = 0;
    while (i + kMinMftCandidates <= n) {
        const MftCandidate& first = sorted[i];
        size_t k = i;
        for (size_t j = i + 1; j < n; ++j) {
            // A record number below the first one wraps to a step near 2^32, which no candidate
            // close by can match.
            const uint32_t recordStep = sorted[j].record->recordNumber - first.record->recordNumber;
            if (sorted[j].lba - first.lba != uint64_t(recordStep) * kRecordSectors) break;
            k = j;
        }
        if (k > i && k - i >= kMinMftCandidates) {
            MftRecordGroup group;
            group.records.assign(sorted.begin() + i, sorted.begin() + k + 1);
            groups.push_back(std::move(group));
        }
        // A run that is too short is passed over whole: its members all lie on one line, so
        // starting again from a later one would reach the same end.
        i = k > i ? k + 1 : i + 1;
    }
    return groups;
}

// Slack is a lower bound of the cluster size, because a file's unused tail normally fits into its
// last cluster. The classes are therefore read from the largest down, and the small ones cannot
// win by sheer number.
uint32_t VoteSectorsPerCluster(const MftRecordGroup& group) {
    std::array<uint32_t, kSlackClassCount> counts{};
    uint32_t total = 0;
    for (const MftCandidate& c : group.records) {
        const MftRecordBrief& r = *c.record;
        if (r.recordNumber < kFirstUserRecord || !(r.flags & MftRecordBrief::kInUse) ||
            r.mappingPairs.empty() || r.allocatedSize < 512 || r.allocatedSize % 512 != 0 ||
            r.allocatedSize <= r.dataSize || r.dataSize == 0)
            continue;
        // Counts the free sectors plus the partly used one: 1000 bytes of data in 4096 leave 3096,
        // cut to 3072, and 512 more make 3584, a vote for 8 sectors per cluster.
        uint32_t slack = uint32_t(r.allocatedSize - r.dataSize) & ~511u;
        if (r.dataSize % 512 != 0) slack += 512;
        const uint32_t index = SlackClassIndex(slack);
        if (index >= kSlackClassCount) continue;
        ++counts[index];
        if (++total >= kMaxVotes) break;
    }
    if (total == 0) return 8;
    uint32_t winner = kSlackClassCount;
    for (uint32_t i = kSlackClassCount; i-- > 0;) {
        if (counts[i] == 0) continue;
        // The share keeps a few odd files from pushing the size up: of 200 votes, a class needs
        // 10.
        if (total < kMinVotesForShare || counts[i] >= total * 5 / 100) {
            winner = i;
            break;
        }
    }
    return winner < kSlackClassCount ? 1u << winner : 8;
}

// A directory's first index run tells where its index begins relative to the volume, so the LBA of
// its INDX record minus that offset is the volume start. At 8 sectors per cluster, a run at
// cluster 250 and an INDX record at LBA 10000 give 10000 - 2000 = 8000. On failure volumeStart
// stays as it was.
bool PlaceVolumeByIndx(DiskReader* reader, MftRecordGroup& group, const std::vector<IndxCandidate>& indx,
                       const VolumeFormatReaders& readers) {
    if (!reader || !readers.parseMftRecord) return false;
    constexpr uint8_t kDirectoryWithIndex =
        MftRecordBrief::kInUse | MftRecordBrief::kDirectory | MftRecordBrief::kHasIndexAllocation;
    std::map<uint64_t, uint32_t> votes;
    std::array<uint8_t, kRecordBytes> buffer;
    for (const MftCandidate& c : group.records) {
        if ((c.record->flags & kDirectoryWithIndex) != kDirectoryWithIndex) continue;
        const auto match = std::find_if(indx.begin(), indx.end(), [&](const IndxCandidate& x) {
            return x.directoryRecord == c.record->recordNumber;
        });
        if (match == indx.end()) continue;
        // Cleared for each record, so that a read that delivers nothing cannot leave the previous
        // directory's bytes to be parsed.
        buffer.fill(0);
        reader->ReadSectors(buffer.data(), c.lba, kRecordSectors);
        MftRecordFacts facts;
        if (!readers.parseMftRecord(buffer.data(), kRecordBytes, group.sectorsPerCluster, facts) ||
            facts.indexAllocationRuns.empty() || facts.indexAllocationRuns.front().IsSparse())
            continue;
        const uint64_t runStart = facts.indexAllocationRuns.front().lba;
        if (match->lba < runStart) continue;
        const uint64_t start = match->lba - runStart;
        if (++votes[start] >= 3) {
            group.volumeStart = start;
            return true;
        }
    }
    uint64_t best = 0;
    uint32_t bestCount = 0;
    for (const auto& [start, count] : votes)  // ascending start: the smallest wins a tie
        if (count > bestCount) best = start, bestCount = count;
    // A single vote proves little: the INDX record may belong to another volume whose directory
    // has the same record number.
    if (bestCount < 2) return false;
    group.volumeStart = best;
    return true;
}

std::unique_ptr<PartInfo> BuildNtfsVolume(DiskReader* reader, const MftRecordGroup& group,
                                          const VolumeFormatReaders& readers) {
    const uint64_t v = group.volumeStart;
    const uint32_t spc = group.sectorsPerCluster;
    auto volume = std::make_unique<RebuiltVolume>(kPartNtfs, v, reader ? reader->DeviceSize() : 0);

    std::unordered_map<uint32_t, uint32_t> ids;  // record number -> node id
    // Node ids are not record numbers: they begin at 6, which leaves 5 for the root. All are given
    // out before the first node is made, because a child may precede its parent in the group.
    uint32_t nextId = kRootRecord + 1;
    for (const MftCandidate& c : group.records)
        if (!c.record->name.empty() && ids.emplace(c.record->recordNumber, nextId).second) ++nextId;

    std::array<uint8_t, kRecordBytes> buffer;
    for (const MftCandidate& c : group.records) {
        const MftRecordBrief& r = *c.record;
        if (r.name.empty()) continue;
        RFileNode node;
        node.id = ids.at(r.recordNumber);
        node.recordNumber = r.recordNumber;
        const auto parent = ids.find(r.parentRecordNumber);
        // No record gets id 0, so a node whose parent is not in the group ends up in the lost-path
        // folder when the child lists are rebuilt.
        node.parentId = parent != ids.end() ? parent->second : 0;
        node.created = r.created;
        node.modified = r.modified;
        std::wstring name = Utf16ToWide(r.name);
        node.size = r.dataSize;
        const bool inUse = (r.flags & MftRecordBrief::kInUse) != 0;
        if (r.flags & MftRecordBrief::kDirectory) {
            node.kind = inUse ? kNodeFolder : kNodeDeletedFolder;
            node.directory = 1;
        } else {
            node.kind = inUse ? kNodeFile : kNodeDeletedFile;
            if (readers.fileTypeOfName) node.typeId = readers.fileTypeOfName(name);
        }
        node.name = CleanNodeName(std::move(name));

        if (r.flags & MftRecordBrief::kResidentData) {
            node.dataStart = c.lba;
            node.resident = 1;
            // The volume has no boot sector to find the record by later: the data is copied now.
            if (reader && readers.parseMftRecord && node.IsFile() && r.dataSize > 0) {
                buffer.fill(0);
                reader->ReadSectors(buffer.data(), c.lba, kRecordSectors);
                MftRecordFacts facts;
                if (readers.parseMftRecord(buffer.data(), kRecordBytes, spc, facts) && facts.resident)
                    node.residentData = std::move(facts.residentData);
            }
        } else if (!r.mappingPairs.empty() && readers.decodeDataRuns) {
            std::vector<ExtentRun> runs;
            if (readers.decodeDataRuns(r.mappingPairs.data(), r.mappingPairs.size(), v, spc, runs) &&
                !runs.empty()) {
                // A sparse run has no place on the device, so the first real run gives the data
                // start; it is 0 when all runs are sparse.
                const auto firstReal =
                    std::find_if(runs.begin(), runs.end(), [](const ExtentRun& x) { return !x.IsSparse(); });
                node.dataStart = firstReal != runs.end() ? firstReal->lba : 0;
                node.runs = std::move(runs);
            }
        }
        volume->AddNode(std::move(node));
    }
    FinishRebuiltNtfsVolume(*volume);
    volume->earliest = 0;
    volume->latest = 0;
    volume->UpdateTimeRange();
    volume->BuildFileStartIndex();
    return volume;
}

// A live root or lost-path folder that the volume already has is kept; only what is lacking gets
// added. The root comes first, so that the id chosen for the lost-path folder takes it into
// account.
void FinishRebuiltNtfsVolume(PartInfo& volume) {
    volume.rootId = kRootRecord;
    const RFileNode* root = volume.nodes.At(kRootRecord);
    if (!root || !root->IsLive()) {
        RFileNode node = MakeFolderNode(kRootRecord, 0, kNodeFolder, L"\\");
        volume.AddNode(std::move(node));
    }
    uint32_t lost = volume.lostFolderId;
    if (lost == 0) lost = volume.nodes.NextId();
    volume.lostFolderId = lost;
    const RFileNode* lostNode = volume.nodes.At(lost);
    if (!lostNode || !lostNode->IsLive())
        volume.AddNode(MakeFolderNode(lost, kRootRecord, kNodeDeletedFolder, kLostPathFolderName));
    RebuildChildLists(volume, kRootRecord, lost);
}

void RebuildNtfsVolumes(DiskReader* reader, const std::vector<ScanItem>& items,
                        std::vector<std::unique_ptr<PartInfo>>& volumes, uint32_t knownVolumes,
                        const VolumeFormatReaders& readers) {
    if (!reader) return;
    std::vector<MftCandidate> records;
    std::vector<IndxCandidate> indx;
    for (const ScanItem& item : items) {
        if (item.kind != kItemStructure) continue;
        if (item.code == kStructMftRecord) {
            if (const auto* brief = item.DetailAs<MftRecordBrief>()) records.push_back({item.lba, brief});
        } else if (item.code == kStructIndxRecord) {
            indx.push_back({item.lba, uint32_t(item.value)});
        }
    }
    std::sort(records.begin(), records.end(),
              [](const MftCandidate& a, const MftCandidate& b) { return a.lba < b.lba; });
    if (records.size() < kMinMftCandidates) return;

    for (MftRecordGroup& group : GroupMftRecords(records)) {
        const uint32_t built = uint32_t(volumes.size()) + knownVolumes;
        // Worked out anew for each group, so every volume appended raises the bar for the next: up
        // to 2 volumes ask for 128 records, 3 for 150, and 21 or more for 1024.
        const uint32_t minimum = std::clamp<uint32_t>(50u * built, 128u, 1024u);
        if (group.records.size() < minimum) continue;
        const uint32_t voted = VoteSectorsPerCluster(group);
        group.sectorsPerCluster = voted;
        bool placed = PlaceVolumeByIndx(reader, group, indx, readers);
        // Directories agree on a volume start only under the true cluster size, so a placement that
        // fails under the voted size is tried under the others before the group is placed by default.
        for (uint32_t spc = 1; !placed && spc <= kMaxSectorsPerCluster; spc *= 2) {
            if (spc == voted) continue;
            group.sectorsPerCluster = spc;
            placed = PlaceVolumeByIndx(reader, group, indx, readers);
        }
        if (!placed) {
            // The loop leaves the last size it tried in the group, so the voted one is put back.
            group.sectorsPerCluster = voted;
            const MftCandidate& first = group.records.front();
            // Both terms are in sectors. If the first record is number 40 at LBA 6293584, the
            // distance is 80 + 6291456 = 6291536 and the volume starts at 2048. A group nearer to
            // the device's start than its distance cannot be placed this way and is dropped.
            const uint64_t distance = 2ull * first.record->recordNumber + kDefaultMftOffset;
            if (first.lba < distance) continue;
            group.volumeStart = first.lba - distance;
        }
        volumes.push_back(BuildNtfsVolume(reader, group, readers));
    }
}
