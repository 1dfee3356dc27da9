// The month calendar of the date picker ("Mycalendarex"): a title row with previous and next buttons
// and the month caption, a row of weekday captions, 42 day cells (six weeks from Sunday) and a "today"
// line. A press on a day selects it (a grey day of the month before or after shows that month first), on
// the buttons or the wheel pages a month, on the today line goes to today; each fires
// "on_calendarex_changed". The release over a day raises the command event, which closes the picker.
#pragma once

#include <cstdint>

#include "soui/SWindow.h"

namespace SOUI {

enum : int { EVT_CALENDAREX_CHANGED = 20002 };  // "on_calendarex_changed"

struct EventCalendarExChanged : EventArgs {
    EventCalendarExChanged(SWindow* s, int day, int month, int year, int code)
        : EventArgs(EVT_CALENDAREX_CHANGED, s),
          iNewDay(static_cast<uint16_t>(day)),
          iNewMonth(static_cast<uint16_t>(month)),
          iNewYear(static_cast<uint16_t>(year)),
          nBtnType(code) {}
    uint16_t iNewDay, iNewMonth, iNewYear;
    int nBtnType;  // -10 previous month, -11 next month, 42 today, 0-41 the cell, or SetDate's code
};

class MySCalendarEx : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"Mycalendarex")
public:
    enum HitCode {
        kHitNone = -1,
        kHitPrev = -10,
        kHitNext = -11,
        kHitTitle = -12,
        kHitToday = 42,
        kHitBelow = 43
    };
    struct Cell {
        uint16_t day = 0;
        int8_t flag = 0;  // -1 the month before, 0 the shown month, 1 the month after
    };

    MySCalendarEx();
    MySCalendarEx(int year, int month, int day);
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    // Shows the month of the date with that day selected; false (nothing changes) for a date that does
    // not exist. With `notify` the change event carries `code`.
    bool SetDate(int year, int month, int day, int code = -1, bool notify = false);
    void PrevMonth();
    void NextMonth();
    int GetYear() const { return year_; }
    int GetMonth() const { return month_; }
    int GetDay() const;  // the selected cell's day; 1 when no cell is selected
    int GetSelectedCell() const { return sel_; }
    const Cell& GetCell(int i) const { return cells_[i]; }
    int HitTest(CPoint pt) const;
    CRect GetCellRect(int i) const;
    CRect GetTodayRect() const;  // the today text, where it is drawn
    // The title caption as it is drawn.
    SStringW GetTitleText() const;
    SStringW GetTodayText() const;

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnLButtonDown(UINT flags, CPoint pt) override;
    void OnLButtonUp(UINT flags, CPoint pt) override;
    void OnMouseMove(UINT flags, CPoint pt) override;
    void OnMouseLeave() override;

private:
    struct Parts {
        CRect title, week, days, today;
    };
    Parts Layout() const;
    ISkinObjPtr PrevSkin() const;
    ISkinObjPtr NextSkin() const;
    void Fire(int day, int month, int year, int code);
    void UpdateTodayRect(IRenderTarget* rt, const CRect& line);

    int year_ = 1970, month_ = 1;
    Cell cells_[42];
    int sel_ = -1, hover_ = kHitNone;
    int todayY_ = 1970, todayM_ = 1, todayD_ = 1;
    SLayoutSize yearHeight_{30, SLayoutSize::dp}, weekHeight_{20, SLayoutSize::dp},
        todayHeight_{20, SLayoutSize::dp};
    COLORREF colorSelBg_, colorSelText_ = RGBA(255, 255, 255, 255);  // the accent unless the layout names one
    COLORREF colorOtherText_ = RGBA(0xA0, 0xA0, 0xA0, 255), colorHoverText_;
    SStringW prevSkin_, nextSkin_, daySkin_;
    CRect todayRect_;
};

}  // namespace SOUI
