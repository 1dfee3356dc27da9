#pragma once
// Reading the scan progress data file (ProgressFile.h).
//
// The file comes from outside: every count and length in it is checked against the bytes left in the
// file before anything is allocated for it, so a damaged or hostile file is refused (false) without
// more memory than its own size in records.

#include <memory>
#include <string>
#include <vector>

#include "core/CountedBlobs.h"
#include "scan/progress/ProgressFile.h"
#include "scan/progress/ProgressStreams.h"

namespace belkor {

// Reads the data file `name` of the folder into an empty snapshot. currentStart is the first sector
// of the scan that reads it: the positions are put back relative to it rounded down to a block, item
// LBAs relative to it as it is. False (and nothing of the snapshot is meant to be used) when the name
// does not name a file inside the folder, or the file is missing, short or damaged, or its file system
// did not answer in time (then *noAnswer, when given, is set).
bool ReadScanProgressDataFile(const std::wstring& folder, const std::wstring& name,
                              ScanProgressSnapshot& snapshot, uint64_t currentStart,
                              bool* noAnswer = nullptr);

// Only the header, the block states and the positions: enough to tell which scan a file belongs to.
bool ReadScanProgressDataHeader(const std::wstring& folder, const std::wstring& name,
                                ScanProgressSnapshot& snapshot, uint64_t currentStart);

// The parts of the file.
bool ReadScanItemList(ProgressFileIn& in, std::vector<ScanItem>& items, uint64_t itemBase);
bool ReadScanItem(ProgressFileIn& in, ScanItem& item, uint64_t itemBase);
bool ReadIndxFileEntryList(ProgressFileIn& in, std::vector<IndxFileEntry>& entries);
// A list of blobs; null for an empty list.
bool ReadCountedU32BlobList(ProgressFileIn& in, std::shared_ptr<CountedU32BlobList>& list);

}  // namespace belkor
