// Stages 4 to 7: volumes that partition tables found in raw sectors still list, volumes rebuilt from
// the structure candidates, the withdrawal of volumes without a real file, and the partition of
// videos rebuilt from fragments.

#include <algorithm>
#include <cstring>

#include "carving/MovFragmentRebuilder.h"
#include "carving/ParserRegistry.h"
#include "core/CarvedFileInfo.h"
#include "core/DiskReader.h"
#include "core/ExtFindPartInfo.h"
#include "core/LittleEndian.h"
#include "core/ScanOutput.h"
#include "core/StructureRecords.h"
#include "fs/FileSystemFormatReaders.h"
#include "fs/FileSystemProbe.h"
#include "rebuild/Rebuild.h"
#include "scan/enum/PartitionNames.h"
#include "scan/stages/PostScanStages.h"

namespace belkor {

namespace {

constexpr size_t kPartitionEntries = 446;
constexpr uint32_t kMinPartitionSectors = 102400;  // 50 MiB

// An entry of a partition table found in raw sectors that may describe a lost logical partition.
struct TableEntry {
    uint32_t relativeStart = 0;
    uint32_t sectorCount = 0;
};

bool ReadUsableEntry(const SectorCopy& sector, int index, TableEntry& out) {
    const uint8_t* entry = sector.data() + kPartitionEntries + 16 * index;
    const uint8_t boot = entry[0], type = entry[4];
    out.relativeStart = Le32(entry + 8);
    out.sectorCount = Le32(entry + 12);
    if (type == 0 || out.relativeStart == 0 || out.sectorCount < kMinPartitionSectors) return false;
    if ((boot & 0x7F) != 0) return false;
    if (type > 0x1C && type != 0xEE) return false;
    return type != 0x05 && type != 0x0F;  // extended partitions hold no file system of their own
}

}  // namespace

std::vector<ScanItem> PostScanStages::VolumeEvidence(const StageItems& items) {
    bool exfatDirectory = false;
    for (const ScanItem* item : items.found)
        exfatDirectory |= item->kind == kItemStructure && item->code == kStructExfatDir;
    std::vector<ScanItem> evidence;
    for (size_t i = 0; i < items.Count(); ++i) {
        const ScanItem& item = *items.found[i];
        if (item.kind == kItemStructure)
            evidence.push_back(item);
        else if (exfatDirectory && item.kind == kItemCarvedFile && items.statuses[i] == kParseComplete &&
                 items.sizes[i] != 0)
            evidence.push_back(items.Final(i));
    }
    return evidence;
}

void PostScanStages::ParseResidualPartitions(const std::vector<ScanItem>& items) {
    std::vector<uint64_t> known;
    {
        const ScanOutput::Snapshot published = m_output.Partitions();
        for (const auto& part : *published)
            if (part) known.push_back(part->originLba);
    }
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    if (!m_reader.IsOpen()) return;

    uint32_t opened = 0;
    for (const ScanItem& item : items) {
        if (item.kind != kItemStructure || item.code != kStructPartitionTable) continue;
        const SectorCopy* sector = item.DetailAs<SectorCopy>();
        if (!sector) continue;
        for (int index = 0; index < 4; ++index) {
            TableEntry entry;
            if (!ReadUsableEntry(*sector, index, entry)) continue;
            if (item.lba > UINT64_MAX - entry.relativeStart) continue;
            const uint64_t lba = item.lba + entry.relativeStart;
            auto place = std::lower_bound(known.begin(), known.end(), lba);
            if (place != known.end() && *place == lba) continue;
            if (opened >= kMaxResidualVolumes) return;

            std::unique_ptr<PartInfo> part;
            if (!OpenPartition(&m_reader, lba, part, entry.sectorCount) || !part) continue;
            part->listed = 0;
            part->liveOnlyTimeRange = 0;
            part->devicePath = m_input.m_strDiskSymlink;
            part->originLba = lba;
            part->start = lba;
            part->displayName = MakeNextDeletedPartitionName(*m_output.Partitions());
            part->sectorCount = entry.sectorCount;
            // Nothing of a volume that no table lists any longer is live: every node shows as deleted.
            if (!BuildPartitionTree(&m_reader, part.get(), ParseProgressFn(), true, false,
                                    RegistryHeaderTest()))
                continue;

            Publish(std::shared_ptr<PartInfo>(std::move(part)));
            ++opened;
            known.insert(std::lower_bound(known.begin(), known.end(), lba), lba);
        }
    }
}

void PostScanStages::RecoverDamagedFileSystems(const std::vector<ScanItem>& items) {
    if (!m_reader.IsOpen()) return;
    uint32_t knownVolumes = 0;
    {
        const ScanOutput::Snapshot published = m_output.Partitions();
        for (const auto& part : *published)
            if (part && (part->listed || part->fileCount > 0)) ++knownVolumes;
    }
    std::vector<std::unique_ptr<PartInfo>> volumes;
    RebuildDamagedVolumes(&m_reader, items, volumes, knownVolumes, FileSystemFormatReaders());
    PublishRecoveredVolumes(volumes);
}

void PostScanStages::PublishRecoveredVolumes(std::vector<std::unique_ptr<PartInfo>>& volumes) {
    for (std::unique_ptr<PartInfo>& volume : volumes) {
        if (!volume) continue;
        volume->devicePath = m_input.m_strDiskSymlink;
        // Named from the list as it is now: each volume is published before the next is named.
        volume->displayName = MakeNextDeletedPartitionName(*m_output.Partitions());
        volume->listed = 0;
        volume->liveOnlyTimeRange = 0;
        // A rebuilt volume is a deleted one: all of it but its root shows as deleted. Kinds 1 and 2 both
        // count as files, so the file count stays.
        const uint32_t rootId = volume->rootId;
        ForEachNodeSlot(*volume, [&](uint32_t id, RFileNode& node) {
            if (id == rootId) return;
            if (node.kind == kNodeFile)
                node.kind = kNodeDeletedFile;
            else if (node.kind == kNodeFolder)
                node.kind = kNodeDeletedFolder;
        });
        Publish(std::shared_ptr<PartInfo>(std::move(volume)));
    }
    volumes.clear();
}

// An unlisted volume found in raw sectors that holds no real file (folders, system files and empty
// slots do not count) is a false find. Listed volumes and the signature partition stay, however empty.
void PostScanStages::FilterInvalidPartitions() {
    const ScanOutput::Snapshot published = m_output.Partitions();
    const std::shared_ptr<ExtFindPartInfo> signature = SignaturePartition();
    std::vector<PartInfo*> withdrawn;
    uint64_t files = 0;
    for (const auto& part : *published) {
        if (!part || part.get() == signature.get() || part->listed || part->IsWithdrawn()) continue;
        const uint32_t rootId = part->rootId, lostId = part->lostFolderId;
        bool realFile = false;
        ForEachNodeSlot(*part, [&](uint32_t id, const RFileNode& node) {
            if (!node.inUse || !node.IsFile() || id == rootId || id == lostId) return true;
            const auto name = NodeName(node);
            realFile = name && !name->empty() && name->front() != L'$';
            return !realFile;
        });
        if (realFile) continue;
        withdrawn.push_back(part.get());
        files += part->fileCount;
    }
    for (PartInfo* part : withdrawn) part->Withdraw();
    SubtractFoundFiles(files);
}

// The partition keeps its index in the published list, which the engine's interface names partitions
// by: every node is hidden instead, and the raised tree-built flag makes the result model look at all
// of them again, so that they leave the views, the category index and the checked totals.

void PostScanStages::RecoverVideoFragments(const std::vector<ScanItem>& pieces) {
    const std::optional<std::vector<RebuiltVideoFile>> restored =
        m_rebuiltVideos ? m_rebuiltVideos->Get() : std::nullopt;
    if (pieces.empty() && !restored) return;
    // The rebuild reads the device to find the samples of the pieces.
    DeviceSectorReader read;
    if (m_reader.IsOpen())
        read = [this](uint64_t lba, uint32_t count, uint8_t* out) {
            // Sectors that could not be read are zeros, as in a file's data, and every sector around them is
            // used; what lies past the end of the device is not there.
            m_reader.ReadSectors(out, lba, count);
            const uint64_t last = m_reader.LastReadableSector();
            return lba > last ? 0 : std::min<uint64_t>(count, last - lba + 1) * kSectorBytes;
        };
    // Files whose ftyp cannot be read are filed as the container the scan looked for.
    const auto wanted = m_input.m_nScanMode == static_cast<uint32_t>(ScanMode::Mp4Fragments)
                            ? MovFragmentRebuilder::Container::Mp4
                            : MovFragmentRebuilder::Container::Mov;
    MovFragmentRebuilder rebuilder(std::move(read), m_stopped, wanted);
    int rebuilt = 0;
    if (restored) {
        // The scan was restored from a save made once its videos were rebuilt: they are filed as they
        // were, without rebuilding them again.
        rebuilt = rebuilder.RestoreFiles(*restored);
    } else {
        if (rebuilder.CollectPieces(pieces) == 0) return;
        rebuilt = rebuilder.RebuildFiles([this](uint64_t done, uint64_t total) {
            if (IScanCallBack* callback = m_input.m_pCallBack)
                callback->OnStageProgress(kVideoStage, done, total);
        });
        // A rebuild that a stop cut short is not what a save of the scan should hold.
        if (m_rebuiltVideos && !(m_stopped && m_stopped())) m_rebuiltVideos->Set(rebuilder.Files());
    }
    const std::shared_ptr<ExtFindPartInfo> part = rebuilder.Partition();
    if (!part || rebuilt == 0) return;
    part->devicePath = m_input.m_strDiskSymlink;
    part->listed = 0;
    part->liveOnlyTimeRange = 0;
    Publish(part);
}

}  // namespace belkor
