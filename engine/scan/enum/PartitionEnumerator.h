#pragma once
// PartitionEnumerator: turns what the user asked to scan into published partitions before the sector
// scan begins. A physical disk is read for its partition table and every partition that starts in the
// scan region is opened (a disk without a table, the volume formatted across it); a volume or an image
// file is opened as one partition; the list-only request does the former for every physical drive. Each
// partition is opened by the file-system dispatch, named, published to the scan output and then filled by
// its parser. For the sector scans, which list nothing, it notes where those partitions are instead, so
// that a volume the scan finds at one of those places is opened as the live partition it is; so is one
// the scan finds anywhere on a disk whose partition table could not be read.
//
// Runs on the engine's worker thread, but for OpenNotedVolume, which the analyser thread calls once the
// notes are taken. The go-on function blocks while the scan is paused and answers false once it is
// stopped; the stopped function answers at once.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "belkor/ScanEngine.h"
#include "core/DiskReader.h"
#include "core/ScanOutput.h"

namespace belkor {

class PartitionEnumerator {
public:
    using Predicate = std::function<bool()>;

    // Every reference is the engine's own and outlives the enumerator.
    PartitionEnumerator(const ScanInput& input, ScanOutput& output, DiskReader& reader, Predicate goOn,
                        Predicate stopped);

    // Lists and opens the partitions of the scan.
    void Run();

    // For the scans that do not list partitions: notes where the listing would open a volume (the
    // scanned volume itself, or the partitions of the disk's table in the region), reading each volume's
    // boot sector and tables but building no tree and publishing nothing.
    void NoteListedVolumes();
    // A volume that the sector scan meets at a noted place, or anywhere on a disk whose partition table
    // could not be read (nothing then says that the volume was deleted): opened, named, published and
    // filled as the listing would, live and with its live files. sectorCount as for AddPartitionAt, for a
    // volume not noted. False when no noted volume starts at lba and the table was read, or when no
    // volume opens at lba.
    bool OpenNotedVolume(uint64_t lba, uint64_t sectorCount = 0);

    // Opens the partitions of one disk's table that start in [firstLba, endLba), each cut at endLba.
    // False when the disk has no table that lists a partition.
    bool EnumerateDiskPartitions(DiskReader* reader, const std::wstring& devicePath, uint64_t firstLba,
                                 uint64_t endLba);
    // The same, and for a disk without such a table whose region starts at its first sector, the
    // volume formatted across the whole disk, listed like a partition of a table.
    void EnumerateDisk(DiskReader* reader, const std::wstring& devicePath, uint64_t firstLba,
                       uint64_t endLba);

    // Opens, names, publishes and fills the partition whose boot sector is at lba; an empty device path
    // means the scanned device. True when its tree was built and the scan was not stopped; a partition
    // that was published stays published either way.
    bool AddPartitionAt(DiskReader* reader, uint64_t lba, uint64_t sectorCount, bool listed,
                        const std::wstring& devicePath);

private:
    struct ListedVolume {
        uint64_t lba = 0;
        uint64_t sectorCount = 0;
    };
    // Answers whether a volume opened at lba.
    using OpenFn = std::function<bool(uint64_t lba, uint64_t sectorCount)>;

    // Hands the listing's volumes of the scanned region to `open` in turn: an image or a volume is one
    // volume when one opens at the region's start, or else an image of a disk; a disk's volumes are the
    // partitions of its table, or without a table the one volume across it when the region starts at
    // its first sector.
    void ForEachListedVolume(const OpenFn& open);
    // Hands the partitions of one disk's table in [firstLba, endLba) to `open` in turn, each cut at
    // endLba, and with wholeDisk, for a disk without such a table whose region starts at its first
    // sector, the volume formatted across it. False when the disk has no table that lists a partition.
    bool ForEachDiskVolume(DiskReader* reader, uint64_t firstLba, uint64_t endLba, bool wholeDisk,
                           const OpenFn& open);
    // The partitions of a disk's table that start in [firstLba, endLba), each cut at endLba; false when
    // the disk has no table that lists a partition. The scanned disk's table that could not be read at
    // all, its first sector failing and no copy of a GPT listing a partition, is noted (m_tableUnread).
    bool ReadTable(DiskReader* reader, uint64_t firstLba, uint64_t endLba, std::vector<ListedVolume>& out);

    const ScanInput& m_input;  // m_strDiskSymlink, m_nStartSector, m_nSectorCount, m_nTargetKind
    ScanOutput& m_output;
    DiskReader& m_reader;
    Predicate m_goOn;
    Predicate m_stopped;
    // Noted before the sector scan starts, read by its analyser afterwards.
    std::vector<ListedVolume> m_noted;
    bool m_tableUnread = false;  // the scanned disk's first sector failed and no table lists a partition
};

// The end of the region that starts at first and holds count sectors; all ones when it would not fit.
uint64_t RegionEndLba(uint64_t first, uint64_t count);

// Where a partition-table entry (bytes) is opened within the region [firstLba, endLba): its first LBA
// and its sector count cut at endLba. False when the entry is empty or does not start in the region.
bool ClipEntryToRegion(uint64_t startingOffset, uint64_t length, uint64_t firstLba, uint64_t endLba,
                       uint64_t& lba, uint64_t& sectorCount);

}  // namespace belkor
