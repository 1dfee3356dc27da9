#include "soui/controls/SListView.h"

#include <algorithm>

#include "soui/controls/SListKeys.h"
#include "win/Window.h"

namespace SOUI {

SListView::SListView()
    : locator_(std::make_unique<SListViewItemLocatorFix>(SLayoutSize(30, SLayoutSize::dp))) {
    SetAttribute(L"focusable", L"1", true);
    SetAttribute(L"clipClient", L"1", true);
    ShowScrollBar(SSB_VERT, true);
}

SListView::~SListView() {
    if (adapter_) {
        adapter_->unregisterDataSetObserver(this);
        adapter_->Release();
    }
}

int SListView::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"itemheight")
        SetItemLocator(new SListViewItemLocatorFix(SLayoutSize::Parse(value)));
    else if (n == L"defheight")
        SetItemLocator(new SListViewItemLocatorFlex(SLayoutSize::Parse(value)));
    else if (n == L"dividersize")
        locator_->SetDividerSize(SLayoutSize::Parse(value));
    else if (n == L"wanttab")
        wantTab_ = ParseBool(value);
    else
        return SPanel::SetAttribute(name, value, loading);
    if (!loading) UpdateVisibleItems(true);
    return S_OK;
}

bool SListView::CreateChildren(const pugi::xml_node& node) {
    // The "template" child describes the rows; it is kept, not created. A positive `itemHeight` gives
    // every row that height; otherwise rows measure themselves, starting at `defHeight`.
    for (pugi::xml_node child : node.children()) {
        if (std::string_view(child.name()) != "template") continue;
        template_.reset();
        template_.append_copy(child);
        SLayoutSize h = SLayoutSize::Parse(Utf8ToW(child.attribute("itemHeight").as_string("0")));
        if (h.value > 0)
            SetItemLocator(new SListViewItemLocatorFix(h));
        else
            SetItemLocator(new SListViewItemLocatorFlex(
                SLayoutSize::Parse(Utf8ToW(child.attribute("defHeight").as_string("30dp")))));
    }
    pugi::xml_document rest;
    pugi::xml_node copy = rest.append_child(node.name());
    for (pugi::xml_node child : node.children())
        if (std::string_view(child.name()) != "template") copy.append_copy(child);
    return SPanel::CreateChildren(copy);
}

void SListView::SetItemLocator(IListViewItemLocator* locator) {
    if (!locator) return;
    // A divider set on the list before its template was read carries over.
    if (locator_ && locator->GetDividerLayoutSize().value == 0)
        locator->SetDividerSize(locator_->GetDividerLayoutSize());
    locator_.reset(locator);
    locator_->SetScale(GetScale());
    locator_->SetAdapter(adapter_);
    if (adapter_) UpdateVisibleItems(true);
}

void SListView::DropAllPanels() {
    for (SItemPanel* p : visible_) DestroyChild(p);
    for (auto& pool : recycle_)
        for (SItemPanel* p : pool) DestroyChild(p);
    visible_.clear();
    recycle_.clear();
}

void SListView::SetAdapter(ILvAdapter* adapter) {
    if (adapter == adapter_) return;
    if (adapter_) {
        adapter_->unregisterDataSetObserver(this);
        adapter_->Release();
    }
    // The old adapter's panels were built for its rows: drop them all.
    DropAllPanels();
    sel_ = -1;
    adapter_ = adapter;
    if (adapter_) {
        adapter_->AddRef();
        adapter_->registerDataSetObserver(this);
        adapter_->InitByTemplate(GetTemplate());
        recycle_.resize(std::max(1, adapter_->getViewTypeCount()));
    }
    locator_->SetAdapter(adapter_);
    SetScrollPos(true, 0, false);
    SetScrollPos(false, 0, false);
    UpdateVisibleItems(true);
    Invalidate();
}

SItemPanel* SListView::TakePanel(int viewType) {
    if (viewType < 0 || viewType >= static_cast<int>(recycle_.size())) viewType = 0;
    auto& pool = recycle_[viewType];
    if (!pool.empty()) {
        SItemPanel* p = pool.back();
        pool.pop_back();
        return p;
    }
    auto* p = new SItemPanel(this, viewType);
    // Panels go below the list's own children (a header), which then paint over scrolled rows.
    InsertChild(p, 0);
    return p;
}

void SListView::Bind(SItemPanel* panel, int index) {
    panel->SetItemIndex(index);
    panel->SetSelected(IsItemSelected(index));
    adapter_->getView(index, panel, GetTemplate());
}

long long SListView::GetContentHeight() const {
    return locator_->GetTotalHeight();
}

int SListView::ItemAtPosition(long long y) const {
    return locator_->Position2Item(y);
}

CRect SListView::GetItemContentRect(int index) const {
    long long y = locator_->Item2Position(index);
    int top = static_cast<int>(std::min<long long>(y, INT32_MAX / 2));
    return CRect(0, top, GetContentWidth(), top + locator_->GetItemHeight(index));
}

void SListView::UpdateScrollBar() {
    CRect list = GetListRect();
    long long total = GetContentHeight();
    int maxPos = static_cast<int>(std::min<long long>(total, INT32_MAX - 1));
    SetScrollInfo(true, 0, std::max(0, maxPos - 1), list.Height(), GetScrollPos(true), false);
}

void SListView::UpdateVisibleItems(bool rebindAll) {
    if (inUpdate_) return;
    inUpdate_ = true;
    int count = ItemCount();
    locator_->SetScale(GetScale());
    if (locator_->GetCount() != count) locator_->OnDataSetChanged();
    std::vector<SItemPanel*> old;
    old.swap(visible_);
    // Rows measuring themselves can change the content height as they are bound: then the pass runs
    // again with the new scroll range (a few times at most; heights settle once rows are measured).
    // A list scrolled to its end stays there while its rows find their heights.
    int rangeMax = 0;
    GetScrollRange(true, nullptr, &rangeMax);
    bool atEnd = GetScrollPos(true) > 0 && GetScrollPos(true) >= rangeMax + 1 - GetScrollPage(true);
    for (int pass = 0; pass < 3; ++pass) {
        UpdateScrollBar();
        if (atEnd && pass > 0) SetScrollPos(true, INT32_MAX, false);
        long long totalBefore = GetContentHeight();
        CRect list = GetListRect();
        long long top = GetScrollPos(true);
        int left = list.left - (HasScrollBar(false) ? GetScrollPos(false) : 0);
        int first = ItemAtPosition(top);
        // Rows still in view keep their panels; the rest go back to the pools.
        for (SItemPanel* p : visible_) old.push_back(p);
        visible_.clear();
        auto keep = [&](int index) -> SItemPanel* {
            for (SItemPanel*& p : old)
                if (p && p->GetItemIndex() == index) {
                    SItemPanel* kept = p;
                    p = nullptr;
                    return kept;
                }
            return nullptr;
        };
        std::vector<std::pair<SItemPanel*, int>> wanted;  // panel (or null) per row in view
        for (int i = std::max(first, 0); first >= 0 && i < count; ++i) {
            if (GetItemContentRect(i).top - top >= list.Height()) break;
            SItemPanel* p = rebindAll ? nullptr : keep(i);
            if (p && p->GetViewType() != adapter_->getItemViewType(i, p->GetState())) {
                old.push_back(p);
                p = nullptr;
            }
            wanted.emplace_back(p, i);
        }
        // Panels that left the view are free for the rows that came into it.
        for (SItemPanel*& p : old)
            if (p) {
                p->OnRecycled();
                p->SetItemIndex(-1);
                int t = std::clamp(p->GetViewType(), 0, static_cast<int>(recycle_.size()) - 1);
                recycle_[t].push_back(p);
                p = nullptr;
            }
        old.clear();
        for (auto& [p, i] : wanted) {
            if (!p) {
                p = TakePanel(adapter_->getItemViewType(i, 0));
                Bind(p, i);
                if (!locator_->IsFixHeight()) {
                    CRect container(0, 0, GetContentWidth(), 32767);
                    locator_->SetItemHeight(i, adapter_->getViewDesiredSize(i, p, container).cy);
                }
            }
            CRect r = GetItemContentRect(i);
            int y = list.top + static_cast<int>(r.top - top);
            p->SetVisible(true, false);
            p->Move(CRect(left + r.left, y, left + r.right, y + r.Height()));
            OnItemPlaced(p);
            visible_.push_back(p);
        }
        rebindAll = false;
        if (locator_->IsFixHeight() || GetContentHeight() == totalBefore) break;
    }
    inUpdate_ = false;
    OnVisibleItemsPlaced();
    Invalidate();
}

SItemPanel* SListView::GetItemPanel(int index) const {
    for (SItemPanel* p : visible_)
        if (p->GetItemIndex() == index) return p;
    return nullptr;
}

bool SListView::SetSel(int index, bool notify) {
    int count = ItemCount();
    if (index < -1 || index >= count) index = -1;
    if (index == sel_) return true;
    int old = sel_;
    if (notify) {
        EventLVSelChanging e(this, old, index);
        FireEvent(e);
        if (e.bCancel) return false;
    }
    sel_ = index;
    if (SItemPanel* p = GetItemPanel(old)) p->SetSelected(IsItemSelected(old));
    if (SItemPanel* p = GetItemPanel(index)) p->SetSelected(IsItemSelected(index));
    if (notify) {
        EventLVSelChanged e(this, old, index);
        FireEvent(e);
    }
    return true;
}

void SListView::EnsureVisible(int index) {
    if (index < 0 || index >= ItemCount()) return;
    // Rows that measure themselves may move once those scrolled into view are measured: look again.
    for (int tries = 0; tries < 3; ++tries) {
        CRect r = GetItemEnsureRect(index);
        int h = GetListRect().Height();
        long long pos = GetScrollPos(true);
        if (r.top < pos)
            pos = r.top;
        else if (r.bottom > pos + h)
            pos = r.bottom - h;
        else
            break;
        OnScroll(true, SB_THUMBPOSITION, static_cast<int>(pos));
        if (locator_->IsFixHeight()) break;
    }
    // A list that grows with its rows has no scrolling of its own: the scroll view round it shows the row.
    CRect list = GetListRect();
    CRect r = GetItemEnsureRect(index);
    r.OffsetRect(list.left - (HasScrollBar(false) ? GetScrollPos(false) : 0), list.top - GetScrollPos(true));
    ScrollIntoView(r.Intersect(list));
}

bool SListView::OnScroll(bool vertical, UINT code, int pos) {
    int before = GetScrollPos(vertical);
    if (!SPanel::OnScroll(vertical, code, pos)) return false;
    if (GetScrollPos(vertical) != before) UpdateVisibleItems(false);
    return true;
}

int SListView::GetScrollLineSize(bool vertical) {
    return vertical ? locator_->GetScrollLineSize() : SPanel::GetScrollLineSize(vertical);
}

void SListView::OnRelayout() {
    SPanel::OnRelayout();
    UpdateVisibleItems(false);
}

void SListView::OnScaleChanged(int scale) {
    SPanel::OnScaleChanged(scale);
    UpdateVisibleItems(true);
}

void SListView::OnKeyDown(UINT key, UINT, UINT) {
    using namespace win;
    if (!adapter_) return SetMsgHandled(false);
    SItemPanel* selPanel = GetItemPanel(sel_);
    if (wantTab_ && selPanel) {
        bool handled = false;
        selPanel->SSendMessage(WM_KEYDOWN, key, 0, &handled);
        if (handled) return;
    }
    switch (key) {
        case VK_RETURN:
            // A click on the row, then on to the window's accelerators: in a dialog, its default button.
            if (selPanel) selPanel->ClickByKey();
            return SetMsgHandled(false);
        case VK_SPACE:
            // Space checks or unchecks the selected row, as a click on its check box does.
            if (selPanel && selPanel->CheckByKey()) return;
            return SetMsgHandled(false);
        case VK_APPS:
            // The context-menu key acts as a right click on the selected row.
            if (selPanel) {
                EventItemPanelRclick e(EVT_ITEMPANEL_RCLICK, selPanel);
                selPanel->FireEvent(e);
            }
            return;
    }
    int target = ListNavigationTarget(
        key, sel_, ItemCount(), GetShowableHeight(GetListRect().Height()) / GetLineHeight(), GetNavColumns());
    if (target < 0) return SetMsgHandled(false);
    EnsureVisible(target);
    SetSel(target, true);
}

SItemPanel* SListView::GetFocusRow() const {
    SItemPanel* row = GetItemPanel(sel_);
    if (!row && sel_ < 0 && !visible_.empty()) row = visible_.front();
    return row;
}

CRect SListView::GetFocusRect() const {
    SItemPanel* row = GetFocusRow();
    return row ? row->GetWindowRect().Intersect(GetListRect()) : GetWindowRect();
}

void SListView::DrawFocus(IRenderTarget* rt) {
    SItemPanel* row = GetFocusRow();
    if (!row) return SPanel::DrawFocus(rt);
    rt->PushClipRect(GetListRect());
    DrawFocusFrame(rt, row->GetWindowRect(), GetScale());
    rt->PopClip();
}

int SListView::GetLineHeight() const {
    return std::max(1, GetItemContentRect(std::max(sel_, 0)).Height() + locator_->GetDividerSize());
}

void SListView::OnItemPress(SItemPanel* item) {
    SetFocus();
    int index = static_cast<int>(item->GetItemIndex());
    if (index >= 0) SetSel(index, true);
}

void SListView::onChanged() {
    if (sel_ >= ItemCount()) sel_ = -1;
    locator_->OnDataSetChanged();
    UpdateVisibleItems(true);
}

void SListView::onInvalidated() {
    sel_ = -1;
    locator_->OnDataSetChanged();
    SetScrollPos(true, 0, false);
    UpdateVisibleItems(true);
}

void SListView::OnItemChanged(int item) {
    if (SItemPanel* p = GetItemPanel(item)) {
        Bind(p, item);
        if (!locator_->IsFixHeight()) {
            // A row of its own height may have grown or shrunk: place the rows again.
            CRect container(0, 0, GetContentWidth(), 32767);
            locator_->SetItemHeight(item, adapter_->getViewDesiredSize(item, p, container).cy);
            UpdateVisibleItems(false);
        }
        p->UpdateLayout();
        OnItemPlaced(p);
        p->Invalidate();
    }
}

}  // namespace SOUI
