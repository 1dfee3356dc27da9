/*
 * Shows a list's rows as columns under a header. GetListRect takes the header strip off the client
 * area, the base list places row panels in the rest, and OnItemPlaced then lays out each row's
 * cells by the header's widths. Header events come back here and place the rows again or, after a
 * sort, bind them again. The horizontal scroll position moves rows and header alike, so whatever
 * changes it must also reach UpdateHeaderCtrl.
 */
#include "soui/controls/SMCListView.h"

#include <algorithm>

#include "win/Window.h"

namespace SOUI {

SMCListView::SMCListView() = default;

int SMCListView::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    if (ToLower(name) != L"headerheight") return SListView::SetAttribute(name, value, loading);
    headerHeight_ = SLayoutSize::Parse(value);
    if (!loading) RequestRelayout();
    return S_OK;
}

bool SMCListView::CreateChildren(const pugi::xml_node& node) {
    if (!SListView::CreateChildren(node)) return false;
    for (int i = 0; i < GetChildrenCount() && !header_; ++i)
        if (GetChild(i)->IsClass(SHeaderCtrl::GetClassName()))
            header_ = static_cast<SHeaderCtrl*>(GetChild(i));
    // A header is required: without one, creation fails and no events are subscribed.
    if (!header_) return false;
    header_->SubscribeEvent(EVT_HEADER_CLICK, Subscriber(&SMCListView::OnHeaderClick, this));
    for (int id : {int(EVT_HEADER_ITEMCHANGING), int(EVT_HEADER_ITEMCHANGED), int(EVT_HEADER_ITEMSWAP)})
        header_->SubscribeEvent(id, Subscriber(&SMCListView::OnHeaderColumnsMoved, this));
    return true;
}

CRect SMCListView::GetListRect() const {
    CRect r = GetClientRect();
    // A header taller than the client area leaves an empty list rectangle, not an inverted one.
    r.top = std::min(r.bottom, r.top + GetHeaderHeight());
    return r;
}

int SMCListView::GetContentWidth() const {
    return header_ ? header_->GetTotalWidth() : GetListRect().Width();
}

int SMCListView::InsertColumn(int index, const SStringW& text, SLayoutSize width, std::uintptr_t data) {
    if (!header_) return -1;
    int at = header_->InsertItem(index, text, width, ST_NULL, data);
    UpdateVisibleItems(true);
    return at;
}

bool SMCListView::DeleteColumn(int index) {
    if (!header_ || !header_->DeleteItem(index)) return false;
    UpdateVisibleItems(true);
    return true;
}

bool SMCListView::SetColumnVisible(int index, bool visible) {
    if (!header_ || index < 0 || index >= header_->GetItemCount()) return false;
    header_->SetItemVisible(index, visible);
    // Hiding or showing only places cells, so the rows in view need no new binding.
    UpdateVisibleItems(false);
    return header_->IsItemVisible(index) == visible;
}

void SMCListView::UpdateScrollBar() {
    // The horizontal bar comes and goes with the columns' width. It is switched without asking for
    // a new layout: this runs inside the layout.
    CRect list = GetListRect();
    int content = GetContentWidth();
    bool wantH = content > list.Width();
    if (wantH != HasScrollBar(false)) {
        SPanel::SetAttribute(L"hscroll", wantH ? L"1" : L"0", true);
        list = GetListRect();
        wantH = content > list.Width();
    }
    // The range end is inclusive: content 500 in a list 300 wide gives 0 to 499, so the last
    // position is 200. Without a bar, range and page are equal and the position returns to 0.
    if (HasScrollBar(false))
        SetScrollInfo(false, 0, std::max(0, content - 1), list.Width(), GetScrollPos(false), false);
    else
        SetScrollInfo(false, 0, std::max(0, list.Width() - 1), list.Width(), 0, false);
    // Comes last because the horizontal bar can change the list height that the vertical page is
    // taken from.
    SListView::UpdateScrollBar();
}

void SMCListView::UpdateHeaderCtrl() {
    if (!header_) return;
    CRect client = GetClientRect();
    int hpos = HasScrollBar(false) ? GetScrollPos(false) : 0;
    // The header slides left with the rows but reaches at least the client's right edge: with a
    // client from 0 to 300, content 500 and scroll 100, it spans -100 to 400.
    header_->Move(CRect(client.left - hpos, client.top,
                        std::max(client.right, client.left - hpos + GetContentWidth()),
                        client.top + std::min(GetHeaderHeight(), client.Height())));
}

void SMCListView::OnRelayout() {
    // The base goes first, as its pass settles the horizontal bar and position that the header
    // offset is read from.
    SListView::OnRelayout();
    UpdateHeaderCtrl();
}

bool SMCListView::OnScroll(bool vertical, UINT code, int pos) {
    int before = GetScrollPos(vertical);
    if (!SListView::OnScroll(vertical, code, pos)) return false;
    if (!vertical && GetScrollPos(false) != before) UpdateHeaderCtrl();
    return true;
}

void SMCListView::OnKeyDown(UINT key, UINT a, UINT b) {
    using namespace win;
    // Left and Right scroll the columns sideways.
    if ((key == VK_LEFT || key == VK_RIGHT) && HasScrollBar(false)) {
        // Goes through this class's OnScroll so that the header moves along with the cells.
        OnScroll(false, key == VK_LEFT ? SB_LINEUP : SB_LINEDOWN, 0);
        return;
    }
    SListView::OnKeyDown(key, a, b);
}

void SMCListView::OnItemPlaced(SItemPanel* panel) {
    IMcAdapter* mcAdapter = GetMcAdapter();
    if (!header_ || !mcAdapter) return;
    CRect row = panel->GetWindowRect();
    int x = row.left;
    for (int i = 0; i < header_->GetItemCount(); ++i) {
        SHDITEM item;
        header_->GetItem(i, &item);
        // `i` is the place in the header and sets x, while iOrder is the adapter's column and
        // finds the cell by name, so cells follow their heading when columns are swapped.
        SWindow* cell = panel->FindChildByName(mcAdapter->GetColumnName(item.iOrder));
        int w = header_->GetItemWidth(i);
        if (!cell) {
            // A column without a cell still takes its width, or the cells after it would slip out
            // from under their headings.
            x += w;
            continue;
        }
        bool shown = item.bVisible && mcAdapter->IsColumnVisible(item.iOrder);
        cell->SetVisible(shown, false);
        if (shown) cell->Move(CRect(x, row.top, x + w, row.bottom));
        x += w;
    }
}

bool SMCListView::OnHeaderClick(EventArgs* e) {
    auto* click = static_cast<EventHeaderClick*>(e);
    int count = header_->GetItemCount();
    IMcAdapter* mcAdapter = GetMcAdapter();
    if (!mcAdapter || click->iItem < 0 || click->iItem >= count) return false;
    // The flags by column (order), as the adapter knows its columns.
    std::vector<UINT> flags(count, ST_NULL);
    std::vector<int> orders(count);
    for (int i = 0; i < count; ++i) {
        SHDITEM item;
        header_->GetItem(i, &item);
        orders[i] = item.iOrder;
        if (item.iOrder >= 0 && item.iOrder < count) flags[item.iOrder] = item.sortFlag;
    }
    // The adapter gets the flags as a writable array. If it returns false, the header's sort marks
    // and the rows stay as they were.
    if (!mcAdapter->OnSort(orders[click->iItem], flags.data(), count)) return false;
    // Copies the flags back from column to header place: if place 0 holds column 2, it takes
    // flags[2].
    for (int i = 0; i < count; ++i)
        if (orders[i] >= 0 && orders[i] < count) header_->SetItemSort(i, flags[orders[i]]);
    onChanged();
    return true;
}

bool SMCListView::OnHeaderColumnsMoved(EventArgs*) {
    // Bound rows keep their data and only their cells move. The header follows afterwards, since
    // new widths may have changed the scroll range.
    UpdateVisibleItems(false);
    UpdateHeaderCtrl();
    return false;
}

}  // namespace SOUI
