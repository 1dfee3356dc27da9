// The program's combo box ("comboboxEx"): the toolkit's combo base with the program's list box as its
// drop-down. It shows the chosen row's icon left of its text and shortens the text at the end or in the
// middle, draws a placeholder in its own colour while nothing is chosen, lets the text rectangle be
// shifted and narrowed, sizes the drop-down to the list's content within a minimum and a maximum width
// and moves it by offsets, and opens a list as tall as its rows unless `dropHeight` says otherwise.
// A choice made in the open list is offered first with "on_combobox_sel_changing" (old and new row),
// which a handler can refuse, and then reported once with "on_combobox_sel_change".
#pragma once

#include "app/ui/controls/SListBoxEx.h"
#include "soui/controls/SComboBox.h"

namespace SOUI {

class IProgramToolTip;

enum : int { EVT_CB_SELCHANGING = EVT_EXTERNAL_BEGIN + 1010 };  // "on_combobox_sel_changing"

struct EventCBSelChanging : EventArgs {
    EventCBSelChanging(SWindow* s, int oldSel, int newSel)
        : EventArgs(EVT_CB_SELCHANGING, s), nOldSel(oldSel), nNewSel(newSel) {}
    int nOldSel;
    int nNewSel;
    bool bCancel = false;  // set by a handler: the choice is refused and the old row stays chosen
};

// The combo's pop-up with the program's own tooltip window, in which the list shows a row's full text.
class SDropDownWndEx_ComboBox : public SDropDownWnd {
public:
    explicit SDropDownWndEx_ComboBox(ISDropDownOwner* owner) : SDropDownWnd(owner) {}
    ~SDropDownWndEx_ComboBox() override;
    // Replaces the tooltip the application's factory gave the window by the program's own (when the
    // program has said how to make one: SetProgramToolTipMaker).
    void InstallOwnTooltip();
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void DropOwnTooltip();
    IProgramToolTip* ownTip_ = nullptr;
};

class SComboBoxEx : public SComboBase {
    SOUI_CLASS_NAME(SComboBase, L"comboboxEx")
public:
    SComboBoxEx();
    ~SComboBoxEx() override;
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;

    int GetCurSel() const override;
    int GetCount() const override;
    bool SetCurSel(int index) override;
    SStringW GetLBText(int index, bool raw = false) const override;
    std::uintptr_t GetItemData(int index) const;
    bool SetItemData(int index, std::uintptr_t data);
    int InsertItem(int position, const SStringW& text, int image, std::uintptr_t data);
    int InsertItemWithIcon(int position, const SStringW& text, const IBitmapPtr& icon, std::uintptr_t data);
    void SetPlaceholderText(const SStringW& text);
    const SStringW& GetPlaceholderText() const { return placeholder_; }
    bool DeleteString(int index);
    void ResetContent();
    SListBoxEx* GetListBox() const { return list_; }

    CRect GetTextRect() const override;
    CRect GetIconRect() const;
    // The text the closed combo shows (the chosen row's or the placeholder), shortened as it is drawn.
    SStringW GetShownText() const;
    bool CalcPopupRect(int height, CRect& rect) override;
    int GetListBoxHeight() override;

    void OnCreateDropDown(SDropDownWnd* dropDown) override;
    void OnDestroyDropDown(SDropDownWnd* dropDown) override;

protected:
    bool CreateListBox(const pugi::xml_node& node) override;
    SDropDownWnd* CreateDropDownWnd() override;
    SWindow* GetDropDownList() const override { return list_; }
    void SetListSel(int index) override;
    void OnPaint(IRenderTarget* rt) override;
    void OnScaleChanged(int scale) override;
    void OnLanguageChanged() override;

private:
    bool OnListEvent(EventArgs& e);
    // Offers a choice to the subscribers; false when one refused it.
    bool OfferChange(int oldSel, int newSel);
    bool TextFitted() const;
    bool ShowsPlaceholder() const;

    bool cusToolTip_ = true;
    SListBoxEx* list_ = nullptr;  // owned; lives in the pop-up while it is open
    SLayoutSize dropOffsetX_, dropOffsetY_;
    SLayoutSize dropMinWidth_{-1, SLayoutSize::px}, dropMaxWidth_{-1, SLayoutSize::px};
    bool wrapContent_ = false;
    SLayoutSize textX_, textY_, spacing_;
    SStringW dottedMode_ = L"right";
    SStringW placeholder_;
    COLORREF placeholderColor_ = 0xFF000000;
};

}  // namespace SOUI
