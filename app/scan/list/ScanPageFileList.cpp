/*
 * Passes the scan page's calls on to one file list adapter and switches that adapter between the
 * list window and the tile window. The adapter is shared with the views, so this object holds a
 * reference to it rather than sole ownership, and the thumbnails belong to the adapter. The chosen
 * view is remembered in `m_tiles` and applied again whenever a new root is set. Teardown follows a
 * fixed order: handlers and owner are detached first, then the rows and background work stop, and
 * the reference is given up last.
 */
#include "app/scan/list/ScanPageFileList.h"

#include "app/scan/details/ListThumbnails.h"
#include "app/scan/list/ScanFileListAdapter.h"

using namespace SOUI;

// The raw pointer is taken in the initializer, before the move below leaves `thumbnails` empty.
// The adapter owns the object from then on.
ScanPageFileList::ScanPageFileList(std::unique_ptr<IListThumbnails> thumbnails)
    : m_thumbnails(thumbnails.get()) {
    m_adapter = new ScanFileListAdapter(std::move(thumbnails));
}

ScanPageFileList::~ScanPageFileList() {
    // Unsubscribes the view switch from the root, whose button would otherwise call into a
    // destroyed object.
    SetHostWindow(nullptr);
    // The views may keep the adapter longer than the engine lives: nothing of it may read the engine.
    m_adapter->SetOwner(nullptr);
    m_adapter->Clear();
    // Comes after Clear(), so the wait is for work already started and not for a list still shown.
    m_adapter->GetSortWorker().WaitIdle();
    if (m_thumbnails) m_thumbnails->Shutdown();
    m_adapter->Release();
}

void ScanPageFileList::SetOwner(IScanListOwner* owner) {
    m_owner = owner;
    m_adapter->SetOwner(owner);
}

void ScanPageFileList::SetHostWindow(SWindow* root) {
    // Setting the same root again must not subscribe the switch handler a second time.
    if (m_root == root) return;
    if (m_root)
        if (SWindow* toggle = m_root->FindChildByName(L"btn_scan_list"))
            toggle->GetEventSet()->unsubscribeEvent(EVT_CMD,
                                                    Subscriber(&ScanPageFileList::OnViewSwitchClick, this));
    m_root = root;
    m_adapter->SetHostWindow(root);
    if (!root) return;
    if (SWindow* toggle = root->FindChildByName(L"btn_scan_list"))
        toggle->SubscribeEvent(EVT_CMD, Subscriber(&ScanPageFileList::OnViewSwitchClick, this));
    ShowTiles(m_tiles);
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
    // In search mode the views show the search list's rows, so this list has nothing to redraw.
    if (!m_owner || !m_owner->IsSearchView()) m_adapter->RedrawItems();
}

ILvAdapter* ScanPageFileList::ListAdapter() {
    return m_adapter;
}

void ScanPageFileList::ShowFolder(IScanView* view, ScanNodeKey folder) {
    m_adapter->ShowFolder(view, folder);
}

void ScanPageFileList::ShowFileType(ScanEngine* engine, int fileType) {
    m_adapter->ShowFileType(engine, fileType);
}

void ScanPageFileList::ShowCategory(ScanEngine* engine, int category, const CategoryCountList& types) {
    m_adapter->ShowCategory(engine, static_cast<FileCategory>(category), types);
}

void ScanPageFileList::Clear() {
    m_adapter->Clear();
}

void ScanPageFileList::StartNewScan() {
    m_adapter->Clear();
    if (m_thumbnails) m_thumbnails->StartNewScan();
}

void ScanPageFileList::RedrawItems() {
    m_adapter->RedrawItems();
}

void ScanPageFileList::ShowSortArrows() {
    m_adapter->UpdateSortArrows();
}

int ScanPageFileList::FindRow(const ScanNodeRef& ref) {
    return m_adapter->FindRow(ref);
}

void ScanPageFileList::SetSingleSel(int row) {
    m_adapter->SetSingleSel(row);
}

int ScanPageFileList::GetRowCount() const {
    return static_cast<int>(m_adapter->GetRows().size());
}

ScanNodeRef ScanPageFileList::GetRow(int row) const {
    ScanNodeRef ref;
    m_adapter->GetRowRef(row, ref);
    return ref;
}

// Returned by value: the caller's rows stay as they were when a later refresh changes the list.
std::vector<ScanNodeRef> ScanPageFileList::CopyRows() const {
    return m_adapter->GetRows();
}

bool ScanPageFileList::RowsAreFileTypes() const {
    return m_adapter->IsCategorySource();
}

IScanView* ScanPageFileList::GetScanView() const {
    return m_adapter->GetView();
}

const ScanEngine* ScanPageFileList::GetEngine() const {
    return m_adapter->GetEngine();
}

IListThumbnails* ScanPageFileList::GetThumbnails() {
    return m_thumbnails;
}

void ScanPageFileList::OpenRow(int row) {
    m_adapter->OpenRow(row);
}
