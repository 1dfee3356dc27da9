#pragma once
// Rules that every file-system tree build applies: how a FAT or exFAT tree starts, how its directories
// are walked, and what every build does after its walk.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/PartInfo.h"

namespace belkor {

// Starts a FAT or exFAT tree: the root "\" (a deleted folder on a deleted volume) and under it the
// lost-path folder, with the partition's root and lost-folder ids set to theirs.
void AddRootAndLostFolder(PartInfo& part, uint32_t rootId, uint32_t lostFolderId, bool deletedVolume);

// The directory listings of a FAT or exFAT walk, without recursion, so that the walk goes as deep as the
// volume does up to kMaxFolderDepth: a folder's listing is entered as soon as its node is made and walked
// to its end before the walk goes on with the listing that holds the folder, as a recursion would; a
// folder at the deepest level is listed but not opened. `Listing` holds the `entries` and the index of
// the `next` one; what else it holds is the walk's own.
template <class Listing>
class DirectoryWalk {
public:
    explicit DirectoryWalk(Listing top) { m_open.push_back(std::move(top)); }
    // The listing whose next entry comes next, or null when every entry has been walked.
    Listing* Next() {
        while (!m_open.empty() && m_open.back().next == m_open.back().entries.size()) m_open.pop_back();
        return m_open.empty() ? nullptr : &m_open.back();
    }
    // Whether a folder of the listing Next gave may be opened: it is not at the deepest level.
    bool CanEnter() const { return m_open.size() < kMaxFolderDepth; }
    // A folder's listing, walked next (pointers from Next are not used after this).
    void Enter(Listing listing) { m_open.push_back(std::move(listing)); }

private:
    std::vector<Listing> m_open;  // the outermost first
};

// How many clusters a file is taken to hold from `first` on where no chain says which are its own (a deleted
// file, or what follows the part of a chain that could be followed): the clusters in a row, as many as
// `wanted` at most and none past `lastCluster`, up to the first one that `taken` says another file holds.
// 0 when `first` is taken. The one rule of FAT and exFAT alike: no file is given another file's clusters.
uint32_t UnchainedClusterCount(uint32_t first, uint32_t wanted, uint32_t lastCluster,
                               const std::function<bool(uint32_t)>& taken);

// The name of a file or folder whose directory entries a sector that could not be read cut off: what was
// read of its name, which is its beginning, followed by "…" (or "…" alone when nothing of it was read), so
// that a cut name is never taken for a whole one.
std::wstring CutEntryName(const std::wstring& kept);

// The folder node of a directory that no readable directory leads to (its parent's entries lay on sectors
// that could not be read), found at `lba`, its first cluster `cluster`: named "Dir" and the cluster number
// in eight digits, as its own name was lost with its parent's entries.
RFileNode LostDirectoryNode(uint32_t id, uint32_t parentId, uint32_t cluster, uint64_t lba,
                            bool deletedVolume);

// Hangs every stored node (other than the root and the lost-path folder) whose parent is not a live
// folder directly under the lost-path folder; its own subtree stays with it.
void AttachOrphansToLostFolder(PartInfo& part);

// Moves under the lost-path folder every node whose chain of parents loops without reaching the root,
// so that no walk up the tree can go round for ever. Damaged volumes (a deleted folder whose parent
// record was reused, cross-linked directories) do produce such loops. Keeps the child lists in step.
// Returns the number of loops broken.
uint32_t BreakParentCycles(PartInfo& part);

}  // namespace belkor
