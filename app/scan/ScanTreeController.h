#pragma once
// The object behind the scan page. It owns the engine object for the life of the page; starts, pauses,
// stops and saves scans; gives the engine its node filter, the filter bar's collectors and its
// callbacks; and turns what the engine's threads report into ScanNotifyMessage posts to the window that
// hosts the page. Besides the UI thread it runs the preview tick thread, a stop-wait thread after each
// stop and the save thread; none of them touches a window, they only post to the host window, whose
// handle is taken when the page is attached and read atomically.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/scan/PreviewTicker.h"
#include "app/scan/ScanFinishDialog.h"
#include "app/scan/ScanPageParts.h"
#include "app/scan/ScanProgressSave.h"
#include "belkor/ScanEngine.h"
#include "location/ScanLocation.h"

class IScanResultRows;
class ScanRightPreviewPanel;
namespace preview {
class CScanPreviewLauncher;
}

// The drive letter of the place the current scan reads; 0 when it has none (a whole disk, a partition
// without a letter, an unallocated area, an image file, the Recycle Bin). Shown, never trusted to keep
// the scanned device safe: ScanTreeController::GetScanSourceDevice names the device itself.
extern uint16_t ScanSourceDriveLetter;

class ScanTreeController {
public:
    using WPARAM = win::WPARAM;
    using LPARAM = win::LPARAM;
    using LRESULT = win::LRESULT;

    // The dialogs of a start and of an end, answered in their place by tests.
    struct Dialogs {
        // The video type question: 1 with the chosen container code (1 mp4, 2 mov, 3 mts), else not.
        std::function<int(int32_t& containerCode)> videoType;
        // The scan-finished dialog: 1 go on recovering, 2 closed, 7 back to the home page.
        std::function<int(const ScanFinishInfo& info)> scanFinished;
    };

    explicit ScanTreeController(ScanPageParts parts = {});
    // Ends the scan, the tick, stop-wait and save threads and waits for them, also without Detach, so
    // that no thread outlives what it reaches.
    ~ScanTreeController();
    ScanTreeController(const ScanTreeController&) = delete;
    ScanTreeController& operator=(const ScanTreeController&) = delete;

    // Binds the page's controls and takes the handle of the window hosting the page.
    void Attach(SOUI::SWindow* root);
    // Stops the scan and unbinds everything Attach bound.
    void Detach();

    // True when the engine accepted the scan. Mode 9 asks for the video type first; a refused input and
    // a refused start are told with a tip.
    bool StartScan(const ScanLocation& location, int32_t scanMode, const std::wstring& wantedPath);
    // Stops the current scan, if any; one busy count until the engine has stopped.
    void StopScan();
    void TogglePause();
    // Pauses the scan and saves its progress; `then` runs once the save has reported (a save on the way
    // out of the page stops the scan only then).
    void SaveProgress(ScanProgressSaver::AfterSave then = {});
    // The recovery of the checked files, refusing targets on the scanned device.
    bool RecoverChecked();

    // The page's answer to ScanNotifyMessage; always 0.
    LRESULT OnScanNotify(WPARAM wp, LPARAM lp);
    // The filter bar's settings changed.
    void OnFilterChanged();
    // The trees, the shown list and the progress texts, read anew.
    void RefreshViews();
    // The scan-finished dialog with the engine's counts: mode 0 settled, 1 leaving the page.
    int ShowScanFinishDialog(int32_t mode);
    // The bottom bar: progress or ending panel, the checked files, the empty list's picture and text.
    void UpdateProgressTexts();
    void ShowPathTree(bool show);

    bool IsTickRunning() const { return m_ticker.IsRunning(); }
    bool IsSettled() const { return m_ticker.IsSettled(); }
    bool IsStopped() const { return m_bStopped; }
    // The device the current scan reads, as storage/DeviceNames.h names it ("\\.\PhysicalDrive1",
    // "\\.\D:", an image's path); empty for the Recycle Bin's listing of every disk.
    const std::wstring& GetScanSourceDevice() const { return m_strScanDevice; }
    ScanEngine& GetEngine() { return m_engine; }
    IScanFilterBar* GetFilterBar() const { return m_parts.filterBar.get(); }
    CPageHandlerBase* GetPathTitleBar() const { return m_parts.pathTitleBar.get(); }
    void SetDialogs(Dialogs dialogs);
    // The details of the selected row, shown by the lists.
    ScanRightPreviewPanel& GetDetailsPanel() { return *m_pDetailsPanel; }
    // Opens the preview on a file row of a list (the file list, or the search list when `fromSearch`);
    // the launcher is kept until the next preview. False for a row that is no file.
    bool PreviewRow(IScanResultRows* list, int row, bool fromSearch);

    // The engine's notification callback (user value: the controller): posts the code to the host.
    static void OnEngineNotify(ScanEngine::Notify code, void* user);

private:
    // What the engine's worker reports during a scan.
    class ScanEngineCallBack : public IScanCallBack {
    public:
        explicit ScanEngineCallBack(ScanTreeController* owner) : m_owner(owner) {}
        // The scan stops rather than reopening a device that went away.
        bool OnDeviceLost() override { return false; }
        void OnStagesBegin(int stageCount) override;
        void OnStage(int index, int count, const wchar_t* name) override;
        void OnStagesEnd() override;
        void OnReadErrors(uint32_t, uint32_t, uint64_t, bool) override {}

    private:
        ScanTreeController* const m_owner;
    };

    void PostToHost(WPARAM code, LPARAM lp = 0) const;
    // Counts the main window's busy overlay up (with a text, translated) or down, from the UI thread.
    void SendBusy(bool up, const wchar_t* text = nullptr) const;
    void SetStage(bool inStages, const wchar_t* name);
    void InitTreeViews();
    void InitListViews();
    void UpdatePauseButton();
    void RegisterCollectors();
    // The engine's node filter from the filter bar, or lost files only when forced without one.
    void ApplyNodeFilter();
    void JoinStopWait();
    SOUI::SWindow* Find(const wchar_t* name) const;
    bool OnSaveButtonClick(SOUI::EventArgs* e);
    bool OnFilterButtonClick(SOUI::EventArgs* e);

    ScanPageParts m_parts;
    std::unique_ptr<ScanRightPreviewPanel> m_pDetailsPanel;
    std::shared_ptr<preview::CScanPreviewLauncher> m_pPreviewLauncher;
    SOUI::SWindow* m_pPageRoot = nullptr;
    std::atomic<win::HWND> m_hHostWnd{nullptr};
    Dialogs m_dialogs;

    // Written by the engine's worker, read by the UI thread.
    std::mutex m_statusMutex;
    std::wstring m_strStageText;
    bool m_bInStages = false;

    // The engine is declared after everything its worker reaches, so that its destruction, which stops
    // and joins the worker, comes first; the threads that reach the engine are declared after it.
    ScanEngineCallBack m_callBack{this};
    ScanEngine m_engine;
    PreviewTicker m_ticker;
    ScanProgressSaver m_saver;
    std::unique_ptr<std::thread> m_pStopWaitThread;

    bool m_bScanReady = false;
    bool m_bStopped = false;
    bool m_bLostOnlyForced = false;
    bool m_bPathTreeShown = true;
    bool m_bButtonsBound = false;
    int32_t m_nCurScanMode = 0;
    // Started runs whose Finished has not been handled yet.
    uint32_t m_nUnfinishedRuns = 0;
    std::wstring m_strOpenPath;
    std::wstring m_strScanDevice;
};
