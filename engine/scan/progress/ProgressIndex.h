#pragma once
// The scan progress index: one file per folder listing every scan saved there, with the identity of
// the region each covered and the name of its data file.
//
//   "BKIDX01\0", u32 item count (at most 100000), then per item: u32 target kind, u64 start sector,
//   u64 end sector, u32 disk number, u32 scan mode, ProgressWString data file name.
//
// The index is rewritten whole into a new file that replaces the old one only once it is complete, so
// a failed update leaves the previous index intact. Items whose name does not name a file directly
// inside the folder are never handed out.

#include <string>
#include <vector>

#include "belkor/ScanEngine.h"
#include "scan/progress/ProgressStreams.h"

namespace belkor {

inline constexpr char kProgressIndexMagic[8] = {'B', 'K', 'I', 'D', 'X', '0', '1', '\0'};
inline constexpr uint32_t kMaxProgressIndexItems = 100000;
// The index name the main program and the scan driver use; a restore looks its data file up there.
inline constexpr wchar_t kScanProgressIndexName[] = L"ScanSave.idx";

// Reads the folder's index into `out` (emptied first). A missing index is created empty (and the
// folder with it, one level). False for an empty or unsafe name, a wrong magic, a count above 100000,
// a short or damaged file, or an index that could not be created; the items read before a failure
// stay in `out`.
bool LoadScanProgressIndexFile(const ProgressFolder& folder, const std::wstring& name,
                               std::vector<ScanProgressIndexItem>& out);
// The same without creating anything: false when the index is missing, and when its file system did not
// answer in time (then *noAnswer, when given, is set).
bool ReadScanProgressIndexFile(const ProgressFolder& folder, const std::wstring& name,
                               std::vector<ScanProgressIndexItem>& out, bool* noAnswer = nullptr);
// Writes the index at a host path (UTF-8), replacing the file there only when complete.
bool WriteScanProgressIndexFile(const std::string& path, const std::vector<ScanProgressIndexItem>& items);
// Replaces the item with the same data file name (code units compared exactly) or appends it, and
// writes the index back, with the folder locked from the read to the write: updates at the same moment,
// from other threads or processes, each keep what the others added. One that waits more than a few
// seconds for another fails. A load that fails writes nothing.
bool UpsertScanProgressIndexItem(const ProgressFolder& folder, const std::wstring& name,
                                 const ScanProgressIndexItem& item);

// N when the device path is "\\.\PhysicalDrive" (any case) followed by decimal digits only and N fits
// below 0xFFFFFFFF; otherwise 0xFFFFFFFF.
uint32_t ParseDiskNumber(const std::wstring& devicePath);

// The index item of a scan input saved under the data file name.
ScanProgressIndexItem MakeScanProgressIndexItem(const ScanInput& input, const std::wstring& dataFileName);

}  // namespace belkor
