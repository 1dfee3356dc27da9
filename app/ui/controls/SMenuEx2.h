// The program's own pop-up menu: a borderless top-most host window whose content is a root
// ("menuRoot2") holding items ("menuItem2") and separators ("sep2"), built from an XML resource or item
// by item, and run in a modal loop that ends by sending the chosen command to the owner as WM_COMMAND
// (0 when the menu was closed without a choice). Items with item children open sub-menus, after the
// pointer rests on them or from the keyboard; check and radio marks, icons and hot keys are drawn and
// handled by the items. Menus stay on the monitor they open on.
#pragma once

#include <memory>
#include <vector>

#include "soui/SHostWnd.h"

namespace SOUI {

class SMenuEx2;
class SMenuExItem2;

// Flags of InsertMenu, GetMenuItem, CheckMenuItem and DeleteMenu.
enum : UINT {
    MENU2_CHECKED = 0x8,
    MENU2_POPUP = 0x10,
    MENU2_BYPOSITION = 0x400,
    MENU2_SEPARATOR = 0x800,
};
// Sent to the owner for every event raised inside a menu by something other than an item (lParam: the
// event).
constexpr UINT UM_MENUEVENT = 11226;

// The running menu: one while any menu of the family runs, shared by nested runs.
struct SMenuExRunData {
    int refs = 1;
    std::vector<SMenuEx2*> openMenus;  // shown menus, the most recently shown last
    bool exit = false;
    int command = -1;  // -1 until the run ends; 0 when closed without a choice
    HWND owner = nullptr;
    int scale = 100;
    HWND lastMouseWnd = nullptr;  // the menu window the pointer was last over
};

class SMenuExRoot2 : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"menuRoot2")
public:
    explicit SMenuExRoot2(SMenuEx2* menu = nullptr) : menu_(menu) {}

    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool InitFromXml(const pugi::xml_node& node) override;
    bool CreateChildren(const pugi::xml_node& node) override;
    CSize GetDesiredSize(int widthHint, int heightHint) override;

    SMenuEx2* GetMenu() const { return menu_; }
    // Takes over another root's item alignment, skins, sizes and style (a sub-menu built by code).
    void CopyLook(const SMenuExRoot2& from);

    ISkinObjPtr ItemSkin() const { return itemSkin_; }
    ISkinObjPtr CheckSkin() const { return checkSkin_; }
    ISkinObjPtr SepSkin() const { return sepSkin_; }
    ISkinObjPtr ArrowSkin() const { return arrowSkin_; }
    ISkinObjPtr IconSkin() const { return iconSkin_; }
    const SStringW& ItemSkinName() const { return itemSkinName_; }
    const SStringW& SepSkinName() const { return sepSkinName_; }
    const SStringW& ItemAlign() const { return itemAlign_; }
    int ItemHeight() const { return itemHeight_.ToPixel(GetScale()); }
    int IconBarWidth() const { return iconBarWidth_.ToPixel(GetScale()); }
    int TextOffset() const { return textOffset_.ToPixel(GetScale()); }
    int MinWidth() const { return minWidth_.ToPixel(GetScale()); }
    CPoint IconPos() const;  // y -1000 (in pixels) centres the icon vertically
    CPoint SubMenuOffset() const;
    int GetContextHelpId() const { return contextHelpId_; }
    void SetContextHelpId(int id) { contextHelpId_ = id; }
    // "colorTextDisable" of the root: the text colour of disabled items (CR_INVALID when not given).
    COLORREF DisabledTextColor() const { return disabledText_; }

protected:
    void OnRelayout() override;
    void OnScaleChanged(int scale) override;

private:
    void FetchSkins();

    SMenuEx2* menu_;
    SStringW itemAlign_ = L"left";
    SStringW itemSkinName_ = L"_skin.sys.menu.skin", checkSkinName_ = L"_skin.sys.menu.check",
             sepSkinName_ = L"_skin.sys.menu.sep", arrowSkinName_ = L"_skin.sys.menu.arrow", iconSkinName_;
    ISkinObjPtr itemSkin_, checkSkin_, sepSkin_, arrowSkin_, iconSkin_;
    SLayoutSize itemHeight_{26, SLayoutSize::dp}, iconBarWidth_{24, SLayoutSize::dp},
        textOffset_{0, SLayoutSize::px}, minWidth_{100, SLayoutSize::dp};
    SLayoutSize iconPos_[2] = {{0, SLayoutSize::px}, {0, SLayoutSize::px}};
    SLayoutSize subMenuOffset_[2] = {{0, SLayoutSize::px}, {0, SLayoutSize::px}};
    int contextHelpId_ = 0;
    COLORREF disabledText_ = CR_INVALID;
    std::vector<std::pair<SStringW, SStringW>> styleAttrs_;
};

class SMenuExItem2 : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"menuItem2")
public:
    explicit SMenuExItem2(SMenuExRoot2* root = nullptr);
    ~SMenuExItem2() override;

    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool CreateChildren(const pugi::xml_node& node) override;
    CSize GetDesiredSize(int widthHint, int heightHint) override;

    SMenuEx2* GetSubMenu() const { return subMenu_.get(); }
    void SetSubMenu(std::unique_ptr<SMenuEx2> sub);
    SMenuExRoot2* GetMenuRoot() const { return root_; }
    bool IsCheckMark() const { return check_; }
    bool IsRadio() const { return radio_; }
    int GetIcon() const { return icon_; }
    wchar_t GetHotKey() const { return hotKey_; }
    // An icon drawn instead of the root's icon skin when "autoIcon" is set; the item keeps a copy.
    void SetIconHandle(const IBitmap* icon);
    // The position among the root's children.
    int GetPosition() const;

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnLButtonDown(UINT flags, CPoint pt) override;
    void OnLButtonUp(UINT flags, CPoint pt) override;
    virtual bool IsSeparator() const { return false; }
    int ArrowWidth() const;

    SMenuExRoot2* root_;
    int icon_ = -1;
    bool check_ = false, radio_ = false, autoIcon_ = false, ownDisabledText_ = false;
    wchar_t hotKey_ = 0;
    SLayoutSize textX_{0, SLayoutSize::px};
    std::unique_ptr<IBitmap> iconHandle_;
    std::unique_ptr<SMenuEx2> subMenu_;
};

class SMenuExSep2 : public SMenuExItem2 {
    SOUI_CLASS_NAME(SMenuExItem2, L"sep2")
public:
    explicit SMenuExSep2(SMenuExRoot2* root = nullptr);
    CSize GetDesiredSize(int widthHint, int heightHint) override;

protected:
    void OnPaint(IRenderTarget* rt) override;
    bool IsSeparator() const override { return true; }
};

class SMenuEx2 : public SHostWnd {
public:
    static constexpr win::UINT_PTR kSubMenuTimer = 100;
    static constexpr UINT kSubMenuDelayMs = 500;

    SMenuEx2();
    explicit SMenuEx2(SMenuExItem2* parentItem);
    ~SMenuEx2() override;

    // "TYPE:NAME", or a bare name of type "SMenuEx2". False when missing, of another root, or built already.
    bool LoadMenu(const SStringW& resId);
    // Builds the window and root from a "menuRoot2" or "menuItem2" element; false when built already.
    bool LoadMenu(const pugi::xml_node& node, HWND parent);

    bool InsertMenu(UINT flags, int id, const SStringW& text);
    bool DeleteMenu(int posOrId, UINT flags);
    SMenuExItem2* GetMenuItem(int posOrId, UINT flags) const;
    SMenuEx2* GetSubMenu(SMenuExItem2* item) const { return item ? item->GetSubMenu() : nullptr; }
    bool CheckMenuItem(int posOrId, UINT flags);
    bool CheckMenuRadioItem(int first, int last, int chosen, UINT flags);
    int GetContextHelpId() const;
    void SetContextHelpId(int id);

    // Shows the menu with its top-left corner at the screen point and runs until a choice or a dismissal;
    // the command then goes to the owner as WM_COMMAND. -1 when the menu was never built, else 1.
    int TrackPopupMenu(UINT flags, int x, int y, HWND owner, int scale = 100);
    // Ends the running menu with `id` (0: no choice).
    static void EndMenu(int id);

    SMenuExRoot2* GetMenuRoot() const { return menuRoot_; }
    SMenuExItem2* GetParentItem() const { return parentItem_; }
    SMenuExItem2* GetCurrentItem() const { return current_; }
    bool IsMenuShown() const;
    // The running menu's data (null when none runs) and its scale (100 when none runs).
    static SMenuExRunData* RunData();
    static int RunScale();
    // The screen rectangle a menu of (cx, cy) opening at (x, y) gets on a monitor; a sub-menu opens
    // beside its parent menu, whose left edge and sub-menu offset are given.
    static CRect PlaceMenu(const CRect& monitor, int x, int y, int cx, int cy, bool subMenu, int parentLeft,
                           CPoint offset);

    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    bool OnEvent(EventArgs* e) override;
    SStringW GetTranslatorContext() override;

    void ShowMenu(int x, int y);
    void HideMenu(bool keepParentItem);
    void PopupSubMenu(SMenuExItem2* item, bool selectFirst);
    bool OnMenuKeyDown(UINT key);

private:
    bool CreateMenuWindow(HWND parent, const SStringW& trCtx);
    void RunMenu(HWND topLevel);
    void SetCurrent(SMenuExItem2* item);
    SMenuExItem2* OpenSubMenuItem() const;  // the item whose sub-menu is shown, or null
    SMenuEx2* TopMenu();
    HWND Owner() const;
    void TellOwner(int position);

    SMenuExItem2* parentItem_ = nullptr;
    SMenuExItem2* current_ = nullptr;
    SMenuExItem2* waiting_ = nullptr;
    SMenuExRoot2* menuRoot_ = nullptr;
    bool initialised_ = false;
    HWND parentHwnd_ = nullptr;
};

}  // namespace SOUI
