// Windows on a real X server (an Xvfb display the test starts), without and then with a window manager:
// what X and the window manager are told, read back with xprop and xwininfo. A maximized window comes
// back to its rectangle when restored; an owned window names its owner (WM_TRANSIENT_FOR), so that the
// window manager keeps it above the owner; a pop-up given the mouse capture as it shows takes the mouse
// from its owner (xdotool moves and clicks).
#include <gtest/gtest.h>
#include <QWindow>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/qt/Pump.h"
#include "support/WindowManager.h"
#include "support/XvfbGuiEnvironment.h"
#include "win/Window.h"

using namespace win;

namespace {

[[maybe_unused]] testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new XvfbGuiEnvironment);

HWND MakeWindow(HWND owner, int x, int y, int width, int height) {
    return CreateWindowExW(0, L"TestClass", L"test", WS_POPUP, x, y, width, height, owner,
                           [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); });
}

unsigned long XidOf(HWND hwnd) {
    return static_cast<unsigned long>(QtWindowOf(hwnd)->winId());
}

// Whether X shows the window (under a window manager, once that has taken it) and Qt knows: what the
// test asks of the window next goes to a window manager that manages it.
bool ShownByX(HWND hwnd) {
    return x11::Viewable(XidOf(hwnd)) && QtWindowOf(hwnd)->isExposed();
}

// Shows the window and waits until X shows it.
void Show(HWND hwnd) {
    ShowWindow(hwnd, SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] { return ShownByX(hwnd); }, 10000));
}

// Waits until X shows the window at the size and Qt knows, and answers where X shows it.
x11::Geometry WaitForSize(HWND hwnd, int width, int height) {
    x11::Geometry g;
    PumpUntil(
        [&] {
            g = x11::GeometryOf(XidOf(hwnd));
            return g.width == width && g.height == height && QtWindowOf(hwnd)->size() == QSize(width, height);
        },
        10000);
    return g;
}

class X11Window : public testing::Test {
protected:
    void SetUp() override {
        if (!x11::Installed("xprop") || !x11::Installed("xwininfo"))
            GTEST_SKIP() << "xprop or xwininfo is missing";
    }
    void TearDown() override {
        for (HWND h : windows_) DestroyWindow(h);
        PumpFor(100);
    }
    // Runs the check without a window manager, then under openbox (skipped where it is not installed).
    template <class Check>
    void WithoutAndWithWindowManager(Check check) {
        {
            SCOPED_TRACE("no window manager");
            check();
        }
        for (HWND h : windows_) DestroyWindow(h);
        windows_.clear();
        if (!x11::Installed("openbox")) GTEST_SKIP() << "openbox is not installed";
        ASSERT_TRUE(wm_.Start());
        SCOPED_TRACE("openbox");
        check();
    }
    HWND Make(HWND owner, int x, int y, int width, int height) {
        windows_.push_back(MakeWindow(owner, x, y, width, height));
        return windows_.back();
    }

    std::vector<HWND> windows_;
    x11::WindowManager wm_;
};

TEST_F(X11Window, ARestoredWindowComesBackToItsRectangle) {
    WithoutAndWithWindowManager([&] {
        const HWND h = Make(nullptr, 100, 80, 400, 300);
        Show(h);
        const x11::Geometry before = x11::GeometryOf(XidOf(h));
        ASSERT_EQ(before.width, 400);
        ShowWindow(h, SW_SHOWMAXIMIZED);
        EXPECT_EQ(WaitForSize(h, 1280, 1024).width, 1280);
        EXPECT_TRUE(IsZoomed(h));
        ShowWindow(h, SW_RESTORE);
        EXPECT_EQ(WaitForSize(h, 400, 300), before);
        EXPECT_FALSE(IsZoomed(h));
        RECT r;
        GetWindowRect(h, &r);
        EXPECT_EQ(r.Width(), 400);
        // Minimized from maximized, it comes back maximized.
        ShowWindow(h, SW_SHOWMAXIMIZED);
        WaitForSize(h, 1280, 1024);
        ShowWindow(h, SW_MINIMIZE);
        ShowWindow(h, SW_RESTORE);
        EXPECT_TRUE(IsZoomed(h));
        ShowWindow(h, SW_RESTORE);
        EXPECT_EQ(WaitForSize(h, 400, 300).width, 400);
        // Minimized before it was ever maximized, then brought back by the desktop rather than by the
        // program, it is a normal window again: a maximize and a restore bring it back to its rectangle.
        if (!x11::WindowManager::Running() || !x11::Installed("xdotool")) return;
        const HWND fresh = Make(nullptr, 120, 90, 420, 320);
        Show(fresh);
        ShowWindow(fresh, SW_MINIMIZE);
        EXPECT_TRUE(PumpUntil([&] { return !x11::Viewable(XidOf(fresh)) && !QtWindowOf(fresh)->isExposed(); },
                              10000));
        x11::Output("xdotool windowactivate " + std::to_string(XidOf(fresh)));
        EXPECT_TRUE(PumpUntil([&] { return !IsIconic(fresh); }, 10000));
        ShowWindow(fresh, SW_SHOWMAXIMIZED);
        WaitForSize(fresh, 1280, 1024);
        ShowWindow(fresh, SW_RESTORE);
        EXPECT_EQ(WaitForSize(fresh, 420, 320).width, 420);
    });
}

// An owned window names its owner, whether it was created owned or given its owner before it showed; a
// window without owner names none. The window manager then keeps the owned window above its owner,
// even when the owner is raised (as it is when another program's dialog over it closes).
TEST_F(X11Window, AnOwnedWindowNamesItsOwnerAndStaysAboveIt) {
    WithoutAndWithWindowManager([&] {
        const HWND owner = Make(nullptr, 50, 50, 600, 400);
        const HWND created = Make(owner, 100, 100, 200, 150);
        const HWND later = Make(nullptr, 150, 150, 200, 150);
        SetWindowLongPtrW(later, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
        for (HWND h : {owner, created, later}) Show(h);
        const std::string ownerId = std::to_string(XidOf(owner));
        EXPECT_EQ(x11::WindowProperty(std::to_string(XidOf(created)), "WM_TRANSIENT_FOR"), XidOf(owner));
        EXPECT_EQ(x11::WindowProperty(std::to_string(XidOf(later)), "WM_TRANSIENT_FOR"), XidOf(owner));
        EXPECT_EQ(x11::WindowProperty(ownerId, "WM_TRANSIENT_FOR"), 0u);
        if (!x11::WindowManager::Running()) return;
        x11::Output("xdotool windowactivate --sync " + ownerId + " windowraise " + ownerId + " 2>/dev/null");
        PumpFor(500);
        const std::string stacking = x11::Output("xprop -root _NET_CLIENT_LIST_STACKING");
        const auto at = [&](HWND h) {
            char hex[32];
            snprintf(hex, sizeof hex, "0x%lx", XidOf(h));
            return stacking.find(hex);
        };
        ASSERT_NE(at(owner), std::string::npos) << stacking;
        EXPECT_GT(at(created), at(owner)) << stacking;  // bottom to top
        EXPECT_GT(at(later), at(owner)) << stacking;
    });
}

// A pop-up shown and given the mouse capture while its owner still holds it from the press that opened
// it, as a combo box opens its list: moves and clicks over the pop-up reach the pop-up and not the owner
// beneath it. Under a window manager X shows the pop-up only after the show returns, so that its grab
// cannot be taken at once; the owner's older grab must not keep the mouse meanwhile.
TEST_F(X11Window, APopUpGivenTheCaptureAsItShowsTakesTheMouse) {
    if (!x11::Installed("xdotool")) GTEST_SKIP() << "xdotool is missing";
    WithoutAndWithWindowManager([&] {
        static std::vector<std::pair<HWND, UINT>> mouse;
        const auto record = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == WM_MOUSEMOVE || m == WM_LBUTTONDOWN || m == WM_LBUTTONUP) mouse.emplace_back(h, m);
            return DefWindowProcW(h, m, w, l);
        };
        const HWND owner =
            CreateWindowExW(0, L"TestClass", L"owner", WS_POPUP, 100, 100, 500, 400, nullptr, record);
        windows_.push_back(owner);
        Show(owner);
        SetCapture(owner);
        const HWND popup = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"TestClass",
                                           L"popup", WS_POPUP, 200, 250, 200, 100, owner, record);
        windows_.push_back(popup);
        SetWindowPos(popup, HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
        SetCapture(popup);
        ASSERT_TRUE(PumpUntil([&] { return ShownByX(popup); }, 10000));  // its grab taken as X showed it
        mouse.clear();
        for (const char* step : {"mousemove 300 300", "mousemove 320 310", "click 1"}) {
            x11::Output(std::string("xdotool ") + step);
            PumpFor(300);  // X's moves are not run together into one
        }
        PumpUntil([&] { return !mouse.empty() && mouse.back().second == WM_LBUTTONUP; }, 5000);
        const auto count = [&](HWND h, UINT m) {
            return std::count(mouse.begin(), mouse.end(), std::make_pair(h, m));
        };
        EXPECT_GT(count(popup, WM_MOUSEMOVE), 0);
        EXPECT_EQ(count(popup, WM_LBUTTONDOWN), 1);
        EXPECT_EQ(count(popup, WM_LBUTTONUP), 1);
        EXPECT_EQ(count(owner, WM_LBUTTONDOWN) + count(owner, WM_MOUSEMOVE), 0);
        ReleaseCapture();
    });
}

}  // namespace
