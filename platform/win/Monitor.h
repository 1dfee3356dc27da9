// Monitors: the screens of the desktop as the window layer sees them. A monitor handle names one screen
// while that screen is connected. Rectangles are in screen coordinates; the work area is the part of a
// monitor that panels and docks leave free. Pop-ups, tips and centred windows are placed with these.
// UI thread only; without a QGuiApplication there are no monitors.
#pragma once

#include "win/Types.h"

namespace win {

struct HMONITOR__;
using HMONITOR = HMONITOR__*;  // an opaque handle, never dereferenced

// What MonitorFromPoint and MonitorFromWindow answer when no monitor holds the point or the window:
// none, the primary monitor, or the monitor nearest to the point.
enum : DWORD { MONITOR_DEFAULTTONULL = 0, MONITOR_DEFAULTTOPRIMARY = 1, MONITOR_DEFAULTTONEAREST = 2 };

enum : DWORD { MONITORINFOF_PRIMARY = 1 };
struct MONITORINFO {
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags = 0;  // MONITORINFOF_PRIMARY for the primary monitor
};

// The DPI kinds of GetDpiForMonitor: only the effective DPI (the one windows are scaled by) exists here.
enum MONITOR_DPI_TYPE { MDT_EFFECTIVE_DPI = 0 };
enum : long { E_INVALIDARG = static_cast<long>(0x80070057L) };

HMONITOR MonitorFromPoint(POINT pt, DWORD flags);
// The monitor the window is shown on. A window without a screen of its own (a message-only window, a
// gone window, null) has none, or the primary monitor with MONITOR_DEFAULTTOPRIMARY or
// MONITOR_DEFAULTTONEAREST.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
// FALSE for a null handle or a monitor that has gone.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
// The logical DPI of the monitor (96 at scale 100) in both *dpiX and *dpiY; 0 when done, E_INVALIDARG
// for a null handle, a monitor that has gone or a DPI kind other than MDT_EFFECTIVE_DPI.
long GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpiX, UINT* dpiY);

}  // namespace win
