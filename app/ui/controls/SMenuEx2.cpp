/*
 * Builds popup menus from XML or by calls and runs them in a message loop of their own. A menu is
 * a host window with one root that stacks the items and holds their shared look; an item may own a
 * further menu, so a tree of sub-menus lives and dies with its items. TrackPopupMenu sets up the
 * shared run data, shows the menu and stays in RunMenu until EndMenu raises the exit flag or
 * another window comes to the front, then sends the choice to the owner as WM_COMMAND. Clicks,
 * hovering and keys meet in OnEvent and OnMenuKeyDown, which open sub-menus or call EndMenu. A
 * menu needs its window, made by loading, before it can be tracked.
 */
#include "app/ui/controls/SMenuEx2.h"

#include <algorithm>
#include <cwctype>

#include "win/MessageLoop.h"
#include "win/Monitor.h"
#include "win/Window.h"

namespace SOUI {

using namespace win;

namespace {

// Made by the outermost TrackPopupMenu and deleted when its count of users drops to zero, so code
// that can run outside a menu loop has to cope with null.
SMenuExRunData* g_run = nullptr;  // the running menu (UI thread)

// "x" or "x,y" into two layout sizes; `single` decides what a single value gives y. False for more parts.
bool ParsePair(const SStringW& value, SLayoutSize out[2], bool singleSetsY) {
    std::vector<SStringW> parts = Split(value, L',');
    if (parts.empty() || parts.size() > 2) return false;
    out[0] = SLayoutSize::Parse(Trim(parts[0]));
    // For iconPos "4" gives x 4 and y -1000, the mark that OnPaint reads as "centre vertically";
    // for subMenuOffset "4" gives 4 and 4. Two values are taken as they stand.
    if (parts.size() == 2)
        out[1] = SLayoutSize::Parse(Trim(parts[1]));
    else
        out[1] = singleSetsY ? out[0] : SLayoutSize(-1000, SLayoutSize::px);
    return true;
}

CRect MonitorRectAt(int x, int y) {
    MONITORINFO mi;
    // When the monitor can't be queried, a square of 32768 pixels stands in, so that placing a
    // menu still has bounds to work with.
    if (!GetMonitorInfoW(MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTOPRIMARY), &mi))
        return CRect(0, 0, 1 << 15, 1 << 15);
    return mi.rcMonitor;
}

bool IsMenuWindow(HWND h) {
    if (!g_run) return false;
    for (SMenuEx2* m : g_run->openMenus)
        if (m->GetHwnd() == h) return true;
    return false;
}

SMenuEx2* OpenMenuOf(HWND h) {
    if (!g_run) return nullptr;
    for (SMenuEx2* m : g_run->openMenus)
        if (m->GetHwnd() == h) return m;
    return nullptr;
}

}  // namespace

// ---- root ----

int SMenuExRoot2::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    const SStringW n = ToLower(name);
    if (n == L"itemalign")
        itemAlign_ = value;
    else if (n == L"itemskin")
        itemSkinName_ = value;
    else if (n == L"checkskin")
        checkSkinName_ = value;
    else if (n == L"sepskin")
        sepSkinName_ = value;
    else if (n == L"arrowskin")
        arrowSkinName_ = value;
    else if (n == L"iconskin")
        iconSkinName_ = value;
    else if (n == L"itemheight")
        itemHeight_ = SLayoutSize::Parse(value);
    else if (n == L"iconbarwidth")
        iconBarWidth_ = SLayoutSize::Parse(value);
    else if (n == L"textoffset")
        textOffset_ = SLayoutSize::Parse(value);
    else if (n == L"minwidth")
        minWidth_ = SLayoutSize::Parse(value);
    else if (n == L"iconpos")
        return ParsePair(value, iconPos_, false) ? S_OK : E_FAIL;
    else if (n == L"submenuoffset")
        return ParsePair(value, subMenuOffset_, true) ? S_OK : E_FAIL;
    else if (n == L"contexthelpid")
        contextHelpId_ = ParseInt(value);
    else {
        // The colour is noted here for items that have none of their own, and the attribute still
        // goes on to the base class below.
        if (n == L"colortextdisable") ParseColor(value, &disabledText_);
        // The style a sub-menu made by code takes over.
        for (const wchar_t* kept :
             {L"class", L"font", L"colortext", L"colorbkgnd", L"skin", L"ncskin", L"margin", L"padding"})
            if (n == kept) styleAttrs_.emplace_back(name, value);
        return SWindow::SetAttribute(name, value, loading);
    }
    // Any of the skin names handled above makes the skins be looked up again. A plain "skin" has
    // already left through the base class, and the length test keeps the subtraction from wrapping
    // on short names.
    if (n.size() > 4 && n.compare(n.size() - 4, 4, L"skin") == 0) FetchSkins();
    return S_OK;
}

bool SMenuExRoot2::InitFromXml(const pugi::xml_node& node) {
    FetchSkins();
    bool ok = SWindow::InitFromXml(node);
    // The root keeps no text of its own, whatever the node held.
    SWindow::SetWindowText(SStringW());
    return ok;
}

bool SMenuExRoot2::CreateChildren(const pugi::xml_node& node) {
    auto& app = SApplication::getSingleton();
    for (pugi::xml_node c : node.children()) {
        if (c.type() != pugi::node_element) continue;
        const std::string_view tag = c.name();
        // Items and separators get this root passed in, since they read their look from it; other
        // tags are made by the application's window factory, and a tag it can't make is skipped.
        SWindow* child = nullptr;
        if (tag == "menuItem2")
            child = new SMenuExItem2(this);
        else if (tag == "sep2")
            child = new SMenuExSep2(this);
        else
            child = app.CreateWindowByName(Utf8ToW(c.name()));
        if (!child) continue;
        // Inserted before it is initialised, so that the child already has its parent while its
        // attributes and its own children are read.
        InsertChild(child);
        child->InitFromXml(c);
    }
    return true;
}

void SMenuExRoot2::CopyLook(const SMenuExRoot2& from) {
    itemAlign_ = from.itemAlign_;
    itemSkinName_ = from.itemSkinName_;
    checkSkinName_ = from.checkSkinName_;
    sepSkinName_ = from.sepSkinName_;
    arrowSkinName_ = from.arrowSkinName_;
    iconSkinName_ = from.iconSkinName_;
    itemHeight_ = from.itemHeight_;
    iconBarWidth_ = from.iconBarWidth_;
    textOffset_ = from.textOffset_;
    minWidth_ = from.minWidth_;
    iconPos_[0] = from.iconPos_[0], iconPos_[1] = from.iconPos_[1];
    subMenuOffset_[0] = from.subMenuOffset_[0], subMenuOffset_[1] = from.subMenuOffset_[1];
    // The style: class, font, colours, margins and padding as the other root has them.
    for (const auto& [name, value] : from.styleAttrs_) SetAttribute(name, value, false);
    FetchSkins();
}

void SMenuExRoot2::FetchSkins() {
    auto& app = SApplication::getSingleton();
    const int scale = GetScale();
    // An empty name gives a null skin, so the users of these skins test for null before drawing or
    // measuring.
    auto fetch = [&](const SStringW& name) { return name.empty() ? nullptr : app.GetSkin(name, scale); };
    itemSkin_ = fetch(itemSkinName_);
    checkSkin_ = fetch(checkSkinName_);
    sepSkin_ = fetch(sepSkinName_);
    arrowSkin_ = fetch(arrowSkinName_);
    iconSkin_ = fetch(iconSkinName_);
}

void SMenuExRoot2::OnScaleChanged(int scale) {
    SWindow::OnScaleChanged(scale);
    FetchSkins();
}

CPoint SMenuExRoot2::IconPos() const {
    const int s = GetScale();
    // The centring mark has to reach OnPaint as exactly -1000, because it is compared there by
    // value; it therefore bypasses the conversion to pixels.
    const int y =
        iconPos_[1].unit == SLayoutSize::px && iconPos_[1].value == -1000 ? -1000 : iconPos_[1].ToPixel(s);
    return CPoint(iconPos_[0].ToPixel(s), y);
}

CPoint SMenuExRoot2::SubMenuOffset() const {
    const int s = GetScale();
    return CPoint(subMenuOffset_[0].ToPixel(s), subMenuOffset_[1].ToPixel(s));
}

// The width is that of the widest child and the height is the sum of all visible ones. Items 120
// and 180 wide with a separator (10000) between them give 180, to which the root's margins and
// padding are added.
CSize SMenuExRoot2::GetDesiredSize(int, int) {
    int w = 0, h = 0;
    for (int i = 0; i < GetChildrenCount(); ++i) {
        SWindow* c = GetChild(i);
        if (!c->IsVisible()) continue;
        CSize sz = c->GetDesiredSize(-1, -1);
        if (sz.cx < 2000) w = std::max(w, static_cast<int>(sz.cx));  // separators never widen a menu
        h += sz.cy;
    }
    CRect mar = GetMargin(), pad = GetPadding();
    w += mar.left + mar.right + pad.left + pad.right;
    h += mar.top + mar.bottom + pad.top + pad.bottom;
    const auto& lp = GetLayoutParam();
    if (lp.maxW.value >= 0) w = std::min(w, lp.maxW.ToPixel(GetScale()));
    // The minimum is applied after the maximum and so wins when they conflict: a maximum of 200
    // with a minimum of 250 gives 250.
    w = std::max(w, MinWidth());
    return CSize(w, h);
}

void SMenuExRoot2::OnRelayout() {
    CRect area = GetChildrenLayoutRect();
    int y = area.top;
    for (int i = 0; i < GetChildrenCount(); ++i) {
        SWindow* c = GetChild(i);
        if (!c->IsVisible()) {
            // A hidden child gets an empty rectangle at the current height, so it takes no room
            // and can't keep an old place.
            c->Move(CRect(area.left, y, area.left, y));
            continue;
        }
        CSize sz = c->GetDesiredSize(area.Width(), -1);
        // Children get the full width of the area whatever they asked for, which is also how a
        // separator's 10000 comes down to the width of the menu.
        c->Move(CRect(area.left, y, area.right, y + sz.cy));
        y += sz.cy;
    }
}

// ---- items ----

SMenuExItem2::SMenuExItem2(SMenuExRoot2* root) : root_(root) {
    SWindow::SetAttribute(L"align", L"left", true);
    if (root_ && !root_->ItemSkinName().empty()) SWindow::SetAttribute(L"skin", root_->ItemSkinName(), true);
}

SMenuExItem2::~SMenuExItem2() {
    // The sub-menu's window goes with the item.
    subMenu_.reset();
}

int SMenuExItem2::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    const SStringW n = ToLower(name);
    if (n == L"icon")
        icon_ = ParseInt(value, -1);
    else if (n == L"check")
        check_ = ParseInt(value) != 0;
    else if (n == L"radio")
        radio_ = ParseInt(value) != 0;
    else if (n == L"autoicon")
        autoIcon_ = ParseInt(value) != 0;
    else if (n == L"hotkey")
        hotKey_ = value.empty() ? 0 : value[0];
    else if (n == L"text-x")
        textX_ = SLayoutSize::Parse(value);
    else {
        // Remembered so that OnPaint leaves the disabled colour to the item instead of using the
        // menu's.
        if (n == L"colortextdisable") ownDisabledText_ = true;
        return SWindow::SetAttribute(name, value, loading);
    }
    if (!loading) Invalidate();
    return S_OK;
}

bool SMenuExItem2::CreateChildren(const pugi::xml_node& node) {
    // Item children make a sub-menu of their own, not child windows.
    if (!node.child("menuItem2") && !node.child("sep2")) return SWindow::CreateChildren(node);
    // The whole item node is handed over and LoadMenu strips what belongs to the item. The window
    // of the menu above becomes the parent, which works because LoadMenu creates a menu's window
    // before it reads the items. If loading fails, the new menu is dropped and the item stays
    // without one.
    auto sub = std::make_unique<SMenuEx2>(this);
    SMenuEx2* top = root_ ? root_->GetMenu() : nullptr;
    HWND parent = top ? top->GetHwnd() : nullptr;
    if (!sub->LoadMenu(node, parent)) return false;
    subMenu_ = std::move(sub);
    return true;
}

void SMenuExItem2::SetSubMenu(std::unique_ptr<SMenuEx2> sub) {
    // An earlier sub-menu is destroyed here together with its window.
    subMenu_ = std::move(sub);
}

void SMenuExItem2::SetIconHandle(const IBitmap* icon) {
    iconHandle_ = icon ? std::make_unique<IBitmap>(*icon) : nullptr;  // a copy: the caller keeps its icon
    Invalidate();
}

// Counts separators and hidden children too, so the result fits GetMenuItem with MENU2_BYPOSITION;
// -1 means the item has no parent.
int SMenuExItem2::GetPosition() const {
    SWindow* p = GetParent();
    if (!p) return -1;
    for (int i = 0; i < p->GetChildrenCount(); ++i)
        if (p->GetChild(i) == this) return i;
    return -1;
}

int SMenuExItem2::ArrowWidth() const {
    // Without a sub-menu no room is set aside, so both the measured width and the text rectangle
    // leave the arrow out.
    if (!subMenu_ || !root_ || !root_->ArrowSkin()) return 0;
    return root_->ArrowSkin()->GetSkinSize().cx;
}

// A fixed width or height from the layout wins. Otherwise the width is text plus icon bar, text
// offset and arrow: 80 + 24 + 6 + 10 gives 120.
CSize SMenuExItem2::GetDesiredSize(int widthHint, int heightHint) {
    (void)widthHint, (void)heightHint;
    if (!IsVisible()) return CSize(0, 0);
    const auto& lp = GetLayoutParam();
    int w, h;
    if (lp.widthSet && !lp.width.IsSpecial())
        w = lp.width.ToPixel(GetScale());
    else
        w = MeasureText(GetWindowText()).cx + (root_ ? root_->IconBarWidth() + root_->TextOffset() : 0) +
            ArrowWidth();
    if (lp.heightSet && !lp.height.IsSpecial())
        h = lp.height.ToPixel(GetScale());
    else
        h = root_ ? root_->ItemHeight() : 26;
    return CSize(w, h);
}

void SMenuExItem2::OnPaint(IRenderTarget* rt) {
    const CRect rc = GetWindowRect();
    if (ISkinObjPtr skin = GetSkin()) {
        // State 0 is the plain look, 1 the highlight and 2 disabled, with disabled tested first.
        // SetCurrent highlights through SetCheck, so an item chosen by keyboard looks like a
        // hovered one; the check mark itself depends on check_ and is drawn separately. A skin
        // with too few states falls back to 0.
        int state = 0;
        if (IsDisabled(true))
            state = 2;
        else if (IsChecked() || (GetState() & WndState_PushDown) || (GetState() & WndState_Hover))
            state = 1;
        if (state >= skin->GetStates()) state = 0;
        skin->DrawByState(rt, rc, state);
    }
    if (!root_) return;
    // The mark or icon in the icon bar.
    CPoint ip = root_->IconPos();
    auto markRect = [&](CSize size) {
        // In a row that starts at 100 and is 30 high, a centred mark of height 16 gets its top at
        // 100 + 7 = 107.
        int top = ip.y == -1000 ? rc.top + (rc.Height() - size.cy) / 2 : rc.top + ip.y;
        return CRect(rc.left + ip.x, top, rc.left + ip.x + size.cx, top + size.cy);
    };
    // A mark takes the place of the icon: an item with check or radio set doesn't draw its icon.
    if (check_ || radio_) {
        if (ISkinObjPtr mark = root_->CheckSkin()) {
            // The check skin holds the plain check in state 0, the chosen radio mark in 1 and the
            // unchosen one in 2. A skin with fewer states shows its first one instead.
            int state = !radio_ ? 0 : (check_ ? 1 : 2);
            mark->DrawByState(rt, markRect(mark->GetSkinSize()), state < mark->GetStates() ? state : 0);
        }
    } else if (!autoIcon_) {
        ISkinObjPtr icons = root_->IconSkin();
        // An index below zero or past the last state of the skin draws nothing.
        if (icons && icon_ >= 0 && icon_ < icons->GetStates())
            icons->DrawByState(rt, markRect(icons->GetSkinSize()), icon_);
    } else if (iconHandle_) {
        rt->DrawIconEx(markRect(iconHandle_->Size()), *iconHandle_);
    }
    // The text.
    CRect tr = rc;
    tr.left += root_->IconBarWidth() + root_->TextOffset() + textX_.ToPixel(GetScale());
    tr.right -= ArrowWidth();
    IFontPtr oldFont = rt->SelectFont(GetFont());
    // A disabled item without a colour of its own takes the menu's disabled text colour.
    COLORREF color = GetTextColor();
    if (IsDisabled(true) && !ownDisabledText_ && root_->DisabledTextColor() != CR_INVALID)
        color = root_->DisabledTextColor();
    COLORREF oldColor = rt->SetTextColor(color);
    // Just the horizontal alignment is taken over from the text format; without centre or right
    // the text is left-aligned. The rest is fixed: one line, centred vertically, with an ellipsis
    // when it is too long.
    UINT align = GetTextFormat() & (DT_CENTER | DT_RIGHT);
    rt->DrawText(GetWindowText(), &tr, align | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    rt->SetTextColor(oldColor);
    rt->SelectFont(oldFont);
    // The sub-menu arrow at the right edge.
    if (subMenu_)
        if (ISkinObjPtr arrow = root_->ArrowSkin()) {
            CSize as = arrow->GetSkinSize();
            // The bottom is set on the next line, since it depends on the top computed here.
            CRect ar(rc.right - as.cx, rc.top + (rc.Height() - as.cy) / 2, rc.right, 0);
            ar.bottom = ar.top + as.cy;
            arrow->DrawByState(rt, ar, (GetState() & WndState_Hover) ? 1 : 0);
        }
}

void SMenuExItem2::OnLButtonDown(UINT, CPoint) {
    ModifyState(WndState_PushDown, 0);
}

void SMenuExItem2::OnLButtonUp(UINT, CPoint pt) {
    const bool wasPushed = GetState() & WndState_PushDown;
    ModifyState(0, WndState_PushDown);
    // A command needs both halves of the click on this item: the press set the pushed state, and
    // the release must lie inside the rectangle. The state is already cleared when FireCommand
    // runs, which leads to EVT_CMD in OnEvent and may open a sub-menu there.
    if (wasPushed && GetWindowRect().PtInRect(pt) && !IsDisabled(true)) FireCommand();
}

SMenuExSep2::SMenuExSep2(SMenuExRoot2* root) : SMenuExItem2(root) {
    SWindow::SetAttribute(L"skin", root ? root->SepSkinName() : SStringW(), true);
    SWindow::SetAttribute(L"msgTransparent", L"1", true);
    // Separators also pass the class test for items, so being disabled is what keeps them out of
    // the hot key search and out of the first-item choice in PopupSubMenu.
    EnableWindow(false, false);
}

CSize SMenuExSep2::GetDesiredSize(int, int) {
    if (!IsVisible()) return CSize(0, 0);
    const auto& lp = GetLayoutParam();
    int h = 0;
    if (lp.heightSet && !lp.height.IsSpecial())
        h = lp.height.ToPixel(GetScale());
    else if (ISkinObjPtr skin = GetSkin())
        h = std::max(1, static_cast<int>(skin->GetSkinSize().cy));
    CRect mar = GetMargin();
    // The width is a mark rather than a size: the root leaves widths of 2000 and more out of its
    // maximum and later stretches the separator to the menu. The height includes the vertical
    // margins, for example 1 + 3 + 3 = 7.
    return CSize(10000, h + mar.top + mar.bottom);
}

void SMenuExSep2::OnPaint(IRenderTarget* rt) {
    if (ISkinObjPtr skin = GetSkin()) skin->DrawByState(rt, GetClientRect(), 0);
}

// ---- the menu ----

SMenuEx2::SMenuEx2() = default;

SMenuEx2::SMenuEx2(SMenuExItem2* parentItem) : parentItem_(parentItem) {}

// The menu leaves the list of open menus before its window goes, because RunMenu takes window
// handles from that list and would otherwise reach a destroyed object.
SMenuEx2::~SMenuEx2() {
    if (g_run) {
        auto& open = g_run->openMenus;
        open.erase(std::remove(open.begin(), open.end(), this), open.end());
    }
    if (m_hWnd) DestroyWindow(m_hWnd);
}

SMenuExRunData* SMenuEx2::RunData() {
    return g_run;
}

int SMenuEx2::RunScale() {
    return g_run ? g_run->scale : 100;
}

bool SMenuEx2::IsMenuShown() const {
    return m_hWnd && IsWindowVisible(m_hWnd);
}

SStringW SMenuEx2::GetTranslatorContext() {
    // A sub-menu speaks in its parent item's context.
    if (parentItem_) return parentItem_->GetTrCtx();
    return trCtx_;
}

bool SMenuEx2::LoadMenu(const SStringW& resId) {
    // A menu loads once: as soon as it has a window, further loading is refused.
    if (m_hWnd) return false;
    SStringW type = L"SMenuEx2", name = resId;
    // "a:b" is read as type "a" and name "b"; without a colon the type is "SMenuEx2" and the whole
    // string is the name.
    if (size_t colon = resId.find(L':'); colon != SStringW::npos) {
        type = resId.substr(0, colon);
        name = resId.substr(colon + 1);
    }
    pugi::xml_document doc;
    if (!SApplication::getSingleton().LoadXmlDocByName(doc, type + L":" + name, type)) return false;
    return LoadMenu(doc.document_element(), nullptr);
}

// Describes a bare host window with an empty root, creates it hidden at 1 by 1 pixel and puts the
// menu's root inside. ShowMenu gives it its real size and place later.
bool SMenuEx2::CreateMenuWindow(HWND parent, const SStringW& trCtx) {
    pugi::xml_document desc;
    pugi::xml_node host = desc.append_child("SOUI");
    host.append_attribute("translucent") = "1";
    host.append_attribute("resizable") = "0";
    if (!trCtx.empty()) host.append_attribute("trCtx") = WToUtf8(trCtx).c_str();
    host.append_child("root");
    _InitFromXml(host, 1, 1);
    parentHwnd_ = parent;
    // WS_EX_NOACTIVATE leaves the activation where it was. RunMenu depends on that, as it ends as
    // soon as the window it runs for is no longer in front.
    if (!Create(parent, WS_POPUP, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, 0, 1, 1))
        return false;
    menuRoot_ = new SMenuExRoot2(this);
    root_->InsertChild(menuRoot_);
    return true;
}

// Accepts a menuRoot2 node for a menu of its own or a menuItem2 node for the sub-menu of that
// item. The order matters: first the window and root, then the inherited look, then the node's
// attributes and children, which need both.
bool SMenuEx2::LoadMenu(const pugi::xml_node& node, HWND parent) {
    if (m_hWnd || !node) return false;
    const std::string_view tag = node.name();
    if (tag != "menuRoot2" && tag != "menuItem2") return false;
    const SStringW trCtx = parentItem_ ? SStringW() : Utf8ToW(node.attribute("trCtx").as_string());
    if (!CreateMenuWindow(parent, trCtx)) return false;
    // A sub-menu from XML starts with its parent root's look; its own attributes come on top.
    if (parentItem_ && parentItem_->GetMenuRoot()) menuRoot_->CopyLook(*parentItem_->GetMenuRoot());
    if (tag == "menuItem2") {
        // The item's own identity stays with the item.
        pugi::xml_document copy;
        // Works on a copy, because removing attributes and text from the node itself would change
        // the caller's document.
        pugi::xml_node n = copy.append_copy(node);
        for (const char* a : {"id", "name", "text", "check", "radio", "icon", "hotKey", "text-x", "autoIcon"})
            n.remove_attribute(a);
        for (pugi::xml_node c = n.first_child(); c;) {
            // The next sibling is fetched first, as a removed node no longer leads to it. Text
            // nodes are the item's caption and are dropped, while the elements, the sub-menu's
            // items, stay.
            pugi::xml_node next = c.next_sibling();
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) n.remove_child(c);
            c = next;
        }
        menuRoot_->InitFromXml(n);
    } else {
        menuRoot_->InitFromXml(node);
    }
    // Set after the node was read, so that the root fills its host window even if the XML gives
    // another position.
    menuRoot_->SetAttribute(L"pos", L"0,0,-0,-0", true);
    return true;
}

SMenuExItem2* SMenuEx2::GetMenuItem(int posOrId, UINT flags) const {
    if (!menuRoot_) return nullptr;
    // A position counts every child and may lead to a separator, whereas the search by identifier
    // passes separators over and returns the first match. Neither looks into sub-menus.
    if (flags & MENU2_BYPOSITION) {
        if (posOrId < 0 || posOrId >= menuRoot_->GetChildrenCount()) return nullptr;
        SWindow* w = menuRoot_->GetChild(posOrId);
        return w->IsClass(SMenuExItem2::GetClassName()) ? static_cast<SMenuExItem2*>(w) : nullptr;
    }
    for (int i = 0; i < menuRoot_->GetChildrenCount(); ++i) {
        SWindow* w = menuRoot_->GetChild(i);
        if (w->IsClass(SMenuExItem2::GetClassName()) && !w->IsClass(SMenuExSep2::GetClassName()) &&
            w->GetID() == posOrId)
            return static_cast<SMenuExItem2*>(w);
    }
    return nullptr;
}

bool SMenuEx2::InsertMenu(UINT flags, int id, const SStringW& text) {
    if (!menuRoot_) return false;
    // The identifier and the text are ignored for a separator.
    if (flags & MENU2_SEPARATOR) {
        auto* sep = new SMenuExSep2(menuRoot_);
        menuRoot_->InsertChild(sep);
        menuRoot_->RequestRelayout();
        return true;
    }
    auto* item = new SMenuExItem2(menuRoot_);
    menuRoot_->InsertChild(item);
    item->SetWindowText(text);
    item->SetAttribute(L"align", menuRoot_->ItemAlign());
    item->SetAttribute(L"icon", L"0");
    if (flags & MENU2_POPUP) {
        // The new sub-menu starts empty with this menu's look and is filled through the item
        // afterwards. If its window can't be created, the item is still added, as an ordinary one.
        auto sub = std::make_unique<SMenuEx2>(item);
        if (sub->CreateMenuWindow(m_hWnd, SStringW())) {
            sub->menuRoot_->CopyLook(*menuRoot_);
            sub->menuRoot_->SetAttribute(L"pos", L"0,0,-0,-0", true);
            item->SetSubMenu(std::move(sub));
        }
    }
    item->SetID(id);
    if (flags & MENU2_CHECKED) item->SetAttribute(L"check", L"1");
    menuRoot_->RequestRelayout();
    return true;
}

bool SMenuEx2::DeleteMenu(int posOrId, UINT flags) {
    SMenuExItem2* item = GetMenuItem(posOrId, flags);
    if (!item) return false;
    // Both pointers are dropped before the item is destroyed; otherwise the next key or the
    // sub-menu timer would work on a deleted item.
    if (current_ == item) current_ = nullptr;
    if (waiting_ == item) waiting_ = nullptr;
    menuRoot_->DestroyChild(item);
    menuRoot_->RequestRelayout();
    return true;
}

bool SMenuEx2::CheckMenuItem(int posOrId, UINT flags) {
    SMenuExItem2* item = GetMenuItem(posOrId, flags);
    if (!item) return false;
    item->SetAttribute(L"check", (flags & MENU2_CHECKED) ? L"1" : L"0");
    return true;
}

bool SMenuEx2::CheckMenuRadioItem(int first, int last, int chosen, UINT flags) {
    SMenuExItem2* a = GetMenuItem(first, flags);
    SMenuExItem2* b = GetMenuItem(last, flags);
    SMenuExItem2* c = GetMenuItem(chosen, flags);
    if (!a || !b || !c) return false;
    int pa = a->GetPosition(), pb = b->GetPosition(), pc = c->GetPosition();
    // The ends may come in either order. With first 5, last 2 and chosen 3, positions 2 to 5
    // become radio items and 3 alone is checked. A choice outside the range returns false before
    // anything is changed.
    if (pa > pb) std::swap(pa, pb);
    if (pc < pa || pc > pb) return false;
    for (int i = pa; i <= pb; ++i) {
        SWindow* w = menuRoot_->GetChild(i);
        if (!w->IsClass(SMenuExItem2::GetClassName())) continue;
        w->SetAttribute(L"radio", L"1");
        w->SetAttribute(L"check", w == c ? L"1" : L"0");
    }
    return true;
}

int SMenuEx2::GetContextHelpId() const {
    return menuRoot_ ? menuRoot_->GetContextHelpId() : 0;
}

void SMenuEx2::SetContextHelpId(int id) {
    if (menuRoot_) menuRoot_->SetContextHelpId(id);
}

// Climbs from menu to parent item to that item's menu until there is no parent; the counter bounds
// the climb at 64 levels.
SMenuEx2* SMenuEx2::TopMenu() {
    SMenuEx2* m = this;
    for (int guard = 0; guard < 64 && m->parentItem_ && m->parentItem_->GetMenuRoot(); ++guard) {
        SMenuEx2* up = m->parentItem_->GetMenuRoot()->GetMenu();
        if (!up) break;
        m = up;
    }
    return m;
}

HWND SMenuEx2::Owner() const {
    return g_run ? g_run->owner : nullptr;
}

void SMenuEx2::TellOwner(int position) {
    if (initialised_) return;
    // Raised before the message is sent, so that a handler that shows this same menu again doesn't
    // get a second notice.
    initialised_ = true;
    HWND owner = Owner();
    if (owner && IsWindow(owner))
        SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(this), static_cast<LPARAM>(position));
}

// Blocks until the menu is closed. The return value tells just whether the menu ran (1) or had no
// window (-1); the choice itself arrives at the owner as WM_COMMAND.
int SMenuEx2::TrackPopupMenu(UINT, int x, int y, HWND owner, int scale) {
    if (!m_hWnd) return -1;
    const bool nested = g_run != nullptr;
    // A call made while a menu is running, for instance from an owner's handler, joins that run:
    // the run keeps the owner and scale of the outer call, but the final WM_COMMAND goes to the
    // owner passed here.
    if (nested) {
        ++g_run->refs;
    } else {
        g_run = new SMenuExRunData;
        g_run->owner = owner;
        g_run->scale = NormalizeScale(scale);
    }
    SMenuExRunData* run = g_run;
    // The window whose staying in front keeps the menu running.
    HWND top = owner && IsWindow(owner) && IsWindowEnabled(owner) ? owner : GetForegroundWindow();
    ShowMenu(x, y);
    SendMessageW(m_hWnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(m_hWnd), 0);
    RunMenu(top);
    HideMenu(false);
    if (top && IsWindow(top)) {
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(top, &p);
        // Gives the window a move at the pointer's present place, so that its hover state can
        // catch up with what happened while the menu was open.
        PostMessageW(top, WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
    }
    // A menu left without a choice, also because another window came to the front, sends 0: never a
    // value that an owner could take for a command.
    int command = run->command < 0 ? 0 : run->command;
    if (--run->refs == 0) {
        delete run;
        g_run = nullptr;
    } else {
        // The menu that runs around this one goes on.
        run->exit = false;
        // -1 stands for "nothing chosen yet". Left unchanged, the inner menu's choice would also
        // become the result of the outer one.
        run->command = -1;
    }
    // Sent after the run data is released, so a handler of an outermost menu can start a new run
    // at once. The identifier is cut to 16 bits: 0x10005 arrives as 5.
    if (owner && IsWindow(owner)) SendMessageW(owner, WM_COMMAND, LOWORD(static_cast<UINT>(command)), 0);
    return 1;
}

void SMenuEx2::EndMenu(int id) {
    if (!g_run) return;
    // Just records the result. RunMenu leaves at its next test of the flag, and TrackPopupMenu
    // then hides the menus and reports the command. An identifier of 0 means that nothing was
    // chosen.
    g_run->exit = true;
    g_run->command = id;
    // Wakes the loop; without an owner window any message for the thread does.
    if (g_run->owner && IsWindow(g_run->owner))
        PostMessageW(g_run->owner, WM_NULL, 0, 0);
    else
        PostThreadMessageW(WM_NULL, 0, 0);
}

CRect SMenuEx2::PlaceMenu(const CRect& mon, int x, int y, int cx, int cy, bool subMenu, int parentLeft,
                          CPoint off) {
    CRect r(x, y, x + cx, y + cy);
    if (r.left >= mon.left && r.top >= mon.top && r.right <= mon.right && r.bottom <= mon.bottom) {
        r.OffsetRect(off.x, off.y);
        return r;
    }
    if (subMenu) {
        int left = x + off.x;
        // On a monitor ending at 1920, a sub-menu 200 wide at x 1800 would reach 2000. With its
        // parent's left edge at 1650 and an offset of 4 it opens at 1650 - 4 - 200 = 1446 instead.
        if (x + cx > mon.right) left = parentLeft - off.x - cx;  // opens on the left of its parent
        r = CRect(left, y + off.y, left + cx, y + off.y + cy);
        if (r.left < mon.left)
            r.OffsetRect(mon.left - r.left, 0);
        else if (r.right > mon.right)
            r.OffsetRect(mon.right - r.right, 0);
        // What still sticks out is pushed back by the overshoot: a menu 300 high at y 900 on a
        // monitor ending at 1080 moves up by 120 to 780.
        if (r.top < mon.top)
            r.OffsetRect(0, mon.top - r.top);
        else if (r.bottom > mon.bottom)
            r.OffsetRect(0, mon.bottom - r.bottom);
        return r;
    }
    // A top-level menu stays on the monitor, so that its sub-menus, kept on it too, open beside it.
    const CPoint at = PlaceMenuOnScreen(mon, CPoint(x, y), CSize(cx, cy));
    return CRect(at.x, at.y, at.x + cx, at.y + cy);
}

void SMenuEx2::ShowMenu(int x, int y) {
    if (!menuRoot_ || !menuRoot_->IsClass(L"menuRoot2")) return;
    // The owner is told first, because it may still change the items; the scale follows, and the
    // size is measured last, when both are settled.
    TellOwner(parentItem_ ? parentItem_->GetPosition() : 0);
    SetScale(RunScale());
    menuRoot_->SSendMessage(UM_SETSCALE, RunScale());
    CSize size = menuRoot_->GetDesiredSize(10000, 10000);
    // The monitor is chosen by the requested point, not by where the owner window is.
    const CRect mon = MonitorRectAt(x, y);
    CPoint off(0, 0);
    int parentLeft = 0;
    if (parentItem_ && parentItem_->GetMenuRoot()) {
        off = parentItem_->GetMenuRoot()->SubMenuOffset();
        // The left edge of the parent menu's window is needed in case the sub-menu has to open on
        // its other side.
        if (SMenuEx2* pm = parentItem_->GetMenuRoot()->GetMenu()) {
            RECT pr;
            if (GetWindowRect(pm->GetHwnd(), &pr)) parentLeft = pr.left;
        }
    }
    CRect r = PlaceMenu(mon, x, y, size.cx, size.cy, parentItem_ != nullptr, parentLeft, off);
    SetWindowPos(m_hWnd, HWND_TOPMOST, r.left, r.top, r.Width(), r.Height(), SWP_NOACTIVATE | SWP_SHOWWINDOW);
    UpdateLayout();
    // The list follows the order of showing, and its last entry is the menu that gets the keys. A
    // menu shown again while still open keeps its place instead of being entered twice.
    if (g_run && std::find(g_run->openMenus.begin(), g_run->openMenus.end(), this) == g_run->openMenus.end())
        g_run->openMenus.push_back(this);
}

// An open sub-menu is found through current_, so it has to be closed before current_ moves to
// another item, or it could no longer be found from here.
SMenuExItem2* SMenuEx2::OpenSubMenuItem() const {
    if (current_ && current_->GetSubMenu() && current_->GetSubMenu()->IsMenuShown()) return current_;
    return nullptr;
}

void SMenuEx2::SetCurrent(SMenuExItem2* item) {
    if (current_ == item) return;
    // The check state serves as the highlight, and the old item loses it before the new one gets
    // it, so one item at most is marked as current.
    if (current_) current_->SetCheck(false);
    current_ = item;
    if (current_) current_->SetCheck(true);
}

void SMenuEx2::HideMenu(bool keepParentItem) {
    if (!IsMenuShown()) return;
    // Deeper menus close first, while current_ still points to the item that leads to them;
    // SetCurrent(nullptr) further down would cut that path.
    if (SMenuExItem2* open = OpenSubMenuItem()) open->GetSubMenu()->HideMenu(false);
    ShowWindow(m_hWnd, SW_HIDE);
    SetCurrent(nullptr);
    if (g_run) {
        auto& open = g_run->openMenus;
        open.erase(std::remove(open.begin(), open.end(), this), open.end());
    }
    // When a sub-menu is left by key, its item stays highlighted in the parent so that the arrow
    // keys go on from there. In other cases the parent's highlight goes too.
    if (parentItem_ && !keepParentItem && parentItem_->GetMenuRoot())
        if (SMenuEx2* pm = parentItem_->GetMenuRoot()->GetMenu()) pm->SetCurrent(nullptr);
}

void SMenuEx2::PopupSubMenu(SMenuExItem2* item, bool selectFirst) {
    if (!item || !item->GetSubMenu()) return;
    ::win::KillTimer(m_hWnd, kSubMenuTimer);
    // An opening that was still waiting for the hover delay is cancelled, since this call takes
    // its place.
    waiting_ = nullptr;
    if (SMenuExItem2* open = OpenSubMenuItem(); open && open != item) open->GetSubMenu()->HideMenu(false);
    SMenuEx2* sub = item->GetSubMenu();
    // The sub-menu starts at the right edge of this menu, level with the item. The point is in
    // client coordinates until ClientToScreen converts it.
    POINT pt{menuRoot_->GetWindowRect().right, item->GetWindowRect().top};
    ClientToScreen(m_hWnd, &pt);
    // Comes after the closing above, because HideMenu(false) on the other sub-menu clears this
    // menu's current item.
    SetCurrent(item);
    // Makes this menu's window the owner of the sub-menu's window, and Windows keeps an owned
    // window above its owner.
    SetWindowLongPtrW(sub->GetHwnd(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_hWnd));
    sub->ShowMenu(pt.x, pt.y);
    // Used when the sub-menu is opened with the Right key, so that the next key already has an
    // item to act on; opened by mouse, it starts without a highlight.
    if (selectFirst && sub->menuRoot_) {
        for (int i = 0; i < sub->menuRoot_->GetChildrenCount(); ++i) {
            SWindow* w = sub->menuRoot_->GetChild(i);
            if (w->IsClass(SMenuExItem2::GetClassName()) && !w->IsDisabled(true) && w->IsVisible()) {
                sub->SetCurrent(static_cast<SMenuExItem2*>(w));
                break;
            }
        }
    }
}

bool SMenuEx2::OnMenuKeyDown(UINT key) {
    switch (key) {
        case VK_RETURN:
            // As a click: a sub-menu opens, an item with an identifier ends the menu.
            if (current_ && !current_->IsDisabled(true)) current_->FireCommand();
            return true;
        case VK_ESCAPE:
        case VK_LEFT:
            // In a sub-menu these keys close that one level and the run goes on; in the top menu
            // they end the run without a choice.
            if (parentItem_)
                HideMenu(true);
            else
                EndMenu(0);
            return true;
        case VK_UP:
        case VK_DOWN: {
            const int n = menuRoot_ ? menuRoot_->GetChildrenCount() : 0;
            if (n == 0) return true;
            // Without a current item the start lies just outside the list, so that the first step
            // lands on the first child for Down and on the last for Up.
            int pos = current_ ? current_->GetPosition() : (key == VK_DOWN ? -1 : n);
            const int step = key == VK_DOWN ? 1 : -1;
            for (int tries = 0; tries < n; ++tries) {
                // Wraps at both ends: with 5 children, Down from 4 gives 5 % 5 = 0, and Up from 0
                // gives (-1 + 5) % 5 = 4. At most n steps are tried, so a menu with nothing to
                // choose leaves the highlight alone and doesn't loop for ever.
                pos = ((pos + step) % n + n) % n;
                SWindow* w = menuRoot_->GetChild(pos);
                if (w->IsClass(SMenuExItem2::GetClassName()) && !w->IsClass(SMenuExSep2::GetClassName()) &&
                    !w->IsDisabled(true) && w->IsVisible()) {
                    SetCurrent(static_cast<SMenuExItem2*>(w));
                    w->Invalidate();
                    break;
                }
            }
            return true;
        }
        case VK_RIGHT:
            if (current_ && current_->GetSubMenu()) PopupSubMenu(current_, true);
            return true;
        default:
            break;
    }
    // A printable key chooses the first item with that hot key, in either case.
    if (key >= 0x20 && menuRoot_) {
        // The virtual key code is compared as a character, which fits letters and digits: 0x4F is
        // 'O', lowered to 'o'.
        const wchar_t ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(key)));
        for (int i = 0; i < menuRoot_->GetChildrenCount(); ++i) {
            SWindow* w = menuRoot_->GetChild(i);
            if (!w->IsClass(SMenuExItem2::GetClassName())) continue;
            auto* item = static_cast<SMenuExItem2*>(w);
            if (item->GetHotKey() &&
                static_cast<wchar_t>(std::towlower(static_cast<wint_t>(item->GetHotKey()))) == ch &&
                !item->IsDisabled(true)) {
                item->FireCommand();
                return true;
            }
        }
    }
    return false;
}

bool SMenuEx2::OnEvent(EventArgs* e) {
    SWindow* sender = e->sender;
    if (!sender || !sender->IsClass(SMenuExItem2::GetClassName())) {
        HWND owner = Owner();
        // Events of other controls in the menu go to the owner. The event is passed as a pointer
        // and the call waits for the answer, so a receiver must not keep the pointer for later.
        if (owner && IsWindow(owner)) SendMessageW(owner, UM_MENUEVENT, 0, reinterpret_cast<LPARAM>(e));
        return false;
    }
    auto* item = static_cast<SMenuExItem2*>(sender);
    switch (e->id) {
        case EVT_MOUSE_HOVER:
            // The sub-menu opens after a delay, so passing over an item doesn't open it. waiting_
            // names the item the timer is for, and leaving that item cancels both.
            if (item->GetSubMenu()) {
                ::win::SetTimer(m_hWnd, kSubMenuTimer, kSubMenuDelayMs);
                waiting_ = item;
            }
            // Another item closes the sub-menu open from this menu.
            if (SMenuExItem2* open = OpenSubMenuItem(); open && open != item)
                open->GetSubMenu()->HideMenu(false);
            return true;
        case EVT_MOUSE_LEAVE:
            if (item->GetSubMenu() && waiting_ == item) {
                ::win::KillTimer(m_hWnd, kSubMenuTimer);
                waiting_ = nullptr;
            }
            return true;
        case EVT_CMD:
            // An item with a sub-menu opens it and never ends the run, even if it has an
            // identifier. An item with neither sub-menu nor identifier leaves the menu open.
            if (item->GetSubMenu())
                PopupSubMenu(item, false);
            else if (item->GetID() != 0)
                EndMenu(item->GetID());
            return true;
        default:
            return false;
    }
}

bool SMenuEx2::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_MOUSEACTIVATE:
            // A click must not activate the menu window: RunMenu would then find another window in
            // front and end before the click had its effect.
            result = MA_NOACTIVATE;
            return true;
        case WM_KEYDOWN:
            // Keys get here through RunMenu, which sends them to the last menu shown whatever
            // window they were posted to. They count as handled even when no item matches.
            OnMenuKeyDown(static_cast<UINT>(wp));
            result = 0;
            return true;
        case WM_KEYUP:
        case WM_CHAR:
            result = 0;
            return true;
        case WM_TIMER:
            if (wp == kSubMenuTimer) {
                ::win::KillTimer(hwnd, kSubMenuTimer);
                // The timer is stopped above, so it acts once per hover. waiting_ is null when the
                // item was left or deleted meanwhile, and then nothing opens.
                if (SMenuExItem2* item = waiting_) PopupSubMenu(item, false);
                result = 0;
                return true;
            }
            break;
        default:
            break;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

void SMenuEx2::RunMenu(HWND topLevel) {
    SMenuExRunData* run = g_run;
    if (!run) return;
    MSG msg;
    // The loop also ends when the window it runs for goes away.
    auto inFront = [topLevel] {
        if (!topLevel) return true;
        if (!IsWindow(topLevel)) return false;
        HWND fg = GetForegroundWindow();
        // No foreground window at all is accepted too, since Windows can report none for a moment
        // while the activation changes.
        return fg == topLevel || !fg;
    };
    while (!run->exit && inFront()) {
        if (!GetMessageW(&msg, nullptr, 0, 0)) {
            // WM_QUIT ends the menu and goes on to the loops around it.
            run->exit = true;
            // Turns "nothing chosen yet" into "no choice" but keeps a command that was already
            // recorded.
            if (run->command < 0) run->command = 0;
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // The message loop's own translators see a message first, and one they handle goes no
        // further. Wheel messages skip them and are sent straight to their window below.
        if (MessageLoop* loop = MessageLoop::Current(); loop && msg.message != WM_MOUSEWHEEL) {
            if (loop->PreTranslateMessage(&msg)) continue;
        }
        const UINT m = msg.message;
        const bool isKey = m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP;
        if (isKey && msg.wParam == VK_MENU) {
            // Alt closes the menu; the key stays for the window it was meant for.
            EndMenu(0);
            PostMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
            break;
        }
        if (m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_NCLBUTTONDOWN || m == WM_NCRBUTTONDOWN ||
            m == WM_LBUTTONDBLCLK) {
            if (m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN) {
                RECT rc{};
                GetClientRect(msg.hwnd, &rc);
                // A press can be reported with coordinates outside its window while that window
                // holds the mouse capture. It ends the menu and is not passed on.
                if (!rc.Contains(POINT{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)})) {
                    EndMenu(0);
                    continue;
                }
            }
            SMenuEx2* menu = OpenMenuOf(msg.hwnd);
            if (!menu) {
                // A press in another window closes the menu; that window still gets it.
                EndMenu(0);
                // Posted again rather than dispatched, so that the other window handles the press
                // after this loop has ended.
                PostMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
                break;
            }
            if (SMenuExItem2* open = menu->OpenSubMenuItem()) {
                // The press on the item whose sub-menu is open leaves it open.
                POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
                // A press elsewhere in a menu closes the sub-menu opened from it, and HideMenu
                // takes the deeper ones along.
                if (!open->GetWindowRect().PtInRect(CPoint(p.x, p.y))) open->GetSubMenu()->HideMenu(false);
            }
        } else if (m == WM_MOUSEWHEEL) {
            SendMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
            continue;
        } else if (m == WM_MOUSEMOVE) {
            // The menu the pointer came from is told of the leaving by hand. It must still be
            // among the open menus, because the remembered handle may belong to one that was
            // closed since.
            if (run->lastMouseWnd && run->lastMouseWnd != msg.hwnd && IsMenuWindow(run->lastMouseWnd))
                SendMessageW(run->lastMouseWnd, WM_MOUSELEAVE, 0, 0);
            run->lastMouseWnd = msg.hwnd;
        }
        const bool keyMsg = m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR;
        if (keyMsg) {
            // Keys belong to the menu while it runs: they go to the most recently shown menu only, never
            // to the owner, where Enter or Escape would act on the window behind the menu.
            if (!run->openMenus.empty())
                SendMessageW(run->openMenus.back()->GetHwnd(), m, msg.wParam, msg.lParam);
            // Leaves before TranslateMessage, so no WM_CHAR is made here from a key the menu has
            // already received.
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace SOUI
