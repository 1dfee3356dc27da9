#include "fs/FileSystemProbe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/DiskReader.h"
#include "encoding/TextCodec.h"
#include "fs/exfat/ExfatFormat.h"
#include "fs/exfat/ExfatPartInfo.h"
#include "fs/fat/FatPartInfo.h"
#include "fs/fat/FatVolume.h"
#include "fs/ntfs/NtfsPartInfo.h"
#include "fs/ntfs/NtfsRecord.h"
#include "storage/VolumeStructures.h"

namespace belkor {

namespace {

using Sector = std::array<uint8_t, 512>;

bool Has(const Sector& s, size_t offset, const char (&text)[9]) { return std::memcmp(s.data() + offset, text, 8) == 0; }
bool IsNtfs(const Sector& s) { return Has(s, 3, "NTFS    "); }
bool IsExfat(const Sector& s) { return Has(s, 3, "EXFAT   "); }
bool IsFat32(const Sector& s) { return Has(s, 82, "FAT32   "); }
bool IsFat16(const Sector& s) { return Has(s, 54, "FAT16   "); }

bool ReadSector(DiskReader* reader, uint64_t lba, Sector& s) {
    s.fill(0);
    return reader->ReadSectors(s.data(), lba, 1) != 0;
}

uint32_t KindOf(const Sector& s) {
    if (IsNtfs(s)) return kPartNtfs;
    if (IsExfat(s)) return kPartExfat;
    if (IsFat32(s)) return kPartFat32;
    if (IsFat16(s)) return kPartFat16;
    return kPartNone;
}

// Whether the volume that the boot sector describes, taken to start at `start`, has its first table where
// the sector's fields place it: a FAT whose first entry holds the media byte, exFAT's FAT whose first two
// entries are the fixed ones, NTFS's MFT beginning with a file record.
bool TableLiesFrom(DiskReader* reader, const Sector& boot, uint64_t start) {
    Sector s;
    switch (KindOf(boot)) {
        case kPartFat16:
        case kPartFat32: {
            FatBootInfo info;
            if (!FatParseBootSector(boot.data(), start, info)) return false;
            const uint8_t media = boot[21];
            for (const uint64_t fat : {info.firstFatLba, info.secondFatLba}) {
                if (fat == 0 || !ReadSector(reader, fat, s)) continue;
                if (s[0] == media && s[1] == 0xFF && s[2] == 0xFF && (!info.isFat32 || (s[3] & 0x0F) == 0x0F))
                    return true;
            }
            return false;
        }
        case kPartExfat: {
            ExfatBootInfo info;
            static constexpr uint8_t kFirstEntries[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            return ExfatParseBootSector(boot.data(), start, info) && ReadSector(reader, info.fatLba, s) &&
                   std::memcmp(s.data(), kFirstEntries, sizeof kFirstEntries) == 0;
        }
        case kPartNtfs: {
            NtfsBootInfo info;
            return NtfsParseBootSector(boot.data(), start, info) && ReadSector(reader, info.mftLba, s) &&
                   std::memcmp(s.data(), "FILE", 4) == 0;
        }
        default: return false;
    }
}

// Reads of the volume at `lba` by byte offsets within it, made of whole sectors through ReadSectors, so
// that a sector that fails beside the ones asked for (in the same page) costs nothing: a read fails only
// where its own sectors cannot be read.
storage::DeviceReadFn VolumeSectorReads(DiskReader* reader, uint64_t lba) {
    return [reader, lba](void* dst, uint64_t offset, uint32_t length) {
        constexpr uint64_t kSector = DiskReader::kSectorSize;
        const uint64_t first = offset / kSector, end = (offset + length + kSector - 1) / kSector;
        if (offset % kSector == 0 && length % kSector == 0)
            return reader->ReadSectors(dst, lba + first, uint32_t(end - first)) != 0;
        std::vector<uint8_t> sectors((end - first) * kSector);
        if (reader->ReadSectors(sectors.data(), lba + first, uint32_t(end - first)) == 0) return false;
        std::memcpy(dst, sectors.data() + offset % kSector, length);
        return true;
    };
}

// The label the volume at `lba` holds in its own structures (a FAT or exFAT root directory's label entry,
// NTFS's $Volume), read within the volume; empty when it has none or it cannot be read.
std::wstring VolumeLabelAt(DiskReader* reader, uint64_t lba, uint64_t sectorCount) {
    const uint64_t offset = lba * DiskReader::kSectorSize, device = reader->DeviceSize();
    if (offset >= device) return {};
    uint64_t room = device - offset;
    if (sectorCount != 0) room = std::min(room, sectorCount * DiskReader::kSectorSize);
    return DecodeUtf8(storage::ReadVolumeStructures(VolumeSectorReads(reader, lba), room,
                                                    storage::VolumeDetail::Label)
                          .fileSystem.label);
}

}  // namespace

uint64_t VolumeStartOfBootSector(DiskReader* reader, uint64_t lba, const uint8_t* sector) {
    if (!reader || !sector) return lba;
    const uint64_t copyBytes = storage::BootSectorCopyOffset(sector);
    const uint64_t distance = copyBytes / DiskReader::kSectorSize;
    if (copyBytes % DiskReader::kSectorSize != 0 || distance == 0 || distance > lba) return lba;
    Sector boot;
    std::memcpy(boot.data(), sector, boot.size());
    // The copy of a volume whose first sector still holds the same boot sector is that volume's.
    Sector first;
    if (ReadSector(reader, lba - distance, first) && first == boot) return lba - distance;
    return TableLiesFrom(reader, boot, lba - distance) && !TableLiesFrom(reader, boot, lba) ? lba - distance
                                                                                            : lba;
}

uint32_t ProbeFileSystem(DiskReader* reader, uint64_t lba) {
    Sector s;
    if (!reader || !reader->IsOpen() || !ReadSector(reader, lba, s)) return kPartNone;
    return KindOf(s);
}

bool OpenPartition(DiskReader* reader, uint64_t lba, std::unique_ptr<PartInfo>& out, uint64_t sectorCount) {
    out.reset();
    if (!reader || !reader->IsOpen()) return false;

    // The boot sector, or the copy its file system keeps where it cannot be read or names nothing.
    const storage::DeviceReadFn read = VolumeSectorReads(reader, lba);
    uint64_t volumeBytes = 0;
    if (sectorCount != 0 &&
        __builtin_mul_overflow(sectorCount, uint64_t{DiskReader::kSectorSize}, &volumeBytes))
        volumeBytes = 0;
    const storage::BootSector boot = storage::ReadBootSector(read, volumeBytes);
    if (!boot.found) return false;
    Sector sector;
    std::memcpy(sector.data(), boot.bytes, sector.size());
    const uint8_t* copy = sector.data();  // read once: the parsers take it as it was found

    switch (KindOf(sector)) {
        case kPartExfat: out = ExfatPartInfo::Open(reader, lba, copy); break;
        case kPartFat16:
        case kPartFat32: out = FatPartInfo::Open(reader, lba, copy); break;
        case kPartNtfs: out = NtfsPartInfo::Open(reader, lba, copy); break;
        default: break;
    }
    if (!out) return false;
    out->label = VolumeLabelAt(reader, lba, sectorCount);
    return true;
}

bool BuildPartitionTree(DiskReader* reader, PartInfo* partition, const ParseProgressFn& progress,
                        bool deletedVolume, bool deletedOnly, const FileHeaderTest& headerTest) {
    if (!reader || !partition) return false;
    switch (partition->kind) {
        case kPartExfat:
            if (auto* exfat = dynamic_cast<ExfatPartInfo*>(partition))
                return exfat->BuildTree(reader, progress, deletedVolume, deletedOnly);
            return false;
        case kPartFat16:
        case kPartFat32:
            if (auto* fat = dynamic_cast<FatPartInfo*>(partition))
                return fat->BuildTree(reader, progress, deletedVolume, deletedOnly, headerTest);
            return false;
        case kPartNtfs:
            if (auto* ntfs = dynamic_cast<NtfsPartInfo*>(partition))
                return ntfs->BuildTree(reader, progress, deletedVolume, deletedOnly);
            return false;
        default: return false;
    }
}

bool ReadVolumeAllocationBitmap(DiskReader* reader, uint64_t lba, VolumeAllocationBitmap& bitmap) {
    switch (ProbeFileSystem(reader, lba)) {
        case kPartExfat: return ExfatReadAllocationBitmap(reader, lba, bitmap);
        case kPartFat16:
        case kPartFat32: return FatReadAllocationBitmap(reader, lba, bitmap);
        case kPartNtfs: return NtfsReadAllocationBitmap(reader, lba, bitmap);
        default: return false;
    }
}

}  // namespace belkor
