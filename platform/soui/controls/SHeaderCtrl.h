// A column header ("header"): items side by side from the client's left edge, each with a width, a
// text, user data, a sort flag, its order (the column it stands for) and a visible flag. Dragging a
// divider resizes the item on its left (unless `fixWidth`), dragging an item moves it (when
// `itemSwapEnable`), and a click on an item raises the header-click event (when `sortHeader`).
#pragma once

#include <vector>

#include "soui/SWindow.h"

namespace SOUI {

enum : int {
    EVT_HEADER_CLICK = 18000,
    EVT_HEADER_ITEMCHANGING = 18001,
    EVT_HEADER_ITEMCHANGED = 18002,
    EVT_HEADER_ITEMSWAP = 18003,
    EVT_HEADER_RELAYOUT = 18004,
};
struct EventHeaderClick : EventArgs {
    EventHeaderClick(SWindow* s, int item) : EventArgs(EVT_HEADER_CLICK, s), iItem(item) {}
    int iItem;
};
struct EventHeaderItemChanging : EventArgs {
    EventHeaderItemChanging(SWindow* s, int item, int width)
        : EventArgs(EVT_HEADER_ITEMCHANGING, s), iItem(item), nWidth(width) {}
    int iItem, nWidth;
};
struct EventHeaderItemChanged : EventArgs {
    EventHeaderItemChanged(SWindow* s, int item, int width)
        : EventArgs(EVT_HEADER_ITEMCHANGED, s), iItem(item), nWidth(width) {}
    int iItem, nWidth;
};
struct EventHeaderItemSwap : EventArgs {
    EventHeaderItemSwap(SWindow* s, int oldIndex, int newIndex)
        : EventArgs(EVT_HEADER_ITEMSWAP, s), iOldIndex(oldIndex), iNewIndex(newIndex) {}
    int iOldIndex, iNewIndex;
};
struct EventHeaderRelayout : EventArgs {
    EventHeaderRelayout(SWindow* s, const CRect& rc) : EventArgs(EVT_HEADER_RELAYOUT, s), rcWnd(rc) {}
    CRect rcWnd;
};

// Sort flags of an item: none, ascending, descending (the sort skin's states 0 and 1).
enum : UINT { ST_NULL = 0, ST_UP = 1, ST_DOWN = 2 };

// Which fields of an item record are valid.
enum : UINT {
    SHDI_WIDTH = 0x01,
    SHDI_TEXT = 0x02,
    SHDI_SORTFLAG = 0x04,
    SHDI_LPARAM = 0x08,
    SHDI_ORDER = 0x10,
    SHDI_VISIBLE = 0x20,
    SHDI_STATE = 0x40,
    SHDI_ALL = 0x7F,
};
struct SHDITEM {
    UINT mask = SHDI_ALL;
    SLayoutSize cx{50, SLayoutSize::dp};
    SStringW text;
    std::uintptr_t lParam = 0;
    UINT sortFlag = ST_NULL;
    int iOrder = 0;
    bool bVisible = true;
    unsigned state = 0;
};

class SHeaderCtrl : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"header")
public:
    SHeaderCtrl();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    // Reads "items"/"item" (`width`, `userData`, `sortFlag`, `visible`, the text); other children
    // become child windows.
    bool CreateChildren(const pugi::xml_node& node) override;

    // Inserts an item before `index` (-1 or past the end: last); its order is its column, and later
    // columns move up one. Returns the item's index.
    int InsertItem(int index, const SStringW& text, SLayoutSize width, UINT sortFlag = ST_NULL,
                   std::uintptr_t data = 0, bool visible = true);
    bool DeleteItem(int index);
    void DeleteAllItems();
    int GetItemCount() const { return static_cast<int>(items_.size()); }
    bool GetItem(int index, SHDITEM* item) const;
    // Changes the fields of `item.mask`.
    bool SetItem(int index, const SHDITEM& item);
    bool SetItemVisible(int index, bool visible);
    bool IsItemVisible(int index) const;
    bool SetItemWidth(int index, int width);  // pixels
    int GetItemWidth(int index) const;        // pixels at the header's scale; 0 for a hidden item
    bool SetItemSort(int index, UINT sortFlag);
    // Items side by side from the client's left edge in index order; hidden items take no room.
    CRect GetItemRect(int index) const;
    int GetTotalWidth() const;
    // The index of the item holding the column `order`, -1 none.
    int OrderToIndex(int order) const;
    // The item under `pt`, -1 none; `divider` tells whether `pt` is on the item's right divider.
    int HitTest(CPoint pt, bool* divider = nullptr) const;
    bool IsDividerDragging() const { return resizing_ >= 0; }
    bool IsItemDragging() const { return dragging_; }
    // The column-resize cursor over a divider that can be dragged, and while one is dragged.
    SStringW GetCursorAt(CPoint pt) const override;

protected:
    void OnPaint(IRenderTarget* rt) override;
    // Draws one item in its rectangle (skin by state, text, sort mark).
    virtual void DrawItem(IRenderTarget* rt, const CRect& rc, int index);
    void OnLButtonDown(UINT flags, CPoint pt) override;
    void OnLButtonUp(UINT flags, CPoint pt) override;
    void OnLButtonDblClk(UINT flags, CPoint pt) override { OnLButtonDown(flags, pt); }
    void OnMouseMove(UINT flags, CPoint pt) override;
    void OnMouseLeave() override;
    void OnRelayout() override;
    int HotItem() const { return hot_; }          // under the pointer, -1 none
    int PressedItem() const { return pressed_; }  // pressed, -1 none
    // An item's width, visibility or fields were changed through the calls above.
    virtual void OnItemsChanged() {}
    // Where a dragged item would go for the pointer at `x`: the index it would take.
    int DropIndexAt(int x) const;

    std::vector<SHDITEM> items_;
    SStringW itemSkin_ = L"_skin.sys.header", sortSkin_;
    bool sortHeader_ = true, fixWidth_ = false, itemSwapEnable_ = true;

private:
    void SetHot(int index);
    int hot_ = -1, pressed_ = -1;
    int resizing_ = -1, resizeStartWidth_ = 0;
    bool dragging_ = false;
    int dropIndex_ = -1;
    CPoint pressPt_;
    CRect lastRect_;
};

}  // namespace SOUI
