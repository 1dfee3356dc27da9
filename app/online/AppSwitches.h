// The user's switches for the online services, in config.ini, section "App": "crash_report" and
// "usage_events". "0" turns the service off; a missing key or any other value leaves it on.
#pragma once

#include <string>

inline constexpr const wchar_t* kCrashReportSwitch = L"crash_report";
inline constexpr const wchar_t* kUsageEventsSwitch = L"usage_events";

// The switch in the settings file `configIni` (a Windows-form path); on when the path is empty.
bool IsAppSwitchOn(const wchar_t* key, const std::wstring& configIni);
// The switch in the settings file whose path the account component holds; before the component knows
// it, every switch is on.
bool IsAppSwitchOn(const wchar_t* key);
