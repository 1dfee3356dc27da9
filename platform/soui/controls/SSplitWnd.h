// A split window ("splitwnd") lays its "pane" children side by side (or one above another with
// `vertical` "1") with a draggable splitter between neighbours. A pane's `size` gives its length along
// the split (-1 or -2: it shares what the fixed panes leave; with none such the last visible pane
// does), its `minSize` the least length the layout or a drag leaves it. Hidden panes take no room.
#pragma once

#include "soui/SWindow.h"

namespace SOUI {

class SSplitPane : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"pane")
};

class SSplitWnd : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"splitwnd")
public:
    SSplitWnd();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool IsVertical() const { return vertical_; }
    int GetSepSize() const { return sepSize_.ToPixel(GetScale()); }
    int GetPaneCount() const;
    SSplitPane* GetPane(int index) const;  // among all panes, hidden ones included
    bool ShowPane(int index, bool show);
    // The splitter rectangles between visible neighbours, in order.
    std::vector<CRect> GetSplitterRects() const;

protected:
    void OnRelayout() override;
    void OnPaint(IRenderTarget* rt) override;
    void OnLButtonDown(UINT flags, CPoint pt) override;
    void OnLButtonUp(UINT flags, CPoint pt) override;
    void OnMouseMove(UINT flags, CPoint pt) override;

private:
    std::vector<SSplitPane*> VisiblePanes() const;
    int Length(const CRect& r) const { return vertical_ ? r.Height() : r.Width(); }
    int MinOf(SSplitPane* p) const;
    bool IsFill(SSplitPane* p) const;
    int FixedOf(SSplitPane* p) const;
    void SetPaneLength(SSplitPane* p, int px);

    bool vertical_ = false;
    SLayoutSize sepSize_{4, SLayoutSize::dp};
    SStringW sepSkin_;
    bool adjustable_ = true;
    int drag_ = -1;  // the splitter being dragged
    int dragStart_ = 0, dragLenA_ = 0, dragLenB_ = 0;
};

}  // namespace SOUI
