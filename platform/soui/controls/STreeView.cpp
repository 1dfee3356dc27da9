/*
 * Shows the expanded part of an adapter's tree as rows, with panels in use just for the rows
 * inside the client area. The locator converts between items and pixel positions from cached
 * counts of the rows below an item. UpdateVisibleItems asks it for the item at the scroll
 * position, walks the adapter's visible items until the client height is filled, and moves panels
 * between visible_ and the recycle_ pools, one pool per view type. Scrolling, layout and adapter
 * notifications end there. The locator must hear of a change in the tree first, or rows would be
 * placed from old counts.
 */
#include "soui/controls/STreeView.h"

#include <algorithm>

#include "win/Window.h"

namespace SOUI {

namespace {
// A bound for walks up the parents of an item: trees deeper than this are not shown properly, but
// a broken adapter whose parent links loop cannot hang the view.
constexpr int kMaxDepth = 100000;
}  // namespace

CSize ITvAdapter::getViewDesiredSize(HSTREEITEM item, SItemPanel* panel, const CRect& rcContainer) {
    (void)item;
    return panel->GetDesiredSize(rcContainer.Width(), -1);
}

long STreeViewItemLocator::Release() {
    long left = --refs_;
    if (left == 0) delete this;
    return left;
}

void STreeViewItemLocator::SetAdapter(ITvAdapter* adapter) {
    adapter_ = adapter;
    // The counts are keyed by item handles, which mean nothing in another adapter.
    rowsBelow_.clear();
}

void STreeViewItemLocator::SetItemHeight(HSTREEITEM, int height) {
    // One height serves the whole tree, so the item is ignored. Zero and negative heights are
    // refused because Position2Item divides by height_.
    if (height > 0) height_ = height;
}

// Counts the rows shown beneath an item, without its own; a collapsed item has 0. If A is expanded
// with children B and C, and B is expanded with two leaves, B counts 2 and A counts (1 + 2) + (1 +
// 0) = 4. Results stay in rowsBelow_, and the explicit work list keeps a deep tree from exhausting
// the call stack.
long long STreeViewItemLocator::RowsBelow(HSTREEITEM item) {
    if (auto it = rowsBelow_.find(item); it != rowsBelow_.end()) return it->second;
    // Post-order through a work list: children are counted before their parent.
    std::vector<std::pair<HSTREEITEM, bool>> todo{{item, false}};
    while (!todo.empty()) {
        auto [x, childrenDone] = todo.back();
        todo.pop_back();
        if (rowsBelow_.count(x)) continue;
        if (!adapter_->IsItemExpanded(x)) {
            rowsBelow_[x] = 0;
            continue;
        }
        if (!childrenDone) {
            // Goes back on the list beneath its children, so it is popped again after they have
            // been counted.
            todo.emplace_back(x, true);
            for (HSTREEITEM c = adapter_->GetFirstChildItem(x); c; c = adapter_->GetNextSiblingItem(c))
                if (!rowsBelow_.count(c)) todo.emplace_back(c, false);
            continue;
        }
        long long rows = 0;
        // Each child has its entry by now, so the lookup reads a count and does not insert a zero.
        for (HSTREEITEM c = adapter_->GetFirstChildItem(x); c; c = adapter_->GetNextSiblingItem(c))
            rows += 1 + rowsBelow_[c];
        rowsBelow_[x] = rows;
    }
    return rowsBelow_[item];
}

long long STreeViewItemLocator::GetTotalHeight() {
    // This relies on the adapter answering true to IsItemExpanded(STVI_ROOT), as STreeAdapterBase
    // does; otherwise the root counts no rows and the height is 0.
    return adapter_ ? RowsBelow(STVI_ROOT) * height_ : 0;
}

// Adds up the rows above the item: the earlier siblings with their branches, then the parent's
// row, then the same one level up. For the second child of the second top-level item, with the
// items before it collapsed, that is 1 + 1 + 1 = 3 rows, or 60 pixels at height 20. Collapsed
// ancestors are not noticed, so the result fits the screen only for an item whose ancestors are
// expanded.
long long STreeViewItemLocator::Item2Position(HSTREEITEM item) {
    if (!adapter_ || item == 0 || item == STVI_ROOT) return -1;
    long long rows = 0;
    int depth = 0;
    for (HSTREEITEM it = item; it && it != STVI_ROOT && depth < kMaxDepth; ++depth) {
        for (HSTREEITEM s = adapter_->GetPrevSiblingItem(it); s; s = adapter_->GetPrevSiblingItem(s))
            rows += 1 + RowsBelow(s);
        it = adapter_->GetParentItem(it);
        if (it && it != STVI_ROOT) rows += 1;  // the parent's own row
    }
    return rows * height_;
}

// Descends with n as the number of rows still to skip, passing over whole branches by their
// counts. Say A has 3 rows below it, B follows, and rows are 20 high. Position 90 gives n = 4,
// which skips A and its 3 rows and returns B; position 50 gives n = 2, which enters A and returns
// its second visible row. Past the last row the result is 0.
HSTREEITEM STreeViewItemLocator::Position2Item(long long pos) {
    if (!adapter_ || pos < 0) return 0;
    long long n = pos / height_;
    HSTREEITEM c = adapter_->GetFirstChildItem(STVI_ROOT);
    while (c) {
        if (n == 0) return c;
        long long below = RowsBelow(c);
        if (n <= below) {  // inside this item's branch
            n -= 1;
            c = adapter_->GetFirstChildItem(c);
        } else {
            n -= 1 + below;
            c = adapter_->GetNextSiblingItem(c);
        }
    }
    return 0;
}

// Top-level items have indent 0 and each ancestor adds one step, so an item on the third level
// gets 2 * indent_.
int STreeViewItemLocator::GetItemIndent(HSTREEITEM item) {
    if (!adapter_ || item == 0 || item == STVI_ROOT) return 0;
    int depth = 0;
    for (HSTREEITEM p = adapter_->GetParentItem(item); p && p != STVI_ROOT && depth < kMaxDepth;
         p = adapter_->GetParentItem(p))
        ++depth;
    return depth * indent_;
}

STreeView::STreeView() {
    SetAttribute(L"focusable", L"1", true);
    SetAttribute(L"clipClient", L"1", true);
    ShowScrollBar(SSB_VERT, true);
    auto* l = new STreeViewItemLocator(itemHeight_.ToPixel(GetScale()), indent_.ToPixel(GetScale()));
    SetItemLocator(l);
    // SetItemLocator has taken its own reference; giving up the one from creation leaves the view
    // as the owner.
    l->Release();
}

STreeView::~STreeView() {
    if (adapter_) {
        // The adapter may outlive the view, so it must stop notifying this observer before the
        // view is gone.
        adapter_->unregisterDataSetObserver(this);
        adapter_->Release();
    }
    if (locator_) locator_->Release();
}

void STreeView::ApplyRowGeometry() {
    if (!locator_) return;
    locator_->SetItemHeight(0, itemHeight_.ToPixel(GetScale()));
    locator_->SetIndent(indent_.ToPixel(GetScale()));
}

int STreeView::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"itemheight")
        itemHeight_ = SLayoutSize::Parse(value);
    else if (n == L"indent")
        indent_ = SLayoutSize::Parse(value);
    else if (n == L"wanttab")
        wantTab_ = ParseBool(value);
    else
        return SPanel::SetAttribute(name, value, loading);
    ApplyRowGeometry();
    if (!loading) UpdateVisibleItems(true);
    return S_OK;
}

// Takes the template out of the children before the base class builds them, since it is the
// pattern for rows and not a child window. The copy handed on has the node's name and its other
// children, but none of its attributes. With several templates the last one stays.
bool STreeView::CreateChildren(const pugi::xml_node& node) {
    pugi::xml_document rest;
    pugi::xml_node copy = rest.append_child(node.name());
    for (pugi::xml_node child : node.children()) {
        if (std::string_view(child.name()) != "template") {
            copy.append_copy(child);
            continue;
        }
        template_.reset();
        template_.append_copy(child);
        if (pugi::xml_attribute h = child.attribute("itemHeight"))
            SetAttribute(L"itemHeight", Utf8ToW(h.value()), true);
    }
    return SPanel::CreateChildren(copy);
}

// Leaves recycle_ without a single pool, so it has to be resized before TakePanel runs again, as
// SetAdapter does.
void STreeView::DropAllPanels() {
    for (SItemPanel* p : visible_) DestroyChild(p);
    for (auto& pool : recycle_)
        for (SItemPanel* p : pool) DestroyChild(p);
    visible_.clear();
    recycle_.clear();
}

void STreeView::SetAdapter(ITvAdapter* adapter) {
    if (adapter == adapter_) return;
    if (adapter_) {
        adapter_->unregisterDataSetObserver(this);
        adapter_->Release();
    }
    // Rows and pooled panels were built for the old adapter's view types and template, so none is
    // carried over. The selection is a handle of the old adapter and goes too.
    DropAllPanels();
    sel_ = 0;
    adapter_ = adapter;
    if (adapter_) {
        // The view holds its own reference; the caller keeps, and must release, the one it had.
        adapter_->AddRef();
        adapter_->registerDataSetObserver(this);
        adapter_->InitByTemplate(GetTemplate());
        // At least one pool exists even if the adapter reports no view types, because TakePanel
        // falls back to pool 0.
        recycle_.resize(std::max(1, adapter_->getViewTypeCount()));
    }
    locator_->SetAdapter(adapter_);
    SetScrollPos(true, 0, false);
    UpdateVisibleItems(true);
}

void STreeView::SetItemLocator(ITreeViewItemLocator* locator) {
    if (!locator || locator == locator_) return;
    locator->AddRef();
    if (locator_) locator_->Release();
    locator_ = locator;
    ApplyRowGeometry();  // every locator lays the rows out as the view's attributes say
    locator_->SetAdapter(adapter_);
    if (adapter_) UpdateVisibleItems(true);
}

SItemPanel* STreeView::TakePanel(int viewType) {
    // A type outside the pools is treated as type 0, and a panel created for it carries that type
    // as well.
    if (viewType < 0 || viewType >= static_cast<int>(recycle_.size())) viewType = 0;
    auto& pool = recycle_[viewType];
    if (!pool.empty()) {
        SItemPanel* p = pool.back();
        pool.pop_back();
        return p;
    }
    auto* p = new SItemPanel(this, viewType);
    // Subscribed at creation only: a panel from the pool still has the handler, and a second one
    // would toggle the item twice.
    p->SubscribeEvent(EVT_ITEMPANEL_DBCLICK, Subscriber(&STreeView::OnPanelDblClick, this));
    InsertChild(p, 0);
    return p;
}

void STreeView::UpdateScrollBar() {
    long long total = locator_->GetTotalHeight();
    // The total may exceed an int and is capped. The last position is inclusive, so 500 pixels of
    // rows give a range of 0 to 499.
    int maxPos = static_cast<int>(std::min<long long>(total, INT32_MAX - 1));
    SetScrollInfo(true, 0, std::max(0, maxPos - 1), GetClientRect().Height(), GetScrollPos(true), false);
}

// Works in three passes: choose the wanted items and the panels they can keep, send the other
// panels to the pools, then bind and place the rows. With rebindAll no panel is kept, so getView
// runs for each row in view; without it, getView runs just for rows that need another panel.
void STreeView::UpdateVisibleItems(bool rebindAll) {
    // Binding can lead back here, for example when getView expands an item and the view is
    // notified. The inner call is dropped, so visible_ is not rebuilt in the middle of the outer
    // loop.
    if (inUpdate_) return;
    inUpdate_ = true;
    UpdateScrollBar();
    CRect client = GetClientRect();
    long long top = GetScrollPos(true);
    std::vector<SItemPanel*> old;
    old.swap(visible_);
    auto keep = [&](HSTREEITEM item) -> SItemPanel* {
        for (SItemPanel*& p : old)
            if (p && ItemOf(p) == item) {
                SItemPanel* kept = p;
                // Emptying the slot marks the panel as taken; what remains in old after the first
                // pass goes to the pools.
                p = nullptr;
                return kept;
            }
        return nullptr;
    };
    std::vector<std::pair<SItemPanel*, HSTREEITEM>> wanted;
    HSTREEITEM item = adapter_ ? locator_->Position2Item(top) : 0;
    // Zero or negative, as the first row may be cut by the upper edge: scrolled to 50 with rows of
    // 20, the item starts at 40 and y is -10.
    long long y = item ? locator_->Item2Position(item) - top : 0;
    for (; item && y < client.Height(); item = adapter_->GetNextVisibleItem(item)) {
        SItemPanel* p = rebindAll ? nullptr : keep(item);
        // The item's view type has changed since it was bound, so its panel goes back among the
        // leftovers and the row gets one of the right type.
        if (p && p->GetViewType() != adapter_->getViewType(item)) {
            old.push_back(p);
            p = nullptr;
        }
        wanted.emplace_back(p, item);
        y += locator_->GetItemHeight(item);
    }
    // Pooling comes before any TakePanel call, so a full rebind reuses the panels just given up
    // and does not create a second set.
    for (SItemPanel* p : old)
        if (p) {
            p->OnRecycled();
            p->SetItemIndex(0);
            int t = std::clamp(p->GetViewType(), 0, static_cast<int>(recycle_.size()) - 1);
            recycle_[t].push_back(p);
        }
    // The first pass moved y down past the last row; placing starts again from the first.
    y = wanted.empty() ? 0 : locator_->Item2Position(wanted.front().second) - top;
    for (auto& [p, it] : wanted) {
        bool fresh = !p;
        if (fresh) p = TakePanel(adapter_->getViewType(it));
        // Set before getView, so that the panel already stands for its item while the adapter
        // binds it.
        p->SetItemIndex(static_cast<std::intptr_t>(it));
        if (fresh) adapter_->getView(it, p, GetTemplate());
        // After binding: an adapter may move the selection to the row it binds.
        p->SetSelected(it == sel_);
        int h = locator_->GetItemHeight(it);
        int left = client.left + locator_->GetItemIndent(it);
        int right = client.right;
        // Here a row is as wide as its bound content asks for, so the measuring has to follow
        // getView.
        if (!adapter_->isViewWidthMatchParent()) {
            int w = adapter_->getViewDesiredSize(it, p, CRect(0, 0, client.Width(), h)).cx;
            locator_->SetItemWidth(it, w);
            right = left + w;
        }
        int rowTop = client.top + static_cast<int>(y);
        p->SetVisible(true, false);
        // A deep indent can put left beyond the client's right edge; the row then gets width 0,
        // not a negative one.
        p->Move(CRect(left, rowTop, std::max(left, right), rowTop + h));
        // From here on GetItemPanel finds the row. A SetSel made during its binding could not,
        // which is why the selected state is set from sel_ above.
        visible_.push_back(p);
        y += h;
    }
    inUpdate_ = false;
    Invalidate();
}

SItemPanel* STreeView::GetItemPanel(HSTREEITEM item) const {
    for (SItemPanel* p : visible_)
        if (ItemOf(p) == item) return p;
    return nullptr;
}

SItemPanel* STreeView::GetFocusRow() const {
    // A selection that is scrolled out of view gives no focus row; the first row stands in just
    // when nothing is selected.
    SItemPanel* row = sel_ ? GetItemPanel(sel_) : nullptr;
    if (!row && !sel_ && !visible_.empty()) row = visible_.front();
    return row;
}

CRect STreeView::GetFocusRect() const {
    SItemPanel* row = GetFocusRow();
    return row ? row->GetWindowRect().Intersect(GetClientRect()) : GetWindowRect();
}

void STreeView::DrawFocus(IRenderTarget* rt) {
    SItemPanel* row = GetFocusRow();
    if (!row) return SPanel::DrawFocus(rt);
    // A row cut by the edge of the view has a window rectangle that reaches outside it, so the
    // frame is clipped to the client area.
    rt->PushClipRect(GetClientRect());
    DrawFocusFrame(rt, row->GetWindowRect(), GetScale());
    rt->PopClip();
}

HSTREEITEM STreeView::GetFirstVisibleItem() const {
    return visible_.empty() ? 0 : ItemOf(visible_.front());
}

// Changes the mark on the two rows concerned and scrolls nothing. If the new item has no panel in
// view, UpdateVisibleItems marks it when its row appears. STVI_ROOT counts as no selection.
void STreeView::SetSel(HSTREEITEM item) {
    if (item == STVI_ROOT) item = 0;
    if (item == sel_) return;
    if (SItemPanel* p = GetItemPanel(sel_)) p->SetSelected(false);
    sel_ = item;
    if (SItemPanel* p = GetItemPanel(sel_)) p->SetSelected(true);
}

// An item counts as under itself, which onItemDeleting relies on and onBranchExpandedChanged rules
// out separately. Any item is under STVI_ROOT.
bool STreeView::IsUnder(HSTREEITEM item, HSTREEITEM ancestor) {
    int depth = 0;
    for (HSTREEITEM it = item; it && it != STVI_ROOT && depth < kMaxDepth;
         it = adapter_->GetParentItem(it), ++depth)
        if (it == ancestor) return true;
    return ancestor == STVI_ROOT && item != 0;
}

void STreeView::EnsureVisible(HSTREEITEM item) {
    if (!adapter_ || item == 0 || item == STVI_ROOT) return;
    int depth = 0;
    // Ancestors are expanded first because Item2Position counts rows as if they were. Each
    // expansion notifies the view, so the locator hears of it before the position is computed.
    for (HSTREEITEM p = adapter_->GetParentItem(item); p && p != STVI_ROOT && depth < kMaxDepth;
         p = adapter_->GetParentItem(p), ++depth)
        if (!adapter_->IsItemExpanded(p)) adapter_->ExpandItem(p, TVC_EXPAND);
    long long y = locator_->Item2Position(item);
    if (y < 0) return;
    CRect client = GetClientRect();
    int h = client.Height(), rowH = locator_->GetItemHeight(item);
    long long pos = GetScrollPos(true);
    // Scrolls by the least that shows the whole row: at position 100 in a view 200 high, a row at
    // 290 of height 20 ends at 310, so the position becomes 110. A row already inside leaves it
    // alone.
    if (y < pos)
        pos = y;
    else if (y + rowH > pos + h)
        pos = y + rowH - h;
    // Goes through OnScroll and not SetScrollPos, so that the rows are rebuilt for the new
    // position.
    if (pos != GetScrollPos(true)) OnScroll(true, SB_THUMBPOSITION, static_cast<int>(pos));
    // A tree that grows with its rows has no scrolling of its own: the scroll view round it shows the row.
    int top = client.top + static_cast<int>(std::clamp<long long>(y - GetScrollPos(true), -client.Height(),
                                                                  client.Height()));
    ScrollIntoView(CRect(client.left, top, client.right, top + rowH).Intersect(client));
}

bool STreeView::OnScroll(bool vertical, UINT code, int pos) {
    int before = GetScrollPos(vertical);
    if (!SPanel::OnScroll(vertical, code, pos)) return false;
    // At the end of the range the position stays put and no work is done. Rows that remain in view
    // after a move keep their panels and are not bound again.
    if (GetScrollPos(vertical) != before) UpdateVisibleItems(false);
    return true;
}

int STreeView::GetScrollLineSize(bool vertical) {
    return vertical ? locator_->GetScrollLineSize() : SPanel::GetScrollLineSize(vertical);
}

void STreeView::OnRelayout() {
    SPanel::OnRelayout();
    UpdateVisibleItems(false);
}

void STreeView::OnScaleChanged(int scale) {
    SPanel::OnScaleChanged(scale);
    // Row height and indent are kept in pixels, so they must be converted again at the new scale
    // before the rows are laid out.
    ApplyRowGeometry();
    UpdateVisibleItems(true);
}

void STreeView::OnKeyDown(UINT key, UINT, UINT) {
    using namespace win;
    if (!adapter_) return SetMsgHandled(false);
    SItemPanel* selPanel = GetItemPanel(sel_);
    // With wanttab, the selected row's panel gets the key first, and it moves the selection just
    // when the panel leaves it unhandled.
    if (wantTab_ && selPanel) {
        bool handled = false;
        selPanel->SSendMessage(WM_KEYDOWN, key, 0, &handled);
        if (handled) return;
    }
    HSTREEITEM target = sel_;
    // At least one row, so the Page keys still move in a view lower than a row.
    int page =
        std::max(1, GetShowableHeight(GetClientRect().Height()) / std::max(1, locator_->GetScrollLineSize()));
    auto step = [&](bool down, int times) {
        // With nothing selected, the arrow and Page keys, upward ones included, start at the first
        // row. Otherwise a step that runs out of rows stops at the last one it reached.
        if (!target) return adapter_->GetFirstVisibleItem();
        HSTREEITEM it = target;
        for (int i = 0; i < times; ++i) {
            HSTREEITEM next = down ? adapter_->GetNextVisibleItem(it) : adapter_->GetPrevVisibleItem(it);
            if (!next) break;
            it = next;
        }
        return it;
    };
    switch (key) {
        case VK_UP:
            target = step(false, 1);
            break;
        case VK_DOWN:
            target = step(true, 1);
            break;
        case VK_PRIOR:
            target = step(false, page);
            break;
        case VK_NEXT:
            target = step(true, page);
            break;
        case VK_HOME:
            target = adapter_->GetFirstVisibleItem();
            break;
        case VK_END:
            target = adapter_->GetLastVisibleItem();
            break;
        case VK_LEFT:
            if (!sel_) return;
            // Left first collapses an open branch, and on the next press moves to the parent.
            // Right mirrors this: it expands, then moves to the first child.
            if (adapter_->HasChildren(sel_) && adapter_->IsItemExpanded(sel_)) {
                adapter_->ExpandItem(sel_, TVC_COLLAPSE);
                return;
            }
            target = adapter_->GetParentItem(sel_);
            // The parent of a top-level item is STVI_ROOT, which has no row to select.
            if (target == STVI_ROOT) return;
            break;
        case VK_RIGHT:
            if (!sel_ || !adapter_->HasChildren(sel_)) return;
            if (!adapter_->IsItemExpanded(sel_)) {
                adapter_->ExpandItem(sel_, TVC_EXPAND);
                return;
            }
            target = adapter_->GetFirstChildItem(sel_);
            break;
        case VK_RETURN:
            // A click on the row, then on to the window's accelerators: in a dialog, its default button.
            if (selPanel) selPanel->ClickByKey();
            return SetMsgHandled(false);
        case VK_SPACE:
            // Space checks or unchecks the selected row, as a click on its check box does.
            if (selPanel && selPanel->CheckByKey()) return;
            return SetMsgHandled(false);
        case VK_APPS:
            if (selPanel) {
                EventItemPanelRclick e(EVT_ITEMPANEL_RCLICK, selPanel);
                selPanel->FireEvent(e);
            }
            return;
        default:
            return SetMsgHandled(false);
    }
    if (!target) return;
    // Comes before the comparison, so a key that cannot move further still scrolls the selected
    // row back into view. It also gives the target the panel that the click below needs.
    EnsureVisible(target);
    if (target == sel_) return;
    SetSel(target);
    // The row the keys move to is clicked, as the mouse would: what a program shows for a clicked row
    // (a folder's files, its highlight) follows the keys, and Space acts on that same row.
    if (SItemPanel* panel = GetItemPanel(target)) panel->ClickByKey();
}

void STreeView::OnItemPress(SItemPanel* item) {
    SetFocus();
    // A panel whose handle has been cleared leaves the selection as it is.
    if (HSTREEITEM it = ItemOf(item)) SetSel(it);
}

bool STreeView::OnPanelDblClick(EventArgs* e) {
    auto* panel = static_cast<SItemPanel*>(e->sender);
    HSTREEITEM item = ItemOf(panel);
    if (adapter_ && item && adapter_->HasChildren(item)) adapter_->ExpandItem(item, TVC_TOGGLE);
    return false;
}

void STreeView::onBranchChanged(HSTREEITEM branch) {
    // The locator is told first, as the update takes the scroll range and the row positions from
    // its counts.
    locator_->OnBranchChanged(branch);
    UpdateVisibleItems(true);
}

void STreeView::onBranchInvalidated(HSTREEITEM branch) {
    locator_->OnBranchChanged(branch);
    UpdateVisibleItems(true);
}

void STreeView::onBranchExpandedChanged(HSTREEITEM branch, bool expandedOld, bool expandedNew) {
    locator_->OnBranchExpandedChanged(branch, expandedOld, expandedNew);
    // A selection hidden by a collapse moves to the collapsed row.
    if (!expandedNew && sel_ && sel_ != branch && IsUnder(sel_, branch)) sel_ = branch;
    UpdateVisibleItems(true);
}

// Must run while the item is still linked into the tree, since IsUnder walks parent links;
// STreeAdapterBase notifies before it frees. The rows are not rebuilt here, as the adapter would
// still supply the doomed item; that waits for onBranchChanged.
void STreeView::onItemDeleting(HSTREEITEM item) {
    // Every handle into the doomed branch goes now: the selection and the rows that show it.
    if (sel_ && IsUnder(sel_, item)) sel_ = 0;
    for (SItemPanel* p : visible_)
        if (IsUnder(ItemOf(p), item)) p->SetItemIndex(0);
    locator_->OnBranchChanged(item);
}

}  // namespace SOUI
