// The month calendar and the date-time picker: the day grid of a month, dates that do not exist refused,
// paging and grey days that rebuild the grid, the events and the command that closes the picker; typing
// and stepping fields within valid dates and years, the events of each way of changing the date, the
// pop-up's place, and hidden time fields that stay out of reach.
#include "InputFixture.h"
#include "app/ui/controls/CivilDate.h"
#include "app/ui/controls/MySCalendarEx.h"
#include "app/ui/controls/MySDateTimePicker.h"

#include <QGuiApplication>
#include <QScreen>
#include <cstring>

using namespace SOUI;
using namespace win;

namespace {

// A change event: year, month, day and the button code.
struct Ev {
    int y, m, d, code;
    bool operator==(const Ev& o) const { return y == o.y && m == o.m && d == o.d && code == o.code; }
};
std::ostream& operator<<(std::ostream& os, const Ev& e) {
    return os << e.y << "-" << e.m << "-" << e.d << "/" << e.code;
}

class CalendarTest : public ProgramInputTest {
protected:
    MySCalendarEx* Make(const std::string& attrs = "") {
        // 280 x 230: title 30, weekdays 20, six rows of 26, today line 20; cells 40 wide.
        host_ = Host(R"(<Mycalendarex name="cal" pos="0,0,280,230" )" + attrs + "/>");
        cal_ = static_cast<MySCalendarEx*>(host_->FindChildByName(L"cal"));
        cal_->SubscribeEvent(EVT_CALENDAREX_CHANGED, Subscriber([this](EventArgs* a) {
                                 auto* e = static_cast<EventCalendarExChanged*>(a);
                                 events_.push_back({e->iNewYear, e->iNewMonth, e->iNewDay, e->nBtnType});
                                 return false;
                             }));
        commands_ = Count(cal_, EVT_CMD);
        return cal_;
    }
    CPoint CellCenter(int i) {
        CRect r = cal_->GetCellRect(i);
        return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    void Press(CPoint p) { QtMouse(host_->GetHwnd(), QEvent::MouseButtonPress, p.x, p.y); }
    void Release(CPoint p) { QtMouse(host_->GetHwnd(), QEvent::MouseButtonRelease, p.x, p.y); }
    SHostWnd* host_ = nullptr;
    MySCalendarEx* cal_ = nullptr;
    std::vector<Ev> events_;
    std::shared_ptr<int> commands_;
};

TEST(CivilDate, WeekdaysAndMonthLengths) {
    using namespace corvane::ui;
    EXPECT_EQ(WeekdayOf(2026, 2, 1), 0);  // a Sunday
    EXPECT_EQ(WeekdayOf(1970, 1, 1), 4);
    EXPECT_EQ(WeekdayOf(2000, 2, 29), 2);
    EXPECT_EQ(WeekdayOf(1, 1, 1), 1);
    EXPECT_EQ(WeekdayOf(9999, 12, 31), 5);
    EXPECT_EQ(WeekdayOf(2026, 2, 29), -1);
    EXPECT_EQ(WeekdayOf(0, 1, 1), -1);
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_EQ(DaysInMonth(2026, 13), 0);
}

TEST_F(CalendarTest, GridOfAMonthAndDatesThatDoNotExist) {
    Make();
    struct Case {
        int y, m, d;
        int firstOwn;  // the cell of the 1st
        int sel;
    } cases[] = {{2026, 2, 14, 0, 13}, {2026, 1, 31, 4, 34}, {2024, 2, 29, 4, 32}};
    for (const Case& c : cases) {
        ASSERT_TRUE(cal_->SetDate(c.y, c.m, c.d));
        EXPECT_EQ(cal_->GetCell(c.firstOwn).day, 1);
        EXPECT_EQ(cal_->GetCell(c.firstOwn).flag, 0);
        if (c.firstOwn > 0) {
            EXPECT_EQ(cal_->GetCell(c.firstOwn - 1).flag, -1);
        }
        EXPECT_EQ(cal_->GetSelectedCell(), c.sel);
        EXPECT_EQ(cal_->GetDay(), c.d);
    }
    EXPECT_EQ(cal_->GetCell(3).day, 31);  // 2024-01-31 before February 2024 (starting on Thursday)
    EXPECT_EQ(cal_->GetCell(41).flag, 1);
    for (auto [y, m, d] : {std::tuple{2026, 2, 29},
                           {2026, 4, 31},
                           {2026, 13, 1},
                           {2026, 0, 1},
                           {2026, 5, 0},
                           {0, 1, 1},
                           {10000, 1, 1}})
        EXPECT_FALSE(cal_->SetDate(y, m, d)) << y << "-" << m << "-" << d;
    EXPECT_EQ(cal_->GetYear(), 2024);  // refused dates changed nothing
    EXPECT_EQ(cal_->GetDay(), 29);
    EXPECT_TRUE(events_.empty());
}

TEST_F(CalendarTest, PressesPagingAndGreyDays) {
    Make();
    cal_->SetDate(2025, 12, 10);
    // A grey day of January: January 2026 is shown with that day chosen, its grid rebuilt.
    int grey = 41;
    ASSERT_EQ(cal_->GetCell(grey).flag, 1);
    int day = cal_->GetCell(grey).day;
    Press(CellCenter(grey));
    Release(CellCenter(grey));
    EXPECT_EQ(cal_->GetYear(), 2026);
    EXPECT_EQ(cal_->GetMonth(), 1);
    EXPECT_EQ(cal_->GetDay(), day);
    EXPECT_EQ(cal_->GetCell(cal_->GetSelectedCell()).flag, 0);
    EXPECT_EQ(cal_->GetCell(4).day, 1);  // 2026-01-01 is a Thursday
    EXPECT_EQ(*commands_, 1);            // the release over a day is a click
    // Buttons and the wheel page without a command.
    cal_->SetDate(2026, 1, 20);
    events_.clear();
    Press(CPoint(10, 10));
    Release(CPoint(10, 10));
    EXPECT_EQ(cal_->GetMonth(), 12);
    Press(CPoint(275, 10));
    Release(CPoint(275, 10));
    SendMessageW(host_->GetHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(100, 100));
    SendMessageW(host_->GetHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(100, 100));
    EXPECT_EQ(events_,
              (std::vector<Ev>{{2025, 12, 1, -10}, {2026, 1, 1, -11}, {2026, 2, 1, -11}, {2026, 1, 1, -10}}));
    EXPECT_EQ(*commands_, 1);
    // A day of the month: its cell index as the code.
    events_.clear();
    Press(CellCenter(10));
    EXPECT_EQ(events_, (std::vector<Ev>{{2026, 1, 7, 10}}));
    // Today.
    CRect t = cal_->GetTodayRect();
    ASSERT_FALSE(t.IsEmpty());
    events_.clear();
    Press(CPoint((t.left + t.right) / 2, (t.top + t.bottom) / 2));
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].code, 42);
}

TEST_F(CalendarTest, NoTodayLineAndTitles) {
    Make(R"(todayHeight="0")");
    cal_->SetDate(2026, 3, 5);
    EXPECT_TRUE(cal_->GetTodayRect().IsEmpty());
    EXPECT_LT(cal_->HitTest(CPoint(100, 229)), 42);  // the days reach the bottom
    EXPECT_EQ(cal_->GetTitleText(), L"2026年3月");
    app_->GetTranslator().SetLanguage(L"en");
    EXPECT_EQ(cal_->GetTitleText(), L"March 2026");
}

}  // namespace

namespace {

class PickerTest : public ProgramInputTest {
protected:
    MySDateTimePicker* Make(const std::string& attrs = "", int hostW = 400, int hostH = 300) {
        host_ = Host(R"(<MydateTimePicker name="start" pos="10,10,@190,@30" font="size:14" )" + attrs + R"(>
                          <dropdownStyle offset-x="-10"/><calstyle todayHeight="24"/>
                        </MydateTimePicker><button name="b" pos="10,200,90,230">B</button>)",
                     hostW, hostH);
        p_ = static_cast<MySDateTimePicker*>(host_->FindChildByName(L"start"));
        p_->SubscribeEvent(EVT_DATETIME_CHANGED, Subscriber([this](EventArgs* a) {
                               auto& t = static_cast<EventDateTimeChanged*>(a)->newTime;
                               changed_.push_back({t.wYear, t.wMonth, t.wDay, 0});
                               return false;
                           }));
        editing_ = Count(p_, EVT_DATETIME_EDITING);
        return p_;
    }
    HWND H() const { return host_->GetHwnd(); }
    void Select(int field) {
        CRect r = p_->GetFieldRect(field);
        QtClick(H(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        ASSERT_EQ(p_->GetSelectedField(), field);
    }
    SYSTEMTIME Time() const {
        SYSTEMTIME t;
        p_->GetTime(t);
        return t;
    }
    SHostWnd* host_ = nullptr;
    MySDateTimePicker* p_ = nullptr;
    std::vector<Ev> changed_;
    std::shared_ptr<int> editing_;
};

TEST_F(PickerTest, TypingKeepsARealDate) {
    Make();
    struct Step {
        int y, m, d;  // the date before
        int field;
        const char* typed;
        std::vector<int> after;  // the field's value after each digit
        int day;                 // the day at the end
    } steps[] = {
        {2026, 5, 10, MySDateTimePicker::kMonth, "13", {1, 3}, 10},
        {2026, 2, 10, MySDateTimePicker::kDay, "31", {3, 1}, 1},
        {2026, 1, 31, MySDateTimePicker::kMonth, "2", {2}, 28},
        {2026, 1, 31, MySDateTimePicker::kMonth, "14", {1, 4}, 30},  // April has 30 days
        {2026, 6, 15, MySDateTimePicker::kMonth, "20", {2, 2}, 15},  // "0" after 2 waits
        {2024, 2, 29, MySDateTimePicker::kYear, "2025", {2, 20, 202, 2025}, 28},
        {2026, 3, 1, MySDateTimePicker::kYear, "20267", {2, 20, 202, 2026, 7}, 1},  // never above 9999
        {2026, 3, 1, MySDateTimePicker::kYear, "0", {2026}, 1},                     // year 0 does not exist
        {2026, 3, 1, MySDateTimePicker::kHour, "25", {2, 5}, 1},
        {2026, 3, 1, MySDateTimePicker::kMinute, "61", {6, 1}, 1},
    };
    for (const Step& s : steps) {
        p_->SetTime(s.y, s.m, s.d, 12, 30, 0);
        Select(s.field);
        int editsBefore = *editing_;
        for (size_t i = 0; s.typed[i]; ++i) {
            QtType(H(), QString(QChar(s.typed[i])));
            SYSTEMTIME t = Time();
            int v = s.field == 1   ? t.wYear
                    : s.field == 2 ? t.wMonth
                    : s.field == 3 ? t.wDay
                    : s.field == 4 ? t.wHour
                                   : t.wMinute;
            EXPECT_EQ(v, s.after[i]) << s.typed << " digit " << i;
        }
        EXPECT_EQ(Time().wDay, s.day) << s.typed;
        EXPECT_EQ(*editing_ - editsBefore, static_cast<int>(std::strlen(s.typed)));
    }
    EXPECT_TRUE(changed_.empty());  // typing reports editing only
}

TEST_F(PickerTest, SteppingWrapsClampsAndIsReported) {
    Make();
    p_->SetTime(2026, 2, 1, 0, 0, 0);
    Select(MySDateTimePicker::kDay);
    QtKey(H(), Qt::Key_Down);
    EXPECT_EQ(Time().wDay, 28);
    QtKey(H(), Qt::Key_Up);
    EXPECT_EQ(Time().wDay, 1);
    Select(MySDateTimePicker::kYear);
    p_->SetTime(1, 1, 1, 0, 0, 0);
    QtKey(H(), Qt::Key_Down);  // no year 0 and no wrap to 65535
    EXPECT_EQ(Time().wYear, 1);
    p_->SetTime(9999, 12, 31, 0, 0, 0);
    SendMessageW(H(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(50, 20));
    EXPECT_EQ(Time().wYear, 9999);
    p_->SetTime(2024, 2, 29, 0, 0, 0);
    SendMessageW(H(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(50, 20));
    EXPECT_EQ(Time().wYear, 2023);
    EXPECT_EQ(Time().wDay, 28);
    // Every step that changed the date was reported; the ones at the limits were not.
    EXPECT_EQ(changed_, (std::vector<Ev>{{2026, 2, 28, 0}, {2026, 2, 1, 0}, {2023, 2, 28, 0}}));
    EXPECT_EQ(p_->GetWindowText(), L"2023-02-28 00:00:00");
}

TEST_F(PickerTest, HiddenTimeFieldsStayOutOfReach) {
    Make(R"(timeEnable="0")");
    p_->SetTime(2026, 3, 4, 5, 6, 7);
    EXPECT_EQ(p_->GetWindowText(), L"2026-03-04");
    Select(MySDateTimePicker::kYear);
    for (int i = 0; i < 6; ++i) QtKey(H(), Qt::Key_Right);
    EXPECT_EQ(p_->GetSelectedField(), MySDateTimePicker::kDay);
    // A click right of the day still selects the day.
    CRect day = p_->GetFieldRect(MySDateTimePicker::kDay);
    QtClick(H(), day.right + 30, (day.top + day.bottom) / 2);
    EXPECT_EQ(p_->GetSelectedField(), MySDateTimePicker::kDay);
    QtType(H(), "9");
    EXPECT_EQ(Time().wDay, 9);
    EXPECT_EQ(Time().wHour, 5);
    // Left stops at the year.
    for (int i = 0; i < 2; ++i) QtKey(H(), Qt::Key_Left);
    EXPECT_EQ(p_->GetSelectedField(), MySDateTimePicker::kYear);
    EXPECT_TRUE(p_->IsChecked());
}

TEST_F(PickerTest, CalendarPopupPlaceEventsAndClosing) {
    Make(R"(dropWidth="310" timeEnable="0")");
    p_->SetTime(2026, 5, 20, 0, 0, 0);
    // At the bottom of the screen the pop-up opens above the picker.
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    SetWindowPos(H(), nullptr, 100, screen.bottom() - 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    CRect up;
    EXPECT_FALSE(p_->CalcPopupRect(310, up));
    EXPECT_EQ(up.Width(), 310);
    EXPECT_EQ(up.Height(), 248);
    RECT hr;
    GetWindowRect(H(), &hr);
    EXPECT_EQ(up.bottom, hr.top + 10);
    EXPECT_EQ(up.left, hr.left + 10 - 10);  // offset-x of the drop-down style
    SetWindowPos(H(), nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

    CRect btn = p_->GetDropButtonRect();
    QtClick(H(), (btn.left + btn.right) / 2, (btn.top + btn.bottom) / 2);
    ASSERT_TRUE(p_->IsDropped());
    EXPECT_EQ(p_->GetButtonState(), 2);
    EXPECT_TRUE(p_->IsChecked());
    MySCalendarEx* cal = p_->GetCalendar();
    EXPECT_EQ(cal->GetDay(), 20);
    HWND pop = p_->GetDropDownWnd()->GetHwnd();
    // Paging keeps the pop-up open and moves the date to the 1st of the month shown.
    QtClick(pop, 10, 10);
    EXPECT_TRUE(p_->IsDropped());
    EXPECT_EQ(changed_, (std::vector<Ev>{{2026, 4, 1, 0}}));
    // A day: set on the press, closed on the release.
    CRect c = cal->GetCellRect(cal->GetSelectedCell() + 9);
    QtMouse(pop, QEvent::MouseButtonPress, (c.left + c.right) / 2, (c.top + c.bottom) / 2);
    EXPECT_EQ(Time().wDay, 10);
    EXPECT_TRUE(p_->IsDropped());
    QtMouse(pop, QEvent::MouseButtonRelease, (c.left + c.right) / 2, (c.top + c.bottom) / 2);
    EXPECT_FALSE(p_->IsDropped());
    EXPECT_FALSE(p_->IsChecked());
    EXPECT_EQ(p_->GetButtonState(), 0);
    EXPECT_EQ(changed_.size(), 2u);
    EXPECT_EQ(cal->GetParent(), nullptr);
    // Losing the focus closes an open pop-up.
    QtClick(H(), (btn.left + btn.right) / 2, (btn.top + btn.bottom) / 2);
    ASSERT_TRUE(p_->IsDropped());
    QtClick(H(), 20, 210);
    EXPECT_FALSE(p_->IsDropped());
}

}  // namespace
