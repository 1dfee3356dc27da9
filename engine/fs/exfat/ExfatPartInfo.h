#pragma once
// ExfatPartInfo: an exFAT volume of the scan, with its tree of live and deleted files and folders.
//
// Node ids: 1 is the lost-path folder "路径丢失的文件", 2 the root "\", and the nodes found by the walk
// count from 3 in the order they are made.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/DiskReader.h"
#include "core/PartInfo.h"
#include "fs/exfat/ExfatFormat.h"

namespace belkor {

class ExfatPartInfo : public PartInfo {
public:
    ExfatPartInfo() { kind = kPartExfat; }

    // Opens the exFAT volume whose boot sector is at lba (bootCopy: a 512-byte copy of a backup boot
    // sector, or null to read lba) and loads its first FAT. Null when refused.
    static std::unique_ptr<ExfatPartInfo> Open(DiskReader* reader, uint64_t lba, const uint8_t* bootCopy);

    // Walks the volume's directories into the node table. deletedVolume: every node is deleted (the
    // volume itself was found deleted); deletedOnly: live files are stored hidden. False when the
    // stored boot sector no longer parses or the progress function answered 0.
    bool BuildTree(DiskReader* reader, const ParseProgressFn& progress, bool deletedVolume, bool deletedOnly);

    // False for the boot and backup boot sectors, the sectors of the loaded FAT, and the first sector
    // of the root and of every directory listed.
    bool IsSectorFree(uint64_t lba) const override;
    void AddMetadataSector(uint64_t lba) { metadataSectors.insert(lba); }

    std::array<uint8_t, 512> bootSector{};
    std::vector<uint8_t> fat;  // the first FAT, as far as the cluster count needs it; empty when not loaded
    uint32_t fatBytes = 0;     // 0: not loaded
    // The sectors of the loaded FAT that could not be read (zeros in `fat`), counted from its first.
    UnreadSectors fatUnread;
    // Whether cluster's entry lies on such a sector.
    bool FatEntryUnread(uint32_t cluster) const;
    uint32_t clusterCount = 0;
    uint64_t heapLba = 0;
    // The loaded FAT's sectors count as metadata sectors; they are kept as a range, not one by one.
    uint64_t fatFirstLba = 0;
    uint64_t fatSectorCount = 0;
    std::unordered_set<uint64_t> metadataSectors;

    // Bookkeeping of one tree build, released when it ends.
    // No directory cluster is read twice by directories of one standing: live directories skip what
    // live ones read before; stale ones (deleted, or below a deleted folder) skip what any directory
    // read before. A live directory thus keeps the clusters it owns now even when a stale one listed
    // them first, and no cluster is read more than twice however the directories cross-link.
    ExfatClusterSet liveDirectoryClusters;
    ExfatClusterSet staleDirectoryClusters;
    std::unordered_set<uint32_t> staleFolderIds;
    // The volume's allocation bitmap, when it could be found: a deleted file takes no cluster it marks in
    // use (another file holds it now).
    VolumeAllocationBitmap allocation;
    bool haveAllocation = false;
    // Live files whose chains broke off where the table could not be read, short of their size: their
    // proven runs are followed by a guess once every other file's clusters are known (ExfatGuessCutChains).
    std::vector<uint32_t> cutChainIds;
    // FAT steps that chain walks may still take: the chains of a sound volume take at most one step
    // per cluster together, so cross-linked chains cannot make the walk quadratic.
    uint64_t chainStepBudget = 0;
};

// Steps of BuildTree. ExfatBuildRootTree stores the root and the lost-path folder, walks the root
// directory and hangs the orphans under the lost-path folder; ExfatWalkDirectory makes the nodes of
// one listed directory and descends into its folders, to kMaxFolderDepth.
void ExfatBuildRootTree(DiskReader* reader, ExfatPartInfo& partition, const ExfatBootInfo& boot,
                        ParseProgress* parseProgress, const ParseProgressFn& progress, bool deletedVolume,
                        bool deletedOnly);
void ExfatWalkDirectory(DiskReader* reader, ExfatPartInfo& partition, const ExfatBootInfo& boot,
                        std::vector<ExfatDirEntry> entries, uint32_t parentId, uint32_t& nextId,
                        ParseProgress* parseProgress, const ParseProgressFn& progress, bool deletedVolume,
                        bool deletedOnly);

// Gives each file whose chain broke off where the table could not be read (ExfatPartInfo::cutChainIds) the
// clusters that follow its last proven one as a guessed tail (RFileNode::guessedTail): those in use (by the
// allocation bitmap, when it was found) that no other file's or folder's clusters hold, up to its size.
void ExfatGuessCutChains(ExfatPartInfo& partition, const ExfatBootInfo& boot);

// The clusters ExfatFindLostDirectories reads a sector of at most.
inline constexpr uint32_t kExfatMaxLostDirectoryProbes = 1u << 20;

// Finds the directories that no readable directory leads to, after a walk that met directory sectors it
// could not read or folders whose chains broke off where the table could not be read (then the rest of
// such a folder is taken too, whatever entry it starts with): of the clusters in use (every one, when the
// allocation bitmap cannot be found) that no found file or directory holds, those whose first sector starts
// with a whole file entry set (a live file's or a deleted one's). Each is stored as LostDirectoryNode under
// the lost-path folder and walked (what it lists is found as usual; a folder found this way before its parent
// stays where it is).
void ExfatFindLostDirectories(DiskReader* reader, ExfatPartInfo& partition, const ExfatBootInfo& boot,
                              uint32_t& nextId, ParseProgress* parseProgress, const ParseProgressFn& progress,
                              bool deletedVolume, bool deletedOnly);

// Of two folders naming one directory cluster, the walk opened only the first; this gives the
// contents to the one created later. A move that would hang a folder below itself is skipped.
void MergeDuplicateDirectories(PartInfo& part);

}  // namespace belkor
