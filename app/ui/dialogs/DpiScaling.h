// The scale of a window in percent (100 = 96 dpi) and the rescaling of a host window when it opens and
// when its screen's DPI changes. The toolkit's scale steps (100, 125, ... 300) decide every size; Qt's
// own high-DPI scaling is off, so nothing scales a second time.
#pragma once

#include "soui/SHostWnd.h"

// The window's DPI as a scale in percent (not yet normalised to the toolkit's steps).
int GetWindowScale(win::HWND hwnd);

// Rescales a host window: the toolkit's controls are laid out again at the new scale and the window
// keeps its size in dp, within the destination's work area and at least its minimum size, placed at the
// destination's left and top.
class SDpiHandler {
public:
    explicit SDpiHandler(SOUI::SHostWnd& host) : host_(host) {}
    virtual ~SDpiHandler() = default;
    // WM_INITDIALOG (the window takes its screen's scale unless the code chose one) and WM_DPICHANGED.
    // True, with `result` 0, when the message was WM_DPICHANGED: the host's own DPI handling must then
    // not run too.
    bool ProcessDpiMessage(win::UINT msg, win::WPARAM wp, win::LPARAM lp, win::LRESULT& result);
    // Does nothing when `scale` (normalised here) is the window's scale already.
    virtual void HandleDpiChanged(int scale, const win::RECT& dest);

private:
    SOUI::SHostWnd& host_;
};
