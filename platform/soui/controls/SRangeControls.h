// Controls showing a value in a range: progress bars ("progress") and sliders ("sliderbar").
#pragma once

#include "soui/SEvents.h"
#include "soui/SWindow.h"

namespace SOUI {

enum : int { EVT_SLIDER_POS = 17000 };
struct EventSliderPos : EventArgs {
    EventSliderPos(SWindow* s, int pos) : EventArgs(EVT_SLIDER_POS, s), nPos(pos) {}
    int nPos;
};

// A progress bar: `bkgndSkin` over the whole control, `posSkin` over the part up to the value (from the
// left, or from the bottom when `vertical`); `showPercent` writes the percentage in the middle.
class SProgress : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"progress")
public:
    SProgress();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    void SetRange(int min, int max);
    void GetRange(int* min, int* max) const;
    // Clamps to the range; true when the value changed.
    virtual bool SetValue(int value);
    int GetValue() const { return value_; }
    bool IsVertical() const { return vertical_; }
    CSize GetDesiredSize(int widthHint, int heightHint) override;

protected:
    void OnPaint(IRenderTarget* rt) override;
    // The part of the client area the value covers, for a value.
    CRect PosRect(const CRect& rail, int value) const;
    int min_ = 0, max_ = 100, value_ = 0;
    bool vertical_ = false, showPercent_ = false;
    SStringW bkgndSkin_ = L"_skin.sys.prog.bkgnd", posSkin_ = L"_skin.sys.prog.bar";
};

// A slider: a thumb (`thumbSkin`) on the rail. Pressing the rail moves the thumb there and starts a drag;
// every change fires EVT_SLIDER_POS with the new value. Arrows step by one, Page keys by a tenth of the
// range, Home/End go to the ends, the wheel steps by one per notch.
class SSliderBar : public SProgress {
    SOUI_CLASS_NAME(SProgress, L"sliderbar")
public:
    SSliderBar();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool SetValue(int value) override;
    bool IsThumbInDragging() const { return dragging_; }
    CRect GetThumbRect() const;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnLButtonDown(UINT flags, CPoint pt) override;
    void OnLButtonUp(UINT flags, CPoint pt) override;
    void OnMouseMove(UINT flags, CPoint pt) override;
    void OnKeyDown(UINT key, UINT, UINT) override;

private:
    CSize ThumbSize() const;
    CRect RailRect() const;  // the span the thumb's centre travels
    int ValueFromPoint(CPoint pt) const;
    void ChangeTo(int value);
    SStringW thumbSkin_ = L"_skin.sys.slider.thumb";
    bool dragging_ = false;
};

}  // namespace SOUI
