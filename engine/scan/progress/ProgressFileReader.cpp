/*
 * Rebuilds a ScanProgressSnapshot from a data file, strictly front to back: each field is read
 * where the one before it ended, so a wrong length misplaces everything after it and a failed step
 * ends the whole read. Counts are held against the bytes left before memory is reserved for them.
 * Stored positions become absolute by adding the current scan's start rounded down to a block,
 * item LBAs by adding its exact start. The sections come last because one of them fills in the
 * video pieces read earlier. After a false result the snapshot may be partly filled.
 */
#include "scan/progress/ProgressFileReader.h"

#include <belkor/FileTypes.h>

#include <cstring>
#include <limits>

#include "core/CarvedFileInfo.h"
#include "core/LittleEndian.h"
#include "core/VideoPieceRecords.h"
#include "encoding/TextCodec.h"
#include "fs/DirSectorTests.h"

namespace belkor {

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
// The fewest bytes one record of a list takes in the file: a count above the bytes left divided by
// these cannot be true.
constexpr uint64_t kStoredItemBytes = 18;
// 83 bytes of fixed fields, the skipped ones included, and the 4-byte length of the name; the name
// itself may be empty.
constexpr uint64_t kIndxEntryBytes = 83 + 4;
// A blob without values still takes its 4-byte count and the 5 bytes of its tail.
constexpr uint64_t kBlobBytes = 4 + 5;
// An INDX entry name of this many bytes or more is skipped and its entry dropped.
constexpr uint32_t kMaxIndxNameBytes = 520;
// What the raw structure detector ever keeps of an MFT record: a longer name or run list is damage.
constexpr uint16_t kMaxMftNameUnits = 255;
constexpr uint16_t kMaxMappingPairsBytes = 1023;

// Tests before adding, so that a damaged position fails the read instead of wrapping round to a
// low sector. On failure out keeps its old value.
bool AddBase(uint64_t stored, uint64_t base, uint64_t& out) {
    if (stored > kMaxU64 - base) return false;
    out = stored + base;
    return true;
}

// For positions stored in bytes while the base is in sectors: a base of 2048 adds 1,048,576. The
// first test keeps the multiplication from overflowing, AddBase the sum.
bool AddByteBase(uint64_t stored, uint64_t base, uint64_t& out) {
    if (base > kMaxU64 / 512) return false;
    return AddBase(stored, base * 512, out);
}

template <typename T>
void Attach(ScanItem& item, T value) {
    item.detail = std::make_shared<ScanItemDetailOf<T>>(std::move(value));
}

// A field without its terminator gets one in its last unit, so that no reader of the record runs
// past the field.
void TerminateField(char16_t* field, size_t units) {
    for (size_t i = 0; i < units; ++i)
        if (field[i] == 0) return;
    // A full field gives up its last unit: four units without a zero keep three. units must be at
    // least 1.
    field[units - 1] = 0;
}

bool ReadCreateInfo(ProgressFileIn& in, _FILE_CREATE_INFO& info) {
    uint8_t bytes[sizeof(_FILE_CREATE_INFO)];
    if (!in.Bytes(bytes, sizeof bytes)) return false;
    char16_t units[sizeof(_FILE_CREATE_INFO) / 2];
    // Units are put together from little-endian pairs, so the bytes 41 00 give 0x0041 whatever the
    // byte order of the machine.
    for (size_t i = 0; i < std::size(units); ++i) units[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    std::memcpy(&info, units, sizeof info);
    TerminateField(info.Author, std::size(info.Author));
    TerminateField(info.Modifier, std::size(info.Modifier));
    TerminateField(info.Text, std::size(info.Text));
    TerminateField(info.Date, std::size(info.Date));
    return true;
}

// The chain runs in file order and stops at the first failure. The atom's offset is a byte
// position and so takes the base times 512; the 8 skipped bytes have to be passed to reach the
// sample tables, which stay null when their list is empty.
bool ReadMoov(ProgressFileIn& in, MoovPieceRecord& moov, uint64_t base) {
    uint64_t offset;
    return in.U64(offset) && AddByteBase(offset, base, moov.offset) && in.U32(moov.atomSize) &&
           in.U32(moov.created) && in.U32(moov.coding) && in.U32(moov.nalLengthBytes) &&
           in.Bytes(moov.reserved.data(), moov.reserved.size()) && in.U32(moov.walkValue) && in.Skip(8) &&
           ReadCountedU32BlobList(in, moov.sampleTables);
}

// The record is stored as one block of bytes with its sector bounds inside. Both are rebased
// before either is written back, so a bound that overflows leaves the record with its stored
// values.
bool ReadMts(ProgressFileIn& in, MtsFragmentRecord& record, uint64_t base) {
    uint64_t first, end;
    if (!in.Bytes(record.bytes.data(), record.bytes.size()) || !AddBase(record.FirstSector(), base, first) ||
        !AddBase(record.EndSector(), base, end))
        return false;
    record.SetFirstSector(first);
    record.SetEndSector(end);
    return true;
}

// Both lengths stand ahead of the sizes and flags, while the name and the run list they measure
// come behind all the fixed fields, the name first.
bool ReadMftBrief(ProgressFileIn& in, MftRecordBrief& brief) {
    uint16_t nameUnits, pairBytes;
    if (!(in.U32(brief.recordNumber) && in.U32(brief.parentRecordNumber) && in.U32(brief.created) &&
          in.U32(brief.modified) && in.Skip(16) && in.U16(nameUnits) && in.U16(pairBytes) &&
          in.U64(brief.dataSize) && in.U64(brief.allocatedSize) && in.U8(brief.flags)))
        return false;
    // Has to come before the name is read: the buffer below holds 255 units, and a larger length
    // would write past its end.
    if (nameUnits > kMaxMftNameUnits || pairBytes > kMaxMappingPairsBytes) return false;
    uint8_t name[2 * kMaxMftNameUnits];
    if (!in.Bytes(name, 2 * size_t(nameUnits))) return false;
    brief.name.resize(nameUnits);
    for (uint16_t i = 0; i < nameUnits; ++i) brief.name[i] = char16_t(name[2 * i] | name[2 * i + 1] << 8);
    brief.mappingPairs.resize(pairBytes);
    return in.Bytes(brief.mappingPairs.data(), pairBytes);
}

bool ReadFatDirInfo(ProgressFileIn& in, FatDirSectorInfo& info) {
    return in.U32(info.kind) && in.U32(info.time.value) && in.U32(info.dotCluster) &&
           in.U32(info.dotDotCluster) && in.U32(info.minCluster) && in.U32(info.maxCluster) &&
           in.U8(info.shortCount) && in.U8(info.longNameCount) && in.U8(info.directoryCount) &&
           in.U8(info.reserved);
}

bool ReadExfatDirInfo(ProgressFileIn& in, ExfatDirSectorInfo& info) {
    return in.U32(info.kind) && in.U32(info.lbaLow) && in.U32(info.lbaHigh) && in.U32(info.sectorsCovered) &&
           in.U32(info.earliestCreated) && in.U32(info.minCluster) && in.U32(info.maxCluster) &&
           in.U32(info.directorySize) && in.U32(info.directorySizeCount) &&
           in.Bytes(info.reserved, sizeof info.reserved);
}

// Reads the block that follows an item's fixed fields. The stored byte, the item's kind and code
// and, for some video pieces, its status decide the layout, so all of these must be set before the
// call. True without a detail is a normal result; false means that the place in the file can no
// longer be relied on.
bool ReadDetail(ProgressFileIn& in, ScanItem& item, uint8_t stored, uint64_t base) {
    if (stored < 178) {
        uint8_t flag;
        if (!in.U8(flag) || flag > 1) return false;
        // A carved file saved without creation info has just the flag byte.
        if (flag == 0) return true;
        _FILE_CREATE_INFO info;
        if (!ReadCreateInfo(in, info)) return false;
        item.detail = std::make_shared<CarvedFileInfo>(info);
        return true;
    }
    // Some video pieces have a block only when their parse was complete. For the others nothing
    // may be read here, or the next item's bytes would be taken for a detail.
    const bool complete = item.status == kParseComplete;
    if (item.kind == kItemVideoPiece) {
        switch (item.code) {
            case kVideoFtyp:
                // This value replaces the size read with the item's fixed fields.
                return in.U64(item.size);
            case kVideoMoov: {
                if (!complete) return true;
                MoovPieceRecord moov;
                if (!ReadMoov(in, moov, base)) return false;
                Attach(item, std::move(moov));
                return true;
            }
            case kVideoMdat: {
                if (!complete) return true;
                MdatPieceRecord mdat;
                uint64_t offset;
                if (!in.U64(offset) || !AddByteBase(offset, base, mdat.offset) || !in.U64(mdat.atomSize))
                    return false;
                Attach(item, mdat);
                return true;
            }
            case kVideoMtsFragment:
            // Read whatever the status is, unlike the other video pieces that get a detail here.
            case kVideoMtsFragmentEnd: {
                MtsFragmentRecord record;
                if (!ReadMts(in, record, base)) return false;
                Attach(item, record);
                return true;
            }
            default:
                // Pieces outside these kinds take no bytes here. The atom-header lists are
                // attached later, from their own section.
                if (((item.code >= kVideoMarkersFirst && item.code <= kVideoMarkersLast) ||
                     item.code == kVideoNalUnits) &&
                    complete) {
                    std::shared_ptr<CountedU32BlobList> list;
                    if (!ReadCountedU32BlobList(in, list)) return false;
                    // An empty list reads as null, so such a piece ends up without a detail.
                    item.detail = std::move(list);
                }
                return true;
        }
    }
    switch (item.code) {
        case kStructMbr:
        case kStructPartitionTable:
        case kStructNtfsBoot:
        case kStructFat16Boot:
        case kStructFat32Boot:
        case kStructExfatBoot: {
            // These six candidates share one layout, the raw bytes of a sector, kept as they were
            // stored.
            SectorCopy copy;
            if (!in.Bytes(copy.data(), copy.size())) return false;
            Attach(item, copy);
            return true;
        }
        case kStructMftRecord: {
            MftRecordBrief brief;
            if (!ReadMftBrief(in, brief)) return false;
            Attach(item, std::move(brief));
            return true;
        }
        case kStructIndxRecord: {
            uint32_t directory;
            if (!in.U32(directory)) return false;
            // An INDX record has no detail object: its directory's record number goes into the
            // item itself.
            item.value = directory;
            return true;
        }
        case kStructFatDirSector: {
            FatDirSectorInfo info;
            if (!ReadFatDirInfo(in, info)) return false;
            Attach(item, info);
            return true;
        }
        case kStructExfatDir: {
            ExfatDirSectorInfo info;
            if (!ReadExfatDirInfo(in, info)) return false;
            Attach(item, info);
            return true;
        }
        // A code with no layout of its own takes no bytes. Stored bytes 178 to 199 also decode as
        // structures, with codes wrapped far above the real ones.
        default:
            return true;
    }
}

// The atom-header lists of the complete kind-11 pieces, one each, in order.
bool ReadAtomHeaderSection(ProgressFileIn& in, std::vector<ScanItem>& pieces) {
    // The lists carry no reference to their pieces and are matched by order alone, so the video
    // pieces must already be read and still be in file order.
    uint32_t count;
    if (!in.U32(count)) return false;
    uint32_t read = 0;
    for (ScanItem& piece : pieces) {
        if (piece.kind != kItemVideoPiece || piece.code != kVideoAtomHeaders ||
            piece.status != kParseComplete)
            continue;
        // Catches more pieces than lists: with a count of 2, a third matching piece finds read at
        // 2 and fails. The comparison at the end catches fewer pieces than lists.
        if (read++ == count) return false;
        std::shared_ptr<CountedU32BlobList> list;
        if (!ReadCountedU32BlobList(in, list)) return false;
        piece.detail = std::move(list);
    }
    return read == count;
}

bool ReadVideoFilesSection(ProgressFileIn& in, std::vector<RebuiltVideoFile>& files, uint64_t itemBase) {
    constexpr uint64_t kFileBytes = 1 + 4 + 8 + 4 + 4, kRunBytes = 16;
    uint32_t count;
    // A file takes at least 21 bytes, with 4 counted for its name, so 210 bytes left admit a count
    // of 10 at most.
    if (!in.U32(count) || count > in.Remaining() / kFileBytes) return false;
    files.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        RebuiltVideoFile file;
        uint8_t container;
        uint32_t runs;
        // A container other than 0 or 1, an empty name or a file without runs refuses the section,
        // and with it the whole data file.
        if (!(in.U8(container) && container <= 1 && in.String(file.name) && !file.name.empty() &&
              in.U64(file.size) && in.U32(file.time) && in.U32(runs) && runs != 0 &&
              runs <= in.Remaining() / kRunBytes))
            return false;
        file.mp4 = container == 1;
        file.runs.resize(runs);
        uint64_t sectors = 0;
        for (ExtentRun& run : file.runs) {
            uint64_t lba;
            if (!in.U64(lba) || !in.U64(run.sectors)) return false;
            // The mark for a run of zeros is not a position. With the base added it would be
            // refused as an overflow, or lose its meaning.
            if (lba == ExtentRun::kSparse)
                run.lba = lba;
            else if (!AddBase(lba, itemBase, run.lba) || run.sectors > kMaxU64 - run.lba)
                return false;
            // Keeps the running total small enough for the multiplication by 512 below. Three
            // sectors in all allow a size of up to 1536 bytes.
            if (run.sectors > kMaxU64 / 512 - sectors) return false;
            sectors += run.sectors;
        }
        // A file ends inside its runs.
        if (file.size > sectors * 512) return false;
        files.push_back(std::move(file));
    }
    return true;
}

// Sectors of a fingerprint: more than a few are no fingerprint, and no reason to allocate.
constexpr uint32_t kMaxFingerprintBytes = 1 << 16;

// `after`: what remains of the file behind the section.
bool ReadScannedIdentitySection(ProgressFileIn& in, ScannedIdentity& identity, uint64_t after) {
    uint32_t bytes;
    // The length is stored once and serves both parts, which is why it may be at most half of the
    // bytes left.
    if (!(in.U8(identity.kind) && in.U64(identity.device) && in.U64(identity.inode) &&
          in.U64(identity.size) && in.U32(bytes)) ||
        identity.kind > 1 || bytes > kMaxFingerprintBytes || bytes > in.Remaining() / 2)
        return false;
    identity.first.resize(bytes);
    identity.last.resize(bytes);
    if (!in.Bytes(identity.first.data(), bytes) || !in.Bytes(identity.last.data(), bytes)) return false;
    // Which parts could not be read; a section saved before that was recorded has both.
    uint8_t unread = 0;
    // Bytes still left in the section mean that the flag byte is there. Bit 0 marks the first part
    // as unread and bit 1 the last: a value of 2 gives firstRead true and lastRead false.
    if (in.Remaining() > after && (!in.U8(unread) || unread > 3)) return false;
    identity.firstRead = !(unread & 1);
    identity.lastRead = !(unread & 2);
    return true;
}

// Runs in order, neither overlapping nor empty, each within the 64-bit sectors; then the INDX entries they
// cut, where the section goes on behind the runs. `after`: what remains of the file behind the section.
bool ReadUnreadableSection(ProgressFileIn& in, std::vector<ScanProgressSnapshot::UnreadRun>& runs,
                           std::vector<IndxCutEntry>& cuts, uint64_t after) {
    uint32_t count;
    // A run takes 17 bytes: two 64-bit numbers and the flag.
    if (!in.U32(count) || count > in.Remaining() / 17) return false;
    runs.clear();
    runs.reserve(count);
    uint64_t end = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ScanProgressSnapshot::UnreadRun run;
        uint8_t failed;
        if (!(in.U64(run.first) && in.U64(run.count) && in.U8(failed))) return false;
        // end is where the previous run stopped. After 100 with 8 sectors, a run at 108 passes and
        // one at 107 fails. The limit on count keeps the next end from wrapping, which would let a
        // later run pass out of order.
        if (run.count == 0 || run.first < end || run.count > kMaxU64 - run.first || failed > 1) return false;
        run.failed = failed == 1;
        end = run.first + run.count;
        runs.push_back(run);
    }
    cuts.clear();
    // Also leaves when the runs went past the section's end; ReadSections then refuses the file,
    // since the bytes left no longer match. Past this line the subtraction below cannot wrap.
    if (in.Remaining() <= after) return true;
    // Each cut takes 16 bytes, and here the limit is what is left of this section, not of the
    // file.
    if (!in.U32(count) || count > (in.Remaining() - after) / 16) return false;
    cuts.resize(count);
    for (IndxCutEntry& cut : cuts)
        if (!(in.U64(cut.recordLba) && in.U32(cut.recordNumber) && in.U32(cut.parentRecordNumber)))
            return false;
    return true;
}

// The sections behind the lists, to the end of the file; each is read to its own end and no further.
bool ReadSections(ProgressFileIn& in, ScanProgressSnapshot& snapshot, uint64_t itemBase) {
    while (in.Remaining() > 0) {
        uint32_t tag;
        uint64_t bytes;
        if (!in.U32(tag) || !in.U64(bytes) || bytes > in.Remaining()) return false;
        // What must remain once this section is done: with 100 bytes left and a section of 40,
        // that is 60. The check on the byte count above keeps it from wrapping.
        const uint64_t after = in.Remaining() - bytes;
        switch (tag) {
            case kProgressAtomHeadersSection:
                if (!ReadAtomHeaderSection(in, snapshot.videoPieces)) return false;
                break;
            case kProgressVideoFilesSection: {
                std::vector<RebuiltVideoFile> files;
                if (!ReadVideoFilesSection(in, files, itemBase)) return false;
                // Set once the whole section has been read, so a snapshot without a value had no
                // such section, while an empty list is a rebuild that made no files.
                snapshot.videoFiles = std::move(files);
                break;
            }
            case kProgressScannedIdentitySection: {
                ScannedIdentity identity;
                if (!ReadScannedIdentitySection(in, identity, after)) return false;
                snapshot.identity = std::move(identity);
                break;
            }
            case kProgressUnreadableSection:
                if (!ReadUnreadableSection(in, snapshot.unreadable, snapshot.indxCuts, after)) return false;
                break;
            default:
                if (!in.Skip(bytes)) return false;
                break;
        }
        // A section reader that took more or fewer bytes than the section declares has misread it,
        // and the next tag would be read from the wrong place.
        if (in.Remaining() != after) return false;
    }
    return true;
}

bool ReadDataFile(ProgressFileIn& in, const std::wstring& folder, const std::wstring& name,
                  ScanProgressSnapshot& snapshot, uint64_t currentStart, bool whole) {
    // The name is tested before it is joined to the folder and opened.
    if (!IsPlainFileName(name)) return false;
    if (!in.Open(ProgressFilePath(folder, name))) return false;
    char magic[sizeof kProgressDataMagic];
    if (!in.Bytes(magic, sizeof magic) || std::memcmp(magic, kProgressDataMagic, sizeof magic) != 0)
        return false;
    if (!in.String(snapshot.header)) return false;

    uint32_t blocks;
    // Each state is one byte in the file, so the bytes left bound the allocation; the states are
    // widened to 32 bits afterwards.
    if (!in.U32(blocks) || blocks > in.Remaining()) return false;
    std::vector<uint8_t> states(blocks);
    if (!in.Bytes(states.data(), states.size())) return false;
    snapshot.blockStates.assign(states.begin(), states.end());

    // The mask needs kBlockSectors to be a power of two. With blocks of 16384 sectors, a scan
    // starting at sector 20000 has its positions put back from 16384, but its items from 20000.
    const uint64_t base = currentStart & ~uint64_t(kBlockSectors - 1);
    uint64_t cursor, start, end;
    if (!(in.U64(cursor) && in.U64(start) && in.U64(end) && AddBase(cursor, base, snapshot.cursor) &&
          AddBase(start, base, snapshot.regionStart) && AddBase(end, base, snapshot.regionEnd)))
        return false;
    // A header read ends here with the description, block states and positions filled; the lists
    // and sections of the snapshot are left as the caller passed them.
    if (!whole) return true;
    // The order is that of the file, and the sections need the finished video pieces.
    return ReadScanItemList(in, snapshot.items, currentStart) &&
           ReadIndxFileEntryList(in, snapshot.indxEntries) &&
           ReadScanItemList(in, snapshot.videoPieces, currentStart) &&
           ReadSections(in, snapshot, currentStart);
}

}  // namespace

bool ReadScanItem(ProgressFileIn& in, ScanItem& item, uint64_t itemBase) {
    // Clears what the item held before, so that no detail of an earlier use survives when this one
    // has none.
    item = ScanItem();
    uint8_t stored;
    uint64_t lba;
    if (!(in.U8(stored) && in.U8(item.status) && in.U64(lba) && in.U64(item.size))) return false;
    if (!AddBase(lba, itemBase, item.lba)) return false;
    uint32_t kind;
    // The stored byte gives both kind and code: 210 is video piece 11 and 233 is structure 13.
    // ReadDetail relies on both, and also takes the byte itself to recognise carved files.
    DecodeStoredItemCode(stored, kind, item.code);
    item.kind = uint8_t(kind);
    return ReadDetail(in, item, stored, itemBase) && in.Good();
}

bool ReadScanItemList(ProgressFileIn& in, std::vector<ScanItem>& items, uint64_t itemBase) {
    uint32_t count;
    // With 180 bytes left, a count above 10 is refused before anything is reserved for it.
    if (!in.U32(count) || count > in.Remaining() / kStoredItemBytes) return false;
    items.clear();
    items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The item is read in place, so after a failure the list ends with an incomplete one.
        items.emplace_back();
        if (!ReadScanItem(in, items.back(), itemBase)) return false;
    }
    return true;
}

bool ReadIndxFileEntryList(ProgressFileIn& in, std::vector<IndxFileEntry>& entries) {
    uint32_t count;
    if (!in.U32(count) || count > in.Remaining() / kIndxEntryBytes) return false;
    entries.clear();
    entries.reserve(count);
    uint8_t name[kMaxIndxNameBytes];
    for (uint32_t i = 0; i < count; ++i) {
        IndxFileEntry e;
        uint8_t type;
        uint32_t nameBytes;
        // The skipped stretches belong to the record although nothing is kept of them; without
        // these skips the later fields and the name would be read from the wrong offsets.
        if (!(in.U32(e.recordNumber) && in.U32(e.parentRecordNumber) && in.Skip(24) &&
              in.U64(e.dataStartLba) && in.U64(e.size) && in.U32(e.created) && in.U32(e.modified) &&
              in.Skip(24) && in.U8(type) && in.Skip(2) && in.U32(nameBytes)))
            return false;
        if (nameBytes >= kMaxIndxNameBytes) {  // longer than any NTFS name: skipped, the entry dropped
            // The bytes are passed over even though the entry is dropped, so that the next one
            // starts in the right place. The list can therefore end up shorter than its count.
            if (!in.Skip(nameBytes)) return false;
            continue;
        }
        if (!in.Bytes(name, nameBytes)) return false;  // an odd last byte is read and lost
        e.typeId = type;
        // The length is in bytes and a unit takes two, so 7 bytes give a name of 3 units.
        e.name = Utf16LeToWide(name, nameBytes / 2);
        entries.push_back(std::move(e));
    }
    return true;
}

// A blob is read whole whenever its values lie in the file, however many there are: stopping the list
// at a large blob would leave its bytes to be misread as what follows.
bool ReadCountedU32BlobList(ProgressFileIn& in, std::shared_ptr<CountedU32BlobList>& list) {
    // Null until the whole list has been read, so a caller gets no partial list after a failure.
    list.reset();
    uint32_t count;
    if (!in.U32(count) || count > in.Remaining() / kBlobBytes) return false;
    // An empty list is a success that leaves null; callers have to go by the result and not by the
    // pointer.
    if (count == 0) return true;
    auto read = std::make_shared<CountedU32BlobList>();
    read->blobs.reserve(count);
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t values;
        // The 5 tail bytes are set aside first, and testing for them keeps the subtraction from
        // wrapping. With 25 bytes left, 5 values fit: 20 bytes and the tail.
        if (!in.U32(values) || in.Remaining() < 5 || values > (in.Remaining() - 5) / 4) return false;
        bytes.resize(size_t(values) * 4);
        if (!in.Bytes(bytes.data(), bytes.size())) return false;
        auto blob = std::make_shared<CountedU32Blob>();
        blob->values.resize(values);
        for (uint32_t v = 0; v < values; ++v) {
            blob->values[v] = Le32(&bytes[size_t(v) * 4]);
        }
        if (!in.Bytes(blob->tail.data(), blob->tail.size())) return false;
        read->blobs.push_back(std::move(blob));
    }
    list = std::move(read);
    return true;
}

bool ReadScanProgressDataFile(const std::wstring& folder, const std::wstring& name,
                              ScanProgressSnapshot& snapshot, uint64_t currentStart, bool* noAnswer) {
    ProgressFileIn in;
    const bool read = ReadDataFile(in, folder, name, snapshot, currentStart, true);
    // Set on every call that passes the pointer, and true just when the read failed and the file
    // reported no answer. That tells such a failure from a file refused for what it holds.
    if (noAnswer) *noAnswer = !read && in.NoAnswer();
    return read;
}

// Goes through the same checks as the full read up to the region's end, so true says nothing about
// the lists and sections behind it.
bool ReadScanProgressDataHeader(const std::wstring& folder, const std::wstring& name,
                                ScanProgressSnapshot& snapshot, uint64_t currentStart) {
    ProgressFileIn in;
    return ReadDataFile(in, folder, name, snapshot, currentStart, false);
}

}  // namespace belkor
