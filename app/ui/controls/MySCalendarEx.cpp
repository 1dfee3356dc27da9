/*
 * Keeps the shown month as 42 cells plus a selected index and a hover code, and takes both
 * painting and hit testing from the rectangles of Layout, so a press lands on what is drawn. A
 * press becomes a cell index or a button code, which moves the selection or the month and fires
 * the change event; the release may then raise the command event. The shown year and month change
 * only in SetDate, which rebuilds the cells with them. Today's date is read once, at construction.
 */
#include "app/ui/controls/MySCalendarEx.h"

#include <algorithm>
#include <ctime>
#include <cwchar>

#include "app/ui/controls/CivilDate.h"
#include "soui/SApplication.h"
#include "win/Window.h"

namespace SOUI {

using namespace corvane::ui;

namespace {

// Starts with Sunday, the 0 of WeekdayOf and the first cell column. The texts are also the keys
// handed to the translator.
const wchar_t* const kWeekdays[] = {L"日", L"一", L"二", L"三", L"四", L"五", L"六"};
const wchar_t* const kEnglishMonths[] = {L"January",   L"February", L"March",    L"April",
                                         L"May",       L"June",     L"July",     L"August",
                                         L"September", L"October",  L"November", L"December"};

SStringW Tr(const SStringW& text) {
    return SApplication::getSingleton().tr(text, L"text");
}

// A translated format is used only when it holds exactly `count` integer conversions (and "%%"), so a
// language pack cannot make the formatting read arguments that are not there.
bool IsIntFormat(const SStringW& f, int count) {
    // After each "%" only digits and "-" may stand before the "d". So "%s", "%ld" and "%*d" are
    // refused, the last because it would take an extra argument for its width, and so is a "%" at
    // the end.
    int n = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != L'%') continue;
        if (++i < f.size() && f[i] == L'%') continue;
        while (i < f.size() && (f[i] == L'0' || f[i] == L'-' || iswdigit(f[i]))) ++i;
        if (i >= f.size() || f[i] != L'd') return false;
        ++n;
    }
    return n == count;
}

// Each "%" of the source counts as one conversion, so a source must not contain "%%". For the
// title, "%04d年%d月" gives 2; a translation with another number of conversions is dropped for the
// source text. Arguments the format does not use are ignored.
SStringW FormatInts(const SStringW& source, int a, int b, int c = 0) {
    SStringW f = Tr(source);
    int count = 0;
    for (wchar_t ch : source) count += ch == L'%';
    if (!IsIntFormat(f, count)) f = source;
    wchar_t buf[128];
    int n = std::swprintf(buf, 128, f.c_str(), a, b, c);
    // swprintf returns a negative number when the text does not fit the buffer; the caption is
    // then empty.
    return n < 0 ? SStringW() : SStringW(buf, n);
}

bool ParseColorAttr(const SStringW& value, COLORREF& out) {
    COLORREF c;
    if (value.empty() || !ParseColor(value, &c)) return false;
    if (c != CR_INVALID) out = c;  // the invalid colour leaves the one in place
    return true;
}

}  // namespace

// 0, 0, 0 is no valid date, so the other constructor falls back to today.
MySCalendarEx::MySCalendarEx() : MySCalendarEx(0, 0, 0) {}

// The hover colour copies the selection colour, which works because colorSelBg_ is declared, and
// so initialised, first. A later "colorselbg" attribute does not change the hover colour.
MySCalendarEx::MySCalendarEx(int year, int month, int day)
    : colorSelBg_(SApplication::getSingleton().GetAccentColor()), colorHoverText_(colorSelBg_) {
    SetAttribute(L"focusable", L"1", true);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    todayY_ = local.tm_year + 1900;
    todayM_ = local.tm_mon + 1;
    todayD_ = local.tm_mday;
    if (!SetDate(year, month, day)) SetDate(todayY_, todayM_, todayD_);
}

int MySCalendarEx::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"yearheight")
        yearHeight_ = SLayoutSize::Parse(value);
    else if (n == L"weekheight")
        weekHeight_ = SLayoutSize::Parse(value);
    else if (n == L"todayheight")
        todayHeight_ = SLayoutSize::Parse(value);
    else if (n == L"colorselbg") {
        if (!ParseColorAttr(value, colorSelBg_)) return E_FAIL;
    } else if (n == L"colorseltext") {
        if (!ParseColorAttr(value, colorSelText_)) return E_FAIL;
    } else if (n == L"colorothertext") {
        if (!ParseColorAttr(value, colorOtherText_)) return E_FAIL;
    } else if (n == L"colorhovertext") {
        if (!ParseColorAttr(value, colorHoverText_)) return E_FAIL;
    } else if (n == L"prevskin")
        prevSkin_ = value;
    else if (n == L"nextskin")
        nextSkin_ = value;
    else if (n == L"dayskin")
        daySkin_ = value;
    else
        return SWindow::SetAttribute(name, value, loading);
    // Reached only by the calendar's own attributes with an accepted value; others return earlier
    // with the base class's result.
    if (!loading) Invalidate();
    return S_OK;
}

// The date is checked before any member is written, so a refused date leaves the shown month
// intact.
bool MySCalendarEx::SetDate(int year, int month, int day, int code, bool notify) {
    // A day the month does not have is refused: it would select a cell past the month.
    if (!IsValidDate(year, month, day)) return false;
    const int w = WeekdayOf(year, month, 1);
    int prevYear = month == 1 ? year - 1 : year, prevMonth = month == 1 ? 12 : month - 1;
    // Before January of year 1 there is no valid year; 31 is the length of December.
    int prevDays = prevYear >= kMinYear ? DaysInMonth(prevYear, prevMonth) : 31;
    int days = DaysInMonth(year, month);
    // For February 2024, w is 4 (the 1st is a Thursday): cells 0-3 hold 28-31 of January, cells
    // 4-32 the days 1-29, cells 33-41 the days 1-9 of March. Day 10 is then selected as cell 13.
    for (int i = 0; i < 42; ++i) {
        if (i < w)
            cells_[i] = Cell{static_cast<uint16_t>(prevDays - w + 1 + i), -1};
        else if (i < w + days)
            cells_[i] = Cell{static_cast<uint16_t>(i - w + 1), 0};
        else
            cells_[i] = Cell{static_cast<uint16_t>(i - w - days + 1), 1};
    }
    year_ = year;
    month_ = month;
    // The hover code may be an index into the old cells; the next mouse move sets it again.
    hover_ = kHitNone;
    sel_ = day + w - 1;
    Invalidate();
    // Fired last, so a handler that asks the calendar already gets the new date.
    if (notify) Fire(day, month, year, code);
    return true;
}

// Day 1 is selected because it exists in each month, while the 31st may not. From January of year
// 1 SetDate refuses the step: nothing changes and no event is fired.
void MySCalendarEx::PrevMonth() {
    if (month_ == 1)
        SetDate(year_ - 1, 12, 1, kHitPrev, true);
    else
        SetDate(year_, month_ - 1, 1, kHitPrev, true);
}

void MySCalendarEx::NextMonth() {
    if (month_ == 12)
        SetDate(year_ + 1, 1, 1, kHitNext, true);
    else
        SetDate(year_, month_ + 1, 1, kHitNext, true);
}

int MySCalendarEx::GetDay() const {
    return sel_ >= 0 && sel_ < 42 ? cells_[sel_].day : 1;
}

void MySCalendarEx::Fire(int day, int month, int year, int code) {
    EventCalendarExChanged e(this, day, month, year, code);
    FireEvent(e);
}

// ---- layout and hit testing ----

MySCalendarEx::Parts MySCalendarEx::Layout() const {
    // Title and weekday rows are cut from the top and the today line from the bottom; the days get
    // the rest. With a height of 260 and rows of 30, 20 and 20 pixels, 190 remain. The min and max
    // calls keep the bands from overlapping in a control too short for them, where the days shrink
    // to nothing.
    CRect r = GetChildrenLayoutRect();
    const int s = GetScale();
    Parts p;
    p.title = CRect(r.left, r.top, r.right, std::min(r.bottom, r.top + yearHeight_.ToPixel(s)));
    p.week =
        CRect(r.left, p.title.bottom, r.right, std::min(r.bottom, p.title.bottom + weekHeight_.ToPixel(s)));
    int todayTop = std::max(p.week.bottom, r.bottom - todayHeight_.ToPixel(s));
    p.days = CRect(r.left, p.week.bottom, r.right, todayTop);
    p.today = CRect(r.left, todayTop, r.right, r.bottom);
    return p;
}

CRect MySCalendarEx::GetCellRect(int i) const {
    CRect d = Layout().days;
    // Whole-pixel cells leave a rest at the right and bottom: a width of 220 gives columns of 31
    // and 3 spare pixels, which HitTest counts to the last column.
    int cw = d.Width() / 7, ch = d.Height() / 6;
    int x = d.left + (i % 7) * cw, y = d.top + (i / 7) * ch;
    return CRect(x, y, x + cw, y + ch);
}

// The point is not checked against the control's bounds: one beside the day area is clamped into
// the nearest column. Callers that care must test the window rectangle themselves.
int MySCalendarEx::HitTest(CPoint pt) const {
    Parts p = Layout();
    if (pt.y < p.days.top) {
        if (pt.y >= p.week.top) return kHitNone;
        const int yh = yearHeight_.ToPixel(GetScale());
        if (pt.x < p.title.left + yh) return kHitPrev;
        if (pt.x > p.title.right - yh) return kHitNext;
        return kHitTitle;
    }
    // On the today line only the text itself counts as today.
    if (pt.y >= p.days.bottom) return GetTodayRect().PtInRect(pt) ? kHitToday : kHitBelow;
    // At least 1, so that a very narrow or low day area does not divide by zero.
    int cw = std::max(1, p.days.Width() / 7), ch = std::max(1, p.days.Height() / 6);
    int col = std::clamp((pt.x - p.days.left) / cw, 0, 6);
    int row = std::clamp((pt.y - p.days.top) / ch, 0, 5);
    return row * 7 + col;
}

SStringW MySCalendarEx::GetTitleText() const {
    // English month names for the English language (its pack is named "en"; "英文" is the program's name
    // for it).
    SStringW lang = SApplication::getSingleton().GetTranslator().GetLanguage();
    if (lang == L"英文" || lang == L"en") {
        wchar_t year[16];
        std::swprintf(year, 16, L" %04d", year_);
        return SStringW(kEnglishMonths[month_ - 1]) + year;
    }
    return FormatInts(L"%04d年%d月", year_, month_);
}

SStringW MySCalendarEx::GetTodayText() const {
    return FormatInts(L"今天:%04d/%d/%d", todayY_, todayM_, todayD_);
}

// ---- painting ----

ISkinObjPtr MySCalendarEx::PrevSkin() const {
    // Looked up at each call with the current scale, so no skin of an old scale is kept.
    auto& app = SApplication::getSingleton();
    return prevSkin_.empty() ? app.GetBuiltinSkin(31, GetScale()) : app.GetSkin(prevSkin_, GetScale());
}

ISkinObjPtr MySCalendarEx::NextSkin() const {
    auto& app = SApplication::getSingleton();
    return nextSkin_.empty() ? app.GetBuiltinSkin(32, GetScale()) : app.GetSkin(nextSkin_, GetScale());
}

void MySCalendarEx::UpdateTodayRect(IRenderTarget* rt, const CRect& line) {
    SStringW text = GetTodayText();
    if (line.Height() <= 0 || text.empty()) {
        todayRect_ = CRect();
        return;
    }
    // Uses the font selected in rt, so the caller must select the calendar's font first.
    CSize sz = rt->MeasureText(text);
    int left = line.left + (line.Width() - sz.cx) / 2;
    todayRect_ = CRect(left, line.top, left + sz.cx, line.bottom);
}

CRect MySCalendarEx::GetTodayRect() const {
    // Measured as it is painted, so hit tests work before the first paint too.
    auto* self = const_cast<MySCalendarEx*>(this);
    // A one-pixel target is enough, as it only measures the text.
    IRenderTarget rt(1, 1);
    rt.SelectFont(GetFont());
    self->UpdateTodayRect(&rt, Layout().today);
    return todayRect_;
}

void MySCalendarEx::OnPaint(IRenderTarget* rt) {
    SWindow::OnPaint(rt);
    Parts p = Layout();
    IFontPtr oldFont = rt->SelectFont(GetFont());
    const COLORREF text = GetTextColor();
    COLORREF oldColor = rt->SetTextColor(text);
    const int yh = yearHeight_.ToPixel(GetScale());
    // Title: the buttons at both ends and the caption between them.
    if (ISkinObjPtr prev = PrevSkin()) {
        // The skin is centred in a square as wide as the title row is high: 16 x 16 in 30 gives
        // offsets of 7. HitTest takes the whole width of that square as the button.
        CSize s = prev->GetSkinSize();
        int dx = (yh - s.cx) / 2, dy = (yh - s.cy) / 2;
        prev->DrawByState(
            rt, CRect(p.title.left + dx, p.title.top + dy, p.title.left + dx + s.cx, p.title.top + dy + s.cy),
            hover_ == kHitPrev ? 1 : 0);
    }
    if (ISkinObjPtr next = NextSkin()) {
        CSize s = next->GetSkinSize();
        int dx = (yh - s.cx) / 2, dy = (yh - s.cy) / 2;
        next->DrawByState(
            rt,
            CRect(p.title.right - dx - s.cx, p.title.top + dy, p.title.right - dx, p.title.top + dy + s.cy),
            hover_ == kHitNext ? 1 : 0);
    }
    rt->SetTextColor(hover_ == kHitTitle ? colorHoverText_ : text);
    CRect title = p.title;
    rt->DrawText(GetTitleText(), &title, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    // Weekday captions.
    rt->SetTextColor(text);
    // The same division as in GetCellRect, so captions stand over their columns.
    int cw = p.week.Width() / 7;
    for (int i = 0; i < 7; ++i) {
        CRect c(p.week.left + i * cw, p.week.top, p.week.left + (i + 1) * cw, p.week.bottom);
        rt->DrawText(Tr(kWeekdays[i]), &c, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    }
    // Day cells.
    ISkinObjPtr daySkin =
        daySkin_.empty() ? nullptr : SApplication::getSingleton().GetSkin(daySkin_, GetScale());
    for (int i = 0; i < 42; ++i) {
        CRect c = GetCellRect(i);
        COLORREF color = cells_[i].flag != 0 ? colorOtherText_ : text;
        // The flag is tested because a grey cell can carry the same day number as today.
        if (cells_[i].flag == 0 && year_ == todayY_ && month_ == todayM_ && cells_[i].day == todayD_)
            rt->DrawRoundRect(c, CPoint(1, 1), colorSelBg_);
        // Selection wins over hover, and both win over the grey of other months. The fill covers
        // the today frame drawn before it.
        if (i == sel_) {
            if (colorSelBg_ != CR_INVALID) rt->FillSolidRoundRect(c, CPoint(1, 1), colorSelBg_);
            if (colorSelText_ != CR_INVALID) color = colorSelText_;
        } else if (i == hover_) {
            color = colorHoverText_;
        }
        // Drawn over the fill but before the number, which would otherwise be hidden.
        if (daySkin) daySkin->DrawByState(rt, c, i == sel_ ? 2 : i == hover_ ? 1 : 0);
        rt->SetTextColor(color);
        rt->DrawText(std::to_wstring(cells_[i].day), &c, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    }
    // Today line.
    UpdateTodayRect(rt, p.today);
    if (!todayRect_.IsEmpty()) {
        rt->SetTextColor(hover_ == kHitToday ? colorHoverText_ : text);
        CRect t = todayRect_;
        rt->DrawText(GetTodayText(), &t, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    }
    rt->SetTextColor(oldColor);
    rt->SelectFont(oldFont);
}

// ---- input ----

void MySCalendarEx::OnLButtonDown(UINT flags, CPoint pt) {
    SWindow::OnLButtonDown(flags, pt);
    int hit = HitTest(pt);
    if (hit == kHitPrev) {
        PrevMonth();
    } else if (hit == kHitNext) {
        NextMonth();
    } else if (hit == kHitToday) {
        SetDate(todayY_, todayM_, todayD_, kHitToday, true);
    } else if (hit >= 0 && hit < 42 && hit != sel_) {
        // A copy, because SetDate below rebuilds cells_ before cell.day is used for the event.
        const Cell cell = cells_[hit];
        if (cell.flag == 0) {
            // Within the shown month the cells stay valid, so moving the index is enough.
            sel_ = hit;
            Invalidate();
            Fire(cell.day, month_, year_, hit);
        } else {
            // A grey day: its month is shown (cells rebuilt) with that day selected.
            int y = year_, m = month_ + cell.flag;
            // From January 2024, cell 0 (day 31, flag -1) gives month 0, which becomes December
            // 2023.
            if (m < 1) m = 12, --y;
            if (m > 12) m = 1, ++y;
            // SetDate is called without notify because the event carries the day's new cell, known
            // only afterwards: 31 December 2023 is cell 35.
            if (SetDate(y, m, cell.day)) Fire(cell.day, m, y, sel_);
        }
    }
}

void MySCalendarEx::OnLButtonUp(UINT flags, CPoint pt) {
    int hit = HitTest(pt);
    // Read before ModifyState clears it; a release without a press here must not count as a click.
    bool wasPushed = GetState() & WndState_PushDown;
    SWindow::ReleaseCapture();
    ModifyState(0, WndState_PushDown);
    (void)flags;
    // Only the release over a day is a click: paging, "today" and the title keep the pop-up open.
    if (hit >= 0 && hit < 42 && wasPushed && GetWindowRect().PtInRect(pt) && !IsDisabled(true)) FireCommand();
}

void MySCalendarEx::OnMouseMove(UINT, CPoint pt) {
    int hit = HitTest(pt);
    // Moves within one cell or button cause no repaint.
    if (hit == hover_) return;
    hover_ = hit;
    Invalidate();
}

void MySCalendarEx::OnMouseLeave() {
    SWindow::OnMouseLeave();
    hover_ = kHitNone;
    Invalidate();
}

bool MySCalendarEx::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    // The wheel delta is the signed high word: -120 arrives as 65416 and needs the cast to short
    // to be negative. Each message pages one month, however large the delta.
    if (msg == win::WM_MOUSEWHEEL) {
        // Rolling towards the user shows the next month.
        if (static_cast<short>(win::HIWORD(wp)) > 0)
            PrevMonth();
        else
            NextMonth();
        result = 0;
        return true;
    }
    return SWindow::ProcessSwndMessage(msg, wp, lp, result);
}

}  // namespace SOUI
