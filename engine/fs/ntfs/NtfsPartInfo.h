#pragma once
// NtfsPartInfo: an NTFS volume of the scan. Node ids are MFT record numbers: the node of record n has id
// n, the root folder is record 5, and nodes without a record of their own (the lost-path folder, nodes
// that later passes add) take ids above the highest record number.
//
// The tree is built once, on the engine thread that opened the volume, without locks; the partition may
// already be published, so the result model reads the node table while it fills (RFileNodeTable's rules).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/EngineNames.h"
#include "core/PartInfo.h"
#include "fs/ntfs/NtfsCompressedStream.h"
#include "fs/ntfs/NtfsRecord.h"

namespace belkor {

inline constexpr uint32_t kNtfsRootId = 5;
// The name under which a $RECYCLE.BIN folder is shown.
inline constexpr const wchar_t* kNtfsRecycleBinShownName = L"回收站";

// What the MFT walk hands back besides the nodes it stores.
struct NtfsMftWalkResult {
    enum Status {
        kUnusable,  // nothing was walked: no open reader or no usable geometry
        kStopped,   // the progress function asked to stop; the nodes stored so far stay
        kDone,
    };
    Status status = kUnusable;
    // The first records numbered 2 ($LogFile) and 6 ($Bitmap) that the walk met, for the log replay.
    std::optional<NtfsFileRecord> logFileRecord;
    std::optional<NtfsFileRecord> bitmapRecord;
    ParseProgress counts;
};

class NtfsPartInfo : public PartInfo {
public:
    NtfsPartInfo() { kind = kPartNtfs; }

    // Opens the NTFS volume at startLba: parses the boot sector (the given copy, or the sector read
    // there) and finds the MFT's runs. Null when the volume cannot be opened.
    static std::unique_ptr<NtfsPartInfo> Open(DiskReader* reader, uint64_t startLba,
                                              const uint8_t* bootSector = nullptr);

    // Builds the node tree: walks the MFT, places the root and the orphans, sets the time range and the
    // file-start index. `deletedVolume` shows every node as deleted (a volume found in unallocated
    // space); `deletedOnly` hides the files in use. The progress function may be empty; an answer of 0
    // stops the build. False when the kept boot sector does not parse, the reader is not open or the
    // build was stopped; the nodes stored so far stay in the table, and the tree-built flag stays clear.
    bool BuildTree(DiskReader* reader, const ParseProgressFn& progress, bool deletedVolume, bool deletedOnly);

    // Turns every MFT record into a node of the table. Reads the MFT's runs in chunks of 128 sectors and
    // walks no more record slots than the device can hold; records whose number cannot lie in the MFT
    // and extension records (parts of another record) make no node.
    NtfsMftWalkResult WalkMft(DiskReader* reader, const NtfsBootInfo& boot, const ParseProgressFn& progress,
                              bool deletedVolume, bool deletedOnly);

    // Resident data is served from the node's copy, or by reading its MFT record again; compressed data
    // is decompressed; encrypted data is not read.
    uint32_t ReadFileData(DiskReader* reader, const RFileNode* node, uint64_t offset, uint8_t* buffer,
                          uint32_t length, uint32_t* unreadable = nullptr) const override;
    // The same, telling why fewer bytes than asked (up to the file's end) were placed.
    uint32_t ReadFileData(DiskReader* reader, const RFileNode* node, uint64_t offset, uint8_t* buffer,
                          uint32_t length, NtfsReadFailure& failure, uint32_t* unreadable = nullptr) const;
    bool IsSectorFree(uint64_t lba) const override;
    // Whether the sector lies in the MFT or in the mirror's copy of its first run.
    bool IsInMftZone(uint64_t lba) const;

    std::array<uint8_t, 512> bootSector{};
    std::vector<ExtentRun> mftRuns;
    uint64_t mftMirrorLba = 0;
    std::unordered_set<uint64_t> metadataSectors;
};

// Fills a node from a parsed record: id and parent, size, data start and runs, name, times, kind, type
// and attribute flags, and the compression unit of compressed data (encrypted data marks the node
// encrypted whatever its standard information says). `forceDeleted` makes a node in use show as deleted;
// `copyResident` keeps a copy of resident data in the node (without it, ReadFileData reads the record again).
void NtfsFillNode(const NtfsFileRecord& record, RFileNode& node, bool forceDeleted, bool copyResident);

// Makes sure the root (id 5) and the lost-path folder exist, rebuilds every child list from the parent
// ids, hangs every node whose parent is missing, is no folder or is itself under the lost-path folder,
// and breaks every loop of parents. May be run again after nodes were added or moved: the lost-path
// folder keeps its id.
void NtfsPlaceRootAndOrphans(NtfsPartInfo& part, bool deletedVolume);

// Reads the cluster allocation ($Bitmap) of the NTFS volume whose boot sector is at volumeStartLba. The
// cluster count is the volume's, cut to what the device holds from the volume's start.
bool NtfsReadAllocationBitmap(DiskReader* reader, uint64_t volumeStartLba, VolumeAllocationBitmap& bitmap);

}  // namespace belkor
