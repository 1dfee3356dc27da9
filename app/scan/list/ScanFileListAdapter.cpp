/*
 * Feeds the scan result list and its tile view with rows from one source at a time: a folder's
 * children, the files of one type, or the types of a category. A show call gathers keys into
 * m_rows, FinishShow works out what changed, and PostDelta and RequestSort pass that to the
 * worker, whose result returns through the delivery queue to AcceptSortResult. While that runs,
 * getView puts just the rows around the drawn one in order through SortVisibleWindow. The worker's
 * generation and m_deltaSequence together tell whether a result still matches the list. Rows are
 * moved on the UI thread, and since the selection is held as row numbers, each reordering has to
 * map it back to the same files.
 */
#include "app/scan/list/ScanFileListAdapter.h"

#include <algorithm>

#include "app/scan/FileCategories.h"
#include "app/scan/FileLocation.h"
#include "app/scan/NodePaths.h"
#include "app/scan/ScanPageParts.h"
#include "app/scan/details/ListThumbnails.h"
#include "app/scan/list/FileListSortKey.h"
#include "app/ui/controls/SMidEllipsisText.h"
#include "belkor/ScanEngine.h"
#include "filetype/FileTypeNames.h"
#include "format/DisplayFormat.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"
#include "soui/SWindow.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/SMenuEx.h"
#include "task/MainThreadTask.h"
#include "text/TextBuf.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

// The rows on each side of a drawn row that the UI thread puts in order while a sort is awaited.
constexpr int64_t kVisibleWindowRows = 1000;

// Has to give the same key that the thumbnail manager reports, because OnThumbnailReady finds the
// row by it. Partition 2 and node 5 give 0x200000005.
uint64_t ThumbnailKey(const ScanNodeRef& ref) {
    return (ref.part << 32) | ref.node;
}

// The row panel a control belongs to.
SItemPanel* PanelOf(SWindow* w) {
    // The walk starts at the control itself, so an event sent by the panel resolves to that panel,
    // just as one from a nested text or check box does.
    for (; w; w = w->GetParent())
        if (auto* panel = dynamic_cast<SItemPanel*>(w)) return panel;
    return nullptr;
}

}  // namespace

ScanFileListAdapter::ScanFileListAdapter(std::unique_ptr<IListThumbnails> thumbnails)
    : m_thumbnails(std::move(thumbnails)), m_delivery(std::make_unique<CMgrMainThreadTask>()) {
    if (m_thumbnails) m_thumbnails->SetDefaultListener([this](uint64_t key) { OnThumbnailReady(key); });
    m_worker = std::make_unique<FileListSortWorker>(
        [this](uint64_t generation, uint64_t sequence, std::vector<ScanNodeRef>&& rows) {
            // The worker thread must not touch m_rows, so the rows travel to the UI thread inside
            // a posted function. They sit behind a shared pointer so that copying the closure
            // copies a pointer and not the whole vector.
            auto shared = std::make_shared<std::vector<ScanNodeRef>>(std::move(rows));
            m_delivery->PostFunction(
                [this, generation, sequence, shared](win::UINT, win::WPARAM, win::LPARAM) {
                    AcceptSortResult(generation, sequence, std::move(*shared));
                    return 0;
                },
                0, 0, 0, false);
        });
}

ScanFileListAdapter::~ScanFileListAdapter() {
    // The order matters: destroying the worker joins its thread, so nothing can post to m_delivery
    // afterwards. Clearing the queue before that would leave room for one more result.
    m_worker.reset();
    // A result still waiting for the UI thread would read this list while it goes: drop it unrun.
    m_delivery->ClearItems();
    m_delivery.reset();
    m_thumbnails.reset();
}

void ScanFileListAdapter::SetHostWindow(SWindow* host) {
    // A new host drops the subscriptions on the old one and clears both flags, so the headers are
    // bound afresh. Calling again with the same host only retries a group for which no control was
    // found before.
    if (host != m_host) {
        UnbindListHeaders(m_host, Subscriber(&ScanFileListAdapter::OnHeaderSortClick, this),
                          Subscriber(&ScanFileListAdapter::OnHeaderCheckClick, this));
        m_sortHeadersBound = m_headerChecksBound = false;
    }
    m_host = host;
    if (!m_host) return;
    if (!m_sortHeadersBound) BindSortHeaders();
    if (!m_headerChecksBound) BindHeaderChecks();
}

// ---- sources ----

bool ScanFileListAdapter::BeginShow(const SourceId& id, IndexRef& keep) {
    // Returns true only when the same source is shown again and has a row to keep, which is the
    // first selected row or row 0. The rows then stay, so that FinishShow can compare them with
    // the new keys. False means either a new source, with everything reset, or the same source
    // with no such row.
    const SourceId shown{m_source, m_view, m_engine, m_folder, m_fileType, m_category};
    if (id == shown && m_source != kListNone) {
        const int index = m_lstSel.empty() ? 0 : m_lstSel.front();
        if (index < 0 || index >= getCount()) return false;
        keep = m_rows.Rows()[static_cast<size_t>(index)];
        return true;
    }
    // Has to come before the assignments below, because it sets the source, folder, type and
    // category back to their empty values.
    ResetRows();
    m_view = id.view;
    m_engine = id.engine;
    if (m_thumbnails) m_thumbnails->SetView(m_view);
    m_source = id.source;
    m_folder = id.folder;
    m_fileType = id.fileType;
    m_category = id.category;
    return false;
}

bool ScanFileListAdapter::ShowFolder(IScanView* view, ScanNodeKey folder) {
    if (!view) {
        Clear();
        return false;
    }
    const uint64_t part = ScanNodeKeyPart(folder);
    uint32_t node = ScanNodeKeyNode(folder);
    // Node 0 stands for the partition's root, whose real id comes from the partition brief.
    // m_folder keeps the key as it was given, so GetFolderStatus resolves the 0 again.
    if (node == 0) {
        PartBrief brief;
        if (!view->GetPartBrief(part, brief)) {
            Clear();
            return false;
        }
        node = brief.rootId;
    }
    IndexRef keep;
    // Runs before the keys are gathered, because for a new source it resets m_rows. The engine
    // passed is the current one, so a folder source never differs from the shown one by its
    // engine.
    const bool hasKeep = BeginShow({kListFolder, view, m_engine, folder, 0, -1}, keep);
    std::vector<ScanNodeKey>& keys = m_rows.Gathered();
    keys.clear();
    std::vector<uint32_t> children;
    view->GetChildren(part, node, children);
    for (const uint32_t child : children)
        if (child != 0) keys.push_back(MakeScanNodeKey(part, child));
    return FinishShow(hasKeep, keep);
}

bool ScanFileListAdapter::ShowFileType(ScanEngine* engine, int32_t fileType) {
    if (!engine) {
        Clear();
        return false;
    }
    IndexRef keep;
    const bool hasKeep = BeginShow({kListFileType, &engine->GetView(), engine, 0, fileType, -1}, keep);
    std::vector<ScanNodeKey>& keys = m_rows.Gathered();
    keys.clear();
    engine->EnumCategoryNodes(fileType, 0, 0, &CollectCategoryNodeKey, &keys);
    return FinishShow(hasKeep, keep);
}

bool ScanFileListAdapter::ShowCategory(ScanEngine* engine, FileCategory category,
                                       const std::vector<std::pair<int, uint64_t>>& presentTypes) {
    if (!engine) {
        Clear();
        return false;
    }
    IndexRef keep;
    const bool hasKeep =
        BeginShow({kListCategory, &engine->GetView(), engine, 0, 0, static_cast<int32_t>(category)}, keep);
    std::vector<ScanNodeKey>& keys = m_rows.Gathered();
    keys.clear();
    // A category's rows are file types, not files: the key has partition 0 and the type id in the
    // place of the node. This is why the other methods read ref.node as a type when
    // IsCategorySource() holds. Types without any files get no row.
    for (const auto& [type, count] : presentTypes)
        if (GetFileTypeCategory(type) == category && engine->GetCategoryCount(type) != 0)
            keys.push_back(MakeScanNodeKey(0, static_cast<uint32_t>(type)));
    return FinishShow(hasKeep, keep);
}

// Turns the gathered keys into rows and returns whether the set of rows changed. Each show method
// ends here, after filling Gathered().
bool ScanFileListAdapter::FinishShow(bool hasKeep, const IndexRef& keep) {
    const size_t before = m_rows.Count();
    m_rows.Update();
    m_sortedPrefix = m_rows.KeptPrefix();
    // The count alone would miss an exchange: with 10 rows, one gone and one new still make 10,
    // and only Removed() shows it.
    const bool changed = m_rows.Count() != before || !m_rows.Removed().empty();
    if (m_source != kListCategory) {
        if (!changed) {
            // The same rows: the shown ones are drawn again all the same, since what they show (a
            // folder's size and count, a check) follows the results that came in meanwhile.
            notifyDataSetChanged();
            RestoreSelection(hasKeep, keep);
            return false;
        }
        // PostDelta has to come before RequestSort: it raises m_deltaSequence, and the request
        // carries that number as the last change its rows include.
        PostDelta();
        RequestSort(false);
        notifyDataSetChanged();
        RestoreSelection(hasKeep, keep);
        if (m_source == kListFileType) UpdateHeaderCheck();
        return true;
    }
    if (changed) PostDelta();
    // A category is sorted in full even when its types are the same, so the sort keys are taken
    // anew from the engine. The incremental path would keep the old order whenever no row came or
    // went.
    RequestSort(true);
    notifyDataSetChanged();
    RestoreSelection(hasKeep, keep);
    UpdateHeaderCheck();
    return changed;
}

void ScanFileListAdapter::ResetRows() {
    // A result already posted for the old rows now fails the generation test in AcceptSortResult.
    // Without that, it could pass the sequence test, since m_deltaSequence starts again at 0 here.
    m_worker->StartGeneration();
    m_complete = false;
    m_sortedPrefix = 0;
    m_windowValid = false;
    m_windowBegin = m_windowEnd = 0;
    m_deltaSequence = 0;
    if (m_thumbnails) m_thumbnails->Clear();
    m_rows.Reset();
    m_fileType = 0;
    m_category = -1;
    m_folder = 0;
    m_source = kListNone;
    // A new source starts unsorted. m_view and m_engine are left alone here; BeginShow and Clear
    // set them afterwards.
    m_sortColumn = m_sortState = 0;
    std::fill(std::begin(m_columnStates), std::end(m_columnStates), 0u);
    UpdateSortArrows();
}

void ScanFileListAdapter::Clear() {
    ResetRows();
    m_view = nullptr;
    m_engine = nullptr;
    if (m_thumbnails) m_thumbnails->SetView(nullptr);
    notifyDataSetChanged();
    ClearSel();
    UpdateHeaderCheck();
}

void ScanFileListAdapter::RedrawItems() {
    notifyDataSetChanged();
    UpdateHeaderCheck();
}

// ---- selection ----

void ScanFileListAdapter::RestoreSelection(bool hasKeep, const IndexRef& keep) {
    if (m_rows.Count() == 0) {
        ClearSel();
        return;
    }
    // The kept file may have moved or gone. If it is gone, or there was none to keep, row 0 is
    // taken, so a list with rows ends up with a selection.
    int index = hasKeep ? FindRow(keep) : -1;
    if (index < 0) index = 0;
    // A row that is selected already still has its details shown again, because another file may
    // now stand at that number or its data may have changed.
    if (IsSelected(index)) {
        if (m_owner) m_owner->ShowListItemDetails(index);
    } else {
        SetSingleSel(index);
    }
}

void ScanFileListAdapter::KeepSelectedFiles(const std::vector<IndexRef>& files) {
    // The details panel knows its file by the row: it follows the file to its new place.
    if (SelectFiles(m_lstSel, files, m_rows.Rows()) && m_owner)
        m_owner->ShowListItemDetails(m_lstSel.empty() ? -1 : m_lstSel.front());
}

// Selects one row and tells the owner to show its details. A negative row clears the selection
// instead.
void ScanFileListAdapter::SetSingleSel(int row) {
    if (row < 0) {
        ClearSel();
        return;
    }
    SMcAdapterBaseEx::SetSingleSel(row);
    if (m_owner) m_owner->ShowListItemDetails(row);
}

void ScanFileListAdapter::ClearSel() {
    m_lstSel.clear();
    if (m_owner) m_owner->ShowListItemDetails(-1);
    notifyDataSetInvalidated();
}

bool ScanFileListAdapter::GetRowRef(int row, IndexRef& out) const {
    if (row < 0 || row >= static_cast<int>(m_rows.Count())) return false;
    out = m_rows.Rows()[static_cast<size_t>(row)];
    return true;
}

// With nothing selected, the first row stands in. BeginShow and OnThumbnailReady follow the same
// convention.
bool ScanFileListAdapter::GetSelectedRef(IndexRef& out) {
    return GetRowRef(m_lstSel.empty() ? 0 : m_lstSel.front(), out);
}

// Searches from the front, so the cost grows with the list. Returns -1 when the file has no row.
int ScanFileListAdapter::FindRow(const IndexRef& ref) const {
    const auto& rows = m_rows.Rows();
    const auto it = std::find(rows.begin(), rows.end(), ref);
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

bool ScanFileListAdapter::GetRowBrief(int row, NodeBrief& out) const {
    IndexRef ref;
    return m_view && GetRowRef(row, ref) && m_view->GetNodeBrief(ref.part, ref.node, out);
}

// Succeeds only for a row whose brief says it is a folder; out is left untouched otherwise. The
// key takes the node id from the brief, not the one in the row.
bool ScanFileListAdapter::GetRowFolderKey(int row, ScanNodeKey& out) const {
    NodeBrief brief;
    IndexRef ref;
    if (!GetRowRef(row, ref) || !GetRowBrief(row, brief) || !brief.isFolder) return false;
    out = MakeScanNodeKey(ref.part, brief.nodeId);
    return true;
}

bool ScanFileListAdapter::GetRowNodeId(int row, uint32_t& out) const {
    IndexRef ref;
    if (!GetRowRef(row, ref)) return false;
    out = ref.node;
    return true;
}

// ---- check boxes ----

CheckState ScanFileListAdapter::GetRowCheckState(int row) const {
    IndexRef ref;
    if (!GetRowRef(row, ref)) return CheckState::None;
    // In a category list the row's node is a file type, so its state comes from the engine's
    // totals for that type. Other rows ask the view for the node itself.
    if (IsCategorySource())
        return m_engine ? CheckStateOf(m_engine->GetCategoryCheckStatus(static_cast<int>(ref.node)))
                        : CheckState::None;
    NodeStatusBrief status;
    if (!m_view || !m_view->GetNodeStatus(ref.part, ref.node, status)) return CheckState::None;
    return CheckStateOf(status.checkState);
}

bool ScanFileListAdapter::GetFolderStatus(NodeStatusBrief& out) const {
    const uint64_t part = ScanNodeKeyPart(m_folder);
    uint32_t node = ScanNodeKeyNode(m_folder);
    if (PartBrief brief; node == 0 && m_view && m_view->GetPartBrief(part, brief)) node = brief.rootId;
    return m_view && m_view->GetNodeStatus(part, node, out);
}

CheckState ScanFileListAdapter::GetHeaderCheckState() const {
    if (m_rows.Count() == 0) return CheckState::None;
    switch (m_source) {
        case kListFileType:
            return m_engine ? CheckStateOf(m_engine->GetCategoryCheckStatus(m_fileType)) : CheckState::None;
        case kListFolder: {
            NodeStatusBrief status;
            return GetFolderStatus(status) ? CheckStateOf(status.checkState) : CheckState::None;
        }
        // There is no single node or type to ask for a whole category, so the state is put
        // together from the rows. All, All, None gives Some, while All, All gives All. One row in
        // state Some settles it at once.
        case kListCategory: {
            bool all = false, none = false;
            for (int row = 0; row < static_cast<int>(m_rows.Count()); ++row) {
                const CheckState state = GetRowCheckState(row);
                if (state == CheckState::Some) return CheckState::Some;
                (state == CheckState::All ? all : none) = true;
            }
            return all && none ? CheckState::Some : (all ? CheckState::All : CheckState::None);
        }
        default:
            return CheckState::None;
    }
}

// Returns the checked and total file counts for the header text. A category adds up its types: 3
// of 10 and 2 of 5 give 5 of 15. With no source, engine or folder status to ask, both are 0.
std::pair<uint64_t, uint64_t> ScanFileListAdapter::GetHeaderCounts() const {
    uint64_t checked = 0, total = 0;
    if (m_source == kListFileType && m_engine) {
        checked = m_engine->GetCategoryCheckCount(m_fileType);
        total = m_engine->GetCategoryCount(m_fileType);
    } else if (NodeStatusBrief status; m_source == kListFolder && GetFolderStatus(status)) {
        checked = status.allChecked;
        total = status.visibleFiles;
    } else if (m_source == kListCategory && m_engine) {
        for (const IndexRef& row : m_rows.Rows()) {
            checked += m_engine->GetCategoryCheckCount(static_cast<int>(row.node));
            total += m_engine->GetCategoryCount(static_cast<int>(row.node));
        }
    }
    return {checked, total};
}

void ScanFileListAdapter::UpdateHeaderCheck() {
    // The search view shows its own state in the same header controls, so this list must leave
    // them alone while it is active.
    if (!m_host || (m_owner && m_owner->IsSearchView())) return;
    const CheckState state = GetHeaderCheckState();
    ShowCheckState(m_host->FindChildByName(L"btn_header_check"), state);
    ShowCheckState(m_host->FindChildByName(L"btn_header_check_tile"), state);
    if (SWindow* text = m_host->FindChildByName(L"txt_header_check_tile")) {
        const auto [checked, total] = GetHeaderCounts();
        // The translated format is kept in a local because c_str() points into it until the text
        // is built. The casts below make the arguments match %llu.
        std::wstring format = TranslateText(L"全选(%llu/%llu)");
        text->SetWindowText(FormatWString(format.c_str(), static_cast<unsigned long long>(checked),
                                          static_cast<unsigned long long>(total)));
    }
}

void ScanFileListAdapter::SetRowChecked(int row, CheckState state) {
    IndexRef ref;
    // The owner can only toggle, so the present state is compared first; a row that already has
    // the wanted state must not be toggled away from it.
    if (m_owner && GetRowRef(row, ref) && GetRowCheckState(row) != state) m_owner->ToggleNodeCheck(ref.Key());
}

bool ScanFileListAdapter::OnRowCheckClick(EventArgs* e) {
    SItemPanel* panel = PanelOf(e->sender);
    IndexRef ref;
    // The header is refreshed only after the owner reports that the toggle took effect. The event
    // is answered with true either way.
    if (panel && m_owner && GetRowRef(static_cast<int>(panel->GetItemIndex()), ref) &&
        m_owner->ToggleNodeCheck(ref.Key()))
        UpdateHeaderCheck();
    return true;
}

bool ScanFileListAdapter::OnHeaderCheckClick(EventArgs* e) {
    // In the search view the click is left unhandled, so it stays open to whoever else listens to
    // the same header.
    if (!m_owner || m_owner->IsSearchView()) return false;
    e->handled = 1;
    if (m_source == kListFileType) {
        m_owner->ToggleFileTypeCheck(m_fileType);
    } else if (m_source == kListFolder) {
        m_owner->ToggleNodeCheck(m_folder);
    } else if (m_source == kListCategory && m_engine) {
        // This toggle works on the engine directly and not through the owner, so the owner has to
        // be asked to redraw its views.
        if (ToggleCategoryCheck(*m_engine, m_category)) m_owner->RedrawItemViews();
    }
    return true;
}

// ---- headers ----

void ScanFileListAdapter::BindSortHeaders() {
    for (int i = 0; i < 4; ++i) {
        SWindow* header = m_host->FindChildByName(kSortHeaders[i]);
        if (!header) continue;
        // The id is the column number plus one, and OnHeaderSortClick takes the one off again:
        // column 0 has id 1 and column 3 has id 4. Changing one side means changing the other.
        header->SetID(i + 1);
        header->SubscribeEvent(EVT_CMD, Subscriber(&ScanFileListAdapter::OnHeaderSortClick, this));
        // One header found is enough to count as bound. With none found the flag stays false, and
        // the next SetHostWindow tries again.
        m_sortHeadersBound = true;
    }
    UpdateSortArrows();
}

void ScanFileListAdapter::BindHeaderChecks() {
    for (const wchar_t* name : kHeaderChecks) {
        SWindow* check = m_host->FindChildByName(name);
        if (!check) continue;
        check->SubscribeEvent(EVT_CMD, Subscriber(&ScanFileListAdapter::OnHeaderCheckClick, this));
        m_headerChecksBound = true;
    }
    UpdateHeaderCheck();
}

bool ScanFileListAdapter::OnHeaderSortClick(EventArgs* e) {
    if (!m_owner || m_owner->IsSearchView() || !e->sender) return false;
    const int id = e->sender->GetID();
    if (id < 1 || id > 4) return false;
    e->handled = 1;
    OnSort(id - 1, m_columnStates, 4);
    return true;
}

void ScanFileListAdapter::UpdateSortArrows() {
    // The search list's rows run in its own order, which its arrows show meanwhile.
    if (!m_host || (m_owner && m_owner->IsSearchView())) return;
    // At most one arrow shows, because OnSort zeroes the states of the other columns. The skin is
    // set only for a shown arrow, as an unsorted state has no direction to draw.
    for (int i = 0; i < 4; ++i) {
        SWindow* arrow = m_host->FindChildByName(kSortArrows[i]);
        if (!arrow) continue;
        const UINT state = m_columnStates[i];
        const bool shown = IsSortedState(static_cast<int32_t>(state));
        if (shown) arrow->SetAttribute(L"skin", SortArrowSkin(static_cast<int32_t>(state)));
        arrow->SetVisible(shown, true);
    }
}

// Column 0 gives "col1", the same names that BindItemEvents looks up for the row's cells.
SStringW ScanFileListAdapter::GetColumnName(int col) const {
    return L"col" + std::to_wstring(col + 1);
}

bool ScanFileListAdapter::OnSort(int col, UINT* states, int count) {
    if (col < 0 || col > 3 || !states || count <= col) return false;
    // The first click on a column sorts it descending, the next ascending, and from then on the
    // two alternate. Clicking never leads back to unsorted; only ResetRows does that.
    UINT state = states[col];
    if (state == kSortNone || state == kSortAscending)
        state = kSortDescending;
    else if (state == kSortDescending)
        state = kSortAscending;
    std::fill(states, states + count, 0u);
    states[col] = state;
    // The header click passes m_columnStates itself, which needs no copy. Another caller's array
    // is copied over, at most four entries, so that the arrows and the next click start from the
    // same states.
    if (states != m_columnStates) std::copy(states, states + std::min(count, 4), m_columnStates);
    m_sortColumn = col;
    m_sortState = static_cast<int32_t>(state);
    // A new column or direction makes the old order useless, so the sort is a full one under a new
    // generation. It must follow the assignments above, because the request copies m_sortColumn
    // and m_sortState.
    RequestSort(true);
    UpdateSortArrows();
    notifyDataSetChanged();
    return true;
}

// ---- drawing ----

void ScanFileListAdapter::getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) {
    if (!item || position < 0 || position >= getCount()) return;
    if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
    // May reorder the rows and the selection, so it has to run before the selected state and the
    // row are read below. Otherwise the panel would show the file that stood here before.
    SortVisibleWindow(position);
    item->SetSelected(IsSelected(position));

    const IndexRef ref = m_rows.Rows()[static_cast<size_t>(position)];
    const bool typeEntry = IsCategorySource();
    // A type entry keeps these defaults, so it is drawn with the folder skin and never asks for a
    // thumbnail. For files and folders both values are replaced from the brief.
    bool folder = true;
    int32_t typeId = 0;
    std::wstring name;
    uint64_t size = 0;
    uint32_t time = 0;
    CheckState check = CheckState::None;
    if (typeEntry) {
        const auto type = static_cast<int32_t>(ref.node);
        if (const wchar_t* typeName = GetFileTypeName(type)) name = typeName;
        size = m_engine ? m_engine->GetCategoryFileSize(type) : 0;
        check = m_engine ? CheckStateOf(m_engine->GetCategoryCheckStatus(type)) : CheckState::None;
    } else {
        NodeBrief brief;
        if (!m_view || !m_view->GetNodeBrief(ref.part, ref.node, brief)) return;
        NodeStatusBrief status;
        m_view->GetNodeStatus(ref.part, brief.nodeId, status);
        folder = brief.isFolder != 0;
        typeId = static_cast<int32_t>(brief.typeId);
        name = brief.name;
        size = status.visibleBytes;
        time = brief.modified;
        check = CheckStateOf(status.checkState);
    }
    BindItemEvents(item);
    // The template decides the layout: a panel that contains the tile root is filled as a tile,
    // and one without it as a list row.
    if (item->FindChildByName(L"tile_item_root"))
        FillTile(item, ref, folder, typeEntry, typeId, name, check);
    else
        FillListItem(item, position, ref, folder, typeEntry, typeId, name, size, time, check);
}

void ScanFileListAdapter::BindItemEvents(SItemPanel* item) {
    // Each subscription is refused when the recycled panel has it already: one binding per event.
    item->SubscribeEvent(EVT_ITEMPANEL_RCLICK, Subscriber(&ScanFileListAdapter::OnItemRightClick, this));
    // A double-click that the row takes itself (outside the texts, or while it holds the mouse) opens the
    // row as one on a text does.
    item->SubscribeEvent(EVT_ITEMPANEL_DBCLICK, Subscriber(&ScanFileListAdapter::OnCellDoubleClick, this));
    if (SWindow* tile = item->FindChildByName(L"tile_item_root")) {
        tile->SubscribeEvent(EVT_TEXT_DCLICK, Subscriber(&ScanFileListAdapter::OnCellDoubleClick, this));
        // Only tiles select their row through this click handler.
        item->SubscribeEvent(EVT_CMD, Subscriber(&ScanFileListAdapter::OnItemClick, this));
    }
    for (const wchar_t* cell : {L"col1", L"col2", L"col3", L"col4"})
        if (SWindow* w = item->FindChildByName(cell))
            w->SubscribeEvent(EVT_TEXT_DCLICK, Subscriber(&ScanFileListAdapter::OnCellDoubleClick, this));
    for (const wchar_t* check : {L"btn_check", L"btn_check_tile"})
        if (SWindow* w = item->FindChildByName(check))
            w->SubscribeEvent(EVT_CMD, Subscriber(&ScanFileListAdapter::OnRowCheckClick, this));
}

namespace {

void FillIcon(SWindow* icon, IListThumbnails* thumbnails, const ScanNodeRef& ref, bool folder, bool typeEntry,
              const std::wstring& folderSkin, const std::wstring& typeSkin) {
    if (!icon) return;
    // Panels are recycled, so the picture of the row shown before has to go first. The skin set
    // next is what the user sees until a thumbnail is ready.
    if (auto* image = dynamic_cast<SImageWnd*>(icon)) image->SetImage(nullptr);
    icon->SetAttribute(L"skin", folder ? folderSkin : typeSkin);
    if (thumbnails && !folder && !typeEntry) {
        // A picture that is finished already is put in at once by ApplyCached. If it finishes
        // later, OnThumbnailReady has the row drawn again, and that drawing passes through here
        // and finds it.
        thumbnails->Request(ref);
        thumbnails->ApplyCached(icon, ref);
    }
}

}  // namespace

void ScanFileListAdapter::FillTile(SItemPanel* item, const IndexRef& ref, bool folder, bool typeEntry,
                                   int32_t typeId, const std::wstring& name, CheckState check) {
    FillIcon(item->FindChildByName(L"tile_img_icon"), m_thumbnails.get(), ref, folder, typeEntry,
             L"page_scan_ic_scan_flatten_folder", GetTileTypeIconName(typeId));
    if (SWindow* text = item->FindChildByName(L"tile_filename"))
        text->SetWindowText(TranslateVolumeName(name));
    ShowCheckState(item->FindChildByName(L"btn_check_tile"), check);
}

void ScanFileListAdapter::FillListItem(SItemPanel* item, int position, const IndexRef& ref, bool folder,
                                       bool typeEntry, int32_t typeId, const std::wstring& name,
                                       uint64_t size, uint32_t time, CheckState check) {
    FillIcon(item->FindChildByName(L"img_icon"), m_thumbnails.get(), ref, folder, typeEntry,
             L"page_scan_ic_scan_type_folder", GetListTypeIconName(typeId));
    if (SWindow* w = item->FindChildByName(L"filename")) w->SetWindowText(TranslateVolumeName(name));
    ShowCheckState(item->FindChildByName(L"btn_check"), check);
    if (SWindow* w = item->FindChildByName(L"filesize")) w->SetWindowText(FormatByteSize(size));
    if (SWindow* w = item->FindChildByName(L"filetype")) w->SetWindowText(GetTypeDisplayName(folder, typeId));
    // A time of 0 means that none is known and gives an empty cell, not a date in 1970.
    if (SWindow* w = item->FindChildByName(L"filetime"))
        w->SetWindowText(time != 0 ? FormatUnixTime(time) : std::wstring());
    // Drawing the first row also refreshes the header check box, so the header follows the results
    // whenever the top of the list is drawn again.
    if (position == 0) UpdateHeaderCheck();
}

void ScanFileListAdapter::OnThumbnailReady(uint64_t key) {
    const auto& rows = m_rows.Rows();
    const auto it =
        std::find_if(rows.begin(), rows.end(), [key](const IndexRef& r) { return ThumbnailKey(r) == key; });
    // The list may have moved on to another source since the picture was asked for; a key without
    // a row is ignored.
    if (it == rows.end()) return;
    const int row = static_cast<int>(it - rows.begin());
    // The details panel shows the first selected row, or row 0 without a selection, so it is
    // refreshed only when the picture belongs to that row.
    if (row == (m_lstSel.empty() ? 0 : m_lstSel.front()) && m_owner) m_owner->ShowListItemDetails(row);
    notifyItemDataChanged(row);
}

// ---- opening and the context menu ----

void ScanFileListAdapter::OpenRow(int row) {
    IndexRef ref;
    if (!GetRowRef(row, ref) || !m_owner) return;
    NodeBrief brief;
    // Only a folder source steps into folders. A row of a category opens the list of its type, and
    // whatever remains goes to the preview.
    if (m_source == kListFolder && GetRowBrief(row, brief) && brief.isFolder) {
        m_owner->SelectFolder(MakeScanNodeKey(ref.part, brief.nodeId));
        return;
    }
    if (IsCategorySource()) {
        m_owner->SelectFileType(static_cast<int>(ref.node));
        return;
    }
    if (m_view) m_owner->PreviewFromFileList(ref.part, ref.node, row);
}

bool ScanFileListAdapter::OnCellDoubleClick(EventArgs* e) {
    SItemPanel* panel = PanelOf(e->sender);
    if (!panel || !m_owner) return false;
    e->handled = 1;
    OpenRow(static_cast<int>(panel->GetItemIndex()));
    return true;
}

bool ScanFileListAdapter::OnItemClick(EventArgs* e) {
    if (SItemPanel* panel = PanelOf(e->sender)) SetSingleSel(static_cast<int>(panel->GetItemIndex()));
    return true;
}

bool ScanFileListAdapter::BuildRowMenu(int row, SMenuEx& menu) {
    IndexRef ref;
    if (!GetRowRef(row, ref)) return false;
    bool typeEntry = IsCategorySource(), folder = false;
    std::wstring fullPath;
    if (!typeEntry) {
        NodeBrief brief;
        if (!m_view || !m_view->GetNodeBrief(ref.part, ref.node, brief)) return false;
        folder = brief.isFolder != 0;
        // The path is filled only for a file or folder. The third menu item is added only when
        // FileLocationExists accepts it, so the menu has two or three entries.
        fullPath = GetNodeFullPath(*m_view, ref.part, ref.node);
    }
    if (!menu.LoadMenu(L"SMENUEX:menu_empty")) return false;
    menu.InsertMenu(0, MF_BYPOSITION, kMenuRecover, TranslateText(L"恢复"));
    menu.InsertMenu(1, MF_BYPOSITION, kMenuOpen, TranslateText(typeEntry || folder ? L"打开" : L"预览"));
    if (FileLocationExists(fullPath))
        menu.InsertMenu(2, MF_BYPOSITION, kMenuOpenLocation, TranslateText(L"打开文件所在路径"));
    return true;
}

bool ScanFileListAdapter::OnItemRightClick(EventArgs* e) {
    SItemPanel* panel = PanelOf(e->sender);
    if (!panel) return false;
    const int row = static_cast<int>(panel->GetItemIndex());
    SMenuEx menu;
    // The menu is built before the event is marked as handled and the row selected, so a row
    // without a menu leaves both untouched.
    if (!BuildRowMenu(row, menu)) return false;
    e->handled = 1;
    SetSingleSel(row);
    win::POINT cursor{};
    win::GetCursorPos(&cursor);
    ISwndContainer* container = m_host ? m_host->GetContainer() : nullptr;
    // With TPM_RETURNCMD the call itself returns the chosen command instead of sending it as a
    // message. RunRowCommand ignores a value that is none of its three commands.
    const int command =
        menu.TrackPopupMenu(TPM_RETURNCMD, cursor.x, cursor.y, container ? container->GetHostHwnd() : nullptr,
                            m_host ? m_host->GetScale() : 100);
    RunRowCommand(row, command);
    return true;
}

void ScanFileListAdapter::RunRowCommand(int row, int command) {
    IndexRef ref;
    if (!GetRowRef(row, ref) || !m_owner) return;
    switch (command) {
        case kMenuRecover:
            if (IsCategorySource())
                m_owner->RecoverFileType(static_cast<int>(ref.node));
            else
                m_owner->RecoverNode(ref.part, ref.node);
            break;
        case kMenuOpen:
            OpenRow(row);
            break;
        case kMenuOpenLocation:
            if (m_view && !IsCategorySource()) OpenFileLocation(GetNodeFullPath(*m_view, ref.part, ref.node));
            break;
        default:
            break;
    }
}

// ---- sorting ----

bool ScanFileListAdapter::RowBefore(const IndexRef& a, const IndexRef& b) const {
    // Takes both keys afresh on each call, which suits the few comparisons on a change.
    // SortVisibleWindow takes its keys once per row instead, because a sort compares each row many
    // times.
    const bool types = IsCategorySource();
    const FileListSortKey ka =
        types ? TakeFileTypeSortKey(m_engine, a, m_sortColumn) : TakeNodeSortKey(m_view, a, m_sortColumn);
    const FileListSortKey kb =
        types ? TakeFileTypeSortKey(m_engine, b, m_sortColumn) : TakeNodeSortKey(m_view, b, m_sortColumn);
    return CompareFileListRows(ka, kb, m_sortState);
}

void ScanFileListAdapter::PostDelta() {
    // The number goes up even when no delta is queued, so that a result which lacks this change is
    // recognised by its lower sequence.
    ++m_deltaSequence;
    // Only a sort in progress takes deltas: an unsorted list queues none, so nothing piles up.
    if (!IsSortedState(m_sortState)) return;
    if (m_rows.Removed().empty() && m_rows.Appended().empty()) return;
    m_worker->QueueDelta({m_worker->Generation(), m_deltaSequence, m_rows.Removed(), m_rows.Appended()});
}

// Tells whether the window keeps its place after a change that only added rows. If each new row
// sorts after the window's last row, nothing can move into or before the window. With a window of
// rows 0 to 1000 in a list of 5000, new rows that all sort after row 1000 leave it correct.
bool ScanFileListAdapter::TailFollowsWindow(uint64_t prefix) {
    const auto& rows = m_rows.Rows();
    if (!m_windowValid || !m_rows.Removed().empty() || m_rows.Appended().empty()) return false;
    if (m_windowEnd <= m_windowBegin || m_windowEnd > prefix || m_windowEnd > rows.size()) return false;
    const IndexRef& last = rows[m_windowEnd - 1];
    return std::all_of(m_rows.Appended().begin(), m_rows.Appended().end(),
                       [&](const IndexRef& x) { return RowBefore(last, x); });
}

void ScanFileListAdapter::RequestSort(bool full) {
    const uint64_t count = m_rows.Count();
    if (count == 0 || !IsSortedState(m_sortState)) return;
    if (full) {
        // Stops the running sort and drops the waiting request and the queued deltas. The rows
        // copied below already contain those changes.
        m_worker->StartGeneration();
        m_complete = false;
        m_windowValid = false;
        m_sortedPrefix = 0;
    } else if (m_complete) {
        // If the kept prefix is the whole list, rows were only taken out, and that leaves a sorted
        // list sorted.
        bool inPlace = m_sortedPrefix == count;
        // The second case needs the window to cover the entire prefix, the new rows to follow its
        // last row, and the new rows to be in order among themselves. With 100 sorted rows and 3
        // new ones that all come later in rising order, the 103 rows need no sort.
        if (!inPlace && TailFollowsWindow(m_sortedPrefix) && m_windowBegin == 0 &&
            m_windowEnd == m_sortedPrefix) {
            const auto& appended = m_rows.Appended();
            inPlace = true;
            for (size_t i = 1; i < appended.size() && inPlace; ++i)
                inPlace = RowBefore(appended[i - 1], appended[i]);
        }
        if (inPlace) {
            // Only removals, or a tail that already stands after the sorted rows: still sorted.
            m_sortedPrefix = count;
            m_windowBegin = 0;
            m_windowEnd = count;
            m_windowValid = true;
            // The list in its present state already includes these changes. Leaving them queued
            // would let a later sort apply them a second time to rows that contain them.
            m_worker->EraseDeltasUpTo(m_worker->Generation(), m_deltaSequence);
            return;
        }
    }
    // A window that the change moved is no longer the sorted list's.
    if (m_windowValid && !full && !TailFollowsWindow(m_sortedPrefix)) m_windowValid = false;
    // Must be read before m_complete is cleared on the next line, since the prefix is known to be
    // in order only when the list was completely sorted before the change. With 100 sorted rows
    // and 5 that belong between them, the worker sorts the 5 and merges them in.
    const bool append = !full && m_complete && m_sortedPrefix < count;
    m_complete = false;
    // The rows are copied, because the UI thread goes on reordering and changing its own list
    // while the worker sorts.
    FileListSortRequest request{
        m_worker->Generation(), append, m_sortedPrefix, m_deltaSequence, m_sortColumn, m_sortState,
        IsCategorySource(),     m_view, m_engine,       m_rows.Rows()};
    m_worker->Submit(std::move(request), full);
}

void ScanFileListAdapter::SortVisibleWindow(int row) {
    auto& rows = m_rows.Rows();
    if (row < 0 || rows.empty()) return;
    const auto index = static_cast<int64_t>(std::min<size_t>(static_cast<size_t>(row), rows.size() - 1));
    // Most drawn rows end here: a window made for one row also serves its neighbours, and after a
    // finished sort the window is the whole list.
    if (m_windowValid && static_cast<uint64_t>(index) >= m_windowBegin &&
        static_cast<uint64_t>(index) < m_windowEnd)
        return;
    if (!IsSortedState(m_sortState)) return;
    // The end is exclusive. For row 5000 of 20000 the window runs from 4000 to 6001, which makes
    // 2001 rows; for row 300 it starts at 0 and ends at 1301.
    const int64_t begin = index > kVisibleWindowRows ? index - kVisibleWindowRows : 0;
    const int64_t end = std::min<int64_t>(index + kVisibleWindowRows + 1, static_cast<int64_t>(rows.size()));
    if (begin >= end) return;

    // Keys are needed for all the rows, not just those near the drawn one, because which rows
    // belong in the window depends on the entire order.
    std::vector<FileListSortKey> keys =
        TakeSortKeys(m_view, m_engine, IsCategorySource(), m_sortColumn, rows);
    const int32_t state = m_sortState;
    auto less = [state](const FileListSortKey& a, const FileListSortKey& b) {
        return CompareFileListRows(a, b, state);
    };
    // The first partition moves the rows that sort before the window in front of it, and the
    // second moves those that sort after it behind. The window then holds exactly the rows the
    // finished sort will put there, and only these are fully sorted, which is far cheaper than
    // sorting a long list.
    if (begin > 0) std::nth_element(keys.begin(), keys.begin() + begin, keys.end(), less);
    if (end < static_cast<int64_t>(keys.size()))
        std::nth_element(keys.begin() + begin, keys.begin() + end, keys.end(), less);
    std::sort(keys.begin() + begin, keys.begin() + end, less);
    // The selection is taken as files before the rows move and turned back into row numbers
    // afterwards. Reading it after the loop would pick up whatever files landed on the old
    // numbers.
    const std::vector<IndexRef> selected = SelectedFiles(m_lstSel, rows);
    // Writes back the whole list, not just the window. Outside it the rows are on the correct side
    // but in no set order, so m_complete stays as it is.
    for (size_t i = 0; i < keys.size(); ++i) rows[i] = keys[i].ref;
    KeepSelectedFiles(selected);
    // The new window replaces the old one and is not joined to it, so scrolling beyond it builds
    // another until the worker's result arrives.
    m_windowBegin = static_cast<uint64_t>(begin);
    m_windowEnd = static_cast<uint64_t>(end);
    m_windowValid = true;
}

void ScanFileListAdapter::AcceptSortResult(uint64_t generation, uint64_t sequence,
                                           std::vector<IndexRef>&& rows) {
    // Taking the rows into a local frees them on return even when the result is turned down, and
    // after the swap it frees the old list as well.
    std::vector<IndexRef> sorted = std::move(rows);
    if (generation != m_worker->Generation()) return;
    // The list changed after the worker's last look at the deltas, so these rows no longer match
    // it. A new sort is requested under the same generation, and the present rows stay as they
    // are.
    if (sequence != m_deltaSequence) {
        RequestSort(false);
        return;
    }
    // The swap replaces the list, so a result with a different number of rows is never taken, even
    // when both numbers match.
    if (sorted.size() != m_rows.Count()) return;
    const std::vector<IndexRef> selected = SelectedFiles(m_lstSel, m_rows.Rows());
    m_rows.Rows().swap(sorted);
    KeepSelectedFiles(selected);
    // The window now spans every row, so SortVisibleWindow returns at its first test, and the next
    // change can use the incremental paths of RequestSort.
    m_complete = true;
    m_sortedPrefix = m_rows.Count();
    m_windowBegin = 0;
    m_windowEnd = m_rows.Count();
    m_windowValid = true;
    notifyDataSetChanged();
}
