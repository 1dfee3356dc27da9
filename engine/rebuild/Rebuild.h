#pragma once
// Rebuilders of damaged and deleted volumes: they regroup the structure candidates that the sector
// scan found in raw sectors (MFT records, INDX records, FAT and exFAT directory sectors), and the
// complete files it carved, into NTFS, FAT and exFAT volumes with their node trees. The post-scan stages
// and the restore of a saved scan hand them the candidates and take over the volumes they build. The
// decoders of the on-disk structures come from the file-system parsers, through `readers`.
//
// A rebuild reports nothing: one that finds too little appends no volume, and a failed sector read
// counts as zeroed sectors.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/PartInfo.h"
#include "core/VolumeFormatReaders.h"
#include "core/StructureRecords.h"
#include "core/ScanItem.h"

namespace belkor {

class DiskReader;

// Appends the NTFS volumes rebuilt from the MFT "FILE" record and INDX candidates of `items`; the
// caller owns what is appended. `knownVolumes` (volumes already found that a partition table lists or
// that hold a file) raises the evidence a further volume needs. Does nothing without a reader.
void RebuildNtfsVolumes(DiskReader* reader, const std::vector<ScanItem>& items,
                        std::vector<std::unique_ptr<PartInfo>>& volumes, uint32_t knownVolumes,
                        const VolumeFormatReaders& readers);

// Appends the FAT16 and FAT32 volumes inferred from the FAT directory-sector candidates of `items`.
void RebuildFatVolumes(DiskReader* reader, const std::vector<ScanItem>& items,
                       std::vector<std::unique_ptr<PartInfo>>& volumes, const VolumeFormatReaders& readers);

// Appends the exFAT volumes inferred from the exFAT directory candidates and the complete carved files
// of `items`.
void RebuildExfatVolumes(DiskReader* reader, const std::vector<ScanItem>& items,
                         std::vector<std::unique_ptr<PartInfo>>& volumes, const VolumeFormatReaders& readers);

// The three rebuilds in their order: NTFS, FAT, exFAT. Does nothing without a reader.
void RebuildDamagedVolumes(DiskReader* reader, const std::vector<ScanItem>& items,
                           std::vector<std::unique_ptr<PartInfo>>& volumes, uint32_t knownVolumes,
                           const VolumeFormatReaders& readers);

// Formats into a buffer of 32 wide characters, always terminated: the number of characters written,
// or -1 (and an empty text) when formatting fails or the result does not fit.
int FormatWide32(wchar_t (&destination)[32], const wchar_t* format, ...);

}  // namespace belkor
