#pragma once
// Rebuilders of damaged and deleted volumes: they regroup the structure candidates that the sector
// scan found in raw sectors (MFT records, INDX records, FAT and exFAT directory sectors) into NTFS,
// FAT and exFAT volumes with their node trees. The post-scan stages and the restore of a saved scan
// hand them the candidates and take over the volumes they build.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/PartInfo.h"
#include "core/ScanItem.h"

class DiskReader;

// Appends the NTFS volumes rebuilt from the MFT "FILE" record and INDX candidates of `items`; the
// caller owns what is appended. `knownVolumes` (volumes already found) raises the evidence a further
// volume needs. Does nothing without a reader.
void RebuildNtfsVolumes(DiskReader* reader, const std::vector<ScanItem>& items,
                        std::vector<std::unique_ptr<PartInfo>>& volumes, uint32_t knownVolumes);

// Appends the FAT16 and FAT32 volumes inferred from the FAT directory-sector candidates of `items`.
void RebuildFatVolumes(DiskReader* reader, const std::vector<ScanItem>& items,
                       std::vector<std::unique_ptr<PartInfo>>& volumes);

// Appends the exFAT volumes inferred from the exFAT directory candidates and the complete carved files
// of `items`.
void RebuildExfatVolumes(DiskReader* reader, const std::vector<ScanItem>& items,
                         std::vector<std::unique_ptr<PartInfo>>& volumes);

// Formats into a buffer of 32 wide characters, always terminated: the number of characters written,
// or -1 (and an empty text) when formatting fails or the result does not fit.
int FormatWide32(wchar_t (&destination)[32], const wchar_t* format, ...);
