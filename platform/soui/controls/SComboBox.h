// Combo boxes: the base ("combobase") shows the current choice and a drop button and opens a list in
// a pop-up window (SDropDownWnd); "combobox" is the base with a list box as that list. With
// `dropDown` "0" the combo is editable: an edit part shows (and takes) the text.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <memory>

#include "soui/SHostWnd.h"
#include "soui/controls/SListBox.h"
#include "soui/controls/SRichEdit.h"

namespace SOUI {

enum : int {
    EVT_CB_SELCHANGE = 19000,  // "on_combobox_sel_change"
    EVT_CB_DROPDOWN = 19001,   // "on_combobox_dropdown"
};
enum : int { IDC_CB_EDIT = -100, IDC_DROPDOWN_LIST = -200 };

struct EventCBSelChange : EventArgs {
    EventCBSelChange(SWindow* s, int sel) : EventArgs(EVT_CB_SELCHANGE, s), nCurSel(sel) {}
    int nCurSel;
};
struct EventCBDropdown : EventArgs {
    EventCBDropdown(SWindow* s, SDropDownWnd* d) : EventArgs(EVT_CB_DROPDOWN, s), pDropDown(d) {}
    SDropDownWnd* pDropDown;
};

class SComboBase : public SWindow, public ISDropDownOwner {
    SOUI_CLASS_NAME(SWindow, L"combobase")
public:
    SComboBase();
    ~SComboBase() override;
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool InitFromXml(const pugi::xml_node& node) override;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    virtual int GetCurSel() const = 0;
    virtual int GetCount() const = 0;
    virtual bool SetCurSel(int index) = 0;
    virtual SStringW GetLBText(int index, bool raw = false) const = 0;

    // The selected item's text (the edit part's text in an editable combo).
    SStringW GetWindowText(bool raw = false) const override;
    void SetWindowText(const SStringW& text) override;
    void DropDown();
    void CloseUp(int code = win::IDCANCEL);
    bool IsDropped() const { return dropDown_ != nullptr; }
    SDropDownWnd* GetDropDownWnd() const { return dropDown_; }
    SEdit* GetEdit() const { return edit_; }
    bool IsEditable() const { return !dropDownList_; }
    int GetDropHeight() const { return dropHeight_.value < 0 ? -1 : dropHeight_.ToPixel(GetScale()); }

    // ISDropDownOwner.
    SWindow* GetDropDownOwner() override { return this; }
    void OnCreateDropDown(SDropDownWnd* dropDown) override;
    void OnDestroyDropDown(SDropDownWnd* dropDown) override;

    virtual CRect GetTextRect() const;
    virtual CRect GetDropBtnRect() const;

protected:
    // Builds the list from the combo's element (its `liststyle` and `items` children).
    virtual bool CreateListBox(const pugi::xml_node& node) = 0;
    // The drop-down list every combo makes: of class `cls`, or of the class the list style names when it
    // is one (else `makeDefault`'s), white and hot-tracking unless styled, filling the pop-up, owned by
    // the combo at its scale.
    SListBox* MakeDropDownList(const wchar_t* cls, SListBox* (*makeDefault)());
    virtual int GetListBoxHeight() = 0;
    // The pop-up's screen rectangle for a list of `height`: below the combo when the screen has room,
    // else above. True when it opens downwards.
    virtual bool CalcPopupRect(int height, CRect& rect);
    virtual SDropDownWnd* CreateDropDownWnd();
    // The selection changed (by code, keys, wheel or the closing drop-down): updates the edit part,
    // repaints and fires "on_combobox_sel_change".
    virtual void OnSelChanged();
    // The list in the pop-up: what moving the selection there means (no event until it closes).
    virtual SWindow* GetDropDownList() const = 0;
    virtual void SetListSel(int index) = 0;

    void OnPaint(IRenderTarget* rt) override;
    void OnLButtonDown(UINT flags, CPoint pt) override;
    void OnLButtonUp(UINT flags, CPoint pt) override;
    void OnMouseMove(UINT flags, CPoint pt) override;
    void OnMouseLeave() override;
    void OnKeyDown(UINT key, UINT, UINT) override;
    bool TakesInput() const override { return true; }
    bool HoldsTabStops() const override { return false; }  // its edit is part of it
    void OnKillFocus() override;
    void OnRelayout() override;
    // Moves the selection by a key (Up/Down/Home/End/Page); true when the key is one of those.
    bool StepSelection(UINT key);
    bool OnListEvent(EventArgs* e);

    pugi::xml_document styles_;  // copies of `dropdownStyle`, `editstyle` and `liststyle`
    pugi::xml_node dropDownStyle_, editStyle_, listStyle_;
    SLayoutSize dropHeight_{200, SLayoutSize::dp};
    bool dropDownList_ = true, canWheel_ = true, autoFitDropBtn_ = true;
    int initSel_ = -1, animateTime_ = 200;
    SStringW btnSkin_ = L"_skin.sys.dropbtn";
    SEdit* edit_ = nullptr;
    SDropDownWnd* dropDown_ = nullptr;
    std::unique_ptr<SDropDownWnd> dropDownHolder_;
    int selAtDrop_ = -1;
    bool btnHover_ = false, basePaint_ = false, updatingEdit_ = false;
    bool closingPress_ = false;
    QObject guard_;  // ends the timers of the combo with it
};

class SComboBox : public SComboBase {
    SOUI_CLASS_NAME(SComboBase, L"combobox")
public:
    SComboBox();
    ~SComboBox() override;
    int GetCurSel() const override;
    int GetCount() const override;
    bool SetCurSel(int index) override;
    SStringW GetLBText(int index, bool raw = false) const override;
    int InsertItem(int index, const SStringW& text, int image = -1, std::uintptr_t data = 0);
    bool DeleteString(int index);
    void ResetContent();
    std::uintptr_t GetItemData(int index) const;
    SListBox* GetListBox() const { return list_; }

protected:
    bool CreateListBox(const pugi::xml_node& node) override;
    int GetListBoxHeight() override;
    SWindow* GetDropDownList() const override { return list_; }
    void SetListSel(int index) override;
    void OnScaleChanged(int scale) override;

    SListBox* list_ = nullptr;  // owned; lives in the pop-up while it is open
};

}  // namespace SOUI
