#pragma once
// Recycle Bin names: gives the files and folders kept in a volume's "$RECYCLE.BIN" folder back the
// names and places they had before they were deleted.
//
// Windows moves a deleted item into $RECYCLE.BIN\<user SID>\ under a meaningless name that begins with
// "$R" (its data entry) and writes beside it an information file of the same name beginning with "$I",
// which records the item's former full path. After a parser has built a partition's tree, the pass
// marks the whole bin deleted, renames every data entry whose information file gives a path, places a
// deleted copy of it (with its whole subtree) at its former location, creating the missing folders of
// that path as deleted folders under the root, and hides the data entry. The copies carry an
// RFileNodeRecycleName with the name they are shown under.
//
// It runs once per tree build, on the engine thread that builds the tree, before the tree-built flag
// is set; the node table may already be published, so every edit follows RFileNode's sharing rule.
//
// Information files are hostile input: only files of 1 to kRecycleInfoMaxBytes bytes are read, the
// path ends at the data's end, and a path that would place an item inside its own subtree is refused.
// Every walk over the tree is bounded by a visited set.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/PartInfo.h"

namespace belkor {

class DiskReader;

// Information files larger than this are not read.
inline constexpr uint64_t kRecycleInfoMaxBytes = 10240;

// Classes of a Recycle Bin entry (RecycleEntryKind).
enum RecycleEntryClass : int {
    kRecycleNeither = 0,
    kRecycleDataEntry = 1,  // "$R..."
    kRecycleInfoFile = 2,   // "$I..."
};

// The whole pass over one built tree. `bytesPerSector` is the volume's own sector size from its boot
// sector.
void ApplyRecycleBinNames(PartInfo& partition, DiskReader* reader, uint16_t bytesPerSector);

// Marks every node below (and including) each Recycle Bin folder under the root in use and deleted.
void MarkRecycleBinDeleted(PartInfo& partition);

// Pairs the data entries directly in `folder` with their information files and places each item whose
// former path is known. Nothing for a null folder.
void ReadRecycleBinFolder(PartInfo& partition, RFileNode* folder, DiskReader* reader,
                          uint16_t bytesPerSector);

// The live child folder of `parentId` named `name`, or a new deleted folder of that name under it.
// 0 when the table has no id left for a new folder.
uint32_t GetOrCreateChildFolder(PartInfo& partition, uint32_t parentId, const std::wstring& name);

// Places a deleted copy of `sourceId` and its subtree under `newParentId`, shown as `name` (the
// source's own name when empty). A live child there that equals the source (name, kind class, data
// start, size and times) stands for it, and only the source's children are placed into it. False when
// nothing was placed, when a part of the subtree could not be stored (the table is full), or when the
// new parent is the source itself or lies inside its subtree.
bool CopySubtreeToFolder(PartInfo& partition, uint32_t newParentId, uint32_t sourceId,
                         const std::wstring& name);

// A new deleted node that shows `source` under `newParentId`: same type, data, times, flags and
// extension; record number = the source's id, so that resident data is found in the source's record.
RFileNode MakeRestoredNodeCopy(const RFileNode& source, uint32_t newId, uint32_t newParentId,
                               const std::wstring& name);

// Hides a live node and every live node below it.
void HideSubtree(PartInfo& partition, uint32_t id);

// The parts of a Windows path, without its drive prefix ("C:\"), empty parts left out; "\" and "/"
// both separate.
std::vector<std::wstring> SplitPathComponents(std::wstring_view path);

// The last part of a path: the text behind the last separator, separators at the end ignored.
std::wstring FileNameOfPath(std::wstring_view path);

// The former path recorded in an information file's bytes (version 1 or 2), empty when none.
std::wstring ParseRecycleInfoPath(const std::vector<uint8_t>& bytes);

// RecycleEntryClass of a name.
int RecycleEntryKind(std::wstring_view name);

// The name without its first two characters: what a data entry and its information file share.
std::wstring RecycleEntryKey(std::wstring_view name);

// "$RECYCLE.BIN" in any case.
bool IsRecycleBinName(std::wstring_view name);

// A small file's bytes from its resident data: the node's copy, or on NTFS its MFT record read again.
bool ReadSmallFileData(PartInfo& partition, DiskReader* reader, const RFileNode& node,
                       std::vector<uint8_t>& out);

// Up to `size` bytes (at most kRecycleInfoMaxBytes) read through runs of 512-byte sectors, in whole
// volume sectors of `bytesPerSector`; sparse runs give zeros. False when nothing was read.
bool ReadRunsData(DiskReader* reader, uint16_t bytesPerSector, const std::vector<ExtentRun>& runs,
                  uint64_t size, std::vector<uint8_t>& out);

}  // namespace belkor
