/*
 * Turns time values, durations and error codes into text. The functions that start from a time
 * value go through ToLocalTm, and when it fails each answers with its own fallback: an error text,
 * an empty string or false. The narrow duration functions format wide text first and convert it,
 * so both forms agree.
 */
#include "TimeText.h"

#include <cerrno>
#include <cstdio>
#include <cwchar>

#include "text/TextBuf.h"
#include "text/TextConvert.h"

std::wstring FormatErrorCode(uint32_t code) {
    return FormatWString(L"ErrorCode:%u", code);
}

void ShowErrorCodeBox(uint32_t code) {
    std::fprintf(stderr, "GetLocalTimeValue: %s\n", WideToUtf8(FormatErrorCode(code)).c_str());
}

const wchar_t* GetMakerKeyWord() {
    return L"ovrane";
}

bool ToLocalTm(int64_t time, std::tm& out) {
    const std::time_t t = static_cast<std::time_t>(time);
    // localtime_r fills the caller's struct instead of a shared static one, so threads cannot
    // overwrite each other's result.
    return localtime_r(&t, &out) != nullptr;
}

std::wstring TimestampNow() {
    std::tm tm{};
    if (!ToLocalTm(std::time(nullptr), tm)) return L"Error,GetDateTime";
    wchar_t buffer[260];
    if (std::wcsftime(buffer, 260, L"%Y%m%d#%H-%M-%S", &tm) == 0) return L"Error,GetDateTime";
    return buffer;
}

std::wstring FormatLocalTime(const std::wstring& format) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm tm{};
    if (!ToLocalTm(now.tv_sec, tm)) return std::wstring();
    // The struct counts years from 1900 and months from 0, hence the two offsets. The milliseconds
    // are cut, not rounded: 999999999 ns gives 999.
    return FormatWString(format.c_str(), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         tm.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
}

int64_t MakeLocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    // A month of 0 or below is January. mktime carries other out-of-range fields over, so day 0 of
    // month 3 is the last day of February.
    tm.tm_mon = month > 0 ? month - 1 : 0;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // let the time zone say whether daylight saving time applies
    return static_cast<int64_t>(std::mktime(&tm));
}

std::wstring FormatTm(const std::tm& tm) {
    wchar_t buffer[260];
    if (std::wcsftime(buffer, 260, L"%Y-%m-%d#%H-%M-%S", &tm) == 0) return std::wstring();
    return buffer;
}

std::wstring FormatTime64(int64_t time) {
    std::tm tm{};
    if (!ToLocalTm(time, tm)) return std::wstring();
    return FormatTm(tm);
}

std::wstring FormatDurationMs(uint32_t ms) {
    // For 3723004 ms the parts are 1, 62 % 60 = 2, 3723 % 60 = 3 and 4, giving "01-02-03.004".
    return FormatWString(L"%.2d-%.2d-%.2d.%.3d", static_cast<int>(ms / 3600000),
                         static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                         static_cast<int>(ms % 1000));
}

std::string FormatDurationMsA(uint32_t ms) {
    return WideToOem(FormatDurationMs(ms));
}

std::wstring FormatElapsed(uint32_t a, uint32_t b) {
    // The values are unsigned, so the smaller is taken from the larger; 3 - 5 would wrap to
    // 4294967294.
    return FormatDurationMs(a > b ? a - b : b - a);
}
std::string FormatElapsedA(uint32_t a, uint32_t b) {
    return FormatDurationMsA(a > b ? a - b : b - a);
}

bool GetLocalTimeValue(int64_t& out, bool showError) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (!ToLocalTm(now, tm)) {
        // errno is read at once, before another call can change it; out stays untouched on
        // failure.
        if (showError) ShowErrorCodeBox(static_cast<uint32_t>(errno));
        return false;
    }
    out = static_cast<int64_t>(now);
    return true;
}
