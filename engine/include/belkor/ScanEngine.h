#pragma once
// The scan engine's exported interface: start, pause and stop a scan of a disk, a volume or an image
// file, and follow its progress.

#include <cstdint>
#include <string>

#include "belkor/RFileNode.h"

// What the engine calls back on its worker thread while a scan runs.
class IScanCallBack {
public:
    virtual ~IScanCallBack() = default;
    // The device is no longer open or a read found it gone: true to reopen it and go on, false to stop.
    virtual bool OnDeviceLost() = 0;
    virtual void OnStagesBegin(int stageCount) = 0;
    virtual void OnStage(int index, int count, const wchar_t* name) = 0;
    virtual void OnStagesEnd() = 0;
    // At the end of reading, when at least 5% of the read calls failed.
    virtual void OnReadErrors(uint32_t failedReads, uint32_t totalReads, uint64_t failedBytes, bool flag) = 0;
};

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
    uint64_t m_nSectorCount = 0;  // 0: the single 8 MiB block that holds the start sector
    uint32_t m_nScanMode = 0;     // 0 normal, 3 video fragments, other: sectors only
    uint32_t m_nTargetKind = 1;   // 2 and 5: free space only; 8 (with mode 0): list partitions only
    IScanCallBack* m_pCallBack = nullptr;
    std::wstring m_strLoadScanSave;
    std::wstring m_strWantPath;
};

// Node predicates: non-zero accepts.
using NodePredicate = int (*)(const RFileNode* node, void* user);
// Accept deleted files and every folder.
int NodeFilterOnlyDeleted(const RFileNode* node, void* user);
int NodeFilterOnlyRecycled(const RFileNode* node, void* user);

class ScanEngineImpl;

class ScanEngine {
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
    void SetPause(bool pause);
    bool IsPause() const;
    bool IsRunning() const;
    void GetScanProgress(uint64_t& analysedSectors, uint64_t& totalSectors, uint64_t& files,
                         uint64_t& bytes) const;

    ScanEngineImpl* Impl() const { return m_impl; }

private:
    ScanEngineImpl* m_impl;
};
