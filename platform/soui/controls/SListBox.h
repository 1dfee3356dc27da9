// A list box ("listbox"): rows of text with an optional icon from `iconSkin`, drawn by the box itself
// (DrawItem) rather than by item panels. A click or the arrow, Page and Home/End keys select; the
// wheel and the bar scroll by rows.
#pragma once

#include <algorithm>
#include <vector>

#include "soui/SControls.h"

namespace SOUI {

enum : int { EVT_LB_SELCHANGED = 12001 };
struct EventLBSelChanged : EventArgs {
    EventLBSelChanged(SWindow* s, int oldSel, int newSel)
        : EventArgs(EVT_LB_SELCHANGED, s), nOldSel(oldSel), nNewSel(newSel) {}
    int nOldSel, nNewSel;
};

class SListBox : public SPanel {
    SOUI_CLASS_NAME(SPanel, L"listbox")
public:
    SListBox();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool CreateChildren(const pugi::xml_node& node) override;  // "items"/"item" children

    int InsertString(int index, const SStringW& text, int image = -1, std::uintptr_t data = 0);
    bool DeleteString(int index);
    void DeleteAll();
    int GetCount() const { return static_cast<int>(items_.size()); }
    int GetCurSel() const { return sel_; }
    // Selects a row (-1 none); the selection event only when `notify`.
    bool SetCurSel(int index, bool notify = false);
    SStringW GetText(int index, bool raw = false) const;
    std::uintptr_t GetItemData(int index) const;
    bool SetItemData(int index, std::uintptr_t data);
    int GetTopIndex() const;
    int GetItemHeight() const { return itemHeight_.ToPixel(GetScale()); }
    int GetHotIndex() const { return hot_; }
    void EnsureVisible(int index);
    int HitTest(CPoint pt) const;  // -1 outside the rows
    int GetScrollLineSize(bool vertical) override;
    // Vertical gap between two rows in pixels; rows follow each other every item height plus this.
    virtual int GetItemSpacing() const { return 0; }

protected:
    void OnPaint(IRenderTarget* rt) override;
    virtual void DrawItem(IRenderTarget* rt, const CRect& rc, int index);
    void OnLButtonDown(UINT flags, CPoint pt) override;
    void OnMouseMove(UINT flags, CPoint pt) override;
    void OnMouseLeave() override;
    void OnKeyDown(UINT key, UINT, UINT) override;
    void OnRelayout() override;
    void RedrawItem(int index);
    void UpdateScrollBar();
    // Where the rows lie: the client rectangle, unless a list keeps an inner margin round them.
    virtual CRect GetItemsRect() const { return GetClientRect(); }
    int GetItemPitch() const { return std::max(1, GetItemHeight() + GetItemSpacing()); }

    struct Item {
        SStringW text;
        int image = -1;
        std::uintptr_t data = 0;
        IBitmapPtr icon;  // an icon of the row's own (null: none)
    };
    std::vector<Item> items_;
    int sel_ = -1, hot_ = -1;
    SLayoutSize itemHeight_{20, SLayoutSize::dp};
    SStringW itemSkin_, iconSkin_;
    COLORREF colorBkgnd_[2] = {CR_INVALID, CR_INVALID};
    COLORREF colorSelBkgnd_, colorHotBkgnd_ = RGBA(0xF1, 0xF3, 0xF4, 255);  // selected: a tint of the accent
    COLORREF colorText_ = CR_INVALID, colorSelText_ = CR_INVALID;
    SLayoutSize iconX_{4, SLayoutSize::dp}, iconY_{-1, SLayoutSize::dp};
    SLayoutSize textX_{-1, SLayoutSize::dp}, textY_{-1, SLayoutSize::dp};
    bool hotTrack_ = false;
};

}  // namespace SOUI
