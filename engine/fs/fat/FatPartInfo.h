#pragma once
// FatPartInfo: a FAT12/16/32 volume of the scan (partition kind 10, or 11 for FAT32), with its tree of
// live and deleted files and folders.
//
// Open parses the boot sector and loads the first FAT (the second where the first cannot be read).
// BuildTree walks the root directory and every directory below it, joining long names to their short
// entries and keeping deleted entries; a deleted file gets the run of free clusters from its start,
// and on FAT32 the start clusters of deleted files are repaired afterwards (Fat32StartRepair.h).
//
// Node ids: 1 the lost-path folder, 2 the root "\", then 3, 4, ... in walk order.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/FileHeaderTest.h"
#include "core/PartInfo.h"
#include "fs/fat/FatDirEntry.h"
#include "fs/fat/FatVolume.h"

namespace belkor {

// The sectors of a volume's own structures: the boot sector, the FATs and the FAT16 root region as
// ranges, and the sectors of every directory read. Grows only.
class FatMetadataSectors {
public:
    void AddRange(uint64_t first, uint64_t count);
    void Add(uint64_t lba) { m_sectors.insert(lba); }
    bool Contains(uint64_t lba) const;

private:
    struct Range {
        uint64_t first, count;
    };
    std::vector<Range> m_ranges;
    std::unordered_set<uint64_t> m_sectors;
};

// The directory clusters a tree build has read: a directory is read once, and a directory whose
// chain reaches a cluster read before stops there (a loop through "..", a cross-link).
using FatDirClusterSet = std::unordered_set<uint32_t>;

class FatPartInfo : public PartInfo {
public:
    FatPartInfo() { kind = kPartFat16; }

    // Opens the FAT volume whose boot sector is at `lba` (the given 512-byte copy, or the sector read
    // there). Null without a reader, when the boot sector cannot be read or fails the BPB test.
    static std::unique_ptr<FatPartInfo> Open(DiskReader* reader, uint64_t lba,
                                             const uint8_t* bootCopy = nullptr);

    // Fills the node table once. False when the stored boot sector no longer parses or the progress
    // function (may be empty) answers 0 after the walk; the nodes stored so far then stay.
    // `deletedVolume`: every node is deleted. `deletedOnly`: live files are stored hidden.
    // On FAT32 the start clusters of deleted files are repaired with the header test's help (without a
    // test, from their neighbours alone).
    bool BuildTree(DiskReader* reader, const ParseProgressFn& progress, bool deletedVolume, bool deletedOnly,
                   const FileHeaderTest& headerTest = {});

    // False for the boot sector, the FATs, the FAT16 root region and every directory sector read.
    bool IsSectorFree(uint64_t lba) const override;

    const uint8_t* Fat() const { return fat.get(); }
    uint32_t FatBytes() const { return fatBytes; }

    std::array<uint8_t, 512> bootSector{};
    uint32_t isFat32 = 0;
    std::unique_ptr<uint8_t[]> fat;  // the loaded part of the first FAT; null when not loaded
    uint32_t fatBytes = 0;           // bytes loaded (at most kFatMaxLoadedBytes)
    FatUnknownSectors fatUnknown;    // the loaded sectors that neither copy of the table gave
    uint64_t dataLba = 0;
    FatMetadataSectors metadataSectors;
};

// Loads the first FAT of a parsed volume into `fat` (at most kFatMaxLoadedBytes and no further than
// the device reaches), each sector from whichever copy reads it (storage::ReadFatTable); what no
// copy gives stays zero and is flagged in `unknown` (when given). Returns the bytes loaded and sets
// `lbaCount` to the FAT sectors taken as loaded (for the metadata set).
uint32_t FatLoadTable(DiskReader* reader, const FatBootInfo& boot, std::unique_ptr<uint8_t[]>& fat,
                      uint64_t& lbaCount, FatUnknownSectors* unknown = nullptr);

// Reads a directory's data: the clusters of its chain (a chain that breaks still gives the clusters
// before the break; a deleted directory's gives its first cluster), cut where it reaches a cluster
// already in `directoryClusters` (when given; the clusters read are added to it). Every sector read is
// added to `metadata` (when given). False, with `out` empty, when the first cluster is out of range or
// already read, the data would exceed kFatMaxDirectoryBytes, none of it could be read, or the first
// sector read starts with 0 or is no plausible directory content. The sectors of the device that could
// not be read (zeros in `out`) are added to `unreadSectors` (when given), whatever the answer, and where
// they lie in `out` is set in `gaps` (when given), for FatParseDirEntries. With `unknown`, the chain ends at
// the first cluster whose entry no copy of the table gave (FatMeasureChain); `cutByTable` (when given) is
// then set when no end mark lies among the entries read: the directory goes on where no chain leads.
bool FatReadDirectoryData(DiskReader* reader, const uint8_t* fat, uint32_t fatBytes, const FatBootInfo& boot,
                          uint32_t firstCluster, std::vector<uint8_t>& out, FatMetadataSectors* metadata,
                          FatDirClusterSet* directoryClusters = nullptr, uint64_t* unreadSectors = nullptr,
                          UnreadSectors* gaps = nullptr, const FatUnknownSectors* unknown = nullptr,
                          bool* cutByTable = nullptr);

// State of one tree build, handed down the walk.
struct FatWalkContext {
    DiskReader* reader = nullptr;
    FatPartInfo* part = nullptr;
    FatBootInfo boot;
    ParseProgress* progressRecord = nullptr;
    const ParseProgressFn* progress = nullptr;
    bool deletedVolume = false;
    bool deletedOnly = false;
    uint32_t nextId = 3;
    FatDirClusterSet directoryClusters;
    // Runs the live files may still take in all: files of a sound volume never share clusters, so
    // their runs never outnumber the clusters; a cross-linked volume cannot multiply them beyond that.
    uint64_t runBudget = 0;
    // Where no copy of the table gave some of its sectors, which clusters are free for a file to take is
    // known only once every chain the table proves is known: the files that take clusters beyond their
    // proven ones (deleted files, and live ones whose chains run into those sectors) are settled after the
    // walk (FatSettleUnprovenRuns), against the clusters that the proven chains hold.
    struct Unsettled {
        uint32_t id;
        uint32_t from;    // the first cluster to take
        uint32_t wanted;  // clusters the file's size still needs
        bool live;        // a live file's chain, followed as far as the table was read
    };
    std::vector<Unsettled> unsettled;
    std::vector<bool> owned;   // clusters of proven chains (only where the table has unknown sectors)
    uint64_t ownedBudget = 0;  // clusters that may still be marked: cross-links cannot make it quadratic
};

// Settles the runs of the files the walk left unsettled: a deleted file takes, from its first cluster,
// the clusters no proven chain holds whose entries are known to be free; a live file whose chain was cut
// keeps its proven runs and takes as a guessed tail (RFileNode::guessedTail) the clusters that follow its
// last proven one that no other proven chain holds and whose entries are not known free. Each takes
// clusters up to its size at most, and stops at the first cluster it may not take.
void FatSettleUnprovenRuns(FatWalkContext& context);

// Stores the root (id 2) and the lost-path folder (id 1), reads the root directory and walks it; then,
// unless the progress function answers 0, hangs orphans under the lost-path folder.
void FatBuildRootTree(FatWalkContext& context);

// The chain heads FatFindLostDirectories reads at most, one sector each.
inline constexpr uint32_t kFatMaxLostDirectoryProbes = 1u << 20;

// Finds the directories that no readable directory leads to, after a walk that met directory sectors it
// could not read or folders whose chains ran into a part of the table that could not be read: of the chain
// heads in use (or whose entries are unknown) that no found node starts at or proven chain holds, those
// whose first sector starts with "." naming itself and "..", and in the second case also those that hold
// directory entries (the rest of a cut folder). Each is stored as LostDirectoryNode below the found
// directory its ".." names, or else under the lost-path folder, and walked.
void FatFindLostDirectories(FatWalkContext& context);

// Makes a node of every entry under `parentId` and descends into folders, to kMaxFolderDepth, reading each
// directory cluster once. Everything below a deleted folder is deleted.
void FatWalkDirectory(FatWalkContext& context, std::vector<FatDirEntry> entries, uint32_t parentId,
                      bool deletedParent);

// The volume's cluster allocation from its FAT: bit k set when cluster k + 2 is in use. False without
// a reader or when the boot sector at `bootLba` cannot be read or parsed.
bool FatReadAllocationBitmap(DiskReader* reader, uint64_t bootLba, VolumeAllocationBitmap& bitmap);

}  // namespace belkor
