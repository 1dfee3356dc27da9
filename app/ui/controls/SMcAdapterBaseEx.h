// The base of the program's multi-column list adapters: the toolkit's multi-column adapter plus a
// multi-selection (row indices in selection order, with an anchor row for ranges) and the hooks
// through which the list reports dragged rows. The list view drives it from mouse gestures and
// paints every row the adapter reports as selected in the checked look.
//
// A selection entry of -1 marks "a selection gesture started where there is no row".
#pragma once

#include "app/ui/controls/SelectionList.h"
#include "soui/controls/SAdapter.h"

namespace SOUI {

class IMcAdapterEx : public IMcAdapter {
public:
    virtual void ToggleSel(int row) = 0;
    virtual void SelectRangeTo(int row) = 0;
    virtual void ClearSel() = 0;
    virtual void SetSingleSel(int row) = 0;
    virtual bool IsSelected(int row) = 0;
    virtual void SetAnchorSel(int row) = 0;
    virtual void ShiftSelectTo(int row) = 0;
    virtual void OnSelFinished() = 0;
    virtual void DropSelTo(int row) = 0;
    // Moves the selected rows before `row`; true when the rows changed.
    virtual bool MoveSelTo(int row, corvane::ui::SelectionList& selection) = 0;
    virtual corvane::ui::SelectionList& GetSelList() = 0;
    virtual void OnDragOverIndex(int row) = 0;
    virtual void OnDragOverItem(SItemPanel* item) = 0;
    virtual void OnDragOverItemView(int row, SItemPanel* item) = 0;
};

class SMcAdapterBaseEx : public LvAdatperImpl<IMcAdapterEx> {
public:
    // Ctrl on a row: removes it from the selection or appends it. Raises no notification (the list
    // repaints the one row itself).
    void ToggleSel(int row) override;
    // Shift on a row: the range from the last selected entry to `row`, in stepping order.
    void SelectRangeTo(int row) override;
    void ClearSel() override { m_lstSel.clear(); }
    void SetSingleSel(int row) override;
    bool IsSelected(int row) override { return m_lstSel.contains(row); }
    // A box selection starts at `row` (-1: below the rows).
    void SetAnchorSel(int row) override;
    // The box reached `row`: the range from the anchor (or the first entry) to it.
    void ShiftSelectTo(int row) override;
    void OnSelFinished() override {}
    // Selected rows dropped before `row`.
    void DropSelTo(int row) override;
    corvane::ui::SelectionList& GetSelList() override { return m_lstSel; }
    void OnDragOverIndex(int row) override { (void)row; }
    void OnDragOverItem(SItemPanel* item) override;
    void OnDragOverItemView(int row, SItemPanel* item) override { (void)row, (void)item; }
    int GetAnchor() const { return m_nAnchor; }

protected:
    corvane::ui::SelectionList m_lstSel;
    int m_nAnchor = -1;

private:
    // Appends `from`, then every row stepping by one to `to`.
    void AppendRange(int from, int to);
};

}  // namespace SOUI
