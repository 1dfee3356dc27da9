/*
 * Shows search hits as rows of the list and tile views. SetResults turns the hits into partition
 * and node references; getView reads a row's name, size and check state from the scan view each
 * time it is drawn, and subscribes the handlers that later find their row again through RowOf.
 * Opening, recovering and locating go to the owner, check marks go straight to the scan view. The
 * selection is kept as row indexes, so code that reorders the rows first saves the selected files
 * and then finds them again. The header's check box and counts come from cached totals, recounted
 * only while `m_countsValid` is false.
 */
#include "app/scan/search/ScanSearchFileListAdapter.h"

#include <cstdio>
#include <filesystem>

#include "app/scan/FileCategories.h"
#include "app/scan/FileLocation.h"
#include "app/scan/NodePaths.h"
#include "app/scan/details/ListThumbnails.h"
#include "app/scan/list/FileListRows.h"
#include "app/scan/list/FileListSortKey.h"
#include "app/ui/controls/SMidEllipsisText.h"
#include "belkor/ScanView.h"
#include "filetype/FileTypeNames.h"
#include "format/DisplayFormat.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/SMenuEx.h"
#include "text/TextConvert.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

// The row of the item panel that holds `w`; -1 outside one.
int RowOf(SWindow* w) {
    // The walk starts at `w` itself, so it works both for a panel that sends its own event and for
    // a cell nested deep inside one.
    for (; w; w = w->GetParent())
        if (auto* panel = dynamic_cast<SItemPanel*>(w)) return static_cast<int>(panel->GetItemIndex());
    return -1;
}

void SetNameText(SWindow* cell, const std::wstring& name, const std::wstring& keyword) {
    if (!cell) return;
    cell->SetWindowText(TranslateVolumeName(name));
    // Only this control class can highlight; in another one the name appears plain. The keyword is
    // set on each fill, because a reused cell may still carry the one from an earlier search.
    if (auto* text = dynamic_cast<SMidEllipsisText*>(cell))
        text->SetHighlight(keyword, ScanSearchFileListAdapter::kHighlightColor);
}

// Shows the menu and waits for the answer: TPM_RETURNCMD makes the call return the chosen id
// instead of sending it to the owner window. 0 means that the menu template could not be loaded or
// nothing was chosen.
int RunMenuAtCursor(SWindow* host, const ScanSearchFileListAdapter::MenuItems& items) {
    SMenuEx menu;
    if (!menu.LoadMenu(L"SMENUEX:menu_empty")) return 0;
    for (size_t i = 0; i < items.size(); ++i)
        menu.InsertMenu(static_cast<UINT>(i), MF_BYPOSITION, items[i].first, items[i].second);
    win::POINT pt{};
    win::GetCursorPos(&pt);
    win::HWND owner = host && host->GetContainer() ? host->GetContainer()->GetHostHwnd() : nullptr;
    return menu.TrackPopupMenu(TPM_RETURNCMD, pt.x, pt.y, owner, host ? host->GetScale() : 100);
}

}  // namespace

// The menu and the folder opener are held as replaceable callables, and both are checked for null
// where they are called.
ScanSearchFileListAdapter::ScanSearchFileListAdapter()
    : m_menuRunner(&RunMenuAtCursor), m_folderOpener(&OpenFileLocation) {}

ScanSearchFileListAdapter::~ScanSearchFileListAdapter() = default;

void ScanSearchFileListAdapter::SetHostWindow(SWindow* host) {
    // Must run before `m_host` is replaced, since the old handlers can only be removed from the
    // old window.
    if (host != m_host)
        UnbindListHeaders(m_host, Subscriber(&ScanSearchFileListAdapter::OnHeaderSortClick, this),
                          Subscriber(&ScanSearchFileListAdapter::OnHeaderCheckClick, this));
    m_host = host;
    m_sortHeadersBound = false;
    if (host) {
        BindHeaderChecks();
        BindSortHeaders();
    }
    UpdateHeaderCheck();
}

void ScanSearchFileListAdapter::SetThumbnails(std::unique_ptr<IListThumbnails> thumbnails) {
    m_thumbnails = std::move(thumbnails);
    if (!m_thumbnails) return;
    // A view may have been set before the thumbnails arrived, so they are given the current one
    // here.
    m_thumbnails->SetView(m_view);
    m_thumbnails->SetDefaultListener([this](uint64_t key) { OnThumbnailReady(key); });
}

void ScanSearchFileListAdapter::SetResults(IScanView* view, const std::vector<ScanSearchHit>& hits) {
    // Taken before the rows are cleared: the selection holds indexes, which would point at other
    // files once the new hits are in.
    const std::vector<ScanNodeRef> selected = SelectedFiles(m_lstSel, m_rows);
    m_view = view;
    if (m_thumbnails) m_thumbnails->SetView(view);
    m_rows.clear();
    m_rows.reserve(hits.size());
    // Hits with node 0 are left out, so there can be fewer rows than hits.
    for (const ScanSearchHit& hit : hits)
        if (hit.m_nNode != 0) m_rows.push_back({hit.m_nPart, hit.m_nNode});
    // The chosen sort carries over to new results. It has to be done before the selection is
    // restored, so that the indexes found are the final ones.
    if (m_sortState != kSortNone) SortRows();
    KeepSelectedFiles(selected);
    // Marks the cached totals as stale. If the header is not this list's at the moment,
    // UpdateHeaderCheck returns early and the flag stays false, so the recount happens at a later
    // update.
    m_countsValid = false;
    m_checkedFiles = m_totalFiles = 0;
    m_checkSummary = CheckState::None;
    notifyDataSetChanged();
    UpdateHeaderCheck();
}

void ScanSearchFileListAdapter::ClearThumbnails() {
    if (m_thumbnails) m_thumbnails->StartNewScan();
}

// Finds the row by its key, for example partition 2 and node 5 give (2 << 32) | 5 = 8589934597.
// The rows are searched each time because sorting moves them; a key whose file is no longer listed
// has no effect. The details are refreshed only if the file is the first selected row.
void ScanSearchFileListAdapter::OnThumbnailReady(uint64_t key) {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (((m_rows[i].part << 32) | m_rows[i].node) != key) continue;
        const int row = static_cast<int>(i);
        if (!m_lstSel.empty() && m_lstSel.front() == row && m_owner) m_owner->ShowSearchItemDetails(row);
        notifyItemDataChanged(row);
        return;
    }
}

void ScanSearchFileListAdapter::SortRows() {
    SortFileListRows(m_view, nullptr, false, m_sortColumn, m_sortState, m_rows);
}

void ScanSearchFileListAdapter::RedrawItems() {
    notifyDataSetChanged();
    UpdateHeaderCheck();
}

// The order of the tests matters: the row is checked before it is used as an index. A true result
// also tells the caller that `m_view` is not null, which getView and RowMenuItems rely on.
bool ScanSearchFileListAdapter::ReadBrief(int row, NodeBrief& brief) const {
    return m_view && ValidRow(row) && m_view->GetNodeBrief(m_rows[row].part, m_rows[row].node, brief);
}

bool ScanSearchFileListAdapter::IsFolderRow(int row) const {
    NodeBrief brief;
    return ReadBrief(row, brief) && brief.isFolder;
}

CheckState ScanSearchFileListAdapter::GetRowCheckState(int row) const {
    NodeStatusBrief status;
    if (!m_view || !ValidRow(row) || !m_view->GetNodeStatus(m_rows[row].part, m_rows[row].node, status))
        return CheckState::None;
    return CheckStateOf(status.checkState);
}

void ScanSearchFileListAdapter::FillIcon(SWindow* icon, int row, bool folder, uint32_t typeId, bool tile) {
    if (!icon) return;
    // Item panels are reused, so a thumbnail left from another row is removed before the type icon
    // is set.
    if (auto* image = dynamic_cast<SImageWnd*>(icon)) image->SetImage(nullptr);
    if (folder) {
        icon->SetAttribute(L"skin",
                           tile ? L"page_scan_ic_scan_flatten_folder" : L"page_scan_ic_scan_type_folder");
        return;
    }
    icon->SetAttribute(L"skin", tile ? GetTileTypeIconName(static_cast<int32_t>(typeId))
                                     : GetListTypeIconName(static_cast<int32_t>(typeId)));
    if (m_thumbnails) {
        // The type icon set above stays until the picture is finished. OnThumbnailReady then has
        // the row drawn again, and that pass puts the cached picture in.
        m_thumbnails->Request(m_rows[row]);
        m_thumbnails->ApplyCached(icon, m_rows[row]);
    }
}

void ScanSearchFileListAdapter::getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) {
    if (!item || !ValidRow(position)) return;
    // A reused panel already has its children, so only an empty one is built from the template.
    // The code below must therefore set every visible part anew.
    if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
    item->ModifyState(IsSelected(position) ? unsigned(WndState_Check) : 0u,
                      IsSelected(position) ? 0u : unsigned(WndState_Check), false);

    NodeBrief brief;
    NodeStatusBrief status;
    if (!ReadBrief(position, brief)) return;
    m_view->GetNodeStatus(m_rows[position].part, m_rows[position].node, status);
    const bool folder = brief.isFolder != 0;

    item->SubscribeEvent(EVT_ITEMPANEL_RCLICK,
                         Subscriber(&ScanSearchFileListAdapter::OnItemRightClick, this));
    const Subscriber onDouble(&ScanSearchFileListAdapter::OnCellDoubleClick, this);
    const Subscriber onCheck(&ScanSearchFileListAdapter::OnRowCheckClick, this);
    // A double-click that the row takes itself (Enter on the row) opens it as one on a text does.
    item->SubscribeEvent(EVT_ITEMPANEL_DBCLICK, onDouble);

    // The template decides the layout: a panel with this child is a tile and is finished here,
    // without the columns below.
    if (SWindow* tile = item->FindChildByName(L"tile_item_root")) {
        tile->SubscribeEvent(EVT_TEXT_DCLICK, onDouble);
        item->SubscribeEvent(EVT_CMD, Subscriber(&ScanSearchFileListAdapter::OnItemClick, this));
        FillIcon(item->FindChildByName(L"tile_img_icon"), position, folder, brief.typeId, true);
        SetNameText(item->FindChildByName(L"tile_filename"), brief.name, m_keyword);
        if (SWindow* box = item->FindChildByName(L"btn_check_tile")) {
            box->SubscribeEvent(EVT_CMD, onCheck);
            ShowCheckState(box, CheckStateOf(status.checkState));
        }
        return;
    }

    if (SWindow* col1 = item->FindChildByName(L"col1")) {
        FillIcon(col1->FindChildByName(L"img_icon"), position, folder, brief.typeId, false);
        if (SWindow* name = col1->FindChildByName(L"filename")) {
            SetNameText(name, brief.name, m_keyword);
            name->SubscribeEvent(EVT_TEXT_DCLICK, onDouble);
        }
        if (SWindow* box = col1->FindChildByName(L"btn_check")) {
            box->SubscribeEvent(EVT_CMD, onCheck);
            ShowCheckState(box, CheckStateOf(status.checkState));
        }
    }
    if (SWindow* col2 = item->FindChildByName(L"col2")) {
        if (SWindow* size = col2->FindChildByName(L"filesize"))
            size->SetWindowText(FormatByteSize(status.visibleBytes));
        col2->SubscribeEvent(EVT_TEXT_DCLICK, onDouble);
    }
    if (SWindow* col3 = item->FindChildByName(L"col3")) {
        if (SWindow* type = col3->FindChildByName(L"filetype"))
            type->SetWindowText(GetTypeDisplayName(folder, static_cast<int32_t>(brief.typeId)));
        col3->SubscribeEvent(EVT_TEXT_DCLICK, onDouble);
    }
    if (SWindow* col4 = item->FindChildByName(L"col4")) {
        // A modified time of 0 leaves the cell empty instead of showing the start of 1970.
        if (SWindow* time = col4->FindChildByName(L"filetime"))
            time->SetWindowText(brief.modified ? FormatUnixTime(brief.modified) : std::wstring());
        col4->SubscribeEvent(EVT_TEXT_DCLICK, onDouble);
        if (SWindow* jump = col4->FindChildByName(L"btn_jump_path")) {
            // A row can be refilled while the mouse already rests on it, so the button follows the
            // panel's present state and does not wait for the next hover event.
            jump->SetVisible((item->GetState() & WndState_Hover) != 0, false);
            jump->SubscribeEvent(EVT_LBUTTONDOWN,
                                 Subscriber(&ScanSearchFileListAdapter::OnJumpPathDown, this));
        }
    }
    item->SubscribeEvent(EVT_ITEMPANEL_HOVER, Subscriber(&ScanSearchFileListAdapter::OnItemHover, this));
    item->SubscribeEvent(EVT_ITEMPANEL_LEAVE, Subscriber(&ScanSearchFileListAdapter::OnItemLeave, this));
    // Drawing the first row also brings the header up to date; with valid totals this costs no
    // recount.
    if (position == 0) UpdateHeaderCheck();
}

// Column 0 is "col1" and column 3 is "col4"; an index outside that range gives an empty name.
SStringW ScanSearchFileListAdapter::GetColumnName(int col) const {
    return col >= 0 && col < 4 ? L"col" + std::to_wstring(col + 1) : SStringW();
}

bool ScanSearchFileListAdapter::OnSort(int col, UINT* states, int count) {
    // The cast turns a negative column into a large number, -1 into 4294967295, so one comparison
    // rejects both ends of the range.
    if (InForeignMode() || static_cast<unsigned>(col) > 3 || !states) return false;
    uint32_t next = states[col];
    // The first click on a column sorts descending (0 to 1), and further clicks switch between
    // ascending and descending (1 to 2, 2 to 1). A click does not lead back to the unsorted state.
    if (next == 1)
        next = 2;
    else if (next == 0 || next == 2)
        next = 1;
    // Clears the other columns, so that only the clicked one keeps a state and shows an arrow.
    for (int i = 0; i < count; ++i) states[i] = 0;
    states[col] = next;
    m_sortColumn = col;
    m_sortState = static_cast<int>(next);
    const std::vector<ScanNodeRef> selected = SelectedFiles(m_lstSel, m_rows);
    SortRows();
    KeepSelectedFiles(selected);
    UpdateSortArrows(states, count);
    notifyDataSetChanged();
    return true;
}

void ScanSearchFileListAdapter::UpdateSortArrows(const uint32_t* states, int count) {
    if (!m_host || !states || InForeignMode()) return;
    for (int i = 0; i < std::min(count, 4); ++i) {
        SWindow* arrow = m_host->FindChildByName(kSortArrows[i]);
        if (!arrow) continue;
        arrow->SetVisible(states[i] != 0, true);
        arrow->SetAttribute(L"skin", SortArrowSkin(static_cast<int32_t>(states[i])));
    }
}

void ScanSearchFileListAdapter::KeepSelectedFiles(const std::vector<ScanNodeRef>& files) {
    // The details panel knows its file by the row: it follows the file, or empties when it went.
    if (SelectFiles(m_lstSel, files, m_rows) && m_owner)
        m_owner->ShowSearchItemDetails(m_lstSel.empty() ? -1 : m_lstSel.front());
}

// A negative row means no selection. For a real row the selection is set first and the owner told
// afterwards, so the owner finds it in place when it fills the details.
void ScanSearchFileListAdapter::SetSingleSel(int row) {
    if (row < 0) {
        ClearSel();
        return;
    }
    SMcAdapterBaseEx::SetSingleSel(row);
    if (m_owner) m_owner->ShowSearchItemDetails(row);
}

void ScanSearchFileListAdapter::ClearSel() {
    m_lstSel.clear();
    if (m_owner) m_owner->ShowSearchItemDetails(-1);
}

// Folders are entered and files previewed. The preview also gets the row number, besides the
// file's own reference.
void ScanSearchFileListAdapter::OpenRow(int row) {
    if (!ValidRow(row) || !m_owner) return;
    if (IsFolderRow(row)) {
        m_owner->EnterSearchFolder(m_rows[row].part, m_rows[row].node);
        return;
    }
    m_owner->PreviewFromSearchList(m_rows[row].part, m_rows[row].node, row);
}

// An unreadable node gives an empty list, on which OnItemRightClick shows no menu and leaves the
// selection alone. Folders and files share one open command under different labels, since OpenRow
// tells them apart itself.
ScanSearchFileListAdapter::MenuItems ScanSearchFileListAdapter::RowMenuItems(int row) const {
    NodeBrief brief;
    if (!ReadBrief(row, brief)) return {};
    MenuItems items{{kMenuRecover, TranslateText(L"恢复")},
                    {kMenuOpen, TranslateText(brief.isFolder ? L"打开" : L"预览")}};
    if (FileLocationExists(GetNodeFullPath(*m_view, m_rows[row].part, m_rows[row].node)))
        items.emplace_back(kMenuOpenFolder, TranslateText(L"打开文件所在路径"));
    return items;
}

void ScanSearchFileListAdapter::RunMenuCommand(int command, int row) {
    // Checked again because the menu runs its own message loop, during which the results may have
    // become fewer.
    if (!ValidRow(row)) return;
    const ScanNodeRef ref = m_rows[row];
    switch (command) {
        case kMenuRecover:
            if (m_owner) m_owner->RecoverNode(ref.part, ref.node);
            break;
        case kMenuOpen:
            OpenRow(row);
            break;
        case kMenuOpenFolder:
            if (m_folderOpener) m_folderOpener(GetNodeFullPath(*m_view, ref.part, ref.node));
            break;
        default:
            break;
    }
}

bool ScanSearchFileListAdapter::OnItemRightClick(EventArgs* e) {
    const int row = RowOf(e->sender);
    if (!ValidRow(row)) return true;
    const MenuItems items = RowMenuItems(row);
    if (items.empty()) return true;
    // Selected before the menu opens, so the row it will act on is marked while the user chooses.
    SetSingleSel(row);
    const int command = m_menuRunner ? m_menuRunner(m_host, items) : 0;
    RunMenuCommand(command, row);
    return true;
}

bool ScanSearchFileListAdapter::OnItemHover(EventArgs* e) {
    if (!m_owner || !m_owner->IsSearchView() || !e->sender) return false;
    if (SWindow* jump = e->sender->FindChildByName(L"btn_jump_path")) jump->SetVisible(true, true);
    return false;
}

// Hides the button whatever the mode, unlike OnItemHover, so that none stays visible when the
// search view was left in the meantime.
bool ScanSearchFileListAdapter::OnItemLeave(EventArgs* e) {
    if (e->sender)
        if (SWindow* jump = e->sender->FindChildByName(L"btn_jump_path")) jump->SetVisible(false, true);
    return false;
}

bool ScanSearchFileListAdapter::OnJumpPathDown(EventArgs* e) {
    const int row = RowOf(e->sender);
    if (m_owner && ValidRow(row)) m_owner->LocateNode(m_rows[row].part, m_rows[row].node);
    return true;
}

bool ScanSearchFileListAdapter::OnCellDoubleClick(EventArgs* e) {
    const int row = RowOf(e->sender);
    if (!m_owner || !ValidRow(row)) return true;
    if (IsFolderRow(row))
        m_owner->EnterSearchFolder(m_rows[row].part, m_rows[row].node);
    else
        OpenRow(row);
    return true;
}

bool ScanSearchFileListAdapter::OnItemClick(EventArgs* e) {
    const int row = RowOf(e->sender);
    if (ValidRow(row)) SetSingleSel(row);
    return true;
}

bool ScanSearchFileListAdapter::OnRowCheckClick(EventArgs* e) {
    const int row = RowOf(e->sender);
    if (!m_view || !ValidRow(row)) return true;
    const bool folder = IsFolderRow(row);
    const CheckState state = GetRowCheckState(row);
    // A partly checked folder becomes fully checked; only a fully checked row is unchecked.
    const bool check = state != CheckState::All;
    m_view->SetNodeChecked(m_rows[row].part, m_rows[row].node, check);
    // Adjusts valid totals by one instead of reading all rows again. With 2 of 3 files checked,
    // checking the third gives 3 of 3 and All; unchecking one of them gives 2 of 3 and Some.
    // Folder rows are not part of the totals, so a click on one does not change them.
    if (m_countsValid && !folder) {
        if (check)
            ++m_checkedFiles;
        else if (m_checkedFiles > 0)
            --m_checkedFiles;
        m_checkSummary = m_checkedFiles == 0             ? CheckState::None
                         : m_checkedFiles < m_totalFiles ? CheckState::Some
                                                         : CheckState::All;
    }
    UpdateHeaderCheck();
    notifyItemDataChanged(row);
    // The trees, the other list and the checked files' count and size follow.
    if (m_owner) m_owner->RedrawItemViews();
    return true;
}

// Reads the state of every row, which is why the result is cached. Folders are skipped, and a row
// that cannot be read counts as an unchecked file, which keeps the header from showing All. A
// folder, a checked file, an unchecked file and an unreadable row give 1 of 3 and Some.
void ScanSearchFileListAdapter::RecountChecks() {
    m_countsValid = true;
    m_checkedFiles = m_totalFiles = 0;
    bool anyUnchecked = false;
    for (int row = 0; row < getCount(); ++row) {
        NodeBrief brief;
        if (!ReadBrief(row, brief)) {
            ++m_totalFiles;
            anyUnchecked = true;
            continue;
        }
        if (brief.isFolder) continue;
        ++m_totalFiles;
        const CheckState state = GetRowCheckState(row);
        if (state != CheckState::None) ++m_checkedFiles;
        if (state != CheckState::All) anyUnchecked = true;
    }
    m_checkSummary = m_checkedFiles == 0 ? CheckState::None
                     : anyUnchecked      ? CheckState::Some
                                         : CheckState::All;
}

void ScanSearchFileListAdapter::UpdateHeaderCheck() {
    if (!m_host || InForeignMode()) return;
    if (!m_countsValid) RecountChecks();
    ShowCheckState(m_host->FindChildByName(L"btn_header_check"), m_checkSummary);
    ShowCheckState(m_host->FindChildByName(L"btn_header_check_tile"), m_checkSummary);
    if (SWindow* text = m_host->FindChildByName(L"txt_header_check_tile")) {
        wchar_t buffer[96];
        // The translated text is itself the format string, so a translation must keep both %llu,
        // checked files first and total second. With 2 of 5 files checked the label reads 全选(2/5).
        std::swprintf(buffer, 96, TranslateText(L"全选(%llu/%llu)").c_str(),
                      static_cast<unsigned long long>(m_checkedFiles),
                      static_cast<unsigned long long>(m_totalFiles));
        text->SetWindowText(buffer);
    }
}

bool ScanSearchFileListAdapter::OnHeaderCheckClick(EventArgs* e) {
    (void)e;
    if (InForeignMode()) return false;
    if (!m_view) return true;
    // The summary decides the direction of the click, so it has to be current: All unchecks
    // everything listed, None and Some check it.
    if (!m_countsValid) RecountChecks();
    const bool check = m_checkSummary != CheckState::All;
    // Two parallel arrays for one batch call: the same index in both names one row.
    std::vector<uint64_t> parts;
    std::vector<uint32_t> nodes;
    parts.reserve(m_rows.size());
    nodes.reserve(m_rows.size());
    for (const ScanNodeRef& row : m_rows) {
        parts.push_back(row.part);
        nodes.push_back(row.node);
    }
    if (!m_rows.empty())
        m_view->SetNodesChecked(parts.data(), nodes.data(), static_cast<int>(m_rows.size()), check);
    // All rows were sent with the same state, so the totals are set directly: 5 files become 5 of
    // 5 or 0 of 5.
    m_checkedFiles = check ? m_totalFiles : 0;
    m_checkSummary = check ? CheckState::All : CheckState::None;
    UpdateHeaderCheck();
    notifyDataSetChanged();
    if (m_owner) m_owner->RedrawItemViews();
    return true;
}

bool ScanSearchFileListAdapter::OnHeaderSortClick(EventArgs* e) {
    if (InForeignMode() || !e->sender) return false;
    // BindSortHeaders gives the headers the ids 1 to 4 for columns 0 to 3. An id of 0 becomes
    // column -1, which OnSort refuses.
    return OnSort(e->sender->GetID() - 1, m_columnStates.data(), 4);
}

void ScanSearchFileListAdapter::BindSortHeaders() {
    // Binds once per host; SetHostWindow resets the flag for the next one.
    if (m_sortHeadersBound || !m_host) return;
    for (int i = 0; i < 4; ++i) {
        if (SWindow* header = m_host->FindChildByName(kSortHeaders[i])) {
            header->SetID(i + 1);
            header->SubscribeEvent(EVT_CMD, Subscriber(&ScanSearchFileListAdapter::OnHeaderSortClick, this));
        }
    }
    m_sortHeadersBound = true;
}

void ScanSearchFileListAdapter::BindHeaderChecks() {
    if (!m_host) return;
    // The list's and the tile view's check boxes share one handler, as both stand for the same
    // rows.
    for (const wchar_t* name : kHeaderChecks)
        if (SWindow* box = m_host->FindChildByName(name))
            box->SubscribeEvent(EVT_CMD, Subscriber(&ScanSearchFileListAdapter::OnHeaderCheckClick, this));
}
