/*
 * Implements a scrolling panel base, a static control, a caption that drags its host window, and
 * an image control. In the panel, bar state lives in bars_, index 0 horizontal and 1 vertical.
 * Painting, hit testing and dragging all derive their geometry from PartRect, so what is drawn and
 * what is clicked agree. User input becomes scroll codes passed to OnScroll, which ends in
 * SetScrollPos, where the position is clamped. Attributes set after loading request a new layout
 * and a repaint, while those set during loading do not.
 */
#include "soui/SControls.h"

#include "soui/SApplication.h"
#include "win/Window.h"

namespace SOUI {

SPanel::SPanel() = default;

// Names are matched without regard to case, and those not handled here go to SWindow. The scroll
// speed is kept at 1 or more, so a zero or negative value cannot stop or reverse line scrolling.
int SPanel::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"sbskin")
        sbSkin_ = value;
    else if (n == L"sbwid")
        sbWid_ = SLayoutSize::Parse(value);
    else if (n == L"sbarrowsize")
        arrowSize_ = SLayoutSize::Parse(value);
    else if (n == L"scrollspeed")
        scrollSpeed_ = std::max(1, ParseInt(value, 20));
    else if (n == L"showvscroll" || n == L"vscroll")
        bars_[1].shown = ParseBool(value);
    else if (n == L"showhscroll" || n == L"hscroll")
        bars_[0].shown = ParseBool(value);
    else
        return SWindow::SetAttribute(name, value, loading);
    if (!loading) {
        RequestRelayout();
        Invalidate();
    }
    return S_OK;
}

// `which` is a bit mask, so one call can change both bars. Showing or hiding a bar changes the
// client rectangle, hence the new layout as well as the repaint.
bool SPanel::ShowScrollBar(int which, bool show) {
    if (which & SSB_HORZ) bars_[0].shown = show;
    if (which & SSB_VERT) bars_[1].shown = show;
    RequestRelayout();
    Invalidate();
    return true;
}

// The range is inclusive at both ends and a page covers `page` positions, so the last position is
// max - page + 1: range 0 to 99 with page 20 gives 80. A page of 0 counts as 1, and a page larger
// than the range gives min.
int SPanel::MaxPos(bool vertical) const {
    const Bar& b = bars_[vertical];
    return std::max(b.min, b.max - std::max(b.page, 1) + 1);
}

void SPanel::SetScrollInfo(bool vertical, int min, int max, int page, int pos, bool redraw) {
    Bar& b = bars_[vertical];
    b.min = min;
    b.max = std::max(min, max);
    b.page = std::max(page, 0);
    // The position comes last because MaxPos reads the min, max and page stored just above. MaxPos
    // is at least min, which keeps the clamp bounds in order.
    b.pos = std::clamp(pos, b.min, MaxPos(vertical));
    if (redraw) Invalidate();
}

// Returns true only when the clamped position differs from the current one. At the end of the
// range a further scroll therefore returns false and causes no repaint.
bool SPanel::SetScrollPos(bool vertical, int pos, bool redraw) {
    int p = std::clamp(pos, bars_[vertical].min, MaxPos(vertical));
    if (p == bars_[vertical].pos) return false;
    bars_[vertical].pos = p;
    if (redraw) Invalidate();
    return true;
}

void SPanel::GetScrollRange(bool vertical, int* min, int* max) const {
    if (min) *min = bars_[vertical].min;
    if (max) *max = bars_[vertical].max;
}

int SPanel::BarWidth() const {
    return sbWid_.ToPixel(GetScale());
}

// Starts from SWindow's client rectangle, since the panel's own already excludes the bars. With
// both bars shown each stops short of the shared corner: in a 200 by 100 area with 16 pixel bars,
// the vertical one spans y 0 to 84 and the horizontal one x 0 to 184.
CRect SPanel::GetScrollBarRect(bool vertical) const {
    CRect r = SWindow::GetClientRect();
    if (!bars_[vertical].shown) return CRect();
    int w = BarWidth();
    if (vertical) return CRect(r.right - w, r.top, r.right, r.bottom - (bars_[0].shown ? w : 0));
    return CRect(r.left, r.bottom - w, r.right - (bars_[1].shown ? w : 0), r.bottom);
}

// The area left for content once the visible bars are taken off. The max calls keep a panel
// narrower than its bar from getting an inverted rectangle.
CRect SPanel::GetClientRect() const {
    CRect r = SWindow::GetClientRect();
    if (bars_[1].shown) r.right = std::max(r.left, r.right - BarWidth());
    if (bars_[0].shown) r.bottom = std::max(r.top, r.bottom - BarWidth());
    return r;
}

// Splits the bar along its length into arrow, rail, thumb, rail, arrow. Example: length 200, bar
// width 16 and default arrows leave a rail of 168; with range 0 to 99 and page 20 the thumb is 168
// * 20 / 100 = 33 long, and at position 40 of 80 it sits 135 * 40 / 80 = 67 into the rail.
CRect SPanel::PartRect(bool vertical, Part part) const {
    CRect bar = GetScrollBarRect(vertical);
    if (bar.IsEmpty()) return CRect();
    int len = vertical ? bar.Height() : bar.Width();
    // A negative arrow size means square arrows as long as the bar is wide. The cap at half the
    // length keeps the arrows from overlapping and the rail from going negative.
    int arrow = arrowSize_.value < 0 ? BarWidth() : arrowSize_.ToPixel(GetScale());
    arrow = std::min(arrow, len / 2);
    int railLen = len - 2 * arrow;
    const Bar& b = bars_[vertical];
    int range = b.max - b.min + 1;
    // The thumb shrinks no further than half the bar width, so it stays easy to grab on long
    // ranges. With no page set it fills the rail and its offset is 0.
    int thumbLen = range > 0 && b.page > 0
                       ? std::max(railLen * std::min(b.page, range) / range, BarWidth() / 2)
                       : railLen;
    thumbLen = std::min(thumbLen, railLen);
    int span = MaxPos(vertical) - b.min;
    int offset =
        span > 0 ? static_cast<int>(static_cast<long long>(railLen - thumbLen) * (b.pos - b.min) / span) : 0;
    int start = (vertical ? bar.top : bar.left);
    int seg[2];
    switch (part) {
        case kUp:
            seg[0] = start, seg[1] = start + arrow;
            break;
        case kDown:
            seg[0] = start + len - arrow, seg[1] = start + len;
            break;
        case kThumb:
            seg[0] = start + arrow + offset, seg[1] = seg[0] + thumbLen;
            break;
        case kRailBefore:
            seg[0] = start + arrow, seg[1] = start + arrow + offset;
            break;
        case kRailAfter:
            seg[0] = start + arrow + offset + thumbLen, seg[1] = start + len - arrow;
            break;
        default:
            return CRect();
    }
    return vertical ? CRect(bar.left, seg[0], bar.right, seg[1]) : CRect(seg[0], bar.top, seg[1], bar.bottom);
}

SPanel::Part SPanel::HitPart(bool vertical, CPoint pt) const {
    for (Part p : {kUp, kDown, kThumb, kRailBefore, kRailAfter})
        if (PartRect(vertical, p).PtInRect(pt)) return p;
    return kNone;
}

// The line step grows with the display scale: a speed of 20 at scale 150 moves 30 positions.
int SPanel::GetScrollLineSize(bool) {
    return scrollSpeed_ * GetScale() / 100;
}

// Turns a scroll code into a target position. The target may lie outside the range, as
// SetScrollPos clamps it. True means the code was recognised, not that the position moved; `pos`
// matters only for the thumb codes.
bool SPanel::OnScroll(bool vertical, UINT code, int pos) {
    const Bar& b = bars_[vertical];
    int line = GetScrollLineSize(vertical), page = std::max(b.page, 1);
    int target = b.pos;
    switch (code) {
        case SB_LINEUP:
            target -= line;
            break;
        case SB_LINEDOWN:
            target += line;
            break;
        case SB_PAGEUP:
            target -= page;
            break;
        case SB_PAGEDOWN:
            target += page;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            target = pos;
            break;
        case SB_TOP:
            target = b.min;
            break;
        case SB_BOTTOM:
            target = MaxPos(vertical);
            break;
        default:
            return false;
    }
    SetScrollPos(vertical, target, true);
    return true;
}

bool SPanel::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    using namespace win;
    CPoint pt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
    switch (msg) {
        case WM_MOUSEWHEEL: {
            // Shift, or a hidden vertical bar, sends the wheel to the horizontal bar.
            bool vertical = !(GET_KEYSTATE_WPARAM(wp) & MK_SHIFT) && bars_[1].shown;
            if (!bars_[vertical].shown) return SWindow::ProcessSwndMessage(msg, wp, lp, result);
            int notches = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
            const int before = bars_[vertical].pos;
            for (int i = 0; i < std::abs(notches); ++i)
                OnScroll(vertical, notches > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
            // A panel with nothing to scroll that way (its content fits, or it is at that end) leaves the
            // wheel to the panels around it, as a grid that grows with its content inside a scroll view.
            if (bars_[vertical].pos == before) return SWindow::ProcessSwndMessage(msg, wp, lp, result);
            result = 0;
            return true;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // A hidden bar has empty part rectangles, so HitPart finds nothing on it and the click
            // goes on to SWindow.
            for (bool vertical : {true, false}) {
                Part part = HitPart(vertical, pt);
                if (part == kNone) continue;
                SetCapture();
                if (part == kThumb) {
                    // dragBar_ is 1 for the vertical bar, 0 for the horizontal one and negative
                    // when no thumb is held.
                    dragBar_ = vertical;
                    dragStart_ = pt;
                    dragStartPos_ = bars_[vertical].pos;
                } else {
                    // Indexed by Part, so the order must follow that enum. The 0 fills the thumb's
                    // slot, which the branch above handles.
                    static const UINT codes[] = {SB_LINEUP, SB_LINEDOWN, 0, SB_PAGEUP, SB_PAGEDOWN};
                    OnScroll(vertical, codes[part], 0);
                }
                result = 0;
                return true;
            }
            break;
        case WM_MOUSEMOVE:
            if (dragBar_ >= 0) {
                bool vertical = dragBar_ == 1;
                CRect rail = PartRect(vertical, kUp);
                CRect down = PartRect(vertical, kDown), thumb = PartRect(vertical, kThumb);
                // The thumb's free travel: the rail between the arrows less the thumb itself.
                int railLen = (vertical ? down.top - rail.bottom : down.left - rail.right) -
                              (vertical ? thumb.Height() : thumb.Width());
                int moved = vertical ? pt.y - dragStart_.y : pt.x - dragStart_.x;
                int span = MaxPos(vertical) - bars_[vertical].min;
                // Works from the position at the start of the drag, not the last one, so rounding
                // does not build up. With a travel of 135 pixels and a span of 80, moving 27
                // pixels gives 27 * 80 / 135 = 16 positions. Without any travel the starting
                // position stays.
                int pos = railLen > 0 ? dragStartPos_ +
                                            static_cast<int>(static_cast<long long>(moved) * span / railLen)
                                      : dragStartPos_;
                OnScroll(vertical, SB_THUMBTRACK, std::clamp(pos, bars_[vertical].min, MaxPos(vertical)));
                return true;
            }
            break;
        case WM_LBUTTONUP:
            if (dragBar_ >= 0) {
                bool vertical = dragBar_ == 1;
                dragBar_ = -1;
                ReleaseCapture();
                // The position is already current, so this changes nothing in the bar; it reports
                // the end of the drag as a scroll code.
                OnScroll(vertical, SB_THUMBPOSITION, bars_[vertical].pos);
                return true;
            }
            if (GetContainer() && GetContainer()->GetCapture() == this && HitPart(true, pt) != kNone) {
                ReleaseCapture();
                return true;
            }
            break;
        default:
            break;
    }
    return SWindow::ProcessSwndMessage(msg, wp, lp, result);
}

void SPanel::OnNcPaint(IRenderTarget* rt) {
    SWindow::OnNcPaint(rt);
    ISkinObjPtr skin = SApplication::getSingleton().GetSkin(sbSkin_, GetScale());
    // The cast gives null both for a missing skin and for one of another type; either way the bar
    // is drawn below as two plain rectangles, without arrows.
    auto* sb = dynamic_cast<SSkinScrollbar*>(skin.get());
    for (bool vertical : {true, false}) {
        if (!bars_[vertical].shown) continue;
        CRect bar = GetScrollBarRect(vertical);
        if (!sb) {
            rt->FillSolidRect(bar, RGBA(0xF1, 0xF3, 0xF4, 255));
            rt->FillSolidRect(PartRect(vertical, kThumb), RGBA(0xBD, 0xC1, 0xC6, 255));
            continue;
        }
        int state = IsDisabled(true) ? 3 : 0;
        sb->DrawPart(rt, bar, SSkinScrollbar::kRail, state, vertical);
        sb->DrawPart(rt, PartRect(vertical, kUp), SSkinScrollbar::kArrowUp, state, vertical);
        sb->DrawPart(rt, PartRect(vertical, kDown), SSkinScrollbar::kArrowDown, state, vertical);
        sb->DrawPart(rt, PartRect(vertical, kThumb), SSkinScrollbar::kThumb,
                     dragBar_ == int(vertical) ? 2 : state, vertical);
    }
}

SStatic::SStatic() {
    // Within a constructor the call does not reach a derived class's SetAttribute override.
    SetAttribute(L"msgTransparent", L"1", true);
}

namespace {
// The cursor in screen coordinates, from a point in the host's client area.
CPoint ScreenPoint(HWND host, CPoint pt) {
    win::POINT p{pt.x, pt.y};
    win::ClientToScreen(host, &p);
    return CPoint(p.x, p.y);
}
}  // namespace

// Records the window origin and the cursor, both in screen coordinates, as the fixed base of the
// drag. A maximized host is not dragged.
void SCaption::OnLButtonDown(UINT, CPoint pt) {
    ISwndContainer* c = GetContainer();
    HWND host = c ? c->GetHostHwnd() : nullptr;
    if (!host || win::IsZoomed(host)) return;
    win::RECT r;
    win::GetWindowRect(host, &r);
    startOrigin_ = CPoint(r.left, r.top);
    startCursor_ = ScreenPoint(host, pt);
    dragging_ = true;
    SetCapture();
}

// Client coordinates shift as the host moves, so the point is converted to screen coordinates
// first. An origin of (100, 100) with the cursor going from (150, 110) to (180, 130) puts the
// window at (130, 120).
void SCaption::OnMouseMove(UINT, CPoint pt) {
    if (!dragging_) return;
    HWND host = GetContainer()->GetHostHwnd();
    CPoint now = ScreenPoint(host, pt);
    win::SetWindowPos(host, nullptr, startOrigin_.x + now.x - startCursor_.x,
                      startOrigin_.y + now.y - startCursor_.y, 0, 0,
                      win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
}

void SCaption::OnLButtonUp(UINT, CPoint) {
    dragging_ = false;
    ReleaseCapture();
}

// Toggles between maximized and restored, only for hosts with a maximize box. Sending the system
// command lets the host's own window procedure handle the change.
void SCaption::OnLButtonDblClk(UINT, CPoint) {
    ISwndContainer* c = GetContainer();
    HWND host = c ? c->GetHostHwnd() : nullptr;
    if (!host || !(win::GetWindowLongPtrW(host, win::GWL_STYLE) & win::WS_MAXIMIZEBOX)) return;
    win::SendMessageW(host, win::WM_SYSCOMMAND, win::IsZoomed(host) ? win::SC_RESTORE : win::SC_MAXIMIZE, 0);
}

int SImageWnd::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"src") {
        image_ = SApplication::getSingleton().LoadImage(value);
    } else if (n == L"iconindex") {
        iconIndex_ = ParseInt(value);
    } else if (n == L"filter") {
        SStringW v = ToLower(value);
        // Any value other than none, low or high selects the medium filter.
        filter_ = v == L"none"   ? kFilterNone
                  : v == L"low"  ? kFilterLow
                  : v == L"high" ? kFilterHigh
                                 : kFilterMedium;
    } else {
        return SWindow::SetAttribute(name, value, loading);
    }
    if (!loading) {
        RequestRelayout();
        Invalidate();
    }
    return S_OK;
}

// A null image is allowed: size and painting then fall back to SWindow and the skin.
void SImageWnd::SetImage(IBitmapPtr image) {
    image_ = std::move(image);
    RequestRelayout();
    Invalidate();
}

// An image sets the size by itself, scaled and without regard to the hints: 48 pixels at scale 150
// ask for 72.
CSize SImageWnd::GetDesiredSize(int widthHint, int heightHint) {
    if (image_) return CSize(image_->Width() * GetScale() / 100, image_->Height() * GetScale() / 100);
    return SWindow::GetDesiredSize(widthHint, heightHint);
}

// The image takes precedence over the skin and is stretched over the whole client area, so its
// proportions follow the control. iconIndex_ picks the skin state and has no effect on an image.
void SImageWnd::OnPaint(IRenderTarget* rt) {
    CRect r = GetClientRect();
    if (image_) {
        rt->DrawBitmapEx(r, *image_, CRect(0, 0, image_->Width(), image_->Height()),
                         MAKE_EXPAND_MODE(EM_STRETCH, filter_));
        return;
    }
    if (ISkinObjPtr skin = GetSkin()) skin->DrawByState(rt, r, iconIndex_);
}

}  // namespace SOUI
