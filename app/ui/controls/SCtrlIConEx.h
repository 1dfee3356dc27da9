// The program's icon ("iconex"): the stock icon with three changes. `src2` ("ICON_LOGO:29") names an
// icon with a size at scale 100; the icon is loaded at that size times the window's scale and loaded
// again whenever the scale changes, so it stays sharp at every scale. The icon is drawn at its own
// proportions, shrunk to fit and centred, never stretched. An icon handed in with SetIcon is shown as
// it is and never reloaded.
#pragma once

#include "soui/controls/SIconWnd.h"

namespace SOUI {

class SCtrlIConEx : public SIconWnd {
    SOUI_CLASS_NAME(SIconWnd, L"iconex")
public:
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    // Shows a caller's icon (null clears); a `src2` icon is forgotten and no longer follows the scale.
    void SetIcon(IBitmapPtr icon);
    // Loads the icon a `src2` value names, at the current scale, and makes it the control's; the
    // logical size and name are taken from the value. Returns the loaded icon (null when missing).
    IBitmapPtr LoadSrc2(const SStringW& value);
    // Reads the size of the current icon's picture; false without an icon.
    bool UpdateIconBitmap();

    int GetLogicalSize() const { return logicalSize_; }
    const SStringW& GetIconName() const { return iconName_; }
    CSize GetIconBitmapSize() const { return bitmapSize_; }
    // The rectangle the icon is drawn into inside `box`: its own proportions, shrunk to fit, centred.
    static CRect FitIconRect(const CRect& box, CSize icon);

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnScaleChanged(int scale) override;

private:
    IBitmapPtr LoadAtScale(int scale);

    int logicalSize_ = 0;
    SStringW iconName_;  // empty when the icon did not come from `src2`
    CSize bitmapSize_;
};

}  // namespace SOUI
