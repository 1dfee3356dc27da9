#include "scan/ScanState.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>

#include "core/DiskReader.h"
#include "fs/FileSystemFormatReaders.h"
#include "fs/FileSystemProbe.h"
#include "rebuild/Rebuild.h"
#include "scan/DiskRecoveryEngine.h"
#include "scan/detect/RawStructureDetector.h"
#include "scan/enum/PartitionNames.h"
#include "scan/progress/ProgressFileReader.h"
#include "scan/progress/ProgressFileWriter.h"
#include "scan/progress/ProgressIndex.h"

namespace belkor {

namespace {

// A stopped scan is saved as if it had stopped this many blocks earlier: parsers waiting for data
// beyond the blocks analysed (up to 12 blocks of look-back, 8 queued blocks and the one in hand) lose
// their jobs with the stop, so those blocks are read again by the scan that resumes.
constexpr uint64_t kStopRollbackBlocks = 21;

std::wstring DeviceHeader(const ScanInput& input) {
    return input.m_strDiskDesc.empty() ? input.m_strDiskSymlink : input.m_strDiskDesc;
}

// Blocks handed to the reader but not analysed are pending again. A scan that goes on walks from the
// cursor, so a pending block behind it would never be read: the cursor moves back to the first one.
void ReleaseTakenBlocks(std::vector<uint32_t>& states, uint64_t start, uint64_t& cursor) {
    bool moved = false;
    for (size_t i = 0; i < states.size(); ++i) {
        if (states[i] == ScanRegionMap::kTaken) states[i] = ScanRegionMap::kPending;
        if (states[i] == ScanRegionMap::kPending && !moved) {
            cursor = std::min(cursor, start + uint64_t(i) * kBlockSectors);
            moved = true;
        }
    }
}

}  // namespace

const char* RestoreResultText(RestoreResult result) {
    switch (result) {
        case RestoreResult::kNotRequested:
            return "no saved scan was named";
        case RestoreResult::kRestored:
            return "the saved scan was restored";
        case RestoreResult::kUnreadable:
            return "the saved scan is missing or damaged";
        case RestoreResult::kNoAnswer:
            return "the file system of the saved scan did not answer in time";
        case RestoreResult::kBadName:
            return "the path names no file inside a folder";
        case RestoreResult::kNotIndexed:
            return "the folder's progress index does not list the saved scan";
        case RestoreResult::kOtherDevice:
            return "the saved scan was made on another device";
        case RestoreResult::kCannotTell:
            return "the device's first and last sectors could not be read, so it cannot be told whether the "
                   "saved scan was made on it";
        case RestoreResult::kOtherRegion:
            return "the saved scan covers another region of the device";
        case RestoreResult::kOtherMode:
            return "the saved scan was made in another scan mode or of another target";
    }
    return "";
}

void SplitProgressPath(const std::wstring& path, std::wstring& folder, std::wstring& name) {
    const size_t separator = path.find_last_of(L"/\\");
    if (separator == std::wstring::npos) {
        folder = L"./";
        name = path;
    } else {
        folder = NormalizeFolderPath(path.substr(0, separator + 1));
        name = path.substr(separator + 1);
    }
}

std::optional<ScannedIdentity> IdentifyScanned(DiskReader& reader) {
    constexpr uint64_t kFingerprintBytes = 4096;  // a whole sector of any disk
    const std::optional<storage::DeviceIdentity> opened = reader.Identity();
    if (!reader.IsOpen() || !opened) return std::nullopt;
    ScannedIdentity identity;
    std::optional<storage::FileId> file;
    if (opened->kind == storage::DeviceIdentity::Kind::kImageFile)
        file = opened->file;
    else
        file = opened->backing;
    identity.kind = opened->kind == storage::DeviceIdentity::Kind::kImageFile ? 0 : 1;
    if (file) {
        identity.device = uint64_t(file->dev);
        identity.inode = uint64_t(file->ino);
    }
    identity.size = reader.DeviceSize();
    // Read as the device holds them, also where the scan's region ends before the device does.
    const auto bytes = uint32_t(std::min(identity.size, kFingerprintBytes));
    identity.first.resize(bytes);
    identity.last.resize(bytes);
    identity.firstRead = identity.lastRead = bytes == 0;
    return identity;
}

void ReadFingerprint(DiskReader& reader, ScannedIdentity& identity, bool first, bool last) {
    using std::chrono::milliseconds;
    // A healthy device answers 4 KiB at once; one that does not is not waited for longer than a moment,
    // and one that went quiet (a request given up on still waits in the kernel) is not asked at all.
    const storage::ReadTimeouts limit{milliseconds(1000), milliseconds(500), milliseconds(1)};
    const auto bytes = uint32_t(identity.first.size());
    if (bytes == 0 || identity.last.size() != bytes || identity.size < bytes) return;
    const std::shared_ptr<SectorRuns> knownBad = reader.KnownBad();
    const std::vector<DiskReader::UnreadableRun> unread = reader.UnreadableRuns();
    const auto readable = [&](uint64_t offset) {
        const uint64_t from = offset / DiskReader::kSectorSize;
        const uint64_t to = (offset + bytes + DiskReader::kSectorSize - 1) / DiskReader::kSectorSize;
        if (knownBad && knownBad->FirstIn(from, to)) return false;
        return std::none_of(unread.begin(), unread.end(), [&](const DiskReader::UnreadableRun& run) {
            return run.first < to && from < run.first + run.count;
        });
    };
    const auto part = [&](std::vector<uint8_t>& into, uint64_t offset, bool& read) {
        if (read || !readable(offset)) return;
        read = reader.ReadAt(into.data(), offset, bytes, limit);
    };
    if (first) part(identity.first, 0, identity.firstRead);
    if (last) part(identity.last, identity.size - bytes, identity.lastRead);
}

RestoreResult MatchScanned(const ScannedIdentity& saved, ScannedIdentity& now, DiskReader* reader) {
    if (saved.kind != now.kind || saved.device != now.device || saved.inode != now.inode ||
        saved.size != now.size || saved.first.size() != now.first.size() ||
        saved.last.size() != now.last.size())
        return RestoreResult::kOtherDevice;
    if (reader) ReadFingerprint(*reader, now, saved.firstRead, saved.lastRead);
    bool compared = false;
    if (saved.firstRead && now.firstRead) {
        if (saved.first != now.first) return RestoreResult::kOtherDevice;
        compared = true;
    }
    if (saved.lastRead && now.lastRead) {
        if (saved.last != now.last) return RestoreResult::kOtherDevice;
        compared = true;
    }
    // The same file and size, and nothing that tells another image put in its place (its inode number
    // given again) or a disk of the same size.
    return compared ? RestoreResult::kRestored : RestoreResult::kCannotTell;
}

RestoreResult CheckSavedScan(const ScanInput& input, uint64_t alignedStart, uint64_t alignedEnd,
                             const std::wstring& path, std::optional<ScannedIdentity>& scanned,
                             DiskReader* reader, ScanProgressSnapshot* snapshot) {
    std::wstring folder, name;
    SplitProgressPath(path, folder, name);
    if (!IsPlainFileName(name)) return RestoreResult::kBadName;

    // The data file holds neither the exact first sector nor the mode of its scan: the index does.
    std::vector<ScanProgressIndexItem> listed;
    bool noAnswer = false;
    if (!ReadScanProgressIndexFile(folder, kScanProgressIndexName, listed, &noAnswer))
        return noAnswer ? RestoreResult::kNoAnswer : RestoreResult::kNotIndexed;
    auto entry = std::find_if(listed.begin(), listed.end(),
                              [&](const ScanProgressIndexItem& item) { return item.m_strSaveFile == name; });
    if (entry == listed.end()) return RestoreResult::kNotIndexed;
    // Read whole: what was scanned is recorded behind the lists.
    ScanProgressSnapshot whole;
    ScanProgressSnapshot& saved = snapshot ? *snapshot : whole;
    if (!ReadScanProgressDataFile(folder, name, saved, input.m_nStartSector, &noAnswer))
        return noAnswer ? RestoreResult::kNoAnswer : RestoreResult::kUnreadable;
    // What was scanned, however it is named now; a file saved before that was recorded names it.
    if (saved.identity) {
        const RestoreResult same =
            scanned ? MatchScanned(*saved.identity, *scanned, reader) : RestoreResult::kOtherDevice;
        if (same != RestoreResult::kRestored) return same;
    } else if (entry->m_nDiskNumber != ParseDiskNumber(input.m_strDiskSymlink) ||
               saved.header != DeviceHeader(input)) {
        return RestoreResult::kOtherDevice;
    }
    const uint64_t blocks = alignedEnd >= alignedStart ? (alignedEnd - alignedStart) / kBlockSectors + 1 : 0;
    if (entry->m_nStartSector != input.m_nStartSector ||
        entry->m_nEndSector != input.m_nStartSector + input.m_nSectorCount ||
        saved.regionStart != alignedStart || saved.regionEnd != alignedEnd ||
        saved.blockStates.size() != blocks)
        return RestoreResult::kOtherRegion;
    if (entry->m_nScanMode != input.m_nScanMode || entry->m_nTargetKind != input.m_nTargetKind)
        return RestoreResult::kOtherMode;
    for (uint32_t state : saved.blockStates)
        if (state > ScanRegionMap::kDone) return RestoreResult::kUnreadable;
    // The reader walks on from the cursor block by block.
    if (saved.cursor <= alignedEnd)
        saved.cursor = alignedStart + (saved.cursor - alignedStart) / kBlockSectors * kBlockSectors;
    return RestoreResult::kRestored;
}

ScanStateRefs::ScanStateRefs(DiskRecoveryEngine& e)
    : engine(e),
      input(e.Input()),
      output(e.Output()),
      itemTable(e.ItemTable()),
      regionMap(e.RegionMap()),
      reader(e.Reader()),
      detector(e.StructureDetector()),
      videoScanner(e.VideoPieceScanner()) {}

ScanProgressSnapshot ScanStateRefs::TakeSnapshot() const {
    ScanProgressSnapshot snapshot;
    snapshot.header = DeviceHeader(input);
    snapshot.identity = engine.Scanned();
    uint64_t cursor, start, end;
    regionMap.GetState(snapshot.blockStates, cursor, start, end);
    std::vector<uint32_t>& states = snapshot.blockStates;
    bool rolledBack = false;
    uint64_t rollback = 0;
    if (engine.IsScanComplete()) {
        // Every block was read and analysed, also those a free-space scan did not need to read.
        std::fill(states.begin(), states.end(), uint32_t(ScanRegionMap::kDone));
    } else if (engine.IsStopped() && cursor > start) {
        rollback = cursor - start > kStopRollbackBlocks * kBlockSectors
                       ? cursor - kStopRollbackBlocks * kBlockSectors
                       : start;
        rollback = std::max(BlockOf(rollback), start);
        for (uint64_t lba = rollback; lba < cursor && lba <= end; lba += kBlockSectors) {
            const uint64_t index = (lba - start) / kBlockSectors;
            if (index < states.size()) states[index] = ScanRegionMap::kPending;
        }
        cursor = rollback;
        rolledBack = true;
    }
    ReleaseTakenBlocks(states, start, cursor);
    snapshot.cursor = cursor;
    snapshot.regionStart = start;
    snapshot.regionEnd = end;

    std::vector<ScanItem> all;
    itemTable.CollectAll(all);
    const uint64_t first = input.m_nStartSector;
    const bool bounded = input.m_nSectorCount != 0;
    const uint64_t last = RegionEndLba(first, input.m_nSectorCount) - 1;
    const auto saved = [&](const ScanItem& item) {
        if (rolledBack && item.lba >= rollback) return false;
        if (bounded) {
            if (item.lba < first || item.lba > last) return false;
            // A boot sector on the last sector of the range is the backup of a volume that ends there.
            if (item.kind == kItemStructure && item.code == kStructNtfsBoot && item.lba == last) return false;
        }
        return true;
    };
    // Filtered in place: a saved scan may hold millions of items.
    size_t kept = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        ScanItem& item = all[i];
        if (!saved(item)) continue;
        if (item.kind == kItemVideoPiece)
            snapshot.videoPieces.push_back(std::move(item));
        else if (kept++ != i)
            all[kept - 1] = std::move(item);
    }
    all.resize(kept);
    snapshot.items = std::move(all);
    if (videoScanner)
        for (const ScanItem& piece : videoScanner->Pieces())
            if (saved(piece)) snapshot.videoPieces.push_back(piece);
    snapshot.videoFiles = engine.RebuiltVideoFiles().Get();
    if (detector) {
        snapshot.indxEntries = detector->IndxEntries();
        // The cut entries of the blocks that a resume reads again are found again there.
        for (const IndxCutEntry& cut : detector->IndxCuts()) {
            const uint64_t block = BlockOf(cut.recordLba);
            const uint64_t index = block >= start ? (block - start) / kBlockSectors : states.size();
            if (index < states.size() && states[index] == ScanRegionMap::kDone)
                snapshot.indxCuts.push_back(cut);
        }
    }
    for (const DiskReader::UnreadableRun& run : reader.UnreadableRuns())
        snapshot.unreadable.push_back({run.first, run.count, run.failed});
    return snapshot;
}

bool ScanStateRefs::Save(const ProgressFolder& folder, const std::wstring& dataFileName,
                         const std::wstring& indexFileName, std::wstring* savedName) const {
    if (!folder.Named() || !IsPlainFileName(dataFileName) || !IsPlainFileName(indexFileName)) return false;
    // Two saves of one second never share a file: the second one takes a name of its own.
    const std::wstring name = CreateNewProgressFile(folder, dataFileName);
    if (name.empty()) return false;
    if (WriteScanProgressDataFile(folder, name, TakeSnapshot(), input.m_nStartSector) &&
        UpsertScanProgressIndexItem(folder, indexFileName, MakeScanProgressIndexItem(input, name))) {
        if (savedName) *savedName = name;
        return true;
    }
    // A data file the index does not list could never be resumed from: it does not stay.
    unlinkat(folder.fd, folder.FileOf(name).c_str(), 0);
    return false;
}

void ScanStateRefs::RestoreScanProgress() {
    if (input.m_strLoadScanSave.empty()) return;
    {
        ScanProgressSnapshot saved;
        std::optional<ScannedIdentity> scanned = engine.Scanned();
        const RestoreResult result = CheckSavedScan(input, regionMap.AlignedStart(), regionMap.AlignedEnd(),
                                                    input.m_strLoadScanSave, scanned, &reader, &saved);
        // Told before anything restored shows: whoever sees the restored progress may ask at once whether
        // the scan goes on from the save.
        engine.SetRestoreOutcome(result);
        if (result == RestoreResult::kRestored) {
            ReleaseTakenBlocks(saved.blockStates, saved.regionStart, saved.cursor);
            regionMap.SetState(saved.blockStates, saved.cursor, saved.regionStart, saved.regionEnd);
            // The MOV/MP4 fragment scanner keeps its pieces in a list of its own.
            if (videoScanner) {
                RestoreBlockItems(saved.items, {});
                videoScanner->RestorePieces(std::move(saved.videoPieces));
                // The videos of a scan saved after its rebuild are filed as they were rebuilt; a save
                // with blocks still to read is rebuilt again with what they add.
                const bool read = std::all_of(saved.blockStates.begin(), saved.blockStates.end(),
                                              [](uint32_t state) { return state == ScanRegionMap::kDone; });
                if (saved.videoFiles && read) engine.RebuiltVideoFiles().Set(std::move(*saved.videoFiles));
            } else {
                RestoreBlockItems(saved.items, saved.videoPieces);
            }
            if (detector) {
                detector->IndxEntries() = std::move(saved.indxEntries);
                detector->RestoreIndxCuts(std::move(saved.indxCuts));
            }
            // What the saved scan could not read stays unread: the sectors the device failed are not asked
            // again, and those it did not answer for count where their blocks are not read again.
            for (const ScanProgressSnapshot::UnreadRun& run : saved.unreadable) {
                const uint64_t block = BlockOf(run.first);
                const bool passDone =
                    block >= saved.regionStart && block <= saved.regionEnd &&
                    saved.blockStates[(block - saved.regionStart) / kBlockSectors] == ScanRegionMap::kDone;
                if (run.failed || passDone) reader.AddUnreadable(run.first, run.count, run.failed);
            }
            // A free-space scan counts only the blocks it reads.
            uint64_t done = regionMap.CountDoneSectors();
            const uint64_t total = output.totalSectors.load();
            if (total != 0) done = std::min(done, total);
            output.analysedSectors.store(done);
        }
    }

    if (!engine.WaitWhilePaused()) return;
    std::vector<ScanItem> all;
    itemTable.CollectAll(all);
    if (all.empty()) return;
    // In the order the scan met them: the volumes whose boot sectors it found were open before the files
    // found by signature inside them, which a volume's own files keep out of the results; the NTFS
    // volumes rebuilt from MFT records came only after the sector scan.
    ReopenFoundVolumes(all);
    RefileCarvedItems(all);
    if (engine.WaitWhilePaused()) RebuildRestoredNtfsVolumes(all);
}

void ScanStateRefs::RestoreBlockItems(const std::vector<ScanItem>& items,
                                      const std::vector<ScanItem>& pieces) {
    std::map<uint64_t, std::vector<ScanItem>> blocks;
    for (const ScanItem& item : items) blocks[BlockOf(item.lba)].push_back(item);
    for (const ScanItem& piece : pieces) blocks[BlockOf(piece.lba)].push_back(piece);
    for (auto& [block, list] : blocks) {
        // In LBA order as the analyser keeps a block; equal LBAs in saved order, pieces last.
        std::stable_sort(list.begin(), list.end(),
                         [](const ScanItem& a, const ScanItem& b) { return a.lba < b.lba; });
        itemTable.SetBlockItems(block, std::move(list));
    }
}

void ScanStateRefs::RefileCarvedItems(const std::vector<ScanItem>& items) {
    SignatureResults& signatures = engine.Signatures();
    if (!signatures.Partition() || !engine.WaitWhilePaused()) return;
    std::map<uint64_t, std::vector<ScanItem>> blocks;
    std::set<uint64_t> seen;
    for (const ScanItem& item : items) {
        if (!engine.WaitWhilePaused()) return;
        if (item.kind != kItemCarvedFile) continue;
        const uint64_t block = BlockOf(item.lba);
        if (!seen.insert(block).second) continue;
        std::vector<ScanItem> list;
        if (itemTable.GetBlockItems(block, list)) blocks.emplace(block, std::move(list));
    }
    for (const auto& [block, list] : blocks) {
        if (!engine.WaitWhilePaused()) return;
        signatures.AddBlockScanItems(block, list);
    }
}

// The volumes whose boot sectors the restored items hold are opened as the structure detector opened
// them during the saved scan: not a second time where a published volume starts, not from the backup
// copy of a published volume's boot sector, only when the boot sector describes a volume, and no more
// than the detector would open.
void ScanStateRefs::ReopenFoundVolumes(const std::vector<ScanItem>& items) {
    // As the detector tells them: the partition of files found by signature starts nowhere, so a volume
    // formatted across the whole disk, whose boot sector is the disk's first sector, is opened too.
    std::set<uint64_t> starts;
    for (const auto& part : *output.Partitions())
        if (part && part->kind != kPartSignature) starts.insert(part->originLba);
    if (!reader.IsOpen()) return;

    uint32_t opened = 0;
    uint64_t tableBytes = 0;
    for (const ScanItem& item : items) {
        if (!engine.WaitWhilePaused()) return;
        if (item.kind != kItemStructure || PartitionKindOfBootCode(StructureCode(item.code)) == kPartNone)
            continue;
        if (starts.count(item.lba) != 0) continue;
        const SectorCopy* sector = item.DetailAs<SectorCopy>();
        if (!sector || IsBackupOfPublishedVolume(*output.Partitions(), item.lba, sector->data(),
                                                 StructureCode(item.code)))
            continue;
        // The copy of a boot sector whose volume's first sector could not be read opens that volume.
        const uint64_t start = VolumeStartOfBootSector(&reader, item.lba, sector->data());
        if (!starts.insert(start).second) continue;
        uint64_t bytes = 0;
        if (opened >= RawStructureDetector::kMaxVolumesOpened ||
            !IsPlausibleVolumeBootSector(StructureCode(item.code), sector->data(), start,
                                         reader.LastReadableSector(), bytes) ||
            bytes > RawStructureDetector::kMaxTableBytesOpened - tableBytes)
            continue;
        ++opened;
        tableBytes += bytes;
        // A volume the partition table still lists is the live volume it is, as the scan opened it.
        // NTFS's copy is its volume's last sector: the volume's length is known from where it lies.
        const bool ntfsCopy = item.code == kStructNtfsBoot && start != item.lba;
        const uint64_t sectorCount = ntfsCopy ? item.lba - start + 1 : 0;
        if (!engine.Enumerator().OpenNotedVolume(start, sectorCount))
            engine.Enumerator().AddPartitionAt(&reader, start, sectorCount, false, {});
    }
}

void ScanStateRefs::RebuildRestoredNtfsVolumes(const std::vector<ScanItem>& items) {
    if (!reader.IsOpen()) return;
    uint32_t known = 0;
    for (const auto& part : *output.Partitions())
        if (part && (part->listed || part->fileCount > 0)) ++known;
    std::vector<std::unique_ptr<PartInfo>> volumes;
    RebuildNtfsVolumes(&reader, items, volumes, known, FileSystemFormatReaders());
    for (auto& volume : volumes) {
        if (!volume) continue;
        volume->devicePath = input.m_strDiskSymlink;
        volume->liveOnlyTimeRange = 1;
        volume->displayName = MakeNextDeletedPartitionName(*output.Partitions());
        const std::shared_ptr<PartInfo> part(std::move(volume));
        output.AddPartition(part);
        output.foundFiles.fetch_add(part->fileCount.load());
        engine.KeepRestoredVolume(part);
    }
}

}  // namespace belkor
