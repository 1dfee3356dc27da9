#pragma once
// Saving a scan's state into the scan progress files and restoring it into a later scan of the same
// region.
//
// A save turns the state of a paused or ended DiskRecoveryEngine — its region map, every item of its
// item table, the structure detector's INDX file entries and the MOV/MP4 fragment scanner's pieces —
// into a ScanProgressSnapshot, writes it as a data file and lists it in the folder's progress index.
// The live scan is not changed by a save. A scan that runs its post-scan stages is saved as it stands:
// they only read what it found.
//
// A restore runs on the engine's worker thread before the analyser starts: it checks that the data
// file belongs to this very scan (the folder's index names its region and mode, the file's header
// its device), puts the region map, the items, the INDX entries and the video pieces back, recounts
// the analysed sectors, and rebuilds what the restored items imply in the order the scan met it: the
// volumes whose boot sectors were found (a volume across the whole disk too), the files found by
// signature (those a volume lists as its own files stay out), and NTFS volumes rebuilt from MFT records.
// Every scan mode but the MPEG-TS fragment scan restores.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "belkor/ScanEngine.h"
#include "core/ScanItem.h"
#include "scan/progress/ProgressFile.h"
#include "scan/progress/ProgressStreams.h"

namespace belkor {

class DiskReader;
class DiskRecoveryEngine;
class IMp4FragmentScanner;
class IStructureDetector;
class PartInfo;
class ScanItemTable;
class ScanOutput;
class ScanRegionMap;

// What became of the saved scan a scan was asked to resume.
enum class RestoreResult : uint8_t {
    kNotRequested = 0,  // a fresh scan
    kRestored,
    kUnreadable,   // missing, short, damaged or of a wrong magic
    kNoAnswer,     // its file system did not answer in time
    kBadName,      // the path names no file inside a folder
    kNotIndexed,   // the folder's index does not list the file, so its region and mode are unknown
    kOtherDevice,  // saved from another device
    kCannotTell,   // the device's first and last sectors could not be read then or now, which alone tell
                   // whether it is the one saved from
    kOtherRegion,  // saved from another region of the device
    kOtherMode,    // saved from a scan of another mode or target kind
};

// A short text for messages.
const char* RestoreResultText(RestoreResult result);

// What `reader`, open, reads (ScannedIdentity), with neither part of its fingerprint read yet: they are
// read when they are wanted (ReadFingerprint). Nothing when it is not open.
std::optional<ScannedIdentity> IdentifyScanned(DiskReader& reader);
// Reads the wanted parts of the fingerprint that are not read yet, each within a short limit of its own
// (a failing disk costs a moment, and a stop cuts it short). Sectors the reader already could not read are
// not asked again: the part stays unread.
void ReadFingerprint(DiskReader& reader, ScannedIdentity& identity, bool first, bool last);
// Whether `saved` and `now` are the same device or image: the same file, size and every part of the
// fingerprint that both read. What `saved` holds and `now` lacks is read first through `reader` (open on
// what `now` describes; null: not read). kRestored, kOtherDevice, or kCannotTell where they agree on the
// rest but no part of the fingerprint could be compared.
RestoreResult MatchScanned(const ScannedIdentity& saved, ScannedIdentity& now, DiskReader* reader);

// Whether the data file at `path` (a folder and a file name) is a saved state of the scan described by
// the input whose region map spans [alignedStart, alignedEnd] in blocks: the folder's index lists the
// file with the input's region, scan mode and target kind, the file's region agrees, and it was saved
// from `scanned`, what the scan reads (MatchScanned, through `reader`; a file saved before that was
// recorded: from the device of the input's disk number and name). With `snapshot` the whole file is
// read into it.
RestoreResult CheckSavedScan(const ScanInput& input, uint64_t alignedStart, uint64_t alignedEnd,
                             const std::wstring& path, std::optional<ScannedIdentity>& scanned,
                             DiskReader* reader, ScanProgressSnapshot* snapshot);

// References to the parts of one engine that a save or a restore touches; owns nothing, lives for one
// call.
struct ScanStateRefs {
    explicit ScanStateRefs(DiskRecoveryEngine& engine);

    // The snapshot a save writes. The engine's threads are parked or have ended.
    ScanProgressSnapshot TakeSnapshot() const;
    // Writes the snapshot as a new data file and lists it in the index; the engine is quiet. The file
    // takes dataFileName, or a numbered form of it where that name is taken (savedName: the one used).
    bool Save(const ProgressFolder& folder, const std::wstring& dataFileName,
              const std::wstring& indexFileName, std::wstring* savedName = nullptr) const;

    // The restore that DiskRecoveryEngine::Run performs before the analyser starts. Its outcome is set on
    // the engine as soon as the saved file has been checked, before the restored progress shows.
    void RestoreScanProgress();
    void RestoreBlockItems(const std::vector<ScanItem>& items, const std::vector<ScanItem>& pieces);
    void RefileCarvedItems(const std::vector<ScanItem>& items);
    void RebuildRestoredNtfsVolumes(const std::vector<ScanItem>& items);

    DiskRecoveryEngine& engine;
    const ScanInput& input;
    ScanOutput& output;
    ScanItemTable& itemTable;
    ScanRegionMap& regionMap;
    DiskReader& reader;
    IStructureDetector* detector;       // null when no detector is registered
    IMp4FragmentScanner* videoScanner;  // the MOV/MP4 fragment scanner of the modes that have one, else null

private:
    void ReopenFoundVolumes(const std::vector<ScanItem>& items);
};

// Splits the path of a data file at its last "/" or "\" into its folder and its file name; a path
// without a separator lies in the current folder.
void SplitProgressPath(const std::wstring& path, std::wstring& folder, std::wstring& name);

}  // namespace belkor
