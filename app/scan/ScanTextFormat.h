#pragma once
// The scan page's formats (and their translations) write a wide text as "%s", as the system's texts
// always have; the C library's wide printf takes it as "%ls".

#include <string>

#include "text/TextBuf.h"

template <class... Args>
std::wstring FormatScanText(const std::wstring& format, Args... args) {
    std::wstring wide;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format.compare(i, 2, L"%s") == 0 && (i == 0 || format[i - 1] != L'%')) {
            wide += L"%ls";
            ++i;
        } else {
            wide += format[i];
        }
    }
    return FormatWString(wide.c_str(), args...);
}
