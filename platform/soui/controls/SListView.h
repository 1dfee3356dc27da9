// A virtual list ("listview"): rows come from an adapter and are drawn by item panels built from the
// list's "template" child. Only the rows in view have panels; scrolling re-binds them, so a list of
// millions of rows costs what its visible rows cost. Arrows, Page keys, Home/End move the selection;
// the wheel and the bar scroll.
#pragma once

#include <memory>
#include <vector>

#include "soui/SControls.h"
#include "soui/controls/SAdapter.h"
#include "soui/controls/SItemPanel.h"

namespace SOUI {

enum : int { EVT_LV_SELCHANGING = 15100, EVT_LV_SELCHANGED = 15101 };
struct EventLVSelChanging : EventArgs {
    EventLVSelChanging(SWindow* s, int oldSel, int newSel)
        : EventArgs(EVT_LV_SELCHANGING, s), iOldSel(oldSel), iNewSel(newSel) {}
    int iOldSel, iNewSel;
    bool bCancel = false;
};
struct EventLVSelChanged : EventArgs {
    EventLVSelChanged(SWindow* s, int oldSel, int newSel)
        : EventArgs(EVT_LV_SELCHANGED, s), iOldSel(oldSel), iNewSel(newSel) {}
    int iOldSel, iNewSel;
};

// Where rows sit: every row `itemHeight` high with `dividerSize` between rows.
class SListViewItemLocatorFix {
public:
    SListViewItemLocatorFix(SLayoutSize height, SLayoutSize divider) : height_(height), divider_(divider) {}
    void SetScale(int scale) { scale_ = scale; }
    void SetCount(int count) { count_ = std::max(0, count); }
    int GetItemHeight() const { return std::max(1, height_.ToPixel(scale_)); }
    void SetItemHeight(SLayoutSize h) { height_ = h; }
    int GetDividerSize() const { return divider_.ToPixel(scale_); }
    long long GetTotalHeight() const;
    long long Item2Position(int item) const { return static_cast<long long>(item) * Stride(); }
    int Position2Item(long long pos) const;  // -1 outside the rows
    int GetScrollLineSize() const { return GetItemHeight(); }

private:
    long long Stride() const { return GetItemHeight() + GetDividerSize(); }
    SLayoutSize height_, divider_;
    int scale_ = 100;
    int count_ = 0;
};

class SListView : public SPanel, protected ILvDataSetObserver, protected IItemContainer {
    SOUI_CLASS_NAME(SPanel, L"listview")
public:
    SListView();
    ~SListView() override;
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool CreateChildren(const pugi::xml_node& node) override;

    // Attaches an adapter (the list holds a reference; null detaches).
    void SetAdapter(ILvAdapter* adapter);
    ILvAdapter* GetAdapter() const { return adapter_; }
    SListViewItemLocatorFix& GetItemLocator() { return locator_; }
    // Selects a row (-1 none), with the changing/changed events when `notify`; false when vetoed.
    bool SetSel(int index, bool notify = false);
    int GetSel() const { return sel_; }
    void EnsureVisible(int index);
    // The panel of a row in view, or null.
    SItemPanel* GetItemPanel(int index) const;
    int GetFirstVisibleItem() const {
        return visible_.empty() ? -1 : static_cast<int>(visible_.front()->GetItemIndex());
    }
    int GetVisibleItemCount() const { return static_cast<int>(visible_.size()); }
    pugi::xml_node GetTemplate() { return template_.first_child(); }

    bool OnScroll(bool vertical, UINT code, int pos) override;
    int GetScrollLineSize(bool vertical) override;

protected:
    void OnRelayout() override;
    void OnKeyDown(UINT key, UINT, UINT) override;
    void OnScaleChanged(int scale) override;
    // ILvDataSetObserver
    void onChanged() override;
    void onInvalidated() override;
    void OnItemChanged(int item) override;
    // IItemContainer
    void OnItemPress(SItemPanel* item) override;

    // Binds the panels of the rows in view; `rebindAll` binds rows that kept their panel again too.
    void UpdateVisibleItems(bool rebindAll);
    void UpdateScrollBar();
    void Bind(SItemPanel* panel, int index);

private:
    SItemPanel* TakePanel(int viewType);
    ILvAdapter* adapter_ = nullptr;
    pugi::xml_document template_;
    SListViewItemLocatorFix locator_{SLayoutSize(30, SLayoutSize::dp), SLayoutSize(0, SLayoutSize::dp)};
    std::vector<SItemPanel*> visible_;               // children, in row order
    std::vector<std::vector<SItemPanel*>> recycle_;  // hidden children per view type
    int sel_ = -1;
    bool inUpdate_ = false;
};

}  // namespace SOUI
