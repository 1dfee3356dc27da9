/*
 * Both functions format into a fixed stack buffer and return it as a string; neither keeps state
 * between calls.
 */
#include "format/DisplayFormat.h"

#include <ctime>
#include <cwchar>

std::wstring FormatByteSize(uint64_t bytes) {
    static constexpr const wchar_t* kUnits[] = {L"B", L"KB", L"MB", L"GB", L"TB", L"PB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // 1536 passes once: 1536 / 1024 = 1.5 with unit 1, "KB". The limit of 5 keeps the index within
    // the six units.
    while (value >= 1024.0 && unit < 5) {
        value *= 1.0 / 1024.0;
        ++unit;
    }
    wchar_t text[64];
    std::swprintf(text, 64, L"%.2f %ls", value, kUnits[unit]);
    return text;
}

std::wstring FormatUnixTime(uint32_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&time, &local)) return L"-";
    wchar_t text[32];
    const size_t length = std::wcsftime(text, 32, L"%Y-%m-%d %H:%M:%S", &local);
    return length == 0 ? L"-" : std::wstring(text, length);
}
