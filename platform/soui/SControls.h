// The few controls the toolkit core itself needs: panels ("div"), static text ("text"), the caption
// that drags its host ("caption") and images ("img"). The stock controls build on SWindow the same way.
#pragma once

#include "soui/SWindow.h"

namespace SOUI {

// Scroll codes of OnScroll.
enum : UINT {
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_BOTTOM = 7,
    SB_ENDSCROLL = 8,
};
enum : int { SSB_HORZ = 1, SSB_VERT = 2, SSB_BOTH = 3 };

// A window with scroll bars in its non-client area ("div"). The bars keep a range, a page and a
// position; arrows, rail and thumb drive OnScroll, the wheel scrolls a line per notch (horizontally
// with Shift). Controls that scroll content read the positions and place it themselves.
class SPanel : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"div")
public:
    SPanel();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool ShowScrollBar(int which, bool show);
    bool HasScrollBar(bool vertical) const { return bars_[vertical].shown; }
    void SetScrollInfo(bool vertical, int min, int max, int page, int pos, bool redraw = true);
    bool SetScrollPos(bool vertical, int pos, bool redraw = true);
    int GetScrollPos(bool vertical) const { return bars_[vertical].pos; }
    void GetScrollRange(bool vertical, int* min, int* max) const;
    int GetScrollPage(bool vertical) const { return bars_[vertical].page; }
    CRect GetScrollBarRect(bool vertical) const;
    CRect GetClientRect() const override;
    // Moves the position for a scroll code; true when handled.
    virtual bool OnScroll(bool vertical, UINT code, int pos);
    virtual int GetScrollLineSize(bool vertical);
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

protected:
    void OnNcPaint(IRenderTarget* rt) override;

private:
    enum Part { kNone = -1, kUp = 0, kDown = 1, kThumb = 2, kRailBefore = 3, kRailAfter = 4 };
    struct Bar {
        bool shown = false;
        int min = 0, max = 100, page = 10, pos = 0;
    };
    int BarWidth() const;
    CRect PartRect(bool vertical, Part part) const;
    Part HitPart(bool vertical, CPoint pt) const;
    int MaxPos(bool vertical) const;
    Bar bars_[2];  // [0] horizontal, [1] vertical
    SStringW sbSkin_ = L"_skin.sys.scrollbar";
    SLayoutSize sbWid_{12, SLayoutSize::dp}, arrowSize_{-1, SLayoutSize::dp};
    int scrollSpeed_ = 20;
    int dragBar_ = -1;  // the bar whose thumb is dragged
    CPoint dragStart_;
    int dragStartPos_ = 0;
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
    IBitmapPtr GetImage() const { return image_; }
    CSize GetDesiredSize(int widthHint, int heightHint) override;

protected:
    void OnPaint(IRenderTarget* rt) override;

private:
    IBitmapPtr image_;
    int iconIndex_ = 0;
    UINT filter_ = kFilterMedium;
};

}  // namespace SOUI
