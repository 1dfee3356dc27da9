// Text that keeps both ends ("midellipsistext"): a static text that, when too wide, is cut in the
// middle with "..." so that the start and the end of a file name or path stay visible. It can show one
// keyword of the text in a highlight colour, shows the full text as its tooltip and reports a double
// click as "on_text_dclick".
#pragma once

#include "soui/SControls.h"

namespace SOUI {

enum : int { EVT_TEXT_DCLICK = 10260515 };  // "on_text_dclick"

struct EventTextDClick : EventArgs {
    explicit EventTextDClick(SWindow* s) : EventArgs(EVT_TEXT_DCLICK, s) {}
};

class SMidEllipsisText : public SStatic {
    SOUI_CLASS_NAME(SStatic, L"midellipsistext")
public:
    SMidEllipsisText();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    void SetWindowText(const SStringW& text) override;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    // Sized to its text, the box is one pixel wider than the text and its room at the right: a text is
    // shown whole only when it is narrower than its room.
    CSize GetDesiredSize(int widthHint, int heightHint) override;

    // The keyword drawn in `color` (its alpha made opaque); a new keyword or colour paints the text anew.
    void SetHighlight(const SStringW& keyword, COLORREF color);
    // The text drawn for the rectangle: the whole text, or its start, "..." and its end.
    SStringW GetShownText(const CRect& rect);
    SStringW GetDrawText(const SStringW& handedIn) const;

protected:
    void DrawText(IRenderTarget* rt, const SStringW& text, CRect rect, UINT format) override;

private:
    void DrawWithHighlight(IRenderTarget* rt, const SStringW& text, const CRect& rect, UINT format);

    bool midDotted_ = true;
    bool fullTip_ = true;
    int paddingText_ = 0;
    int interHeight_ = 5;
    SStringW fullText_;
    SStringW keyword_;
    COLORREF highlight_ = RGBA(0, 0, 0, 255);
};

}  // namespace SOUI
