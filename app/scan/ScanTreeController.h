#pragma once
// The object behind the scan page. It owns the engine object for the life of the page; starts, pauses,
// stops and saves scans; gives the engine its node filter, the filter bar's collectors and its
// callbacks; and turns what the engine's threads report into ScanNotifyMessage posts to the window that
// hosts the page. Besides the UI thread it runs the preview tick thread, a stop-wait thread after each
// stop, the save thread and, for each start, a worker that sizes the place and looks for its saves (the UI
// thread never opens or asks a device or a file system); none of them touches a window, they only post to
// the host window, whose handle is taken when the page is attached and read atomically.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/scan/PreviewTicker.h"
#include "app/scan/ScanFinishDialog.h"
#include "app/scan/ScanPageParts.h"
#include "app/scan/ScanProgressSave.h"
#include "app/scan/tree/DiskPlaceNames.h"
#include "app/scan/tree/ResultTreeOwner.h"
#include "app/scan/tree/TreeDataSources.h"
#include "belkor/ScanEngine.h"
#include "location/ScanLocation.h"

class ScanTreeAdapterImpl;
class ClassifyTreeAdapterImpl;

// What the file list shows.
enum ScanViewMode : int32_t {
    kViewNothing = 0,
    kViewFolder = 1,
    kViewCategory = 2,  // one entry per file type of a FileCategory
    kViewFileType = 3,
    kViewSearch = 4,
};

// The drive letter of the place the current scan reads; 0 when it has none (a whole disk, a partition
// without a letter, an unallocated area, an image file, the Recycle Bin). Shown, never trusted to keep
// the scanned device safe: the engine knows what it opened (ScanEngine::ScannedDevices).
extern uint16_t ScanSourceDriveLetter;

struct RecoverySource;
class ScanRecoveryNodes;

class ScanTreeController : public IFolderTreeOwner, public ICategoryTreeOwner, public IScanListOwner {
public:
    using WPARAM = win::WPARAM;
    using LPARAM = win::LPARAM;
    using LRESULT = win::LRESULT;

    // The dialogs of a start and of an end, answered in their place by tests.
    struct Dialogs {
        // The video type question: kDlgOk with the chosen SVideoTypeDialog container code, else not.
        std::function<int(int32_t& containerCode)> videoType;
        // The scan-finished dialog: kDlgOk go on recovering, kDlgNo closed, SScanFinishDialog::kBackHome.
        std::function<int(const ScanFinishInfo& info)> scanFinished;
    };

    explicit ScanTreeController(ScanPageParts parts = {});
    // Ends the scan, the tick, stop-wait and save threads, the search and the lists' sorting and
    // thumbnails and waits for them, also without Detach, so that no thread outlives what it reaches.
    ~ScanTreeController() override;
    ScanTreeController(const ScanTreeController&) = delete;
    ScanTreeController& operator=(const ScanTreeController&) = delete;

    // Binds the page's controls and takes the handle of the window hosting the page.
    void Attach(SOUI::SWindow* root);
    // Stops the scan and unbinds everything Attach bound.
    void Detach();

    // Stops the current scan and starts the next one in two steps: here, on the UI thread, the video type
    // question, the stop and the views' reset, then the busy overlay shows while a worker sizes the place,
    // names a disk's partitions and looks for a saved scan of it; once its answer is in (ScanPrepared) the
    // saved scan is offered and the engine started. False when the video question was cancelled or no
    // worker could be started. A refused input, a refused start and a scan that reads another device than
    // the one the place was listed with are told with a tip, and the home page is shown again. A stop
    // meanwhile (a new start, the page left, the window closed) drops the worker's answer.
    bool StartScan(const ScanLocation& location, ScanTargetKind scanMode, const std::wstring& wantedPath);
    // A start's worker has not answered yet.
    bool IsPreparing() const { return m_preparing != nullptr; }
    // The page's progress timer: checks the device the scan reads and redraws the progress.
    void OnProgressTimer();
    // Stops the current scan, if any, and the search in its results; one busy count until the engine
    // has stopped. `leaving`: the user left the page, and everything the scan holds is given back.
    void StopScan(bool leaving = false);
    void TogglePause();
    // Pauses the scan and saves its progress; `then` runs once the save has reported (a save on the way
    // out of the page stops the scan only then).
    void SaveProgress(ScanProgressSaver::AfterSave then = {});
    // The recovery of the checked files, refusing targets on the scanned device.
    bool RecoverChecked();
    // "恢复" of a list's row: one file or folder, or every file of a type.
    void RecoverNode(uint64_t part, uint32_t node) override;
    void RecoverFileType(int fileType) override;
    // The preview's "恢复": the files picked in its strip, the preview dialog owning the questions.
    void RecoverPreviewFiles(win::HWND dialog, const std::vector<ScanNodeRef>& files);
    // The program's side of the recoveries this controller starts (the settings file, the usage event,
    // and for tests the target and the result answered in place); the controller adds the scan's side.
    void SetRecoveryBase(const RecoverySource& base);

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

    // Whether the current scan found files that no recovery of it has recovered yet (a stopped or failed
    // run recovers only the files it wrote): closing the program would leave them behind.
    bool HasUnrecoveredResults();
    bool IsTickRunning() const { return m_ticker.IsRunning(); }
    bool IsSettled() const { return m_ticker.IsSettled(); }
    bool IsStopped() const { return m_bStopped; }
    ScanEngine& GetEngine() { return m_engine; }
    IScanFilterBar* GetFilterBar() const { return m_parts.filterBar.get(); }
    CPageHandlerBase* GetPathTitleBar() const { return m_parts.pathTitleBar.get(); }
    void SetDialogs(Dialogs dialogs);

    // Navigation between the result views; UI thread.
    // Binds the folder tree to the engine's view (making its adapter the first time) and refreshes it;
    // true when that filled the file list (a wanted path opened, or the shown folder's list).
    bool InitPathTree();
    void OpenFolder(ScanNodeKey key) override;
    // The "路径" and "类型" tabs: the folder or the category tree, leaving any search.
    void OnTreeTabClick(bool pathTree);
    // A folder row of the file list opened: the tree expands to it.
    void SelectFolder(ScanNodeKey key) override;
    // Expands the folder tree down to the folder, selects and shows it, ending any search.
    void OpenFolderInTree(ScanNodeKey key);
    void ShowCategory(int category) override;
    void ShowFileType(int fileType) override;
    // An entry of a category's list opened: the category tree selects the type and shows it.
    void SelectFileType(int fileType) override;
    // Fills the file list for the view mode.
    void ShowCurrentList();
    // Repair the selection after the results changed; false when nothing can be shown.
    bool ValidateCurrentFolder();
    bool ValidateCategorySelection();
    // The category tree from the present types; true when that filled the file list (the category tree
    // is shown and has a selection).
    bool RefreshCategoryTree();
    void UpdatePathTitle();
    void OnTitleItemClick(const ScanPathTitleItem& item);
    void OnGoUp();
    // Opens the folder holding a node and selects the node's row.
    void LocateNode(uint64_t part, uint32_t node) override;
    bool IsCurrentFolder(ScanNodeKey key) const { return key != 0 && key == m_nFolderKey; }
    bool IsCurrentCategory(int category) const { return m_nCategory >= 0 && category == m_nCategory; }
    bool IsCurrentFileType(int fileType) const { return m_nFileType >= 0 && fileType == m_nFileType; }
    void ShowListItemDetails(int row) override;

    // The search view.
    void StartSearch(const std::wstring& query, bool listAll);
    // The search box's text: searched, or (white space only) the search left.
    void CommitSearchText();
    void SearchFileCategory(int category) override;
    void EnterSearchFolder(uint64_t part, uint32_t node) override;
    void RefreshSearchList();
    void ListChildRows(uint64_t part, uint32_t node, std::vector<ScanSearchHit>& rows) const;
    void SetSearchMode(bool on);
    void UpdateSearchLayout();
    void LeaveSearch();
    void ShowSearchItemDetails(int row) override;
    void ShowSearchTypePopup();
    void OnSearchAreaKillFocus();
    void HideSearchTypePopup();
    // "Nothing found" shows only for a search that has ended without rows.
    void UpdateEmptyResultView(bool searchRunning);

    // Check states, counts and the actions on them.
    CheckState GetNodeCheckState(ScanNodeKey key);
    bool ToggleNodeCheck(ScanNodeKey key) override;
    CheckState GetFileTypeCheckStatus(int fileType) override;
    bool ToggleFileTypeCheck(int fileType) override;
    CheckState GetFileCategoryCheckStatus(int category) override;
    bool ToggleFileCategoryCheck(int category) override;
    uint64_t GetFileTypeCount(int fileType) override;
    uint64_t GetFileCategoryCount(int category) override;
    // Both trees and both lists redraw their rows and check boxes.
    void RedrawItemViews() override;
    bool PreviewFromFileList(uint64_t part, uint32_t node, int row) override;
    bool PreviewFromSearchList(uint64_t part, uint32_t node, int row) override;

    // What the trees ask of their owner.
    IScanView* GetScanView() override { return &m_engine.GetView(); }
    ScanNodeKey GetCurrentFolderKey() const override { return m_nFolderKey; }
    int GetCurrentCategory() const override { return m_nCategory; }
    int GetCurrentFileType() const override { return m_nFileType; }

    int32_t GetViewMode() const { return m_nViewMode; }
    bool IsPathTreeShown() const { return m_bPathTreeShown; }
    bool IsSearchView() const override { return m_bSearchView; }
    const std::vector<ScanSearchHit>& GetSearchNav() const { return m_searchNav; }
    ScanTreeAdapterImpl* GetFolderTree() const { return m_pTreeAdapter; }
    ClassifyTreeAdapterImpl* GetCategoryTree() const { return m_pClassifyAdapter; }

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
        void OnStageProgress(int index, uint64_t done, uint64_t total) override;
        void OnStagesEnd() override;
        // Kept for the scan's end: the page says how much could not be read.
        void OnReadErrors(uint32_t, uint32_t, uint64_t failedBytes, bool) override;

    private:
        ScanTreeController* const m_owner;
    };

    void PostToHost(WPARAM code, LPARAM lp = 0) const;
    // Counts the main window's busy overlay up (with a text, translated) or down, from the UI thread.
    void SendBusy(bool up, const wchar_t* text = nullptr) const;
    // The stage the page shows, set on the UI thread; drops the reports still queued.
    void SetStage(bool inStages, const wchar_t* name);
    // The engine's worker reports a stage; the page shows it when it handles the report's message.
    void QueueStage(bool inStages, const wchar_t* name);
    // The engine's worker reports how far the last stage it reported has come; false when the percent
    // is the one reported last (no message is then needed).
    bool QueueStagePercent(int percent);
    // Shows the oldest queued stage report, so that every stage is shown with its own name even when
    // the worker has finished the stages before the UI thread gets to their messages.
    void ShowNextStage();
    void InitTreeViews();
    void InitListViews();
    // The file list of the page, made once the engine exists.
    void UpdatePauseButton();
    void RegisterCollectors();
    // The filter menus' counts from the engine's collectors.
    void UpdateFilterCounts();
    // The engine's node filter from the filter bar, or lost files only when forced without one.
    void ApplyNodeFilter();
    // What a start's worker finds, and the UI thread's half of the start once it is in.
    struct PreparedStart;
    static void PrepareStart(std::shared_ptr<PreparedStart> start, win::HWND host, std::wstring saveFolder);
    void TakePreparedStart();
    // A start's worker no longer awaited: its answer will be dropped.
    void AbandonPreparation();
    // Once the engine knows what it opened: a scan that reads another device than the one its place showed
    // when it was listed (the number or letter that names it may have moved between the listing and the
    // engine's open) is stopped and told; false then.
    bool CheckListedDevice();
    // A start that came to nothing: the home page is shown again, as it was before the start.
    void ShowHomePage();
    // Ends the tick thread and the host timer that redraws the progress with it.
    void StopTicking();
    // The trees, lists, search and view state let go of the last scan's results.
    void ForgetResults();
    void JoinStopWait();
    SOUI::SWindow* Find(const wchar_t* name) const;
    // The program's recovery settings, or none given.
    RecoverySource RecoveryBase() const;
    bool OnSaveButtonClick(SOUI::EventArgs* e);
    bool OnFilterButtonClick(SOUI::EventArgs* e);
    // The trees' adapters and the lists on their views, once per binding.
    void BindResultViews();
    // Forgets both tree adapters and the views their sources read.
    void ResetTreeAdapters();
    void ResetViewState();
    // The wanted path's folder opened once the results hold it.
    bool OpenWantedPath();
    // Expands the folder tree from a partition down through its folders (below its root, outermost
    // first); the key of the last one.
    ScanNodeKey ExpandPathTree(uint64_t part, const std::vector<uint32_t>& folders);
    // The folder the list shows, expanded to and selected in the tree again when the tree let go of it or
    // when the list `moved` to it from another folder.
    void RevealCurrentFolder(bool moved);
    // Shows a folder (mode 1), a category (2) or a file type (3) in the list, ending any search.
    void ShowView(int32_t mode, ScanNodeKey folder, int category, int fileType);
    bool LaunchPreview(const std::function<bool(IScanPreviewLauncher&, win::HWND, IScanView*)>& launch);
    void RedrawFolderTree();
    void RedrawCategoryTree();
    void ClearDetails();
    void BindSearchEvents();
    // Subscribes a handler of this controller to an event of a page window, until UnbindEvents.
    void BindEvent(const wchar_t* name, int event, std::function<bool(SOUI::EventArgs*)> handler);
    void UnbindEvents();
    bool OnHomeButtonClick(SOUI::EventArgs* e);
    bool OnContactSupportClick(SOUI::EventArgs* e);
    // The rows of the list that is shown.
    uint64_t ShownItemCount() const;
    // The scan's side of a recovery over `nodes`: it tells the files each run recovered (NoteRecovered).
    RecoverySource MakeRecoverySource(ScanRecoveryNodes& nodes);
    void NoteRecovered(const std::vector<ScanNodeRef>& files);
    // Every file the scan found has been recovered, in one run or several.
    bool AllFoundFilesRecovered() const;
    // The files the scan found, and those checked (hidden ones too).
    uint64_t FoundFileCount() const;
    uint64_t CheckedFileCount() const;

    SOUI::SWindow* m_pPageRoot = nullptr;
    std::atomic<win::HWND> m_hHostWnd{nullptr};
    Dialogs m_dialogs;

    // The stage reports are written by the engine's worker and taken, one per message, by the UI
    // thread, which alone sets the shown stage.
    struct StageReport {
        bool inStages = false;
        std::wstring name;
        int percent = -1;  // how far the stage has come, where it tells that
    };
    std::mutex m_statusMutex;
    std::deque<StageReport> m_stageReports;
    StageReport m_lastQueued;  // the worker's last report, which a percent continues
    std::wstring m_strStageText;
    bool m_bInStages = false;
    int m_nStagePercent = -1;

    // The engine is declared after everything its worker reaches, so that its destruction, which stops
    // and joins the worker, comes first; what reads the engine is declared after it and goes before
    // it: the page's parts (the search service's thread, the lists' sort and thumbnail threads), the
    // tick, save and stop-wait threads.
    ScanEngineCallBack m_callBack{this};
    ScanEngine m_engine;
    ScanPageParts m_parts;
    PreviewTicker m_ticker;
    ScanProgressSaver m_saver;
    // What the stop-wait thread shares with the stops that come while it waits.
    struct StopWait;
    std::shared_ptr<StopWait> m_stopWait;
    static void WaitEngineStopped(ScanEngine& engine, win::HWND host, std::shared_ptr<StopWait> wait);
    std::unique_ptr<std::thread> m_pStopWaitThread;
    // The start whose worker's answer is awaited; null when none is.
    std::shared_ptr<PreparedStart> m_preparing;
    // The device the place of the running scan was listed with, until the engine's device was checked.
    std::optional<storage::DeviceIdentity> m_listedDevice;

    bool m_bScanReady = false;
    bool m_bLeft = false;  // the user left the page: its results are given back
    bool m_bStopped = false;
    bool m_bLostOnlyForced = false;
    bool m_bButtonsBound = false;
    struct BoundEvent {
        SOUI::SWindow* window;
        int event;
        std::string key;
    };
    std::vector<BoundEvent> m_boundEvents;
    uint64_t m_nEventSerial = 0;

    // The result trees: the folder tree reads the engine's view through the provider and projector, which
    // names the partitions of whole disks by their volumes.
    ScanViewTreeDataProvider m_treeProvider;
    DiskPlaceNames m_placeNames;
    ScanViewTreeNodeProjector m_treeProjector;
    // One reference to each adapter, released when the trees are reset.
    ScanTreeAdapterImpl* m_pTreeAdapter = nullptr;
    ClassifyTreeAdapterImpl* m_pClassifyAdapter = nullptr;
    bool m_bResultViewsBound = false;

    // What the file list shows.
    int32_t m_nViewMode = kViewNothing;
    int32_t m_nLastViewMode = kViewNothing;  // returned to when the search is left
    bool m_bPathTreeShown = true;
    bool m_bSearchView = false;
    ScanNodeKey m_nFolderKey = 0;
    // The folder the user opened last: while a filter leaves it no file the list shows another, and it
    // comes back once the filter lets files of it show again.
    ScanNodeKey m_nOpenedFolderKey = 0;
    int m_nCategory = -1;
    int m_nFileType = -1;

    // The search view.
    std::wstring m_strSearchQuery;
    bool m_bSearchListAll = false;
    std::vector<ScanSearchHit> m_searchRows;   // before the filter
    std::vector<ScanSearchHit> m_searchShown;  // that passed it
    std::vector<ScanSearchHit> m_searchNav;    // folders entered, outermost first

    std::shared_ptr<IScanPreviewLauncher> m_previewLauncher;
    ScanTargetKind m_nCurScanMode{};  // none before the first scan
    // Started runs whose Finished has not been handled yet.
    uint32_t m_nUnfinishedRuns = 0;
    // The current scan's files that its recoveries recovered.
    std::set<ScanNodeRef> m_recoveredFiles;
    // Bytes of the sectors the current scan could not read (the engine's worker sets it at the end of
    // reading).
    std::atomic<uint64_t> m_unreadableBytes{0};
    std::wstring m_strOpenPath;
    std::unique_ptr<RecoverySource> m_recoveryBase;
};
