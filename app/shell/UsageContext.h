// The usage context: what the program is being used for, as text values under text keys, for the
// usage events to report. The home page keeps the current mode under "function_module".
#pragma once

#include <string>

void SetUsageContext(const std::wstring& key, const std::wstring& value);
// The value of a key; empty when it was never set.
std::wstring GetUsageContext(const std::wstring& key);
