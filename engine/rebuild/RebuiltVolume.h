#pragma once
// RebuiltVolume: a volume regrouped from what a damaged NTFS, FAT or exFAT file system left behind, and
// the closing steps the three rebuilders share. Such a volume has no boot sector, no table and no known
// length: every node carries its data as runs of sectors (or, for small NTFS files, a copy of the data
// kept in its record), and nothing on the device counts as the volume's own structure.

#include <cstdint>
#include <memory>
#include <string>

#include "core/EngineNames.h"
#include "core/PartInfo.h"

// The sector count of a rebuilt volume: its length is not determined.
inline constexpr uint64_t kRebuiltVolumeSectors = 1ull << 48;

class RebuiltVolume : public PartInfo {
public:
    // A volume of the given kind (kPartNtfs, kPartFat32, kPartExfat) placed at `start` on a device of
    // `deviceBytes` bytes (0: not known), which no file of it can outgrow.
    RebuiltVolume(uint32_t partitionKind, uint64_t startLba, uint64_t deviceBytes);

    // A node whose data was resident in its record is served from the copy taken at the rebuild; any
    // other node is read along its runs.
    uint32_t ReadFileData(DiskReader* reader, const RFileNode* node, uint64_t offset, uint8_t* buffer,
                          uint32_t length, uint32_t* unreadable = nullptr) const override;
    bool IsSectorFree(uint64_t lba) const override;
};

// A name read from disk made fit for a node: separators ("\" and "/") and control characters become
// "_", so that no name splits a node path.
std::wstring CleanNodeName(std::wstring name);

// A folder node (kind kNodeFolder or kNodeDeletedFolder) ready to store.
RFileNode MakeFolderNode(uint32_t id, uint32_t parentId, uint32_t kind, std::wstring name);

// Rebuilds the child lists of all nodes from their parent ids. A node that is its own parent, whose
// parent is missing, not live or not a folder, or that lies on a loop of parents, is moved under the
// lost-path folder; the lost-path folder is the root's last child.
void RebuildChildLists(PartInfo& volume, uint32_t rootId, uint32_t lostFolderId);

// The closing steps of a FAT or exFAT rebuild: nameless folders go to the lost-path folder, the root and
// lost-path ids are recorded, the child lists, the time range and the file-start index are rebuilt.
// Returns null (and drops the volume) when it holds no file and at most two live nodes.
std::unique_ptr<PartInfo> FinishRebuiltVolume(std::unique_ptr<PartInfo> volume, uint32_t rootId,
                                              uint32_t lostFolderId);
