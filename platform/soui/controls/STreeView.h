// A virtual tree ("treeview"): the visible items of a tree adapter as rows, one item panel per row
// in view, built from the "template" child and indented by depth. Double-clicking a row toggles it;
// Left collapses (or goes to the parent), Right expands (or goes to the first child); Up/Down,
// Page keys and Home/End move the selection through the visible rows, and a row the keys select is
// clicked as the mouse clicks it; the wheel and bar scroll.
#pragma once

#include <unordered_map>
#include <vector>

#include "soui/SControls.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/STreeAdapter.h"

namespace SOUI {

// Where the rows of a tree sit. Reference counted: a program may keep its own reference.
class ITreeViewItemLocator {
public:
    virtual long AddRef() = 0;
    virtual long Release() = 0;
    virtual void SetAdapter(ITvAdapter* adapter) = 0;
    virtual void OnBranchChanged(HSTREEITEM branch) = 0;
    virtual void OnBranchExpandedChanged(HSTREEITEM branch, bool expandedOld, bool expandedNew) = 0;
    virtual long long GetTotalHeight() = 0;
    virtual int GetTotalWidth() = 0;
    virtual long long Item2Position(HSTREEITEM item) = 0;  // -1 for no item
    virtual HSTREEITEM Position2Item(long long pos) = 0;   // 0 outside the rows
    virtual int GetScrollLineSize() = 0;
    virtual void SetItemWidth(HSTREEITEM item, int width) = 0;
    virtual int GetItemWidth(HSTREEITEM item) = 0;
    virtual void SetItemHeight(HSTREEITEM item, int height) = 0;
    virtual int GetItemHeight(HSTREEITEM item) = 0;
    virtual int GetItemIndent(HSTREEITEM item) = 0;
    // The pixels a level of the tree is indented by.
    virtual void SetIndent(int indent) = 0;

protected:
    virtual ~ITreeViewItemLocator() = default;
};

// Rows of one height, `indent` pixels per level. The visible rows below each item are counted once
// and kept until a branch changes, so scrolling walks only the siblings on the way to a row.
class STreeViewItemLocator : public ITreeViewItemLocator {
public:
    STreeViewItemLocator(int itemHeight, int indent) : height_(std::max(1, itemHeight)), indent_(indent) {}
    long AddRef() override { return ++refs_; }
    long Release() override;
    void SetAdapter(ITvAdapter* adapter) override;
    void OnBranchChanged(HSTREEITEM) override { rowsBelow_.clear(); }
    void OnBranchExpandedChanged(HSTREEITEM, bool, bool) override { rowsBelow_.clear(); }
    long long GetTotalHeight() override;
    int GetTotalWidth() override { return widest_; }
    long long Item2Position(HSTREEITEM item) override;
    HSTREEITEM Position2Item(long long pos) override;
    int GetScrollLineSize() override { return height_; }
    void SetItemWidth(HSTREEITEM, int width) override { widest_ = std::max(widest_, width); }
    int GetItemWidth(HSTREEITEM) override { return widest_; }
    void SetItemHeight(HSTREEITEM, int height) override;
    int GetItemHeight(HSTREEITEM) override { return height_; }
    int GetItemIndent(HSTREEITEM item) override;
    void SetIndent(int indent) override { indent_ = indent; }

protected:
    ~STreeViewItemLocator() override = default;

private:
    long long RowsBelow(HSTREEITEM item);  // visible rows under an item, without itself
    long refs_ = 1;
    ITvAdapter* adapter_ = nullptr;
    int height_, indent_, widest_ = 0;
    std::unordered_map<HSTREEITEM, long long> rowsBelow_;
};

class STreeView : public SPanel, protected ITvDataSetObserver, protected IItemContainer {
    SOUI_CLASS_NAME(SPanel, L"treeview")
public:
    STreeView();
    ~STreeView() override;
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool CreateChildren(const pugi::xml_node& node) override;

    // Attaches an adapter (the view holds a reference; null detaches).
    void SetAdapter(ITvAdapter* adapter);
    ITvAdapter* GetAdapter() const { return adapter_; }
    // Replaces the row locator (the view takes a reference of its own).
    void SetItemLocator(ITreeViewItemLocator* locator);
    ITreeViewItemLocator* GetItemLocator() const { return locator_; }
    // Selects an item (0 none) and redraws the rows concerned.
    void SetSel(HSTREEITEM item);
    HSTREEITEM GetSel() const { return sel_; }
    // Expands the item's collapsed ancestors and scrolls its row into view.
    void EnsureVisible(HSTREEITEM item);
    SItemPanel* GetItemPanel(HSTREEITEM item) const;
    int GetVisibleItemCount() const { return static_cast<int>(visible_.size()); }
    HSTREEITEM GetFirstVisibleItem() const;
    pugi::xml_node GetTemplate() { return template_.first_child(); }

    bool OnScroll(bool vertical, UINT code, int pos) override;
    int GetScrollLineSize(bool vertical) override;
    CRect GetFocusRect() const override;
    // The focus frame goes round the selected row, or the first one in view while none is selected.
    void DrawFocus(IRenderTarget* rt) override;

protected:
    void OnRelayout() override;
    void OnKeyDown(UINT key, UINT, UINT) override;
    void OnScaleChanged(int scale) override;
    // ITvDataSetObserver
    void onBranchChanged(HSTREEITEM branch) override;
    void onBranchInvalidated(HSTREEITEM branch) override;
    void onBranchExpandedChanged(HSTREEITEM branch, bool expandedOld, bool expandedNew) override;
    void onItemDeleting(HSTREEITEM item) override;
    // IItemContainer
    void OnItemPress(SItemPanel* item) override;

    void UpdateScrollBar();
    void UpdateVisibleItems(bool rebindAll);

private:
    static HSTREEITEM ItemOf(const SItemPanel* p) { return static_cast<HSTREEITEM>(p->GetItemIndex()); }
    // True when `item` is `ancestor` or lies below it.
    bool IsUnder(HSTREEITEM item, HSTREEITEM ancestor);
    SItemPanel* TakePanel(int viewType);
    void DropAllPanels();
    bool OnPanelDblClick(EventArgs* e);
    // The row the keys act on: the selected one, else the first in view; null when none is shown.
    SItemPanel* GetFocusRow() const;
    // The locator's row height and indent: the view's `itemHeight` and `indent` at its scale.
    void ApplyRowGeometry();
    ITvAdapter* adapter_ = nullptr;
    ITreeViewItemLocator* locator_ = nullptr;
    pugi::xml_document template_;
    SLayoutSize itemHeight_{24, SLayoutSize::dp}, indent_{16, SLayoutSize::dp};
    std::vector<SItemPanel*> visible_;
    std::vector<std::vector<SItemPanel*>> recycle_;
    HSTREEITEM sel_ = 0;
    bool wantTab_ = false;
    bool inUpdate_ = false;
};

}  // namespace SOUI
