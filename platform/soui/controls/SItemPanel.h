// An item panel: the windowless root of one row or tile of a virtual list, built from the list's item
// template and re-bound by the adapter as rows scroll. It draws its background by its state
// (`colorNormal`, `colorSelected` while checked, `colorHover`) and reports presses to its list.
#pragma once

#include "soui/SWindow.h"

namespace SOUI {

enum : int {
    EVT_ITEMPANEL_CLICK = 10007,
    EVT_ITEMPANEL_DBCLICK = 10008,
    EVT_ITEMPANEL_RCLICK = 10009,
    EVT_ITEMPANEL_HOVER = 10010,
    EVT_ITEMPANEL_LEAVE = 10011,
};
using EventItemPanelClick = EventArgs;
using EventItemPanelDbclick = EventArgs;
using EventItemPanelRclick = EventArgs;

class SItemPanel;

// What a panel needs from the list that holds it.
class IItemContainer {
public:
    virtual ~IItemContainer() = default;
    virtual void OnItemPress(SItemPanel* item) = 0;  // any press inside the panel
    virtual void OnItemRequestRelayout(SItemPanel* item) { (void)item; }
};

class SItemPanel : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"itempanel")
public:
    SItemPanel(IItemContainer* container, int viewType);
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    std::intptr_t GetItemIndex() const { return index_; }
    void SetItemIndex(std::intptr_t index) { index_ = index; }
    int GetViewType() const { return viewType_; }
    void SetSelected(bool selected) {
        ModifyState(selected ? unsigned(WndState_Check) : 0u, selected ? 0u : unsigned(WndState_Check));
    }
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    // A picture in a row (an icon, a thumbnail) is a part of the row: a double-click on it is the row's.
    bool PreviewMouseMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    // A click from the keyboard (Enter on the list's selected row): the panel's click event and its
    // command, as a click of the mouse on the panel raises them.
    void ClickByKey();
    // A double-click from the keyboard (Enter on a list whose rows open): the panel's double-click event.
    void DoubleClickByKey();
    // Space on the list's selected row: a click on the row's first shown, enabled check box, as the mouse
    // gives it; false when the row has none.
    bool CheckByKey();
    // A row takes its keys through its list, which is the Tab stop.
    bool HoldsTabStops() const override { return false; }
    // The list takes the panel out of view to reuse it for another row: it and every control in it
    // lose their hover and pressed looks, and the host forgets them as the hovered, captured or
    // focused window.
    void OnRecycled();

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnLButtonUp(UINT flags, CPoint pt) override;
    void OnLButtonDblClk(UINT flags, CPoint pt) override;
    void OnMouseHover(UINT flags, CPoint pt) override;
    void OnMouseLeave() override;

private:
    bool OnAnyPress(EventArgs* e);
    IItemContainer* itemContainer_;
    int viewType_;
    std::intptr_t index_ = -1;
    COLORREF colors_[3] = {CR_INVALID, CR_INVALID, CR_INVALID};  // normal, selected, hover
};

}  // namespace SOUI
