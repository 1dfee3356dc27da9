/*
 * Lets the stock slider finish the release first, then fires EventSliderPos with GetValue().
 */
#include "app/ui/controls/SSliderBarUser.h"

namespace SOUI {

void SSliderBarUser::OnLButtonUp(UINT flags, CPoint pt) {
    SSliderBar::OnLButtonUp(flags, pt);
    EventSliderPos e(this, GetValue());
    FireEvent(e);
}

}  // namespace SOUI
