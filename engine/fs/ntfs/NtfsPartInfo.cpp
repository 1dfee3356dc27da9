#include "fs/ntfs/NtfsPartInfo.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/DiskReader.h"
#include "core/FileTypeTable.h"
#include "core/LittleEndian.h"
#include "fs/RecycleBin.h"
#include "fs/TreeRules.h"
#include "fs/ntfs/NtfsLogMerge.h"
#include "fs/ntfs/NtfsLogReplay.h"
#include "fs/ntfs/NtfsRecord.h"

namespace belkor {

namespace {

constexpr uint32_t kSector = DiskReader::kSectorSize;
// The MFT is read this many sectors at a time; 128 sectors (64 KiB) hold at least one record of any size.
constexpr uint32_t kWalkChunkSectors = 128;
// MFT records 0 to 10 are the volume's own files ($MFT ... $UpCase); they are kept but not shown.
constexpr uint32_t kLastSystemRecord = 10;
// Index blocks of runs shorter than this many clusters are remembered as structure sectors.
constexpr uint64_t kShortIndexRunClusters = 16;
// At most this many of them are remembered (about 160 MiB of set); a sector left out only shows as free.
constexpr size_t kMaxMetadataSectors = size_t{1} << 22;

inline bool Usable(DiskReader* reader) {
    return reader != nullptr && reader->IsOpen();
}

// Sectors the reader can deliver (from LBA 0); all ones when it does not know.
uint64_t DeviceSectors(DiskReader* reader) {
    const uint64_t last = reader->LastReadableSector();
    return last == ~uint64_t{0} ? last : last + 1;
}

// The compression unit a node of this record gets: 0 for data that is not compressed, the record's unit
// for LZNT1 data, kNtfsUnusableCompressionUnit for any other compression (another method, no unit).
uint8_t CompressionUnitOf(const NtfsFileRecord& record) {
    const uint16_t method = record.dataFlags & kNtfsDataCompressionMask;
    if (record.resident || method == 0) return 0;
    if (method != kNtfsDataLznt1 || record.compressionUnit == 0 ||
        record.compressionUnit == kNtfsUnusableCompressionUnit)
        return kNtfsUnusableCompressionUnit;
    return record.compressionUnit;
}

// Stores a node in the slot of its id, keeping the file count right when it replaces a live file.
void StoreNode(PartInfo& part, RFileNode&& node) {
    const RFileNode* old = part.nodes.At(node.id);
    const bool replacesLiveFile = old && old->IsFile() && old->inUse != 0;
    part.AddNode(std::move(node));
    if (replacesLiveFile && part.fileCount > 0) part.fileCount = part.fileCount - 1;
}

// Calls f(id, node) for every slot below `next` whose kind is not 0, page by page.
template <typename F>
void ForEachStored(const RFileNodeTable& nodes, uint32_t next, F f) {
    nodes.ForEachSlot(next, [&](uint32_t id, RFileNode& node) {
        if (node.kind != kNodeEmpty) f(id, node);
    });
}

}  // namespace

std::unique_ptr<NtfsPartInfo> NtfsPartInfo::Open(DiskReader* reader, uint64_t startLba,
                                                 const uint8_t* bootSector) {
    if (!reader) return nullptr;
    auto part = std::make_unique<NtfsPartInfo>();
    part->start = startLba;
    if (bootSector)
        std::memcpy(part->bootSector.data(), bootSector, part->bootSector.size());
    else if (!reader->ReadSectors(part->bootSector.data(), startLba, 1))
        return nullptr;

    NtfsBootInfo boot;
    if (!NtfsParseBootSector(part->bootSector.data(), startLba, boot)) return nullptr;
    part->mftMirrorLba = boot.mftMirrorLba;
    // NTFS numbers at most 2^32 - 1 clusters.
    const uint64_t clusterBytes = uint64_t(boot.sectorsPerCluster) * DiskReader::kSectorSize;
    part->SetCapacity(
        std::min<uint64_t>(boot.totalSectors, 0xFFFFFFFFull * clusterBytes / boot.bytesPerSector) *
            boot.bytesPerSector,
        *reader);
    if (!NtfsReadMftRuns(reader, boot, startLba, part->mftRuns)) return nullptr;

    part->metadataSectors.insert(startLba);
    if (boot.totalSectors != 0)
        part->metadataSectors.insert(startLba + boot.totalSectors);  // backup boot sector
    return part;
}

uint32_t NtfsPartInfo::ReadFileData(DiskReader* reader, const RFileNode* node, uint64_t offset,
                                    uint8_t* buffer, uint32_t length, uint32_t* unreadable) const {
    NtfsReadFailure failure;
    return ReadFileData(reader, node, offset, buffer, length, failure, unreadable);
}

uint32_t NtfsPartInfo::ReadFileData(DiskReader* reader, const RFileNode* node, uint64_t offset,
                                    uint8_t* buffer, uint32_t length, NtfsReadFailure& failure,
                                    uint32_t* unreadable) const {
    failure = NtfsReadFailure::kNone;
    if (unreadable) *unreadable = 0;
    if (!reader || !node || !buffer || length == 0 || offset >= node->size) return 0;
    // EFS data on disk is ciphertext: handing it out would be wrong bytes.
    if (node->encrypted) {
        failure = NtfsReadFailure::kEncrypted;
        return 0;
    }
    if (!node->resident) {
        const uint8_t unit = node->compressionUnit;
        if (unit == 0) return ReadRunData(reader, node, offset, buffer, length, unreadable);
        NtfsBootInfo boot;
        if (unit == kNtfsUnusableCompressionUnit || !NtfsParseBootSector(bootSector.data(), start, boot)) {
            failure = NtfsReadFailure::kUnsupportedCompression;
            return 0;
        }
        const auto runs = node->runs.Value();
        return NtfsReadCompressedStream(reader, {*runs, boot.sectorsPerCluster, unit, node->size}, offset,
                                        buffer, length, failure, unreadable);
    }

    auto copyOut = [&](const std::vector<uint8_t>& data) -> uint32_t {
        if (offset >= data.size()) return 0;
        const uint64_t n = std::min<uint64_t>(data.size() - offset, length);
        std::memcpy(buffer, data.data() + offset, n);
        return static_cast<uint32_t>(n);
    };

    const auto copy = node->residentData.Value();
    if (!copy->empty()) return copyOut(*copy);

    // No copy kept: read the node's MFT record again.
    const uint32_t record =
        node->recordNumber == RFileNode::kRecordIsId ? uint32_t(node->id) : uint32_t(node->recordNumber);
    NtfsBootInfo boot;
    if (!NtfsParseBootSector(bootSector.data(), start, boot)) return 0;
    NtfsFileRecord parsed;
    if (!NtfsReadMftRecord(reader, boot, start, mftRuns, record, parsed) || !parsed.resident) return 0;
    return copyOut(parsed.residentData);
}

bool NtfsPartInfo::IsInMftZone(uint64_t lba) const {
    for (const ExtentRun& run : mftRuns)
        if (!run.IsSparse() && lba >= run.lba && lba - run.lba < run.sectors) return true;
    return !mftRuns.empty() && mftMirrorLba != 0 && lba >= mftMirrorLba &&
           lba - mftMirrorLba < mftRuns.front().sectors;
}

bool NtfsPartInfo::IsSectorFree(uint64_t lba) const {
    return !IsInMftZone(lba) && !metadataSectors.count(lba);
}

void NtfsFillNode(const NtfsFileRecord& record, RFileNode& node, bool forceDeleted, bool copyResident) {
    node.id = record.recordNumber;
    node.parentId = record.parentRecordNumber;
    node.size = record.size;
    node.dataStart = record.dataStartLba;
    node.name = record.name;
    node.created = NtfsFileTimeToUnix(record.creationTime);
    node.modified = NtfsFileTimeToUnix(record.modificationTime);
    node.runs = record.dataRuns;
    node.resident = record.resident != 0 ? 1 : 0;
    if (copyResident) node.residentData = record.residentData;

    const bool inUse = (record.flags & 1) != 0 && !forceDeleted;
    const bool directory = (record.flags & 2) != 0;
    if (directory) {
        node.kind = inUse ? kNodeFolder : kNodeDeletedFolder;
    } else {
        node.typeId = FileTypeFromName(record.name);
        node.kind = inUse ? kNodeFile : kNodeDeletedFile;
    }

    const uint32_t a = record.fileAttributes;
    auto bit = [a](uint32_t mask) -> uint8_t { return (a & mask) != 0 ? 1 : 0; };
    node.readOnly = bit(0x1);
    node.hidden = bit(0x2);
    node.system = bit(0x4);
    node.archive = bit(0x20);
    node.device = bit(0x40);
    node.normal = bit(0x80);
    node.temporary = bit(0x100);
    node.sparse = bit(0x200);
    node.reparsePoint = bit(0x400);
    node.compressed = bit(0x800);
    node.offline = bit(0x1000);
    node.notContentIndexed = bit(0x2000);
    node.encrypted = bit(0x4000) | ((record.dataFlags & kNtfsDataEncrypted) != 0 ? 1 : 0);
    node.directory = directory ? 1 : 0;
    node.compressionUnit = CompressionUnitOf(record);
    node.withoutData = record.withoutData;
}

NtfsMftWalkResult NtfsPartInfo::WalkMft(DiskReader* reader, const NtfsBootInfo& boot,
                                        const ParseProgressFn& progress, bool deletedVolume,
                                        bool deletedOnly) {
    NtfsMftWalkResult result;
    if (!Usable(reader) || boot.fileRecordSize == 0 || boot.bytesPerSector == 0) return result;
    const uint32_t recordSize = boot.fileRecordSize;
    const uint32_t sectorsPerRecord = NtfsSectorsPerRecord(boot);
    if (recordSize < kNtfsMinFileRecordSize || sectorsPerRecord > kWalkChunkSectors ||
        recordSize > kWalkChunkSectors * kSector)
        return result;

    // No MFT holds more records than the device has room for, and the table stores ids up to kMaxId (the
    // last one is kept for the lost-path folder). A record number beyond either cannot be a record of
    // this MFT, and no more record slots are read than the device holds, whatever the runs claim.
    const uint64_t deviceSectors = DeviceSectors(reader);
    const uint64_t deviceRecords = deviceSectors / sectorsPerRecord;
    const uint64_t idLimit = std::min<uint64_t>(deviceRecords, RFileNodeTable::kMaxId);
    const uint64_t readBudget = idLimit;
    // Lowered to the MFT's own record count once record 0 tells its data size.
    uint64_t slotLimit = std::numeric_limits<uint64_t>::max();

    ParseProgress& counts = result.counts;
    std::vector<uint8_t> chunk(size_t{kWalkChunkSectors} * kSector);
    uint64_t slot = 0;  // position of the next record in the MFT's data

    // Turns one record slot into a node; false when the progress function asks to stop.
    auto takeRecord = [&](const uint8_t* bytes) -> bool {
        if (std::memcmp(bytes, "FILE", 4) != 0) return true;
        // An extension record holds attributes of the base record it names; it is no file of its own.
        if ((Le64(bytes + 32) & 0xFFFFFFFFFFFFull) != 0) return true;
        NtfsFileRecord record;
        const bool parsed = NtfsParseMftRecord(bytes, recordSize, start, boot.sectorsPerCluster, record);
        // A record that failed only for want of a name still holds everything else it carries (a failed
        // parse of any other kind leaves no attribute list).
        const bool hadAttributeList = record.hasAttributeList != 0;
        if (!parsed && !hadAttributeList) return true;
        const uint32_t number = record.recordNumber;
        if (parsed && slot == 0 && number == 0 && record.size > 0)
            slotLimit = record.size / recordSize + (record.size % recordSize != 0);
        if (number >= idLimit) return true;

        // When a file has many names or streams, its names may all have moved to extension records;
        // the attribute list says where they are.
        if (hadAttributeList)
            NtfsResolveAttributeList(reader, boot, start, mftRuns, sectorsPerRecord, record);
        if (record.name.empty()) return true;

        const bool inUse = (record.flags & 1) != 0 && !deletedVolume;
        if (record.flags & 2)
            ++(inUse ? counts.folders : counts.deletedFolders);
        else
            ++(inUse ? counts.files : counts.deletedFiles);

        if (number == 2 && !result.logFileRecord) result.logFileRecord = record;
        if (number == 6 && !result.bitmapRecord) result.bitmapRecord = record;

        // Short index-allocation runs are directory index blocks: remember the first sector of each of
        // their clusters as a structure sector (only sectors the device has).
        const uint64_t spc = boot.sectorsPerCluster;
        if (spc != 0) {
            for (const ExtentRun& run : record.indexAllocationRuns) {
                if (run.IsSparse() || run.sectors >= kShortIndexRunClusters * spc) continue;
                for (uint64_t k = 0; k < run.sectors / spc; ++k) {
                    const uint64_t lba = run.lba + k * spc;  // the decoder keeps run.lba + sectors in range
                    if (lba < deviceSectors && metadataSectors.size() < kMaxMetadataSectors)
                        metadataSectors.insert(lba);
                }
            }
        }

        RFileNode node;
        // A record whose names are all in extension records does not parse when it is read again, so
        // its resident data is kept with the node.
        NtfsFillNode(record, node, deletedVolume, !parsed);
        const std::wstring& name = record.name;
        if (!name.empty() && name[0] == L'$' && number <= kLastSystemRecord) {
            node.inUse = 0;
        } else if (IsRecycleBinName(name)) {
            node.extension.Set(std::make_shared<const RFileNodeRecycleName>(kNtfsRecycleBinShownName));
        }
        if (deletedOnly && node.kind == kNodeFile) node.inUse = 0;

        // A file whose data lay in extension records that could not be read has nothing to give back.
        const bool dataMissing =
            hadAttributeList && !record.resident && record.dataRuns.empty() && record.size > 0;
        if (!(node.IsFile() && dataMissing)) {
            StoreNode(*this, std::move(node));
            if (number == kNtfsRootId) rootId = kNtfsRootId;
        }
        return !progress || progress(counts) != 0;
    };

    // The MFT is one stream of records laid over its runs. Where clusters are smaller than records a
    // run may end inside a record: its first sectors are kept and the record is completed from the
    // start of the next run, whose own records begin after that piece.
    uint64_t read = 0;       // record slots read so far
    uint64_t streamPos = 0;  // sectors of the MFT's data before the current run
    std::vector<uint8_t> carry;
    auto takeSlot = [&](const uint8_t* bytes) -> bool {
        const bool goOn = takeRecord(bytes);
        ++slot, ++read;
        return goOn;
    };
    for (const ExtentRun& run : mftRuns) {
        if (slot >= slotLimit || read >= readBudget) break;
        const bool readable = !run.IsSparse() && run.lba < deviceSectors;
        const uint64_t skip = (sectorsPerRecord - streamPos % sectorsPerRecord) % sectorsPerRecord;
        if (skip != 0) {
            // The record cut by the previous run's end: complete it, or count it as lost.
            const bool whole =
                readable && skip <= run.sectors && carry.size() == (sectorsPerRecord - skip) * kSector;
            if (whole) {
                const size_t had = carry.size();
                carry.resize(size_t{sectorsPerRecord} * kSector);
                reader->ReadSectors(carry.data() + had, run.lba, static_cast<uint32_t>(skip));
            }
            if (whole ? !takeSlot(carry.data()) : (++slot, ++read, false)) {
                result.status = NtfsMftWalkResult::kStopped;
                return result;
            }
        }
        carry.clear();
        streamPos += run.sectors;
        if (skip >= run.sectors) continue;

        const uint64_t usable = run.sectors - skip;
        if (!readable) {  // nothing to read: the slots stay empty
            const uint64_t runRecords = usable / sectorsPerRecord;
            slot = runRecords > ~slot ? ~uint64_t{0} : slot + runRecords;
            continue;
        }
        for (uint64_t done = skip; done + sectorsPerRecord <= run.sectors; done += kWalkChunkSectors) {
            const uint32_t sectors =
                static_cast<uint32_t>(std::min<uint64_t>(kWalkChunkSectors, run.sectors - done));
            const uint32_t records = std::min(sectors / sectorsPerRecord, sectors * kSector / recordSize);
            if (records == 0) break;
            const uint64_t lba = run.lba + done;
            if (lba >= deviceSectors) {  // the rest of the run lies beyond the device
                const uint64_t rest = (run.sectors - done) / sectorsPerRecord;
                slot = rest > ~slot ? ~uint64_t{0} : slot + rest;
                break;
            }
            // A sector that cannot be read comes back as zeros, and zeros are no record: the records on
            // it are counted as lost, the others of the chunk are taken as they are.
            std::fill(chunk.begin(), chunk.end(), 0);
            UnreadSectors unread;
            reader->ReadSectors(chunk.data(), lba, sectors, &unread);
            for (uint32_t k = 0; k < records; ++k) {
                if (slot >= slotLimit || read >= readBudget) break;
                // The first records have a copy in the mirror, which stands in for a record that cannot be
                // read; only a record neither copy gives is lost. A record whose header was read loses
                // nothing to sectors past the bytes it uses.
                uint8_t* at = chunk.data() + size_t{k} * recordSize;
                const size_t from = size_t{k} * recordSize;
                const bool headerRead = unread.BytesIn(from, kSector) == 0;
                const uint32_t used = headerRead ? Le32(at + 24) : 0;
                const uint32_t holds = used != 0 && used <= recordSize ? used : recordSize;
                if (unread.Any() && unread.BytesIn(from, holds) != 0 &&
                    !(slot < kNtfsMirroredRecords && mftMirrorLba != 0 &&
                      reader->ReadSectors(at, mftMirrorLba + slot * sectorsPerRecord, sectorsPerRecord)))
                    unreadableRecords = unreadableRecords + 1;
                if (!takeSlot(at)) {
                    result.status = NtfsMftWalkResult::kStopped;
                    return result;
                }
            }
            if (slot >= slotLimit || read >= readBudget) break;
        }
        // The first sectors of a record that goes on in the next run.
        const uint64_t tail = usable % sectorsPerRecord;
        if (tail != 0 && run.sectors <= deviceSectors - run.lba) {
            carry.assign(size_t(tail) * kSector, 0);
            reader->ReadSectors(carry.data(), run.lba + run.sectors - tail, static_cast<uint32_t>(tail));
        }
    }

    if (progress) {
        ParseProgress last = counts;
        last.final = 1;
        progress(last);
    }
    result.status = NtfsMftWalkResult::kDone;
    return result;
}

bool NtfsPartInfo::BuildTree(DiskReader* reader, const ParseProgressFn& progress, bool deletedVolume,
                             bool deletedOnly) {
    if (!Usable(reader)) return false;
    NtfsBootInfo boot;
    if (!NtfsParseBootSector(bootSector.data(), start, boot)) return false;

    // Records 2 and 6 of the walk are what the log-file replay starts from.
    const NtfsMftWalkResult walk = WalkMft(reader, boot, progress, deletedVolume, deletedOnly);
    if (walk.status != NtfsMftWalkResult::kDone) return false;
    if (progress && progress(ParseProgress{}) == 0) return false;

    // Files and folders that only the journal still describes join the tree as deleted ones.
    std::vector<NtfsNodeMove> moves;
    if (walk.logFileRecord && !walk.logFileRecord->dataRuns.empty()) {
        const std::vector<ExtentRun> noRuns;
        std::vector<NtfsFileRecord> rebuilt;
        if (NtfsScanLogFile(reader, boot, start, walk.logFileRecord->dataRuns, walk.logFileRecord->size,
                            walk.bitmapRecord ? walk.bitmapRecord->dataRuns : noRuns, rebuilt))
            NtfsMergeLogRecords(*this, rebuilt, moves, deletedVolume);
    }

    NtfsPlaceRootAndOrphans(*this, deletedVolume);
    if (!moves.empty()) {
        NtfsApplyMoves(*this, moves);
        NtfsPlaceRootAndOrphans(*this, deletedVolume);
    }

    earliest = 0;
    latest = 0;
    UpdateTimeRange();
    ApplyRecycleBinNames(*this, reader, boot.bytesPerSector);
    BuildFileStartIndex();
    treeBuilt = 1;
    return true;
}

void NtfsPlaceRootAndOrphans(NtfsPartInfo& part, bool deletedVolume) {
    RFileNodeTable& nodes = part.nodes;

    // The root: record 5 when it is a live folder, else a folder made for it.
    const RFileNode* root = nodes.Find(kNtfsRootId);
    if (!root || !root->IsFolder()) {
        RFileNode made;
        made.id = kNtfsRootId;
        made.parentId = 0;
        made.kind = deletedVolume ? kNodeDeletedFolder : kNodeFolder;
        made.name = L"\\";
        StoreNode(part, std::move(made));
    }
    part.rootId = kNtfsRootId;

    // The lost-path folder takes the first id above the records and keeps it for later runs.
    uint32_t lost = part.lostFolderId;
    if (lost == 0) {
        lost = nodes.NextId();
        part.lostFolderId = lost;
    }
    if (!nodes.Find(lost)) {
        RFileNode made;
        made.id = lost;
        made.parentId = kNtfsRootId;
        made.kind = kNodeDeletedFolder;
        made.name = kLostPathFolderName;
        StoreNode(part, std::move(made));
    }
    const bool lostLive = nodes.Find(lost) != nullptr;
    const uint32_t orphanParent = lostLive ? lost : kNtfsRootId;  // the table had no slot left for it

    const uint32_t next = nodes.NextId();
    ForEachStored(nodes, next, [](uint32_t, RFileNode& node) { node.children.clear(); });
    ForEachStored(nodes, next, [&](uint32_t id, RFileNode& node) {
        if (id == kNtfsRootId || id == lost) return;
        const uint32_t parentId = node.parentId;
        RFileNode* parent = parentId == id ? nullptr : nodes.At(parentId);
        // A deleted folder keeps its deleted children: the parent's in-use flag is not looked at.
        if (!parent || !parent->IsFolder()) {
            node.parentId = orphanParent;
            parent = nodes.At(orphanParent);
        }
        parent->children.push_back(id);
    });
    if (lostLive) nodes.At(kNtfsRootId)->children.push_back(lost);

    // Deleted folders whose parent records were reused can form longer loops than a self-parent.
    BreakParentCycles(part);
}

bool NtfsReadAllocationBitmap(DiskReader* reader, uint64_t volumeStartLba, VolumeAllocationBitmap& bitmap) {
    if (!Usable(reader)) return false;
    std::array<uint8_t, kSector> sector{};
    if (!reader->ReadSectors(sector.data(), volumeStartLba, 1)) return false;
    NtfsBootInfo boot;
    if (!NtfsParseBootSector(sector.data(), volumeStartLba, boot)) return false;
    std::vector<ExtentRun> mftRuns;
    if (!NtfsReadMftRuns(reader, boot, volumeStartLba, mftRuns)) return false;

    NtfsFileRecord record;
    if (!NtfsReadMftRecord(reader, boot, volumeStartLba, mftRuns, 6, record)) return false;
    // A bitmap too fragmented for its record continues in extension records.
    if (record.hasAttributeList)
        NtfsResolveAttributeList(reader, boot, volumeStartLba, mftRuns, NtfsSectorsPerRecord(boot), record);
    if (record.dataRuns.empty() || record.size == 0) return false;

    // The volume's clusters, cut to what the device holds from the volume's start and to 32 bits.
    uint64_t volumeBytes;
    if (__builtin_mul_overflow(boot.totalSectors, uint64_t{boot.bytesPerSector}, &volumeBytes))
        volumeBytes = std::numeric_limits<uint64_t>::max();
    const uint64_t deviceSectors = DeviceSectors(reader);
    const uint64_t sectorsOnDevice = deviceSectors > volumeStartLba ? deviceSectors - volumeStartLba : 0;
    const uint64_t deviceBytes = sectorsOnDevice > std::numeric_limits<uint64_t>::max() / kSector
                                     ? std::numeric_limits<uint64_t>::max()
                                     : sectorsOnDevice * kSector;
    const uint64_t clusters = std::min<uint64_t>(std::min(volumeBytes, deviceBytes) / boot.bytesPerCluster,
                                                 std::numeric_limits<uint32_t>::max());
    if (clusters == 0) return false;
    const uint64_t bitmapBytes = (clusters + 7) / 8;

    // Only the bytes that describe those clusters are read; the rest of $Bitmap would be cut off anyway.
    std::vector<uint8_t> data;
    if (!NtfsReadAttributeData(reader, boot.bytesPerSector, record.dataRuns,
                               std::min(record.size, bitmapBytes), data, bitmapBytes))
        return false;

    bitmap.clusterCount = static_cast<uint32_t>(clusters);
    bitmap.firstLba = volumeStartLba;
    bitmap.sectorsPerCluster = boot.sectorsPerCluster;
    bitmap.bits.assign(static_cast<size_t>(bitmapBytes), 0);
    std::copy_n(data.begin(), std::min<size_t>(data.size(), bitmap.bits.size()), bitmap.bits.begin());
    return true;
}

}  // namespace belkor
