#include "fs/fat/Fat32StartRepair.h"

#include <algorithm>

#include "core/DiskReader.h"
#include "fs/fat/FatPartInfo.h"

namespace belkor {

namespace {

constexpr uint32_t kFirstRepairedType = 36;
constexpr uint32_t kLastRepairedType = 177;

// Clusters a node covers: ceil(size / cluster) for a file with data, else 1.
uint32_t ClusterSpan(const RFileNode& node, const FatBootInfo& boot) {
    const uint64_t size = node.size;
    if (!node.IsFile() || size == 0 || boot.bytesPerCluster == 0) return 1;
    return uint32_t(
        std::clamp<uint64_t>((size + boot.bytesPerCluster - 1) / boot.bytesPerCluster, 1, 0xFFFFFFFF));
}

bool IsFreeCluster(const FatPartInfo& part, const FatBootInfo& boot, uint32_t cluster) {
    return cluster >= 2 && cluster <= boot.highestCluster && part.Fat() &&
           FatEntry(part.Fat(), part.FatBytes(), boot, cluster) == 0;
}

}  // namespace

bool FatNodeCluster(const RFileNode& node, const FatBootInfo& boot, uint32_t& cluster) {
    const uint64_t start = node.dataStart;
    if (start < boot.dataLba || boot.sectorsPerCluster == 0) return false;
    const uint64_t c = (start - boot.dataLba) / boot.sectorsPerCluster + 2;
    if (c > boot.highestCluster) return false;
    cluster = uint32_t(c);
    return true;
}

bool HeaderMatchesType(const FileHeaderTest& test, DiskReader* reader, uint64_t lba, uint32_t typeId) {
    if (!test || !reader || typeId < kFirstRepairedType || typeId > kLastRepairedType) return false;
    // Nothing tests this type: nothing can match, and the sector need not be read.
    if (!test.testsType(typeId)) return false;
    uint8_t sector[512];
    if (!reader->ReadSectors(sector, lba, 1)) return false;
    return test.startsType(sector, sizeof sector, typeId);
}

void CollectNeighbourCluster(FatStartCandidates& candidates, const FatPartInfo& part, const FatBootInfo& boot,
                             const RFileNode& node, uint32_t lowWord, const RFileNode* neighbour) {
    if (!neighbour || neighbour == &node) return;
    const uint32_t kind = neighbour->kind;
    if (kind < kNodeFile || kind > kNodeDeletedFolder) return;
    uint32_t cluster;
    if (!FatNodeCluster(*neighbour, boot, cluster)) return;
    // A deleted neighbour low in the volume has lost its own high word: it predicts nothing.
    if ((kind == kNodeDeletedFile || kind == kNodeDeletedFolder) && cluster < 0x10000) return;

    const uint32_t mine = node.created, theirs = neighbour->created;
    uint64_t predicted = cluster;
    if (mine == 0 || theirs == 0 || theirs <= mine) {
        // Written before the node (or unknown): the node follows the neighbour's data.
        if (mine != theirs) {
            const uint64_t after = uint64_t(cluster) + ClusterSpan(*neighbour, boot);
            if (after <= 0xFFFFFFFF) predicted = after;
        }
    } else {
        // Written after the node: the node lies before the neighbour.
        const uint32_t span = ClusterSpan(node, boot);
        if (cluster > span) predicted = cluster - span;
    }
    const uint32_t candidate = (uint32_t(predicted) & 0xFFFF0000u) | lowWord;
    const uint32_t distance = mine > theirs ? mine - theirs : theirs - mine;
    if (!IsFreeCluster(part, boot, candidate)) return;
    for (auto& c : candidates) {
        if (c.first == candidate) {
            c.second = std::min(c.second, distance);
            return;
        }
    }
    candidates.emplace_back(candidate, distance);
}

bool FindDeletedFat32StartCluster(DiskReader* reader, const FatPartInfo& part, const FatBootInfo& boot,
                                  const RFileNode& node, uint32_t lowWord, uint32_t& cluster,
                                  const FileHeaderTest& headerTest) {
    FatStartCandidates candidates;
    const uint32_t id = node.id;
    for (uint32_t d = 0;; ++d) {
        if (id <= 0xFFFFFFFF - d)
            CollectNeighbourCluster(candidates, part, boot, node, lowWord, part.nodes.At(id + d));
        if (d <= id) CollectNeighbourCluster(candidates, part, boot, node, lowWord, part.nodes.At(id - d));
        if (candidates.size() >= 5 || (candidates.size() >= 2 && d >= 101) || d >= 499) break;
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });

    std::vector<uint32_t> matches;
    if (node.IsFile()) {
        const uint32_t lastHigh = (boot.highestCluster >> 16) + 1;
        for (uint32_t h = 0; h <= lastHigh; ++h) {
            const uint32_t m = (h << 16) | lowWord;
            if (IsFreeCluster(part, boot, m) &&
                HeaderMatchesType(headerTest, reader, FatClusterLba(boot, m), node.typeId))
                matches.push_back(m);
        }
    }

    if (!matches.empty() && !candidates.empty()) {
        for (const auto& c : candidates) {
            if (std::find(matches.begin(), matches.end(), c.first) != matches.end()) {
                cluster = c.first;
                return true;
            }
        }
        const uint32_t best = candidates.front().first;
        auto gap = [best](uint32_t m) { return m > best ? m - best : best - m; };
        cluster = *std::min_element(matches.begin(), matches.end(),
                                    [&](uint32_t a, uint32_t b) { return gap(a) < gap(b); });
        return true;
    }
    if (!matches.empty()) {
        cluster = matches.front();
        return true;
    }
    if (!candidates.empty()) {
        cluster = candidates.front().first;
        return true;
    }
    return false;
}

void RepairDeletedFat32Start(RFileNode& node, const FatBootInfo& boot, DiskReader* reader,
                             const FatPartInfo& part, const FileHeaderTest& headerTest) {
    if (!boot.isFat32 || node.kind != kNodeDeletedFile) return;
    const uint32_t type = node.typeId;
    if (type < kFirstRepairedType || type > kLastRepairedType) return;
    uint32_t c;
    if (!FatNodeCluster(node, boot, c) || c >= 0x10000 || (c & 0xFFFF) < 2) return;

    uint32_t found;
    if (!FindDeletedFat32StartCluster(reader, part, boot, node, c & 0xFFFF, found, headerTest) || found == c)
        return;
    const uint64_t lba = FatClusterLba(boot, found);
    node.dataStart = lba;
    if (node.size != 0)
        node.runs = std::vector<ExtentRun>{{lba, uint64_t(ClusterSpan(node, boot)) * boot.sectorsPerCluster}};
    else
        node.runs.Reset();
}

}  // namespace belkor
