// A scrolling panel ("scrollview"): its children are laid out in a view of `viewSize` (a width and a
// height in pixels; -1 = as the content needs, -2 = as the visible area) and scrolled by the panel's
// bars, the wheel and the arrow, Page and Home/End keys while focused. A click focuses it; Tab passes
// to the controls in it, and the view scrolls to show the control Tab reached or the row a list in it
// chose by keys.
#pragma once

#include "soui/SControls.h"

namespace SOUI {

class SScrollView : public SPanel {
    SOUI_CLASS_NAME(SPanel, L"scrollview")
public:
    SScrollView();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    void SetViewSize(CSize size);
    CSize GetViewSize() const { return viewSize_; }  // the view's size in pixels after the last layout
    CPoint GetViewOrigin() const { return CPoint(GetScrollPos(false), GetScrollPos(true)); }
    bool OnScroll(bool vertical, UINT code, int pos) override;

protected:
    void OnRelayout() override;
    void OnKeyDown(UINT key, UINT, UINT) override;
    CRect ScrollChildIntoView(const CRect& rect) override;

private:
    SLayoutSize want_[2] = {{-2, SLayoutSize::px}, {-1, SLayoutSize::px}};
    CSize viewSize_;
    bool inLayout_ = false;
};

}  // namespace SOUI
