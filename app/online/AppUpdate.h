// The update launcher. No update service is configured yet: it finds no newer version and starts
// nothing.
#pragma once

#include <string>

#include "win/Types.h"

class CBLLAppUpdate {
public:
    // Starts the updater when a newer version exists (with remind 1 only when the reminder is due) or
    // when force is 1, and returns once it has ended: true when the updater asked the program to close
    // for the update, false otherwise, also when nothing was started.
    bool LaunchUpdater(win::HWND owner, const std::wstring& base, int force, int remind);
};
