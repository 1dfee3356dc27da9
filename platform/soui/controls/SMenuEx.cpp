/*
 * Builds a tree of menu items from XML or by calls, shows it as pop-up windows and runs a nested
 * message loop until an item is chosen or the menu is dismissed. The model holds items and style,
 * and a tracker that lives on the stack during one track holds the open windows as a stack, the
 * top menu first. While the loop runs, the tracker filters messages, takes mouse and key input
 * away from their windows and turns it into highlight moves, sub-menu openings or an end with a
 * result id. The panels read items and style straight from the model at each paint, so both must
 * stay in place while a level is open.
 */
#include "soui/controls/SMenuEx.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "soui/SApplication.h"
#include "soui/SHostWnd.h"
#include "win/MessageLoop.h"
#include "win/Monitor.h"
#include "win/Window.h"

namespace SOUI {

using namespace win;

namespace {

constexpr int kSubMenuDelayMs = 500;

// "ctrl+x" as it is shown beside an item: "Ctrl+X".
SStringW AccelDisplay(const SStringW& accel) {
    // Each part between plus signs gets a capital first letter and small letters after it, so
    // "CTRL+shift+f5" becomes "Ctrl+Shift+F5".
    SStringW out;
    for (const SStringW& part : Split(accel, L'+')) {
        // An empty part is dropped because the code below reads its first character, and because
        // it would leave a doubled plus sign.
        if (part.empty()) continue;
        SStringW p = ToLower(part);
        if (!out.empty()) out += L'+';
        if (p.size() == 1)
            out += static_cast<wchar_t>(std::towupper(p[0]));
        else
            out += static_cast<wchar_t>(std::towupper(p[0])) + p.substr(1);
    }
    return out;
}

// Scales a design size by a percentage and cuts the fraction toward zero: 26 at 150 gives 39,
// while 1 at 75 gives 0.
int Scaled(int v, int scale) {
    return v * scale / 100;
}

// Draws one open level of a menu: items, highlight, check marks, accelerators and sub-menu arrows.
class SMenuPanel : public SWindow {
public:
    SMenuPanel(SMenuEx* menu, int scale) : menu_(menu), menuScale_(scale) {}
    // Position of the highlighted item, -1 for none. The tracker writes it, and OnPaint highlights
    // that item only if it is enabled and no separator.
    int hot = -1;

    IFontPtr MenuFont() const {
        auto& app = SApplication::getSingleton();
        return app.GetFont(menu_->GetStyle().font, menuScale_);
    }
    int ItemHeight(const SMenuEx::Item& it) const {
        const auto& s = menu_->GetStyle();
        return Scaled(it.separator ? s.sepHeight : s.itemHeight, menuScale_);
    }
    // At least one pixel, since the scaled width would be cut to 0 below 100 percent and the frame
    // would vanish.
    int Border() const { return std::max(1, Scaled(1, menuScale_)); }
    // Adds up the heights of the items above, so cost grows with the index. At scale 100 with
    // default style, item 2 after a normal item and a separator starts at 1 + 2 + 26 + 9 = 38
    // below the panel's top. An index past the end gives an empty rectangle under the last item; a
    // negative one is not allowed.
    CRect ItemRect(int index) const {
        CRect r = GetWindowRect();
        int y = r.top + Border() + Scaled(2, menuScale_);
        const auto& items = menu_->Items();
        for (int i = 0; i < index && i < static_cast<int>(items.size()); ++i) y += ItemHeight(items[i]);
        int h = index < static_cast<int>(items.size()) ? ItemHeight(items[index]) : 0;
        return CRect(r.left + Border(), y, r.right - Border(), y + h);
    }
    // Returns separators and disabled items too, so callers must test with Selectable before
    // acting on the result. The frame and the padding give -1.
    int HitItem(CPoint pt) const {
        for (int i = 0; i < menu_->GetMenuItemCount(); ++i)
            if (ItemRect(i).PtInRect(pt)) return i;
        return -1;
    }
    SStringW ItemText(const SMenuEx::Item& it) const {
        return SApplication::getSingleton().tr(it.text, menu_->GetStyle().trCtx);
    }
    // Must agree with ItemRect and OnPaint on borders, padding and columns. With default style at
    // 100, a widest text of 80 and a widest accelerator of 40 give 24 + 8 + 80 + 24 + 40 + 16 =
    // 192, plus 2 for the borders. Two items and a separator give a height of 61 + 2 + 4 = 67.
    CSize MenuSize() const {
        const auto& s = menu_->GetStyle();
        // The one-pixel target is never shown; it exists so that text can be measured with the
        // font used for painting, before the window exists.
        IRenderTarget probe(1, 1);
        probe.SelectFont(MenuFont());
        int textW = 0, accelW = 0, h = 0;
        bool anySub = false;
        for (const auto& it : menu_->Items()) {
            h += ItemHeight(it);
            if (it.separator) continue;
            textW = std::max(textW, probe.MeasureText(ItemText(it)).cx);
            if (!it.accel.empty()) accelW = std::max(accelW, probe.MeasureText(AccelDisplay(it.accel)).cx);
            anySub |= it.sub != nullptr;
        }
        int gap = Scaled(24, menuScale_);
        // The accelerator gap and the arrow space are added only when some item needs them, and
        // the doubled margin at the end leaves room on the right. The widest text and the widest
        // accelerator may come from different items, which keeps both columns clear of each other.
        int w = IconColumn() + Scaled(s.textMargin, menuScale_) + textW + (accelW ? gap + accelW : 0) +
                Scaled(anySub ? 20 : 0, menuScale_) + Scaled(s.textMargin * 2, menuScale_);
        w = std::max(w, Scaled(s.minWidth, menuScale_));
        return CSize(w + 2 * Border(), h + 2 * Border() + Scaled(4, menuScale_));
    }

protected:
    // Space reserved on the left even when no item has an icon, so texts line up: 4 * 2 + 16 = 24
    // with the default style at 100.
    int IconColumn() const {
        const auto& s = menu_->GetStyle();
        return Scaled(s.iconMargin * 2 + s.iconSize, menuScale_);
    }
    void OnPaint(IRenderTarget* rt) override {
        const auto& s = menu_->GetStyle();
        CRect all = GetWindowRect();
        rt->FillSolidRect(all, s.colorBkgnd);
        rt->DrawRectangle(all, s.colorBorder, Border());
        auto& app = SApplication::getSingleton();
        IFontPtr old = rt->SelectFont(MenuFont());
        ISkinObjPtr check = app.GetSkin(L"_skin.sys.menu.check", menuScale_);
        ISkinObjPtr arrow = app.GetSkin(L"_skin.sys.menu.arrow", menuScale_);
        ISkinObjPtr icons = s.iconSkin.empty() ? nullptr : app.GetSkin(s.iconSkin, menuScale_);
        const auto& items = menu_->Items();
        for (int i = 0; i < static_cast<int>(items.size()); ++i) {
            const auto& it = items[i];
            CRect r = ItemRect(i);
            if (it.separator) {
                int y = r.top + r.Height() / 2;
                rt->DrawLine(CPoint(r.left + IconColumn(), y), CPoint(r.right - Scaled(4, menuScale_), y),
                             RGBA(0xE0, 0xE2, 0xE6, 255));
                continue;
            }
            // A disabled item gets no highlight even if it is the hot one, for example after a
            // button was released over it.
            if (i == hot && !it.disabled) rt->FillSolidRect(r, s.colorSelBkgnd);
            int iconSide = Scaled(s.iconSize, menuScale_);
            CRect iconRect(r.left + Scaled(s.iconMargin, menuScale_), r.top + (r.Height() - iconSide) / 2, 0,
                           0);
            iconRect.right = iconRect.left + iconSide;
            iconRect.bottom = iconRect.top + iconSide;
            // The tick and the icon share one place and the tick wins. If the check skin can't be
            // found, a checked item falls back to its icon.
            if (it.checked && check)
                check->DrawByState(rt, iconRect, 0);  // state 0 of the skin is the tick
            else if (it.icon >= 0 && icons)
                icons->DrawByState(rt, iconRect, it.icon);
            rt->SetTextColor(it.disabled ? s.colorTextDisable : s.colorText);
            CRect tr = r;
            tr.left += IconColumn() + Scaled(s.textMargin, menuScale_);
            // An item with a sub-menu gives up 16 more scaled pixels on the right, which keeps its
            // text and accelerator off the arrow drawn there.
            tr.right -= Scaled(s.textMargin, menuScale_) + Scaled(it.sub ? 16 : 0, menuScale_);
            rt->DrawText(ItemText(it), &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS);
            if (!it.accel.empty())
                rt->DrawText(AccelDisplay(it.accel), &tr, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
            if (it.sub && arrow) {
                CSize as = arrow->GetSkinSize();
                int aw = as.cx > 0 ? as.cx : Scaled(8, menuScale_),
                    ah = as.cy > 0 ? as.cy : Scaled(8, menuScale_);
                CRect ar(r.right - Scaled(8, menuScale_) - aw, r.top + (r.Height() - ah) / 2, 0, 0);
                ar.right = ar.left + aw;
                ar.bottom = ar.top + ah;
                arrow->DrawByState(rt, ar, it.disabled ? 1 : 0);
            }
        }
        // The caller's font is put back because the render target goes on being used after this
        // panel has painted.
        rt->SelectFont(old);
    }

private:
    // Not owned. For a sub-menu this points into an item of the level above, so erasing that item
    // while its level is open would leave the pointer dangling.
    SMenuEx* menu_;
    int menuScale_;
};

// One open level: a pop-up host holding the panel.
class SMenuExWnd : public SHostWnd {
public:
    SMenuExWnd(SMenuEx* menu, int scale) : panel(new SMenuPanel(menu, scale)) {
        scale_ = scale;
        // The two -0 values mean the far edges, so the panel fills the whole host whatever size
        // Open gives the window.
        panel->SetAttribute(L"pos", L"0,0,-0,-0", true);
        root_->InsertChild(panel);
        resizable_ = false;
    }
    SMenuPanel* panel;
    SMenuEx* menu = nullptr;
    int parentItem = -1;  // the item of the level above that opened this one
};

}  // namespace

// ---- the running track: open levels, input routing, timers ----

class SMenuEx::Tracker : public IMessageFilter {
public:
    // The handlers capture this object, and qGuiApp outlives it, so the destructor has to cut both
    // application connections. The single-shot timer is started anew by mouse moves and fires once
    // per rest of the pointer.
    Tracker(SMenuEx* top, HWND owner, int scale) : top_(top), owner_(owner), scale_(scale) {
        subTimer_.setSingleShot(true);
        subTimer_.setInterval(kSubMenuDelayMs);
        QObject::connect(&subTimer_, &QTimer::timeout, [this] { OnSubTimer(); });
        focusConn_ = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, [this](QWindow* w) {
            // Focus going to a window that is neither the owner nor a level dismisses the menu.
            if (!w) return;
            HWND h = HwndOfQtWindow(w);
            if (h && (h == owner_ || LevelOf(h) >= 0)) return;
            End(0);
        });
        stateConn_ = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged,
                                      [this](Qt::ApplicationState s) {
                                          if (s != Qt::ApplicationActive) End(0);
                                      });
    }
    ~Tracker() override {
        // Disconnected before the windows are closed, so that a focus change caused by closing
        // them can't call back into a tracker that is being destroyed.
        QObject::disconnect(focusConn_);
        QObject::disconnect(stateConn_);
        CloseFrom(0);
    }

    // Returns the id given to End, or 0 when the top level could not be opened, as with an empty
    // menu. The levels are closed before returning, so no menu window is left when TrackPopupMenu
    // sends the command.
    int Run(int x, int y, UINT flags) {
        if (!Open(top_, x, y, flags, -1)) return 0;
        loop_.AddMessageFilter(this);
        // End may already have been called while the window was being opened, when there was no
        // running loop to quit. Entering the loop then would wait for an end that has already
        // happened.
        int code = ended_ ? result_ : loop_.Run();
        loop_.RemoveMessageFilter(this);
        CloseFrom(0);
        return ended_ ? result_ : code;
    }
    // The first call decides the result and later ones are ignored, so a focus change that follows
    // a choice can't turn the chosen id into 0. The windows stay open until the loop has returned
    // to Run.
    void End(int id) {
        if (ended_) return;
        ended_ = true;
        result_ = id;
        subTimer_.stop();
        if (loop_.IsRunning()) loop_.Quit(id);
    }
    HWND TopHwnd() const { return levels_.empty() ? nullptr : levels_[0]->GetHwnd(); }
    int Levels() const { return static_cast<int>(levels_.size()); }
    int Hot(int level) const { return level >= 0 && level < Levels() ? levels_[level]->panel->hot : -1; }
    QImage Render(int level, CRect* screenRect) const {
        if (level < 0 || level >= Levels()) return QImage();
        if (screenRect) {
            RECT r;
            GetWindowRect(levels_[level]->GetHwnd(), &r);
            *screenRect = CRect(r.left, r.top, r.right, r.bottom);
        }
        return levels_[level]->RenderToImage();
    }

    // Returning TRUE keeps the message from its target window, so the rest of the program sees no
    // mouse or key input during the track. Other messages, such as paints, pass through.
    BOOL PreTranslateMessage(MSG* msg) override {
        UINT m = msg->message;
        bool mouse = m >= WM_MOUSEFIRST && m <= WM_MOUSELAST && m != WM_MOUSEWHEEL;
        bool key = m >= WM_KEYFIRST && m <= WM_KEYLAST;
        if (mouse) {
            POINT p{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)};
            // With the capture set, a message may name the top level's window while the pointer is
            // over another level or outside them all. Screen coordinates give the levels a common
            // basis for the hit test.
            ClientToScreen(msg->hwnd, &p);
            OnMouse(m, p);
            return TRUE;
        }
        if (m == WM_MOUSEWHEEL) return TRUE;
        if (key) {
            if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) OnKey(static_cast<UINT>(msg->wParam));
            return TRUE;  // keys belong to the menu while it is open
        }
        return FALSE;
    }

private:
    int LevelOf(HWND h) const {
        for (int i = 0; i < Levels(); ++i)
            if (levels_[i]->GetHwnd() == h) return i;
        return -1;
    }
    // The deepest level under a screen point, or -1.
    int LevelAt(POINT p) const {
        // Searched from the deepest level up because a sub-menu overlaps its parent with the
        // default offset of -2, and the sub-menu lies in front there.
        for (int i = Levels() - 1; i >= 0; --i) {
            RECT r;
            if (GetWindowRect(levels_[i]->GetHwnd(), &r) && r.Contains(p)) return i;
        }
        return -1;
    }

    // Opens one level and pushes it on the stack. A negative parentItem marks the top level,
    // placed from x, y and flags; otherwise x and y are replaced and the parent is the last open
    // level, so deeper levels must be closed first. Nothing is pushed on failure, and the
    // unfinished window is freed on return.
    bool Open(SMenuEx* menu, int x, int y, UINT flags, int parentItem) {
        if (!menu || menu->items_.empty()) return false;
        auto wnd = std::make_unique<SMenuExWnd>(menu, scale_);
        wnd->menu = menu;
        wnd->parentItem = parentItem;
        CSize size = wnd->panel->MenuSize();
        MONITORINFO mi;
        const RECT area = GetMonitorInfoW(MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTOPRIMARY), &mi)
                              ? mi.rcWork
                              : RECT{0, 0, 1 << 15, 1 << 15};
        if (parentItem < 0) {
            if (flags & TPM_RIGHTALIGN) x -= size.cx;
            if (flags & TPM_BOTTOMALIGN) y -= size.cy;
            // Kept on the screen, so that the sub-menus open beside the menu.
            const CPoint at = PlaceMenuOnScreen(area, CPoint(x, y), size);
            x = at.x;
            y = at.y;
        } else {
            // A sub-menu opens beside its item: right of the parent level, or left when there is no room.
            SMenuExWnd* parent = levels_.back().get();
            RECT pr;
            GetWindowRect(parent->GetHwnd(), &pr);
            CRect item = parent->panel->ItemRect(parentItem);
            int off = Scaled(menu->style_.subMenuOffset, scale_);
            // With the parent at 1000 to 1200, an offset of -2, a width of 150 and a work area
            // ending at 1280, x is first 1198. As 1198 + 150 passes 1280, the menu goes to the
            // left at 1000 - 150 + 2 = 852.
            x = pr.right + off;
            // The border and padding are taken off because the new panel has the same ones above
            // its first item; that item then lines up with the one that opened it.
            y = pr.top + item.top - parent->panel->Border() - Scaled(2, scale_);
            if (x + size.cx > area.right) x = std::max<int>(area.left, pr.left - size.cx - off);
            // Flips the menu upward so that it ends near the lower edge of its item: y 900, height
            // 200 and item height 26 give 726. It never starts above the work area.
            if (y + size.cy > area.bottom) y = std::max<int>(area.top, y - size.cy + item.Height());
        }
        HWND h = wnd->Create(owner_, WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, x, y,
                             size.cx, size.cy);
        if (!h) return false;
        // Shown without activation so the focus stays with the owner; this fits the focus handler,
        // which ends the track when a foreign window gets the focus.
        SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
        levels_.push_back(std::move(wnd));
        // The top level holds the capture so that presses outside every window of the program arrive too.
        if (levels_.size() == 1) SetCapture(h);
        return true;
    }

    // Closes from the deepest level back, because a deeper panel points into the menu of the one
    // above. The capture is released before the top window goes, and only if that window still
    // holds it.
    void CloseFrom(int level) {
        while (Levels() > std::max(level, 0)) {
            if (levels_.size() == 1 && GetCapture() == levels_[0]->GetHwnd()) ReleaseCapture();
            levels_.pop_back();  // the host destroys its window
        }
    }

    void SetHot(int level, int index) {
        SMenuExWnd* w = levels_[level].get();
        if (w->panel->hot == index) return;
        w->panel->hot = index;
        w->panel->Invalidate();
    }

    bool Selectable(SMenuEx* menu, int i) const {
        const auto& it = menu->items_[i];
        return !it.separator && !it.disabled;
    }

    // Steps with wrap-around and skips separators and disabled items: with 4 items, going up from
    // 0 gives (0 - 1 + 4) % 4 = 3. With no highlight it starts at the first or last item by
    // direction. It tries each item at most once, so a menu with nothing selectable leaves the
    // highlight alone.
    void MoveHot(int level, int step) {
        SMenuExWnd* w = levels_[level].get();
        int n = w->menu->GetMenuItemCount();
        int i = w->panel->hot;
        for (int tries = 0; tries < n; ++tries) {
            i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
            if (Selectable(w->menu, i)) {
                SetHot(level, i);
                return;
            }
        }
    }

    // Opens the sub-menu of the hot item of `level` (closing deeper levels); true when one opened.
    bool OpenSub(int level, bool selectFirst) {
        CloseFrom(level + 1);
        SMenuExWnd* w = levels_[level].get();
        int i = w->panel->hot;
        if (i < 0 || !Selectable(w->menu, i) || !w->menu->items_[i].sub) return false;
        if (!Open(w->menu->items_[i].sub.get(), 0, 0, 0, i)) return false;
        if (selectFirst) MoveHot(Levels() - 1, 1);
        return true;
    }

    // Opens the sub-menu of the hot item or ends the track with its id. An item with id 0 gives
    // the same result as a dismissal, so commands need other ids.
    void Choose(int level) {
        SMenuExWnd* w = levels_[level].get();
        int i = w->panel->hot;
        if (i < 0 || !Selectable(w->menu, i)) return;
        if (w->menu->items_[i].sub) {
            subTimer_.stop();
            OpenSub(level, true);
            return;
        }
        End(w->menu->items_[i].id);
    }

    // Works on the item that is hot when the timer fires. If none is hot, or it has no sub-menu,
    // the deeper levels are still closed.
    void OnSubTimer() {
        if (ended_ || pendingLevel_ < 0 || pendingLevel_ >= Levels()) return;
        CloseFrom(pendingLevel_ + 1);
        OpenSub(pendingLevel_, false);
    }

    void OnMouse(UINT m, POINT screen) {
        int level = LevelAt(screen);
        if (level < 0) {
            if (m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN) End(0);
            return;
        }
        SMenuExWnd* w = levels_[level].get();
        POINT c = screen;
        ScreenToClient(w->GetHwnd(), &c);
        int item = w->panel->HitItem(CPoint(c.x, c.y));
        if (m == WM_MOUSEMOVE) {
            if (level + 1 < Levels() && item == levels_[level + 1]->parentItem) {
                subTimer_.stop();  // back on the item whose sub-menu is open
                SetHot(level, item);
                return;
            }
            // Covers a slanted move into the sub-menu: leaving item 2 across item 3 makes 3 hot
            // and starts the timer for level 0. If the pointer reaches the sub-menu of item 2 in
            // time, 2 becomes hot again and the timer stops, so the sub-menu stays open.
            if (level > 0) {
                // Inside a sub-menu: its parent item stays highlighted and a pending change is dropped.
                SetHot(level - 1, w->parentItem);
                if (pendingLevel_ < level) subTimer_.stop();
            }
            // Moves within the same item don't restart the timer, so the delay counts from
            // entering the item and not from the last movement.
            if (item == w->panel->hot) return;
            SetHot(level, item >= 0 && Selectable(w->menu, item) ? item : -1);
            // Opening or closing sub-menus waits for the pointer to rest.
            pendingLevel_ = level;
            subTimer_.start();
        } else if (m == WM_LBUTTONUP || m == WM_RBUTTONUP) {
            if (item >= 0) {
                SetHot(level, item);
                Choose(level);
            }
        }
    }

    // Keys act on the deepest open level, wherever the pointer is.
    void OnKey(UINT vk) {
        int level = Levels() - 1;
        if (level < 0) return;
        switch (vk) {
            case VK_UP:
                MoveHot(level, -1);
                break;
            case VK_DOWN:
                MoveHot(level, 1);
                break;
            case VK_HOME:
                // Clearing the highlight makes MoveHot begin at the end of the list that matches
                // its direction, here the first item and under VK_END the last.
                levels_[level]->panel->hot = -1;
                MoveHot(level, 1);
                break;
            case VK_END:
                levels_[level]->panel->hot = -1;
                MoveHot(level, -1);
                break;
            case VK_RIGHT:
                subTimer_.stop();
                OpenSub(level, true);
                break;
            case VK_LEFT:
                if (level > 0) CloseFrom(level);
                break;
            case VK_ESCAPE:
                if (level > 0)
                    CloseFrom(level);
                else
                    End(0);
                break;
            case VK_RETURN:
            case VK_SPACE:
                Choose(level);
                break;
            default:
                break;
        }
    }

    SMenuEx* top_;
    HWND owner_;
    int scale_;
    // Index 0 is the top menu, and each later entry was opened by the item of the entry before it
    // that its parentItem names.
    std::vector<std::unique_ptr<SMenuExWnd>> levels_;
    MessageLoop loop_;
    QTimer subTimer_;
    // Level whose hot item changed last by mouse. OnSubTimer checks it against the open levels,
    // since that level may have closed in the meantime.
    int pendingLevel_ = -1;
    bool ended_ = false;
    int result_ = 0;
    QMetaObject::Connection focusConn_, stateConn_;
};

// ---- the menu model ----

SMenuEx::SMenuEx() = default;

SMenuEx::~SMenuEx() {
    if (tracker_) tracker_->End(0);
}

bool SMenuEx::LoadMenu(const SStringW& resId) {
    pugi::xml_document doc;
    if (!SApplication::getSingleton().LoadXmlDocByName(doc, resId, L"SMENUEX")) return false;
    return LoadMenu(doc.document_element());
}

bool SMenuEx::LoadMenu(const pugi::xml_node& root) {
    if (!root) return false;
    items_.clear();
    Style base;
    // The accent tint is set before the attributes are read, so a colour named in the document
    // replaces it and sub-menus inherit the outcome.
    base.colorSelBkgnd = MixWithWhite(SApplication::getSingleton().GetAccentColor(), 88);
    ReadStyle(root, base);
    ReadItems(root);
    return true;
}

// Starts from a full copy of the base, so an attribute overrides just its own value. For a
// sub-menu the base is the parent's style and the attributes are those of the menuItem that holds
// it. Attribute names are matched without regard to case.
void SMenuEx::ReadStyle(const pugi::xml_node& root, const Style& base) {
    style_ = base;
    for (pugi::xml_attribute a : root.attributes()) {
        SStringW n = ToLower(Utf8ToW(a.name())), v = Utf8ToW(a.value());
        int px = ParseInt(v);
        if (n == L"itemheight")
            style_.itemHeight = std::max(1, px);
        else if (n == L"sepheight")
            style_.sepHeight = std::max(1, px);
        else if (n == L"iconmargin")
            style_.iconMargin = std::max(0, px);
        else if (n == L"textmargin")
            style_.textMargin = std::max(0, px);
        else if (n == L"minwidth")
            style_.minWidth = std::max(0, px);
        else if (n == L"iconsize")
            style_.iconSize = std::max(0, px);
        else if (n == L"submenuoffset")
            style_.subMenuOffset = px;
        else if (n == L"font")
            style_.font = v;
        else if (n == L"trctx")
            style_.trCtx = v;
        else if (n == L"iconskin")
            style_.iconSkin = v;
        else if (n == L"colortext")
            ParseColor(v, &style_.colorText);
        else if (n == L"colortextdisable")
            ParseColor(v, &style_.colorTextDisable);
        else if (n == L"colorbkgnd")
            ParseColor(v, &style_.colorBkgnd);
        else if (n == L"colorselbkgnd" || n == L"colorhover")
            ParseColor(v, &style_.colorSelBkgnd);
    }
}

void SMenuEx::ReadItems(const pugi::xml_node& root) {
    auto& app = SApplication::getSingleton();
    for (pugi::xml_node c : root.children()) {
        if (c.type() != pugi::node_element) continue;
        std::string tag = c.name();
        Item it;
        if (tag == "sep") {
            it.separator = true;
            items_.push_back(std::move(it));
            continue;
        }
        if (tag != "menuItem") continue;
        it.id = c.attribute("id").as_int();
        // The name is looked up only when the id is absent or 0, so a numeric id takes precedence.
        if (it.id == 0 && c.attribute("name")) it.id = app.Name2ID(Utf8ToW(c.attribute("name").value()));
        it.text = Utf8ToW(c.attribute("text").value());
        if (it.text.empty()) {
            std::string inner;
            // Only the element's own text nodes are joined; the texts of nested items belong to
            // the sub-menu and stay out.
            for (pugi::xml_node t : c.children())
                if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) inner += t.value();
            it.text = Trim(Utf8ToW(inner));
        }
        if (it.text.rfind(L"@string/", 0) == 0) it.text = app.GetString(it.text.substr(8));
        it.accel = Utf8ToW(c.attribute("accel").value());
        it.icon = c.attribute("icon").as_int(-1);
        it.checked = c.attribute("check").as_bool(false);
        // An item without the attribute is enabled.
        it.disabled = c.attribute("enable") && !ParseBool(Utf8ToW(c.attribute("enable").value()));
        if (c.child("menuItem") || c.child("sep")) {
            it.sub = std::make_unique<SMenuEx>();
            it.sub->ReadStyle(c, style_);
            it.sub->ReadItems(c);
        }
        items_.push_back(std::move(it));
    }
}

// Looks at this level only. By id it passes over separators and items with a sub-menu, so those
// can be reached by position alone.
int SMenuEx::FindPos(UINT pos, UINT flags) const {
    if (flags & MF_BYPOSITION) return static_cast<int>(pos) < GetMenuItemCount() ? static_cast<int>(pos) : -1;
    for (int i = 0; i < GetMenuItemCount(); ++i)
        if (!items_[i].separator && !items_[i].sub && items_[i].id == static_cast<int>(pos)) return i;
    return -1;
}

// Searches depth first in document order and returns the first match, entering sub-menus, unlike
// FindPos. The pointer holds only until the list that contains the item changes.
SMenuEx::Item* SMenuEx::FindById(int id) {
    for (auto& it : items_) {
        if (!it.separator && !it.sub && it.id == id) return &it;
        if (it.sub)
            if (Item* f = it.sub->FindById(id)) return f;
    }
    return nullptr;
}

bool SMenuEx::InsertMenu(UINT pos, UINT flags, int id, const SStringW& text) {
    int at = FindPos(pos, flags);
    if (at < 0) {
        // An unknown id is an error, except for -1, which appends. By position, a value outside
        // the list also appends.
        if (!(flags & MF_BYPOSITION) && pos != static_cast<UINT>(-1)) return false;
        at = GetMenuItemCount();
    }
    Item it;
    it.id = id;
    it.text = text;
    it.separator = flags & MF_SEPARATOR;
    it.checked = flags & MF_CHECKED;
    it.disabled = flags & (MF_GRAYED | MF_DISABLED);
    if (flags & MF_POPUP) {
        it.sub = std::make_unique<SMenuEx>();
        // The style is copied once, here, so later changes to this menu's style don't reach the
        // sub-menu.
        it.sub->style_ = style_;
    }
    items_.insert(items_.begin() + at, std::move(it));
    return true;
}

bool SMenuEx::DeleteMenu(UINT pos, UINT flags) {
    int at = FindPos(pos, flags);
    if (at < 0) return false;
    items_.erase(items_.begin() + at);
    return true;
}

bool SMenuEx::CheckMenuItem(UINT pos, UINT flags) {
    Item* it = nullptr;
    if (flags & MF_BYPOSITION) {
        int at = FindPos(pos, flags);
        if (at >= 0) it = &items_[at];
    } else {
        it = FindById(static_cast<int>(pos));
    }
    if (!it) return false;
    it->checked = flags & MF_CHECKED;
    return true;
}

bool SMenuEx::EnableMenuItem(int id, bool enable) {
    Item* it = FindById(id);
    if (!it) return false;
    it->disabled = !enable;
    return true;
}

int SMenuEx::GetMenuItemID(int pos) const {
    if (pos < 0 || pos >= GetMenuItemCount() || items_[pos].sub) return -1;
    return items_[pos].id;
}

SStringW SMenuEx::GetMenuItemText(int pos) const {
    return pos >= 0 && pos < GetMenuItemCount() ? items_[pos].text : SStringW();
}

SMenuEx* SMenuEx::GetSubMenu(int pos) {
    return pos >= 0 && pos < GetMenuItemCount() ? items_[pos].sub.get() : nullptr;
}

int SMenuEx::TrackPopupMenu(UINT flags, int x, int y, HWND owner, int scale) {
    if (tracker_) return 0;  // already open
    Tracker tracker(this, owner, NormalizeScale(scale));
    tracker_ = &tracker;
    int id = tracker.Run(x, y, flags);
    // Cleared before the command is sent, so that the owner's handler can track this menu again.
    tracker_ = nullptr;
    if (flags & TPM_RETURNCMD) return id;
    // The owner may have been destroyed while the nested loop ran, so its handle is tested again
    // before use.
    if (id && owner && IsWindow(owner)) SendMessageW(owner, WM_COMMAND, static_cast<WPARAM>(id), 0);
    return id ? 1 : 0;
}

void SMenuEx::EndMenu(int id) {
    if (tracker_) tracker_->End(id);
}

// The tracker is set only on the menu being tracked, so asking one of its sub-menus gives null
// even while that sub-menu is open.
HWND SMenuEx::GetMenuHwnd() const {
    return tracker_ ? tracker_->TopHwnd() : nullptr;
}

int SMenuEx::GetOpenLevels() const {
    return tracker_ ? tracker_->Levels() : 0;
}

int SMenuEx::GetHotItem(int level) const {
    return tracker_ ? tracker_->Hot(level) : -1;
}

QImage SMenuEx::RenderLevel(int level, CRect* screenRect) const {
    return tracker_ ? tracker_->Render(level, screenRect) : QImage();
}

}  // namespace SOUI
