/*
 * Ties the scan page's window to a ScanTreeController that exists from Init to Uninit. Events and
 * messages are tried here first, then offered to the controller's filter bar and last to its path
 * title bar. The page keeps the location, wanted path and recovery settings itself, so they
 * outlast a single controller and can be used again for a deep scan or after another Init.
 * Starting a scan before Init only stores the place and returns false.
 */
#include "app/scan/PageScanView.h"

#include "app/recovery/RecoverySource.h"
#include "app/scan/ScanFinishDialog.h"
#include "app/scan/ScanInputFill.h"
#include "app/scan/ScanNotify.h"
#include "app/scan/ScanPageParts.h"
#include "app/scan/ScanTips.h"
#include "app/scan/ScanTreeController.h"
#include "soui/controls/STabCtrl.h"
#include "win/Types.h"

using namespace SOUI;
using namespace win;

PageScanView::PageScanView(PartsFactory makeParts) : m_makeParts(std::move(makeParts)) {}

// Defined here because the unique_ptr members need the complete ScanTreeController and
// RecoverySource types to delete them, and the header only declares those.
PageScanView::~PageScanView() = default;

// The old controller is destroyed before the parts of the new one are made, so the two never exist
// side by side. The recovery settings are handed over before Attach, so the controller has them by
// the time it meets the window.
void PageScanView::Init(SWindow* root) {
    CPageHandlerBase::Init(root);
    m_pController.reset();
    m_pController = std::make_unique<ScanTreeController>(m_makeParts ? m_makeParts() : MakeScanPageParts());
    if (m_recoveryBase) m_pController->SetRecoveryBase(*m_recoveryBase);
    m_pController->Attach(root);
}

// The copy serves controllers made by a later Init; one that already exists is updated at once.
void PageScanView::SetRecoveryBase(const RecoverySource& base) {
    m_recoveryBase = std::make_unique<RecoverySource>(base);
    if (m_pController) m_pController->SetRecoveryBase(base);
}

// The controller is detached and destroyed before the base class gives up the page.
void PageScanView::Uninit() {
    if (m_pController) m_pController->Detach();
    m_pController.reset();
    CPageHandlerBase::Uninit();
}

bool PageScanView::StartPageScan(const ScanLocation& location, ScanTargetKind scanMode,
                                 const std::wstring& wantedPath) {
    m_location = location;
    m_strWantedPath = wantedPath;
    return m_pController && m_pController->StartScan(location, scanMode, wantedPath);
}

bool PageScanView::HasUnrecoveredResults() const {
    return m_pController && m_pController->HasUnrecoveredResults();
}

// Walks up the parents; the page root itself counts as inside, and a null window gives false.
bool PageScanView::IsInPage(SWindow* w) const {
    for (; w; w = w->GetParent())
        if (w == m_pRoot) return true;
    return false;
}

// Events from windows outside the page are refused first. The page's own buttons are consumed even
// without a controller, so their clicks never reach the two bars.
bool PageScanView::OnEvent(EventArgs* e) {
    if (!m_bAttached || !m_pRoot || !IsInPage(e->sender)) return false;
    if (e->id == EVT_CMD) {
        const SStringW& name = e->sender->GetName();
        ScanTreeController* controller = m_pController.get();
        bool consumed = true;
        if (name == L"scan_path_tab") {
            if (controller) controller->OnTreeTabClick(true);
        } else if (name == L"scan_type_tab") {
            if (controller) controller->OnTreeTabClick(false);
        } else if (name == L"btn_scan_pause") {
            if (controller) controller->TogglePause();
        } else if (name == L"btn_tohome") {
            LeaveScanPage();
        } else if (name == L"btn_scan_recover_all") {
            if (controller) controller->RecoverChecked();
        } else if (name == L"wnd_changedeepmode") {
            // Repeats the scan of the remembered place and path, changing only the mode to Deep.
            StartPageScan(m_location, ScanTargetKind::Deep, m_strWantedPath);
        } else {
            consumed = false;
        }
        if (consumed) {
            e->handled = 1;
            return true;
        }
    }
    if (!m_pController) return false;
    CPageHandlerBase* filterBar = m_pController->GetFilterBar();
    if (filterBar && filterBar->IsAttached() && filterBar->OnEvent(e)) return true;
    CPageHandlerBase* titleBar = m_pController->GetPathTitleBar();
    return titleBar && titleBar->IsAttached() && titleBar->OnEvent(e);
}

// Only messages of map 0 are taken. A scan notification ends here, while a timer message goes on
// to the bars after the controller's progress update, so its return value is theirs.
bool PageScanView::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result,
                                        DWORD mapId) {
    if (mapId != 0) return false;
    if (msg == WM_TIMER) {
        if (m_pController) m_pController->OnProgressTimer();
        result = 0;
    } else if (msg == ScanNotifyMessage) {
        result = m_pController ? m_pController->OnScanNotify(wp, lp) : 0;
        return true;
    }
    if (!m_pController) return false;
    CPageHandlerBase* filterBar = m_pController->GetFilterBar();
    if (filterBar && filterBar->IsAttached() &&
        filterBar->ProcessWindowMessage(hwnd, msg, wp, lp, result, mapId))
        return true;
    CPageHandlerBase* titleBar = m_pController->GetPathTitleBar();
    return titleBar && titleBar->IsAttached() &&
           titleBar->ProcessWindowMessage(hwnd, msg, wp, lp, result, mapId);
}

// A scan that settled without being stopped gets the finish dialog, and any answer but kBackHome
// keeps the user on the page. In other states the save question decides: OK saves first, No leaves
// at once, and any other answer stays.
void PageScanView::LeaveScanPage() {
    ScanTreeController* controller = m_pController.get();
    if (controller && controller->IsSettled() && !controller->IsStopped()) {
        if (controller->ShowScanFinishDialog(ScanFinishInfo::kLeaving) != SScanFinishDialog::kBackHome)
            return;
        GoHome();
        return;
    }
    const int answer = AskScanTip({L"提示",
                                   L"保存并返回",
                                   L"不保存进度",
                                   L"",
                                   {L"即将返回首页\n是否保存当前扫描进度以便稍后进行恢复？"}});
    if (answer == kDlgOk && controller) {
        // The engine saves only a paused scan: it is stopped once the save has reported, and the page
        // is left only when the progress was saved.
        controller->SaveProgress([this](bool saved) {
            // The callback holds a plain `this`, so the page has to exist until the save reports.
            // A failed save leaves the page open.
            if (saved) GoHome();
        });
        return;
    }
    // OK gets this far only without a controller, when there is no progress to save.
    if (answer == kDlgOk || answer == kDlgNo) GoHome();
}

// Preparation is checked separately because the engine does not have to be running yet at that
// stage.
void PageScanView::StopRunningScan() {
    if (m_pController && (m_pController->GetEngine().IsRunning() || m_pController->IsPreparing()))
        m_pController->StopScan();
}

// The scan is stopped even when the page has no root; only the tab switch needs one. The tab
// control lies outside the page, so it is looked up from the top of the window tree, and nothing
// is switched if no STabCtrl has that name.
void PageScanView::GoHome() {
    if (m_pController) m_pController->StopScan(true);
    if (!m_pRoot) return;
    if (auto* tab = dynamic_cast<STabCtrl*>(m_pRoot->GetRoot()->FindChildByName(L"tab_main")))
        tab->SetCurSel(0);
}
