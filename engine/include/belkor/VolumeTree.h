#pragma once
// VolumeTree: one NTFS, FAT or exFAT volume opened on its own and its tree built, without a sector scan
// (as the engine builds the tree of a volume it finds): its nodes and the data of its files.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "belkor/Export.h"
#include "storage/DeviceIdentity.h"

// One live node below the volume's root.
struct VolumeNode {
    uint32_t id = 0;
    uint32_t parentId = 0;           // the folder that holds it (the root's id for the top level)
    std::vector<std::wstring> path;  // names from below the root down to the node
    uint32_t kind = 0;               // RFileNodeKind
    bool isFolder = false;
    uint64_t size = 0;
    uint32_t modified = 0;  // Unix seconds, 0 = none
    uint64_t dataStart = 0;
    uint64_t bytesBeyondEnd = 0;  // bytes of a file's data past the end of the device: they read as zeros
    // A file that holds no data of its own to read (an NTFS system file whose contents live in indexes):
    // its size says nothing of what it holds, and nothing can be recovered of it.
    bool withoutData = false;
    // Bytes of a file's size that no sector holds for it (PartInfo::BytesWithoutSectors): a deleted file's
    // clusters taken by other files, or a live file's chain that could not be followed to its end.
    uint64_t bytesWithoutSectors = 0;
};

class BELKOR_EXPORT VolumeTree {
public:
    enum class OpenResult { kOpened, kCannotRead, kNoVolume };

    VolumeTree();
    ~VolumeTree();
    VolumeTree(const VolumeTree&) = delete;
    VolumeTree& operator=(const VolumeTree&) = delete;

    // Opens the device or image read-only and the volume whose boot sector is at `bootSector` (or a
    // backup of it).
    OpenResult Open(const std::wstring& device, uint64_t bootSector);
    // Builds the tree; `keepGoing` is asked as the walk goes on (false stops it). False when stopped
    // or when the volume no longer parses.
    bool Build(const std::function<bool()>& keepGoing);

    std::wstring DisplayName() const;
    // The folder the engine makes for nodes whose own folder is lost (PartBrief::lostFolderId); 0 when none.
    uint32_t LostFolderId() const;
    uint32_t NodeCount() const;  // live nodes
    uint32_t FileCount() const;
    // Sectors of the device that could not be read so far (each counted once), and the MFT records (NTFS)
    // and directory sectors (FAT, exFAT) that lay on them while the tree was built.
    uint64_t UnreadableSectors() const;
    uint32_t UnreadableRecords() const;
    uint32_t UnreadableDirSectors() const;
    // The files and folders whose directory entries those sectors cut (PartBrief::cutEntries).
    uint32_t CutEntries() const;
    // The folders whose chains the allocation table could not give to their end (PartBrief::cutDirectories).
    uint32_t CutDirectories() const;
    // Those folders by their paths, and the entries of theirs found where no chain reaches
    // (PartBrief::cutFolders, PartBrief::cutFolderEntries).
    std::vector<std::wstring> CutFolders() const;
    uint32_t CutFolderEntries() const;
    // Every live node but the root, in id order, until `visit` answers false; the path of each walks up
    // its parents (stopping at a loop or a missing parent).
    void ForEachNode(const std::function<bool(const VolumeNode&)>& visit) const;
    // Whether the device is open for reading the files' data.
    bool CanRead() const;
    // What Open opened (storage/DeviceIdentity.h); nothing before.
    std::optional<storage::DeviceIdentity> Device() const;
    // Copies up to `length` bytes of the file from `offset`; the number of bytes copied. `unreadable` is
    // set to how many of them are zeros because their sectors could not be read.
    uint32_t ReadNodeData(uint32_t id, uint64_t offset, uint8_t* buffer, uint32_t length,
                          uint32_t& unreadable);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
