#include "scan/detect/RawStructureDetector.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "carving/ParserRegistry.h"
#include "core/DiskReader.h"
#include "core/FileTypeTable.h"
#include "core/LittleEndian.h"
#include "core/SectorSize.h"
#include "encoding/TextCodec.h"
#include "fs/DirSectorTests.h"
#include "fs/FileSystemProbe.h"
#include "fs/exfat/ExfatFormat.h"
#include "fs/fat/FatVolume.h"
#include "fs/ntfs/NtfsAttributeWalk.h"
#include "fs/ntfs/NtfsPartInfo.h"
#include "fs/ntfs/NtfsRecord.h"
#include "scan/enum/PartitionNames.h"

namespace belkor {

namespace {

constexpr uint32_t kBlockSectorCount = static_cast<uint32_t>(kBlockSectors);
constexpr uint32_t kFileRecordBytes = 1024;
constexpr uint32_t kIndxRecordBytes = 4096;
constexpr uint32_t kFileMagic = 0x454C4946;  // "FILE"
constexpr uint32_t kIndxMagic = 0x58444E49;  // "INDX"

// The FAT32 second-copy search compares the first 8192 bytes (16 sectors) of two places. A block whose
// every sector looks like a table start would make that search quadratic; the sectors compared per
// block are therefore capped (64 MiB worth), far above what a real table needs.
constexpr uint32_t kFatCopyCompareSectors = 16;
constexpr uint32_t kFatCopyCompareBudget = 131072;
// The longest span a recognised table covers: two copies less than a block apart.
constexpr uint64_t kMaxTableSpan = 2 * kBlockSectors;
// An exFAT root directory is followed for at most 16 MiB, the largest directory the exFAT parser reads.
constexpr uint32_t kMaxRootDirectorySectors = static_cast<uint32_t>(kExfatMaxDirectoryBytes / kSectorBytes);
// The largest FAT a volume opened here is allowed beyond what its clusters need: twice that, plus 1 MiB.
constexpr uint64_t kFatSlackBytes = 1 << 20;

ScanItem MakeCandidate(uint64_t lba, StructureCode code, uint64_t size = 0) {
    ScanItem item;
    item.kind = kItemStructure;
    item.status = 0;
    item.lba = lba;
    item.size = size;
    item.code = code;
    return item;
}

template <typename T>
void Attach(ScanItem& item, T value) {
    item.detail = std::make_shared<ScanItemDetailOf<T>>(std::move(value));
}

// The media and end-of-chain entries that start a FAT32 table.
bool IsFat32TableStart(const uint8_t* sector) {
    return (Le32(sector) & 0x0FFFFFF8) == 0x0FFFFFF8 && (Le32(sector + 4) & 0x0FFFFFF8) == 0x0FFFFFF8;
}

bool IsPowerOfTwoClusterSize(uint8_t spc) {
    return spc != 0 && (spc & (spc - 1)) == 0 && spc <= 128;
}

bool IsSectorSize(uint16_t bps) {
    return bps == 512 || bps == 1024 || bps == 2048 || bps == 4096;
}

// 512-byte LBAs per sector of a volume whose boot sector gives this sector size (1 for any other value).
uint64_t LbasPerSector(uint16_t bps) {
    return IsSectorSize(bps) ? bps / kSectorBytes : 1;
}

// An NTFS boot sector's MFT record size (byte 64, with geometry already checked): formatters make 1024-byte
// records (0xF6, or counted in clusters where a cluster is no larger: 2 of 512 bytes, 1 of 1024), or
// records of one sector on volumes whose sectors are larger than that.
bool IsUsualNtfsRecordSize(const uint8_t* s) {
    if (s[64] == 0xF6) return true;
    const uint32_t bps = Le16(s + 11);
    const uint8_t v = s[64];
    const uint64_t size = v < 128 ? uint64_t(v) * bps * s[13] : (256u - v <= 31 ? 1ull << (256u - v) : 0);
    return size == std::max<uint32_t>(bps, kFileRecordBytes);
}

// The update-sequence fix-up of a record copy, applied only when it is consistent: every protected
// sector end must hold the sequence number. An inconsistent record is left as it is.
bool ApplyConsistentFixup(uint8_t* record, size_t size) {
    if (!NtfsFixupConsistent(record, size)) return false;
    NtfsApplyFixup(record, size);
    return true;
}

// The size above which a file of this type named in an INDX record is kept; 0 for types not kept.
uint64_t IndxCaptureThreshold(uint32_t type) {
    switch (type) {
        case 36:
        case 87:
        case 90:
            return 0x80000;
        case 37:
        case 38:
        case 39:
        case 41:
        case 46:
        case 48:
        case 49:
        case 50:
        case 52:
        case 61:
        case 62:
        case 64:
        case 66:
        case 86:
        case 89:
        case 92:
        case 98:
        case 101:
        case 102:
        case 104:
        case 108:
        case 118:
        case 146:
            return 4096;
        default:
            return 0;
    }
}

// The start of an exFAT root directory: a volume label, the allocation bitmap and the up-case table
// (or the last two alone), followed by well-formed entries.
bool IsExfatRootStart(const uint8_t* s) {
    if (s[0] == 0x03 || s[0] == 0x83) {
        const uint8_t length = s[1];
        if (length >= 11) return false;
        for (uint32_t i = 0; i < length; ++i)
            if (Le16(s + 2 + 2 * i) == 0) return false;
        for (uint32_t i = 2 + 2u * length; i < 32; ++i)
            if (s[i] != 0) return false;
        if (s[32] != 0x81 || s[64] != 0x82) return false;
    } else if (s[0] == 0x81) {
        if (s[32] != 0x82) return false;
    } else {
        return false;
    }
    return IsExfatDirBlock(s, 3);
}

bool PlausibleNtfs(const uint8_t* s, uint64_t lba, uint64_t lastReadable) {
    NtfsBootInfo boot;
    if (!NtfsParseBootSector(s, lba, boot) || boot.totalSectors == 0) return false;
    const uint64_t scale = boot.bytesPerSector / kSectorBytes;
    if (boot.totalSectors > (std::numeric_limits<uint64_t>::max() - lba) / scale) return false;
    const uint64_t volumeLbas = boot.totalSectors * scale;
    const uint64_t clusters = volumeLbas / boot.sectorsPerCluster;
    const uint64_t mftCluster = Le64(s + 48), mirrorCluster = Le64(s + 56);
    // Cluster 0 holds the boot sector; the MFT and its mirror lie after it, inside the volume.
    if (mftCluster == 0 || mftCluster >= clusters || mirrorCluster == 0 || mirrorCluster >= clusters)
        return false;
    return lba + mftCluster * boot.sectorsPerCluster <= lastReadable;
}

bool PlausibleFat(const uint8_t* s, uint64_t lba, uint64_t lastReadable, bool fat32, uint64_t& tableBytes) {
    FatBootInfo boot;
    if (!FatParseBootSector(s, lba, boot) || (boot.isFat32 != 0) != fat32) return false;
    if (Le16(s + 14) == 0) return false;  // the boot sector itself is a reserved sector
    // At least one cluster after the FATs and the root region.
    const uint64_t dataStart = boot.dataLba - lba;
    if (dataStart >= boot.totalLbas) return false;
    const uint64_t clusters = (boot.totalLbas - dataStart) / boot.sectorsPerCluster;
    if (clusters == 0) return false;
    // A FAT sized for the volume's clusters (formatters round it up a little, never to many times that).
    const uint64_t needed = ((clusters + 2) * boot.fatBits + 7) / 8;
    if (boot.fatBytes > 2 * needed + kFatSlackBytes) return false;
    if (boot.firstFatLba > lastReadable) return false;
    if (fat32) {
        if (boot.rootCluster > boot.highestCluster || FatClusterLba(boot, boot.rootCluster) > lastReadable)
            return false;
    } else if (boot.rootDirLba > lastReadable) {
        return false;
    }
    tableBytes = std::min<uint64_t>(boot.fatBytes, kFatMaxLoadedBytes);
    return true;
}

bool PlausibleExfat(const uint8_t* s, uint64_t lba, uint64_t lastReadable, uint64_t& tableBytes) {
    ExfatBootInfo boot;
    if (!ExfatParseBootSector(s, lba, boot)) return false;
    // The main and backup boot regions take the first 24 sectors; the FAT holds an entry for every
    // cluster.
    if (Le32(s + 80) < 24) return false;
    const uint64_t needed = (uint64_t(boot.clusterCount) + 2) * 4;
    if (boot.fatSectors * kSectorBytes < needed) return false;
    if (!boot.InHeap(boot.rootCluster)) return false;
    if (boot.fatLba > lastReadable || boot.ClusterLba(boot.rootCluster) > lastReadable) return false;
    tableBytes = needed;
    return true;
}

}  // namespace

uint32_t PartitionKindOfBootCode(StructureCode code) {
    switch (code) {
        case kStructNtfsBoot:
            return kPartNtfs;
        case kStructFat16Boot:
            return kPartFat16;
        case kStructFat32Boot:
            return kPartFat32;
        case kStructExfatBoot:
            return kPartExfat;
        default:
            return kPartNone;
    }
}

// Whether a boot sector at lba is the backup copy of a volume already published: FAT32 keeps one at the
// sector its BPB names (usually 6), exFAT at sector 12. Opening the copy would give the same volume
// again, shifted by those sectors.
bool IsBackupOfPublishedVolume(const ScanOutput::PartitionList& published, uint64_t lba,
                               const uint8_t* sector, StructureCode code) {
    uint64_t distance = 0;
    if (code == kStructFat32Boot)
        distance = Le16(sector + 50) * uint64_t(Le16(sector + 11) / kSectorBytes);
    else if (code == kStructExfatBoot && sector[108] >= 9 && sector[108] <= 12)
        distance = 12ull << (sector[108] - 9);
    if (distance == 0 || distance > lba) return false;
    const uint32_t kind = PartitionKindOfBootCode(code);
    for (const auto& p : published)
        if (p && p->kind == kind && p->originLba == lba - distance) return true;
    return false;
}

// What one call of ScanBlock works with.
struct RawStructureDetector::BlockContext {
    uint64_t blockLba = 0;
    const uint8_t* data = nullptr;
    std::vector<ScanItem>* items = nullptr;
    std::vector<uint64_t>* priority = nullptr;
    ScanOutput* output = nullptr;
    ScanOutput::Snapshot snapshot;               // the published partitions; null without an output
    std::vector<const NtfsPartInfo*> ntfsParts;  // those of them that are NTFS volumes
    std::vector<std::pair<uint64_t, uint32_t>> activeTables;  // recognised FAT32 tables over the block
    bool tableStartsListed = false;
    std::vector<uint16_t> tableStarts;  // sectors of the block that look like a FAT32 table start
    uint32_t compareBudget = kFatCopyCompareBudget;

    // Whether a published partition claims the sector as one of its own structures. Asked only when a
    // test is about to take the sector, which gives the same result as asking first: every test before
    // that point only reads.
    bool Claimed(uint64_t lba) const {
        if (!snapshot) return false;
        for (const auto& part : *snapshot)
            if (part && !part->IsSectorFree(lba)) return true;
        return false;
    }
    const uint8_t* Sector(uint32_t s) const { return data + size_t(s) * kSectorBytes; }
};

uint8_t ClassifyBootSector(uint64_t lba, const uint8_t* s) {
    if (!s) return 0;
    if (lba == 1 && std::memcmp(s, "EFI PART", 8) == 0) return 7;
    if (s[510] != 0x55 || s[511] != 0xAA) return 0;

    const bool geometry = IsSectorSize(Le16(s + 11)) && IsPowerOfTwoClusterSize(s[13]);
    const bool jump = s[0] == 0xEB && s[2] == 0x90;
    const bool fatCount = s[16] == 1 || s[16] == 2;
    if (jump && std::memcmp(s + 3, "NTFS", 4) == 0 && geometry && s[21] == 0xF8 && IsUsualNtfsRecordSize(s))
        return 3;
    if (jump && std::memcmp(s + 54, "FAT1", 4) == 0 && s[58] == '6' && geometry && fatCount &&
        s[21] == 0xF8 && (Le16(s + 24) == 63 || Le16(s + 26) == 255))
        return 4;
    if (std::memcmp(s + 82, "FAT3", 4) == 0 && s[86] == '2' && (s[0] == 0xE9 || s[0] == 0xEB) && geometry &&
        fatCount && (s[21] == 0xF0 || s[21] == 0xF8))
        return 5;
    // exFAT sectors are 512 to 4096 bytes (shift 9 to 12), clusters at most 32 MiB.
    if (jump && std::memcmp(s + 3, "EXFAT", 5) == 0 && s[108] >= 9 && s[108] <= 12 && s[108] + s[109] <= 25)
        return 6;

    for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t* e = s + 446 + 16 * i;
        const uint8_t type = e[4];
        if (type != 0 && Le32(e + 8) != 0 && Le32(e + 12) >= 102400 && (type <= 0x1C || type == 0xEE) &&
            (e[0] == 0x00 || e[0] == 0x80))
            return lba == 0 ? 1 : 2;
    }
    return 0;
}

StructureCode StructureCodeOfBootClass(uint8_t answer) {
    switch (answer) {
        case 1:
            return kStructMbr;
        case 2:
            return kStructPartitionTable;
        case 3:
            return kStructNtfsBoot;
        case 4:
            return kStructFat16Boot;
        case 5:
            return kStructFat32Boot;
        case 6:
            return kStructExfatBoot;
        case 7:
            return kStructGptHeader;
        default:
            return StructureCode(0);
    }
}

void RequestStructureBlocks(uint64_t lba, const uint8_t* s, StructureCode code,
                            std::vector<uint64_t>& priorityLbas) {
    // LBAs that wrap past 2^64 point nowhere; the engine drops whatever lies outside the scan region.
    // Boot sectors count in the volume's own sectors, which may be larger than the 512-byte LBAs.
    switch (code) {
        case kStructNtfsBoot: {
            const uint64_t spc = s[13] * LbasPerSector(Le16(s + 11));
            if (s[13] >= 1 && s[13] <= 128) {
                priorityLbas.push_back(lba + Le64(s + 48) * spc);
                priorityLbas.push_back(lba + Le64(s + 56) * spc);
            }
            break;
        }
        case kStructFat32Boot: {
            const uint64_t scale = LbasPerSector(Le16(s + 11));
            const uint32_t fatSize = Le16(s + 22) != 0 ? Le16(s + 22) : Le32(s + 36);
            const uint16_t reserved = Le16(s + 14);
            const uint8_t spc = s[13];
            if (fatSize != 0 && reserved != 0 && spc != 0) {
                priorityLbas.push_back(lba + reserved * scale);
                const uint32_t root = Le32(s + 44);
                if (root >= 2)
                    priorityLbas.push_back(
                        lba + (reserved + uint64_t(s[16]) * fatSize + uint64_t(root - 2) * spc) * scale);
            }
            break;
        }
        case kStructFat16Boot: {
            const uint64_t scale = LbasPerSector(Le16(s + 11));
            const uint16_t fatSize = Le16(s + 22), reserved = Le16(s + 14);
            if (fatSize != 0 && reserved != 0) {
                priorityLbas.push_back(lba + reserved * scale);
                priorityLbas.push_back(lba + (reserved + uint64_t(s[16]) * fatSize) * scale);
            }
            break;
        }
        case kStructExfatBoot: {
            const uint8_t sectorShift = s[108] >= 9 && s[108] <= 12 ? s[108] - 9 : 0;
            const uint32_t fatOffset = Le32(s + 80);
            if (fatOffset != 0) {
                priorityLbas.push_back(lba + (uint64_t(fatOffset) << sectorShift));
                const uint32_t heap = Le32(s + 88), root = Le32(s + 96);
                const uint8_t shift = s[109];
                if (heap != 0 && root >= 2 && shift <= 25)
                    priorityLbas.push_back(lba +
                                           ((uint64_t(heap) + (uint64_t(root - 2) << shift)) << sectorShift));
            }
            break;
        }
        case kStructPartitionTable:
            if (const uint32_t start = Le32(s + 454)) priorityLbas.push_back(lba + start);
            break;
        default:
            break;
    }
}

bool IsPlausibleVolumeBootSector(StructureCode code, const uint8_t* sector, uint64_t lba,
                                 uint64_t lastReadableLba, uint64_t& tableBytes) {
    tableBytes = 0;
    if (!sector || lba > lastReadableLba) return false;
    switch (code) {
        case kStructNtfsBoot:
            return PlausibleNtfs(sector, lba, lastReadableLba);
        case kStructFat16Boot:
            return PlausibleFat(sector, lba, lastReadableLba, false, tableBytes);
        case kStructFat32Boot:
            return PlausibleFat(sector, lba, lastReadableLba, true, tableBytes);
        case kStructExfatBoot:
            return PlausibleExfat(sector, lba, lastReadableLba, tableBytes);
        default:
            return false;
    }
}

bool NtfsParseRecordBrief(const uint8_t* r, MftRecordBrief& out) {
    out = MftRecordBrief{};
    if (!r) return false;

    // The attributes in record order, each wholly inside the record (the record parser's walk).
    auto walk = [r](auto&& visit) {
        NtfsWalkAttributes(r, kFileRecordBytes,
                           [&](const NtfsAttributeSpan& a) { return visit(a.offset, a.type, a.length); });
    };

    // Fields of an attribute's header are read only when its length covers them (24 bytes for the
    // resident header, 56 for the non-resident fields used).
    uint32_t info = 0, win32Name = 0, posixName = 0;
    bool infoSeen = false, infoUsable = false, hasWin32 = false, hasPosix = false, indexAllocation = false;
    walk([&](uint32_t at, uint32_t type, uint32_t length) {
        if (type == 0x10 && !infoSeen) {
            infoSeen = true;
            if (length < 24) return false;
            const uint32_t valueOffset = Le16(r + at + 20), valueLength = Le32(r + at + 16);
            const uint64_t value = uint64_t(at) + valueOffset;
            if (valueOffset > 512 || value + std::max<uint64_t>(valueLength, 16) > kFileRecordBytes)
                return false;
            info = static_cast<uint32_t>(value);
            infoUsable = true;
        } else if (type == 0x30 && length >= 24) {
            const uint64_t value = uint64_t(at) + Le16(r + at + 20);
            if (value + 66 > kFileRecordBytes) return true;
            const uint8_t nameLength = r[value + 64], space = r[value + 65];
            if (nameLength == 0 || value + 66 + 2u * nameLength > kFileRecordBytes) return true;
            if ((space == 1 || space == 3) && !hasWin32) {
                hasWin32 = true;
                win32Name = at;
            } else if (space == 0 && !hasPosix) {
                hasPosix = true;
                posixName = at;
            }
        } else if (type == 0xA0) {
            indexAllocation = true;
        }
        return true;
    });
    if (!infoUsable || (!hasWin32 && !hasPosix)) return false;

    out.recordNumber = Le32(r + 44);
    out.flags = static_cast<uint8_t>(Le16(r + 22) & 3);
    out.created = NtfsFileTimeToUnix(Le64(r + info));
    out.modified = NtfsFileTimeToUnix(Le64(r + info + 8));

    const uint32_t nameAt = hasWin32 ? win32Name : posixName;
    const uint32_t value = nameAt + Le16(r + nameAt + 20);
    out.parentRecordNumber = Le32(r + value);
    const uint8_t nameLength = r[value + 64];
    out.name.resize(nameLength);
    for (uint32_t i = 0; i < nameLength; ++i)
        out.name[i] = static_cast<char16_t>(Le16(r + value + 66 + 2 * i));

    // The first data attribute behind the chosen name.
    walk([&](uint32_t at, uint32_t type, uint32_t length) {
        if (type != 0x80 || at <= nameAt) return true;
        if (length < 24) return false;
        if (r[at + 8] == 1) {
            if (length < 56) return false;
            out.dataSize = Le64(r + at + 48);
            out.allocatedSize = Le64(r + at + 40);
            if (out.dataSize > out.allocatedSize && out.dataSize > 0xFFFFFFFFull)
                out.dataSize &= 0xFFFFFFFFull;
            const uint32_t pairs = Le16(r + at + 32);
            if (pairs < length && length - pairs <= 1023)
                out.mappingPairs.assign(r + at + pairs, r + at + length);
        } else {
            out.flags |= MftRecordBrief::kResidentData;
            out.dataSize = Le32(r + at + 16);
            if (out.dataSize >= 1024 || Le16(r + at + 20) >= 1024) out.dataSize = 0;
        }
        return false;
    });
    if (indexAllocation) out.flags |= MftRecordBrief::kHasIndexAllocation;
    return true;
}

bool FindIndxDirectory(const uint8_t* r, uint64_t bytesLeft, uint32_t& directory) {
    if (!r || bytesLeft < kSectorBytes) return false;
    const uint64_t end = std::min<uint64_t>(bytesLeft, kIndxRecordBytes);
    uint64_t at = 24ull + Le32(r + 24);
    while (at + 82 < end) {
        const uint8_t* e = r + at;
        if (Le16(e + 12) > 1) return false;
        if (e[81] <= 3 && e[80] != 0) {
            directory = Le32(e + 16);
            return true;
        }
        const uint16_t length = Le16(e + 8);
        if (length == 0) return false;
        const uint64_t next = at + length;
        if (next + 10 > end || Le16(r + next + 8) == 0) return false;
        at = next;
    }
    return false;
}

void RawStructureDetector::Reset(DiskReader* reader, GoOnFn goOn, OpenListedVolumeFn openListed) {
    m_reader = reader;
    m_goOn = std::move(goOn);
    m_openListed = std::move(openListed);
    m_pendingRuns.clear();
    m_fat32Tables.clear();
    m_fat32Index.clear();
    m_indxEntries.clear();
    m_indxCuts.clear();
    m_lastExfatDirLba = 0;
    m_volumesOpened = 0;
    m_tableBytesOpened = 0;
}

void RawStructureDetector::TakeSnapshot(BlockContext& ctx) const {
    ctx.ntfsParts.clear();
    ctx.snapshot = ctx.output ? ctx.output->Partitions() : nullptr;
    if (!ctx.snapshot) return;
    for (const auto& part : *ctx.snapshot)
        if (part && part->kind == kPartNtfs)
            if (const auto* ntfs = dynamic_cast<const NtfsPartInfo*>(part.get()))
                ctx.ntfsParts.push_back(ntfs);
}

void RawStructureDetector::ScanBlock(uint64_t blockLba, const uint8_t* data, std::vector<ScanItem>& items,
                                     std::vector<uint64_t>& priorityLbas, ScanOutput* output) {
    if (!data) return;
    BlockContext ctx;
    ctx.blockLba = blockLba;
    ctx.data = data;
    ctx.items = &items;
    ctx.priority = &priorityLbas;
    ctx.output = output;
    TakeSnapshot(ctx);

    const uint64_t blockEnd = blockLba + kBlockSectors;
    for (auto it = m_fat32Index.lower_bound(blockLba > kMaxTableSpan ? blockLba - kMaxTableSpan : 0);
         it != m_fat32Index.end() && it->first < blockEnd; ++it)
        if (it->first + 2ull * it->second > blockLba) ctx.activeTables.push_back(*it);

    for (uint32_t s = 0; s < kBlockSectorCount; ++s) {
        const uint64_t lba = blockLba + s;
        if (Le32(ctx.Sector(s)) == 0 && lba != 0) continue;
        if (!ctx.activeTables.empty()) {
            bool inside = false;
            for (const auto& [first, distance] : ctx.activeTables)
                if (lba > first && lba - first < 2ull * distance) {
                    inside = true;
                    break;
                }
            if (inside) continue;
        }
        ScanSector(ctx, s);
    }
    FinishPendingRuns(blockLba, data, items);
}

void RawStructureDetector::ScanSector(BlockContext& ctx, uint32_t s) {
    const uint64_t lba = ctx.blockLba + s;
    const uint8_t* sector = ctx.Sector(s);
    const uint64_t bytesLeft = uint64_t(kBlockSectorCount - s) * kSectorBytes;
    const uint32_t head = Le32(sector);

    if (head == kFileMagic && AcceptFileRecord(ctx, s)) return;

    if (head == kIndxMagic) {
        uint32_t directory = 0;
        if (FindIndxDirectory(sector, bytesLeft, directory)) {
            if (ctx.Claimed(lba)) return;
            ScanItem item = MakeCandidate(lba, kStructIndxRecord);
            item.value = directory;
            ctx.items->push_back(std::move(item));
            ParseIndxRecord(lba, sector, bytesLeft);
            return;
        }
    }

    if (const uint8_t answer = ClassifyBootSector(lba, sector)) {
        if (ctx.Claimed(lba)) return;
        const StructureCode code = StructureCodeOfBootClass(answer);
        ScanItem item = MakeCandidate(lba, code);
        if (code != kStructGptHeader) {
            SectorCopy copy;
            std::memcpy(copy.data(), sector, kSectorBytes);
            Attach(item, copy);
        }
        ctx.items->push_back(std::move(item));
        RequestStructureBlocks(lba, sector, code, *ctx.priority);
        if (PartitionKindOfBootCode(code) != kPartNone) OpenVolumeAtBootSector(ctx, lba, sector, code);
        return;
    }

    if (IsExfatDirBlock(sector, 0)) {
        if (ctx.Claimed(lba)) return;
        const bool sameDirectory = m_lastExfatDirLba + 1 == lba;
        m_lastExfatDirLba = lba;
        if (sameDirectory) return;
        ScanItem item = MakeCandidate(lba, kStructExfatDir);
        if (auto info = AnalyzeExfatDirSector(sector, kSectorBytes, lba)) Attach(item, *info);
        ctx.items->push_back(std::move(item));
        return;
    }

    if (sector[0] != 0 && IsFatDirBlock(sector, kSectorBytes)) {
        if (auto info = AnalyzeFatDirSector(sector)) {
            if (ctx.Claimed(lba)) return;
            ScanItem item = MakeCandidate(lba, kStructFatDirSector);
            Attach(item, *info);
            ctx.items->push_back(std::move(item));
            return;
        }
    }

    if (DetectFat32Table(ctx, s)) return;

    if (IsExfatRootStart(sector)) {
        if (ctx.Claimed(lba)) return;
        if (m_lastExfatDirLba + 1 != lba)
            m_pendingRuns.push_back({PendingStructureRun::kExfatRootDirectory, lba, 1});
        m_lastExfatDirLba = lba;
    }
}

bool RawStructureDetector::AcceptFileRecord(BlockContext& ctx, uint32_t s) {
    const uint8_t* sector = ctx.Sector(s);
    const uint64_t lba = ctx.blockLba + s;
    const uint32_t used = Le32(sector + 24);
    if (Le16(sector + 20) != 56 || Le32(sector + 28) != kFileRecordBytes || used > kFileRecordBytes ||
        used % 8 != 0)
        return false;
    switch (Le32(sector + 56)) {
        case 0x10:
        case 0x20:
        case 0x30:
        case 0x50:
        case 0x80:
        case 0xFFFFFFFF:
            break;
        default:
            return false;
    }

    // The record's second half lies past the block when it starts in the block's last sector.
    uint8_t record[kFileRecordBytes] = {};
    if (s + 1 < kBlockSectorCount) {
        std::memcpy(record, sector, kFileRecordBytes);
    } else {
        std::memcpy(record, sector, kSectorBytes);
        if (m_reader && m_reader->IsOpen() && !m_reader->ReadSectors(record + kSectorBytes, lba + 1, 1))
            std::memset(record + kSectorBytes, 0, kSectorBytes);
    }
    ApplyConsistentFixup(record, kFileRecordBytes);

    MftRecordBrief brief;
    if (!NtfsParseRecordBrief(record, brief)) return false;

    // A record of a published volume's own MFT (or of its mirror), with a neighbouring record beside it,
    // is that volume's business.
    const bool neighbour = (s >= 2 && Le32(ctx.Sector(s - 2)) == kFileMagic) ||
                           (s + 2 < kBlockSectorCount && Le32(ctx.Sector(s + 2)) == kFileMagic);
    if (neighbour) {
        for (const NtfsPartInfo* part : ctx.ntfsParts) {
            for (const ExtentRun& run : part->mftRuns)
                if (!run.IsSparse() && lba >= run.lba && lba - run.lba < run.sectors &&
                    (lba - run.lba) % 2 == 0)
                    return true;
            const uint64_t mirror = part->mftMirrorLba;
            if (!part->mftRuns.empty() && mirror != 0 && lba >= mirror &&
                lba - mirror < part->mftRuns.front().sectors && (lba - mirror) % 2 == 0)
                return true;
        }
    }
    if (ctx.Claimed(lba)) return true;

    ScanItem item = MakeCandidate(lba, kStructMftRecord);
    Attach(item, std::move(brief));
    ctx.items->push_back(std::move(item));
    return true;
}

bool RawStructureDetector::Unreadable(uint64_t first, uint64_t count) const {
    if (!m_reader) return false;
    const std::shared_ptr<SectorRuns> bad = m_reader->KnownBad();
    return bad && count != 0 && bad->FirstIn(first, first + count).has_value();
}

void RawStructureDetector::RestoreIndxCuts(std::vector<IndxCutEntry> cuts) {
    if (cuts.size() > kMaxIndxCuts) cuts.resize(kMaxIndxCuts);
    m_indxCuts = std::move(cuts);
}

void RawStructureDetector::ParseIndxRecord(uint64_t lba, const uint8_t* record, uint64_t bytesLeft) {
    if (bytesLeft < kIndxRecordBytes) return;
    uint8_t* r = m_indxCopy.data();
    std::memcpy(r, record, kIndxRecordBytes);
    if (Le32(r) != kIndxMagic) return;

    // Sectors that do not end in the record's sequence number were torn when written, or are zeros where
    // the device could not be read: an entry is taken only from sectors that hold what the record wrote,
    // and never joined across one that does not. The header's own sector must be whole.
    const uint64_t torn = NtfsTornBlocks(r, kIndxRecordBytes);
    if (torn & 1) return;
    NtfsApplyFixup(r, kIndxRecordBytes);  // mends the sectors that end in the sequence number only
    auto whole = [torn](uint64_t at, uint64_t length) {
        const uint64_t last = std::min<uint64_t>(at + std::max<uint64_t>(length, 1), kIndxRecordBytes) - 1;
        for (uint64_t s = at / kSectorBytes; s <= last / kSectorBytes; ++s)
            if ((torn >> s) & 1) return false;
        return true;
    };
    // An entry whose first bytes were read but which reaches a sector that could not be read is cut: it
    // is kept to be counted (a torn sector of an old record is no read failure, and is not).
    uint32_t directory = 0;
    auto countCut = [&](uint64_t at, uint64_t length) {
        const uint64_t end = std::min<uint64_t>(at + length, kIndxRecordBytes);
        if (m_indxCuts.size() < kMaxIndxCuts &&
            Unreadable(lba + at / kSectorBytes, (end - 1) / kSectorBytes - at / kSectorBytes + 1))
            m_indxCuts.push_back({lba, Le32(r + at), directory});
    };

    const uint64_t first = 24ull + Le32(r + 24);
    if (first + 83 > kIndxRecordBytes) return;
    // The live entries end where the header says the record's entries end; what follows is slack.
    const uint64_t used = 24ull + Le32(r + 28);
    const uint64_t liveEnd = used > first && used <= kIndxRecordBytes ? used : kIndxRecordBytes;

    // Next entry of a walk, or 0 when the walk ends here.
    auto next = [r](uint64_t at) -> uint64_t {
        const uint64_t left = kIndxRecordBytes - at, length = Le16(r + at + 8);
        if (length == 0 || length > left || left - length < 83) return 0;
        return at + length;
    };
    // The bytes an entry's fields take: its length, and at least its fixed part and name.
    auto reach = [r](uint64_t at) -> uint64_t {
        return std::min<uint64_t>(std::max<uint64_t>(Le16(r + at + 8), 82u + 2u * r[at + 80]),
                                  kIndxRecordBytes - at);
    };

    // The directory: every named entry has a file reference of its own and the same parent. The entries
    // before the first sector that was not read tell it.
    uint32_t previous = 0;
    bool named = false;
    for (uint64_t at = first;
         at != 0 && whole(at, 16) && Le16(r + at + 12) <= 1 && whole(at, 82) && whole(at, reach(at));
         at = next(at)) {
        const uint8_t* e = r + at;
        if (e[81] > 3 || e[80] == 0) continue;
        const uint32_t reference = Le32(e), parent = Le32(e + 16);
        if (reference == 0 || (named && reference == previous)) return;
        if (!named) {
            if (parent == 0) return;
            directory = parent;
        } else if (parent != directory) {
            return;
        }
        previous = reference;
        named = true;
    }
    if (!named) return;

    // An entry of the directory by its fixed part alone, where no chain of entries leads.
    auto plausible = [&](uint64_t at) {
        const uint8_t* e = r + at;
        const uint64_t left = kIndxRecordBytes - at;
        const uint16_t length = Le16(e + 8);
        return left > 82 && Le32(e) != 0 && Le32(e + 16) == directory && 82u + 2u * e[80] <= left &&
               e[80] != 0 && length != 0 && length % 8 == 0 && length >= 82u + 2u * e[80] &&
               Le16(e + 12) <= 1 && e[81] <= 3;
    };

    // The live entries. A sector that was not read cuts their chain: the entries after it are found again
    // by their fixed parts from the next sector that was, up to the end of the live entries.
    uint64_t stop = first;
    for (uint64_t at = first; at != 0;) {
        const uint8_t* e = r + at;
        stop = at;
        uint64_t resume = 0;  // where to look for the chain again past a sector that was not read
        if (whole(at, 16) && Le16(e + 12) > 1) break;  // the end entry
        if (!whole(at, 82) || !whole(at, reach(at))) {
            if (whole(at, 16) && Le32(e) != 0) countCut(at, reach(at));
            resume = at + 8;
        } else {
            if (e[81] < 4 && e[81] != 2) {
                if (Le32(e + 16) != directory || e[80] == 0) break;
                CaptureIndxEntry(e, kIndxRecordBytes - at, directory);
            }
            const uint64_t following = next(at);
            if (following == 0) {
                // Past an entry that was handled, so that the slack scan does not meet it again.
                const uint64_t length = Le16(e + 8);
                if (length != 0 && length <= kIndxRecordBytes - at) stop = at + length;
                break;
            }
            if (whole(following, 16)) {
                at = following;
                continue;
            }
            resume = following;
        }
        at = 0;
        for (uint64_t p = (resume + 7) / 8 * 8; p + 82 < kIndxRecordBytes && p < liveEnd; p += 8)
            if (whole(p, 82) && plausible(p)) {
                at = p;
                break;
            }
        stop = at != 0 ? at : std::max(liveEnd, resume);
    }

    // The slack: entries of files deleted from the directory still stand behind the live ones.
    for (uint64_t at = (stop + 7) / 8 * 8; at < kIndxRecordBytes && kIndxRecordBytes - at > 82;) {
        const uint8_t* e = r + at;
        const uint64_t left = kIndxRecordBytes - at;
        const uint32_t needed = 82u + 2u * e[80];
        const uint16_t length = Le16(e + 8);
        const uint64_t real = Le64(e + 64), allocated = Le64(e + 56);
        // The entry's first fields, up to its sizes; a sector that was not read may hold the rest.
        const bool head = whole(at, 72) && Le32(e) != 0 && Le32(e + 16) == directory && length >= 82 &&
                          length % 8 == 0 && Le16(e + 12) <= 1 &&
                          ((real == 0 && allocated == 0) || (real <= allocated && allocated - real <= 8));
        if (head && !whole(at, length)) {
            countCut(at, length);
            at += 8;
            continue;
        }
        const bool fits = head && needed <= left && length >= needed && e[81] <= 3;
        at += fits && CaptureIndxEntry(e, left, directory) ? length : 8;
    }
}

bool RawStructureDetector::CaptureIndxEntry(const uint8_t* e, uint64_t bytesLeft, uint32_t directory) {
    const uint8_t nameLength = e[80], space = e[81];
    if (Le16(e + 12) >= 2 || space >= 4 || space == 2 || Le32(e + 16) != directory || nameLength == 0 ||
        82u + 2u * nameLength > bytesLeft)
        return false;
    if (Le32(e + 72) & 0x10000000) return true;  // a directory: nothing to keep

    std::wstring name = Utf16LeToWide(e + 82, nameLength);
    const uint32_t type = FileTypeFromName(name);
    const uint64_t size = Le64(e + 64);
    const uint64_t threshold = IndxCaptureThreshold(type);
    if (threshold == 0 || size <= threshold || m_indxEntries.size() >= kMaxIndxEntries) return true;

    IndxFileEntry entry;
    entry.recordNumber = Le32(e);
    entry.parentRecordNumber = directory;
    entry.size = size;
    entry.created = NtfsFileTimeToUnix(Le64(e + 24));
    entry.modified = NtfsFileTimeToUnix(Le64(e + 32));
    entry.typeId = type;
    entry.name = std::move(name);
    m_indxEntries.push_back(std::move(entry));
    return true;
}

void RawStructureDetector::AddFat32Table(BlockContext& ctx, uint64_t firstLba, uint32_t distance) {
    m_fat32Tables.push_back({firstLba, distance});
    m_fat32Index.emplace(firstLba, distance);
    ctx.activeTables.emplace_back(firstLba, distance);
}

bool RawStructureDetector::DetectFat32Table(BlockContext& ctx, uint32_t s) {
    const uint8_t* sector = ctx.Sector(s);
    if (!IsFat32TableStart(sector)) return false;
    const uint32_t sectorsLeft = kBlockSectorCount - s;
    const uint32_t values = std::min<uint32_t>(sectorsLeft * kSectorBytes, 8192) / 4;
    for (uint32_t i = 2; i < values; ++i) {
        const uint32_t v = Le32(sector + 4 * i);
        if (v >= 0x10000000 || v == 1) return false;
    }
    const uint64_t lba = ctx.blockLba + s;
    if (ctx.Claimed(lba)) return true;

    // The second copy: the first later sector, with 16 sectors behind it in the block, whose first 16
    // sectors equal this table's.
    uint32_t distance = 0;
    if (sectorsLeft > 16) {
        if (!ctx.tableStartsListed) {
            ctx.tableStartsListed = true;
            for (uint32_t t = 0; t < kBlockSectorCount; ++t)
                if (IsFat32TableStart(ctx.Sector(t))) ctx.tableStarts.push_back(static_cast<uint16_t>(t));
        }
        auto it = std::lower_bound(ctx.tableStarts.begin(), ctx.tableStarts.end(), s + 16);
        for (; it != ctx.tableStarts.end() && ctx.compareBudget != 0; ++it) {
            const uint32_t k = *it - s;
            if (k + 16 > sectorsLeft) break;
            bool same = true;
            for (uint32_t i = 0; i < kFatCopyCompareSectors && same; ++i) {
                if (ctx.compareBudget == 0) {
                    same = false;
                    break;
                }
                --ctx.compareBudget;
                same = std::memcmp(ctx.Sector(s + i), ctx.Sector(s + k + i), kSectorBytes) == 0;
            }
            if (same) {
                distance = k;
                break;
            }
        }
    }
    if (distance != 0) AddFat32Table(ctx, lba, distance);
    ctx.items->push_back(MakeCandidate(lba, kStructFat32Table, uint64_t(distance) * kSectorBytes));
    return true;
}

void RawStructureDetector::FinishPendingRuns(uint64_t blockLba, const uint8_t* data,
                                             std::vector<ScanItem>& items) {
    const uint64_t blockEnd = blockLba + kBlockSectors;
    for (size_t i = 0; i < m_pendingRuns.size();) {
        PendingStructureRun& run = m_pendingRuns[i];
        uint64_t lba = run.firstLba + run.sectorCount;
        if (lba < blockLba || lba >= blockEnd) {
            ++i;
            continue;
        }
        bool ended = false;
        for (; lba < blockEnd; ++lba) {
            const uint8_t* sector = data + (lba - blockLba) * kSectorBytes;
            if (!IsExfatDirBlock(sector, 0)) {
                ended = true;
                break;
            }
            ++run.sectorCount;
            m_lastExfatDirLba = lba;
            if (sector[480] == 0 || run.sectorCount >= kMaxRootDirectorySectors) {
                ended = true;
                break;
            }
        }
        if (!ended) {
            ++i;
            continue;
        }

        if (run.sectorCount != 0) {
            ScanItem item =
                MakeCandidate(run.firstLba, kStructExfatDir, uint64_t(run.sectorCount) * kSectorBytes);
            if (m_reader && m_reader->IsOpen()) {
                std::vector<uint8_t> bytes(size_t(run.sectorCount) * kSectorBytes);
                UnreadSectors unread;  // sectors that could not be read are zeros, which hold no entry
                m_reader->ReadSectors(bytes.data(), run.firstLba, run.sectorCount, &unread);
                if (unread.Count() < run.sectorCount)
                    if (auto info = AnalyzeExfatDirSector(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                          run.firstLba))
                        Attach(item, *info);
            }
            items.push_back(std::move(item));
        }
        m_pendingRuns.erase(m_pendingRuns.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void RawStructureDetector::OpenVolumeAtBootSector(BlockContext& ctx, uint64_t lba, const uint8_t* sector,
                                                  StructureCode code) {
    ScanOutput* output = ctx.output;
    if (!output || !m_reader || !m_reader->IsOpen()) return;
    // The partition of files found by signature has no boot sector: its origin is no volume's.
    const ScanOutput::Snapshot published = output->Partitions();
    const auto publishedAt = [&](uint64_t at) {
        for (const auto& part : *published)
            if (part && part->kind != kPartSignature && part->originLba == at) return true;
        return false;
    };
    if (publishedAt(lba) || IsBackupOfPublishedVolume(*published, lba, sector, code)) return;
    // The copy of a boot sector whose volume's first sector could not be read opens that volume.
    const uint64_t start = VolumeStartOfBootSector(m_reader, lba, sector);
    if (start != lba && publishedAt(start)) return;

    // Only a boot sector whose fields describe a volume is opened: a sector that merely carries a type
    // string would otherwise have tables allocated and read from whatever its fields say.
    uint64_t tableBytes = 0;
    if (m_volumesOpened >= kMaxVolumesOpened ||
        !IsPlausibleVolumeBootSector(code, sector, start, m_reader->LastReadableSector(), tableBytes) ||
        tableBytes > kMaxTableBytesOpened - m_tableBytesOpened)
        return;

    // Like the partitions listed before the scan: nothing is opened while paused or once stopped.
    if (m_goOn && !m_goOn()) return;
    // NTFS's copy is its volume's last sector: the volume's length is known from where it lies.
    const bool ntfsCopy = code == kStructNtfsBoot && start != lba;
    const uint64_t sectorCount = ntfsCopy ? lba - start + 1 : 0;
    if (m_openListed && m_openListed(start, sectorCount)) {
        ++m_volumesOpened;
        m_tableBytesOpened += tableBytes;
        TakeSnapshot(ctx);  // the volume's own structures are not candidates for the rest of the block
        return;
    }
    std::unique_ptr<PartInfo> opened;
    if (!OpenPartition(m_reader, start, opened, sectorCount) || !opened) return;
    if (opened->kind != PartitionKindOfBootCode(code))
        return;  // the device no longer holds what the block held
    if (m_goOn && !m_goOn()) return;
    ++m_volumesOpened;
    m_tableBytesOpened += tableBytes;

    opened->listed = 0;
    opened->liveOnlyTimeRange = 0;
    opened->originLba = start;
    opened->start = start;
    opened->devicePath = m_reader->DevicePath();
    opened->displayName = MakeNextDeletedPartitionName(*output->Partitions());
    const std::shared_ptr<PartInfo> part(std::move(opened));
    output->AddPartition(part);  // from here on the result model may read it

    // A pause holds the build and a stop ends it, as for the partitions listed before the scan.
    ParseProgressFn progress;
    if (m_goOn) progress = [goOn = m_goOn](const ParseProgress&) { return goOn() ? 1 : 0; };
    if (BuildPartitionTree(m_reader, part.get(), progress, true, false, RegistryHeaderTest()))
        output->foundFiles.fetch_add(part->fileCount.load());

    // The new volume's own structures are not candidates for the rest of the block.
    TakeSnapshot(ctx);
}

}  // namespace belkor
