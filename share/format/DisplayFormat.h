#pragma once
// How sizes and times read wherever the interface shows them: the home page's tiles, the result lists,
// the details panel and the dialogs all use these, so that they show the same texts.

#include <cstdint>
#include <string>

// "%.2f %s" in binary units from "B" to "PB" (1 KB = 1024 bytes): 1536 is "1.50 KB". There is no unit
// above "PB", and a value just below a unit can round up to 1024.00 of the smaller one.
std::wstring FormatByteSize(uint64_t bytes);

// The local time (the process's time zone) of Unix seconds as "%Y-%m-%d %H:%M:%S", or "-" when it
// cannot be shown as one.
std::wstring FormatUnixTime(uint32_t seconds);
