#include "app/ui/controls/SMCListViewEx.h"

#include <QDateTime>
#include <algorithm>

#include "app/ui/controls/OwnerKeys.h"
#include "win/Window.h"

namespace SOUI {

namespace {

std::uint64_t SystemMs() {
    return static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch());
}

bool IsMouseMessage(UINT msg) {
    return msg >= win::WM_MOUSEMOVE && msg <= win::WM_MOUSEMOVE + 14;
}

}  // namespace

SMCListViewEx::SMCListViewEx() : clock_(&SystemMs) {}

int SMCListViewEx::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    COLORREF c;
    if (n == L"canswapitem") {
        canSwapItem_ = ParseBool(value);
    } else if (n == L"colorswapline") {
        if (!ParseColor(value, &c)) return E_FAIL;
        colorSwapLine_ = c;
    } else if (n == L"colordropbk") {
        if (!ParseColor(value, &c)) return E_FAIL;
        colorDropBk_ = c;
    } else if (n == L"dropbkalpha") {
        dropBkAlpha_ = std::clamp(static_cast<int>(std::wcstol(value.c_str(), nullptr, 0)), 0, 255);
    } else if (n == L"droplineheight") {
        dropLineHeight_ = std::max(0, static_cast<int>(std::wcstol(value.c_str(), nullptr, 0)));
        if (!loading) Invalidate();
    } else if (n == L"hscrollshow" || n == L"vscrollshow") {
        (n == L"hscrollshow" ? hscrollShow_ : vscrollShow_) = ParseBool(value);
        if (!loading) UpdateVisibleItems(false);
    } else if (n == L"hottrack") {
        // Kept for layouts that set it; rows always follow the pointer.
    } else {
        return SMCListView::SetAttribute(name, value, loading);
    }
    return S_OK;
}

bool SMCListViewEx::CreateChildren(const pugi::xml_node& node) {
    if (!SMCListView::CreateChildren(node)) return false;
    if (pugi::xml_node t = node.child("template_holder")) {
        holderTemplate_.reset();
        holderTemplate_.append_copy(t);
        CreateHolder();
    }
    return true;
}

SItemPanel* SMCListViewEx::CreateHolder() {
    if (holder_ || !holderTemplate_.first_child()) return holder_;
    holder_ = new SItemPanel(this, 0);
    InsertChild(holder_, 0);
    holder_->SetItemIndex(-1);
    holder_->InitFromXml(holderTemplate_.first_child());
    holder_->SetVisible(true, false);
    UpdateHolderLayout();
    return holder_;
}

int SMCListViewEx::HolderHeight() const {
    // As tall as a row of a fixed-height list, or as its own content wants in a list whose rows measure
    // themselves; one divider below it like every row.
    IListViewItemLocator* locator = GetItemLocator();
    int h = locator->GetItemHeight(0);
    if (!locator->IsFixHeight() && holder_) {
        int width = GetHeaderCtrl() ? GetHeaderCtrl()->GetTotalWidth() : GetListRect().Width();
        if (int want = holder_->GetDesiredSize(width, -1).cy; want > 0) h = want;
    }
    return h + locator->GetDividerSize();
}

int SMCListViewEx::GetHolderIndex() const {
    if (!holder_) return -1;
    if (!GetAdapter()) return 0;
    // The row position at the last pixel of the list area, counted from the top of the first row in
    // view: the last row wholly in view, or the one cut by the bottom edge. Past the rows: after them.
    IListViewItemLocator* locator = GetItemLocator();
    const int count = ItemCount();
    const int first = locator->Position2Item(GetScrollPos(true));
    if (first < 0) return count;
    const long long area = std::max(1, GetListRect().Height());
    const int at = locator->Position2Item(locator->Item2Position(first) + area - 1);
    return at < 0 ? count : at;
}

long long SMCListViewEx::GetContentHeight() const {
    return SMCListView::GetContentHeight() + (holder_ ? HolderHeight() : 0);
}

CRect SMCListViewEx::GetItemContentRect(int index) const {
    // The holder (row -1) takes the place of the row at its index, which moves down by the holder's
    // height, and so does every row after it.
    const int h = GetHolderIndex();
    if (h < 0) return SMCListView::GetItemContentRect(index);
    if (index < 0) {
        long long y = GetItemLocator()->Item2Position(h);
        int top = static_cast<int>(std::min<long long>(y, INT32_MAX / 2));
        return CRect(0, top, GetContentWidth(), top + HolderHeight() - GetItemLocator()->GetDividerSize());
    }
    CRect r = SMCListView::GetItemContentRect(index);
    if (index >= h) r.OffsetRect(0, HolderHeight());
    return r;
}

void SMCListViewEx::UpdateHolderLayout() {
    if (!holder_) return;
    const CRect list = GetListRect();
    const int left = list.left - (HasScrollBar(false) ? GetScrollPos(false) : 0);
    CRect r = GetItemContentRect(-1);
    const int y = list.top + static_cast<int>(r.top - GetScrollPos(true));
    const int width = GetHeaderCtrl() ? GetHeaderCtrl()->GetTotalWidth() : list.Width();
    holder_->Move(CRect(left, y, left + width, y + r.Height()));
}

void SMCListViewEx::OnVisibleItemsPlaced() {
    UpdateHolderLayout();
}

bool SMCListViewEx::SetAdapter(IMcAdapterEx* adapter) {
    EndGestures();
    SMCListView::SetAdapter(adapter);
    return true;
}

bool SMCListViewEx::IsItemSelected(int index) const {
    IMcAdapterEx* a = GetAdapterEx();
    return a ? a->IsSelected(index) : SMCListView::IsItemSelected(index);
}

void SMCListViewEx::onInvalidated() {
    // The adapter's selection changed: the rows in view take their new look at the next paint,
    // however many rows the selection holds.
    rebindPending_ = true;
    Invalidate();
}

bool SMCListViewEx::SetSel(int index, bool notify) {
    IMcAdapterEx* a = GetAdapterEx();
    if (!a || index >= ItemCount()) return false;
    if (index < 0) index = -1;
    int old = GetSel();
    a->SetSingleSel(index);
    if (notify) {
        EventLVSelChanging e(this, old, index);
        FireEvent(e);
        if (e.bCancel) {
            a->SetSingleSel(old);
            return false;
        }
    }
    if (index == old) return true;
    SMCListView::SetSel(index, false);
    if (notify) {
        EventLVSelChanged e(this, old, index);
        FireEvent(e);
    }
    return true;
}

void SMCListViewEx::OnItemPress(SItemPanel* item) {
    SetFocus();
    if (item == holder_) {
        if (GetSel() != -1) SetSel(-1);
        return;
    }
    int index = static_cast<int>(item->GetItemIndex());
    // A press that may start dragging the selected rows keeps them selected.
    if (index >= 0 && index != GetSel() && !dragArmed_) SetSel(index, true);
}

int SMCListViewEx::HitTestRow(CPoint pt) const {
    if (!GetListRect().PtInRect(pt)) return -1;
    for (SItemPanel* p : VisiblePanels())
        if (p->GetWindowRect().PtInRect(pt)) return static_cast<int>(p->GetItemIndex());
    return -1;
}

int SMCListViewEx::RowAtBoxColumn(int y) const {
    return HitTestRow(CPoint(boxStart_.x, y));
}

int SMCListViewEx::FirstVisibleRow() const {
    CRect list = GetListRect();
    for (SItemPanel* p : VisiblePanels())
        if (p->GetWindowRect().bottom > list.top) return static_cast<int>(p->GetItemIndex());
    return -1;
}

int SMCListViewEx::LastVisibleRow() const {
    CRect list = GetListRect();
    const auto& panels = VisiblePanels();
    for (auto it = panels.rbegin(); it != panels.rend(); ++it)
        if ((*it)->GetWindowRect().top < list.bottom) return static_cast<int>((*it)->GetItemIndex());
    return -1;
}

CRect SMCListViewEx::GetBoxRect() const {
    if (!boxing_) return CRect();
    CRect box(std::min(boxStart_.x, boxCur_.x), std::min(boxStart_.y, boxCur_.y),
              std::max(boxStart_.x, boxCur_.x), std::max(boxStart_.y, boxCur_.y));
    CRect list = GetListRect();
    CRect clipped(std::max(box.left, list.left), std::max(box.top, list.top), std::min(box.right, list.right),
                  std::min(box.bottom, list.bottom));
    return clipped.IsEmpty() ? CRect() : clipped;
}

int SMCListViewEx::GetDropTarget() const {
    if (!dragging_ || dragOverRow_ < 0) return -1;
    return dropBefore_ ? dragOverRow_ : dragOverRow_ + 1;
}

void SMCListViewEx::InvalidateBox() {
    CRect box = GetBoxRect();
    if (box.IsEmpty()) return;
    box.InflateRect(1, 1, 1, 1);
    InvalidateRect(box);
}

void SMCListViewEx::TakeCapture() {
    ISwndContainer* c = GetContainer();
    if (!c) return;
    SWindow* holder = c->GetCapture();
    if (holder == this) return;
    if (holder) holder->ModifyState(0, WndState_PushDown, false);
    SetCapture();
}

void SMCListViewEx::StopTimer() {
    if (timerRunning_) KillTimer(kAutoScrollTimer);
    timerRunning_ = false;
    above_ = below_ = false;
}

void SMCListViewEx::EndGestures() {
    IMcAdapterEx* a = GetAdapterEx();
    if (boxing_) {
        InvalidateBox();
        boxing_ = false;
        if (a) a->OnSelFinished();
    }
    if (dragging_) Invalidate();
    dragging_ = dragArmed_ = moved_ = false;
    dragOverRow_ = -1;
    pressTime_ = holdTime_ = 0;
    StopTimer();
}

bool SMCListViewEx::OnGesture(UINT msg, WPARAM wp, CPoint pt) {
    using namespace win;
    IMcAdapterEx* a = GetAdapterEx();
    if (!a) return false;
    const std::uint64_t now = clock_();
    const int row = HitTestRow(pt);
    const CRect list = GetListRect();
    switch (msg) {
        case WM_MOUSEMOVE: {
            if (!(wp & MK_LBUTTON)) return false;
            // Only a plain press on a selected row arms a drag, and only a press held past the hold
            // delay starts it: a Shift or Ctrl press, or a box selection, never does.
            if (dragArmed_ && !dragging_ && !boxing_ && canSwapItem_ &&
                now - pressTime_ > std::uint64_t(holdDelayMs_))
                dragging_ = true;
            if (holdTime_ && now - holdTime_ > std::uint64_t(holdDelayMs_) && row >= 0)
                a->OnDragOverItem(GetItemPanel(row));
            if (boxing_) {
                // Once the box leaves the row it started on, the list holds the mouse: the row's
                // panel may scroll away, and the press is no click on the row any more.
                if (row < 0 || row != RowAtBoxColumn(boxStart_.y)) TakeCapture();
                above_ = below_ = false;
                InvalidateBox();
                boxCur_ = pt;
                InvalidateBox();
                if (row >= 0) {
                    a->ShiftSelectTo(row);
                } else {
                    if (int r = RowAtBoxColumn(pt.y); r >= 0) a->ShiftSelectTo(r);
                    above_ = pt.y < list.top;
                    below_ = pt.y >= list.bottom;
                    if ((above_ || below_) && !timerRunning_) {
                        SetTimer(kAutoScrollTimer, kAutoScrollPeriodMs);
                        timerRunning_ = true;
                    }
                }
                return true;
            }
            if (dragging_) {
                TakeCapture();
                moved_ = true;
                if (row >= 0) {
                    CRect r = GetItemPanel(row)->GetWindowRect();
                    dropBefore_ = pt.y < (r.top + r.bottom) / 2;
                    dragOverRow_ = row;
                    Invalidate();
                    if (r.bottom >= list.bottom)
                        OnScroll(true, SB_LINEDOWN, 0);
                    else if (r.top <= list.top)
                        OnScroll(true, SB_LINEUP, 0);
                }
                return true;
            }
            return false;
        }
        case WM_LBUTTONDOWN: {
            const WPARAM keys = wp & ~WPARAM(MK_LBUTTON);
            if (keys == MK_SHIFT) {
                SetFocus();
                if (row >= 0) {
                    pressTime_ = now;
                    a->SelectRangeTo(row);
                    a->OnSelFinished();
                }
                return true;
            }
            if (keys == MK_CONTROL) {
                SetFocus();
                if (row >= 0) {
                    pressTime_ = now;
                    a->ToggleSel(row);
                    if (SItemPanel* p = GetItemPanel(row)) {
                        p->SetSelected(a->IsSelected(row));
                        p->Invalidate();
                    }
                    a->OnSelFinished();
                }
                return true;
            }
            if (keys != 0) return false;
            dragging_ = moved_ = dragArmed_ = false;
            if (row < 0 && holder_ && holder_->IsVisible() && holder_->GetWindowRect().PtInRect(pt)) {
                // The holder stands at a row position: a box drawn from it is anchored at the row
                // there (the last row when the holder follows the rows).
                SetSel(-1);
                boxing_ = true;
                boxStart_ = boxCur_ = pt;
                a->SetAnchorSel(std::min(GetHolderIndex(), ItemCount() - 1));
                holdTime_ = now;
            } else if (row < 0) {
                if (!list.PtInRect(pt)) return false;  // the header or a scroll bar
                boxing_ = true;
                boxStart_ = boxCur_ = pt;
                a->SetAnchorSel(-1);
            } else if (a->IsSelected(row) && canSwapItem_) {
                dragArmed_ = true;
                pressTime_ = now;
            } else {
                SetSel(-1);
                boxing_ = true;
                boxStart_ = boxCur_ = pt;
                a->SetAnchorSel(row);
                holdTime_ = now;
            }
            return false;
        }
        case WM_LBUTTONUP: {
            holdTime_ = 0;
            if (!(wp & (MK_SHIFT | MK_CONTROL))) pressTime_ = 0;
            if (dragging_) {
                a->DropSelTo(row < 0 ? -1 : dropBefore_ ? row : row + 1);
                dragging_ = false;
                dragOverRow_ = -1;
                Invalidate();
            } else if (dragArmed_ && row >= 0) {
                // A press and release on a selected row without dragging: that row alone.
                dragArmed_ = false;
                SetSel(row);
            }
            dragArmed_ = moved_ = false;
            if (boxing_) {
                InvalidateBox();
                boxing_ = false;
                StopTimer();
                a->OnSelFinished();
            }
            return false;
        }
    }
    return false;
}

bool SMCListViewEx::PreviewMouseMessage(UINT msg, WPARAM wp, LPARAM lp) {
    if (!IsMouseMessage(msg)) return false;
    return OnGesture(msg, wp, CPoint(win::GET_X_LPARAM(lp), win::GET_Y_LPARAM(lp)));
}

bool SMCListViewEx::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (GetAdapterEx() && ForwardKeyToItem(GetItemPanel(GetSel()), msg, wp, lp, result)) return true;
    if (IsMouseMessage(msg) && OnGesture(msg, wp, CPoint(win::GET_X_LPARAM(lp), win::GET_Y_LPARAM(lp)))) {
        result = 0;
        return true;
    }
    if (msg == win::WM_LBUTTONDOWN || msg == win::WM_RBUTTONDOWN || msg == win::WM_MBUTTONDOWN) {
        // A press on the list itself, not on a row: no current row.
        CPoint pt(win::GET_X_LPARAM(lp), win::GET_Y_LPARAM(lp));
        if (GetAdapterEx() && GetListRect().PtInRect(pt) && HitTestRow(pt) < 0 && GetSel() != -1) SetSel(-1);
    }
    return SMCListView::ProcessSwndMessage(msg, wp, lp, result);
}

bool SMCListViewEx::OnScroll(bool vertical, UINT code, int pos) {
    const int before = GetScrollPos(vertical);
    SMCListView::OnScroll(vertical, code, pos);
    const int after = GetScrollPos(vertical);
    IMcAdapterEx* a = GetAdapterEx();
    if (!vertical || !boxing_ || !a) return after != before;
    // The box follows the rows it was drawn on, and the selection follows the box.
    const CRect list = GetListRect();
    int r = RowAtBoxColumn(boxCur_.y);
    if (after != before) {
        if (r < 0) r = boxCur_.y < list.top ? FirstVisibleRow() : LastVisibleRow();
        if (r >= 0) a->ShiftSelectTo(r);
        boxStart_.y += before - after;
        return true;
    }
    if (r < 0) {
        if (boxCur_.y < list.top)
            r = FirstVisibleRow();
        else if (a->GetSelList().empty() || a->GetSelList().front() != -1)
            r = LastVisibleRow();
    }
    if (r >= 0) a->ShiftSelectTo(r);
    return false;
}

void SMCListViewEx::OnRelayout() {
    SMCListView::OnRelayout();
    // Placing the header may have shared its width out anew: the columns in the rows follow.
    UpdateVisibleItems(false);
}

void SMCListViewEx::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    SItemPanel* row = GetAdapterEx() ? GetItemPanel(GetSel()) : nullptr;
    // Enter opens the selected row, as a double-click on it does.
    if (row && key == win::VK_RETURN) return row->DoubleClickByKey();
    if (GetAdapterEx() && SendEscapeEnterToOwner(this, row, wantTab_, key)) return;
    SMCListView::OnKeyDown(key, repeat, flags);
}

UINT SMCListViewEx::OnGetDlgCode() const {
    return wantTab_ ? SC_WANTALLKEYS : (SC_WANTARROWS | SC_WANTSYSKEY);
}

void SMCListViewEx::OnTimer(int id) {
    if (id != kAutoScrollTimer) return SMCListView::OnTimer(id);
    if (below_) OnScroll(true, SB_LINEDOWN, 0);
    if (above_) OnScroll(true, SB_LINEUP, 0);
}

void SMCListViewEx::OnKillFocus() {
    EndGestures();
    SMCListView::OnKillFocus();
}

void SMCListViewEx::UpdateScrollBar() {
    SMCListView::UpdateScrollBar();
    if (!vscrollShow_ && HasScrollBar(true)) ShowScrollBar(SSB_VERT, false);
}

int SMCListViewEx::GetContentWidth() const {
    // Without a horizontal bar the rows are no wider than the list: nothing is ever out of reach.
    int w = SMCListView::GetContentWidth();
    return hscrollShow_ ? w : std::min(w, GetListRect().Width());
}

void SMCListViewEx::OnPaint(IRenderTarget* rt) {
    if (rebindPending_) {
        rebindPending_ = false;
        for (SItemPanel* p : VisiblePanels())
            p->SetSelected(IsItemSelected(static_cast<int>(p->GetItemIndex())));
    }
    SMCListView::OnPaint(rt);
}

void SMCListViewEx::OnNcPaint(IRenderTarget* rt) {
    SMCListView::OnNcPaint(rt);
    // Drawn over the rows: the selection box, or the drop line of dragged rows.
    const CRect list = GetListRect();
    if (boxing_) {
        CRect box = GetBoxRect();
        if (box.IsEmpty()) return;
        COLORREF fill = colorDropBk_;
        if (dropBkAlpha_ != 255) {
            unsigned alpha = (fill >> 24) * unsigned(dropBkAlpha_) >> 8;
            fill = (fill & 0x00FFFFFF) | (alpha << 24);
        }
        rt->FillSolidRect(box, fill);
        COLORREF edge = colorDropBk_;
        if (box.left > list.left) rt->FillSolidRect(CRect(box.left, box.top, box.left + 1, box.bottom), edge);
        if (box.top > list.top) rt->FillSolidRect(CRect(box.left, box.top, box.right, box.top + 1), edge);
        if (box.right < list.right)
            rt->FillSolidRect(CRect(box.right - 1, box.top, box.right, box.bottom), edge);
        if (box.bottom < list.bottom)
            rt->FillSolidRect(CRect(box.left, box.bottom - 1, box.right, box.bottom), edge);
        return;
    }
    if (dragging_ && dragOverRow_ >= 0) {
        SItemPanel* p = GetItemPanel(dragOverRow_);
        if (!p) return;
        CRect r = p->GetWindowRect();
        int y = dropBefore_ ? r.top : r.bottom - dropLineHeight_;
        CRect line(r.left, y, r.right, y + dropLineHeight_);
        CRect client = GetClientRect();
        line.left = std::max(line.left, client.left);
        line.right = std::min(line.right, client.right);
        if (!line.IsEmpty()) rt->FillSolidRect(line, colorSwapLine_);
    }
}

}  // namespace SOUI
