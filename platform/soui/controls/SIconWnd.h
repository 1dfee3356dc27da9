// An icon ("icon"): a named icon (`src`: "ICON_LOGO" at the default size, "ICON_LOGO:24" at a size; see
// SApplication::LoadIcon) drawn over the whole control with high-quality filtering; the desired size is
// the icon's own.
#pragma once

#include "soui/SWindow.h"

namespace SOUI {

class SIconWnd : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"icon")
public:
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    // Replaces the icon (null clears it).
    void SetIcon(IBitmapPtr icon);
    IBitmapPtr GetIcon() const { return icon_; }
    CSize GetDesiredSize(int widthHint, int heightHint) override;

protected:
    void OnPaint(IRenderTarget* rt) override;

private:
    IBitmapPtr icon_;
};

}  // namespace SOUI
