// Calendar arithmetic of the date controls: leap years, month lengths and weekdays in the proleptic
// Gregorian calendar, for the years 1 to 9999 that the controls accept.
#pragma once

namespace corvane::ui {

constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

constexpr bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// 0 for a month outside 1 to 12.
constexpr int DaysInMonth(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

constexpr bool IsValidDate(int year, int month, int day) {
    return year >= kMinYear && year <= kMaxYear && day >= 1 && day <= DaysInMonth(year, month);
}

// 0 Sunday to 6 Saturday; -1 for a date that is not valid.
constexpr int WeekdayOf(int year, int month, int day) {
    if (!IsValidDate(year, month, day)) return -1;
    // Days since 1970-01-01 (which was a Thursday), counted in 400-year eras.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = y / 400;  // years are positive here
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = static_cast<long>(era) * 146097 + doe - 719468;
    const long w = (days + 4) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

}  // namespace corvane::ui
