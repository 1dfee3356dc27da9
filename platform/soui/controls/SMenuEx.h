// Pop-up menus drawn by the toolkit ("menuRoot" documents with "menuItem" and "sep" elements; an item
// with item children is a sub-menu). Each open level is a real pop-up window that takes no focus.
// TrackPopupMenu runs a nested loop until an item is chosen or the menu is dismissed: a click outside
// every level, Esc at the top level, or the application losing the focus.
#pragma once

#include <QImage>
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "soui/SUtil.h"
#include "win/Types.h"

namespace SOUI {

// TrackPopupMenu flags.
enum : UINT { TPM_LEFTALIGN = 0x0, TPM_RIGHTALIGN = 0x8, TPM_BOTTOMALIGN = 0x20, TPM_RETURNCMD = 0x100 };
// Item flags of InsertMenu, CheckMenuItem and DeleteMenu.
enum : UINT {
    MF_BYCOMMAND = 0x0,
    MF_STRING = 0x0,
    MF_GRAYED = 0x1,
    MF_DISABLED = 0x2,
    MF_CHECKED = 0x8,
    MF_POPUP = 0x10,
    MF_BYPOSITION = 0x400,
    MF_SEPARATOR = 0x800,
};

class SMenuEx {
public:
    SMenuEx();
    ~SMenuEx();
    SMenuEx(const SMenuEx&) = delete;
    SMenuEx& operator=(const SMenuEx&) = delete;

    // A "TYPE:NAME" resource (type SMENUEX when none is given) or a "menuRoot" element.
    bool LoadMenu(const SStringW& resId);
    bool LoadMenu(const pugi::xml_node& root);

    // Inserts before the item at `pos` (by position with MF_BYPOSITION, else before the item with that
    // id); a position past the end appends. MF_POPUP inserts an empty sub-menu (GetSubMenu fills it).
    bool InsertMenu(UINT pos, UINT flags, int id, const SStringW& text);
    bool DeleteMenu(UINT pos, UINT flags);
    bool CheckMenuItem(UINT pos, UINT flags);  // MF_CHECKED in `flags` checks, else unchecks
    bool EnableMenuItem(int id, bool enable);
    int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
    int GetMenuItemID(int pos) const;  // -1 for a sub-menu or a position outside
    SStringW GetMenuItemText(int pos) const;
    SMenuEx* GetSubMenu(int pos);

    // Shows the menu with its top-left corner at the screen point (flipped at the screen's edges) and
    // waits. With TPM_RETURNCMD returns the chosen id (0 when dismissed); otherwise sends WM_COMMAND
    // with the id to `owner` and returns whether an item was chosen.
    int TrackPopupMenu(UINT flags, int x, int y, HWND owner, int scale = 100);
    // Ends the running track with `id` (0: dismissed).
    void EndMenu(int id = 0);
    // The window of the top level while the menu is tracked (null otherwise), and the open levels.
    HWND GetMenuHwnd() const;
    int GetOpenLevels() const;
    // The highlighted position of an open level (-1 none).
    int GetHotItem(int level) const;
    // An open level as it is drawn, and where it sits on the screen (for tools and tests).
    QImage RenderLevel(int level, CRect* screenRect = nullptr) const;

    struct Style {
        int itemHeight = 26, sepHeight = 9, iconMargin = 4, textMargin = 8, minWidth = 120, iconSize = 16;
        int subMenuOffset = -2;
        SStringW font, trCtx, iconSkin;
        COLORREF colorText = RGBA(0x20, 0x21, 0x24, 255), colorTextDisable = RGBA(0x9A, 0xA0, 0xA6, 255);
        // The highlighted item: a light tint of the accent unless the menu names a colour.
        COLORREF colorBkgnd = RGBA(255, 255, 255, 255), colorSelBkgnd = RGBA(0xE8, 0xF0, 0xFE, 255);
        COLORREF colorBorder = RGBA(0xC4, 0xC7, 0xC5, 255);
    };
    struct Item {
        int id = 0;
        SStringW text, accel;
        int icon = -1;
        bool separator = false, checked = false, disabled = false;
        std::unique_ptr<SMenuEx> sub;
    };
    const Style& GetStyle() const { return style_; }
    const std::vector<Item>& Items() const { return items_; }

private:
    class Tracker;
    friend class Tracker;
    void ReadStyle(const pugi::xml_node& root, const Style& base);
    void ReadItems(const pugi::xml_node& root);
    int FindPos(UINT pos, UINT flags) const;
    Item* FindById(int id);

    Style style_;
    std::vector<Item> items_;
    Tracker* tracker_ = nullptr;  // set on the top menu while it is tracked
};

}  // namespace SOUI
