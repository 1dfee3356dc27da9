#pragma once
// Local time as text, durations, and small formatting helpers. Local time is the process's time zone.

#include <cstdint>
#include <ctime>
#include <string>

// "ErrorCode:%u".
std::wstring FormatErrorCode(uint32_t code);
// Reports the code; this system has no system-modal message box, so it goes to the standard error.
void ShowErrorCodeBox(uint32_t code);
const wchar_t* GetMakerKeyWord();

// The local time as "%Y%m%d#%H-%M-%S"; "Error,GetDateTime" when it cannot be computed.
std::wstring TimestampNow();
// The format filled with year, month, day, hour, minute, second and millisecond of the local time
// (seven int arguments, in that order).
std::wstring FormatLocalTime(const std::wstring& format);
// The time value of a local time, daylight saving time as the time zone has it on that date
// (month 0 is read as January).
int64_t MakeLocalTime(int year, int month, int day, int hour, int minute, int second);
// "%Y-%m-%d#%H-%M-%S".
std::wstring FormatTm(const std::tm& tm);
// The local time of a time value in that form; empty when it cannot be converted.
std::wstring FormatTime64(int64_t time);
// "hh-mm-ss.mmm", hours not wrapped at 24.
std::wstring FormatDurationMs(uint32_t milliseconds);
std::string FormatDurationMsA(uint32_t milliseconds);
std::wstring FormatElapsed(uint32_t a, uint32_t b);
std::string FormatElapsedA(uint32_t a, uint32_t b);
// The current time; false when its local time cannot be computed (reported first when showError).
bool GetLocalTimeValue(int64_t& out, bool showError);
bool ToLocalTm(int64_t time, std::tm& out);
