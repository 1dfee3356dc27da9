// The date picker ("MydateTimePicker"): a date, and optionally a time, as a row of numeric fields
// (year-month-day hh:mm:ss) that are chosen with the mouse or Left and Right, typed into, or stepped with
// Up, Down and the wheel, and a drop button that opens the month calendar in a pop-up. The date always
// stays a real date between the years 1 and 9999. Typing fires "on_date_time_editing" before each digit;
// a date picked in the calendar or stepped fires "on_datetime_changed". The check state shows that a
// field or the pop-up is being worked on.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

#include "soui/SHostWnd.h"

namespace SOUI {

class MySCalendarEx;

struct SYSTEMTIME {
    uint16_t wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0, wHour = 0, wMinute = 0, wSecond = 0,
             wMilliseconds = 0;
};

enum : int {
    EVT_DATETIME_CHANGED = 20003,     // "on_datetime_changed"
    EVT_DATETIME_EDITING = 36052603,  // "on_date_time_editing"
};

struct EventDateTimeChanged : EventArgs {
    EventDateTimeChanged(SWindow* s, const SYSTEMTIME& t) : EventArgs(EVT_DATETIME_CHANGED, s), newTime(t) {}
    SYSTEMTIME newTime;
};
struct EventDateTimeEditing : EventArgs {
    explicit EventDateTimeEditing(SWindow* s) : EventArgs(EVT_DATETIME_EDITING, s) {}
};

class MySDateTimePicker : public SWindow, public ISDropDownOwner {
    SOUI_CLASS_NAME(SWindow, L"MydateTimePicker")
public:
    enum Field { kNone = 0, kYear = 1, kMonth = 2, kDay = 3, kHour = 4, kMinute = 5, kSecond = 6 };

    MySDateTimePicker();
    ~MySDateTimePicker() override;
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool CreateChildren(const pugi::xml_node& node) override;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    SStringW GetWindowText(bool raw = false) const override;

    // Stores a date and time (a day the month does not have becomes its last day); no event.
    void SetTime(const SYSTEMTIME& t);
    void SetTime(int year, int month, int day, int hour, int minute, int second);
    void GetTime(SYSTEMTIME& t) const { t = time_; }
    int GetSelectedField() const { return sel_; }
    bool IsTimeShown() const { return timeEnable_; }
    MySCalendarEx* GetCalendar() const { return calendar_; }
    SDropDownWnd* GetDropDownWnd() const { return dropDown_; }
    bool IsDropped() const { return dropDown_ != nullptr; }
    int GetButtonState() const { return btnState_; }

    // Geometry: the drop button's square, the field under an x offset from the text's left edge, and
    // the pop-up's screen rectangle for a width.
    CRect GetDropButtonRect() const;
    CRect GetFieldsRect() const;
    int HitField(int x) const;
    CRect GetFieldRect(int field) const;
    bool CalcPopupRect(int width, CRect& rect) const;
    SStringW FormatField(int field) const;

    // ISDropDownOwner.
    SWindow* GetDropDownOwner() override { return this; }
    void OnCreateDropDown(SDropDownWnd* dropDown) override;
    void OnDestroyDropDown(SDropDownWnd* dropDown) override;

protected:
    void OnPaint(IRenderTarget* rt) override;
    void DrawFocus(IRenderTarget*) override {}
    void OnLButtonDown(UINT flags, CPoint pt) override;
    void OnMouseMove(UINT flags, CPoint pt) override;
    void OnMouseLeave() override;
    void OnKeyDown(UINT key, UINT, UINT) override;
    void OnChar(UINT ch, UINT, UINT) override;
    void OnKillFocus() override;
    void OnScaleChanged(int scale) override;

private:
    struct Metrics {
        int digit = 0, height = 0, dash = 0;
    };
    const Metrics& GetMetrics() const;
    void StepField(bool up);
    void TypeDigit(int digit);
    void FitDay();
    void DropDown();
    void CloseDropDown();
    void FireChanged();
    bool OnCalendarChanged(EventArgs* e);
    bool OnCalendarCommand(EventArgs* e);

    SYSTEMTIME time_;
    int sel_ = kNone;
    uint16_t typed_ = 0;
    int typedDigits_ = 0;
    int btnState_ = 0;
    int dropWidth_ = 220;
    bool timeEnable_ = true;
    SStringW btnSkin_;
    COLORREF selBkgnd_, selText_ = RGBA(255, 255, 255, 255);  // selected: the accent unless named
    mutable Metrics metrics_;
    mutable bool metricsValid_ = false;
    MySCalendarEx* calendar_ = nullptr;  // owned; in the pop-up while it is open
    SDropDownWnd* dropDown_ = nullptr;
    std::unique_ptr<SDropDownWnd>
        dropDownHolder_;  // kept until the next pop-up: it ends inside its own message
    pugi::xml_document dropDownStyleDoc_;
    pugi::xml_node dropDownStyle_;
    bool closingPress_ = false;
    bool basePaint_ = false;
    QObject guard_;
};

}  // namespace SOUI
