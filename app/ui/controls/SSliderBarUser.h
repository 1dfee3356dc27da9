// The seek and volume slider of the preview's player: the toolkit slider that also reports its value
// when the mouse button is released, so that a seek can wait for the end of a drag.
#pragma once

#include "soui/controls/SRangeControls.h"

namespace SOUI {

class SSliderBarUser : public SSliderBar {
    SOUI_CLASS_NAME(SSliderBar, L"sliderbaruser")
protected:
    void OnLButtonUp(UINT flags, CPoint pt) override;
};

}  // namespace SOUI
