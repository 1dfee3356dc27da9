// What the result views check and count: nodes, file types and categories, whose check states the
// engine computes; the redraw of every view after a change; and the previews
// opened from the lists. UI thread.
#include "app/scan/FileCategories.h"
#include "app/scan/ScanTreeController.h"
#include "app/scan/tree/ClassifyTreeAdapterImpl.h"
#include "app/scan/tree/ScanTreeAdapterImpl.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "belkor/ScanView.h"

using namespace SOUI;

CheckState ScanTreeController::GetNodeCheckState(ScanNodeKey key) {
    uint64_t part = 0;
    uint32_t node = 0;
    NodeStatusBrief status;
    const IScanView& view = m_engine.GetView();
    if (!ScanNodeKeyHasPart(key) || !ResolveScanNodeKey(view, key, part, node) ||
        !view.GetNodeStatus(part, node, status))
        return CheckState::None;
    return CheckStateOf(status.checkState);
}

bool ScanTreeController::ToggleNodeCheck(ScanNodeKey key) {
    if (!m_bPathTreeShown && m_nFileType < 0) {
        // The list shows a category's types: its entries are keyed by type.
        ToggleFileTypeCheck(static_cast<int>(ScanNodeKeyNode(key)));
    } else {
        IScanView& view = m_engine.GetView();
        uint64_t part = 0;
        uint32_t node = 0;
        if (!ScanNodeKeyHasPart(key) || !ResolveScanNodeKey(view, key, part, node)) return false;
        NodeStatusBrief status;
        // A partly checked folder becomes fully checked.
        const bool allChecked =
            view.GetNodeStatus(part, node, status) && CheckStateOf(status.checkState) == CheckState::All;
        view.SetNodeChecked(part, node, !allChecked);
        RedrawItemViews();
    }
    return true;
}

CheckState ScanTreeController::GetFileTypeCheckStatus(int fileType) {
    return CheckStateOf(m_engine.GetCategoryCheckStatus(fileType));
}

bool ScanTreeController::ToggleFileTypeCheck(int fileType) {
    m_engine.SetCategoryChecked(fileType, GetFileTypeCheckStatus(fileType) != CheckState::All);
    RedrawItemViews();
    return true;
}

CheckState ScanTreeController::GetFileCategoryCheckStatus(int category) {
    return ::GetFileCategoryCheckStatus(m_engine, category);
}

bool ScanTreeController::ToggleFileCategoryCheck(int category) {
    const bool changed = ToggleCategoryCheck(m_engine, category);
    if (changed) RedrawItemViews();
    return changed;
}

uint64_t ScanTreeController::GetFileTypeCount(int fileType) {
    return m_engine.GetCategoryCount(fileType);
}

uint64_t ScanTreeController::GetFileCategoryCount(int category) {
    return ::GetFileCategoryCount(m_engine, category);
}

void ScanTreeController::RedrawItemViews() {
    RedrawFolderTree();
    RedrawCategoryTree();
    if (m_parts.fileList) m_parts.fileList->RedrawItems();
    if (m_parts.searchList) m_parts.searchList->RedrawItems();
    // The checked files' number and size follow every check, of a type or a category too.
    UpdateProgressTexts();
}

bool ScanTreeController::LaunchPreview(
    const std::function<bool(IScanPreviewLauncher&, win::HWND, IScanView*)>& launch) {
    if (!m_parts.makePreviewLauncher) return false;
    // Each preview has a launcher of its own; the controller keeps only the latest.
    m_previewLauncher = m_parts.makePreviewLauncher();
    if (!m_previewLauncher) return false;
    m_previewLauncher->SetRecoverCallback([this](win::HWND dialog, const std::vector<ScanNodeRef>& files) {
        RecoverPreviewFiles(dialog, files);
    });
    return launch(*m_previewLauncher, CDlgModalRegistry::Instance().GetOwnerWindow(), &m_engine.GetView());
}

bool ScanTreeController::PreviewFromFileList(uint64_t part, uint32_t node, int row) {
    return LaunchPreview([&](IScanPreviewLauncher& launcher, win::HWND owner, IScanView* view) {
        return launcher.LaunchFromFileList(owner, view, part, node, m_parts.fileList.get(), row);
    });
}

bool ScanTreeController::PreviewFromSearchList(uint64_t part, uint32_t node, int row) {
    return LaunchPreview([&](IScanPreviewLauncher& launcher, win::HWND owner, IScanView* view) {
        return launcher.LaunchFromSearchList(owner, view, part, node, m_parts.searchList.get(), row);
    });
}

bool ScanTreeController::OnContactSupportClick(EventArgs* e) {
    e->handled = 1;
    // The customer-service button lies in the main window's bottom bar, outside the page.
    SWindow* top = m_pPageRoot ? m_pPageRoot->GetRoot() : nullptr;
    if (SWindow* button = top ? top->FindChildByName(L"btn_customer") : nullptr) button->FireCommand();
    return true;
}
