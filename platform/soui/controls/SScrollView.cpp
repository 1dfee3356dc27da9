/*
 * Lays children out in a view that can be larger than the panel's client area and shifts them as
 * the scroll bars move. A layout pass resolves the view size, shows or hides the bars, sets their
 * ranges and then offsets the freshly placed children by the current scroll origin. Scrolling
 * needs no new layout: it offsets the children by the distance the bar moved. Arrow and page keys
 * and requests to show a child rectangle go through OnScroll, which keeps bar position and child
 * rectangles in step.
 */
#include "soui/controls/SScrollView.h"

#include <algorithm>

#include "win/Window.h"

namespace SOUI {

SScrollView::SScrollView() {
    SetAttribute(L"clipClient", L"1", true);
    SetAttribute(L"focusable", L"1", true);
    // Tab passes to the controls in it.
    SetAttribute(L"tabStop", L"0", true);
}

int SScrollView::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    if (ToLower(name) != L"viewsize") return SPanel::SetAttribute(name, value, loading);
    std::vector<SLayoutSize> v = ParseSizeList(value);
    // A single value changes the width alone; the height keeps its earlier setting.
    if (v.size() >= 1) want_[0] = v[0];
    if (v.size() >= 2) want_[1] = v[1];
    if (!loading) RequestRelayout();
    return S_OK;
}

void SScrollView::SetViewSize(CSize size) {
    want_[0] = SLayoutSize(static_cast<float>(size.cx), SLayoutSize::px);
    want_[1] = SLayoutSize(static_cast<float>(size.cy), SLayoutSize::px);
    UpdateLayout();
    Invalidate();
}

void SScrollView::OnRelayout() {
    // A nested call returns at once, so the outer pass settles the bars and viewSize_ undisturbed.
    if (inLayout_) return;
    inLayout_ = true;
    // Bars come and go with the view size; two rounds settle them (the second sees the first's bars).
    for (int round = 0; round < 2; ++round) {
        CRect client = GetClientRect();
        CRect pad = GetPadding(), mar = GetMargin();
        auto resolve = [&](int axis, int visible) {
            const SLayoutSize& s = want_[axis];
            if (s.IsMatchParent()) return visible;
            if (s.IsWrapContent()) {
                // The height is measured for the width just resolved, so axis 0 must be resolved
                // before axis 1.
                int w = axis == 0 ? -1 : viewSize_.cx + pad.left + pad.right + mar.left + mar.right;
                CSize d = GetDesiredSize(w, -1);
                int extra = axis == 0 ? mar.left + mar.right : mar.top + mar.bottom;
                // The visible size is the floor: a desired 520 with margins of 10 and 10 gives 500
                // when 300 is visible, and 600 when 600 is.
                return std::max(visible, (axis == 0 ? d.cx : d.cy) - extra);
            }
            return s.ToPixel(GetScale());
        };
        viewSize_.cx = resolve(0, client.Width());
        viewSize_.cy = resolve(1, client.Height());
        bool needH = viewSize_.cx > client.Width(), needV = viewSize_.cy > client.Height();
        if (needH != HasScrollBar(false) || needV != HasScrollBar(true)) {
            ShowScrollBar(SSB_HORZ, needH);
            ShowScrollBar(SSB_VERT, needV);
            continue;
        }
        break;
    }
    // The last round may have changed the bars, so the client area is read again before it serves
    // as the page size.
    CRect client = GetClientRect();
    // The range includes its upper end: a view 500 wide runs from 0 to 499.
    SetScrollInfo(false, 0, std::max(0, viewSize_.cx - 1), client.Width(), GetScrollPos(false), false);
    SetScrollInfo(true, 0, std::max(0, viewSize_.cy - 1), client.Height(), GetScrollPos(true), false);
    SPanel::OnRelayout();
    CPoint origin = GetViewOrigin();
    if (origin.x || origin.y)
        for (SWindow* c : children_) {
            CRect r = c->GetWindowRect();
            r.OffsetRect(-origin.x, -origin.y);
            c->Move(r);
        }
    inLayout_ = false;
}

bool SScrollView::OnScroll(bool vertical, UINT code, int pos) {
    int before = GetScrollPos(vertical);
    if (!SPanel::OnScroll(vertical, code, pos)) return false;
    // Measured from the bar and not from pos, since line and page codes arrive with a pos of 0.
    int moved = GetScrollPos(vertical) - before;
    if (moved) {
        for (SWindow* c : children_) {
            CRect r = c->GetWindowRect();
            if (vertical)
                r.OffsetRect(0, -moved);
            else
                r.OffsetRect(-moved, 0);
            c->Move(r);
        }
        Invalidate();
    }
    return true;
}

CRect SScrollView::ScrollChildIntoView(const CRect& rect) {
    CRect client = GetClientRect();
    // The least move that shows the rectangle; one larger than the view shows its top (its left).
    auto delta = [](int near, int far, int viewNear, int viewFar) {
        if (near < viewNear) return near - viewNear;
        // In a view from 0 to 100, a rectangle from 150 to 180 gives min(80, 150) = 80; one from
        // 20 to 170 gives min(70, 20) = 20, which puts its near edge at the view's.
        if (far > viewFar) return std::min(far - viewFar, near - viewNear);
        return 0;
    };
    CPoint before = GetViewOrigin();
    int dx = delta(rect.left, rect.right, client.left, client.right);
    int dy = delta(rect.top, rect.bottom, client.top, client.bottom);
    if (dx) OnScroll(false, SB_THUMBPOSITION, before.x + dx);
    if (dy) OnScroll(true, SB_THUMBPOSITION, before.y + dy);
    CPoint after = GetViewOrigin();
    CRect shown = rect;
    // Uses the origin change that took place, not dx and dy, so the result is right even if a bar
    // stopped short.
    shown.OffsetRect(before.x - after.x, before.y - after.y);
    return shown.Intersect(client);
}

void SScrollView::OnKeyDown(UINT key, UINT, UINT) {
    using namespace win;
    switch (key) {
        case VK_UP:
            OnScroll(true, SB_LINEUP, 0);
            break;
        case VK_DOWN:
            OnScroll(true, SB_LINEDOWN, 0);
            break;
        case VK_LEFT:
            OnScroll(false, SB_LINEUP, 0);
            break;
        case VK_RIGHT:
            OnScroll(false, SB_LINEDOWN, 0);
            break;
        case VK_PRIOR:
            OnScroll(true, SB_PAGEUP, 0);
            break;
        case VK_NEXT:
            OnScroll(true, SB_PAGEDOWN, 0);
            break;
        case VK_HOME:
            OnScroll(true, SB_TOP, 0);
            break;
        case VK_END:
            OnScroll(true, SB_BOTTOM, 0);
            break;
        default:
            SetMsgHandled(false);
    }
}

}  // namespace SOUI
