// The program's list box ("listboxEx"): the drop-down list of the program's combo box. Beside the
// toolkit list box it shows one of four kinds of image per row (a state of the icon skin, a check mark,
// a radio mark or an icon of the row's own), keeps inner padding in every row and a gap between rows,
// aligns and shortens texts as its style says (at the end or in the middle), colours the hot row's text,
// clips the rows to its rounded corners, shows the hovered row's text as its tooltip (shown where the row
// cuts it) and tells how large it wants to be. A choice made with the mouse or keys is offered first
// ("on_listbox_sel_changing") and may be refused.
#pragma once

#include <functional>

#include "soui/controls/SListBox.h"

namespace SOUI {

enum : int { EVT_LB_SELCHANGING = 12000 };
// A row is about to be chosen by the user; a handler that sets bCancel keeps the old selection.
struct EventLBSelChanging : EventArgs {
    EventLBSelChanging(SWindow* s, int oldSel, int newSel)
        : EventArgs(EVT_LB_SELCHANGING, s), nOldSel(oldSel), nNewSel(newSel) {}
    int nOldSel, nNewSel;
    bool bCancel = false;
};

enum ListImageType : int {
    kListImageIcon = 0,
    kListImageCheck = 1,
    kListImageRadio = 2,
    kListImageAutoIcon = 3
};

class SListBoxEx : public SListBox {
    SOUI_CLASS_NAME(SListBox, L"listboxEx")
public:
    SListBoxEx();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    CSize GetDesiredSize(int widthHint, int heightHint) override;
    bool FireEvent(EventArgs& e) override;

    // A row with its own icon: the list keeps a copy of `icon` and lets it go with the row.
    int InsertString(int index, const SStringW& text, const IBitmapPtr& icon, std::uintptr_t data);
    using SListBox::InsertString;
    IBitmapPtr GetItemIcon(int index) const;
    int GetItemImage(int index) const { return index >= 0 && index < GetCount() ? items_[index].image : -1; }
    const SStringW& GetIconSkinName() const { return iconSkin_; }

    // The rectangle a row is painted in (padding included), in host coordinates.
    CRect GetItemRect(int index) const;
    int GetItemSpacing() const override { return interval_.ToPixel(GetScale()); }
    ListImageType GetImageType() const { return imageType_; }
    // The rectangle a row's text is drawn in.
    CRect GetItemTextRect(int index) const;
    // The row's text as it is drawn: shortened to its text rectangle when the style asks for it.
    SStringW GetDisplayText(int index) const;
    // Selects a row as the user's choice: offered first with "on_listbox_sel_changing", then selected
    // with the toolkit's change event. False when refused or out of range.
    bool ChooseItem(int index);

    // Events of the list go to this function first while it is set; true consumes the event.
    void SetEventInterceptor(std::function<bool(EventArgs&)> f) { interceptor_ = std::move(f); }

protected:
    void OnPaint(IRenderTarget* rt) override;
    void DrawItem(IRenderTarget* rt, const CRect& rc, int index) override;
    void OnLButtonDown(UINT flags, CPoint pt) override;
    void OnLButtonUp(UINT flags, CPoint pt) override;
    void OnMouseMove(UINT flags, CPoint pt) override;
    void OnKeyDown(UINT key, UINT, UINT) override;
    CRect GetItemsRect() const override;

private:
    ISkinObjPtr Skin(const SStringW& name) const;
    ISkinObjPtr ImageSkin() const;  // the skin of the image type (none for own icons)
    UINT TextFormat() const;

    ListImageType imageType_ = kListImageIcon;
    SStringW checkSkin_, radioSkin_;
    SLayoutSize itemPadding_[4];
    SLayoutSize interval_{0, SLayoutSize::px};
    SLayoutSize iconSize_[2];
    SStringW dottedMode_ = L"right";
    COLORREF colorHoverText_ = CR_INVALID;
    int refusedAtPress_ = -1;
    std::function<bool(EventArgs&)> interceptor_;
};

}  // namespace SOUI
