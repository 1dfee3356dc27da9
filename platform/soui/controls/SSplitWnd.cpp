/*
 * Arranges the visible child panes in a row or a column with a draggable separator in each gap.
 * Layout gives panes with a set length that length, shares the remaining room among the filling
 * ones, and shrinks fixed panes when room runs short. Separators are not stored: their rectangles
 * are derived from the panes' current ones, for painting and for hit testing alike. A drag writes
 * new lengths into the panes' own width or height attribute and lays out again, so the result
 * outlasts the drag.
 */
#include "soui/controls/SSplitWnd.h"

#include <algorithm>
#include <cwchar>

#include "soui/SApplication.h"

namespace SOUI {

SSplitWnd::SSplitWnd() {
    SetAttribute(L"cursor", L"sizewe", true);
}

int SSplitWnd::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"vertical") {
        vertical_ = ParseBool(value);
        // Replaces the cursor as well, so a custom "cursor" attribute lasts only if it is set
        // after "vertical".
        SWindow::SetAttribute(L"cursor", vertical_ ? L"sizens" : L"sizewe", loading);
    } else if (n == L"sepsize") {
        sepSize_ = SLayoutSize::Parse(value);
    } else if (n == L"sepskin") {
        sepSkin_ = value;
    } else if (n == L"adjustable") {
        adjustable_ = ParseBool(value);
    } else {
        return SWindow::SetAttribute(name, value, loading);
    }
    if (!loading) {
        RequestRelayout();
        Invalidate();
    }
    return S_OK;
}

int SSplitWnd::GetPaneCount() const {
    int n = 0;
    for (SWindow* c : children_) n += c->IsClass(L"pane");
    return n;
}

SSplitPane* SSplitWnd::GetPane(int index) const {
    // The index counts hidden panes too, unlike positions in VisiblePanes(). It is decremented
    // only on panes, so other children don't shift it, and a negative index finds nothing.
    for (SWindow* c : children_)
        if (c->IsClass(L"pane") && index-- == 0) return static_cast<SSplitPane*>(c);
    return nullptr;
}

bool SSplitWnd::ShowPane(int index, bool show) {
    SSplitPane* p = GetPane(index);
    if (!p) return false;
    p->SetVisible(show);
    RequestRelayout();
    return true;
}

std::vector<SSplitPane*> SSplitWnd::VisiblePanes() const {
    std::vector<SSplitPane*> v;
    for (SWindow* c : children_)
        if (c->IsClass(L"pane") && c->IsVisible() && c->IsDisplay()) v.push_back(static_cast<SSplitPane*>(c));
    return v;
}

int SSplitWnd::MinOf(SSplitPane* p) const {
    const SLayoutSize& m = vertical_ ? p->GetLayoutParam().minH : p->GetLayoutParam().minW;
    // A negative minimum counts as no minimum.
    return m.value >= 0 ? m.ToPixel(GetScale()) : 0;
}

bool SSplitWnd::IsFill(SSplitPane* p) const {
    const auto& lp = p->GetLayoutParam();
    const SLayoutSize& s = vertical_ ? lp.height : lp.width;
    // A pane fills when its length along the split was not set or is one of the special sizes.
    return !(vertical_ ? lp.heightSet : lp.widthSet) || s.IsSpecial();
}

int SSplitWnd::FixedOf(SSplitPane* p) const {
    const auto& lp = p->GetLayoutParam();
    // Never below the minimum, so OnRelayout can subtract MinOf from this length without going
    // negative. Meant for panes where IsFill is false.
    return std::max(MinOf(p), (vertical_ ? lp.height : lp.width).ToPixel(GetScale()));
}

void SSplitWnd::SetPaneLength(SSplitPane* p, int px) {
    // Kept in dp so that the length follows later scale changes.
    wchar_t buf[32];
    // At scale 150, 300 pixels are stored as 200.00dp.
    std::swprintf(buf, 32, L"%.2fdp", px * 100.0 / GetScale());
    p->SetAttribute(vertical_ ? L"height" : L"width", buf);
}

void SSplitWnd::OnRelayout() {
    CRect area = GetChildrenLayoutRect();
    std::vector<SSplitPane*> panes = VisiblePanes();
    if (panes.empty()) return;
    int n = static_cast<int>(panes.size());
    int sep = GetSepSize();
    // Separators lie only between panes: three panes in 1000 pixels with separators of 5 share
    // 990.
    int total = std::max(0, Length(area) - sep * (n - 1));
    std::vector<int> len(n);
    std::vector<int> fills;
    for (int i = 0; i < n; ++i) {
        if (IsFill(panes[i]))
            fills.push_back(i);
        else
            len[i] = FixedOf(panes[i]);
    }
    // Its own set length is ignored then, but its minimum still counts.
    if (fills.empty()) fills.push_back(n - 1);  // the last pane takes what is left
    int fixedSum = 0;
    for (int i = 0; i < n; ++i)
        if (std::find(fills.begin(), fills.end(), i) == fills.end()) fixedSum += len[i];
    int rest = total - fixedSum;
    int fillMin = 0;
    for (int i : fills) fillMin += MinOf(panes[i]);
    if (rest < fillMin) {
        // Too little room: fixed panes give way from the last one, down to their minimum.
        int need = fillMin - rest;
        // Example: 990 to share, fixed panes of 200 (minimum 150) and 300 (minimum 200), and a
        // filling one with minimum 600. 490 is left, so 110 is needed: the second pane gives 100,
        // the first 10, and the lengths become 190, 200 and 600.
        for (int i = n - 1; i >= 0 && need > 0; --i) {
            if (std::find(fills.begin(), fills.end(), i) != fills.end()) continue;
            int give = std::min(need, len[i] - MinOf(panes[i]));
            len[i] -= give;
            need -= give;
        }
        // Equals fillMin when the fixed panes covered the need; otherwise it is lower by what is
        // still lacking, and can even be negative.
        rest = fillMin - need;
    }
    // What the fixed panes could not give, the filling ones do without: no pane runs past the edge,
    // where its far side would be cut off.
    const bool tooLittle = rest < fillMin;
    for (size_t k = 0; k < fills.size(); ++k) {
        // The last filling pane also takes the division's remainder: 100 among three gives 33, 33
        // and 34.
        int share = rest / static_cast<int>(fills.size()) +
                    (k + 1 == fills.size() ? rest % static_cast<int>(fills.size()) : 0);
        len[fills[k]] = tooLittle ? std::max(0, share) : std::max(MinOf(panes[fills[k]]), share);
    }
    int pos = vertical_ ? area.top : area.left;
    for (int i = 0; i < n; ++i) {
        CRect r = vertical_ ? CRect(area.left, pos, area.right, pos + len[i])
                            : CRect(pos, area.top, pos + len[i], area.bottom);
        panes[i]->Move(r);
        pos += len[i] + sep;
    }
    // Hidden panes keep no stale rectangle that could take input.
    for (SWindow* c : children_)
        if (c->IsClass(L"pane") && std::find(panes.begin(), panes.end(), c) == panes.end()) c->Move(CRect());
}

std::vector<CRect> SSplitWnd::GetSplitterRects() const {
    std::vector<CRect> out;
    std::vector<SSplitPane*> panes = VisiblePanes();
    int sep = GetSepSize();
    CRect area = GetChildrenLayoutRect();
    // Separator i lies between visible panes i and i + 1; dragging relies on this numbering.
    for (size_t i = 0; i + 1 < panes.size(); ++i) {
        CRect r = panes[i]->GetWindowRect();
        out.push_back(vertical_ ? CRect(area.left, r.bottom, area.right, r.bottom + sep)
                                : CRect(r.right, area.top, r.right + sep, area.bottom));
    }
    return out;
}

void SSplitWnd::OnPaint(IRenderTarget* rt) {
    SWindow::OnPaint(rt);
    ISkinObjPtr skin =
        sepSkin_.empty() ? nullptr : SApplication::getSingleton().GetSkin(sepSkin_, GetScale());
    for (const CRect& r : GetSplitterRects()) {
        // While a drag runs, state 2 applies to all separators, not just the one held.
        if (skin)
            skin->DrawByState(rt, r, drag_ >= 0 ? 2 : 0);
        else
            rt->FillSolidRect(r, RGBA(0xE0, 0xE2, 0xE6, 255));
    }
}

void SSplitWnd::OnLButtonDown(UINT, CPoint pt) {
    if (!adjustable_) return;
    std::vector<CRect> seps = GetSplitterRects();
    for (size_t i = 0; i < seps.size(); ++i) {
        if (!seps[i].PtInRect(pt)) continue;
        std::vector<SSplitPane*> panes = VisiblePanes();
        drag_ = static_cast<int>(i);
        dragStart_ = vertical_ ? pt.y : pt.x;
        // The starting lengths are kept so that each move is computed from the start of the drag;
        // clamped moves then add up to no drift.
        dragLenA_ = Length(panes[i]->GetWindowRect());
        dragLenB_ = Length(panes[i + 1]->GetWindowRect());
        SetCapture();
        Invalidate();
        return;
    }
}

void SSplitWnd::OnMouseMove(UINT, CPoint pt) {
    if (drag_ < 0) return;
    std::vector<SSplitPane*> panes = VisiblePanes();
    // The visible panes are collected anew on each move, so the pair may be gone if one was hidden
    // during the drag.
    if (drag_ + 1 >= static_cast<int>(panes.size())) return;
    SSplitPane *a = panes[drag_], *b = panes[drag_ + 1];
    int sum = dragLenA_ + dragLenB_;
    int lenA = dragLenA_ + (vertical_ ? pt.y : pt.x) - dragStart_;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. With lengths 200 and 300 and a minimum of 250 for b, a drag of 60 asks for 260 and
    // stops at 250.
    lenA = std::clamp(lenA, MinOf(a), std::max(MinOf(a), sum - MinOf(b)));
    int lenB = sum - lenA;
    // The fixed side keeps the new length; a pane that fills follows by itself.
    bool fillA = IsFill(a), fillB = IsFill(b);
    if (!fillA) SetPaneLength(a, lenA);
    if (!fillB) SetPaneLength(b, lenB);
    // With two filling panes neither would record the drag, so a is given a length and b goes on
    // filling.
    if (fillA && fillB) SetPaneLength(a, lenA);
    UpdateLayout();
    Invalidate();
}

void SSplitWnd::OnLButtonUp(UINT, CPoint) {
    if (drag_ < 0) return;
    // The moves have already stored the lengths; ending the drag only clears the state and
    // repaints the separators.
    drag_ = -1;
    ReleaseCapture();
    Invalidate();
}

}  // namespace SOUI
