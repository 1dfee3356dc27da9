/*
 * Joins a native window to a tree of windowless controls. Create loads the layout, settles scale
 * and size and opens the window; from then on WindowProc turns native messages into layout,
 * painting and messages for the control that is hovered, captured or focused. Those three pointers
 * are shared by most of the input code and must be cleared when a control leaves the tree. Size
 * changes only mark the layout dirty, and the next paint or mouse message brings it up to date.
 * Modal dialogs and drop-down windows build on the same host and add their own ways of ending.
 */
#include "soui/SHostWnd.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QInputMethodQueryEvent>
#include <QPixmap>
#include <QWindow>
#include <algorithm>
#include <map>

#include "win/Monitor.h"

namespace SOUI {

using namespace win;

SHostWnd::SHostWnd(const SStringW& layoutId)
    : layoutId_(layoutId),
      root_(std::make_unique<SRootWindow>()),
      dropDispatcher_(std::make_shared<SDropTargetDispatcher>(root_.get())) {
    root_->SetContainer(this);
}

SHostWnd::~SHostWnd() {
    // The window goes first, because destroying it sends WM_DESTROY through WindowProc, which
    // still uses the tooltip, the timeline and the root. The dispatcher is detached last: it is
    // shared and may outlive the host.
    if (m_hWnd) DestroyWindow(m_hWnd);
    hover_ = capture_ = focus_ = nullptr;
    timeline_.clear();
    root_.reset();
    dropDispatcher_->Detach();
}

bool SHostWnd::InitFromLayout(const SStringW& layoutId) {
    pugi::xml_document doc;
    if (!SApplication::getSingleton().LoadXmlDocByName(doc, layoutId, L"LAYOUT")) return false;
    return _InitFromXml(doc.first_child(), 0, 0);
}

bool SHostWnd::_InitFromXml(const pugi::xml_node& xmlRoot, int, int) {
    if (!xmlRoot) return false;
    for (pugi::xml_attribute a : xmlRoot.attributes()) {
        SStringW n = ToLower(Utf8ToW(a.name())), v = Utf8ToW(a.value());
        // Names are compared in lower case, so their spelling in the layout does not matter;
        // unknown ones are ignored.
        if (n == L"title")
            title_ = v;
        else if (n == L"width")
            width_ = SLayoutSize::Parse(v);
        else if (n == L"height")
            height_ = SLayoutSize::Parse(v);
        else if (n == L"size") {
            auto s = ParseSizeList(v);
            // A list that has not exactly two entries leaves the earlier width and height as they
            // are.
            if (s.size() == 2) width_ = s[0], height_ = s[1];
        } else if (n == L"minsize") {
            auto s = ParseSizeList(v);
            if (s.size() == 2) minW_ = s[0], minH_ = s[1];
        } else if (n == L"resizable")
            resizable_ = ParseBool(v);
        else if (n == L"translucent")
            translucent_ = ParseBool(v);
        else if (n == L"alpha")
            alpha_ = std::clamp(ParseInt(v, 255), 0, 255);
        else if (n == L"toolwindow")
            toolWindow_ = ParseBool(v);
        else if (n == L"appwnd")
            appWnd_ = ParseBool(v);
        else if (n == L"trctx")
            trCtx_ = v;
        else if (n == L"bigicon")
            bigIcon_ = v;
        else if (n == L"smallicon")
            smallIcon_ = v;
    }
    // Loading a second layout replaces the controls of the first.
    root_->DestroyAllChildren();
    pugi::xml_node rootNode = xmlRoot.child("root");
    // Without a "root" child the outer element itself describes the root window.
    root_->InitFromXml(rootNode ? rootNode : xmlRoot);
    // Sent once the children exist, since the message has to reach the controls just built.
    root_->SSendMessage(UM_SETSCALE, scale_);
    layoutDirty_ = true;
    if (m_hWnd) {
        SetWindowTextW(m_hWnd, TranslatedTitle());
        ApplyIcons();
    }
    return true;
}

SStringW SHostWnd::TranslatedTitle() const {
    return title_.empty() ? title_ : SApplication::getSingleton().tr(title_, trCtx_);
}

void SHostWnd::SetTitle(const SStringW& title) {
    title_ = title;
    if (m_hWnd) SetWindowTextW(m_hWnd, TranslatedTitle());
}

void SHostWnd::ApplyIcons() {
    QWindow* q = QtWindowOf(m_hWnd);
    // With no icon named, the window keeps the one it has.
    if (!q || (bigIcon_.empty() && smallIcon_.empty())) return;
    QIcon icon;
    // Both pictures go into one QIcon, from which Qt picks by the size it needs. An icon that
    // fails to load is left out.
    for (const SStringW& id : {bigIcon_, smallIcon_})
        if (IBitmapPtr bmp = id.empty() ? nullptr : SApplication::getSingleton().LoadIcon(id))
            icon.addPixmap(QPixmap::fromImage(bmp->image()));
    if (!icon.isNull()) q->setIcon(icon);
}

HWND SHostWnd::Create(HWND owner, DWORD style, DWORD exStyle, int x, int y, int cx, int cy) {
    if (m_hWnd) return m_hWnd;
    // The layout is read before the styles are put together, because its attributes decide the
    // bits added below.
    if (!layoutId_.empty()) InitFromLayout(layoutId_);
    if (translucent_) exStyle |= WS_EX_LAYERED;
    if (toolWindow_) exStyle |= WS_EX_TOOLWINDOW;
    if (resizable_) style |= WS_MAXIMIZEBOX;
    if (!scaleSet_) {
        // The scale of the screen the window opens on.
        UINT dpi = win::USER_DEFAULT_SCREEN_DPI;
        GetDpiForMonitor(MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTOPRIMARY), MDT_EFFECTIVE_DPI, &dpi,
                         nullptr);
        // 144 dpi gives 144 * 100 / 96 = 150 percent. A scale already given through SetScale skips
        // this block and stays.
        int scale = NormalizeScale(static_cast<int>(dpi) * 100 / 96);
        if (scale != scale_) {
            scale_ = scale;
            root_->SSendMessage(UM_SETSCALE, scale_);
        }
    }
    // One missing dimension is enough for both to be taken from the layout.
    if (cx <= 0 || cy <= 0) {
        const CSize want = GetLayoutSize();
        const CRect work = WorkAreaAt(POINT{x, y});
        CSize fit = FitToWorkArea(want, work);
        // A narrower window may need more height for text that wraps.
        if (fit.cx != want.cx && height_.IsSpecial())
            fit = FitToWorkArea(CSize(fit.cx, root_->GetDesiredSize(fit.cx, -1).cy), work);
        cx = fit.cx, cy = fit.cy;
    }
    // The window is created hidden even when the style asks for a visible one; opacity, icons and
    // the first layout are then in place before ShowWindow below.
    HWND h = CreateWindowExW(exStyle, SApplication::getSingleton().GetHostClassName(), TranslatedTitle(),
                             style & ~WS_VISIBLE, x, y, cx, cy, owner,
                             [this](HWND hw, UINT m, WPARAM w, LPARAM l) {
                                 if (!m_hWnd) m_hWnd = hw;  // messages sent while the window is created
                                 return WindowProc(m, w, l);
                             });
    // Overwrites what the procedure stored during creation, so a failed creation leaves no handle
    // behind.
    m_hWnd = h;
    if (!h) return nullptr;
    if (alpha_ < 255) SetWindowOpacity(h, alpha_);
    ApplyIcons();
    root_->Move(CRect(0, 0, cx, cy));
    layoutDirty_ = false;
    if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
    return h;
}

void SHostWnd::SetScale(int scale) {
    // Set before the early return: asking for the scale already in force still counts as a choice,
    // and Create will not replace it with the screen's.
    scaleSet_ = true;
    scale = NormalizeScale(scale);
    if (scale == scale_) return;
    int old = scale_;
    scale_ = scale;
    // Toolkit scale message to the root, never as a native message: 2024 means something else there.
    root_->SSendMessage(UM_SETSCALE, scale_);
    if (m_hWnd) {
        RECT r;
        GetWindowRect(m_hWnd, &r);
        // A size the layout leaves open grows in proportion to the window as it stands: 600 pixels
        // at 100 percent become 600 * 150 / 100 = 900 at 150. A fixed size is worked out anew from
        // the layout.
        const CSize fit =
            FitToWorkArea(CSize(width_.IsSpecial() ? r.Width() * scale / old : width_.ToPixel(scale_),
                                height_.IsSpecial() ? r.Height() * scale / old : height_.ToPixel(scale_)),
                          GetWorkArea());
        SetWindowPos(m_hWnd, nullptr, 0, 0, fit.cx, fit.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Marked after the resize, because a WM_SIZE that it causes clears the flag.
    layoutDirty_ = true;
    OnInvalidate(CRect());
}

void SHostWnd::OnLanguageChanged() {
    if (m_hWnd) SetWindowTextW(m_hWnd, TranslatedTitle());
    root_->SSendMessage(UM_SETLANGUAGE);
    // Translated text may be longer or shorter, so the controls have to be measured again.
    layoutDirty_ = true;
    OnInvalidate(CRect());
}

CSize SHostWnd::GetMinSize() const {
    return CSize(minW_.ToPixel(scale_), minH_.ToPixel(scale_));
}

CSize SHostWnd::GetLayoutSize() {
    // Text that wraps needs the width to know the height.
    const CSize want = root_->GetDesiredSize(width_.IsSpecial() ? -1 : width_.ToPixel(scale_), -1);
    return CSize(width_.IsSpecial() ? want.cx : width_.ToPixel(scale_),
                 height_.IsSpecial() ? want.cy : height_.ToPixel(scale_));
}

CRect SHostWnd::WorkAreaAt(POINT at) {
    MONITORINFO mi;
    // An empty rectangle means that no monitor was found, and FitToWorkArea then sets no upper
    // limit.
    return GetMonitorInfoW(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &mi) ? CRect(mi.rcWork) : CRect();
}

CRect SHostWnd::GetWorkArea() const {
    // By the window's rectangle: a window not shown yet is on no screen of its own.
    RECT r;
    if (!m_hWnd || !GetWindowRect(m_hWnd, &r)) return CRect();
    return WorkAreaAt(POINT{r.left + r.Width() / 2, r.top + r.Height() / 2});
}

CSize SHostWnd::FitToWorkArea(CSize size, const CRect& workArea) const {
    // Without a monitor (no screen to go by) the size stays as it is.
    if (!workArea.IsEmpty()) {
        size.cx = std::min(size.cx, workArea.Width());
        size.cy = std::min(size.cy, workArea.Height());
    }
    // The minimum is applied last and wins over the work area: with 800 pixels available and a
    // least width of 900 the window gets 900.
    const CSize least = GetMinSize();
    return CSize(std::max(size.cx, least.cx), std::max(size.cy, least.cy));
}

void SHostWnd::CenterWindow(HWND over) {
    if (!m_hWnd) return;
    RECT me, area;
    GetWindowRect(m_hWnd, &me);
    const bool overOwner = over && GetWindowRect(over, &area);
    const CRect work = overOwner
                           ? WorkAreaAt(POINT{area.left + area.Width() / 2, area.top + area.Height() / 2})
                           : GetWorkArea();
    // With neither an owner nor a monitor to go by, the window is centred in an assumed area of
    // 1024 by 768.
    if (!overOwner) area = work.IsEmpty() ? RECT{0, 0, 1024, 768} : RECT(work);
    // For an owner from 100 to 900 and a window 400 wide, x = 100 + (800 - 400) / 2 = 300.
    int x = area.left + (area.Width() - me.Width()) / 2, y = area.top + (area.Height() - me.Height()) / 2;
    // An owner partly off the screen, or a window larger than the work area, still leaves the window's
    // caption on the screen.
    if (!work.IsEmpty()) {
        // The inner min pulls the right edge in and the outer max then has the last word for the
        // left one. A window 1200 wide in a work area from 0 to 1000 gets at most -200 from the
        // min and ends at 0.
        x = std::max(std::min(x, work.right - me.Width()), work.left);
        y = std::max(std::min(y, work.bottom - me.Height()), work.top);
    }
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SHostWnd::UpdateLayout() {
    if (!m_hWnd) {
        layoutDirty_ = false;
        root_->UpdateLayout();
        return;
    }
    RECT r;
    GetClientRect(m_hWnd, &r);
    // Cleared before the controls are placed, so a relayout requested while they move stays noted
    // for the next pass.
    layoutDirty_ = false;
    if (CRect(r) == root_->GetWindowRect())
        root_->UpdateLayout();
    else
        root_->Move(CRect(r));
}

void SHostWnd::Paint(IRenderTarget* rt) {
    if (layoutDirty_) UpdateLayout();
    CRect area = root_->GetWindowRect().Intersect(rt->GetClipBox());
    // A translucent window gets no white ground, since that would cover what should show through
    // it.
    if (!translucent_) rt->FillSolidRect(area, RGBA(255, 255, 255, 255));
    root_->PaintTree(rt);
    // The focus frame goes over everything, so that nothing laid over the focused control (a picture
    // or a label on a button) hides it.
    if (focusCues_ && focus_ && focus_->IsVisible(true)) {
        // The frame is cut to the visible part of the control, so one scrolled partly out of view
        // does not draw over its neighbours.
        rt->PushClipRect(focus_->GetVisibleRect());
        focus_->DrawFocus(rt);
        rt->PopClip();
    }
}

// Works without a native window too, as UpdateLayout then lays out the tree alone. The image
// reaches from the host's origin to the right and bottom edges of the root.
QImage SHostWnd::RenderToImage() {
    if (layoutDirty_) UpdateLayout();
    CRect r = root_->GetWindowRect();
    IRenderTarget rt(r.right, r.bottom);
    Paint(&rt);
    return rt.GetImage();
}

bool SHostWnd::OnEvent(EventArgs*) {
    return false;
}

bool SHostWnd::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) {
    return false;
}

win::MessageLoop* SHostWnd::GetMsgLoop() {
    // While the window runs a modal loop, that loop is the one to use; otherwise it is the
    // application's.
    if (win::MessageLoop* modal = ModalLoopOf(m_hWnd)) return modal;
    return &SApplication::getSingleton().GetMsgLoop();
}

SWindow* SHostWnd::SetCapture(SWindow* w) {
    SWindow* old = capture_;
    // The native window holds the mouse for all its controls, and `capture_` says which of them
    // gets the messages. The previous holder is returned and receives no message here.
    capture_ = w;
    if (m_hWnd) win::SetCapture(m_hWnd);
    return old;
}

void SHostWnd::ReleaseCapture(SWindow* w) {
    if (capture_ != w) return;
    // Cleared before the native release: the WM_CAPTURECHANGED that follows then finds no capture
    // and does not treat this as a press cut short.
    capture_ = nullptr;
    if (m_hWnd && win::GetCapture() == m_hWnd) win::ReleaseCapture();
}

void SHostWnd::SetFocus(SWindow* w) {
    if (w == focus_) return;
    // Done while `focus_` still names the old control, so that the control is repainted without
    // its frame.
    if (!w) ShowFocusCues(false);
    SWindow* old = focus_;
    // The pointer changes before either message is sent, so a handler asking for the focus sees
    // the new control. The old one hears of its loss first.
    focus_ = w;
    if (old) old->SSendMessage(WM_KILLFOCUS);
    if (w) w->SSendMessage(WM_SETFOCUS);
}

void SHostWnd::OnInvalidate(const CRect& rect) {
    // An empty rectangle stands for the whole window (a new scale, a new layout).
    if (!m_hWnd) return;
    RECT r = rect;
    InvalidateRect(m_hWnd, rect.IsEmpty() ? nullptr : &r, FALSE);
}

void SHostWnd::ShowFocusCues(bool show) {
    if (show == focusCues_) return;
    focusCues_ = show;
    if (focus_) focus_->Invalidate();
}

bool SHostWnd::MoveFocus(bool forward) {
    std::vector<SWindow*> order;
    // Tree order, which layouts keep in reading order; a hidden or disabled control hides its whole
    // subtree from the focus. A window placed after an anchor comes right after the anchor's subtree.
    std::multimap<SWindow*, SWindow*> followers;
    // This pass takes in hidden and disabled windows as well; whether a follower can be reached is
    // checked when its turn comes.
    for (std::vector<SWindow*> all{root_.get()}; !all.empty();) {
        SWindow* w = all.back();
        all.pop_back();
        if (SWindow* anchor = w->GetTabOrderAfter()) followers.emplace(anchor, w);
        for (int i = 0; i < w->GetChildrenCount(); ++i) all.push_back(w->GetChild(i));
    }
    // Each entry is a window to visit, or (second true) the end of an anchor's subtree.
    std::vector<std::pair<SWindow*, bool>> todo{{root_.get(), false}};
    // The stack yields tree order because children are pushed in reverse. Take children A, B and C
    // with C placed after A: the root pushes B, then A; A pushes its end mark, then its own
    // children. When the mark comes up, C is pushed above B, and the order is A, A's children, C,
    // B.
    while (!todo.empty()) {
        auto [w, ended] = todo.back();
        todo.pop_back();
        if (ended) {
            auto [from, to] = followers.equal_range(w);
            std::vector<SWindow*> next;
            // A follower may sit in a branch the walk has not checked, so its ancestors are tested
            // too.
            for (auto it = from; it != to; ++it)
                if (it->second->IsVisible(true) && !it->second->IsDisabled(true)) next.push_back(it->second);
            for (auto it = next.rbegin(); it != next.rend(); ++it) todo.emplace_back(*it, false);
            continue;
        }
        if (!w->IsVisible() || w->IsDisabled()) continue;
        if (w != root_.get() && w->IsTabStop()) order.push_back(w);
        // Pushed before the children so that it comes up after them, and ahead of the next test so
        // that followers count even when the anchor keeps its children out of the order.
        if (followers.count(w)) todo.emplace_back(w, true);
        if (!w->HoldsTabStops()) continue;
        for (int i = w->GetChildrenCount() - 1; i >= 0; --i)
            if (!w->GetChild(i)->GetTabOrderAfter()) todo.emplace_back(w->GetChild(i), false);
    }
    // False lets OnKeyEvent go on and offer the Tab key to the focused control.
    if (order.empty()) return false;
    auto it = std::find(order.begin(), order.end(), focus_);
    SWindow* next;
    // With no focus, or a focused control that is not in the order, Tab starts at the first entry
    // and Shift+Tab at the last. Both directions wrap around at the ends.
    if (it == order.end())
        next = forward ? order.front() : order.back();
    else if (forward)
        next = it + 1 == order.end() ? order.front() : *(it + 1);
    else
        next = it == order.begin() ? order.back() : *(it - 1);
    // The focus moves before the cues are turned on, so the repaint they ask for goes to the new
    // control.
    SetFocus(next);
    ShowFocusCues(true);
    // The control Tab reached comes into view in the scroll views it lies in.
    next->ScrollIntoView(next->GetFocusRect());
    return true;
}

bool SHostWnd::RegisterDragDrop(SWindow* w, win::IDropTargetPtr target) {
    return dropDispatcher_->Register(w, std::move(target));
}

bool SHostWnd::RevokeDragDrop(SWindow* w) {
    return dropDispatcher_->Revoke(w);
}

bool SHostWnd::RegisterTimelineHandler(ITimelineHandler* handler) {
    if (!handler || std::find(timeline_.begin(), timeline_.end(), handler) != timeline_.end()) return false;
    timeline_.push_back(handler);
    // The first handler starts the frame timer, at 10 milliseconds. Without a window yet, OnCreate
    // starts it for the handlers already waiting.
    if (m_hWnd && timeline_.size() == 1) win::SetTimer(m_hWnd, kTimelineTimer, 10);
    return true;
}

bool SHostWnd::UnregisterTimelineHandler(ITimelineHandler* handler) {
    auto it = std::find(timeline_.begin(), timeline_.end(), handler);
    if (it == timeline_.end()) return false;
    timeline_.erase(it);
    if (m_hWnd && timeline_.empty()) win::KillTimer(m_hWnd, kTimelineTimer);
    return true;
}

void SHostWnd::OnRelayoutRequested() {
    layoutDirty_ = true;
    OnInvalidate(CRect());
}

void SHostWnd::OnWindowGone(SWindow* w) {
    // The window or one of its ancestors is leaving the tree: forget whatever points into it.
    auto inside = [w](SWindow* x) {
        for (; x; x = x->GetParent())
            if (x == w) return true;
        return false;
    };
    // The pointers are dropped without WM_MOUSELEAVE or WM_KILLFOCUS, so a control that needs to
    // hear of it must be told beforehand, as OnWindowHidden does for the hover.
    if (inside(hover_)) hover_ = nullptr;
    if (inside(capture_)) capture_ = nullptr;
    if (inside(focus_)) focus_ = nullptr;
    dropDispatcher_->ForgetTree(w);
}

void SHostWnd::OnWindowHidden(SWindow* w) {
    // A hidden control shown again (a caption's maximize button after a restore) must not come back
    // drawn as if the pointer were still over it.
    for (SWindow* x = hover_; x; x = x->GetParent())
        if (x == w) {
            UpdateHover(nullptr, CPoint());
            break;
        }
    // Comes after the hover was ended, because this call would clear `hover_` silently.
    OnWindowGone(w);
}

void SHostWnd::UpdateHover(SWindow* hover, CPoint pt) {
    auto applyCursor = [&] {
        QWindow* q = QtWindowOf(m_hWnd);
        if (!q) return;
        // With no control under the pointer the name is empty and, like an unknown name, leads to
        // the arrow.
        SStringW c = hover_ ? hover_->GetCursorAt(pt) : SStringW();
        Qt::CursorShape shape = c == L"hand"      ? Qt::PointingHandCursor
                                : c == L"ibeam"   ? Qt::IBeamCursor
                                : c == L"wait"    ? Qt::WaitCursor
                                : c == L"cross"   ? Qt::CrossCursor
                                : c == L"sizewe"  ? Qt::SizeHorCursor
                                : c == L"sizens"  ? Qt::SizeVerCursor
                                : c == L"sizeall" ? Qt::SizeAllCursor
                                : c == L"help"    ? Qt::WhatsThisCursor
                                                  : Qt::ArrowCursor;
        if (q->cursor().shape() != shape) q->setCursor(shape);
    };
    // The same control may want another cursor over another of its parts (a header's dividers).
    if (hover == hover_) return applyCursor();
    SWindow* old = hover_;
    // Changed before the messages go out, so handlers already see the new hover. The old control
    // hears the leave before the new one hears the hover.
    hover_ = hover;
    if (old) old->SSendMessage(WM_MOUSELEAVE);
    if (hover_) hover_->SSendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(pt.x, pt.y));
    applyCursor();
    if (tooltip_) {
        // The control's address serves as the tip's id, which tells the tip of one control from
        // that of another.
        IToolTip::TIPID id{reinterpret_cast<std::uintptr_t>(hover_), 0};
        if (hover_ && !hover_->GetToolTipText().empty())
            tooltip_->UpdateTip(id, hover_->GetWindowRect(),
                                SApplication::getSingleton().tr(hover_->GetToolTipText(), hover_->GetTrCtx()),
                                scale_);
        else
            tooltip_->ClearTip();
    }
}

void SHostWnd::OnMouseEvent(UINT msg, WPARAM wp, LPARAM lp) {
    // Positions must be current before the point is tested against them.
    if (layoutDirty_) UpdateLayout();
    CPoint pt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
    if (tooltip_) {
        MSG m{m_hWnd, msg, wp, lp};
        tooltip_->RelayEvent(&m);
    }
    if (msg == WM_MOUSELEAVE) {
        // With a capture the press goes on outside the window, so the hover is left to the moves
        // that still arrive.
        if (!capture_) UpdateHover(nullptr, pt);
        return;
    }
    if (msg == WM_MOUSEWHEEL) {
        POINT p{pt.x, pt.y};
        // Wheel messages carry screen coordinates, unlike the other mouse messages. The converted
        // point is used only to find the target; `lp` is passed on unchanged.
        ScreenToClient(m_hWnd, &p);
        // The focused control gets the wheel wherever the pointer is; the one under the pointer
        // gets it only when nothing has the focus.
        SWindow* target = focus_ ? focus_ : root_->SwndFromPoint(CPoint(p.x, p.y), true);
        // Up the parents until one scrolls.
        for (bool handled = false; target && !handled; target = target->GetParent())
            target->SSendMessage(msg, wp, lp, &handled);
        return;
    }
    if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN) ShowFocusCues(false);
    SWindow* hit = root_->SwndFromPoint(pt);
    // A disabled control swallows the mouse: the message does not pass to what lies behind it or
    // around it.
    if (hit && hit->IsDisabled(true)) hit = nullptr;
    // With a capture the hover shows whether the pointer is still over the capturing control.
    UpdateHover(capture_ ? (hit == capture_ ? capture_ : nullptr) : hit, pt);
    SWindow* target = capture_ ? capture_ : hit;
    // The windows around the target see the message first (up the parents, a bounded walk).
    for (SWindow* w = target ? target->GetParent() : nullptr; w; w = w->GetParent())
        if (w->PreviewMouseMessage(msg, wp, lp)) return;
    // A left press that finds no enabled control takes the focus away from the one that had it.
    if (target)
        target->SSendMessage(msg, wp, lp);
    else if (msg == WM_LBUTTONDOWN && focus_)
        SetFocus(nullptr);
}

LRESULT SHostWnd::OnCreate() {
    if (IToolTipFactory* f = SApplication::getSingleton().GetToolTipFactory())
        tooltip_ = f->CreateToolTip(m_hWnd);
    // The tooltip watches the loop's messages as a filter; WM_DESTROY takes it out again before it
    // is destroyed.
    if (tooltip_) GetMsgLoop()->AddMessageFilter(tooltip_);
    if (!timeline_.empty()) win::SetTimer(m_hWnd, kTimelineTimer, 10);
    return 0;
}

bool SHostWnd::HandleAccelerator(int key) {
    // The first visible, enabled control whose accelerator matches raises its command event; failing
    // that, the first button whose caption shows the key as its mnemonic, pressed alone or with Alt.
    constexpr int kAlt = 0x40000;
    // The low 16 bits hold the key, the higher ones Ctrl (0x10000), Shift (0x20000) and Alt
    // (0x40000). Alt+S is 0x40053, whose upper part equals kAlt, so it may be a mnemonic; Ctrl+S
    // is 0x10053 and can only match an accelerator.
    const bool mnemonic = (key & ~0xFFFF) == 0 || (key & ~0xFFFF) == kAlt;
    SWindow* named = nullptr;
    std::vector<SWindow*> todo{root_.get()};
    while (!todo.empty()) {
        SWindow* w = todo.back();
        todo.pop_back();
        if (!w->IsVisible() || w->IsDisabled()) continue;
        if (w->GetAccelKey() == key) {
            w->FireCommand();
            return true;
        }
        // Only the first match is kept, and the walk goes on because an accelerator further down
        // still takes precedence.
        if (mnemonic && !named && w->GetMnemonicKey() == (key & 0xFFFF)) named = w;
        for (int i = w->GetChildrenCount() - 1; i >= 0; --i) todo.push_back(w->GetChild(i));
    }
    if (!named) return false;
    named->FireCommand();
    return true;
}

void SHostWnd::OnKeyEvent(UINT msg, WPARAM wp, LPARAM lp) {
    // Marks the host as handling a key until the function is left by any path; EndDialog reads the
    // mark. The earlier value is restored rather than false, so a nested key event does not end
    // the mark of the outer one.
    struct KeyScope {
        bool& flag;
        const bool was;
        explicit KeyScope(bool& f) : flag(f), was(f) { flag = true; }
        ~KeyScope() { flag = was; }
    } scope(inKeyEvent_);
    const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    // Tab navigation comes first unless the focused control takes Tab itself.
    if (msg == WM_KEYDOWN && wp == VK_TAB && !ctrl && !(focus_ && (focus_->OnGetDlgCode() & SC_WANTTAB)) &&
        MoveFocus(!shift))
        return;
    bool handled = false;
    // The focused control has the first say, and only a key press it leaves unhandled is tried as
    // an accelerator.
    if (focus_) focus_->SSendMessage(msg, wp, lp, &handled);
    // A key pressed with Alt comes as a system key.
    if (handled || (msg != WM_KEYDOWN && msg != WM_SYSKEYDOWN)) return;
    int mods = 0;
    if (ctrl) mods |= 0x10000;
    if (shift) mods |= 0x20000;
    if (msg == WM_SYSKEYDOWN) mods |= 0x40000;
    HandleAccelerator(static_cast<int>(wp) | mods);
}

LRESULT SHostWnd::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT result = 0;
    // Kept in a local because WM_NCDESTROY clears `m_hWnd` while the handle is still needed.
    HWND self = m_hWnd;
    // A derived host sees each message first, and by returning true it keeps the handling below
    // from running.
    if (ProcessWindowMessage(self, msg, wp, lp, result)) return result;
    switch (msg) {
        case WM_CREATE:
            return OnCreate();
        case WM_TIMER:
            if (wp == kTimelineTimer) {
                // A handler may unregister itself or another one while the frame runs.
                std::vector<ITimelineHandler*> handlers = timeline_;
                // The copy may still name a handler removed earlier in this frame, so each is
                // looked up in the live list before it is called.
                for (ITimelineHandler* h : handlers)
                    if (std::find(timeline_.begin(), timeline_.end(), h) != timeline_.end()) h->OnNextFrame();
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            // The window moved to a screen of another DPI, or its screen's DPI changed.
            int scale = NormalizeScale(HIWORD(wp) * 100 / 96);
            if (scale != scale_) {
                SetScale(scale);
                // SetScale has already worked out the size, so only the position is taken from the
                // suggested rectangle.
                if (auto* r = reinterpret_cast<const RECT*>(lp))
                    SetWindowPos(self, nullptr, r->left, r->top, 0, 0,
                                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        }
        case WM_SIZE:
            // A minimised window keeps its last layout instead of being squeezed into an empty
            // area.
            if (wp != SIZE_MINIMIZED) {
                root_->Move(CRect(0, 0, GET_X_LPARAM(lp), GET_Y_LPARAM(lp)));
                layoutDirty_ = false;
            }
            return 0;
        case WM_PAINT: {
            // Lay out first: moving controls adds to the update region, which the paint then covers.
            if (layoutDirty_) UpdateLayout();
            PAINTSTRUCT ps;
            if (QPainter* p = BeginPaint(self, &ps)) {
                IRenderTarget rt(p);
                // The clip is the rectangle around the whole update region; the separate
                // rectangles are handed over below as well.
                rt.PushClipRect(CRect(ps.rcPaint));
                std::vector<CRect> rects(ps.paintRects.begin(), ps.paintRects.end());
                rt.SetPaintRects(std::move(rects));
                Paint(&rt);
                rt.PopClip();
                EndPaint(self, &ps);
            }
            return 0;
        }
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            CSize m = GetMinSize();
            if (info) info->ptMinTrackSize = POINT{m.cx, m.cy};
            return 0;
        }
        case WM_KILLFOCUS:
            // The focused control is left as it is, so it still has the focus when the window gets
            // the keyboard back.
            return 0;
        case WM_UPDATEUISTATE:
            // The flag means "hide the focus frame", so clearing it shows the frame and any other
            // action hides it.
            if (HIWORD(wp) & UISF_HIDEFOCUS) ShowFocusCues(LOWORD(wp) == UIS_CLEAR);
            return 0;
        case WM_CAPTURECHANGED:
            // The window lost the mouse in the middle of a press (a modal dialog opened from it disabled
            // it): the control that held the press sees no release, and the next click goes where it
            // points rather than to that control.
            if (reinterpret_cast<HWND>(lp) != self && capture_) {
                SWindow* pressed = capture_;
                // Given up before the state changes, so code run by that change no longer finds
                // the control holding the mouse.
                capture_ = nullptr;
                pressed->ModifyState(0, WndState_PushDown, true);
            }
            return 0;
        case WM_IME_COMPOSITION:
        case WM_IME_REQUEST: {
            // Input-method events (lParam) go to the focused control; without one, input methods are off.
            bool handled = false;
            if (focus_) result = focus_->SSendMessage(msg, wp, lp, &handled);
            // `lp` points to Qt's own query event, which is answered here when no control did so.
            if (!handled && msg == WM_IME_REQUEST && lp) {
                auto* q = reinterpret_cast<QInputMethodQueryEvent*>(lp);
                q->setValue(Qt::ImEnabled, false);
                q->accept();
            }
            return result;
        }
        case WM_DESTROY:
            if (tooltip_) {
                // The filter leaves the loop before the tooltip is destroyed, so the loop does not
                // call a dead object.
                GetMsgLoop()->RemoveMessageFilter(tooltip_);
                if (IToolTipFactory* f = SApplication::getSingleton().GetToolTipFactory())
                    f->DestroyToolTip(tooltip_);
                tooltip_ = nullptr;
            }
            hover_ = capture_ = nullptr;
            if (!timeline_.empty()) win::KillTimer(self, kTimelineTimer);
            return 0;
        case WM_NCDESTROY:
            // Cleared before OnFinalMessage, which gets the handle from `self` and finds the host
            // without a window. No member is used after that call.
            m_hWnd = nullptr;
            OnFinalMessage(self);
            return 0;
        default:
            break;
    }
    // WM_MOUSELEAVE lies outside the range of mouse messages and has to be named.
    if ((msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || msg == WM_MOUSELEAVE) {
        OnMouseEvent(msg, wp, lp);
        return 0;
    }
    if (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) {
        OnKeyEvent(msg, wp, lp);
        return 0;
    }
    return DefWindowProcW(self, msg, wp, lp);
}

int SHostDialog::DoModal(HWND owner) {
    // -1 stands for a dialog that could not be created; it is also the code of one whose window
    // vanishes without EndDialog.
    if (!m_hWnd && !Create(owner)) return -1;
    HWND self = m_hWnd;
    ended_ = endedByKey_ = false;
    endCode_ = -1;
    // Sent before the window is centred and shown, so a handler can fill the controls first. It
    // may also end the dialog or destroy its window, hence the checks that follow.
    SendMessageW(self, WM_INITDIALOG, 0, 0);
    if (!IsWindow(self)) return endCode_;
    CenterWindow(owner);
    ShowWindow(self, SW_SHOW);
    // The keyboard goes to the dialog, whatever the window manager made of the window being shown.
    SetForegroundWindow(self);
    // A dialog ended while it was being set up does not enter the loop.
    int code = ended_ ? endCode_ : RunModalLoop(self, owner, modalLoop_);
    // The code given to EndDialog has precedence over what the loop returned.
    if (ended_) code = endCode_;
    if (IsWindow(self)) DestroyWindow(self);
    if (owner && IsWindow(owner)) {
        SetForegroundWindow(owner);
        // An owner whose dialog was closed by a key shows its focus frame; after a mouse click it
        // does not.
        if (endedByKey_) ShowFocusCuesOf(owner);
    }
    return code;
}

void SHostDialog::ShowFocusCuesOf(HWND window) {
    // Only the handle is known here, so the request travels as a message, which WindowProc of a
    // host turns into ShowFocusCues(true).
    SendMessageW(window, WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
}

void SHostDialog::EndDialog(int code) {
    // The first code stands; later calls while the dialog closes are ignored.
    if (ended_) return;
    ended_ = true;
    // Read now, because the mark is gone once the key event returns.
    endedByKey_ = inKeyEvent_;
    endCode_ = code;
    if (m_hWnd) EndModalLoop(m_hWnd, code);
}

bool SHostDialog::_HandleEvent(EventArgs* e) {
    // The id of the button becomes the result of DoModal.
    if (e->id == EVT_CMD && (e->idFrom == IDOK || e->idFrom == IDCANCEL || e->idFrom == IDCLOSE)) {
        EndDialog(e->idFrom);
        return true;
    }
    return false;
}

bool SHostDialog::OnEvent(EventArgs* e) {
    return _HandleEvent(e);
}

bool SHostDialog::ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM, LRESULT& result) {
    if (msg == WM_CLOSE) {
        // Closing counts as cancelling. Returning true keeps the default handling away, and
        // DoModal destroys the window after its loop.
        EndDialog(IDCANCEL);
        result = 0;
        return true;
    }
    return false;
}

// Holds the connection made in Create. Both WM_DESTROY and the destructor cut it, and cutting it
// twice does nothing.
struct SDropDownWnd::FocusWatch {
    QMetaObject::Connection connection;
};

SDropDownWnd::SDropDownWnd(ISDropDownOwner* owner)
    : dropDownOwner_(owner), focusWatch_(std::make_unique<FocusWatch>()) {}

SDropDownWnd::~SDropDownWnd() {
    QObject::disconnect(focusWatch_->connection);
    // Destroyed here rather than in the base destructor, where this class's ProcessWindowMessage
    // would no longer be called and the message filters would stay behind.
    if (m_hWnd) DestroyWindow(m_hWnd);
}

bool SDropDownWnd::Create(const CRect& screenRect, const pugi::xml_node& style) {
    if (style) {
        for (pugi::xml_attribute a : style.attributes()) {
            SStringW n = ToLower(Utf8ToW(a.name()));
            if (n == L"translucent")
                translucent_ = ParseBool(Utf8ToW(a.value()));
            else if (n == L"trctx")
                trCtx_ = Utf8ToW(a.value());
            else
                root_->SetAttribute(Utf8ToW(a.name()), Utf8ToW(a.value()), true);
        }
    }
    // A pop-up without a translation context of its own takes its owner's.
    SWindow* ownerWnd = dropDownOwner_ ? dropDownOwner_->GetDropDownOwner() : nullptr;
    if (trCtx_.empty() && ownerWnd) trCtx_ = ownerWnd->GetTrCtx();
    HWND ownerHost = ownerWnd && ownerWnd->GetContainer() ? ownerWnd->GetContainer()->GetHostHwnd() : nullptr;
    if (ownerWnd) root_->SSendMessage(UM_SETSCALE, ownerWnd->GetScale());
    // The pop-up does not activate, so the keyboard stays with the owner's window. Sizes are kept
    // at 1 or more because the base Create reads 0 as a request to size by the layout.
    HWND h = SHostWnd::Create(ownerHost, WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                              screenRect.left, screenRect.top, std::max(screenRect.Width(), 1),
                              std::max(screenRect.Height(), 1));
    if (!h) return false;
    // The owner fills the pop-up first, then it is laid out, and only then shown.
    if (dropDownOwner_) dropDownOwner_->OnCreateDropDown(this);
    UpdateLayout();
    SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
    // With the mouse captured, presses elsewhere reach ProcessWindowMessage and can close the
    // pop-up.
    win::SetCapture(h);
    // Another window of the program (or of another one) taking the focus closes the pop-up.
    focusWatch_->connection =
        QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, [this, ownerHost](QWindow* w) {
            // A null window means that the focus went to none of the program's windows; that alone
            // leaves the pop-up open.
            if (w && HwndOfQtWindow(w) != ownerHost && HwndOfQtWindow(w) != m_hWnd) EndDropDown(IDCANCEL);
        });
    // The filter goes into the application's loop and into the one running now, which may belong
    // to a modal dialog. WM_DESTROY removes it from both.
    SApplication::getSingleton().GetMsgLoop().AddMessageFilter(this);
    if (win::MessageLoop* cur = win::MessageLoop::Current()) cur->AddMessageFilter(this);
    return true;
}

void SDropDownWnd::EndDropDown(int code) {
    // Destroying the window can move the focus and lead back here; the flag makes the first call
    // the only one and keeps its code.
    if (ending_ || !m_hWnd) return;
    ending_ = true;
    exitCode_ = code;
    DestroyWindow(m_hWnd);
}

BOOL SDropDownWnd::PreTranslateMessage(MSG* msg) {
    if (!m_hWnd) return FALSE;
    // A press in another window closes the pop-up.
    bool press =
        msg->message == WM_LBUTTONDOWN || msg->message == WM_RBUTTONDOWN || msg->message == WM_MBUTTONDOWN;
    // The message is not swallowed, so the same press still acts on the window it was made in.
    if (press && msg->hwnd != m_hWnd) {
        EndDropDown(IDCANCEL);
        return FALSE;
    }
    return FALSE;
}

bool SDropDownWnd::ProcessWindowMessage(HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    result = 0;
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN: {
            // With the capture, presses outside arrive here with points outside the client area.
            RECT r;
            GetClientRect(m_hWnd, &r);
            if (!r.Contains(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)})) {
                // Returning true uses up the press, so the controls of the pop-up do not see it.
                EndDropDown(IDCANCEL);
                return true;
            }
            return false;
        }
        case WM_KEYDOWN:
            if (wp == VK_ESCAPE) {
                EndDropDown(IDCANCEL);
                return true;
            }
            return false;
        case WM_DESTROY:
            // Cut first, so that focus changes during the rest of the clean-up no longer reach the
            // pop-up.
            QObject::disconnect(focusWatch_->connection);
            SApplication::getSingleton().GetMsgLoop().RemoveMessageFilter(this);
            if (win::MessageLoop* cur = win::MessageLoop::Current()) cur->RemoveMessageFilter(this);
            if (win::GetCapture() == m_hWnd) win::ReleaseCapture();
            if (dropDownOwner_) dropDownOwner_->OnDestroyDropDown(this);
            return false;  // the host's own clean-up runs too
        default:
            return false;
    }
}

}  // namespace SOUI
