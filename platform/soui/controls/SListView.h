// A virtual list ("listview"): rows come from an adapter and are drawn by item panels built from the
// list's "template" child. Only the rows in view have panels; scrolling re-binds them, so a list of
// millions of rows costs what its visible rows cost. Arrows, Page keys, Home/End move the selection
// and bring its row into view, through a scroll view round the list where the list grows with its rows
// (a page is then what that view shows); the wheel and the bar scroll. The multi-column list and the
// tile view place their items through the geometry hooks below and share the rest.
#pragma once

#include <memory>
#include <vector>

#include "soui/SControls.h"
#include "soui/controls/SAdapter.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/SListViewItemLocator.h"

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
    IListViewItemLocator* GetItemLocator() const { return locator_.get(); }
    // Replaces the row locator (the list owns it).
    void SetItemLocator(IListViewItemLocator* locator);
    // Selects a row (-1 none), with the changing/changed events when `notify`; false when vetoed.
    virtual bool SetSel(int index, bool notify = false);
    int GetSel() const { return sel_; }
    void EnsureVisible(int index);
    // The panel of a row in view, or null.
    SItemPanel* GetItemPanel(int index) const;
    int GetFirstVisibleItem() const {
        return visible_.empty() ? -1 : static_cast<int>(visible_.front()->GetItemIndex());
    }
    int GetVisibleItemCount() const { return static_cast<int>(visible_.size()); }
    pugi::xml_node GetTemplate() { return template_.first_child(); }
    // Where rows are shown: the client area (a multi-column list keeps its header above).
    virtual CRect GetListRect() const { return GetClientRect(); }

    bool OnScroll(bool vertical, UINT code, int pos) override;
    int GetScrollLineSize(bool vertical) override;
    CRect GetFocusRect() const override;

protected:
    void OnRelayout() override;
    void OnKeyDown(UINT key, UINT, UINT) override;
    void OnScaleChanged(int scale) override;
    // The focus frame goes round the selected row, or the first one in view while none is selected.
    void DrawFocus(IRenderTarget* rt) override;
    // ILvDataSetObserver
    void onChanged() override;
    void onInvalidated() override;
    void OnItemChanged(int item) override;
    // IItemContainer
    void OnItemPress(SItemPanel* item) override;

    // Geometry of the items, in content coordinates (x from the list's left, y from the first row's
    // top, before scrolling).
    virtual long long GetContentHeight() const;
    virtual int GetContentWidth() const { return GetListRect().Width(); }
    virtual int ItemAtPosition(long long y) const;  // the first item of the line at `y`, -1 none
    virtual CRect GetItemContentRect(int index) const;
    // What EnsureVisible brings into view for an item (the item, or with the space around it).
    virtual CRect GetItemEnsureRect(int index) const { return GetItemContentRect(index); }
    virtual int GetNavColumns() const { return 1; }
    virtual int GetLineHeight() const;  // what the Page keys count a page of lines in
    // Called after a panel was bound or moved and laid out its children (a multi-column list places
    // its columns here).
    virtual void OnItemPlaced(SItemPanel* panel) { (void)panel; }
    // Called after the rows in view were bound and placed (a list with extra panels places them here).
    virtual void OnVisibleItemsPlaced() {}
    virtual void UpdateScrollBar();
    // Binds the panels of the rows in view; `rebindAll` binds rows that kept their panel again too.
    void UpdateVisibleItems(bool rebindAll);
    void Bind(SItemPanel* panel, int index);
    // Whether a row is shown in the checked look (the current row; lists with several selected
    // rows answer from their selection).
    virtual bool IsItemSelected(int index) const { return index == sel_; }
    int ItemCount() const { return adapter_ ? adapter_->getCount() : 0; }
    const std::vector<SItemPanel*>& VisiblePanels() const { return visible_; }

    bool wantTab_ = false;

private:
    SItemPanel* TakePanel(int viewType);
    SItemPanel* GetFocusRow() const;
    void DropAllPanels();
    ILvAdapter* adapter_ = nullptr;
    pugi::xml_document template_;
    std::unique_ptr<IListViewItemLocator> locator_;
    std::vector<SItemPanel*> visible_;               // children, in row order
    std::vector<std::vector<SItemPanel*>> recycle_;  // hidden children per view type
    int sel_ = -1;
    bool inUpdate_ = false;
};

}  // namespace SOUI
