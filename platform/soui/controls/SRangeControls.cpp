/*
 * Keeps an integer inside a range and paints it as a filled bar, or as a rail with a thumb the
 * user can move. PosRect turns a value into pixels for both controls, and ValueFromPoint turns
 * pointer pixels back into a value. The slider's keys, wheel and pointer meet in ChangeTo, which
 * stores through SetValue and then fires the event; a direct SetValue stores and repaints without
 * one. SetRange and SetValue keep min_ <= value_ <= max_ for both classes.
 */
#include "soui/controls/SRangeControls.h"

#include "soui/SApplication.h"
#include "win/Window.h"

namespace SOUI {

SProgress::SProgress() = default;

int SProgress::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"min")
        SetRange(ParseInt(value), std::max(ParseInt(value), max_));
    else if (n == L"max")
        SetRange(std::min(min_, ParseInt(value)), ParseInt(value));
    else if (n == L"value")
        SetValue(ParseInt(value));
    else if (n == L"vertical") {
        vertical_ = ParseBool(value);
        // The stock skins have a vertical pair; own skins stay as set.
        if (vertical_ && bkgndSkin_ == L"_skin.sys.prog.bkgnd") bkgndSkin_ = L"_skin.sys.vert.prog.bkgnd";
        if (vertical_ && posSkin_ == L"_skin.sys.prog.bar") posSkin_ = L"_skin.sys.vert.prog.bar";
    } else if (n == L"showpercent")
        showPercent_ = ParseBool(value);
    else if (n == L"bkgndskin")
        bkgndSkin_ = value;
    else if (n == L"posskin")
        posSkin_ = value;
    else
        return SWindow::SetAttribute(name, value, loading);
    if (!loading) Invalidate();
    return S_OK;
}

// A max below min collapses the range to the single value min. value_ is clamped directly, not
// through the virtual SetValue, so a slider whose value is moved by a new range sends no
// EVT_SLIDER_POS.
void SProgress::SetRange(int min, int max) {
    min_ = min;
    max_ = std::max(min, max);
    value_ = std::clamp(value_, min_, max_);
    Invalidate();
}

void SProgress::GetRange(int* min, int* max) const {
    if (min) *min = min_;
    if (max) *max = max_;
}

bool SProgress::SetValue(int value) {
    value = std::clamp(value, min_, max_);
    if (value == value_) return false;
    value_ = value;
    Invalidate();
    return true;
}

CSize SProgress::GetDesiredSize(int widthHint, int heightHint) {
    if (ISkinObjPtr skin = SApplication::getSingleton().GetSkin(bkgndSkin_, GetScale())) {
        CSize s = skin->GetSkinSize();
        if (s.cx > 0) return s;
    }
    return SWindow::GetDesiredSize(widthHint, heightHint);
}

// The arithmetic is 64-bit so that wide ranges don't overflow. The division drops the fraction: a
// rail 205 pixels long at 25 of 0..100 is covered for 51. An empty range has a span of 0 and
// covers nothing, which also avoids the division by zero.
CRect SProgress::PosRect(const CRect& rail, int value) const {
    CRect r = rail;
    long long span = static_cast<long long>(max_) - min_;
    long long done = static_cast<long long>(value) - min_;
    if (vertical_) {
        int h = span > 0 ? static_cast<int>(rail.Height() * done / span) : 0;
        r.top = r.bottom - h;
    } else {
        int w = span > 0 ? static_cast<int>(rail.Width() * done / span) : 0;
        r.right = r.left + w;
    }
    return r;
}

void SProgress::OnPaint(IRenderTarget* rt) {
    CRect r = GetClientRect();
    SApplication& app = SApplication::getSingleton();
    bool disabled = IsDisabled(true);
    if (ISkinObjPtr bk = app.GetSkin(bkgndSkin_, GetScale()))
        bk->DrawByState(rt, r, disabled ? 3 : 0);
    else
        rt->FillSolidRect(r, RGBA(0xE8, 0xEA, 0xED, 255));
    CRect pos = PosRect(r, value_);
    if (!pos.IsEmpty()) {
        if (ISkinObjPtr ps = app.GetSkin(posSkin_, GetScale())) {
            // Nine-grid skins keep their ends; a bar shorter than both ends would squash them, so clip.
            rt->PushClipRect(pos);
            // The skin is drawn at least at its natural length and the clip cuts it to the covered
            // part: with a skin 20 pixels wide and 6 covered, it is drawn 20 wide and 6 show.
            CRect whole = r;
            if (vertical_)
                whole.top = std::min(pos.top, r.bottom - ps->GetSkinSize().cy);
            else
                whole.right = std::max(pos.right, r.left + ps->GetSkinSize().cx);
            ps->DrawByState(rt, whole, disabled ? 3 : 0);
            rt->PopClip();
        } else {
            rt->FillSolidRect(pos, disabled ? RGBA(0xBD, 0xC1, 0xC6, 255) : app.GetAccentColor());
        }
    }
    if (showPercent_) {
        long long span = static_cast<long long>(max_) - min_;
        // Rounded down, so 199 of 0..200 still reads 99%. An empty range shows 0%.
        int pct = span > 0 ? static_cast<int>((static_cast<long long>(value_) - min_) * 100 / span) : 0;
        rt->SelectFont(GetFont());
        rt->SetTextColor(GetTextColor());
        CRect t = r;
        rt->DrawText(std::to_wstring(pct) + L"%", &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
}

SSliderBar::SSliderBar() {
    SetAttribute(L"focusable", L"1", true);
    SetAttribute(L"cursor", L"hand", true);
}

int SSliderBar::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    if (ToLower(name) == L"thumbskin") {
        thumbSkin_ = value;
        if (!loading) Invalidate();
        return S_OK;
    }
    return SProgress::SetAttribute(name, value, loading);
}

// Falls back to a square of 14 pixels scaled by the percentage from GetScale, 21 at 150. RailRect,
// GetThumbRect and OnPaint measure with this one size, so they agree.
CSize SSliderBar::ThumbSize() const {
    if (ISkinObjPtr skin = SApplication::getSingleton().GetSkin(thumbSkin_, GetScale())) {
        CSize s = skin->GetSkinSize();
        if (s.cx > 0) return s;
    }
    int px = 14 * GetScale() / 100;
    return CSize(px, px);
}

// Each end gives up half a thumb, which keeps the thumb inside the client area at both limits. The
// halves are taken separately to stay exact for odd sizes: a thumb 15 wide takes 7 on the left and
// 8 on the right.
CRect SSliderBar::RailRect() const {
    CRect r = GetClientRect();
    CSize t = ThumbSize();
    if (vertical_) {
        r.top += t.cy / 2;
        r.bottom -= t.cy - t.cy / 2;
    } else {
        r.left += t.cx / 2;
        r.right -= t.cx - t.cx / 2;
    }
    return r;
}

// Subtracts the same rounded half that RailRect adds, so at min_ a horizontal thumb starts exactly
// at the client's left edge.
CRect SSliderBar::GetThumbRect() const {
    CRect rail = RailRect(), client = GetClientRect();
    CRect pos = PosRect(rail, value_);
    CSize t = ThumbSize();
    if (vertical_) {
        int cx = client.left + (client.Width() - t.cx) / 2;
        return CRect(cx, pos.top - t.cy / 2, cx + t.cx, pos.top - t.cy / 2 + t.cy);
    }
    int cy = client.top + (client.Height() - t.cy) / 2;
    return CRect(pos.right - t.cx / 2, cy, pos.right - t.cx / 2 + t.cx, cy + t.cy);
}

// The inverse of PosRect, rounded to the nearest value by adding half the length before dividing.
// On a rail of 200 pixels with 0..10, pixel 29 gives (290 + 100) / 200 = 1 and pixel 30 gives 2.
// Points beyond the rail count as its ends, and a rail without length gives min_.
int SSliderBar::ValueFromPoint(CPoint pt) const {
    CRect rail = RailRect();
    long long span = static_cast<long long>(max_) - min_;
    long long len = vertical_ ? rail.Height() : rail.Width();
    if (len <= 0) return min_;
    long long at = vertical_ ? rail.bottom - pt.y : pt.x - rail.left;
    at = std::clamp<long long>(at, 0, len);
    return static_cast<int>(min_ + (at * span + len / 2) / len);
}

bool SSliderBar::SetValue(int value) {
    return SProgress::SetValue(value);
}

// SetValue returns false when the clamped value equals the old one, so pushing past a limit or
// dragging within one step fires nothing. The event carries value_, the clamped value, not the
// argument.
void SSliderBar::ChangeTo(int value) {
    if (!SetValue(value)) return;
    EventSliderPos e(this, value_);
    FireEvent(e);
}

void SSliderBar::OnPaint(IRenderTarget* rt) {
    CRect client = GetClientRect();
    // The rail is a band through the middle, a third of the thumb thick.
    CSize t = ThumbSize();
    CRect band = client;
    // At least 2 pixels, so that a tiny thumb still leaves a visible rail; a 14-pixel thumb gives
    // 4.
    int thick = std::max(2, (vertical_ ? t.cx : t.cy) / 3);
    if (vertical_) {
        band.left = client.left + (client.Width() - thick) / 2;
        band.right = band.left + thick;
    } else {
        band.top = client.top + (client.Height() - thick) / 2;
        band.bottom = band.top + thick;
    }
    SApplication& app = SApplication::getSingleton();
    bool disabled = IsDisabled(true);
    if (ISkinObjPtr bk = app.GetSkin(bkgndSkin_, GetScale()))
        bk->DrawByState(rt, band, disabled ? 3 : 0);
    else
        rt->FillSolidRect(band, RGBA(0xDA, 0xDC, 0xE0, 255));
    CRect thumb = GetThumbRect();
    CRect pos = band;
    if (vertical_)
        pos.top = (thumb.top + thumb.bottom) / 2;
    else
        pos.right = (thumb.left + thumb.right) / 2;
    if (!pos.IsEmpty()) {
        if (ISkinObjPtr ps = app.GetSkin(posSkin_, GetScale())) {
            rt->PushClipRect(pos);
            ps->DrawByState(rt, band, disabled ? 3 : 0);
            rt->PopClip();
        } else {
            rt->FillSolidRect(pos, disabled ? RGBA(0xBD, 0xC1, 0xC6, 255) : app.GetAccentColor());
        }
    }
    // The first match wins: a disabled slider shows 3 even in mid-drag, and a dragged one 2 even
    // under the pointer.
    int state = disabled ? 3 : dragging_ ? 2 : (GetState() & WndState_Hover) ? 1 : 0;
    if (ISkinObjPtr th = app.GetSkin(thumbSkin_, GetScale()))
        th->DrawByState(rt, thumb, state);
    else
        rt->FillSolidRoundRect(thumb, CPoint(thumb.Width() / 2, thumb.Height() / 2),
                               state == 3 ? RGBA(0xBD, 0xC1, 0xC6, 255) : app.GetAccentColor());
    // No frame of its own when focused: the host draws the focus frame once keys are in use, and a
    // click that focuses the slider leaves it unframed.
}

void SSliderBar::OnLButtonDown(UINT flags, CPoint pt) {
    SWindow::OnLButtonDown(flags, pt);
    dragging_ = true;
    if (!GetThumbRect().PtInRect(pt)) ChangeTo(ValueFromPoint(pt));
    Invalidate();
}

void SSliderBar::OnMouseMove(UINT, CPoint pt) {
    if (dragging_) ChangeTo(ValueFromPoint(pt));
}

void SSliderBar::OnLButtonUp(UINT flags, CPoint pt) {
    // The drag ends before the button-up reaches the handlers, so they read the final value.
    dragging_ = false;
    SWindow::OnLButtonUp(flags, pt);
    Invalidate();
}

void SSliderBar::OnKeyDown(UINT key, UINT, UINT) {
    using namespace win;
    // At least one step, since a tenth of a short range rounds to zero: 0..5 gives 5 / 10 = 0.
    int page = std::max(1, (max_ - min_) / 10);
    bool forward = key == VK_RIGHT || key == VK_UP;  // up raises a vertical slider's value
    switch (key) {
        case VK_LEFT:
        case VK_DOWN:
        case VK_RIGHT:
        case VK_UP:
            ChangeTo(value_ + (forward ? 1 : -1));
            break;
        case VK_PRIOR:
            ChangeTo(value_ + page);
            break;
        case VK_NEXT:
            ChangeTo(value_ - page);
            break;
        case VK_HOME:
            ChangeTo(min_);
            break;
        case VK_END:
            ChangeTo(max_);
            break;
        default:
            SetMsgHandled(false);
    }
}

bool SSliderBar::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (msg == win::WM_MOUSEWHEEL) {
        // The delta is signed: 240 is two notches up and adds 2, -120 takes 1 away.
        int notches = win::GET_WHEEL_DELTA_WPARAM(wp) / win::WHEEL_DELTA;
        ChangeTo(value_ + notches);
        result = 0;
        return true;
    }
    return SProgress::ProcessSwndMessage(msg, wp, lp, result);
}

}  // namespace SOUI
