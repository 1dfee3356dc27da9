#pragma once
// PartInfo: one partition of a scan (a file system found on the device, or a virtual tree such as
// the files found by signature) with its paged node table. Created by its opening step, shared by
// the scan output and the result model.
//
// The strings and the geometry are set by the opening step before the partition is published and
// not changed afterwards. Counters that the result model reads while the engine fills the table
// are single atomic words. The file-start list is the engine's own and is only read on engine
// threads after the last change to the table.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "belkor/RFileNode.h"
#include "core/RFileNodeTable.h"

namespace belkor {

class DiskReader;

enum PartitionKind : uint32_t {
    kPartNone = 0,
    kPartExfat = 4,
    kPartFat16 = 10,
    kPartFat32 = 11,
    kPartNtfs = 12,
    kPartSignature = 13,  // files found by signature or rebuilt from fragments
};

// The deepest chain of folders a tree is taken to: a directory walk opens no folder deeper, and a walk up
// a node's parents stops there. A path of at most 32,767 characters, the longest a volume's own system
// allows, holds no more than 16,384 names, so a deeper chain is damage or forgery; and every path built
// from such a chain is as long as the chain, quadratic in its length over the whole tree.
inline constexpr uint32_t kMaxFolderDepth = 16384;

// Progress of a tree build; a progress function answering 0 aborts the build.
struct ParseProgress {
    uint32_t files = 0;
    uint32_t folders = 0;
    uint32_t deletedFiles = 0;
    uint32_t deletedFolders = 0;
    uint32_t final = 0;  // 1 on the last call of a build
};
using ParseProgressFn = std::function<int(const ParseProgress&)>;

// A volume's cluster allocation: bit c (LSB first) set when cluster c is in use.
struct VolumeAllocationBitmap {
    uint32_t clusterCount = 0;
    uint64_t firstLba = 0;  // LBA of cluster 0 of the bitmap
    uint32_t sectorsPerCluster = 0;
    std::vector<uint8_t> bits;

    bool IsClusterUsed(uint32_t cluster) const {
        return cluster / 8 < bits.size() && (bits[cluster / 8] >> (cluster % 8)) & 1;
    }
};

class PartInfo {
public:
    PartInfo() = default;
    virtual ~PartInfo();
    PartInfo(const PartInfo&) = delete;
    PartInfo& operator=(const PartInfo&) = delete;

    // Reads a node's bytes; the number of bytes placed in the buffer. When `unreadable` is given, it is set
    // to how many of those bytes are zeros because their sectors could not be read.
    virtual uint32_t ReadFileData(DiskReader* reader, const RFileNode* node, uint64_t offset, uint8_t* buffer,
                                  uint32_t length, uint32_t* unreadable = nullptr) const;
    // False when the sector belongs to the volume's own structures.
    virtual bool IsSectorFree(uint64_t lba) const = 0;

    // Reads a node's bytes through its extent runs; unreadable sectors give zeros.
    uint32_t ReadRunData(DiskReader* reader, const RFileNode* node, uint64_t offset, uint8_t* buffer,
                         uint32_t length, uint32_t* unreadable = nullptr) const;
    // Bytes of a node's data whose sectors lie beyond the last sector the reader can reach.
    uint64_t BytesBeyondEnd(const RFileNode* node, uint64_t lastReadableSector) const;
    // Bytes of a node's size that none of its proven runs holds (RFileNode::guessedTail), so that no read
    // gives them, or gives them only from a guess: a deleted file whose clusters were taken by other files
    // keeps only those before the first one taken; a file whose chain runs into a part of the table that
    // could not be read, those before it. 0 for data kept in the node's record.
    uint64_t BytesWithoutSectors(const RFileNode* node) const;

    // Stores a node, its size first cut to what the volume can hold (capacityBytes).
    void AddNode(RFileNode&& node);
    // Sets capacityBytes for a volume at `start` that says it holds `volumeBytes`: no more than the
    // device holds from there on (when the reader knows the device's size), so that no file of a volume
    // that claims more than its device makes work beyond the device's size.
    void SetCapacity(uint64_t volumeBytes, const DiskReader& reader);
    RFileNode* GetLiveNode(uint32_t id) const { return nodes.Find(id); }
    uint32_t LiveNodeCount() const { return nodes.LiveCount(); }
    // Shows or hides a stored node, keeping the live count and the file count in step.
    bool SetNodePresent(uint32_t id, bool present);
    // The first id from the next id on whose page is unallocated or whose slot is empty.
    uint32_t NextFreeId() const;

    void BuildFileStartIndex();
    bool HasFileStart(uint64_t lba, uint32_t typeId) const;

    // Takes the partition out of the results without moving any other partition: every node is
    // hidden (the result model drops them at its next tick) and the partition keeps its place in the
    // published list, so the indices the user interface keys on stay valid.
    void Withdraw();
    bool IsWithdrawn() const { return withdrawn != 0; }

    // Widens the time range by one node; UpdateTimeRange does it for every stored node (the caller
    // clears the range first).
    void TrackTimeRange(const RFileNode& node);
    void UpdateTimeRange();

    uint32_t kind = kPartNone;  // PartitionKind
    uint64_t originLba = 0;     // where the volume was opened (its boot sector)
    uint64_t start = 0;
    uint64_t sectorCount = 0;
    // The most bytes one file's data can take: what the volume holds, set by its opening step (0: not
    // known, no bound). A size read from disk is cut to it when its node is stored, before anything adds
    // sizes up; data stored sparse or compressed (which may outgrow the volume) may reach as far as its
    // runs map.
    uint64_t capacityBytes = 0;
    std::atomic<uint8_t> treeBuilt{0};
    std::wstring devicePath;
    std::wstring label;
    std::wstring displayName;
    uint16_t driveLetter = 0;
    uint8_t listed = 0;
    uint8_t liveOnlyTimeRange = 0;
    RFileNodeTable nodes;
    RelaxedField<uint32_t> rootId;
    RelaxedField<uint32_t> lostFolderId;
    RelaxedField<uint32_t> fileCount;
    // MFT records (NTFS) and directory sectors (FAT, exFAT) that lay on sectors that could not be read
    // while the tree was built: the files and folders they held or listed are missing from it.
    RelaxedField<uint32_t> unreadableRecords;
    RelaxedField<uint32_t> unreadableDirSectors;
    void CountUnreadableDirSectors(uint64_t n) {
        unreadableDirSectors =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t{unreadableDirSectors} + n, UINT32_MAX));
    }
    // Files and folders whose directory entries those sectors cut: shown with a name marked as cut, or
    // missing for want of the entry that held their data.
    RelaxedField<uint32_t> cutEntries;
    void CountCutEntries(uint64_t n) {
        cutEntries = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{cutEntries} + n, UINT32_MAX));
    }
    // Folders whose cluster chains run into a part of their volume's allocation table that could not be
    // read, before their entries end: the entries past there are missing, or found without their folder.
    RelaxedField<uint32_t> cutDirectories;
    // Counts a folder so cut; its node id is kept (the first kMaxCutFolders of them) to name it.
    void CountCutDirectory(uint32_t folderId);
    // The folders so cut by their paths ("\" before each name below the root), in the order they were
    // met; at most kMaxCutFolders.
    std::vector<std::wstring> CutFolderPaths() const;
    static constexpr size_t kMaxCutFolders = 64;
    // The entries found in those folders' own clusters that no chain reaches (listed in the lost-path
    // folder, by the lost-folder search): what of the cut folders' entries could not be read in them.
    RelaxedField<uint32_t> cutFolderEntries;
    void CountCutFolderEntries(uint64_t n) {
        cutFolderEntries =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t{cutFolderEntries} + n, UINT32_MAX));
    }
    RelaxedField<uint32_t> earliest;
    RelaxedField<uint32_t> latest;
    RelaxedField<uint8_t> withdrawn;  // 1 once the partition was taken out of the results
    std::vector<std::pair<uint64_t, uint32_t>> fileStarts;  // (data start, type id), sorted, unique

private:
    mutable std::mutex m_cutFoldersMutex;  // the result model reads the ids while the tree is built
    std::vector<uint32_t> m_cutFolderIds;
};

}  // namespace belkor
