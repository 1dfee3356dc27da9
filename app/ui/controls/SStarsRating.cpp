/*
 * Lays out and paints a row of equal stars and sets the chosen count from the mouse position.
 * Layout, painting and hit testing share one step, the star width plus GetGapPx(), and have to
 * stay in agreement or the pointer would pick a different star from the one drawn under it. Skins
 * are looked up by name for the current scale, and the names are kept so that they can be fetched
 * again when the scale changes.
 */
#include "app/ui/controls/SStarsRating.h"

#include "soui/SApplication.h"

namespace SOUI {

int SStarsRating::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    const SStringW n = ToLower(name);
    if (n == L"starfore") {
        starName_ = value;
        star_ = SApplication::getSingleton().GetSkin(value, GetScale());
    } else if (n == L"starchoose") {
        chosenName_ = value;
        chosenStar_ = SApplication::getSingleton().GetSkin(value, GetScale());
    } else if (n == L"stargap") {
        gap_ = ParseInt(value, 0);
    } else if (n == L"starnums") {
        count_ = ParseInt(value, 1);
    } else if (n == L"starchoosenums") {
        chosen_ = ParseInt(value, 1);
    } else {
        return SWindow::SetAttribute(name, value, loading);
    }
    if (!loading) {
        RequestRelayout();
        Invalidate();
    }
    return S_OK;
}

int SStarsRating::GetGapPx() const {
    // The scale is a percentage, and adding 50 rounds to the nearest pixel: a gap of 5 at scale
    // 125 gives 675 / 100 = 6.
    return (gap_ * GetScale() + 50) / 100;
}

CSize SStarsRating::GetDesiredSize(int widthHint, int heightHint) {
    if (!star_) return SWindow::GetDesiredSize(widthHint, heightHint);
    const CSize star = star_->GetSkinSize();
    const CRect pad = GetPadding();
    const int n = count_ > 0 ? count_ : 0;
    // Gaps stand between stars, one fewer than the stars: five stars of 16 pixels with a gap of 4
    // need 80 + 16 = 96, plus padding. A negative count is treated as zero.
    const int width = star.cx * n + (n > 1 ? (n - 1) * GetGapPx() : 0) + pad.left + pad.right;
    return CSize(width, star.cy + pad.top + pad.bottom);
}

void SStarsRating::DrawStars(IRenderTarget* rt, const ISkinObjPtr& skin, int count) {
    if (!skin) return;
    const CSize star = skin->GetSkinSize();
    const CRect client = GetClientRect();
    const int step = star.cx + GetGapPx();
    for (int i = 0; i < count; ++i) {
        const int left = client.left + i * step;
        skin->DrawByState(rt, CRect(left, client.top, left + star.cx, client.top + star.cy), 0);
    }
}

void SStarsRating::OnPaint(IRenderTarget* rt) {
    // The full row comes first, so that the chosen stars cover its beginning.
    DrawStars(rt, star_, count_);
    DrawStars(rt, chosenStar_, chosen_);
    // The stock painting: background, skin and text, when the layout gives any.
    SWindow::OnPaint(rt);
}

void SStarsRating::OnMouseMove(UINT, CPoint pt) {
    if (!star_ || count_ < 1) return;
    const int step = star_->GetSkinSize().cx + GetGapPx();
    const int left = GetClientRect().left;
    for (int i = 1; i <= count_; ++i) {
        // With left 0 and a step of 20, x = 19 chooses star 1 and x = 20 chooses star 2. A pointer
        // beyond the last step matches nothing and leaves the choice alone.
        if (pt.x < left + i * step) {
            // Repaints when the count changes, not on every move within one star.
            if (chosen_ != i) {
                chosen_ = i;
                Invalidate();
            }
            return;
        }
    }
}

void SStarsRating::OnScaleChanged(int scale) {
    SWindow::OnScaleChanged(scale);
    SApplication& app = SApplication::getSingleton();
    // A skin that was never named stays null, which the drawing and layout code accept.
    star_ = starName_.empty() ? nullptr : app.GetSkin(starName_, GetScale());
    chosenStar_ = chosenName_.empty() ? nullptr : app.GetSkin(chosenName_, GetScale());
}

}  // namespace SOUI
