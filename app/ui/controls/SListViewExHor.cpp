/*
 * Shows an adapter's items as a strip of panels and keeps scroll position, panels and selection in
 * step. Scrolling, relayout, scale changes and adapter notices lead to UpdateVisibleItems, which
 * sets the bar, finds the first item at the scroll position, reuses or takes panels and places
 * them. Item widths are either one fixed template width or a per-item cache filled as items are
 * bound. CreateChildren has to read the template before SetAdapter can succeed, and recycle_ must
 * hold a pool before panels can be taken. Keys and presses on items change the selection through
 * SetSel, which offers the change to handlers first.
 */
#include "app/ui/controls/SListViewExHor.h"

#include <algorithm>

#include "app/ui/controls/OwnerKeys.h"
#include "soui/SApplication.h"
#include "win/Window.h"

namespace SOUI {

SListViewExHor::SListViewExHor() {
    SetAttribute(L"focusable", L"1", true);
    SetAttribute(L"clipClient", L"1", true);
    // The pointer leaving a window inside the list may only be moving to another one inside it:
    // whether it left the list is decided once the host has told the new window.
    SubscribeEvent(EVT_MOUSE_LEAVE, Subscriber([this](EventArgs*) {
                       // A hover event or a mouse move seen by PreviewMouseMessage kills this
                       // timer, so the leave is reported only if neither comes before it fires.
                       if (mouseInside_) SetTimer(kLeaveCheckTimer, 0);
                       return false;
                   }));
    SubscribeEvent(EVT_MOUSE_HOVER, Subscriber([this](EventArgs*) {
                       KillTimer(kLeaveCheckTimer);
                       SetMouseInside(true);
                       return false;
                   }));
}

// The observer is unregistered before the reference is released: an adapter that outlives the list
// must not keep a pointer to it.
SListViewExHor::~SListViewExHor() {
    if (adapter_) {
        adapter_->unregisterDataSetObserver(this);
        adapter_->Release();
    }
}

// Names are matched without regard to case. While loading, no update is made here; a later change
// places the items again at once.
int SListViewExHor::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"itemborderstyle")
        borderSkin_ = value;
    else if (n == L"dividerskin")
        dividerSkin_ = value;
    else if (n == L"dividersize")
        dividerSize_ = SLayoutSize::Parse(value);
    else if (n == L"wanttab")
        wantTab_ = std::wcstol(value.c_str(), nullptr, 0) != 0;
    else if (n == L"mouseinshowscroll")
        mouseInShowScroll_ = std::wcstol(value.c_str(), nullptr, 0) == 1;
    else if (n == L"itemmaxheight")
        itemMaxHeight_ = static_cast<int>(std::wcstol(value.c_str(), nullptr, 0));
    else
        return SPanel::SetAttribute(name, value, loading);
    if (!loading) UpdateVisibleItems();
    return S_OK;
}

// Splits the "template" element from the other children, so that the panel does not create it as a
// window of the list. An itemWidth above zero makes all items equally wide; otherwise defHeight
// gives the width an item has until it is measured. If there are several templates, the last one
// counts.
bool SListViewExHor::CreateChildren(const pugi::xml_node& node) {
    pugi::xml_document rest;
    pugi::xml_node copy = rest.append_child(node.name());
    for (pugi::xml_node child : node.children()) {
        if (std::string_view(child.name()) != "template") {
            copy.append_copy(child);
            continue;
        }
        template_.reset();
        template_.append_copy(child);
        hasTemplate_ = true;
        itemWidth_ = SLayoutSize::Parse(Utf8ToW(child.attribute("itemWidth").as_string("0")));
        defWidth_ = SLayoutSize::Parse(Utf8ToW(child.attribute("defHeight").as_string("30dp")));
    }
    ShowScrollBar(SSB_VERT, false);
    return SPanel::CreateChildren(copy);
}

// Also empties the set of pools. A caller that wants items again has to resize recycle_ first,
// because UpdateVisibleItems returns at once while it is empty.
void SListViewExHor::DropAllPanels() {
    for (SItemPanel* p : visible_) DestroyChild(p);
    for (auto& pool : recycle_)
        for (SItemPanel* p : pool) DestroyChild(p);
    visible_.clear();
    recycle_.clear();
    first_ = -1;
}

// Panels go before the old adapter is released, since that adapter filled them. Setting the same
// adapter again leaves its reference count alone but builds all panels anew; null just empties the
// list.
bool SListViewExHor::SetAdapter(ILvAdapter* adapter) {
    if (!hasTemplate_) return false;
    if (adapter_) adapter_->unregisterDataSetObserver(this);
    DropAllPanels();
    if (adapter != adapter_) {
        if (adapter_) adapter_->Release();
        adapter_ = adapter;
        if (adapter_) adapter_->AddRef();
    }
    if (adapter_) {
        adapter_->InitByTemplate(template_.first_child());
        adapter_->registerDataSetObserver(this);
        // At least one pool must exist: TakePanel clamps the view type to 0..size-1, which is no
        // valid range for an empty vector.
        recycle_.resize(std::max(1, adapter_->getViewTypeCount()));
    }
    onChanged();
    return true;
}

// The minimum of one pixel keeps the division in ItemAtPosition away from zero.
int SListViewExHor::DefaultWidth() const {
    return std::max(1, (IsFixWidth() ? itemWidth_ : defWidth_).ToPixel(GetScale()));
}

int SListViewExHor::ItemWidth(int index) const {
    if (IsFixWidth() || index < 0 || index >= static_cast<int>(flexWidths_.size())) return DefaultWidth();
    return flexWidths_[index];
}

// Each item is followed by its divider: with items of 100 and dividers of 4 pixels, item 3 starts
// at 312. Flexible widths have to be summed from the start, so the cost grows with the index.
long long SListViewExHor::ItemLeft(int index) const {
    if (IsFixWidth()) return static_cast<long long>(index) * (DefaultWidth() + DividerPx());
    long long x = 0;
    for (int i = 0; i < index; ++i) x += ItemWidth(i) + DividerPx();
    return x;
}

// Passing the count as an index gives the end of the last item's divider, so the total includes
// that divider.
long long SListViewExHor::TotalWidth() const {
    return ItemLeft(Count());
}

// A divider belongs to the item on its left: with 100 + 4 pixels per item, x = 250 gives item 2.
// Positions outside the content give the nearest end item; -1 comes back only for an empty list.
int SListViewExHor::ItemAtPosition(long long x) const {
    int count = Count();
    if (count == 0 || x < 0) return count ? 0 : -1;
    if (IsFixWidth())
        return static_cast<int>(std::min<long long>(count - 1, x / (DefaultWidth() + DividerPx())));
    long long left = 0;
    for (int i = 0; i < count; ++i) {
        left += ItemWidth(i) + DividerPx();
        if (x < left) return i;
    }
    return count - 1;
}

// The limit is scaled in percent: 60 at scale 150 allows 90 pixels, but a client area 80 high
// still gives 80.
int SListViewExHor::BandHeight() const {
    int h = GetClientRect().Height();
    if (itemMaxHeight_ > 0) h = std::min(h, itemMaxHeight_ * GetScale() / 100);
    return h;
}

CRect SListViewExHor::GetItemRect(int index) const {
    if (index < 0 || index >= Count()) return CRect();
    CRect client = GetClientRect();
    long long x = client.left + ItemLeft(index) - GetScrollPos(false);
    // Half the integer range leaves room to add the item's width below without overflow, however
    // far away the item lies.
    int left = static_cast<int>(std::clamp<long long>(x, INT32_MIN / 2, INT32_MAX / 2));
    return CRect(left, client.top, left + ItemWidth(index), client.top + BandHeight());
}

void SListViewExHor::UpdateScrollBar() {
    int w = GetClientRect().Width();
    if (HasScrollBar(false)) w = SWindow::GetClientRect().Width() - (GetMargin().left + GetMargin().right);
    long long total = std::min<long long>(TotalWidth(), INT32_MAX - 1);
    bool show = w < total && (!mouseInShowScroll_ || mouseInside_);
    if (show != HasScrollBar(false)) ShowScrollBar(SSB_HORZ, show);
    // Read again because showing or hiding the bar may have changed the client area.
    w = GetClientRect().Width();
    // When everything fits, range and page are the same size and the position returns to 0.
    if (w >= total)
        SetScrollInfo(false, 0, std::max(0, w - 1), w, 0, false);
    else if (show)
        SetScrollInfo(false, 0, static_cast<int>(total - 1), w,
                      std::min(GetScrollPos(false), static_cast<int>(total - w)), false);
    else
        // Hidden while the mouse is away: the position stays where it was.
        SetScrollInfo(false, 0, static_cast<int>(total - 1), w, GetScrollPos(false), false);
    Invalidate();
}

SItemPanel* SListViewExHor::TakePanel(int viewType) {
    viewType = std::clamp(viewType, 0, static_cast<int>(recycle_.size()) - 1);
    auto& pool = recycle_[viewType];
    if (!pool.empty()) {
        SItemPanel* p = pool.back();
        pool.pop_back();
        return p;
    }
    auto* p = new SItemPanel(this, viewType);
    InsertChild(p, 0);
    return p;
}

void SListViewExHor::UpdateVisibleItems() {
    // A nested call, for instance through OnRelayout, is turned away, because it would swap
    // visible_ in the middle of a pass.
    if (inUpdate_ || !adapter_ || recycle_.empty()) return;
    inUpdate_ = true;
    const int count = Count();
    if (!IsFixWidth() && static_cast<int>(flexWidths_.size()) != count)
        flexWidths_.assign(count, DefaultWidth());
    // Items measuring their own widths change the total as they are bound: a few passes settle it.
    for (int pass = 0; pass < 3; ++pass) {
        UpdateScrollBar();
        long long totalBefore = TotalWidth();
        CRect client = GetClientRect();
        long long pos = GetScrollPos(false);
        std::vector<SItemPanel*> old;
        old.swap(visible_);
        int first = count > 0 ? ItemAtPosition(pos) : -1;
        std::vector<std::pair<SItemPanel*, int>> wanted;
        for (int i = std::max(first, 0); first >= 0 && i < count && ItemLeft(i) < pos + client.Width(); ++i) {
            SItemPanel* kept = nullptr;
            // A panel already bound to this item is taken out of old by nulling its slot, so the
            // recycling loop below passes over it.
            for (SItemPanel*& p : old)
                if (p && p->GetItemIndex() == i) {
                    kept = p;
                    p = nullptr;
                    break;
                }
            // The view type may depend on the item's state. A panel of the wrong type goes back to
            // old, to be pooled, and the item gets a fresh one.
            if (kept && kept->GetViewType() != adapter_->getItemViewType(i, kept->GetState())) {
                old.push_back(kept);
                kept = nullptr;
            }
            wanted.emplace_back(kept, i);
        }
        // Pooling comes before taking, so panels that left the view serve the items entering it.
        // Moving from items 3-5 to 4-6 keeps two panels and, if the view types match, gives the
        // panel of 3 to item 6.
        for (SItemPanel* p : old)
            if (p) {
                p->OnRecycled();
                p->SetItemIndex(-1);
                p->SetSelected(false);
                recycle_[std::clamp(p->GetViewType(), 0, static_cast<int>(recycle_.size()) - 1)].push_back(p);
            }
        for (auto& [p, i] : wanted) {
            bool fresh = !p;
            if (fresh) p = TakePanel(adapter_->getItemViewType(i, i == sel_ ? unsigned(WndState_Check) : 0u));
            // Index and selection are set before getView, so the adapter can already read them
            // from the panel.
            p->SetItemIndex(i);
            p->SetSelected(i == sel_);
            if (fresh) {
                adapter_->getView(i, p, template_.first_child());
                if (!IsFixWidth()) {
                    // The width offered is practically unlimited while the height is the band's,
                    // so the item answers with its natural width. Items are bound from left to
                    // right, so GetItemRect below already counts the new widths of those before
                    // it.
                    CSize want = adapter_->getViewDesiredSize(i, p, CRect(0, 0, 32767, BandHeight()));
                    flexWidths_[i] = std::max(1, static_cast<int>(want.cx));
                }
            }
            p->SetVisible(true, false);
            p->Move(GetItemRect(i));
            visible_.push_back(p);
        }
        first_ = visible_.empty() ? -1 : first;
        // An unchanged total ends the passes; otherwise bar, first item and positions are worked
        // out again with the new widths.
        if (IsFixWidth() || TotalWidth() == totalBefore) break;
    }
    inUpdate_ = false;
    Invalidate();
}

// Null for an item out of view and for -1, so callers have to test the result.
SItemPanel* SListViewExHor::GetItemPanel(int index) const {
    for (SItemPanel* p : visible_)
        if (p->GetItemIndex() == index) return p;
    return nullptr;
}

// Any negative index means no selection; an index past the end is ignored. With notify, the
// changing event is sent even if the index is already selected, but the changed event is not.
void SListViewExHor::SetSel(int index, bool notify) {
    if (!adapter_ || selLock_ || index >= Count()) return;
    if (index < 0) index = -1;
    int old = sel_;
    sel_ = index;  // a handler of the changing event reads the new selection from the list
    if (notify) {
        EventLVSelChanging e(this, old, index);
        FireEvent(e);
        if (e.bCancel) {
            sel_ = old;
            return;
        }
    }
    if (old == index) return;
    // Only items in view need touching here; the others get their selected state when
    // UpdateVisibleItems binds them.
    if (SItemPanel* p = GetItemPanel(old)) {
        p->KillFocus();
        p->SetSelected(false);
    }
    if (SItemPanel* p = GetItemPanel(index)) p->SetSelected(true);
    Invalidate();
    if (notify) {
        EventLVSelChanged e(this, old, index);
        FireEvent(e);
    }
}

// Scrolls no further than needed. In a view of 300 at position 0, an item spanning 312 to 412
// moves the position to 112. The last item scrolls to the very end instead, which brings its
// divider into view too.
void SListViewExHor::EnsureVisible(int index) {
    if (index < 0 || index >= Count()) return;
    long long pos = GetScrollPos(false), page = GetClientRect().Width();
    long long left = ItemLeft(index), right = left + ItemWidth(index);
    if (left < pos)
        OnScroll(false, SB_THUMBPOSITION, static_cast<int>(left));
    else if (right > pos + page)
        OnScroll(false, index == Count() - 1 ? SB_BOTTOM : SB_THUMBPOSITION, static_cast<int>(right - page));
}

bool SListViewExHor::OnScroll(bool vertical, UINT code, int pos) {
    int before = GetScrollPos(false);
    SPanel::OnScroll(vertical, code, pos);
    // Rebinding and the event below happen only if the horizontal position really moved, so a
    // scroll request at either end costs nothing.
    if (vertical || GetScrollPos(false) == before) return false;
    UpdateVisibleItems();
    // A dragged thumb shows the items under it at once.
    if (code == SB_THUMBTRACK)
        if (ISwndContainer* c = GetContainer()) win::UpdateWindow(c->GetHostHwnd());
    // Whoever follows the strip (a page showing which items are in view) hears of every move.
    EventScroll e(this, vertical, static_cast<int>(code), pos);
    // Sent after the update, so a handler that asks for the first visible item gets the new one.
    FireEvent(e);
    return true;
}

int SListViewExHor::GetScrollLineSize(bool vertical) {
    return vertical ? SPanel::GetScrollLineSize(vertical) : DefaultWidth() + DividerPx();
}

UINT SListViewExHor::OnGetDlgCode() const {
    return wantTab_ ? SC_WANTALLKEYS : (SC_WANTARROWS | SC_WANTSYSKEY);
}

void SListViewExHor::OnRelayout() {
    SPanel::OnRelayout();
    UpdateVisibleItems();
}

// Cached widths are in pixels of the old scale, so they go together with the panels. The pools
// must be set up again before the update.
void SListViewExHor::OnScaleChanged(int scale) {
    SPanel::OnScaleChanged(scale);
    flexWidths_.clear();
    DropAllPanels();
    if (adapter_) recycle_.resize(std::max(1, adapter_->getViewTypeCount()));
    UpdateVisibleItems();
}

void SListViewExHor::OnKeyDown(UINT key, UINT, UINT) {
    using namespace win;
    if (!adapter_) return SetMsgHandled(false);
    if (SendEscapeEnterToOwner(this, sel_ >= 0 ? GetItemPanel(sel_) : nullptr, wantTab_, key)) return;
    // With wantTab the selected item's panel sees the key first, and the list moves the selection
    // only if the panel leaves it unhandled.
    if (wantTab_ && sel_ >= 0)
        if (SItemPanel* p = GetItemPanel(sel_)) {
            bool handled = false;
            p->SSendMessage(WM_KEYDOWN, key, 0, &handled);
            if (handled) return;
        }
    // A target of -1 means the key is consumed without a move, as with Right on the last item.
    // With nothing selected, Right picks item 0 and Left does nothing.
    int count = Count(), target = -1;
    switch (key) {
        case VK_RIGHT:
            if (sel_ < count - 1) target = sel_ + 1;
            break;
        case VK_LEFT:
            if (sel_ > 0) target = sel_ - 1;
            break;
        case VK_PRIOR:
        case VK_NEXT:
        case VK_HOME:
        case VK_END:
            OnScroll(false,
                     key == VK_PRIOR  ? SB_PAGEUP
                     : key == VK_NEXT ? SB_PAGEDOWN
                     : key == VK_HOME ? SB_TOP
                                      : SB_BOTTOM,
                     0);
            // OnScroll has already bound the new view, so the first or last panel names the item
            // to select. If nothing scrolled, the end item in view is still chosen.
            if (!visible_.empty())
                target = static_cast<int>(
                    (key == VK_PRIOR || key == VK_HOME ? visible_.front() : visible_.back())->GetItemIndex());
            break;
        default:
            return SetMsgHandled(false);
    }
    if (target < 0) return;
    // Scrolling first gives the target a panel before SetSel marks it. The scroll stays even if a
    // handler refuses the selection.
    EnsureVisible(target);
    SetSel(target, true);
}

void SListViewExHor::SetMouseInside(bool inside) {
    if (inside == mouseInside_) return;
    mouseInside_ = inside;
    // Only a bar that depends on the mouse changes; the items stay bound as they are.
    if (mouseInShowScroll_) {
        // A bar that appears or goes changes the client area, so the items are placed again only
        // then.
        bool had = HasScrollBar(false);
        UpdateScrollBar();
        if (had != HasScrollBar(false)) UpdateVisibleItems();
    }
    if (!inside) {
        EventListHorMouseLeave e(EVT_LISTHOR_MOUSE_LEAVE, this);
        if (SWindow* owner = GetOwner())
            owner->FireEvent(e);
        else if (ISwndContainer* c = GetContainer())
            c->OnFireEvent(e);
    }
}

void SListViewExHor::OnTimer(int id) {
    if (id != kLeaveCheckTimer) return SPanel::OnTimer(id);
    // Killed first so that the check runs once for each leave.
    KillTimer(kLeaveCheckTimer);
    SetMouseInside(false);
}

bool SListViewExHor::PreviewMouseMessage(UINT msg, WPARAM wp, LPARAM lp) {
    (void)wp, (void)lp;
    if (msg == win::WM_MOUSEMOVE) {
        KillTimer(kLeaveCheckTimer);
        SetMouseInside(true);
    }
    return false;
}

bool SListViewExHor::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    using namespace win;
    if (msg == WM_MOUSEMOVE) PreviewMouseMessage(msg, wp, lp);
    if (adapter_ && ForwardKeyToItem(sel_ >= 0 ? GetItemPanel(sel_) : nullptr, msg, wp, lp, result))
        return true;
    if (msg == WM_MOUSEWHEEL && adapter_) {
        // The wheel scrolls sideways, a line (an item) per notch, as the panel's wheel does with Shift
        // held; a strip with nothing to scroll that way leaves it to the windows around it (the disk
        // list of the help panel, whose rows hold strips).
        const WPARAM sideways = MAKEWPARAM(GET_KEYSTATE_WPARAM(wp) | MK_SHIFT, GET_WHEEL_DELTA_WPARAM(wp));
        return SPanel::ProcessSwndMessage(msg, sideways, lp, result);
    }
    return SPanel::ProcessSwndMessage(msg, wp, lp, result);
}

// Drawn after the panel's own frame and clipped to the client area, so items cut by an edge do not
// spill over it. Each divider fills the gap to the right of its item, the last item included.
void SListViewExHor::OnNcPaint(IRenderTarget* rt) {
    SPanel::OnNcPaint(rt);
    CRect client = GetClientRect();
    rt->PushClipRect(client);
    auto& app = SApplication::getSingleton();
    ISkinObjPtr divider = dividerSkin_.empty() ? nullptr : app.GetSkin(dividerSkin_, GetScale());
    ISkinObjPtr border = borderSkin_.empty() ? nullptr : app.GetSkin(borderSkin_, GetScale());
    for (SItemPanel* p : visible_) {
        int i = static_cast<int>(p->GetItemIndex());
        CRect r = GetItemRect(i);
        if (i == sel_ && border) border->DrawByState(rt, r, 0, 255);
        if (divider && DividerPx() > 0)
            divider->DrawByState(rt, CRect(r.right, r.top, r.right + DividerPx(), r.bottom), 0, 255);
    }
    rt->PopClip();
}

void SListViewExHor::onChanged() {
    // A selection past the new end is dropped without an event: item 7 selected in a list that now
    // has 5 becomes -1.
    if (sel_ >= Count()) sel_ = -1;
    flexWidths_.clear();
    UpdateVisibleItems();
}

// With index -1 no panel matches a wanted item in the next update, so each goes to its pool and
// comes back through getView, where flexible items are also measured again.
void SListViewExHor::onInvalidated() {
    for (SItemPanel* p : std::vector<SItemPanel*>(visible_)) {
        p->SetItemIndex(-1);  // bind every item in view again
    }
    onChanged();
}

// An item out of view needs nothing now, since it is filled from the adapter when it next gets a
// fresh panel. A panel in view implies an adapter, because SetAdapter drops all panels before
// changing it.
void SListViewExHor::OnItemChanged(int item) {
    if (SItemPanel* p = GetItemPanel(item)) {
        adapter_->getView(item, p, template_.first_child());
        p->UpdateLayout();
        p->Invalidate();
    }
}

void SListViewExHor::OnItemPress(SItemPanel* item) {
    SetFocus();
    int index = static_cast<int>(item->GetItemIndex());
    // A panel not bound to an item has index -1, and pressing it must not clear the selection.
    if (index >= 0) SetSel(index, true);
}

}  // namespace SOUI
