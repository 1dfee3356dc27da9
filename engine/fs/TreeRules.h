#pragma once
// Rules that every file-system tree build applies: how a FAT or exFAT tree starts, and what every build
// does after its walk.

#include <cstdint>

#include "core/PartInfo.h"

// Starts a FAT or exFAT tree: the root "\" (a deleted folder on a deleted volume) and under it the
// lost-path folder, with the partition's root and lost-folder ids set to theirs.
void AddRootAndLostFolder(PartInfo& part, uint32_t rootId, uint32_t lostFolderId, bool deletedVolume);

// Hangs every stored node (other than the root and the lost-path folder) whose parent is not a live
// folder directly under the lost-path folder; its own subtree stays with it.
void AttachOrphansToLostFolder(PartInfo& part);

// Moves under the lost-path folder every node whose chain of parents loops without reaching the root,
// so that no walk up the tree can go round for ever. Damaged volumes (a deleted folder whose parent
// record was reused, cross-linked directories) do produce such loops. Keeps the child lists in step.
// Returns the number of loops broken.
uint32_t BreakParentCycles(PartInfo& part);
