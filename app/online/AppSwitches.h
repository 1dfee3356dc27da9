// The user's switches for the online services, in config.ini, section "App": "crash_report" and
// "usage_events". "0" turns the service off; a missing key or any other value leaves it on. The file is
// the one whose path the account component holds; before the component knows it, every switch is on.
#pragma once

inline constexpr const wchar_t* kCrashReportSwitch = L"crash_report";
inline constexpr const wchar_t* kUsageEventsSwitch = L"usage_events";

bool IsAppSwitchOn(const wchar_t* key);
