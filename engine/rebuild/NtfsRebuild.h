#pragma once
// The rebuild of NTFS volumes whose boot sector or first MFT records are lost: the MFT "FILE" records that
// the scan found in raw sectors are grouped into runs that lie exactly where an MFT puts them (record r
// of an MFT starting at LBA m lies at m + 2r), each run's cluster size and volume start are inferred,
// and each accepted run becomes a volume whose tree comes from the records alone.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/PartInfo.h"
#include "core/VolumeFormatReaders.h"
#include "core/StructureRecords.h"
#include "core/ScanItem.h"

namespace belkor {

class DiskReader;

struct MftCandidate {
    uint64_t lba = 0;
    const MftRecordBrief* record = nullptr;  // borrowed from the scan item
};

struct IndxCandidate {
    uint64_t lba = 0;
    uint32_t directoryRecord = 0;
};

struct MftRecordGroup {
    std::vector<MftCandidate> records;  // ascending LBA
    uint32_t sectorsPerCluster = 8;
    uint64_t volumeStart = 0;
};

// Fewest record candidates a rebuild looks at, and the fewest records beyond the first that a group
// holds (a group has at least 51 records).
inline constexpr uint32_t kMinMftCandidates = 50;

// Runs of candidates (sorted by LBA) whose LBAs step by two sectors per record number, measured from
// each run's first record; runs of 51 records or more.
std::vector<MftRecordGroup> GroupMftRecords(const std::vector<MftCandidate>& sorted);

// The sectors per cluster that the slack of the group's non-resident files points at: a power of two
// from 1 to 4096; 8 when no file votes.
uint32_t VoteSectorsPerCluster(const MftRecordGroup& group);

// Places the group by its directory records and the INDX records that belong to them: the volume start
// that the first index-allocation run of several directories agrees on. False when too few agree.
bool PlaceVolumeByIndx(DiskReader* reader, MftRecordGroup& group, const std::vector<IndxCandidate>& indx,
                       const VolumeFormatReaders& readers);

// The volume of a placed group, with root id 5 and the lost-path folder on the first free id.
std::unique_ptr<PartInfo> BuildNtfsVolume(DiskReader* reader, const MftRecordGroup& group,
                                          const VolumeFormatReaders& readers);

void FinishRebuiltNtfsVolume(PartInfo& volume);

}  // namespace belkor
