#pragma once
// Writing the scan progress data file (ProgressFile.h).

#include <string>
#include <vector>

#include "core/CountedBlobs.h"
#include "scan/progress/ProgressFile.h"
#include "scan/progress/ProgressStreams.h"

namespace belkor {

// Writes the snapshot as the data file `name` in the folder (created, one level, when missing); item
// LBAs are stored relative to itemBase, the scan's first sector. False when the name does not name a
// file inside the folder, an item lacks a record its code requires, or a write fails; the file that
// was there before is then left as it was.
bool WriteScanProgressDataFile(const ProgressFolder& folder, const std::wstring& name,
                               const ScanProgressSnapshot& snapshot, uint64_t itemBase);

// The parts of the file. Items that would not read back as themselves (IsStorableScanItem) are left
// out of a list.
bool WriteScanItemList(ProgressFileOut& out, const std::vector<ScanItem>& items, uint64_t itemBase);
bool WriteScanItem(ProgressFileOut& out, const ScanItem& item, uint64_t itemBase);
bool WriteIndxFileEntryList(ProgressFileOut& out, const std::vector<IndxFileEntry>& entries);
// A list of blobs; a null list is written as an empty one.
bool WriteCountedU32BlobList(ProgressFileOut& out, const CountedU32BlobList* list);

}  // namespace belkor
