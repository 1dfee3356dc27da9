#pragma once
// IScanView: how the main program reads the results of a scan — the partitions found, single nodes,
// the visible and the complete child lists of a folder, check states and checked sizes, and the data
// of found files. ScanEngine::GetView returns the engine's one implementation.
//
// A partition is named by its index in the engine's current list of partitions, a node by its id in
// that partition. Every record handed out owns its texts, so it stays valid however the scan goes on.

#include <cstdint>
#include <string>
#include <vector>

#include "belkor/Export.h"

// One partition.
struct PartBrief {
    uint64_t partIndex = 0;     // the index asked for
    uint32_t rootId = 0;        // node id of the root folder
    uint32_t lostFolderId = 0;  // node id of the folder of nodes whose folder is lost; 0 when none
    uint64_t startSector = 0;
    uint64_t sectorCount = 0;
    uint32_t partitionKind = 0;  // PartitionKind
    std::wstring devicePath;
    std::wstring label;
    std::wstring displayName;
    uint32_t fileCount = 0;
    uint8_t listed = 0;        // 1 when a partition table names the partition
    uint16_t driveLetter = 0;  // 0 when it has none
    // MFT records (NTFS) and directory sectors (FAT, exFAT) that lay on sectors that could not be read:
    // what they held or listed is missing from the tree.
    uint32_t unreadableRecords = 0;
    uint32_t unreadableDirSectors = 0;
    // Files and folders whose directory entries those sectors cut: shown with a name marked as cut ("…"),
    // or missing for want of the entry that held their data.
    uint32_t cutEntries = 0;
    // Folders (FAT, exFAT) whose cluster chains run into a part of the allocation table that could not be
    // read before their entries end: the entries past there are missing, or found without their folder.
    uint32_t cutDirectories = 0;
    // Those folders by their paths ("\" before each name below the root; the first 64 of them), and the
    // entries found in clusters of theirs that no chain reaches, listed in the lost-path folder: of their
    // entries, those that could not be read in them.
    std::vector<std::wstring> cutFolders;
    uint32_t cutFolderEntries = 0;
};

// One node.
struct NodeBrief {
    uint32_t nodeId = 0;
    uint32_t parentId = 0;
    uint64_t size = 0;
    uint64_t startSector = 0;  // first sector of its data
    uint32_t kind = 0;         // RFileNodeKind
    uint32_t typeId = 0;       // FileTypeId
    uint32_t isFolder = 0;
    std::wstring name;  // a Recycle Bin item shows the name it had before it was deleted
    // The name as the volume holds it, where `name` had to be made usable as a file name (a control
    // character, a character such as ':' or a trailing dot replaced); empty where the two are the same.
    std::wstring readName;
    uint32_t modified = 0;  // Unix seconds, 0 = none
    // 1: a file that holds no data of its own to read (an NTFS system file whose contents live in
    // indexes); it is listed, but nothing can be recovered of it.
    uint32_t withoutData = 0;
};

// The view's state of one node, as of the last published state.
struct NodeStatusBrief {
    uint32_t valid = 0;  // 1 when the view knows the node
    uint32_t isFolder = 0;
    uint32_t visible = 0;  // 1 when the node passes the node filter
    // A file: 1 checked, 0 not. A folder: 0 none, 1 all, 2 some of its visible files checked.
    uint32_t checkState = 0;
    uint32_t parentId = 0;  // as the view links it; 0 for a root
    uint64_t visibleFiles = 0;
    uint64_t visibleBytes = 0;
    uint64_t visibleChecked = 0;
    uint64_t allChecked = 0;  // checked files below a folder, hidden ones included
};

class BELKOR_EXPORT IScanView {
public:
    IScanView() = default;
    IScanView(const IScanView&) = default;
    virtual ~IScanView() {}
    IScanView& operator=(const IScanView&) { return *this; }

    virtual uint64_t GetPartCount() const = 0;
    // False (and `out` untouched) when there is no such partition.
    virtual bool GetPartBrief(uint64_t part, PartBrief& out) const = 0;
    // False (and `out` untouched) when the node is not a live node of the partition.
    virtual bool GetNodeBrief(uint64_t part, uint32_t node, NodeBrief& out) const = 0;
    // Visible children of a folder: its sub-folders that show files, then its visible files.
    virtual uint64_t GetChildCount(uint64_t part, uint32_t node) const = 0;
    virtual uint32_t GetChildAt(uint64_t part, uint32_t node, uint64_t index) const = 0;  // 0: none
    virtual uint64_t GetSubFolderCount(uint64_t part, uint32_t node) const = 0;
    // Every child, shown or hidden.
    virtual uint64_t GetAllChildCount(uint64_t part, uint32_t node) const = 0;
    virtual uint32_t GetAllChildAt(uint64_t part, uint32_t node, uint64_t index) const = 0;
    virtual uint32_t GetSubFolderAt(uint64_t part, uint32_t node, uint64_t index) const = 0;
    virtual void SetNodeChecked(uint64_t part, uint32_t node, bool checked) = 0;
    virtual void SetNodesChecked(const uint64_t* parts, const uint32_t* nodes, int count, bool checked) = 0;
    // The path ("\" between names) of the node most recently taken in.
    virtual std::wstring GetLatestNodePath() const = 0;
    // Total size of the checked files; never below 0.
    virtual int64_t GetCheckedFileSize() const = 0;
    // Sets every field of `out` to 0 first; false when the view does not know the node.
    virtual bool GetNodeStatus(uint64_t part, uint32_t node, NodeStatusBrief& out) const = 0;
    // Reading a file: OpenPartReader, any number of ReadNodeData, then ClosePartReader.
    virtual bool OpenPartReader(uint64_t part) = 0;
    // Copies up to `length` bytes of the file from `offset`; the number of bytes copied (0: none,
    // fewer than asked near the end of the file).
    virtual uint32_t ReadNodeData(uint64_t part, uint32_t node, void* buffer, uint64_t offset,
                                  uint32_t length) = 0;
    virtual void ClosePartReader(uint64_t part) = 0;
    // ReadNodeData that also sets `unreadable` to how many of the bytes copied are zeros because their
    // sectors could not be read: beyond the end of the device, or a failed or timed-out read. The bytes
    // and the result are those ReadNodeData gives.
    virtual uint32_t ReadNodeDataCounted(uint64_t part, uint32_t node, void* buffer, uint64_t offset,
                                         uint32_t length, uint32_t& unreadable) = 0;
    // Bytes of the file's data that lie beyond the end of the device, as the partition's open reader
    // sees it; 0 when its reader is not open.
    virtual uint64_t GetNodeBytesBeyondEnd(uint64_t part, uint32_t node) = 0;
    // Bytes of the file's size that no sector of the device holds for it, so that no read gives them: a
    // deleted file whose clusters were taken by other files keeps only those before the first one taken.
    // 0 when its partition's reader is not open.
    virtual uint64_t GetNodeBytesWithoutSectors(uint64_t part, uint32_t node) = 0;
    // The visible children of a folder, in GetChildAt's order, in one call that reads one published state:
    // a folder listed while the scan goes on never mixes two states. `out` is emptied first.
    virtual void GetChildren(uint64_t part, uint32_t node, std::vector<uint32_t>& out) const = 0;
};
