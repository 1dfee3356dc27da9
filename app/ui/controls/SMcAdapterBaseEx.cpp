/*
 * Holds the list's multi-selection as row indices and turns gestures into rewrites of it. Single,
 * anchor and range changes and a drop that moved rows end in notifyDataSetInvalidated; ToggleSel
 * does not. Ranges grow from an entry or anchor an earlier press left behind, so with an empty
 * selection they do nothing.
 */
#include "app/ui/controls/SMcAdapterBaseEx.h"

#include "soui/controls/SItemPanel.h"

namespace SOUI {

void SMcAdapterBaseEx::AppendRange(int from, int to) {
    int step = from > to ? -1 : 1;
    // Both ends are included and the direction is kept: 5 to 3 appends 5, 4, 3.
    for (long long r = from;; r += step) {
        m_lstSel.push_back(static_cast<int>(r));
        if (r == to) break;
    }
}

void SMcAdapterBaseEx::ToggleSel(int row) {
    if (!m_lstSel.remove(row)) m_lstSel.push_back(row);
}

void SMcAdapterBaseEx::SelectRangeTo(int row) {
    if (m_lstSel.empty()) return;
    int last = m_lstSel.back();
    m_lstSel.clear();
    AppendRange(last, row);
    notifyDataSetInvalidated();
}

void SMcAdapterBaseEx::SetSingleSel(int row) {
    m_lstSel.clear();
    m_lstSel.push_back(row);
    notifyDataSetInvalidated();
}

void SMcAdapterBaseEx::SetAnchorSel(int row) {
    m_nAnchor = row;
    m_lstSel.clear();
    m_lstSel.push_back(row);
    notifyDataSetInvalidated();
}

void SMcAdapterBaseEx::ShiftSelectTo(int row) {
    if (row == -1 || m_lstSel.empty()) return;
    if (m_lstSel.front() == -1) {
        // A box started below the rows is anchored at the last row.
        int last = getCount() - 1;
        if (row >= last) {
            m_lstSel.replace_front(row);
            notifyDataSetInvalidated();
            return;
        }
        m_lstSel.replace_front(last);
    }
    // With 10 rows, a box started below them and now at row 7 has its front entry set to 9, giving
    // 9, 8, 7.
    int pivot = m_nAnchor != -1 ? m_nAnchor : m_lstSel.front();
    m_lstSel.clear();
    AppendRange(pivot, row);
    notifyDataSetInvalidated();
}

void SMcAdapterBaseEx::DropSelTo(int row) {
    if (row == -1 || IsSelected(row)) return;
    if (MoveSelTo(row, m_lstSel)) notifyDataSetInvalidated();
}

void SMcAdapterBaseEx::OnDragOverItem(SItemPanel* item) {
    int row = item ? static_cast<int>(item->GetItemIndex()) : -1;
    OnDragOverItemView(row, item);
    OnDragOverIndex(row);
}

}  // namespace SOUI
