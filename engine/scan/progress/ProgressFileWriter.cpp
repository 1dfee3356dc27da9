// A stored item: u8 stored code, u8 status, u64 LBA minus the item base (0 when below it), u64 size,
// then the detail block of its stored code:
//
//   0 to 177            carved file: u8 1 and the 280 bytes of its _FILE_CREATE_INFO, or u8 0
//   200                 ftyp piece: u64 the size again
//   201 (status 4)      moov piece: 60 bytes of MoovPieceRecord (u64 offset*, u32 atom size, u32
//                       PackedTime, u32 coding, u32 NAL length size, 24 bytes, u32 walk value, 8 bytes of
//                       no meaning), then its blob list
//   202 (status 4)      mdat piece: u64 offset*, u64 atom size
//   203 to 206 (st. 4)  marker lists: a blob list (u32 0 when the piece has none)
//   209 (status 4)      NAL unit lengths: a blob list, as the marker lists
//   207, 208            MPEG-TS fragment: its 68 bytes, the u64 sectors at 4 and 40 rebased
//   221 222 223 226 227 230   sector copies of partition tables and boot sectors: 512 bytes (required)
//   224                 MFT record: 53-byte MftRecordBrief, the name units, the mapping pairs (required)
//   225                 INDX record: u32 the directory's MFT record number
//   229                 FAT directory sector: 28 bytes of FatDirSectorInfo (required)
//   231                 exFAT directory sector: 352 bytes of ExfatDirSectorInfo (required)
//   others              nothing
//
// (*) byte offsets are stored minus 512 × the item base, 0 when below. Sector values are stored minus
// the item base. A blob list is u32 C and C blobs of u32 M, M u32 values and 5 bytes (the low bytes
// of the first values). "Required": an item without its record makes the write fail; moov and mdat
// pieces of status 4 and MPEG-TS fragments always carry theirs, so they are required too.

#include "scan/progress/ProgressFileWriter.h"

#include <belkor/FileTypes.h>

#include <limits>

#include "core/CarvedFileInfo.h"
#include "core/VideoPieceRecords.h"
#include "encoding/TextCodec.h"
#include "fs/DirSectorTests.h"

namespace belkor {

namespace {

constexpr uint8_t kFirstVideoCode = 200;
constexpr uint8_t kFirstStructureCode = 220;

uint64_t RebaseSector(uint64_t lba, uint64_t base) {
    return lba >= base ? lba - base : 0;
}

uint64_t RebaseBytes(uint64_t offset, uint64_t base) {
    if (base > std::numeric_limits<uint64_t>::max() / 512) return 0;
    return RebaseSector(offset, base * 512);
}

bool WriteCreateInfo(ProgressFileOut& out, const _FILE_CREATE_INFO& info) {
    uint8_t bytes[sizeof(_FILE_CREATE_INFO)];
    const char16_t* units = info.Author;  // the four fields follow one another without padding
    for (size_t i = 0; i < sizeof(_FILE_CREATE_INFO) / 2; ++i) {
        bytes[2 * i] = uint8_t(units[i]);
        bytes[2 * i + 1] = uint8_t(units[i] >> 8);
    }
    return out.Bytes(bytes, sizeof bytes);
}

bool WriteMoov(ProgressFileOut& out, const MoovPieceRecord& moov, uint64_t base) {
    return out.U64(RebaseBytes(moov.offset, base)) && out.U32(moov.atomSize) && out.U32(moov.created) &&
           out.U32(moov.coding) && out.U32(moov.nalLengthBytes) &&
           out.Bytes(moov.reserved.data(), moov.reserved.size()) && out.U32(moov.walkValue) && out.Zeros(8) &&
           WriteCountedU32BlobList(out, moov.sampleTables.get());
}

bool WriteMts(ProgressFileOut& out, const MtsFragmentRecord& record, uint64_t base) {
    MtsFragmentRecord stored = record;
    stored.SetFirstSector(RebaseSector(record.FirstSector(), base));
    stored.SetEndSector(RebaseSector(record.EndSector(), base));
    return out.Bytes(stored.bytes.data(), stored.bytes.size());
}

bool WriteMftBrief(ProgressFileOut& out, const MftRecordBrief& brief) {
    const uint16_t nameUnits = brief.NameLength();
    const uint16_t pairBytes = brief.MappingPairsLength();
    if (!(out.U32(brief.recordNumber) && out.U32(brief.parentRecordNumber) && out.U32(brief.created) &&
          out.U32(brief.modified) && out.Zeros(16) && out.U16(nameUnits) && out.U16(pairBytes) &&
          out.U64(brief.dataSize) && out.U64(brief.allocatedSize) && out.U8(brief.flags)))
        return false;
    for (uint16_t i = 0; i < nameUnits; ++i)
        if (!out.U16(brief.name[i])) return false;
    return pairBytes == 0 || out.Bytes(brief.mappingPairs.data(), pairBytes);
}

bool WriteFatDirInfo(ProgressFileOut& out, const FatDirSectorInfo& info) {
    return out.U32(info.kind) && out.U32(info.time.value) && out.U32(info.dotCluster) &&
           out.U32(info.dotDotCluster) && out.U32(info.minCluster) && out.U32(info.maxCluster) &&
           out.U8(info.shortCount) && out.U8(info.longNameCount) && out.U8(info.directoryCount) &&
           out.U8(info.reserved);
}

bool WriteExfatDirInfo(ProgressFileOut& out, const ExfatDirSectorInfo& info) {
    return out.U32(info.kind) && out.U32(info.lbaLow) && out.U32(info.lbaHigh) &&
           out.U32(info.sectorsCovered) && out.U32(info.earliestCreated) && out.U32(info.minCluster) &&
           out.U32(info.maxCluster) && out.U32(info.directorySize) && out.U32(info.directorySizeCount) &&
           out.Bytes(info.reserved, sizeof info.reserved);
}

bool IsSectorCopyCode(uint8_t stored) {
    if (stored < kFirstStructureCode) return false;
    switch (uint32_t(stored - kFirstStructureCode)) {
        case kStructMbr:
        case kStructPartitionTable:
        case kStructNtfsBoot:
        case kStructFat16Boot:
        case kStructFat32Boot:
        case kStructExfatBoot:
            return true;
        default:
            return false;
    }
}

bool WriteDetail(ProgressFileOut& out, const ScanItem& item, uint8_t stored, uint64_t base) {
    if (stored < 178) {
        const auto info = CarvedInfoOf(item);
        if (!out.U8(info ? 1 : 0)) return false;
        return !info || WriteCreateInfo(out, info->Record());
    }
    if (IsSectorCopyCode(stored)) {
        const auto* copy = item.DetailAs<SectorCopy>();
        return copy && out.Bytes(copy->data(), copy->size());
    }
    const bool complete = item.status == kParseComplete;
    switch (stored) {
        case kFirstVideoCode + kVideoFtyp - 1:
            return out.U64(item.size);
        case kFirstVideoCode + kVideoMoov - 1: {
            if (!complete) return true;
            const auto* moov = item.DetailAs<MoovPieceRecord>();
            return moov && WriteMoov(out, *moov, base);
        }
        case kFirstVideoCode + kVideoMdat - 1: {
            if (!complete) return true;
            const auto* mdat = item.DetailAs<MdatPieceRecord>();
            return mdat && out.U64(RebaseBytes(mdat->offset, base)) && out.U64(mdat->atomSize);
        }
        case kFirstVideoCode + kVideoMarkersFirst - 1:
        case kFirstVideoCode + kVideoMarkersFirst:
        case kFirstVideoCode + kVideoMarkersFirst + 1:
        case kFirstVideoCode + kVideoMarkersLast - 1:
        case kFirstVideoCode + kVideoNalUnits - 1:
            return !complete ||
                   WriteCountedU32BlobList(out, dynamic_cast<const CountedU32BlobList*>(item.detail.get()));
        case kFirstVideoCode + kVideoMtsFragment - 1:
        case kFirstVideoCode + kVideoMtsFragmentEnd - 1: {
            const auto* mts = item.DetailAs<MtsFragmentRecord>();
            return mts && WriteMts(out, *mts, base);
        }
        case kFirstStructureCode + kStructMftRecord: {
            const auto* brief = item.DetailAs<MftRecordBrief>();
            return brief && WriteMftBrief(out, *brief);
        }
        case kFirstStructureCode + kStructIndxRecord:
            return out.U32(uint32_t(item.value));
        case kFirstStructureCode + kStructFatDirSector: {
            const auto* info = item.DetailAs<FatDirSectorInfo>();
            return info && WriteFatDirInfo(out, *info);
        }
        case kFirstStructureCode + kStructExfatDir: {
            const auto* info = item.DetailAs<ExfatDirSectorInfo>();
            return info && WriteExfatDirInfo(out, *info);
        }
        default:
            return true;
    }
}

}  // namespace

uint8_t EncodeStoredItemCode(uint32_t kind, uint32_t code) {
    switch (kind) {
        case kItemCarvedFile:
            return uint8_t(code);
        case kItemVideoPiece:
            return uint8_t(code + kFirstVideoCode - 1);
        case kItemStructure:
            return uint8_t(code + kFirstStructureCode);
        default:
            return 0;
    }
}

void DecodeStoredItemCode(uint8_t stored, uint32_t& kind, uint32_t& code) {
    if (stored < 178) {
        kind = kItemCarvedFile;
        code = stored;
    } else if (stored >= kFirstVideoCode && stored < kFirstStructureCode) {
        kind = kItemVideoPiece;
        code = uint32_t(stored) - (kFirstVideoCode - 1);
    } else {
        kind = kItemStructure;
        code = uint32_t(stored) - kFirstStructureCode;  // 178 to 199 wrap to codes above 0xFFFFFF00
    }
}

bool IsStorableScanItem(const ScanItem& item) {
    if (item.kind > kItemStructure) return true;  // stored as code 0, read back as a carved file
    uint32_t kind, code;
    DecodeStoredItemCode(EncodeStoredItemCode(item.kind, item.code), kind, code);
    return kind == item.kind && code == item.code;
}

bool WriteScanItem(ProgressFileOut& out, const ScanItem& item, uint64_t itemBase) {
    const uint8_t stored = EncodeStoredItemCode(item.kind, item.code);
    if (!(out.U8(stored) && out.U8(item.status) && out.U64(RebaseSector(item.lba, itemBase)) &&
          out.U64(item.size)))
        return false;
    return WriteDetail(out, item, stored, itemBase) && out.Good();
}

bool WriteScanItemList(ProgressFileOut& out, const std::vector<ScanItem>& items, uint64_t itemBase) {
    uint64_t count = 0;
    for (const ScanItem& item : items) count += IsStorableScanItem(item) ? 1 : 0;
    if (count > std::numeric_limits<uint32_t>::max() || !out.U32(uint32_t(count))) return false;
    for (const ScanItem& item : items)
        if (IsStorableScanItem(item) && !WriteScanItem(out, item, itemBase)) return false;
    return true;
}

bool WriteCountedU32BlobList(ProgressFileOut& out, const CountedU32BlobList* list) {
    const size_t count = list ? list->blobs.size() : 0;
    if (count > std::numeric_limits<uint32_t>::max() || !out.U32(uint32_t(count))) return false;
    for (size_t i = 0; i < count; ++i) {
        const CountedU32Blob* blob = list->blobs[i].get();
        const size_t values = blob ? blob->values.size() : 0;
        if (values > std::numeric_limits<uint32_t>::max() / 4 || !out.U32(uint32_t(values))) return false;
        for (size_t v = 0; v < values; ++v)
            if (!out.U32(blob->values[v])) return false;
        if (blob ? !out.Bytes(blob->tail.data(), blob->tail.size()) : !out.Zeros(5)) return false;
    }
    return true;
}

bool WriteIndxFileEntryList(ProgressFileOut& out, const std::vector<IndxFileEntry>& entries) {
    if (entries.size() > std::numeric_limits<uint32_t>::max() || !out.U32(uint32_t(entries.size())))
        return false;
    for (const IndxFileEntry& e : entries) {
        const std::u16string name = WideToUtf16(e.name);
        if (name.size() > std::numeric_limits<uint32_t>::max() / 2) return false;
        if (!(out.U32(e.recordNumber) && out.U32(e.parentRecordNumber) && out.Zeros(24) &&
              out.U64(e.dataStartLba) && out.U64(e.size) && out.U32(e.created) && out.U32(e.modified) &&
              out.Zeros(24) && out.U8(uint8_t(e.typeId)) && out.U8(8) && out.U8(0) &&
              out.U32(uint32_t(name.size() * 2))))
            return false;
        for (char16_t unit : name)
            if (!out.U16(unit)) return false;
    }
    return true;
}

namespace {

// The bytes WriteCountedU32BlobList writes for the list.
uint64_t BlobListBytes(const CountedU32BlobList* list) {
    uint64_t bytes = 4;
    if (list)
        for (const auto& blob : list->blobs) bytes += 4 + 4 * uint64_t(blob ? blob->values.size() : 0) + 5;
    return bytes;
}

bool IsAtomHeaderList(const ScanItem& piece) {
    return piece.kind == kItemVideoPiece && piece.code == kVideoAtomHeaders && piece.status == kParseComplete;
}

// Written only when a piece holds a list: a file of pieces without one stays as files were before.
bool WriteAtomHeaderSection(ProgressFileOut& out, const std::vector<ScanItem>& pieces) {
    uint64_t count = 0, bytes = 4;
    bool lists = false;
    for (const ScanItem& piece : pieces) {
        if (!IsAtomHeaderList(piece)) continue;
        ++count;
        const auto* list = dynamic_cast<const CountedU32BlobList*>(piece.detail.get());
        lists |= list != nullptr;
        bytes += BlobListBytes(list);
    }
    if (!lists) return true;
    if (count > std::numeric_limits<uint32_t>::max() ||
        !(out.U32(kProgressAtomHeadersSection) && out.U64(bytes) && out.U32(uint32_t(count))))
        return false;
    for (const ScanItem& piece : pieces)
        if (IsAtomHeaderList(piece) &&
            !WriteCountedU32BlobList(out, dynamic_cast<const CountedU32BlobList*>(piece.detail.get())))
            return false;
    return true;
}

bool WriteVideoFilesSection(ProgressFileOut& out, const std::vector<RebuiltVideoFile>& files,
                            uint64_t itemBase) {
    uint64_t bytes = 4;
    for (const RebuiltVideoFile& file : files) {
        if (file.runs.size() > std::numeric_limits<uint32_t>::max()) return false;
        bytes +=
            1 + 4 + 2 * uint64_t(Utf16UnitCount(file.name)) + 8 + 4 + 4 + 16 * uint64_t(file.runs.size());
    }
    if (files.size() > std::numeric_limits<uint32_t>::max() ||
        !(out.U32(kProgressVideoFilesSection) && out.U64(bytes) && out.U32(uint32_t(files.size()))))
        return false;
    for (const RebuiltVideoFile& file : files) {
        if (!(out.U8(file.mp4 ? 1 : 0) && out.String(file.name) && out.U64(file.size) && out.U32(file.time) &&
              out.U32(uint32_t(file.runs.size()))))
            return false;
        for (const ExtentRun& run : file.runs)
            if (!(out.U64(run.IsSparse() ? ExtentRun::kSparse : RebaseSector(run.lba, itemBase)) &&
                  out.U64(run.sectors)))
                return false;
    }
    return true;
}

bool WriteScannedIdentitySection(ProgressFileOut& out, const ScannedIdentity& identity) {
    if (identity.first.size() != identity.last.size() ||
        identity.first.size() > std::numeric_limits<uint32_t>::max())
        return false;
    // Behind the two parts, which of them could not be read: bit 0 the first, bit 1 the last. (A section
    // without that byte was written with both read.)
    const uint8_t unread = (identity.firstRead ? 0 : 1) | (identity.lastRead ? 0 : 2);
    const uint64_t bytes = 1 + 8 + 8 + 8 + 4 + 2 * uint64_t(identity.first.size()) + 1;
    return out.U32(kProgressScannedIdentitySection) && out.U64(bytes) && out.U8(identity.kind) &&
           out.U64(identity.device) && out.U64(identity.inode) && out.U64(identity.size) &&
           out.U32(uint32_t(identity.first.size())) &&
           out.Bytes(identity.first.data(), identity.first.size()) &&
           out.Bytes(identity.last.data(), identity.last.size()) && out.U8(unread);
}

bool WriteUnreadableSection(ProgressFileOut& out, const std::vector<ScanProgressSnapshot::UnreadRun>& runs,
                            const std::vector<IndxCutEntry>& cuts) {
    if (runs.empty() && cuts.empty()) return true;
    if (runs.size() > std::numeric_limits<uint32_t>::max() ||
        cuts.size() > std::numeric_limits<uint32_t>::max())
        return false;
    const uint64_t bytes =
        4 + 17 * uint64_t(runs.size()) + (cuts.empty() ? 0 : 4 + 16 * uint64_t(cuts.size()));
    if (!(out.U32(kProgressUnreadableSection) && out.U64(bytes) && out.U32(uint32_t(runs.size()))))
        return false;
    for (const ScanProgressSnapshot::UnreadRun& run : runs)
        if (!(out.U64(run.first) && out.U64(run.count) && out.U8(run.failed ? 1 : 0))) return false;
    if (cuts.empty()) return true;
    if (!out.U32(uint32_t(cuts.size()))) return false;
    for (const IndxCutEntry& cut : cuts)
        if (!(out.U64(cut.recordLba) && out.U32(cut.recordNumber) && out.U32(cut.parentRecordNumber)))
            return false;
    return true;
}

}  // namespace

bool WriteScanProgressDataFile(const ProgressFolder& folder, const std::wstring& name,
                               const ScanProgressSnapshot& snapshot, uint64_t itemBase) {
    if (!IsPlainFileName(name) || snapshot.blockStates.size() > std::numeric_limits<uint32_t>::max())
        return false;
    folder.Create();
    ProgressFileOut out(folder.fd, folder.FileOf(name));
    std::vector<uint8_t> states(snapshot.blockStates.size());
    for (size_t i = 0; i < states.size(); ++i) states[i] = uint8_t(snapshot.blockStates[i]);
    const uint64_t start = snapshot.regionStart;
    const bool written =
        out.Bytes(kProgressDataMagic, sizeof kProgressDataMagic) && out.String(snapshot.header) &&
        out.U32(uint32_t(states.size())) && out.Bytes(states.data(), states.size()) &&
        out.U64(RebaseSector(snapshot.cursor, start)) && out.U64(0) &&
        out.U64(RebaseSector(snapshot.regionEnd, start)) &&
        WriteScanItemList(out, snapshot.items, itemBase) &&
        WriteIndxFileEntryList(out, snapshot.indxEntries) &&
        WriteScanItemList(out, snapshot.videoPieces, itemBase) &&
        WriteAtomHeaderSection(out, snapshot.videoPieces) &&
        (!snapshot.videoFiles || WriteVideoFilesSection(out, *snapshot.videoFiles, itemBase)) &&
        WriteUnreadableSection(out, snapshot.unreadable, snapshot.indxCuts) &&
        (!snapshot.identity || WriteScannedIdentitySection(out, *snapshot.identity));
    return written && out.Commit();
}

}  // namespace belkor
