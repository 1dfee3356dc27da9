#pragma once
// The scan engine's exported interface: start, pause and stop a scan of a disk, a volume or an image
// file, and follow its progress.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "belkor/Export.h"
#include "belkor/RFileNode.h"
#include "belkor/ScanView.h"
#include "storage/DeviceIdentity.h"

// What the engine calls back on its worker thread while a scan runs.
class BELKOR_EXPORT IScanCallBack {
public:
    virtual ~IScanCallBack() = default;
    // The device is no longer open or a read found it gone: true to reopen it and go on, false to stop.
    virtual bool OnDeviceLost() = 0;
    virtual void OnStagesBegin(int stageCount) = 0;
    virtual void OnStage(int index, int count, const wchar_t* name) = 0;
    virtual void OnStagesEnd() = 0;
    // At the end of reading, when any sector of the scanned device could not be read: the read calls that
    // met a sector that did not read, all read calls, and the bytes of the sectors that could not be read
    // (each counted once; they were left as zeros, and everything around them was read).
    virtual void OnReadErrors(uint32_t failedReads, uint32_t totalReads, uint64_t failedBytes, bool flag) = 0;
    // How far the post-scan stage of that index (as OnStage told it) has come: `done` of `total` steps,
    // told each time that changes. Only a stage that may take long tells it: the rebuild of fragmented
    // MOV/MP4 videos. Last, so that the slots before it stay where callers of the interface expect them.
    virtual void OnStageProgress(int /*index*/, uint64_t /*done*/, uint64_t /*total*/) {}
};

// What a scan looks for (ScanInput::m_nScanMode; saved scans keep the number).
enum class ScanMode : uint32_t {
    Normal = 0,        // the partitions are listed first and a saved scan may be restored
    Mp4Fragments = 1,  // every sector, without listing or restore, and the video fragments of MP4
    MovFragments = 2,  // the same for MOV
    MtsFragments = 3,  // the video-fragment scan of MPEG-TS: no other analysis, no post-scan stages
};

// The target kinds the engine acts on (ScanInput::m_nTargetKind; saved scans keep the number); every
// other kind scans the whole region and lists every file, as kTargetWholeRegion does. The two
// free-space kinds list lost files only and read only the free space of a volume; the list-only kind
// lists lost files only, and with ScanMode::Normal the listing of the partitions is the scan.
inline constexpr uint32_t kTargetWholeRegion = 1;
inline constexpr uint32_t kTargetLostFiles = 2;
inline constexpr uint32_t kTargetFreeSpace = 5;
inline constexpr uint32_t kTargetListOnly = 8;

// Whether a scan of the kind reads a volume's free space only, as its allocation bitmap tells it.
inline bool IsFreeSpaceTarget(uint32_t kind) {
    return kind == kTargetLostFiles || kind == kTargetFreeSpace;
}

// A scan request.
class ScanInput {
public:
    ScanInput() = default;
    ScanInput(const ScanInput&) = default;
    ScanInput& operator=(const ScanInput&) = default;
    ~ScanInput() = default;

    std::wstring m_strDiskSymlink;  // "\\.\PhysicalDriveN", "\\.\X:" or an image file / device path
    std::wstring m_strDiskDesc;
    std::wstring m_strPartSymlink;
    uint64_t m_nStartSector = 0;
    uint64_t m_nSectorCount = 0;                  // 0: the single 8 MiB block that holds the start sector
    uint32_t m_nScanMode = 0;                     // a ScanMode
    uint32_t m_nTargetKind = kTargetWholeRegion;  // or kTargetLostFiles, kTargetFreeSpace, kTargetListOnly
    IScanCallBack* m_pCallBack = nullptr;
    std::wstring m_strLoadScanSave;
    std::wstring m_strWantPath;
};

// Node predicates: non-zero accepts.
using NodePredicate = int (*)(const RFileNode* node, void* user);
// Accept deleted files and every folder.
BELKOR_EXPORT int NodeFilterOnlyDeleted(const RFileNode* node, void* user);
BELKOR_EXPORT int NodeFilterOnlyRecycled(const RFileNode* node, void* user);

// Category enumerations; a non-zero answer stops them. A category is a FileTypeId.
using CategoryEnumCallback = int (*)(int typeId, uint64_t fileCount, void* user);
// partIndex: the partition's index as IScanView takes it.
using CategoryNodeEnumCallback = int (*)(unsigned partIndex, const RFileNode* node, void* user);

// One saved scan as the progress index of its folder lists it: the region it covered and the name of
// its progress data file in that folder.
struct ScanProgressIndexItem {
    uint32_t m_nTargetKind = kTargetWholeRegion;
    uint64_t m_nStartSector = 0;
    uint64_t m_nEndSector = 0;            // start + sector count of the scan
    uint32_t m_nDiskNumber = 0xFFFFFFFF;  // N of "\\.\PhysicalDriveN"; all ones for any other device
    uint32_t m_nScanMode = 0;
    std::wstring m_strSaveFile;  // file name of the data file, without folder; the key of the index
};

namespace belkor {
class ScanEngineImpl;  // the engine's own side, inside the library
}

class BELKOR_EXPORT ScanEngine {
public:
    enum Notify : int {
        Finished = 0,     // the worker ended, however the scan ended; once per started scan
        StartFailed = 1,  // Start did not start a scan
    };
    using NotifyCallback = void (*)(Notify code, void* user);

    ScanEngine();
    ~ScanEngine();
    ScanEngine(const ScanEngine&) = delete;
    ScanEngine& operator=(const ScanEngine&) = delete;

    void SetNotifyCallback(NotifyCallback callback, void* user);
    void ClearNotifyCallback();

    bool Start(const ScanInput& input);
    void Stop();
    // Gives back everything the last scan holds (its results, its readers, the engine's state): the view
    // then shows no results. False, and nothing released, while a scan runs.
    bool ReleaseResults();
    void SetPause(bool pause);
    bool IsPause() const;
    bool IsRunning() const;
    // The device is read and analysed in blocks of this many sectors (8 MiB): the sectors analysed grow
    // by whole blocks.
    static constexpr uint64_t kBlockSectors = 16384;
    // Sectors analysed and to analyse, and the files (with their bytes) the result model has taken in.
    void GetScanProgress(uint64_t& analysedSectors, uint64_t& totalSectors, uint64_t& files,
                         uint64_t& bytes) const;

    // The live result model advances only through these calls, on the caller's thread: one tick with a
    // budget of node ids (0: no limit); true while there is work left.
    bool TickPreview(unsigned budget);
    // True once the model has applied the latest node filter everywhere.
    bool FilterEnding() const;
    // Re-filters every node now instead of as ticks pass over them.
    void SweepTombstones();
    // The node filter (null: accept every node) and the collectors are kept across scans; they are
    // evaluated only inside TickPreview.
    void SetNodeFilter(NodePredicate predicate, void* user);
    void ClearNodeFilter();
    // The collector's id (from 1), or 0 for a null predicate.
    unsigned AddCollector(NodePredicate predicate, void* user);
    void RemoveCollector(unsigned id);
    // Files of the partition that the collector accepted, as of the last tick.
    uint64_t GetCollectedCount(unsigned id, uint64_t partIndex) const;

    // Per file type: the calls made; the counts; check states (0 none, 1 all, 2 some).
    uint64_t EnumCategories(CategoryEnumCallback callback, void* user) const;
    uint64_t GetCategoryCount(int typeId) const;
    uint64_t GetCategoryFileSize(int typeId) const;
    uint64_t GetCategoryCheckCount(int typeId) const;
    void SetCategoryChecked(int typeId, bool checked);
    int GetCategoryCheckStatus(int typeId) const;
    // Calls the callback for each live file of the slice [first, first + count) of the type's files
    // (count 0: to the end); the calls made.
    uint64_t EnumCategoryNodes(int typeId, uint64_t first, uint64_t count, CategoryNodeEnumCallback callback,
                               void* user) const;

    // Saves the paused or ended scan into the folder: a new progress data file, listed in the folder's
    // index indexFileName. It is named dataFileName, or, where a file of that name is already there,
    // dataFileName with "_2", "_3", ... in front of its extension: a save never replaces another one.
    // savedName gets the name used. False without a scan, while the scan runs unpaused, or when a file
    // could not be written.
    bool SaveScanProgress(const std::wstring& folder, const std::wstring& dataFileName,
                          const std::wstring& indexFileName, std::wstring* savedName = nullptr);
    // The same into a folder the caller holds open and has checked (the descriptor stays the caller's):
    // the files are made and renamed below it, never by a path looked up again.
    bool SaveScanProgress(int folderFd, const std::wstring& dataFileName, const std::wstring& indexFileName,
                          std::wstring* savedName = nullptr);
    // The data file name of a save made at that local time: "Save_YYYYMMDD_hhmmss.dat".
    static std::wstring SaveFileName(const std::tm& localTime);
    // The saved scans listed in the folder's index (an index that is missing is created empty).
    static bool LoadScanProgressIndex(const std::wstring& folder, const std::wstring& indexFileName,
                                      std::vector<ScanProgressIndexItem>& out);

    // The devices or images the scan whose results are held read, as they were opened: its device, or
    // each disk for the listing of every disk. Whatever must stay off them compares with these, never
    // with a device name, which may name another disk by then. Empty without a scan and until the scan
    // has opened its device.
    std::vector<storage::DeviceIdentity> ScannedDevices() const;
    // How many sectors of those devices failed for the scan so far (each counted once, those a resumed scan
    // took over from its saved scan too): what a stopped scan, which reports no read errors, lost.
    uint64_t FailedSectors() const;

    // The view of the results; the same object for the engine's whole life.
    IScanView& GetView();
    const IScanView& GetView() const;

    // The size of the device or image file in sectors; false when it cannot be opened for reading.
    static bool GetDeviceSectorCount(const std::wstring& device, uint64_t& sectors);
    // For a program that ends at a stop: ends at once every wait of the engine's for a file system under
    // way (an open, a look or a read of a source or a saved scan on a FUSE file system whose daemon is
    // stopped), and gives every later one a moment only. Safe in a signal handler.
    static void CutWaitsShort();
    // Whether the progress data file named by input.m_strLoadScanSave is a saved state of the scan the
    // input asks for (same device, region and mode), on a device of `deviceSectors` sectors; the reason
    // when it is not.
    static bool CanResume(const ScanInput& input, uint64_t deviceSectors, std::string* whyNot);
    // For the last scan started with a progress data file: whether the scan went on from it; the reason
    // when it started over.
    bool ResumedFromSave(std::string* whyNot) const;
    // Whether the last scan ended on an internal error of the engine (not finished, not stopped by
    // Stop); the error's text, which the engine also writes to its log.
    bool EndedOnInternalError(std::string* text) const;
    // Whether the last scan ended without an answer from its device: it could not be opened, or sectors
    // of it were given up unasked, because a request of it still waited in the kernel (a disk that hangs:
    // the scan's patience with it was spent, or a stop gave it up). Such a scan did not read its region:
    // `readSectors` gets how many of its `regionSectors` were read. Known once the engine has finished.
    bool DeviceDidNotAnswer(uint64_t* readSectors = nullptr, uint64_t* regionSectors = nullptr) const;
    // Whether the device of the last scan answers now: false while a request of it that was given up on
    // still waits in the kernel, and the scan waits for it (as long as its patience allows, until it is
    // stopped). Never waits; true before the scan has opened its device.
    bool DeviceAnswers() const;

private:
    friend class belkor::ScanEngineImpl;
    std::unique_ptr<belkor::ScanEngineImpl> m_impl;
};
