// The few controls the toolkit core itself needs: panels ("div"), static text ("text"), the caption
// that drags its host ("caption") and images ("img"). The stock controls build on SWindow the same way.
#pragma once

#include "soui/SWindow.h"

namespace SOUI {

class SPanel : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"div")
};

// Static text: not receiving the mouse unless `msgTransparent` is "0"; `multiLines` wraps.
class SStatic : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"text")
public:
    SStatic();
};

// A caption drags its host window with the left button; a double click maximises or restores a
// resizable host.
class SCaption : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"caption")
protected:
    void OnLButtonDown(UINT flags, CPoint pt) override;
    void OnLButtonUp(UINT flags, CPoint pt) override;
    void OnMouseMove(UINT flags, CPoint pt) override;
    void OnLButtonDblClk(UINT flags, CPoint pt) override;

private:
    bool dragging_ = false;
    CPoint startCursor_, startOrigin_;
};

// An image from a skin (`skin`, state `iconIndex`) or a bitmap resource (`src`), drawn stretched.
class SImageWnd : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"img")
public:
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    void SetImage(IBitmapPtr image);
    CSize GetDesiredSize(int widthHint, int heightHint) override;

protected:
    void OnPaint(IRenderTarget* rt) override;

private:
    IBitmapPtr image_;
    int iconIndex_ = 0;
    UINT filter_ = kFilterMedium;
};

}  // namespace SOUI
