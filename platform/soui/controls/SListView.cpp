#include "soui/controls/SListView.h"

#include <algorithm>

#include "win/Window.h"

namespace SOUI {

long long SListViewItemLocatorFix::GetTotalHeight() const {
    if (count_ == 0) return 0;
    return static_cast<long long>(count_) * Stride() - GetDividerSize();
}

int SListViewItemLocatorFix::Position2Item(long long pos) const {
    if (pos < 0 || count_ == 0) return -1;
    long long item = pos / Stride();
    return item < count_ ? static_cast<int>(item) : -1;
}

SListView::SListView() {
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
        locator_.SetItemHeight(SLayoutSize::Parse(value));
    else if (n == L"dividersize")
        locator_ = SListViewItemLocatorFix(
            SLayoutSize(static_cast<float>(locator_.GetItemHeight()), SLayoutSize::px),
            SLayoutSize::Parse(value));
    else
        return SPanel::SetAttribute(name, value, loading);
    if (!loading) UpdateVisibleItems(true);
    return S_OK;
}

bool SListView::CreateChildren(const pugi::xml_node& node) {
    // The "template" child describes the rows; it is kept, not created. Its height sets the rows'.
    for (pugi::xml_node child : node.children()) {
        if (std::string_view(child.name()) != "template") continue;
        template_.reset();
        template_.append_copy(child);
        if (pugi::xml_attribute h = child.attribute("itemHeight"))
            locator_.SetItemHeight(SLayoutSize::Parse(Utf8ToW(h.value())));
        else if (pugi::xml_attribute dh = child.attribute("defHeight"))
            locator_.SetItemHeight(SLayoutSize::Parse(Utf8ToW(dh.value())));
    }
    pugi::xml_document rest;
    pugi::xml_node copy = rest.append_child(node.name());
    for (pugi::xml_node child : node.children())
        if (std::string_view(child.name()) != "template") copy.append_copy(child);
    return SPanel::CreateChildren(copy);
}

void SListView::SetAdapter(ILvAdapter* adapter) {
    if (adapter == adapter_) return;
    if (adapter_) {
        adapter_->unregisterDataSetObserver(this);
        adapter_->Release();
    }
    // The old adapter's panels were built for its rows: drop them all.
    for (SItemPanel* p : visible_) DestroyChild(p);
    for (auto& pool : recycle_)
        for (SItemPanel* p : pool) DestroyChild(p);
    visible_.clear();
    recycle_.clear();
    sel_ = -1;
    adapter_ = adapter;
    if (adapter_) {
        adapter_->AddRef();
        adapter_->registerDataSetObserver(this);
        adapter_->InitByTemplate(GetTemplate());
        recycle_.resize(std::max(1, adapter_->getViewTypeCount()));
    }
    SetScrollPos(true, 0, false);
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
    InsertChild(p);
    return p;
}

void SListView::Bind(SItemPanel* panel, int index) {
    panel->SetItemIndex(index);
    panel->SetSelected(index == sel_);
    adapter_->getView(index, panel, GetTemplate());
}

void SListView::UpdateScrollBar() {
    CRect client = GetClientRect();
    long long total = locator_.GetTotalHeight();
    int maxPos = static_cast<int>(std::min<long long>(total, INT32_MAX - 1));
    SetScrollInfo(true, 0, std::max(0, maxPos - 1), client.Height(), GetScrollPos(true), false);
}

void SListView::UpdateVisibleItems(bool rebindAll) {
    if (inUpdate_) return;
    inUpdate_ = true;
    int count = adapter_ ? adapter_->getCount() : 0;
    locator_.SetScale(GetScale());
    locator_.SetCount(count);
    UpdateScrollBar();
    CRect client = GetClientRect();
    long long top = GetScrollPos(true);
    int first = locator_.Position2Item(top);
    std::vector<SItemPanel*> old;
    old.swap(visible_);
    // Rows still in view keep their panels; the rest go back to the pools.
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
    if (first >= 0)
        for (int i = first; i < count; ++i) {
            long long y = locator_.Item2Position(i) - top;
            if (y >= client.Height()) break;
            SItemPanel* p = rebindAll ? nullptr : keep(i);
            if (p && p->GetViewType() != adapter_->getItemViewType(i, p->GetState())) {
                old.push_back(p);
                p = nullptr;
            }
            wanted.emplace_back(p, i);
        }
    for (SItemPanel* p : old)
        if (p) {
            p->SetVisible(false, false);
            p->SetItemIndex(-1);
            int t = std::clamp(p->GetViewType(), 0, static_cast<int>(recycle_.size()) - 1);
            recycle_[t].push_back(p);
        }
    for (auto& [panel, index] : wanted) {
        if (!panel) {
            panel = TakePanel(adapter_->getItemViewType(index, 0));
            Bind(panel, index);
        }
        int y = client.top + static_cast<int>(locator_.Item2Position(index) - top);
        panel->SetVisible(true, false);
        panel->Move(CRect(client.left, y, client.right, y + locator_.GetItemHeight()));
        visible_.push_back(panel);
    }
    inUpdate_ = false;
    Invalidate();
}

SItemPanel* SListView::GetItemPanel(int index) const {
    for (SItemPanel* p : visible_)
        if (p->GetItemIndex() == index) return p;
    return nullptr;
}

bool SListView::SetSel(int index, bool notify) {
    int count = adapter_ ? adapter_->getCount() : 0;
    if (index < -1 || index >= count) index = -1;
    if (index == sel_) return true;
    int old = sel_;
    if (notify) {
        EventLVSelChanging e(this, old, index);
        FireEvent(e);
        if (e.bCancel) return false;
    }
    sel_ = index;
    if (SItemPanel* p = GetItemPanel(old)) p->SetSelected(false);
    if (SItemPanel* p = GetItemPanel(index)) p->SetSelected(true);
    if (notify) {
        EventLVSelChanged e(this, old, index);
        FireEvent(e);
    }
    return true;
}

void SListView::EnsureVisible(int index) {
    if (!adapter_ || index < 0 || index >= adapter_->getCount()) return;
    long long y = locator_.Item2Position(index);
    int h = GetClientRect().Height();
    long long pos = GetScrollPos(true);
    if (y < pos)
        pos = y;
    else if (y + locator_.GetItemHeight() > pos + h)
        pos = y + locator_.GetItemHeight() - h;
    else
        return;
    OnScroll(true, SB_THUMBPOSITION, static_cast<int>(pos));
}

bool SListView::OnScroll(bool vertical, UINT code, int pos) {
    int before = GetScrollPos(vertical);
    if (!SPanel::OnScroll(vertical, code, pos)) return false;
    if (GetScrollPos(vertical) != before) UpdateVisibleItems(false);
    return true;
}

int SListView::GetScrollLineSize(bool vertical) {
    return vertical ? locator_.GetScrollLineSize() : SPanel::GetScrollLineSize(vertical);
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
    int count = adapter_ ? adapter_->getCount() : 0;
    if (count == 0) return SetMsgHandled(false);
    int page = std::max(1, GetClientRect().Height() / (locator_.GetItemHeight() + locator_.GetDividerSize()));
    int target = sel_;
    switch (key) {
        case VK_UP:
            target = sel_ < 0 ? 0 : sel_ - 1;
            break;
        case VK_DOWN:
            target = sel_ + 1;
            break;
        case VK_PRIOR:
            target = sel_ - page;
            break;
        case VK_NEXT:
            target = sel_ < 0 ? page - 1 : sel_ + page;
            break;
        case VK_HOME:
            target = 0;
            break;
        case VK_END:
            target = count - 1;
            break;
        case VK_RETURN:
            if (SItemPanel* p = GetItemPanel(sel_)) p->FireCommand();
            return;
        case VK_APPS:
            // The context-menu key acts as a right click on the selected row.
            if (SItemPanel* p = GetItemPanel(sel_)) {
                EventItemPanelRclick e(EVT_ITEMPANEL_RCLICK, p);
                p->FireEvent(e);
            }
            return;
        default:
            return SetMsgHandled(false);
    }
    target = std::clamp(target, 0, count - 1);
    EnsureVisible(target);
    SetSel(target, true);
}

void SListView::OnItemPress(SItemPanel* item) {
    SetFocus();
    int index = static_cast<int>(item->GetItemIndex());
    if (index >= 0) SetSel(index, true);
}

void SListView::onChanged() {
    int count = adapter_ ? adapter_->getCount() : 0;
    if (sel_ >= count) sel_ = -1;
    UpdateVisibleItems(true);
}

void SListView::onInvalidated() {
    sel_ = -1;
    SetScrollPos(true, 0, false);
    UpdateVisibleItems(true);
}

void SListView::OnItemChanged(int item) {
    if (SItemPanel* p = GetItemPanel(item)) {
        Bind(p, item);
        p->UpdateLayout();
        p->Invalidate();
    }
}

}  // namespace SOUI
