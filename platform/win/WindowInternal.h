// Links between the window registry and the message loops (not part of the layer's interface).
#pragma once

#include "win/Types.h"

namespace win {

// Delivers an input or notification message from the Qt window: dropped for a disabled window's
// input, offered to the current loop's filters, then to the window procedure.
bool DispatchInputMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// A WM_QUIT that arrived while no loop ran; the next loop to run takes it and ends at once.
bool TakePendingQuit(int* code);
// Turns the pulling of messages on or off for the UI thread (a message loop that dispatches by itself
// turns it off while it runs); returns the previous state.
bool SetPulling(bool pulling);
// Ends the modal loop that runs for a window being destroyed.
void EndModalLoopOnDestroy(HWND hwnd);

}  // namespace win
