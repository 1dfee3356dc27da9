#include "app/scan/ScanTreeController.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <system_error>

#include "app/recovery/RecoveryEntries.h"
#include "app/scan/ScanInputFill.h"
#include "app/scan/ScanNotify.h"
#include "app/scan/ScanRecoveryNodes.h"
#include "app/scan/ScanTextFormat.h"
#include "app/scan/ScanTips.h"
#include "app/scan/VideoTypeDialog.h"
#include "app/scan/search/ScanSearchTypeAdapter.h"
#include "app/scan/tree/ClassifyTreeAdapterImpl.h"
#include "app/scan/tree/ScanTreeAdapterImpl.h"
#include "app/ui/controls/SMidEllipsisText.h"
#include "app/ui/dialogs/MainDlgMessage.h"
#include "format/DisplayFormat.h"
#include "location/PlaceListing.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"
#include "soui/controls/SGifPlayer.h"
#include "soui/controls/SListView.h"
#include "soui/controls/STabCtrl.h"
#include "storage/StorageFacts.h"
#include "win/Window.h"

using namespace SOUI;
using namespace win;

uint16_t ScanSourceDriveLetter = 0;

namespace {

constexpr int32_t kContainerDefault = SVideoTypeDialog::kContainerMov;
constexpr COLORREF kHighlightColour = RGBA(0x26, 0x7D, 0xCD, 0xFF);
// The host window's timer that redraws the percentage while the tick thread runs: a scan that finds
// nothing for a long stretch (zeros, unused space) gives no other reason to redraw it.
constexpr UINT_PTR kProgressTimer = 0xB421;
constexpr UINT kProgressTimerMs = 500;

int AskVideoType(int32_t& containerCode) {
    SVideoTypeDialog dialog;
    const int result = dialog.DoModalAutoOwner();
    containerCode = dialog.GetContainerCode();
    return result;
}

int RunScanFinishDialog(const ScanFinishInfo& info) {
    SScanFinishDialog dialog;
    return dialog.ShowModal(info);
}

}  // namespace

struct ScanTreeController::StopWait {
    std::mutex mutex;
    bool ended = false;    // the run has ended: a later stop waits anew
    bool release = false;  // the page was left: the engine gives back what the scan holds once it ended
    int busy = 1;          // busy counts the stops took, given back once the run has ended
};

// What a start's worker is given and what it finds. The UI thread reads the answer only once `done` is
// set, under the mutex; the worker reads what it was given, which nobody changes.
struct ScanTreeController::PreparedStart {
    ScanLocation location;
    ScanTargetKind scanMode{};
    int32_t containerCode = kContainerDefault;
    std::wstring wantedPath;
    std::atomic<bool> abandoned{false};  // nobody awaits the answer: the worker asks nothing more

    std::mutex mutex;
    bool done = false;
    bool valid = false;  // the input names a region to scan (or the Recycle Bin's listing)
    ScanInput input;
    DiskPlaceNames placeNames;
    std::wstring savedFile;  // a saved scan of the same region, to be offered
};

// Polls the engine until its run has ended, then does what the stops that waited for it asked.
void ScanTreeController::WaitEngineStopped(ScanEngine& engine, HWND host, std::shared_ptr<StopWait> wait) {
    while (engine.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool release = false;
    int busy = 0;
    {
        std::lock_guard lock(wait->mutex);
        wait->ended = true;
        release = wait->release;
        busy = wait->busy;
    }
    if (release) engine.ReleaseResults();
    // Posted, never sent: the UI thread may be joining this thread.
    for (; busy > 0; --busy)
        if (host && IsWindow(host)) PostMessageW(host, BusyCount, kBusyDown, 0);
}

ScanTreeController::ScanTreeController(ScanPageParts parts)
    : m_dialogs{AskVideoType, RunScanFinishDialog},
      m_parts(std::move(parts)),
      m_ticker(PreviewTicker::Hooks{[this](uint32_t budget) { return m_engine.TickPreview(budget); },
                                    [this] { return m_engine.FilterEnding(); },
                                    [this](UINT msg, WPARAM wp, LPARAM lp) {
                                        const HWND host = m_hHostWnd.load();
                                        return host && IsWindow(host) && PostMessageW(host, msg, wp, lp);
                                    }}),
      m_saver(m_engine, ScanProgressSaver::Host{
                            [this](const std::wstring& text) { SendBusy(true, text.c_str()); },
                            [this] { SendBusy(false); },
                            [this](bool saved) { PostToHost(SaveProgressFinished, saved ? 1 : 0); }}) {
    m_engine.SetNotifyCallback(&ScanTreeController::OnEngineNotify, this);
    m_treeProjector.SetPlaceNames(&m_placeNames);
    if (m_parts.filterBar) m_parts.filterBar->SetChangeCallback([this] { OnFilterChanged(); });
    if (m_parts.fileList) m_parts.fileList->SetOwner(this);
    if (m_parts.searchList) m_parts.searchList->SetOwner(this);
    if (m_parts.detailsPanel)
        m_parts.detailsPanel->SetLists(m_parts.fileList.get(), m_parts.searchList.get());
}

ScanTreeController::~ScanTreeController() {
    if (m_preparing) m_preparing->abandoned = true;
    StopTicking();
    // The tree views may outlive the controller only in the main window's own teardown; the
    // controller's references go, theirs go with the windows.
    if (m_pTreeAdapter) m_pTreeAdapter->Release();
    if (m_pClassifyAdapter) m_pClassifyAdapter->Release();
    m_saver.Join();
    m_engine.Stop();
    JoinStopWait();
    // The engine's destruction joins its worker before the callback and the status go.
}

void ScanTreeController::SetDialogs(Dialogs dialogs) {
    if (dialogs.videoType) m_dialogs.videoType = std::move(dialogs.videoType);
    if (dialogs.scanFinished) m_dialogs.scanFinished = std::move(dialogs.scanFinished);
}

SWindow* ScanTreeController::Find(const wchar_t* name) const {
    return m_pPageRoot ? m_pPageRoot->FindChildByName(name) : nullptr;
}

void ScanTreeController::Attach(SWindow* root) {
    m_pPageRoot = root;
    ISwndContainer* container = root ? root->GetContainer() : nullptr;
    m_hHostWnd.store(container ? container->GetHostHwnd() : nullptr);
    InitTreeViews();
    InitListViews();
    if (m_parts.detailsPanel) m_parts.detailsPanel->Attach(root);
    if (m_parts.fileList) m_parts.fileList->SetHostWindow(root);
    if (m_parts.searchList) m_parts.searchList->SetHostWindow(root);
    ShowPathTree(true);
}

void ScanTreeController::Detach() {
    StopScan();
    m_saver.Join();
    if (m_parts.searchService) m_parts.searchService->Reset();
    if (m_parts.detailsPanel) m_parts.detailsPanel->Detach();
    ResetTreeAdapters();
    ResetViewState();
    for (const wchar_t* name : {L"lv_listview", L"tv_tileview", L"lv_search_type"})
        if (auto* view = dynamic_cast<SListView*>(Find(name))) view->SetAdapter(nullptr);
    if (m_parts.fileList) m_parts.fileList->SetHostWindow(nullptr);
    if (m_parts.searchList) m_parts.searchList->SetHostWindow(nullptr);
    if (m_parts.pathTitleBar && m_parts.pathTitleBar->IsAttached()) m_parts.pathTitleBar->Uninit();
    if (m_parts.filterBar && m_parts.filterBar->IsAttached()) m_parts.filterBar->Uninit();
    UnbindEvents();
    m_bButtonsBound = false;
    m_pPageRoot = nullptr;
    m_hHostWnd.store(nullptr);
}

void ScanTreeController::InitTreeViews() {
    if (m_parts.pathTitleBar && !m_parts.pathTitleBar->IsAttached()) m_parts.pathTitleBar->Init(m_pPageRoot);
    if (m_parts.filterBar && !m_parts.filterBar->IsAttached()) m_parts.filterBar->Init(m_pPageRoot);
    BindResultViews();
}

void ScanTreeController::InitListViews() {
    if (m_bButtonsBound || !m_pPageRoot) return;
    m_bButtonsBound = true;
    BindEvent(L"btn_scan_filter", EVT_CMD, [this](EventArgs* e) { return OnFilterButtonClick(e); });
    if (SWindow* filter = Find(L"btn_scan_filter")) filter->SetCheck(true);
    BindEvent(L"btn_scan_save_progress", EVT_CMD, [this](EventArgs* e) { return OnSaveButtonClick(e); });
    if (m_parts.fileList)
        for (const wchar_t* name : {L"lv_listview", L"tv_tileview"})
            if (auto* view = dynamic_cast<SListView*>(Find(name)))
                view->SetAdapter(m_parts.fileList->ListAdapter());
    if (auto* types = dynamic_cast<SListView*>(Find(L"lv_search_type"))) {
        SOUI::ILvAdapter* adapter = new ScanSearchTypeAdapter(this);
        types->SetAdapter(adapter);
        adapter->Release();
    }
    BindSearchEvents();
    UpdateSearchLayout();
}

void ScanTreeController::BindEvent(const wchar_t* name, int event, std::function<bool(EventArgs*)> handler) {
    SWindow* window = Find(name);
    if (!window) return;
    // Keyed by the controller, so that the page's windows, which outlive it, can let it go; a serial
    // rather than an address, which a later controller may take.
    static std::atomic<uint64_t> serials{0};
    if (m_nEventSerial == 0) m_nEventSerial = ++serials;
    const std::string key = "controller " + std::to_string(m_nEventSerial) + ":" + std::to_string(event);
    if (window->SubscribeEvent(event, Subscriber(std::move(handler), key)))
        m_boundEvents.push_back({window, event, key});
}

void ScanTreeController::UnbindEvents() {
    for (const BoundEvent& bound : m_boundEvents)
        bound.window->GetEventSet()->unsubscribeEvent(bound.event, Subscriber(nullptr, bound.key));
    m_boundEvents.clear();
}

bool ScanTreeController::OnFilterButtonClick(EventArgs* e) {
    e->handled = 1;
    if (SWindow* bar = Find(L"wnd_filtersetting")) bar->SetVisible(!bar->IsVisible(), true);
    e->sender->SetCheck(!e->sender->IsChecked());
    return true;
}

bool ScanTreeController::OnSaveButtonClick(EventArgs* e) {
    e->handled = 1;
    SaveProgress();
    return true;
}

void ScanTreeController::ShowPathTree(bool show) {
    m_bPathTreeShown = show;
    if (SWindow* tree = Find(L"tree_scan_path")) tree->SetVisible(show, true);
    if (SWindow* tree = Find(L"tree_scan_type")) tree->SetVisible(!show, true);
    if (SWindow* tab = Find(L"scan_path_tab")) tab->SetCheck(show);
    if (SWindow* tab = Find(L"scan_type_tab")) tab->SetCheck(!show);
}

bool ScanTreeController::StartScan(const ScanLocation& location, ScanTargetKind scanMode,
                                   const std::wstring& wantedPath) {
    int32_t containerCode = kContainerDefault;
    if (scanMode == ScanTargetKind::Video && m_dialogs.videoType(containerCode) != kDlgOk) return false;

    m_bStopped = true;
    StopScan();
    // The engine takes no new scan while the stopped one still runs, and the stop-wait thread, which
    // polls the engine, must see that run end rather than wait out the new one with the window disabled.
    JoinStopWait();
    ForgetResults();
    m_bLeft = false;
    if (SWindow* reset = Find(L"btn_filter_reset")) reset->FireCommand();
    InitTreeViews();
    InitListViews();
    ShowPathTree(true);
    ScanSourceDriveLetter = location.m_chDrive;

    auto start = std::make_shared<PreparedStart>();
    start->location = location;
    start->scanMode = scanMode;
    start->containerCode = containerCode;
    start->wantedPath = wantedPath;
    try {
        std::thread(PrepareStart, start, m_hHostWnd.load(), GetScanSaveFolder()).detach();
    } catch (const std::system_error&) {
        AskScanTip({L"提示", L"确认", L"取消", L"", {L"扫描任务启动失败"}});
        return false;
    }
    m_preparing = std::move(start);
    SendBusy(true, L"正在准备扫描");
    return true;
}

// The worker of a start: everything of it that opens, reads or asks a device or a file system, each call
// bounded as it is on its own. What the kernel holds longer (an image on a mount that stopped answering)
// holds this thread only; the page's stop drops its answer.
void ScanTreeController::PrepareStart(std::shared_ptr<PreparedStart> start, HWND host,
                                      std::wstring saveFolder) {
    ScanInput input;
    const bool valid =
        PrepareScanInput(start->location, start->scanMode, start->containerCode, start->wantedPath, input);
    // A scan of whole disks (the Recycle Bin's over every disk among them) names its partitions as the
    // home page names their volumes. The listing waits a moment at most for a disk that does not answer.
    DiskPlaceNames names;
    if (valid && !start->abandoned && PhysicalDriveNumber(input.m_strDiskSymlink) != kNoPhysicalDrive)
        names = DiskPlaceNames(ListPlaces(std::make_shared<const storage::StorageFacts>(),
                                          std::chrono::steady_clock::now() + kListingWait));
    const std::wstring saved = valid && !start->abandoned ? FindSavedProgress(input, saveFolder) : L"";
    {
        std::lock_guard lock(start->mutex);
        start->valid = valid;
        start->input = std::move(input);
        start->placeNames = std::move(names);
        start->savedFile = saved;
        start->done = true;
    }
    if (host && IsWindow(host)) PostMessageW(host, ScanNotifyMessage, ScanPrepared, 0);
}

void ScanTreeController::AbandonPreparation() {
    if (!m_preparing) return;
    m_preparing->abandoned = true;
    m_preparing.reset();
    SendBusy(false);
}

void ScanTreeController::TakePreparedStart() {
    if (!m_preparing) return;
    {
        // The message of a preparation abandoned before this one came in.
        std::lock_guard lock(m_preparing->mutex);
        if (!m_preparing->done) return;
    }
    const std::shared_ptr<PreparedStart> start = std::move(m_preparing);
    SendBusy(false);
    if (!start->valid) {
        ShowInvalidScanTargetTip();
        ShowHomePage();
        return;
    }
    const ScanTargetKind mode = ScanTargetKindOf(start->location, start->scanMode);
    ScanInput input = std::move(start->input);
    m_bScanReady = true;
    m_placeNames = std::move(start->placeNames);
    m_bLostOnlyForced = mode == ScanTargetKind::Deleted || mode == ScanTargetKind::RecycleBin;
    if (m_parts.filterBar) m_parts.filterBar->SetLostOnlyForced(m_bLostOnlyForced);
    ApplyNodeFilter();
    OfferSavedProgress(input, start->savedFile);
    RegisterCollectors();
    m_engine.SetNotifyCallback(&ScanTreeController::OnEngineNotify, this);
    SetStage(false, nullptr);
    input.m_pCallBack = &m_callBack;
    m_bStopped = false;
    m_unreadableBytes = 0;
    m_ticker.ResetRun();
    const std::wstring& wanted = start->wantedPath;
    m_strOpenPath =
        wanted.size() >= 2 && wanted[1] == L':' && std::iswalpha(wanted[0]) ? wanted : std::wstring();

    if (!m_engine.Start(input)) {
        m_bStopped = true;
        AskScanTip({L"提示", L"确认", L"取消", L"", {L"扫描任务启动失败"}});
        ShowHomePage();
        return;
    }
    ++m_nUnfinishedRuns;
    m_recoveredFiles.clear();
    m_listedDevice = start->location.m_device;
    m_nCurScanMode = mode;
    UpdatePauseButton();
    RefreshViews();
    m_ticker.Start();
    if (const HWND host = m_hHostWnd.load()) SetTimer(host, kProgressTimer, kProgressTimerMs);
    CheckListedDevice();  // the engine may have opened its device already
}

bool ScanTreeController::CheckListedDevice() {
    if (!m_listedDevice) return true;
    // The engine opens its device first thing on its worker; until it has, the check waits for the next
    // tick or notification. A run that ended having opened nothing reads nothing.
    const std::vector<storage::DeviceIdentity> read = m_engine.ScannedDevices();
    if (read.empty()) {
        if (!m_engine.IsRunning()) m_listedDevice.reset();
        return true;
    }
    const bool same = read.front().SameAs(*m_listedDevice);
    m_listedDevice.reset();
    if (same) return true;
    StopScan(true);
    AskScanTip({L"提示", L"确定", L"", L"", {L"所选设备已变化，请重新选择"}});
    ShowHomePage();
    return false;
}

void ScanTreeController::OnProgressTimer() {
    if (!m_ticker.IsRunning()) return;
    if (CheckListedDevice()) UpdateProgressTexts();
}

void ScanTreeController::ShowHomePage() {
    if (!m_pPageRoot) return;
    if (auto* tab = dynamic_cast<STabCtrl*>(m_pPageRoot->GetRoot()->FindChildByName(L"tab_main")))
        tab->SetCurSel(0);
}

void ScanTreeController::ApplyNodeFilter() {
    IScanFilterBar* bar = m_parts.filterBar.get();
    if (bar && bar->IsFilterActive())
        m_engine.SetNodeFilter(bar->Matcher(), bar);
    else if (!bar && m_bLostOnlyForced)
        m_engine.SetNodeFilter(&NodeFilterOnlyDeleted, nullptr);
    else
        m_engine.ClearNodeFilter();
}

void ScanTreeController::RegisterCollectors() {
    IScanFilterBar* bar = m_parts.filterBar.get();
    if (!bar) return;
    // Registrations last as long as the engine object: each slot is registered once.
    auto& ids = bar->CollectorIds();
    for (size_t slot = 0; slot < ids.size(); ++slot)
        if (ids[slot] == 0) ids[slot] = m_engine.AddCollector(bar->Collector(slot), bar);
}

void ScanTreeController::StopScan(bool leaving) {
    m_bStopped = true;
    AbandonPreparation();
    m_listedDevice.reset();
    if (m_parts.searchService) m_parts.searchService->Reset();
    StopTicking();
    const PreviewTicker::Overlays ended = m_ticker.EndOverlays();
    if (ended.filtering) SendBusy(false);
    if (ended.finishing) SendBusy(false);
    SendBusy(true, L"正在清理扫描");
    m_engine.Stop();
    SetStage(false, nullptr);
    if (leaving) {
        // Nothing shows the results any more: the lists, trees, search and pictures let go of them
        // before the engine does.
        ForgetResults();
        m_bLeft = true;
    }
    // A stop while an earlier one still waits for the run to end (a reader the kernel holds on a source
    // that does not answer) joins that wait, so that the window goes on answering meanwhile.
    if (m_stopWait) {
        std::lock_guard lock(m_stopWait->mutex);
        if (!m_stopWait->ended) {
            ++m_stopWait->busy;
            m_stopWait->release |= leaving;
            return;
        }
    }
    JoinStopWait();  // its run has ended: it only posts what it was asked for
    m_stopWait = std::make_shared<StopWait>();
    m_stopWait->release = leaving;
    m_pStopWaitThread =
        std::make_unique<std::thread>(WaitEngineStopped, std::ref(m_engine), m_hHostWnd.load(), m_stopWait);
}

void ScanTreeController::ForgetResults() {
    m_bScanReady = false;
    ResetTreeAdapters();
    if (m_parts.fileList) m_parts.fileList->StartNewScan();
    if (m_parts.searchList) m_parts.searchList->StartNewScan();
    ResetViewState();
}

void ScanTreeController::StopTicking() {
    m_ticker.Stop();
    if (const HWND host = m_hHostWnd.load()) KillTimer(host, kProgressTimer);
}

void ScanTreeController::JoinStopWait() {
    if (m_pStopWaitThread && m_pStopWaitThread->joinable()) m_pStopWaitThread->join();
    m_pStopWaitThread.reset();
    m_stopWait.reset();
}

void ScanTreeController::TogglePause() {
    if (!m_engine.IsRunning()) return;
    m_engine.SetPause(!m_engine.IsPause());
    UpdatePauseButton();
}

void ScanTreeController::UpdatePauseButton() {
    const bool paused = m_engine.IsPause();
    if (SWindow* button = Find(L"btn_scan_pause"))
        button->SetAttribute(L"skin", paused ? L"page_scan_btn_play" : L"page_scan_btn_stop");
    if (auto* animation = dynamic_cast<SGifPlayer*>(Find(L"ani_scan_progress"))) {
        if (paused)
            animation->Stop();
        else
            animation->Start();
    }
    UpdateProgressTexts();
}

void ScanTreeController::SaveProgress(ScanProgressSaver::AfterSave then) {
    m_saver.Save(std::move(then));
    // The save pauses a running scan: the button and the spinner show it while the save runs.
    UpdatePauseButton();
}

bool ScanTreeController::RecoverChecked() {
    ScanRecoveryNodes nodes(m_engine.GetView(), &m_engine);
    return RecoverCheckedNodes(m_hHostWnd.load(), MakeRecoverySource(nodes));
}

void ScanTreeController::RecoverNode(uint64_t part, uint32_t node) {
    ScanRecoveryNodes nodes(m_engine.GetView(), &m_engine);
    RecoverScanNode(m_hHostWnd.load(), MakeRecoverySource(nodes), part, node);
}

void ScanTreeController::RecoverFileType(int fileType) {
    ScanRecoveryNodes nodes(m_engine.GetView(), &m_engine);
    ::RecoverFileType(m_hHostWnd.load(), MakeRecoverySource(nodes), fileType);
}

void ScanTreeController::RecoverPreviewFiles(win::HWND dialog, const std::vector<ScanNodeRef>& files) {
    ScanRecoveryNodes nodes(m_engine.GetView(), &m_engine);
    RecoverNodeRefList(dialog, MakeRecoverySource(nodes), files);
}

RecoverySource ScanTreeController::MakeRecoverySource(ScanRecoveryNodes& nodes) {
    RecoverySource source = nodes.MakeSource(RecoveryBase());
    source.filesRecovered = [this](const std::vector<ScanNodeRef>& files) { NoteRecovered(files); };
    return source;
}

void ScanTreeController::NoteRecovered(const std::vector<ScanNodeRef>& files) {
    if (files.empty()) return;
    m_recoveredFiles.insert(files.begin(), files.end());
    UpdateProgressTexts();
}

bool ScanTreeController::AllFoundFilesRecovered() const {
    // What was recovered is counted by file, so that a file recovered twice counts once; files the scan
    // finds after a recovery are left until one recovers them too.
    const uint64_t found = FoundFileCount();
    return found != 0 && m_recoveredFiles.size() >= found;
}

uint64_t ScanTreeController::FoundFileCount() const {
    uint64_t analysed = 0, total = 0, files = 0, bytes = 0;
    m_engine.GetScanProgress(analysed, total, files, bytes);
    return files;
}

uint64_t ScanTreeController::CheckedFileCount() const {
    const IScanView& view = m_engine.GetView();
    uint64_t checked = 0;
    for (uint64_t part = 0; part < view.GetPartCount(); ++part) {
        PartBrief brief;
        NodeStatusBrief status;
        if (view.GetPartBrief(part, brief) && view.GetNodeStatus(part, brief.rootId, status))
            checked += status.allChecked;
    }
    return checked;
}

bool ScanTreeController::HasUnrecoveredResults() {
    return FoundFileCount() != 0 && !AllFoundFilesRecovered();
}

RecoverySource ScanTreeController::RecoveryBase() const {
    return m_recoveryBase ? *m_recoveryBase : RecoverySource();
}

void ScanTreeController::SetRecoveryBase(const RecoverySource& base) {
    m_recoveryBase = std::make_unique<RecoverySource>(base);
}

void ScanTreeController::OnEngineNotify(ScanEngine::Notify code, void* user) {
    if (auto* self = static_cast<ScanTreeController*>(user)) self->PostToHost(static_cast<WPARAM>(code));
}

void ScanTreeController::PostToHost(WPARAM code, LPARAM lp) const {
    const HWND host = m_hHostWnd.load();
    if (host && IsWindow(host)) PostMessageW(host, ScanNotifyMessage, code, lp);
}

void ScanTreeController::SendBusy(bool up, const wchar_t* text) const {
    const HWND host = m_hHostWnd.load();
    if (!host || !IsWindow(host)) return;
    if (!up) {
        SendMessageW(host, BusyCount, kBusyDown, 0);
        return;
    }
    const std::wstring shown = text ? TranslateText(text) : std::wstring();
    SendMessageW(host, BusyCount, kBusyUp, text ? reinterpret_cast<LPARAM>(shown.c_str()) : 0);
}

void ScanTreeController::SetStage(bool inStages, const wchar_t* name) {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_stageReports.clear();
    m_lastQueued = {};  // a percent still on its way from a stopped run is not shown
    m_bInStages = inStages;
    m_strStageText = name ? name : L"";
    m_nStagePercent = -1;
}

void ScanTreeController::QueueStage(bool inStages, const wchar_t* name) {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_lastQueued = {inStages, name ? name : L""};
    m_stageReports.push_back(m_lastQueued);
}

bool ScanTreeController::QueueStagePercent(int percent) {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    if (!m_lastQueued.inStages || m_lastQueued.percent == percent) return false;
    m_lastQueued.percent = percent;
    m_stageReports.push_back(m_lastQueued);
    return true;
}

void ScanTreeController::ShowNextStage() {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    // None left: a stopped run's reports were dropped while its messages were on their way.
    if (m_stageReports.empty()) return;
    m_bInStages = m_stageReports.front().inStages;
    m_strStageText = std::move(m_stageReports.front().name);
    m_nStagePercent = m_stageReports.front().percent;
    m_stageReports.pop_front();
}

void ScanTreeController::ScanEngineCallBack::OnStagesBegin(int) {
    m_owner->QueueStage(true, nullptr);
    m_owner->PostToHost(StagesBegin);
}

void ScanTreeController::ScanEngineCallBack::OnStage(int, int, const wchar_t* name) {
    m_owner->QueueStage(true, name);
    m_owner->PostToHost(StageText);
}

void ScanTreeController::ScanEngineCallBack::OnStageProgress(int, uint64_t done, uint64_t total) {
    const int percent = total ? static_cast<int>(std::min(done, total) * 100 / total) : 0;
    if (m_owner->QueueStagePercent(percent)) m_owner->PostToHost(StageText);
}

void ScanTreeController::ScanEngineCallBack::OnReadErrors(uint32_t, uint32_t, uint64_t failedBytes, bool) {
    m_owner->m_unreadableBytes = failedBytes;
}

void ScanTreeController::ScanEngineCallBack::OnStagesEnd() {
    m_owner->QueueStage(false, nullptr);
    m_owner->PostToHost(StagesEnd);
}

LRESULT ScanTreeController::OnScanNotify(WPARAM wp, LPARAM lp) {
    // What the engine and the tick thread tell may be the first news of the device the engine opened.
    if (wp == ScanEngine::Finished || wp == ScanEngine::StartFailed || wp == PreviewChanged)
        CheckListedDevice();
    switch (wp) {
        case ScanPrepared:
            TakePreparedStart();
            break;
        case ScanEngine::Finished: {
            // A stopped run's Finished may come only after the next run has started: it ends that
            // earlier run, not the current one, and must not settle it.
            if (m_nUnfinishedRuns > 0) --m_nUnfinishedRuns;
            const bool current = m_nUnfinishedRuns == 0;
            RefreshViews();
            if (current && !m_bStopped && m_ticker.BeginFinishing()) SendBusy(true, L"整理结果中...");
            break;
        }
        case ScanEngine::StartFailed:
            RefreshViews();
            m_bStopped = true;
            break;
        case PreviewChanged:
            m_ticker.RunRefresh([this] { RefreshViews(); });
            break;
        case SearchFinished:
            if (m_nViewMode == kViewSearch) {
                RefreshSearchList();
                UpdatePathTitle();
            }
            break;
        case ::HideSearchTypePopup:
            HideSearchTypePopup();
            break;
        case SaveProgressFinished:
            m_saver.OnSaveFinished(lp != 0);
            // The scan the save paused may have been resumed; a page left after its save stopped it.
            if (!m_bStopped) UpdatePauseButton();
            break;
        case ScanSettled:
            // A settled run's progress moves no more: its texts change only with what the user does and
            // with the refreshes the tick thread announces, so the timer that redrew the progress goes.
            if (const HWND host = m_hHostWnd.load()) KillTimer(host, kProgressTimer);
            SendBusy(false);
            RefreshViews();
            ShowScanFinishDialog(ScanFinishInfo::kFinished);
            break;
        case StagesBegin:
        case StageText:
        case StagesEnd:
            ShowNextStage();
            UpdateProgressTexts();
            break;
        default:
            RefreshViews();
            break;
    }
    return 0;
}

void ScanTreeController::OnFilterChanged() {
    if (m_nViewMode == kViewSearch) {
        // The search list filters its rows itself; the engine keeps no filter meanwhile.
        RefreshSearchList();
        UpdatePathTitle();
        return;
    }
    if (!m_bScanReady) {
        m_ticker.Wake();
        return;
    }
    // Only a running tick thread takes the overlay back: without one the change is applied bare, or the
    // window would stay disabled for good.
    const bool overlay = m_ticker.IsRunning();
    if (overlay) SendBusy(true, L"过滤文件中请稍候...");
    m_ticker.ChangeFilter([this] { ApplyNodeFilter(); }, overlay);
}

void ScanTreeController::RefreshViews() {
    if (m_bLeft) return;  // the page was left: nothing shows the results being given back
    UpdateFilterCounts();
    // Each tree fills the list when it shows it; the list is filled once per refresh.
    const bool listedByPathTree = InitPathTree();
    const bool listedByCategoryTree = RefreshCategoryTree();
    if (!listedByPathTree && !listedByCategoryTree && m_nViewMode != kViewSearch) ShowCurrentList();
    UpdateProgressTexts();
}

void ScanTreeController::UpdateFilterCounts() {
    if (m_parts.filterBar && m_parts.filterBar->IsAttached())
        m_parts.filterBar->UpdateCollectedCounts(m_engine);
}

uint64_t ScanTreeController::ShownItemCount() const {
    if (m_bSearchView) return m_parts.searchList ? m_parts.searchList->GetRowCount() : 0;
    return m_parts.fileList ? m_parts.fileList->GetRowCount() : 0;
}

int ScanTreeController::ShowScanFinishDialog(int32_t mode) {
    uint64_t analysed = 0, total = 0, files = 0, bytes = 0;
    m_engine.GetScanProgress(analysed, total, files, bytes);
    ScanFinishInfo info{files, bytes, mode, AllFoundFilesRecovered()};
    uint64_t readSectors = 0, regionSectors = 0;
    info.m_bNoAnswer = m_engine.DeviceDidNotAnswer(&readSectors, &regionSectors);
    info.m_nReadBytes = readSectors * 512;
    info.m_nRegionBytes = regionSectors * 512;
    return m_dialogs.scanFinished(info);
}

void ScanTreeController::UpdateProgressTexts() {
    if (!m_pPageRoot) return;
    const IScanView& view = m_engine.GetView();
    const uint64_t checked = CheckedFileCount();
    if (SWindow* number = Find(L"scan_selected_number")) {
        number->SetVisible(checked != 0, true);
        number->SetWindowText(
            FormatScanText(L"(%s)", FormatByteSize(uint64_t(view.GetCheckedFileSize())).c_str()));
    }
    if (SWindow* info = Find(L"scan_selected_info")) {
        info->SetVisible(checked != 0, true);
        info->SetWindowText(
            FormatScanText(TranslateCount(L"已选择：%lld个文件", checked), static_cast<long long>(checked)));
    }
    if (SWindow* recover = Find(L"btn_scan_recover_all")) recover->EnableWindow(checked != 0, true);

    const bool settled = m_ticker.IsSettled();
    if (SWindow* progress = Find(L"wnd_scan_progress")) progress->SetVisible(!settled, true);
    if (SWindow* ending = Find(L"wnd_scan_ending")) ending->SetVisible(settled, true);

    uint64_t analysed = 0, total = 0, files = 0, bytes = 0;
    m_engine.GetScanProgress(analysed, total, files, bytes);
    const long long fileCount = static_cast<long long>(files);
    const std::wstring byteText = FormatByteSize(bytes);
    // The empty list's picture and text, over the list; its frame is shown with it. Each is set once per
    // update, to what it shows now, so that an update that changes nothing paints nothing.
    SWindow* empty = Find(L"scan_empty_area_nothing");
    SWindow* emptyFrame = Find(L"scan_empty_area");
    auto showEmpty = [&](bool show) {
        if (emptyFrame) emptyFrame->SetVisible(show, true);
        if (empty) empty->SetVisible(show, true);
    };
    SWindow* emptyImage = Find(L"listview_img_noview");
    SWindow* emptyText = Find(L"listview_txt_noview");
    SWindow* pathText = Find(L"wnd_scaning_info");

    if (settled) {
        // A scan that could not read everything says so on the line that showed what was being scanned:
        // what lay there was not scanned, and the files and folders whose directory entries it cut are
        // shown with their names marked as cut, or are missing.
        const uint64_t unreadable = m_unreadableBytes.load();
        uint64_t cut = 0;
        // The folders whose chains the allocation table could not give to their end, with the entries found
        // in their clusters that no chain reaches: of a volume with several, which entry was whose is not
        // known, so they are told together ("\docs or \pics").
        std::vector<std::wstring> cutFolders;
        for (uint64_t part = 0; part < view.GetPartCount(); ++part) {
            PartBrief brief;
            if (!view.GetPartBrief(part, brief)) continue;
            cut += brief.cutEntries;
            if (brief.cutDirectories == 0) continue;
            constexpr size_t kNamed = 3;  // on one line
            std::wstring folders;
            for (size_t i = 0; i < brief.cutFolders.size() && i < kNamed; ++i)
                folders += (i == 0 ? L"" : TranslateText(L" 或 ")) + TranslatePath(brief.cutFolders[i]);
            if (brief.cutDirectories > kNamed) folders += L" \u2026";
            cutFolders.push_back(
                brief.cutFolderEntries != 0
                    ? FormatScanText(
                          TranslateCount(L"%lld 个属于 %s 的目录项无法读取", brief.cutFolderEntries),
                          static_cast<long long>(brief.cutFolderEntries), folders.c_str())
                    : FormatScanText(TranslateText(L"%s 未能读取到末尾"), folders.c_str()));
        }
        std::wstring loss;
        if (cut != 0)
            loss = FormatScanText(
                TranslateCount(
                    L"%s 的扇区无法读取，其中的数据未能扫描，%lld 个文件和文件夹的目录项被这些扇区截断", cut),
                FormatByteSize(unreadable).c_str(), static_cast<long long>(cut));
        else if (unreadable != 0)
            loss = FormatScanText(TranslateText(L"%s 的扇区无法读取，其中的数据未能扫描"),
                                  FormatByteSize(unreadable).c_str());
        for (const std::wstring& folders : cutFolders)
            loss = loss.empty()
                       ? folders
                       : FormatScanText(TranslateText(L"%s；另外，%s"), loss.c_str(), folders.c_str());
        if (pathText) {
            pathText->SetVisible(!loss.empty(), true);
            pathText->SetWindowText(loss);
        }
        // A scan whose disk did not answer is not complete: it says so, with how much of the disk it read.
        uint64_t readSectors = 0, regionSectors = 0;
        const bool noAnswer = m_engine.DeviceDidNotAnswer(&readSectors, &regionSectors);
        if (SWindow* picture = Find(L"img_ending"))
            picture->SetAttribute(L"skin", noAnswer ? L"tip_img_pop_warning" : L"page_scan_img_scan_gou");
        if (SWindow* info = Find(L"txt_ending_info"))
            info->SetWindowText(
                noAnswer
                    ? FormatScanText(TranslateText(L"磁盘无响应：已读取 %s / %s，找到文件：%lld（%s）"),
                                     FormatByteSize(readSectors * 512).c_str(),
                                     FormatByteSize(regionSectors * 512).c_str(), fileCount, byteText.c_str())
                    : FormatScanText(TranslateText(L"扫描完成,找到文件：%lld（%s）"), fileCount,
                                     byteText.c_str()));
        const bool offerDeep = m_nCurScanMode == ScanTargetKind::Deleted;
        // Only a scan that found files urges the user to recover them, until they all have been.
        const wchar_t* advice = files == 0  ? (offerDeep ? L"未找到文件,请尝试" : L"")
                                : offerDeep ? L"请尽快恢复您的文件,若未找到所需文件,请尝试"
                                : AllFoundFilesRecovered()
                                    ? L""
                                    : L"没有及时恢复容易造成永久性数据丢失！请尽快恢复您的文件！";
        if (SWindow* mode = Find(L"txt_ending_mode"))
            mode->SetWindowText(*advice ? TranslateText(advice) : L"");
        if (SWindow* link = Find(L"wnd_changedeepmode")) link->SetVisible(offerDeep, true);
        showEmpty(bytes == 0);
        if (bytes == 0) {
            if (emptyImage) emptyImage->SetAttribute(L"skin", L"page_scan_img_default_nothing");
            if (emptyText) emptyText->SetWindowText(TranslateText(L"未找到丢失的数据"));
        }
        return;
    }

    if (pathText) {
        pathText->SetVisible(true, true);
        pathText->SetWindowText(
            FormatScanText(TranslateText(L"扫描中:%s"), TranslatePath(view.GetLatestNodePath()).c_str()));
    }
    std::wstring stage;
    bool inStages = false;
    int stagePercent = -1;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        stage = m_strStageText;
        inStages = m_bInStages;
        stagePercent = m_nStagePercent;
    }
    const bool hasPercent = analysed != 0 && total != 0;
    SWindow* percentText = Find(L"text_progress_number");
    SWindow* diskImage = Find(L"img_diskmode");
    SWindow* progressText = Find(L"txt_progress_info");
    if (hasPercent) {
        if (percentText) {
            percentText->SetVisible(true, true);
            // The last block may run past the end of the device. A stage that tells how far it has come
            // (the video rebuild, which may take minutes once every block is read) shows its own percent.
            const uint64_t percent = inStages && stagePercent >= 0
                                         ? uint64_t(stagePercent)
                                         : std::min<uint64_t>(analysed * 100 / total, 100);
            percentText->SetWindowText(FormatScanText(L"%d%%", static_cast<int>(percent)));
        }
        if (diskImage) diskImage->SetVisible(false, true);
    }
    if (!m_engine.DeviceAnswers()) {
        // The scan waits for its disk, which the user may go on doing or end by leaving the page.
        if (progressText)
            progressText->SetWindowText(
                TranslateText(L"磁盘无响应，扫描正在等待它回应。可以继续等待，或返回首页停止扫描。"));
    } else if (inStages) {
        if (progressText) progressText->SetWindowText(TranslateVolumeName(stage));
    } else if (hasPercent) {
        const wchar_t* format =
            m_engine.IsPause() ? L"已暂停扫描，找到文件：%lld（%s）" : L"快速扫描，找到文件：%lld（%s）";
        if (progressText)
            progressText->SetWindowText(FormatScanText(TranslateText(format), fileCount, byteText.c_str()));
    } else {
        if (percentText) {
            percentText->SetVisible(false, true);
            percentText->SetWindowText(L"");
        }
        if (diskImage) diskImage->SetVisible(true, true);
        if (progressText)
            progressText->SetWindowText(
                TranslateText(L"正在解析磁盘文件，重建目录结构，可能需要几分钟，请耐心等候!"));
    }
    const bool listEmpty = ShownItemCount() == 0;
    showEmpty(listEmpty);
    if (listEmpty) {
        if (emptyImage) emptyImage->SetAttribute(L"skin", L"page_scan_img_default_scanning");
        if (emptyText) {
            // The blocks of the device the engine has read and analysed: a number that moves while the
            // scan finds nothing yet, as the text says.
            const uint64_t blocks = analysed / ScanEngine::kBlockSectors;
            const std::wstring number = FormatScanText(L"%lld", static_cast<long long>(blocks));
            if (auto* highlight = dynamic_cast<SMidEllipsisText*>(emptyText))
                highlight->SetHighlight(number, kHighlightColour);
            emptyText->SetWindowText(
                FormatScanText(TranslateCount(L"已扫描 %s 个 文件块", blocks), number.c_str()));
        }
    }
}
