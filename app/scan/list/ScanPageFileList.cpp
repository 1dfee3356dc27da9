#include "app/scan/list/ScanPageFileList.h"

#include <filesystem>

#include "app/recovery/RecoveryEntries.h"
#include "app/scan/NodePaths.h"
#include "app/scan/list/ScanFileListAdapter.h"
#include "app/ui/controls/SMCListViewEx.h"
#include "belkor/ScanEngine.h"
#include "encoding/TextCodec.h"
#include "process/ChildProcess.h"
#include "soui/controls/STileView.h"

using namespace SOUI;

ScanPageFileList::ScanPageFileList(Page page) : m_page(std::move(page)) {}

ScanPageFileList::~ScanPageFileList() {
    Detach();
    if (!m_adapter) return;
    // The views may keep the adapter longer than the engine lives: nothing of it may read the engine.
    m_adapter->SetOwner(nullptr);
    m_adapter->Clear();
    m_adapter->GetSortWorker().WaitIdle();
    m_adapter->Release();
}

void ScanPageFileList::Attach(SWindow* root) {
    m_root = root;
    if (!root) return;
    if (!m_adapter) {
        m_adapter = new ScanFileListAdapter();
        m_adapter->SetOwner(this);
    }
    m_adapter->SetHostWindow(root);
    if (auto* list = dynamic_cast<SMCListViewEx*>(root->FindChildByName(L"lv_listview")))
        list->SetAdapter(m_adapter);
    if (auto* tiles = dynamic_cast<STileView*>(root->FindChildByName(L"tv_tileview")))
        tiles->SetAdapter(m_adapter);
    if (SWindow* toggle = root->FindChildByName(L"btn_scan_list"))
        toggle->SubscribeEvent(EVT_CMD, Subscriber(&ScanPageFileList::OnViewSwitchClick, this));
    ShowTiles(m_tiles);
}

void ScanPageFileList::Detach() {
    if (m_adapter) m_adapter->SetHostWindow(nullptr);
    m_root = nullptr;
}

bool ScanPageFileList::OnViewSwitchClick(EventArgs* e) {
    e->handled = 1;
    ShowTiles(!m_tiles);
    return true;
}

void ScanPageFileList::ShowTiles(bool tiles) {
    m_tiles = tiles;
    if (!m_root) return;
    if (SWindow* list = m_root->FindChildByName(L"lv_listview")) list->SetVisible(!tiles, true);
    if (SWindow* tile = m_root->FindChildByName(L"wnd_scan_tile")) tile->SetVisible(tiles, true);
    if (m_adapter && !IsSearchMode()) m_adapter->RedrawItems();
}

win::HWND ScanPageFileList::HostWindow() const {
    ISwndContainer* container = m_root ? m_root->GetContainer() : nullptr;
    return container ? container->GetHostHwnd() : nullptr;
}

void ScanPageFileList::ShowFolder(ScanNodeKey folder) {
    m_shown = Shown::kFolder;
    m_folder = folder;
    Refresh();
}

void ScanPageFileList::ShowFileType(int fileType) {
    m_shown = Shown::kFileType;
    m_fileType = fileType;
    Refresh();
}

void ScanPageFileList::ShowCategory(FileCategory category) {
    m_shown = Shown::kCategory;
    m_category = category;
    Refresh();
}

void ScanPageFileList::Refresh() {
    if (!m_adapter || !m_page.engine || IsSearchMode()) return;
    ScanEngine& engine = *m_page.engine;
    IScanView& view = engine.GetView();
    if (m_shown == Shown::kNone) {
        if (PartBrief part; view.GetPartCount() == 0 || !view.GetPartBrief(0, part)) return;
        m_shown = Shown::kFolder;
        m_folder = MakeScanNodeKey(0, 0);
    }
    switch (m_shown) {
        case Shown::kFolder:
            m_adapter->ShowFolder(&view, m_folder);
            break;
        case Shown::kFileType:
            m_adapter->ShowFileType(&engine, m_fileType);
            break;
        case Shown::kCategory:
            m_adapter->ShowCategory(&engine, m_category, ListPresentFileTypes(engine));
            break;
        case Shown::kNone:
            break;
    }
}

void ScanPageFileList::Clear() {
    m_shown = Shown::kNone;
    if (m_adapter) m_adapter->Clear();
}

bool ScanPageFileList::IsSearchMode() const {
    return m_page.isSearchMode && m_page.isSearchMode();
}

bool ScanPageFileList::ToggleNodeCheck(ScanNodeKey key) {
    if (!m_page.engine) return false;
    if (m_adapter && m_adapter->IsCategorySource())
        return ToggleFileTypeCheck(static_cast<int>(ScanNodeKeyNode(key)));
    IScanView& view = m_page.engine->GetView();
    PartBrief part;
    if (!ScanNodeKeyHasPart(key) || !view.GetPartBrief(ScanNodeKeyPart(key), part)) return false;
    const uint32_t node = ScanNodeKeyNode(key) ? ScanNodeKeyNode(key) : part.rootId;
    NodeStatusBrief status;
    view.GetNodeStatus(ScanNodeKeyPart(key), node, status);
    view.SetNodeChecked(ScanNodeKeyPart(key), node, status.checkState != 1);
    RedrawItemViews();
    return true;
}

bool ScanPageFileList::ToggleFileTypeCheck(int fileType) {
    if (!m_page.engine) return false;
    m_page.engine->SetCategoryChecked(fileType, m_page.engine->GetCategoryCheckStatus(fileType) != 1);
    RedrawItemViews();
    return true;
}

void ScanPageFileList::RedrawItemViews() {
    if (m_page.redrawTrees) m_page.redrawTrees();
    if (m_adapter) m_adapter->RedrawItems();
}

void ScanPageFileList::EnterFolder(ScanNodeKey folder) {
    if (m_page.showPathTree) m_page.showPathTree(true);
    ShowFolder(folder);
}

void ScanPageFileList::SelectFileType(int fileType) {
    if (m_page.showPathTree) m_page.showPathTree(false);
    ShowFileType(fileType);
}

void ScanPageFileList::ShowListItem(int row) {
    if (m_adapter && m_page.showDetails) m_page.showDetails(*m_adapter, row);
}

void ScanPageFileList::PreviewListRow(ScanFileListAdapter& list, int row) {
    if (m_page.preview) m_page.preview(list, row);
}

namespace {

RecoverySource SourceOf(ScanEngine& engine, std::wstring scannedDevice) {
    RecoverySource source;
    source.view = &engine.GetView();
    source.engine = &engine;
    source.scannedDevice = std::move(scannedDevice);
    source.nodePath = [view = source.view](uint64_t part, uint32_t node) {
        return GetNodeFullPath(*view, part, node);
    };
    return source;
}

}  // namespace

void ScanPageFileList::RecoverNode(uint64_t part, uint32_t node) {
    if (!m_page.engine) return;
    RecoverScanNode(HostWindow(),
                    SourceOf(*m_page.engine, m_page.scannedDevice ? m_page.scannedDevice() : L""), part,
                    node);
}

void ScanPageFileList::RecoverFileType(int fileType) {
    if (!m_page.engine) return;
    ::RecoverFileType(HostWindow(),
                      SourceOf(*m_page.engine, m_page.scannedDevice ? m_page.scannedDevice() : L""),
                      fileType);
}

void ScanPageFileList::OpenContainingFolder(const std::string& hostPath) {
    const std::filesystem::path folder = std::filesystem::path(hostPath).parent_path();
    if (folder.empty()) return;
    CChildProcess opener;
    if (opener.Launch(L"xdg-open", {DecodeUtf8(folder.string())}) != CChildProcess::kStarted) return;
    opener.CloseProcess();  // the file manager outlives xdg-open; nobody waits for it
}
