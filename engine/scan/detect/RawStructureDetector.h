#pragma once
// RawStructureDetector: looks at every sector of every analysed block for the remains of file systems —
// MFT "FILE" records, NTFS "INDX" directory records, boot sectors, partition tables, the GPT header, FAT
// and exFAT directory sectors, the start of a FAT32 allocation table and exFAT root directories — and
// records each as a structure candidate (StructureRecords.h). Files named in INDX records are kept as
// IndxFileEntry records for the post-scan stages. A boot sector met where no published volume starts is
// opened, published and parsed at once: as the live volume it is where the device's partition table (or
// the scanned volume itself) still describes it, otherwise as a deleted partition. Boot sectors and
// partition tables also ask for the blocks holding their tables, MFT and root directories to be read
// next.
//
// Sectors that a published partition claims as its own structures, and the sectors of a FAT32 table
// already recognised, are passed over, so that a healthy volume's metadata gives no candidates.
//
// Runs on the analyser thread only. Its lists are read by other engine threads only while the analyser
// is paused or after it has ended. Every sector of the device passes through here: the tests are ordered
// cheapest first, each stops at its first failed rule, and nothing is allocated except for recorded
// candidates. Everything read from a sector is bounded before use.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/BlockAnalysers.h"
#include "core/ScanOutput.h"
#include "core/StructureRecords.h"

namespace belkor {

class DiskReader;
class NtfsPartInfo;

class RawStructureDetector : public IStructureDetector {
public:
    // Volumes opened in raw data during one scan, at most: each keeps its allocation table and its tree
    // for the rest of the scan, so a device crafted with many boot sectors cannot multiply that memory.
    static constexpr uint32_t kMaxVolumesOpened = 64;
    // Bytes of allocation tables those volumes may load together.
    static constexpr uint64_t kMaxTableBytesOpened = 2ull << 30;
    // INDX file entries kept in one scan; entries met beyond it are consumed without a record.
    static constexpr size_t kMaxIndxEntries = size_t(1) << 22;
    // Cut INDX entries kept in one scan; those met beyond it are not counted.
    static constexpr size_t kMaxIndxCuts = size_t(1) << 16;

    void Reset(DiskReader* reader, GoOnFn goOn, OpenListedVolumeFn openListed = {}) override;
    void ScanBlock(uint64_t blockLba, const uint8_t* data, std::vector<ScanItem>& items,
                   std::vector<uint64_t>& priorityLbas, ScanOutput* output) override;
    std::vector<IndxFileEntry>& IndxEntries() override { return m_indxEntries; }
    const std::vector<IndxFileEntry>& IndxEntries() const override { return m_indxEntries; }
    const std::vector<IndxCutEntry>& IndxCuts() const override { return m_indxCuts; }
    void RestoreIndxCuts(std::vector<IndxCutEntry> cuts) override;

    const std::vector<PendingStructureRun>& PendingRuns() const { return m_pendingRuns; }
    const std::vector<RecognisedFat32Table>& Fat32Tables() const { return m_fat32Tables; }
    uint64_t LastExfatDirLba() const { return m_lastExfatDirLba; }

private:
    struct BlockContext;

    void ScanSector(BlockContext& ctx, uint32_t s);
    bool AcceptFileRecord(BlockContext& ctx, uint32_t s);
    void ParseIndxRecord(uint64_t lba, const uint8_t* record, uint64_t bytesLeft);
    // Whether sectors [first, first + count) hold one that the reader could not read.
    bool Unreadable(uint64_t first, uint64_t count) const;
    bool CaptureIndxEntry(const uint8_t* entry, uint64_t bytesLeft, uint32_t directory);
    bool DetectFat32Table(BlockContext& ctx, uint32_t s);
    void OpenVolumeAtBootSector(BlockContext& ctx, uint64_t lba, const uint8_t* sector, StructureCode code);
    void FinishPendingRuns(uint64_t blockLba, const uint8_t* data, std::vector<ScanItem>& items);
    void TakeSnapshot(BlockContext& ctx) const;
    void AddFat32Table(BlockContext& ctx, uint64_t firstLba, uint32_t distance);

    std::vector<PendingStructureRun> m_pendingRuns;
    uint64_t m_lastExfatDirLba = 0;
    std::vector<RecognisedFat32Table> m_fat32Tables;
    std::vector<IndxFileEntry> m_indxEntries;
    std::vector<IndxCutEntry> m_indxCuts;
    DiskReader* m_reader = nullptr;

    GoOnFn m_goOn;
    OpenListedVolumeFn m_openListed;
    // The recognised FAT32 tables by first LBA, to find the ones a block overlaps.
    std::multimap<uint64_t, uint32_t> m_fat32Index;
    uint32_t m_volumesOpened = 0;
    uint64_t m_tableBytesOpened = 0;
    std::array<uint8_t, 4096> m_indxCopy{};  // the working copy of one INDX record
};

// What a sector is, by its own fields: 0 none, 1 partition table at LBA 0, 2 partition table elsewhere,
// 3 NTFS boot sector, 4 FAT16 boot sector, 5 FAT32 boot sector, 6 exFAT boot sector, 7 GPT header.
uint8_t ClassifyBootSector(uint64_t lba, const uint8_t* sector);

// The StructureCode of a ClassifyBootSector answer; 0 for 0 and unknown answers.
StructureCode StructureCodeOfBootClass(uint8_t answer);

// Appends the LBAs that a boot sector or a partition table points to (allocation table, MFT and mirror,
// root directory, the partition an extended boot record names), to be read soon.
void RequestStructureBlocks(uint64_t lba, const uint8_t* sector, StructureCode code,
                            std::vector<uint64_t>& priorityLbas);

// Whether a boot sector classified as NTFS, FAT16, FAT32 or exFAT at lba describes a volume that is worth
// opening: its own file system's parser accepts it, its fields agree with each other, and the structures
// that opening reads first (allocation table, MFT, root directory) lie on the device (up to
// lastReadableLba). `tableBytes` receives the allocation-table bytes that opening would load.
// The partition kind a boot-sector candidate opens as (0 for other codes).
uint32_t PartitionKindOfBootCode(StructureCode code);
// Whether a boot sector at lba is the backup copy of a volume already published: FAT32 keeps one at the
// sector its BPB names, exFAT at sector 12. Opening the copy would give the same volume again, shifted.
bool IsBackupOfPublishedVolume(const ScanOutput::PartitionList& published, uint64_t lba,
                               const uint8_t* sector, StructureCode code);
bool IsPlausibleVolumeBootSector(StructureCode code, const uint8_t* sector, uint64_t lba,
                                 uint64_t lastReadableLba, uint64_t& tableBytes);

// Reads the brief of a 1024-byte "FILE" record (fix-up already applied). False when the record has no
// usable standard information or no Win32 or POSIX file name.
bool NtfsParseRecordBrief(const uint8_t* record, MftRecordBrief& out);

// The directory that owns an INDX record: the parent of its first named entry. Looks at most at the
// record's first 4096 bytes and at bytesLeft bytes from its start.
bool FindIndxDirectory(const uint8_t* record, uint64_t bytesLeft, uint32_t& directory);

}  // namespace belkor
