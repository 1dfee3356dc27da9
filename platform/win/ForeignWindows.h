// Windows of other programs that the program opens over its own: the desktop's file pickers run as
// programs of their own. Told the owner's window id they should name it as their owner, so that the
// window manager keeps them above it; some do so only where no window manager runs, and with no window
// manager nothing places them (a bare X server puts a new window in the screen's corner). The placer
// makes up for both.
#pragma once

#include <sys/types.h>

#include "win/Types.h"

namespace win {

// The X11 id of the window, by which another program names it as its owner; 0 off X11.
unsigned long NativeWindowId(HWND hwnd);

// Keeps the shown top-level window of another process over a window of the program: names the window as
// its owner (WM_TRANSIENT_FOR) where the process did not, hands it the keyboard whenever a disabled window
// of the program has it (the program waits on that window, as on a dialog of its own), and centres it
// over the window when it appears and whenever it changes its size (a move by the user stays). With the
// desktop as the owner the window is only given the keyboard. Does nothing off X11.
class ForeignDialogPlacer {
public:
    ForeignDialogPlacer(HWND owner, pid_t pid) : owner_(owner), pid_(pid) {}
    // Called again and again while the other process runs.
    void Follow();

private:
    HWND owner_;
    pid_t pid_;
    unsigned long window_ = 0;    // the other process's window, once found
    int width_ = 0, height_ = 0;  // its size when it was last centred
};

}  // namespace win
