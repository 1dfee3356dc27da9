#include "fs/FileSystemProbe.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/DiskReader.h"
#include "encoding/TextCodec.h"
#include "fs/exfat/ExfatPartInfo.h"
#include "fs/fat/FatPartInfo.h"
#include "fs/ntfs/NtfsPartInfo.h"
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

// The label the volume at `lba` holds in its own structures (a FAT or exFAT root directory's label entry,
// NTFS's $Volume), read within the volume; empty when it has none or it cannot be read.
std::wstring VolumeLabelAt(DiskReader* reader, uint64_t lba, uint64_t sectorCount) {
    const uint64_t offset = lba * DiskReader::kSectorSize, device = reader->DeviceSize();
    if (offset >= device) return {};
    uint64_t room = device - offset;
    if (sectorCount != 0) room = std::min(room, sectorCount * DiskReader::kSectorSize);
    const storage::DeviceReadFn read = [reader, offset](void* dst, uint64_t at, uint32_t length) {
        return reader->ReadAt(dst, offset + at, length);
    };
    return DecodeUtf8(
        storage::ReadVolumeStructures(read, room, storage::VolumeDetail::Label).fileSystem.label);
}

}  // namespace

uint32_t ProbeFileSystem(DiskReader* reader, uint64_t lba) {
    Sector s;
    if (!reader || !reader->IsOpen() || !ReadSector(reader, lba, s)) return kPartNone;
    return KindOf(s);
}

bool OpenPartition(DiskReader* reader, uint64_t lba, std::unique_ptr<PartInfo>& out, uint64_t sectorCount) {
    out.reset();
    if (!reader) return false;

    uint32_t kind = ProbeFileSystem(reader, lba);
    Sector backup;
    const uint8_t* copy = nullptr;
    if (kind == kPartNone) {
        // The boot sector names nothing: look for the backups each file system keeps.
        if (ReadSector(reader, lba + 6, backup) && !IsNtfs(backup) && !IsExfat(backup) &&
            (IsFat32(backup) || IsFat16(backup))) {
            kind = IsFat32(backup) ? kPartFat32 : kPartFat16;
        } else if (ReadSector(reader, lba + 12, backup) && IsExfat(backup)) {
            kind = kPartExfat;
        } else if (sectorCount >= 2 && ReadSector(reader, lba + sectorCount - 1, backup) && IsNtfs(backup)) {
            kind = kPartNtfs;
        } else {
            return false;
        }
        copy = backup.data();
    }

    switch (kind) {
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
