#pragma once
// NtfsLogMerge: adds the file records that the journal replay rebuilt (NtfsLogReplay.h) to an NTFS volume's
// node tree as deleted folders and deleted files, links them to the folders they lived in, and moves deleted
// folders and files that the MFT still shows under the parents that the journal names.
//
// Runs once per tree build, on the thread that builds the tree, between the MFT walk and the placing of
// orphans; takes no locks. The order in NtfsPartInfo::BuildTree is: merge, NtfsPlaceRootAndOrphans (which
// rebuilds the child lists and breaks any loop of parents that the journal's links made), NtfsApplyMoves,
// NtfsPlaceRootAndOrphans again.
//
// Parent links read from a damaged journal may form loops. A move never puts a folder under itself or under
// one of its own descendants, the subtree walks visit each node at most once and use no recursion, and
// lookups go through hash indexes, so the merge stays near-linear in the number of nodes and records.

#include <cstdint>
#include <utility>
#include <vector>

#include "belkor/RFileNode.h"
#include "fs/ntfs/NtfsPartInfo.h"
#include "fs/ntfs/NtfsRecord.h"

namespace belkor {

// A move: (node id, id of the folder it goes under).
using NtfsNodeMove = std::pair<uint32_t, uint32_t>;

// Adds the rebuilt records that are not in use: deleted folders first (matched with the MFT's own deleted
// folder of the same record number, or made anew), then their parent links, then deleted files that the
// tree does not show yet. Deleted folders and files of the MFT whose journal parent differs from their
// place give moves (no pair twice), which the caller applies after placing orphans.
void NtfsMergeLogRecords(NtfsPartInfo& part, const std::vector<NtfsFileRecord>& records,
                         std::vector<NtfsNodeMove>& moves, bool deletedVolume);

// Whether the node is the file that the record describes under `parentId`: a file with the same parent,
// name, size, data start and modification time.
bool NtfsMatchesFileNode(const RFileNode& node, const NtfsFileRecord& record, uint32_t parentId);

// Applies the moves in order on a placed tree: each node's subtree is copied under its new parent and the
// source hidden; when the new parent already holds an equal child, the node is only hidden. A move is
// passed over when either end is not live, the new parent is no folder, the node already lies there, or
// the new parent is the node itself or lies in its subtree (the move would make a loop).
void NtfsApplyMoves(NtfsPartInfo& part, const std::vector<NtfsNodeMove>& moves);

// Copies the live subtree of `id` under the live folder `newParentId`, with fresh ids; the copies keep the
// source's record number so that their data is read from the same place. The id of the copy of `id`, or 0
// when nothing was copied (either end not live, the parent no folder, or the parent in the subtree).
uint32_t NtfsCopySubtree(NtfsPartInfo& part, uint32_t id, uint32_t newParentId);

// Hides the node and its live subtree.
void NtfsRemoveSubtree(NtfsPartInfo& part, uint32_t id);

}  // namespace belkor
