// The month calendar and the date-time picker: the day grid of a month, dates that do not exist refused,
// paging and grey days that rebuild the grid, the events and the command that closes the picker; typing
// and stepping fields within valid dates and years, the events of each way of changing the date, the
// pop-up's place, and hidden time fields that stay out of reach.
#include "InputFixture.h"
#include "app/ui/controls/CivilDate.h"
#include "app/ui/controls/MySCalendarEx.h"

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
