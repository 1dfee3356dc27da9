#include "MainDlg.h"

#include <unistd.h>

#include <chrono>

#include "CommandLine.h"
#include "ConfigPath.h"
#include "MainWndClickEvent.h"
#include "ShellTrace.h"
#include "app/recovery/RecoverySource.h"
#include "app/scan/ScanInputFill.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "app/ui/dialogs/DlgToast.h"
#include "app/ui/dialogs/MainDlgMessage.h"
#include "encoding/TextCodec.h"
#include "path/HostPath.h"
#include "soui/controls/STabCtrl.h"
#include "storage/DeviceAccess.h"
#include "task/MainThreadTask.h"
#include "text/TextConvert.h"
#include "win/DragDrop.h"
#include "window/SingleExe.h"
#include "window/WindowHelpers.h"

using namespace SOUI;
using namespace win;

namespace {

CMainDlg*& MainDlgSlot() {
    static CMainDlg* dlg = nullptr;
    return dlg;
}

// Posted by the first paint of the shown window, so that it is handled once the picture is on screen.
constexpr UINT kFirstPaintedMessage = WM_USER + 0x7B0;
// Posted by a scan hand-over once its sender has been answered.
constexpr UINT kHandOverScanMessage = WM_USER + 0x7B1;

SStringW Tr(const SStringW& text) {
    return SApplication::getSingleton().tr(text, L"text");
}

// What the scan page's recoveries take from the shell: the settings file, beside which the remembered
// target folders live, and the usage event of a result shown.
RecoverySource ScanPageRecoveryBase() {
    RecoverySource base;
    base.configIni = HostPathOf(GetConfigIniPath());
    base.reportResultShown = &ReportMainWndClickEvent;
    return base;
}

}  // namespace

CMainDlg::CMainDlg() : SDlgBaseWnd(kLayout), m_pScanView(std::make_shared<PageScanView>()) {
    RecoverySource recovery = ScanPageRecoveryBase();
    // The target's usage on the home page is its volume's own after a run: the places are listed anew.
    recovery.runEnded = [this] { RefreshHomeTiles(); };
    m_pScanView->SetRecoveryBase(recovery);
    m_pScanPage = m_pScanView;
}

CMainDlg::~CMainDlg() {
    SetOpenFailureNotice(nullptr);
    // The caption first, then the bottom, then the page handlers, the tile adapters (list 3 first) and
    // the tile data.
    if (m_pPartCaption) m_pPartCaption->SetHandler(nullptr);
    if (m_pPartBottom) m_pPartBottom->SetHandler(nullptr);
    m_pCaptionHandler.reset();
    m_pBottomHandler.reset();
    if (m_pHelpPage) m_pHelpPage->Uninit();
    if (m_pScanPage) m_pScanPage->Uninit();
    m_pHelpPage.reset();
    m_pHelpToast.reset();
    m_pScanPage.reset();
    for (SPartTileAdapter* adapter : {m_pAdapterLocal, m_pAdapterDisk, m_pAdapterPartExt, m_pAdapterPart})
        if (adapter) adapter->Release();
    m_pTileData.reset();
    m_pLister.reset();  // its listing ends by its deadline; what it posts then finds no window
    if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
}

void CMainDlg::SetPageHandlers(std::shared_ptr<CPageHandlerBase> scanPage,
                               std::shared_ptr<CPageHandlerBase> helpPage) {
    m_pScanPage = std::move(scanPage);
    m_pHelpPage = std::move(helpPage);
}

int CMainDlg::Ask(const Question& q) {
    if (ask_) return ask_(q);
    SDlgTipChina tip(Tr(q.title), Tr(q.okText), q.noText.empty() ? SStringW() : Tr(q.noText));
    for (size_t i = 0; i < q.lines.size(); ++i) {
        if (i == 0 && q.highlightFirst)
            tip.AddHighlightLine(Tr(q.lines[i]));
        else
            tip.AddTextLine(Tr(q.lines[i]));
    }
    tip.SetSelectableText(q.selectable);
    return tip.DoModal(CDlgModalRegistry::Instance().GetOwnerWindow());
}

void CMainDlg::ShowOpenFailure(OpenTarget kind, const std::wstring& target) {
    Question q;
    q.title = L"提示";
    if (kind == OpenTarget::kFolder)
        q.lines = {L"无法打开文件夹：没有能启动的文件管理器。", L"请复制下面的路径，在文件管理器中打开。"};
    else
        q.lines = {L"无法打开网址：没有能启动的浏览器。", L"请复制下面的网址，在浏览器中打开。"};
    q.lines.push_back(target.c_str());
    q.okText = L"确定";
    q.selectable = true;
    Ask(q);
}

LRESULT CMainDlg::OnInitDialog() {
    // A link or folder that could not be opened, however late xdg-open says so, is shown to be copied.
    SetOpenFailureNotice(
        [this](OpenTarget kind, const std::wstring& target) { ShowOpenFailure(kind, target); });
    m_pPartCaption = dynamic_cast<SCtrlPart*>(FindChildByName(L"part_caption"));
    m_pPartBottom = dynamic_cast<SCtrlPart*>(FindChildByName(L"part_bottom"));
    if (m_pPartCaption) AddMessageReceiver(m_pPartCaption);
    if (m_pPartBottom) AddMessageReceiver(m_pPartBottom);
    m_pCaptionHandler = std::make_unique<SPartCaptionOvs>(this, m_pPartCaption);
    m_pBottomHandler = std::make_unique<SPartBottomOvs>(this, m_pPartBottom);
    if (m_pPartCaption) m_pPartCaption->SetAttribute(L"src", L"LAYOUTGLOBAL:part_main_caption_ovs");
    if (m_pPartBottom) m_pPartBottom->SetAttribute(L"src", L"LAYOUTGLOBAL:part_main_bottom_ovs");
    // The caption runs the end of start-up from its initialisation; without a part window it still does.
    if (m_pPartCaption)
        m_pPartCaption->SetHandler(m_pCaptionHandler.get());
    else
        m_pCaptionHandler->OnInit();
    if (m_pPartBottom) m_pPartBottom->SetHandler(m_pBottomHandler.get());
    if (SWindow* home = FindChildByID(kFirstModeButton)) home->SetCheck(true);
    m_bInited = true;
    InitHomePage();
    ShellTrace("main window init");
    if (m_pScanPage) m_pScanPage->Init(FindChildByID(kScanPage));
    if (!m_pHelpPage) {
        m_pHelpToast = std::make_shared<PageHelpToast>();
        m_pHelpPage = m_pHelpToast;
        m_pHelpToast->SetRelist([this] { RefreshHomeTiles(); });
    }
    m_pHelpPage->Init(FindChildByName(L"home_main"));
    return 0;
}

bool CMainDlg::RouteToPages(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (m_pScanPage && m_pScanPage->ProcessWindowMessage(hwnd, msg, wp, lp, result, 0)) return true;
    if (m_pHelpPage && m_pHelpPage->ProcessWindowMessage(hwnd, msg, wp, lp, result, 0)) return true;
    return SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

bool CMainDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_CREATE:
            // Files dragged onto the window reach its controls through the host's dispatcher.
            if (win::RegisterDragDrop(hwnd, GetDropTargetDispatcher()) != 0)
                ShellTrace("Error:主窗口无法注册拖拽");
            result = 0;
            break;
        case WM_INITDIALOG:
            result = OnInitDialog();
            break;
        case WM_PAINT:
            if (!m_bPainted && IsWindowVisible(hwnd)) {
                m_bPainted = true;
                PostMessageW(hwnd, kFirstPaintedMessage, 0, 0);
            }
            return false;
        case kFirstPaintedMessage: {
            // The start-up benchmark and the screenshot test wait for this line (wall-clock ms).
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
            ShellTrace("main window painted " + std::to_string(ms));
            result = 0;
            return true;
        }
        case WM_CLOSE:
            OnClose();
            result = 0;
            return true;
        case WM_COMMAND:
            if (HIWORD(wp) == 0) {
                switch (LOWORD(wp)) {
                    case kCommandHide:
                        ShowWindow(hwnd, SW_HIDE);
                        break;
                    case kCommandShowOrHide:
                        if (IsWindowVisible(hwnd)) {
                            ShowWindow(hwnd, SW_HIDE);
                        } else {
                            ShowWindow(hwnd, SW_SHOW);
                            BringWindowToTop(hwnd);
                        }
                        break;
                    case kCommandClose:
                        OnClose();
                        break;
                }
            }
            result = 0;
            break;
        case WM_SIZE:
            if (m_bInited && (wp == SIZE_MAXIMIZED || wp == SIZE_RESTORED)) {
                if (SWindow* restore = FindChildByName(L"btn_restore"))
                    restore->SetVisible(wp == SIZE_MAXIMIZED, false);
                if (SWindow* max = FindChildByName(L"btn_max")) max->SetVisible(wp == SIZE_RESTORED, false);
            }
            result = 0;
            break;
        case WM_COPYDATA:
            if (foreignSender_ && wp == reinterpret_cast<WPARAM>(foreignSender_)) {
                // Another process may hand over a scan, nothing else: its record never reaches the
                // handlers of in-process codes, which follow addresses.
                result = OnCopyData(wp, reinterpret_cast<const COPYDATASTRUCT*>(lp));
                return true;
            }
            result = OnCopyData(wp, reinterpret_cast<const COPYDATASTRUCT*>(lp));
            break;
        case WM_TIMER:
            if (wp == kBusyTimerId) OnBusyTimer();
            if (wp == kRelistPlacesTimerId) {
                KillTimer(m_hWnd, kRelistPlacesTimerId);
                RefreshHomeTiles();
            }
            result = 0;
            break;
        case kPlacesListedMessage:
            OnPlacesListed();
            result = 0;
            return true;
        case ActivateAndRunAction:
            ShowWindow(hwnd, SW_SHOWNORMAL);
            m_bReady = true;
            ShellTrace("main window ready");
            GetCommandLineAction().SendTo(hwnd);
            result = 0;
            break;
        case kHandOverScanMessage:
            OnHandOverScan();
            result = 0;
            return true;
        case kFolderLookedUpMessage:
            OnFolderLookedUp();
            result = 0;
            return true;
        case StartScanFromHome:
            OnStartScanFromHome(wp, lp);
            result = 0;
            return true;
        case BusyCount:
            OnBusyCount(wp, lp);
            result = 0;
            return true;
        case Ping:
            result = 0;
            return true;
        case RestartProgram:
            result = Restart();
            return true;
        default:
            break;
    }
    // WM_INITDIALOG and the messages above that were passed on go down the chain with the rest; a
    // handler further down may set the result again. What nothing consumed goes on to the toolkit,
    // except a copy-data record, whose answer is ours.
    const bool consumed = RouteToPages(hwnd, msg, wp, lp, result);
    return consumed || msg == WM_COPYDATA;
}

bool CMainDlg::OnEvent(EventArgs* e) {
    const SStringW name = e->sender ? e->sender->GetName() : e->nameFrom;
    const int id = e->sender ? e->sender->GetID() : e->idFrom;
    if (e->id == EVT_CMD) {
        if (name == L"btn_close") {
            OnClose();
        } else if (name == L"btn_min") {
            SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        } else if (name == L"btn_max") {
            SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        } else if (name == L"btn_restore") {
            SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
        } else if (id == kStartButton) {
            ScanSelectedTile();
        } else {
            goto route;
        }
        e->bubbleUp = false;
        e->handled = 1;
        return true;
    }
    if ((e->id == EVT_MOUSE_HOVER || e->id == EVT_MOUSE_LEAVE) && name == L"btn_start_scan_other") {
        OnStartButtonHover(e);
        return true;
    }
route:
    if (m_pScanPage && m_pScanPage->OnEvent(e)) return true;
    if (m_pHelpPage && m_pHelpPage->OnEvent(e)) return true;
    return SDlgBaseWnd::OnEvent(e);
}

void CMainDlg::OnStartScanFromHome(WPARAM wp, LPARAM lp) {
    if (wp == 0) {
        ScanSelectedTile();
        return;
    }
    if (lp == 0) return;
    const ScanLocation location = *reinterpret_cast<const ScanLocation*>(wp);
    StartScan(location, static_cast<ScanTargetKind>(lp), std::wstring());
}

void CMainDlg::OnBusyCount(WPARAM wp, LPARAM lp) {
    m_nBusyCount += wp ? 1 : -1;
    SWindow* overlay = FindChildByName(L"wnd_padding_update");
    if (m_nBusyCount != 0) {
        GetRoot()->EnableWindow(false);
        if (overlay) overlay->SetVisible(true, false);
        SetTimer(m_hWnd, kBusyTimerId, kBusyTimerPeriodMs);
    } else {
        GetRoot()->EnableWindow(true);
        if (overlay) overlay->SetVisible(false, false);
        KillTimer(m_hWnd, kBusyTimerId);
        if (m_bQuitRequested) PostQuitMessage(0);
    }
    // The overlay tells its new text at once, not at the timer's next dot.
    if (lp) {
        m_strBusyText = reinterpret_cast<const wchar_t*>(lp);
        ShowBusyText();
    }
}

void CMainDlg::OnBusyTimer() {
    m_nBusyDots = m_nBusyDots + 1 > 3 ? 0 : m_nBusyDots + 1;
    ShowBusyText();
}

void CMainDlg::ShowBusyText() {
    // A text that already ends in an ellipsis gets no animated dots after it.
    auto endsWith = [this](const SStringW& tail) {
        return m_strBusyText.size() >= tail.size() &&
               m_strBusyText.compare(m_strBusyText.size() - tail.size(), tail.size(), tail) == 0;
    };
    const size_t dots = endsWith(L"…") || endsWith(L"...") ? 0 : static_cast<size_t>(m_nBusyDots);
    if (SWindow* label = FindChildByName(L"txt_loading"))
        label->SetWindowText(m_strBusyText + SStringW(dots, L'.'));
}

LRESULT CMainDlg::OnCopyData(WPARAM sender, const COPYDATASTRUCT* cds) {
    CopyDataPayload record;
    if (!ReadCopyData536(cds, &record)) return 0;
    const bool foreign = foreignSender_ && sender == reinterpret_cast<WPARAM>(foreignSender_);
    if (foreign && record.code != kCopyDataScanRecycleBin && record.code != kCopyDataScanFolder) {
        ShellTrace("hand-over refused: code " + std::to_string(record.code) + " from another process");
        return 0;
    }
    if (!m_bReady) {
        ShellTrace("hand-over dropped: not ready");
        return 1;
    }
    auto* tab = dynamic_cast<STabCtrl*>(FindChildByName(L"tab_main"));
    if (tab && tab->GetCurSel() != 0) {
        ShellTrace("hand-over dropped: scan page shown");
        return 0;
    }
    if (record.code == kCopyDataScanRecycleBin) {
        ShellTrace("hand-over 30000");
    } else if (record.code == kCopyDataScanFolder) {
        const std::wstring path = GetCopyDataText(record);
        if (path.empty()) return 1;
        ShellTrace("hand-over 30001 " + WideToUtf8(path));
        m_strHandOverPath = path;
    } else {
        return 1;
    }
    // The sender waits for this answer: the scan, with its authorisation and its questions, starts
    // once it has been given.
    m_nHandOverCode = record.code;
    PostMessageW(m_hWnd, kHandOverScanMessage, 0, 0);
    return 1;
}

void CMainDlg::OnHandOverScan() {
    const int32_t code = m_nHandOverCode;
    m_nHandOverCode = 0;
    if (code == kCopyDataScanRecycleBin) {
        StartScan(ScanLocation(), ScanTargetKind::RecycleBin, std::wstring());
        return;
    }
    if (code == kCopyDataScanFolder) ScanFolder(m_strHandOverPath, ScanTargetKind::Deep);
}

void CMainDlg::OnClose() {
    if (!m_pCaptionHandler || m_pCaptionHandler->OnBeforeClose() != SPartCaption::kMayClose) return;
    // The reminder to recover first is for found files left behind, not for every close.
    if (!m_pCaptionHandler->IsClosingForUpdate() && m_pScanView && m_pScanView->HasUnrecoveredResults()) {
        Question q{L"提示",
                   {L"请稍等!您的数据正处于高危丢失风险之中!",
                    L"强烈建议您立即恢复丢失的数据，以免被覆盖造成永久性丢失"},
                   true,
                   L"确定",
                   L"取消"};
        if (Ask(q) != kDlgOk) return;
    }
    m_bQuitRequested = true;
    ShellTrace("quit requested");
    // A wait for udisks2's answer is given up, so that the window closes now rather than when it answers.
    if (m_bCheckingAccess) storage::CancelPrivilegedOpens();
    // A running scan is stopped first; its busy count ends the loop once the engine has stopped.
    if (m_pScanView) m_pScanView->StopRunningScan();
    // With nothing busy no count-down will come to end the loop: it ends now.
    if (m_nBusyCount == 0) PostQuitMessage(0);
}

LRESULT CMainDlg::Restart() {
    Question q{L"提示", {L"为确保文本显示无误，请重启客户端"}, false, L"重启客户端", L"取消"};
    if (Ask(q) != kDlgOk) return 0;
    ShellTrace("restart");
    // The new process must find the single-instance lock and the hand-over socket free, or it would
    // take itself for a second instance and end.
    if (restart_.releaseInstance) restart_.releaseInstance();
    if (restart_.startNewProcess && !restart_.startNewProcess()) {
        // Ending now would leave the user with no program at all.
        ShellTrace("restart failed");
        if (restart_.retakeInstance) restart_.retakeInstance();
        return 0;
    }
    if (restart_.exitProcess)
        restart_.exitProcess(0);
    else
        _exit(0);
    return 0;
}

CMainDlg* GetMainDlg() {
    CMainDlg*& dlg = MainDlgSlot();
    if (dlg) return dlg;
    dlg = new CMainDlg();
    if (!dlg->Create(nullptr, WS_CLIPCHILDREN | WS_MAXIMIZEBOX, 0, 0, 0, 0, 0)) {
        delete dlg;
        dlg = nullptr;
        return nullptr;
    }
    CMainThreadDispatcher::Instance().SetMainWnd(dlg->GetHwnd());
    SendMessageW(dlg->GetHwnd(), WM_INITDIALOG, 0, 0);
    dlg->CenterWindow();
    return dlg;
}

void DestroyMainDlg() {
    delete MainDlgSlot();
    MainDlgSlot() = nullptr;
    // The toast the main window's parts showed goes with it.
    ReleaseToastInstance();
}
