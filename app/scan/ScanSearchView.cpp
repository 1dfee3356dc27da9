// The scan page's search view: the search box and its type drop-down, the search list in place of the
// file list, the folders entered from its rows, the filter applied to them and the empty-result view.
// The search itself runs in the search service's thread; everything here runs on the UI thread.
#include <cwctype>

#include "app/scan/ScanNotify.h"
#include "app/scan/ScanTreeController.h"
#include "app/scan/tree/ScanTreeAdapterImpl.h"
#include "belkor/RFileNode.h"
#include "belkor/ScanView.h"
#include "names/TranslateText.h"
#include "soui/controls/SListView.h"
#include "soui/controls/SRichEdit.h"
#include "soui/controls/SSplitWnd.h"
#include "win/Window.h"

using namespace SOUI;
using namespace win;

namespace {

// Keys that leave the type drop-down open while typing in the search box: Tab, Shift, Ctrl, Alt, Caps
// Lock, Esc, the paging and arrow keys, Insert, the system keys, F1 to F24, Num Lock and Scroll Lock.
bool KeepsPopup(UINT key) {
    return key == VK_TAB || (key >= VK_SHIFT && key <= VK_MENU) || key == VK_CAPITAL || key == VK_ESCAPE ||
           (key >= VK_PRIOR && key <= VK_DOWN) || key == VK_INSERT || (key >= VK_LWIN && key <= VK_APPS) ||
           (key >= VK_F1 && key <= VK_F24) || key == VK_NUMLOCK || key == VK_SCROLL;
}

}  // namespace

void ScanTreeController::BindSearchEvents() {
    auto bind = [this](const wchar_t* name, int event, std::function<bool(EventArgs*)> handler) {
        BindEvent(name, event, std::move(handler));
    };
    bind(L"btn_tohome", EVT_CMD, [this](EventArgs* e) { return OnHomeButtonClick(e); });
    bind(L"btn_search", EVT_CMD, [this](EventArgs* e) {
        e->handled = 1;
        CommitSearchText();
        return true;
    });
    bind(L"scan_search_area", EVT_KEYDOWN, [this](EventArgs* e) {
        auto* key = static_cast<EventKeyDown*>(e);
        const bool ctrlOrAlt = (key->nFlags & 0x50000) != 0;
        if (!ctrlOrAlt && !KeepsPopup(key->nChar)) HideSearchTypePopup();
        if (key->nChar == VK_RETURN) {
            key->bCancel = true;
            CommitSearchText();
        }
        return true;
    });
    // The drop-down opens when the box takes the focus, by a press or by Tab, and on every press in it.
    bind(L"scan_search_area", EVT_SETFOCUS, [this](EventArgs*) {
        ShowSearchTypePopup();
        return true;
    });
    bind(L"scan_search_area", EVT_LBUTTONDOWN, [this](EventArgs*) {
        ShowSearchTypePopup();
        return true;
    });
    bind(L"scan_search_area", EVT_KILLFOCUS, [this](EventArgs*) {
        OnSearchAreaKillFocus();
        return true;
    });
    bind(L"txt_contact_support", EVT_LBUTTONDOWN, [this](EventArgs* e) { return OnContactSupportClick(e); });
}

bool ScanTreeController::OnHomeButtonClick(EventArgs* e) {
    if (!m_bSearchView) return false;
    // The page would leave itself: the search is left instead.
    e->handled = 1;
    e->bubbleUp = false;
    LeaveSearch();
    return true;
}

void ScanTreeController::CommitSearchText() {
    SWindow* box = Find(L"scan_search_area");
    std::wstring text = box ? std::wstring(box->GetWindowText()) : std::wstring();
    size_t first = 0, last = text.size();
    while (first < last && std::iswspace(text[first])) ++first;
    while (last > first && std::iswspace(text[last - 1])) --last;
    text = text.substr(first, last - first);
    if (text.empty())
        LeaveSearch();
    else
        StartSearch(text, false);
}

void ScanTreeController::StartSearch(const std::wstring& query, bool listAll) {
    if (m_nViewMode != kViewSearch) m_nLastViewMode = m_nViewMode;
    m_strSearchQuery = query;
    m_bSearchListAll = listAll;
    m_searchNav.clear();
    m_nViewMode = kViewSearch;
    SetSearchMode(true);
    ClearDetails();
    // The search reads a complete model.
    m_engine.TickPreview(0);
    if (m_parts.searchService)
        m_parts.searchService->Start(&m_engine.GetView(), query, listAll,
                                     [this] { PostToHost(SearchFinished); });
    RefreshSearchList();
    UpdatePathTitle();
}

void ScanTreeController::SetSearchMode(bool on) {
    if (on != m_bSearchView) {
        m_bSearchView = on;
        if (on) {
            // The search list filters its rows itself.
            m_engine.ClearNodeFilter();
        } else {
            // The search is over: its text leaves the box with it.
            if (SWindow* box = Find(L"scan_search_area")) box->SetWindowText(L"");
            ApplyNodeFilter();
            m_engine.TickPreview(0);
            if (m_pTreeAdapter) m_pTreeAdapter->Refresh();
            RefreshCategoryTree();
        }
    }
    IScanFileList* fileList = m_parts.fileList.get();
    IScanSearchList* searchList = m_parts.searchList.get();
    for (const wchar_t* name : {L"lv_listview", L"tv_tileview"}) {
        auto* view = dynamic_cast<SListView*>(Find(name));
        if (!view) continue;
        // A press the view is still tracking would land on the other list's rows.
        view->SSendMessage(WM_LBUTTONUP, 0, 0);
        ILvAdapter* adapter = on ? (searchList ? searchList->ListAdapter() : nullptr)
                                 : (fileList ? fileList->ListAdapter() : nullptr);
        if (adapter) view->SetAdapter(adapter);
    }
    // The lists share the header: its arrows follow the list whose rows are now shown.
    if (on && searchList)
        searchList->ShowSortArrows();
    else if (!on && fileList)
        fileList->ShowSortArrows();
    UpdateSearchLayout();
    if (SWindow* home = Find(L"txt_tohome")) home->SetWindowText(TranslateText(on ? L"返回" : L"首页"));
    if (!on) {
        if (SWindow* normal = Find(L"split_scan_normal_view")) normal->SetVisible(true, true);
        if (SWindow* empty = Find(L"wnd_scan_empty_result")) empty->SetVisible(false, true);
    }
}

void ScanTreeController::UpdateSearchLayout() {
    if (auto* split = dynamic_cast<SSplitWnd*>(Find(L"split_scan_normal_view"))) {
        if (SSplitPane* trees = split->GetPane(0)) {
            trees->SetAttribute(L"size", m_bSearchView ? L"0,-2" : L"260,-2");
            // The trees give way to the list in a narrow window, down to their own minimum.
            trees->SetAttribute(L"minSize", m_bSearchView ? L"0" : L"160,0");
            split->ShowPane(0, !m_bSearchView);
            split->RequestRelayout();
        }
    }
}

void ScanTreeController::LeaveSearch() {
    if (m_parts.searchService) m_parts.searchService->Reset();
    m_strSearchQuery.clear();
    m_bSearchListAll = false;
    m_searchRows.clear();
    m_searchShown.clear();
    m_searchNav.clear();
    HideSearchTypePopup();
    SetSearchMode(false);
    if (m_nLastViewMode != kViewNothing || m_bPathTreeShown)
        m_nViewMode = m_nLastViewMode != kViewNothing ? m_nLastViewMode : kViewFolder;
    else
        ValidateCategorySelection();
    ClearDetails();
    ShowCurrentList();
    UpdatePathTitle();
}

void ScanTreeController::SearchFileCategory(int category) {
    if (m_parts.filterBar) m_parts.filterBar->ShowOnlyCategory(category);
    StartSearch(L"", true);
    HideSearchTypePopup();
}

void ScanTreeController::EnterSearchFolder(uint64_t part, uint32_t node) {
    if (m_nViewMode != kViewSearch) return;
    NodeBrief brief;
    if (!m_engine.GetView().GetNodeBrief(part, node, brief) || !brief.isFolder) return;
    m_searchNav.push_back({part, node, brief.parentId, 1});
    ClearDetails();
    RefreshSearchList();
    UpdatePathTitle();
}

void ScanTreeController::ListChildRows(uint64_t part, uint32_t node, std::vector<ScanSearchHit>& rows) const {
    rows.clear();
    const IScanView& view = m_engine.GetView();
    std::vector<uint32_t> children;
    view.GetChildren(part, node, children);
    for (const uint32_t child : children) {
        NodeBrief brief;
        if (child == 0 || !view.GetNodeBrief(part, child, brief)) continue;
        rows.push_back({part, child, brief.parentId, static_cast<uint8_t>(brief.isFolder ? 1 : 0)});
    }
}

void ScanTreeController::RefreshSearchList() {
    IScanSearchList* list = m_parts.searchList.get();
    if (!list) return;
    list->SetQuery(m_strSearchQuery);
    bool running = false;
    if (m_searchNav.empty()) {
        if (m_parts.searchService)
            running = m_parts.searchService->CopyResults(m_searchRows);
        else
            m_searchRows.clear();
    } else {
        ListChildRows(m_searchNav.back().m_nPart, m_searchNav.back().m_nNode, m_searchRows);
        running = m_parts.searchService && m_parts.searchService->IsRunning();
    }

    IScanFilterBar* bar = m_parts.filterBar.get();
    IScanView& view = m_engine.GetView();
    if ((bar && bar->IsFilterActive()) || m_bLostOnlyForced) {
        m_searchShown.clear();
        const bool dropFolders = bar && bar->HasTypeOrSizeFilter();
        for (const ScanSearchHit& hit : m_searchRows) {
            NodeBrief brief;
            if (!view.GetNodeBrief(hit.m_nPart, hit.m_nNode, brief)) continue;
            if (brief.isFolder) {
                if (!dropFolders) m_searchShown.push_back(hit);
                continue;
            }
            // The filter's test reads what the brief carries.
            RFileNode node;
            node.id = brief.nodeId;
            node.parentId = brief.parentId;
            node.kind = brief.kind;
            node.typeId = brief.typeId;
            node.size = brief.size;
            node.modified = brief.modified;
            const bool passes =
                bar ? bar->Matcher()(&node, bar) != 0 : NodeFilterOnlyDeleted(&node, nullptr) != 0;
            if (passes) m_searchShown.push_back(hit);
        }
    } else {
        m_searchShown = m_searchRows;
    }

    std::vector<ScanSearchHit> shown;
    shown.reserve(m_searchShown.size());
    for (const ScanSearchHit& hit : m_searchShown)
        if (hit.m_nNode != 0) shown.push_back(hit);
    list->SetResults(&view, shown);
    if (bar) bar->UpdateCountsFromHits(view, m_searchRows);
    UpdateEmptyResultView(running);
}

void ScanTreeController::UpdateEmptyResultView(bool searchRunning) {
    SWindow* normal = Find(L"split_scan_normal_view");
    SWindow* empty = Find(L"wnd_scan_empty_result");
    if (!normal || !empty) return;
    const bool rows = m_parts.searchList && m_parts.searchList->GetRowCount() > 0;
    const bool showEmpty = m_bSearchView && !rows && !searchRunning;
    normal->SetVisible(!showEmpty, true);
    empty->SetVisible(showEmpty, true);
}

void ScanTreeController::ShowSearchItemDetails(int row) {
    IScanDetailsPanel* panel = m_parts.detailsPanel.get();
    if (panel && !panel->ShowSearchItem(row)) panel->Clear();
}

void ScanTreeController::ShowSearchTypePopup() {
    if (auto* types = dynamic_cast<SListView*>(Find(L"lv_search_type"))) types->SetSel(-1);
    if (SWindow* popup = Find(L"wnd_search_type_popup")) popup->SetVisible(true, true);
}

void ScanTreeController::OnSearchAreaKillFocus() {
    // Hidden only after the click that moved the focus has been handled, so that a click on the
    // drop-down still reaches it.
    PostToHost(::HideSearchTypePopup);
}

void ScanTreeController::HideSearchTypePopup() {
    if (SWindow* popup = Find(L"wnd_search_type_popup")) popup->SetVisible(false, true);
}
