/*
 * Draws a static text that is shortened in the middle and can carry one coloured keyword.
 * SetWindowText keeps the unshortened text in fullText_ and hands it to the tooltip and the base
 * class. At paint time DrawText translates that text, shortens it to the room left by paddingText_
 * and passes the result to DrawWithHighlight. GetShownText repeats the same steps without drawing,
 * so a change to the shortening in one has to be made in the other too.
 */
#include "app/ui/controls/SMidEllipsisText.h"

#include <cwctype>

#include "soui/SApplication.h"
#include "win/Window.h"
#include "window/ControlHelpers.h"

namespace SOUI {

namespace {

// Works on its own copy and maps one wchar_t to one wchar_t, so the length stays the same and a
// position found in the result is valid in the original text.
SStringW Lower(SStringW s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

}  // namespace

SMidEllipsisText::SMidEllipsisText() = default;

int SMidEllipsisText::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"middotted") {
        midDotted_ = ParseBool(value);
    } else if (n == L"fulltip") {
        fullTip_ = ParseBool(value);
    } else if (n == L"paddingtext") {
        paddingText_ = ParseInt(value);
    } else if (n == L"interheight") {
        interHeight_ = ParseInt(value, 5);
    } else {
        return SStatic::SetAttribute(name, value, loading);
    }
    if (!loading) Invalidate();
    return S_OK;
}

void SMidEllipsisText::SetWindowText(const SStringW& text) {
    fullText_ = text;
    if (fullTip_) SetToolTipText(text);
    SStatic::SetWindowText(text);
}

void SMidEllipsisText::SetHighlight(const SStringW& keyword, COLORREF color) {
    // The comparison below uses the opaque value, so passing the same colour with another alpha
    // causes no repaint.
    const COLORREF opaque = color | 0xFF000000u;
    if (keyword == keyword_ && opaque == highlight_) return;
    keyword_ = keyword;
    highlight_ = opaque;
    Invalidate();
}

SStringW SMidEllipsisText::GetDrawText(const SStringW& handedIn) const {
    // Until SetWindowText has stored a text, the caller's text is used as it is, without
    // translation.
    if (fullText_.empty()) return handedIn;
    // Shown in the user's language, as the window's own text is.
    return SApplication::getSingleton().tr(fullText_, GetTrCtx());
}

SStringW SMidEllipsisText::GetShownText(const CRect& rect) {
    CRect room = rect;
    // Padding that would use up the whole width is ignored: a 10 pixel rectangle with padding 10
    // keeps its 10 pixels, while a 100 pixel one is left with 90.
    if (room.Width() > paddingText_) room.right -= paddingText_;
    SStringW text = GetDrawText(GetWindowText());
    if (text.empty()) return text;
    if (room.Width() <= 0) return SStringW();
    return EllipsisTextMiddle(text, this, room);
}

void SMidEllipsisText::DrawText(IRenderTarget* rt, const SStringW& text, CRect rect, UINT format) {
    // A measuring call must see the text uncut, otherwise the measured size would depend on the
    // shortening.
    if (!midDotted_ || (format & DT_CALCRECT)) return SStatic::DrawText(rt, text, rect, format);
    CRect room = rect;
    if (room.Width() > paddingText_) room.right -= paddingText_;
    SStringW shown = GetDrawText(text);
    if (!shown.empty()) shown = room.Width() > 0 ? EllipsisTextMiddle(shown, this, room) : SStringW();
    // The text already fits its room, so the end ellipsis flag is removed to keep the base class
    // from cutting it a second time.
    DrawWithHighlight(rt, shown, rect, format & ~UINT(DT_END_ELLIPSIS));
}

void SMidEllipsisText::DrawWithHighlight(IRenderTarget* rt, const SStringW& text, const CRect& rect,
                                         UINT format) {
    // The search ignores case and runs on the shortened text, so a keyword that fell into the cut
    // is not coloured. The first occurrence is the one highlighted.
    size_t at = keyword_.empty() ? SStringW::npos : Lower(text).find(Lower(keyword_));
    if (at == SStringW::npos) return SStatic::DrawText(rt, text, rect, format);
    const SStringW before = text.substr(0, at), match = text.substr(at, keyword_.size()),
                   rest = text.substr(at + keyword_.size());
    const int wBefore = before.empty() ? 0 : rt->MeasureText(before).cx;
    const int wMatch = rt->MeasureText(match).cx;
    const int wRest = rest.empty() ? 0 : rt->MeasureText(rest).cx;
    // The three pieces are drawn separately, so alignment is worked out here for their sum. In a
    // centred rectangle from 0 to 200 with widths 30, 40 and 50, the total is 120 and drawing
    // starts at x = 40; the keyword then covers 70 to 110.
    const int total = wBefore + wMatch + wRest;
    int x = rect.left;
    if (format & DT_CENTER)
        x += (rect.Width() - total) / 2;
    else if (format & DT_RIGHT)
        x = rect.right - total;
    // x now carries the alignment; left in place, these flags would align each piece again inside
    // its own box.
    format &= ~UINT(DT_CENTER | DT_RIGHT);
    if (!before.empty()) SStatic::DrawText(rt, before, CRect(x, rect.top, x + wBefore, rect.bottom), format);
    x += wBefore;
    COLORREF old = rt->SetTextColor(highlight_);
    SStatic::DrawText(rt, match, CRect(x, rect.top, x + wMatch, rect.bottom), format);
    // The previous colour has to be back before the rest of the text is drawn.
    rt->SetTextColor(old);
    x += wMatch;
    if (!rest.empty()) SStatic::DrawText(rt, rest, CRect(x, rect.top, rect.right, rect.bottom), format);
}

CSize SMidEllipsisText::GetDesiredSize(int widthHint, int heightHint) {
    CSize size = SStatic::GetDesiredSize(widthHint, heightHint);
    // For a base width of 100 and padding 10 this asks for 111, which leaves 101 once the padding
    // is taken off in DrawText.
    if (!GetWindowText().empty()) size.cx += paddingText_ + 1;
    return size;
}

bool SMidEllipsisText::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (msg == win::WM_LBUTTONDBLCLK) {
        EventTextDClick e(this);
        FireEvent(e);
        result = 0;
        return true;  // handled here and not passed on
    }
    return SStatic::ProcessSwndMessage(msg, wp, lp, result);
}

}  // namespace SOUI
