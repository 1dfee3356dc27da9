// Which process a window handle belongs to. Windows of this process are found in the window layer;
// a handle of another process's window is known only from that process (it sends it along with its
// process id), and is noted here so that hooking it goes over that process's hook pipe.
#pragma once

#include <cstdint>

#include "win/Types.h"

uint32_t GetCurrentProcessId();
// The id of the process owning the window, or 0 when no such window is known.
uint32_t GetWindowThreadProcessId(win::HWND hwnd);
// Notes (pid != 0) or forgets (pid == 0) a window of another process. A noted handle counts as that
// process's window even when this process has a window with the same handle value.
void NoteForeignWindow(win::HWND hwnd, uint32_t pid);
