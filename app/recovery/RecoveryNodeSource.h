#pragma once
// How a recovery reads the scan: the partitions found, single nodes and their check states, the child
// lists of a folder, the files of one type, and the data of a file. The scan page implements it over the
// engine, so that the recovery does not depend on the engine; tests give doubles.
//
// A partition is named by its index in the scan's list of partitions, a node by its id in that
// partition, as in ScanNodeRef. Everything is read on the recovery's worker thread as well as on the
// interface thread.

#include <cstdint>
#include <string>

#include "app/recovery/ScanNodeRef.h"

struct RecoveryPartInfo {
    uint32_t rootId = 0;       // node id of the partition's root folder
    uint16_t driveLetter = 0;  // 0 when it has none
    std::wstring label;
};

struct RecoveryNodeInfo {
    uint32_t parentId = 0;
    uint64_t size = 0;
    bool isFolder = false;
    std::wstring name;
    uint32_t modified = 0;     // Unix seconds, 0 when the scan found none
    bool withoutData = false;  // a file listed with no data of its own to read: it cannot be recovered
    bool deleted = false;      // deleted on its volume: clusters it lacks are other files' now
};

// A node's check state and counts, as the scan last published them.
struct RecoveryNodeState {
    bool checked = false;       // a file the user checked
    uint64_t checkedFiles = 0;  // checked files below a folder, those the filter hides included
    uint64_t shownFiles = 0;    // files below a folder that the filter shows, and their bytes
    uint64_t shownBytes = 0;
};

class IRecoveryNodeSource {
public:
    virtual ~IRecoveryNodeSource() = default;

    virtual uint64_t GetPartCount() const = 0;
    // False when there is no such partition.
    virtual bool GetPartInfo(uint64_t part, RecoveryPartInfo& out) const = 0;
    // False when the node is not a live node of the partition.
    virtual bool GetNodeInfo(uint64_t part, uint32_t node, RecoveryNodeInfo& out) const = 0;
    virtual bool GetNodeState(uint64_t part, uint32_t node, RecoveryNodeState& out) const = 0;
    // The children of a folder that the filter shows (sub-folders first, then files), and every child;
    // a child id of 0 means none.
    virtual uint64_t GetShownChildCount(uint64_t part, uint32_t folder) const = 0;
    virtual uint32_t GetShownChildAt(uint64_t part, uint32_t folder, uint64_t index) const = 0;
    virtual uint64_t GetChildCount(uint64_t part, uint32_t folder) const = 0;
    virtual uint32_t GetChildAt(uint64_t part, uint32_t folder, uint64_t index) const = 0;
    // Total size of the checked files.
    virtual uint64_t GetCheckedBytes() const = 0;

    // The files of one file type (a FileTypeId), in the scan's order.
    virtual uint64_t GetTypeFileCount(int fileType) const = 0;
    virtual uint64_t GetTypeFileBytes(int fileType) const = 0;
    virtual bool GetTypeFileAt(int fileType, uint64_t index, ScanNodeRef& out) const = 0;

    // Reading files: OpenPartReader, any number of ReadNodeData, then ClosePartReader. ReadNodeData
    // copies up to `length` bytes of the file from `offset` and returns how many it copied (fewer near the
    // end of the file, 0 when none); `unreadable` is how many of those are zeros standing for sectors that
    // could not be read.
    virtual bool OpenPartReader(uint64_t part) = 0;
    virtual uint32_t ReadNodeData(uint64_t part, uint32_t node, void* buffer, uint64_t offset,
                                  uint32_t length, uint32_t& unreadable) = 0;
    virtual void ClosePartReader(uint64_t part) = 0;
    // Why a file's data cannot all be read, while its partition's reader is open: the bytes whose sectors
    // lie past the end of the device (reads give zeros for them), and the bytes that no sector its volume
    // proves holds for it (a deleted file whose clusters now belong to other files, a live one whose
    // cluster chain could not be followed: reads stop short of them, or give the guessed clusters that
    // follow).
    virtual uint64_t GetBytesBeyondEnd(uint64_t part, uint32_t node) = 0;
    virtual uint64_t GetBytesWithoutSectors(uint64_t part, uint32_t node) = 0;
};
