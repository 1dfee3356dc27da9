/*
 * Turns a DPI into a scale in percent and brings a host window to it. ProcessDpiMessage works out
 * the target scale and rectangle for the opening and for a DPI change, and HandleDpiChanged does
 * the resizing for both.
 */
#include "DpiScaling.h"

#include "soui/SUtil.h"
#include "win/Window.h"

using namespace win;

int GetWindowScale(HWND hwnd) {
    UINT dpi = GetDpiForWindow(hwnd);
    // 144 dpi gives 144 * 100 / 96 = 150; a DPI of 0, the answer for an invalid window, counts as
    // 100.
    return dpi ? static_cast<int>(dpi * 100 / 96) : 100;
}

bool SDpiHandler::ProcessDpiMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    HWND hwnd = host_.GetHwnd();
    if (!hwnd) return false;
    if (msg == WM_INITDIALOG) {
        if (host_.IsScaleSet()) return false;
        // The host was laid out at a scale already; this catches a window whose screen differs from the
        // one the scale was taken from. Grow or shrink around the old centre.
        int scale = SOUI::NormalizeScale(GetWindowScale(hwnd));
        int old = host_.GetScale();
        if (scale == old) return false;
        RECT r;
        GetWindowRect(hwnd, &r);
        int w = r.Width() * scale / old, h = r.Height() * scale / old;
        RECT dest;
        // From 100 to 150 percent, a window spanning 100 to 300 gets left = 200 - 150 = 50 and
        // right = 350, so its centre stays at 200.
        dest.left = (r.left + r.right) / 2 - r.Width() * scale / (2 * old);
        dest.top = (r.top + r.bottom) / 2 - r.Height() * scale / (2 * old);
        dest.right = dest.left + w;
        dest.bottom = dest.top + h;
        HandleDpiChanged(scale, dest);
        return false;
    }
    if (msg == WM_DPICHANGED) {
        RECT dest{};
        if (auto* r = reinterpret_cast<const RECT*>(lp))
            dest = *r;
        else
            GetWindowRect(hwnd, &dest);
        HandleDpiChanged(SOUI::NormalizeScale(HIWORD(wp) * 100 / 96), dest);
        result = 0;
        return true;
    }
    return false;
}

void SDpiHandler::HandleDpiChanged(int scale, const RECT& dest) {
    scale = SOUI::NormalizeScale(scale);
    int old = host_.GetScale();
    HWND hwnd = host_.GetHwnd();
    if (scale == old || !hwnd) return;
    RECT r;
    // Measured before SetScale, so the ratio applies to the size at the old scale.
    GetWindowRect(hwnd, &r);
    host_.SetScale(scale);
    float ratio = static_cast<float>(scale) / static_cast<float>(old);
    const SOUI::CSize size = host_.FitToWorkArea(
        SOUI::CSize(static_cast<int>(static_cast<float>(r.Width()) * ratio),
                    static_cast<int>(static_cast<float>(r.Height()) * ratio)),
        SOUI::SHostWnd::WorkAreaAt(POINT{dest.left + dest.Width() / 2, dest.top + dest.Height() / 2}));
    // Only the left and top of `dest` are used; the size comes from the scaled and fitted window.
    SetWindowPos(hwnd, nullptr, dest.left, dest.top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}
