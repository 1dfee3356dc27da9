#pragma once
// Repair of the start clusters of deleted FAT32 files.
//
// When Windows deletes a file on FAT32 it clears the high word of the start cluster in the directory
// entry. A deleted file whose recorded start fits in 16 bits may therefore really start 65536 × h
// clusters further. The repair predicts h from the neighbouring nodes of the walk (their starts and
// creation times), checks every possible h against the FAT (the cluster must be free) and the file
// type's header test, and moves the file's data start and run to the chosen cluster.

#include <cstdint>
#include <utility>
#include <vector>

#include "belkor/RFileNode.h"
#include "core/FileHeaderTest.h"
#include "fs/fat/FatVolume.h"

namespace belkor {

class DiskReader;
class FatPartInfo;

// (cluster, |difference of creation times|) pairs, one per cluster.
using FatStartCandidates = std::vector<std::pair<uint32_t, uint32_t>>;

// Repairs one node in place: a deleted file (kind 2) of a known type (ids 36 to 177) whose start
// cluster lies from 2 to 0xFFFF on a FAT32 volume. Anything else is left alone.
void RepairDeletedFat32Start(RFileNode& node, const FatBootInfo& boot, DiskReader* reader,
                             const FatPartInfo& part, const FileHeaderTest& headerTest);

// The start cluster chosen for the node: the neighbours' predictions tested against the clusters with
// the node's low word that are free and start with a header of the node's type. False when there is
// neither a prediction nor a match.
bool FindDeletedFat32StartCluster(DiskReader* reader, const FatPartInfo& part, const FatBootInfo& boot,
                                  const RFileNode& node, uint32_t lowWord, uint32_t& cluster,
                                  const FileHeaderTest& headerTest);

// Adds at most one candidate: the start the neighbour predicts for the node (the neighbour's cluster,
// moved by one span towards the node in creation-time order, with the node's low word), when that
// cluster is free.
void CollectNeighbourCluster(FatStartCandidates& candidates, const FatPartInfo& part, const FatBootInfo& boot,
                             const RFileNode& node, uint32_t lowWord, const RFileNode* neighbour);

// Whether the sector at `lba` starts a file of the type (ids 36 to 177) by the header test; false
// without a test.
bool HeaderMatchesType(const FileHeaderTest& test, DiskReader* reader, uint64_t lba, uint32_t typeId);

// The cluster of a node's data start; false when the start lies before cluster 2 or beyond the
// highest cluster.
bool FatNodeCluster(const RFileNode& node, const FatBootInfo& boot, uint32_t& cluster);

}  // namespace belkor
