// A horizontal list ("listviewexhor"): list-adapter items side by side from left to right, scrolled
// sideways by the bar, the wheel and the keys. Only the items in view have panels, recycled by view
// type. Extras: a border skin over the selected item (`itemBorderStyle`), dividers between items,
// items limited to a band at the top (`itemMaxHeight`), a bar shown only while the mouse is over
// the list (`mouseInShowScroll`), a selection lock, and an event when the mouse leaves the list.
#pragma once

#include <vector>

#include "soui/SControls.h"
#include "soui/controls/SAdapter.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/SListView.h"

namespace SOUI {

// The mouse left the list (raised to the owner and the host, not to the list's subscribers).
enum : int { EVT_LISTHOR_MOUSE_LEAVE = 10021142 };
using EventListHorMouseLeave = EventArgs;

class SListViewExHor : public SPanel, protected ILvDataSetObserver, protected IItemContainer {
    SOUI_CLASS_NAME(SPanel, L"listviewexhor")
public:
    SListViewExHor();
    ~SListViewExHor() override;
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool CreateChildren(const pugi::xml_node& node) override;
    // False without a "template" (no item widths known).
    bool SetAdapter(ILvAdapter* adapter);
    ILvAdapter* GetAdapter() const { return adapter_; }
    // Selects an item (-1 none) with the changing (vetoable) and changed events when `notify`;
    // nothing while the selection is locked.
    void SetSel(int index, bool notify = false);
    int GetSel() const { return sel_; }
    void SetSelLock(int lock) { selLock_ = lock; }
    void EnsureVisible(int index);
    SItemPanel* GetItemPanel(int index) const;
    int GetFirstVisibleItem() const { return first_; }
    int GetVisibleItemCount() const { return static_cast<int>(visible_.size()); }
    // The item's rectangle in the view (host coordinates), limited to the item band.
    CRect GetItemRect(int index) const;
    bool IsMouseInside() const { return mouseInside_; }

    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    bool PreviewMouseMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    bool OnScroll(bool vertical, UINT code, int pos) override;
    int GetScrollLineSize(bool vertical) override;
    UINT OnGetDlgCode() const override;

protected:
    void OnRelayout() override;
    void OnKeyDown(UINT key, UINT, UINT) override;
    void OnScaleChanged(int scale) override;
    void OnNcPaint(IRenderTarget* rt) override;
    void OnTimer(int id) override;
    void onChanged() override;
    void onInvalidated() override;
    void OnItemChanged(int item) override;
    void OnItemPress(SItemPanel* item) override;

private:
    enum : int { kLeaveCheckTimer = 1 };
    bool IsFixWidth() const { return itemWidth_.value > 0; }
    int DividerPx() const { return std::max(0, dividerSize_.ToPixel(GetScale())); }
    int DefaultWidth() const;
    int ItemWidth(int index) const;
    long long ItemLeft(int index) const;  // content x of an item
    long long TotalWidth() const;
    int ItemAtPosition(long long x) const;
    int BandHeight() const;
    void UpdateScrollBar();
    void UpdateVisibleItems();
    void DropAllPanels();
    SItemPanel* TakePanel(int viewType);
    void SetMouseInside(bool inside);
    int Count() const { return adapter_ ? adapter_->getCount() : 0; }

    ILvAdapter* adapter_ = nullptr;
    pugi::xml_document template_;
    bool hasTemplate_ = false;
    SLayoutSize itemWidth_{0, SLayoutSize::px}, defWidth_{30, SLayoutSize::dp},
        dividerSize_{0, SLayoutSize::px};
    std::vector<int> flexWidths_;  // measured widths, pixels (flexible items)
    std::vector<SItemPanel*> visible_;
    std::vector<std::vector<SItemPanel*>> recycle_;
    int first_ = -1, sel_ = -1, selLock_ = 0;
    bool wantTab_ = false, mouseInShowScroll_ = false, mouseInside_ = false, inUpdate_ = false;
    int itemMaxHeight_ = 0;
    SStringW borderSkin_, dividerSkin_;
};

}  // namespace SOUI
