// A row of stars ("starsrating"): `starnums` stars drawn with the `starfore` skin, the first
// `starchoosenums` of them drawn over with the `starchoose` skin. Moving the mouse over the row chooses
// every star up to the one under the pointer (the gap after a star belongs to that star); leaving the
// row keeps the choice. A click is the stock one: a command event when the control has an id or name.
// `stargap` is the space between two stars in dp.
#pragma once

#include "soui/SWindow.h"

namespace SOUI {

class SStarsRating : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"starsrating")
public:
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    // Without a star skin: the stock window's size.
    CSize GetDesiredSize(int widthHint, int heightHint) override;

    int GetChosenCount() const { return chosen_; }
    int GetStarCount() const { return count_; }
    // The gap between two stars in pixels at the window's scale.
    int GetGapPx() const;

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnMouseMove(UINT flags, CPoint pt) override;
    void OnScaleChanged(int scale) override;

private:
    void DrawStars(IRenderTarget* rt, const ISkinObjPtr& skin, int count);

    SStringW starName_, chosenName_;
    ISkinObjPtr star_, chosenStar_;  // at the window's scale
    int gap_ = 0;
    int count_ = 1;
    int chosen_ = 1;
};

}  // namespace SOUI
