// The desktop's folder picker (zenity) over a window of the program on a real X server (an Xvfb display
// the test starts), without and with a window manager: the picker names the window as its owner
// (WM_TRANSIENT_FOR), and where no window manager places it, it is centred over that window rather than
// left in the screen's corner. The user closes it with Esc.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "dialog/FilePickers.h"
#include "support/WindowManager.h"
#include "support/XvfbGuiEnvironment.h"
#include "win/ForeignWindows.h"
#include "win/Window.h"
#include "window/UiThread.h"

namespace {

[[maybe_unused]] testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new XvfbGuiEnvironment);

struct SeenPicker {
    unsigned long owner = 0;
    x11::Geometry where;
};

// Waits for the picker, notes what X says of it once it stands still, and closes it with Esc.
SeenPicker WatchAndClosePicker() {
    SeenPicker seen;
    const std::string id =
        x11::Output("timeout 60 xdotool search --sync --onlyvisible --class zenity 2>/dev/null | head -n 1");
    if (id.empty()) return seen;
    const std::string window = std::to_string(std::stoul(id));
    x11::Geometry last;
    for (int i = 0; i < 50; ++i) {  // placed, drawn at its size
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        seen.where = x11::GeometryOf(std::stoul(id));
        if (i > 2 && seen.where == last) break;
        last = seen.where;
    }
    seen.owner = x11::WindowProperty(window, "WM_TRANSIENT_FOR");
    const std::string pid = x11::Output("xdotool getwindowpid " + window + " 2>/dev/null");
    x11::Output("xdotool windowfocus --sync " + window + " key Escape 2>/dev/null");
    // A picker that did not take the key is ended, so that the test does not wait for it for ever.
    for (int i = 0; i < 50 && !x11::Output("xwininfo -id " + window + " 2>/dev/null").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!pid.empty() && !x11::Output("xwininfo -id " + window + " 2>/dev/null").empty())
        kill(std::stoi(pid), SIGTERM);
    return seen;
}

TEST(FilePickersOnX11, ThePickerNamesItsOwnerAndStandsOverIt) {
    for (const char* program : {"zenity", "xdotool", "xprop", "xwininfo"})
        if (!x11::Installed(program)) GTEST_SKIP() << program << " is not installed";
    x11::WindowManager wm;
    for (bool withWindowManager : {false, true}) {
        SCOPED_TRACE(withWindowManager ? "openbox" : "no window manager");
        if (withWindowManager && (!x11::Installed("openbox") || !wm.Start()))
            GTEST_SKIP() << "openbox is not installed";
        const win::HWND owner =
            win::CreateWindowExW(0, L"TestClass", L"owner", win::WS_POPUP, 300, 200, 700, 560, nullptr,
                                 [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
                                     return win::DefWindowProcW(h, m, w, l);
                                 });
        win::ShowWindow(owner, win::SW_SHOW);
        PumpUiMessages();
        auto watcher = std::async(std::launch::async, WatchAndClosePicker);
        std::vector<std::wstring> chosen;
        EXPECT_EQ(PickFolders(chosen, owner, nullptr), kPickCancelled);
        EXPECT_TRUE(chosen.empty());
        const SeenPicker seen = watcher.get();
        EXPECT_EQ(seen.owner, win::NativeWindowId(owner));
        win::RECT r{};
        win::GetWindowRect(owner, &r);
        // Centred; a window manager's frame round the picker may shift it a little.
        const int slack = withWindowManager ? 40 : 2;
        EXPECT_NEAR(seen.where.x + seen.where.width / 2, (r.left + r.right) / 2, slack);
        EXPECT_NEAR(seen.where.y + seen.where.height / 2, (r.top + r.bottom) / 2, slack);
        win::DestroyWindow(owner);
    }
}

}  // namespace
