// Stage 3: the partition of files found by signature is brought in line with the final item list.
// During the scan files were filed as their blocks were analysed, with sizes guessed from what the
// block showed; now every item is known, so nodes take their final sizes and names, nodes whose find
// did not survive are hidden, and finds without a node are filed.

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/BlockAnalysers.h"
#include "core/CarvedFileInfo.h"
#include "core/ExtFindPartInfo.h"
#include "core/FileTypeTable.h"
#include "core/SectorSize.h"
#include "core/StructureRecords.h"
#include "scan/SignatureResults.h"
#include "scan/stages/PostScanStages.h"

namespace belkor {

namespace {

constexpr uint32_t kSignatureRootId = 1;

uint64_t SectorsOf(uint64_t bytes) {
    return bytes / kSectorBytes + (bytes % kSectorBytes != 0 ? 1 : 0);
}

// The sector after the last one of a file: its first sector plus its size in sectors.
uint64_t EndOf(uint64_t lba, uint64_t size) {
    const uint64_t sectors = SectorsOf(size);
    return lba > UINT64_MAX - sectors ? UINT64_MAX : lba + sectors;
}

// A carved file that is shown: measured or not, but neither waiting for data nor invalid, of a type
// that carved files are named after.
bool PassesFilingFilter(const StageItems& items, size_t i) {
    const ScanItem& item = *items.found[i];
    const uint8_t status = items.statuses[i];
    return item.kind == kItemCarvedFile && status != kParseNeedMore && status != kParseInvalid &&
           item.code >= 2 && HasCarvedFileName(item.code);
}

// Of two items of one key, the one that tells more about the file.
bool IsBetter(const StageItems& items, size_t candidate, size_t stored) {
    const uint64_t candidateSize = items.sizes[candidate], storedSize = items.sizes[stored];
    if ((candidateSize > 0) != (storedSize > 0)) return candidateSize > 0;
    const bool candidateComplete = items.statuses[candidate] == kParseComplete;
    if (candidateComplete != (items.statuses[stored] == kParseComplete)) return candidateComplete;
    return candidateSize > storedSize;
}

}  // namespace

void PostScanStages::ArrangeSignaturePartition(StageItems& items) {
    const std::shared_ptr<ExtFindPartInfo> part = SignaturePartition();
    if (!part) return;

    MarkContainedCarvedFiles(items);
    MatchIndxEntriesToCarvedFiles(items);

    // The root, should it be gone.
    const RFileNode* root = part->nodes.Find(part->rootId);
    if (!root) {
        RFileNode node;
        node.id = kSignatureRootId;
        node.kind = kNodeFolder;
        node.name = std::wstring(L"Root");
        node.inUse = 1;
        // A file in the root's slot leaves the file count with the file.
        if (const RFileNode* old = part->nodes.Find(kSignatureRootId); old && old->IsFile())
            part->SetNodePresent(kSignatureRootId, false);
        part->AddNode(std::move(node));
        part->rootId = kSignatureRootId;
    }

    // The best item of every key: the fileable items in key order (those of one key in item order),
    // then one item per key, kept in place. Indices rather than copies, and one list sized once, so that
    // the working memory stays a few bytes per item.
    std::vector<char> fileable(items.Count());
    size_t fileableCount = 0;
    for (size_t i = 0; i < items.Count(); ++i) fileableCount += (fileable[i] = PassesFilingFilter(items, i));
    const auto keyOf = [&](uint32_t i) { return CarvedFileKey{items.found[i]->lba, items.found[i]->code}; };
    std::vector<uint32_t> best;  // the best item of each key, in key order
    best.reserve(fileableCount);
    for (size_t i = 0; i < items.Count(); ++i)
        if (fileable[i]) best.push_back(uint32_t(i));
    std::sort(best.begin(), best.end(), [&](uint32_t a, uint32_t b) {
        const CarvedFileKey keyA = keyOf(a), keyB = keyOf(b);
        return keyA != keyB ? keyA < keyB : a < b;
    });
    size_t kept = 0;
    for (size_t read = 0; read < best.size(); ++read) {
        const uint32_t i = best[read];
        if (kept == 0 || keyOf(best[kept - 1]) < keyOf(i))
            best[kept++] = i;
        else if (IsBetter(items, i, best[kept - 1]))
            best[kept - 1] = i;
    }
    best.resize(kept);
    // The position of a key in `best`, or best.size() when it has no item.
    const auto find = [&](const CarvedFileKey& key) {
        const auto it = std::lower_bound(best.begin(), best.end(), key,
                                         [&](uint32_t i, const CarvedFileKey& k) { return keyOf(i) < k; });
        return it != best.end() && keyOf(*it) == key ? size_t(it - best.begin()) : best.size();
    };

    // Nodes take their key's best item, or leave the view when their key has none, or when a file system
    // lists that file: a volume recognised only after its files were met (from the copy of its boot
    // sector at its end) lists them, as one recognised first would have kept them from being filed.
    std::vector<char> filed(best.size());
    uint64_t hidden = 0;
    const uint32_t rootId = part->rootId;
    ForEachNodeSlot(*part, [&](uint32_t id, RFileNode& node) {
        if (id == rootId || !node.IsLive() || !node.IsFile()) return;
        size_t k = find(CarvedFileKey{node.dataStart, node.typeId});
        if (m_signatures && m_signatures->IsFileSystemFileStart(node.dataStart, node.typeId)) k = best.size();
        if (k == best.size()) {
            if (part->SetNodePresent(id, false)) ++hidden;
            return;
        }
        node.size = items.sizes[best[k]];
        SetCarvedFile(node,
                      CarvedInfoOf(*items.found[best[k]]));  // its name and run follow from the item's fields
        filed[k] = 1;
    });
    SubtractFoundFiles(hidden);

    // Finds without a node are filed, each key once and with its best item (so that a file filed here
    // gets the same size and name as a node brought in line above would).
    if (m_signatures) {
        for (size_t i = 0; i < items.Count(); ++i) {
            if (!fileable[i]) continue;
            const size_t k = find(keyOf(uint32_t(i)));
            if (filed[k]) continue;
            if (m_signatures->FileScanItem(items.Final(best[k]), true)) filed[k] = 1;
        }
    }

    part->BuildFileStartIndex();
    part->treeBuilt.store(1);
}

// A complete file that lies wholly inside an earlier complete file of the same type (a thumbnail in a
// picture, one file found twice) is not a file of its own. The items are in ascending LBA order, so the
// complete files that may hold a file are those before it, and it lies inside one of them exactly when
// it ends no later than the furthest end among them. An invalidated file never reaches further than
// the file that holds it, so it need not be told apart.
void PostScanStages::MarkContainedCarvedFiles(StageItems& items) {
    std::unordered_map<uint32_t, uint64_t> furthestEnd;  // by type id
    for (size_t i = 0; i < items.Count(); ++i) {
        const ScanItem& item = *items.found[i];
        if (item.kind != kItemCarvedFile || items.statuses[i] != kParseComplete) continue;
        const uint64_t end = EndOf(item.lba, items.sizes[i]);
        auto [it, inserted] = furthestEnd.emplace(item.code, end);
        if (inserted) continue;
        if (end <= it->second)
            items.statuses[i] = kParseInvalid;
        else
            it->second = end;
    }
}

// The INDX entries name files that the scan may have carved: an entry takes the place of the first
// shown carved file of its type and size, and entries that match none are dropped.
void PostScanStages::MatchIndxEntriesToCarvedFiles(const StageItems& items) {
    std::vector<IndxFileEntry>& entries = WorkingIndxEntries();
    if (entries.empty()) return;

    // The first shown file of each size and type: its LBA.
    std::map<std::pair<uint64_t, uint32_t>, uint64_t> firstBySizeAndType;
    for (size_t i = 0; i < items.Count(); ++i) {
        const ScanItem& item = *items.found[i];
        const uint8_t status = items.statuses[i];
        if (item.kind != kItemCarvedFile || status == kParseNeedMore || status == kParseInvalid ||
            items.sizes[i] == 0)
            continue;
        firstBySizeAndType.emplace(std::make_pair(items.sizes[i], item.code), item.lba);
    }

    std::vector<IndxFileEntry> kept;
    for (IndxFileEntry& entry : entries) {
        auto it = firstBySizeAndType.find({entry.size, entry.typeId});
        if (it == firstBySizeAndType.end()) continue;
        entry.dataStartLba = it->second;
        entry.size = it->first.first;
        kept.push_back(std::move(entry));
    }
    entries = std::move(kept);
}

}  // namespace belkor
