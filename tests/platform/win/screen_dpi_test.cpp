// Two screens side by side, of 96 and 144 DPI: the monitor query finds the screen of a point or a
// window; a window that moves to a screen of another DPI hears of it through WM_DPICHANGED, and a
// toolkit host rescales itself. The program runs Qt without its own high-DPI scaling, so a screen's
// logical DPI is the window's DPI.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <memory>
#include <vector>

#include "platform/qt/Pump.h"
#include "soui/SApplication.h"
#include "soui/SHostWnd.h"
#include "win/Monitor.h"
#include "win/Window.h"

using namespace win;

namespace {

class TwoScreens : public testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + CORVANE_TWO_SCREENS);
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "corvane-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};
[[maybe_unused]] testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new TwoScreens);

}  // namespace

namespace {

const RECT kLeft{0, 0, 800, 600}, kRight{800, 0, 1600, 600};

// The screen rectangle of a monitor, or an empty one for none.
RECT MonitorRect(HMONITOR m) {
    MONITORINFO mi;
    return GetMonitorInfoW(m, &mi) ? mi.rcMonitor : RECT{};
}

}  // namespace

TEST(WinMonitor, APointFindsItsScreenOrTheFallbackItAsksFor) {
    struct Case {
        POINT pt;
        DWORD flags;
        RECT expected;  // empty: no monitor
    } cases[] = {
        {{10, 10}, MONITOR_DEFAULTTONULL, kLeft},       {{799, 599}, MONITOR_DEFAULTTONULL, kLeft},
        {{800, 0}, MONITOR_DEFAULTTONULL, kRight},      {{2000, 300}, MONITOR_DEFAULTTONULL, RECT{}},
        {{2000, 300}, MONITOR_DEFAULTTOPRIMARY, kLeft}, {{2000, 300}, MONITOR_DEFAULTTONEAREST, kRight},
        {{-50, 700}, MONITOR_DEFAULTTONEAREST, kLeft},  {{1000, -1}, MONITOR_DEFAULTTONEAREST, kRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pt.x << "," << c.pt.y << " flags " << c.flags);
        EXPECT_EQ(MonitorRect(MonitorFromPoint(c.pt, c.flags)), c.expected);
    }
}

TEST(WinMonitor, InfoAndDpiOfEachScreen) {
    MONITORINFO mi;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint({10, 10}, MONITOR_DEFAULTTONULL), &mi));
    EXPECT_EQ(mi.rcWork, kLeft);  // the offscreen platform has no panels
    EXPECT_EQ(mi.dwFlags, DWORD(MONITORINFOF_PRIMARY));
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint({900, 10}, MONITOR_DEFAULTTONULL), &mi));
    EXPECT_EQ(mi.dwFlags, 0u);
    UINT x = 0, y = 0;
    EXPECT_EQ(GetDpiForMonitor(MonitorFromPoint({900, 10}, MONITOR_DEFAULTTONULL), MDT_EFFECTIVE_DPI, &x, &y),
              0);
    EXPECT_EQ(x, 144u);
    EXPECT_EQ(y, 144u);
    // A handle that names no screen is refused, not followed.
    const auto bogus = reinterpret_cast<HMONITOR>(&mi);
    EXPECT_FALSE(GetMonitorInfoW(bogus, &mi));
    EXPECT_FALSE(GetMonitorInfoW(nullptr, &mi));
    EXPECT_EQ(GetDpiForMonitor(bogus, MDT_EFFECTIVE_DPI, &x, &y), E_INVALIDARG);
}

TEST(WinMonitor, AShownWindowIsOnTheScreenItWasMovedTo) {
    HWND h = CreateWindowExW(0, L"C", L"", WS_POPUP, 900, 20, 200, 100, nullptr, nullptr);
    ShowWindow(h, SW_SHOW);
    ASSERT_TRUE(
        PumpUntil([&] { return MonitorRect(MonitorFromWindow(h, MONITOR_DEFAULTTONULL)) == kRight; }));
    SetWindowPos(h, nullptr, 100, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(PumpUntil([&] { return MonitorRect(MonitorFromWindow(h, MONITOR_DEFAULTTONULL)) == kLeft; }));
    DestroyWindow(h);
    // A message-only window, or none, has no screen of its own.
    HWND messages = CreateWindowExW(0, L"C", L"", 0, 900, 20, 10, 10, HWND_MESSAGE, nullptr);
    EXPECT_EQ(MonitorFromWindow(messages, MONITOR_DEFAULTTONULL), nullptr);
    EXPECT_EQ(MonitorRect(MonitorFromWindow(messages, MONITOR_DEFAULTTOPRIMARY)), kLeft);
    EXPECT_EQ(MonitorRect(MonitorFromWindow(nullptr, MONITOR_DEFAULTTONEAREST)), kLeft);
    DestroyWindow(messages);
}

TEST(WinScreenDpi, MovingToAScreenOfAnotherDpiSendsTheNewDpiAndASuggestedRect) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    struct Change {
        WPARAM wp;
        RECT suggested;
    };
    std::vector<Change> changes;
    HWND h = CreateWindowExW(0, L"C", L"", WS_POPUP, 10, 10, 200, 100, nullptr,
                             [&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                 if (m == WM_DPICHANGED) changes.push_back({w, *reinterpret_cast<RECT*>(l)});
                                 return 0;
                             });
    ShowWindow(h, SW_SHOW);
    EXPECT_EQ(GetDpiForWindow(h), 96u);
    SetWindowPos(h, nullptr, 900, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(PumpUntil([&] { return !changes.empty(); }));
    EXPECT_EQ(GetDpiForWindow(h), 144u);
    EXPECT_EQ(LOWORD(changes[0].wp), 144);
    EXPECT_EQ(HIWORD(changes[0].wp), 144);
    EXPECT_EQ(changes[0].suggested, (RECT{900, 20, 1200, 170}));
    // Back on the first screen, back to 96; a move on the same screen says nothing.
    SetWindowPos(h, nullptr, 100, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(PumpUntil([&] { return changes.size() == 2; }));
    EXPECT_EQ(HIWORD(changes[1].wp), 96);
    SetWindowPos(h, nullptr, 150, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    PumpFor(100);
    EXPECT_EQ(changes.size(), 2u);
    DestroyWindow(h);
}

TEST(WinScreenDpi, AHostTakesTheScaleOfItsScreenAndFollowsItsMoves) {
    SOUI::SApplication app(L"DpiHost");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(
        R"(<SOUI width="200" height="100"><root><window name="w" pos="10,10,@40,@20"/></root></SOUI>)"));
    SOUI::SHostWnd host;
    host._InitFromXml(doc.first_child(), 0, 0);
    ASSERT_NE(host.Create(nullptr, 900, 20, 0, 0), nullptr);  // opens on the 144-dpi screen
    EXPECT_EQ(host.GetScale(), 150);
    RECT r;
    GetWindowRect(host.GetHwnd(), &r);
    EXPECT_EQ(r.right - r.left, 300);
    ShowWindow(host.GetHwnd(), SW_SHOW);
    // Moved to the 96-dpi screen it lays itself out at 100 again.
    SetWindowPos(host.GetHwnd(), nullptr, 100, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(PumpUntil([&] { return host.GetScale() == 100; }));
    GetWindowRect(host.GetHwnd(), &r);
    EXPECT_EQ(r.right - r.left, 200);
    host.UpdateLayout();
    EXPECT_EQ(host.FindChildByName(L"w")->GetWindowRect().Width(), 40);
    // A hidden host moved to the other screen takes its scale when it shows.
    ShowWindow(host.GetHwnd(), SW_HIDE);
    SetWindowPos(host.GetHwnd(), nullptr, 1000, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(host.GetHwnd(), SW_SHOW);
    EXPECT_TRUE(PumpUntil([&] { return host.GetScale() == 150; }));
}

// A host whose layout is larger than the screen it opens on fits that screen's work area, but never
// below its layout's minimum; centred, it stays on that screen, its top-left corner first when it is the
// larger; moved to a screen of a higher DPI it grows only as far as that screen holds.
TEST(WinScreenDpi, AHostFitsTheWorkAreaOfItsScreenDownToItsMinimum) {
    SOUI::SApplication app(L"DpiHost");
    const struct Case {
        const char* layout;
        POINT at;
        RECT centred;  // on the screen at `at`
    } cases[] = {
        // 1821 x 1101 at 150 %: the 800 x 600 work area.
        {R"(<SOUI width="1214" height="734" minsize="500,350"><root/></SOUI>)",
         {900, 20},
         {800, 0, 1600, 600}},
        // A minimum of 900 x 675 at 150 % is kept, the window's top-left corner on the screen.
        {R"(<SOUI width="1214" height="734" minsize="600,450"><root/></SOUI>)",
         {900, 20},
         {800, 0, 1700, 675}},
        // Content-sized: as wide as the work area, as high as its content.
        {R"(<SOUI width="-1" height="-1"><root><window size="1000,100"/></root></SOUI>)",
         {10, 10},
         {0, 250, 800, 350}},
        // A window that fits (450 x 300 at 150 %) is only centred.
        {R"(<SOUI width="300" height="200"><root/></SOUI>)", {900, 20}, {975, 150, 1425, 450}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.layout));
        SOUI::SHostWnd host;
        host._InitFromXml(doc.first_child(), 0, 0);
        ASSERT_NE(host.Create(nullptr, c.at.x, c.at.y, 0, 0), nullptr);
        host.CenterWindow();
        RECT r;
        GetWindowRect(host.GetHwnd(), &r);
        EXPECT_EQ(r, c.centred);
    }

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<SOUI width="700" height="500" minsize="400,300"><root/></SOUI>)"));
    SOUI::SHostWnd host;
    host._InitFromXml(doc.first_child(), 0, 0);
    ASSERT_NE(host.Create(nullptr, 10, 10, 0, 0), nullptr);
    ShowWindow(host.GetHwnd(), SW_SHOW);
    SetWindowPos(host.GetHwnd(), nullptr, 810, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(PumpUntil([&] { return host.GetScale() == 150; }));
    RECT r;
    GetWindowRect(host.GetHwnd(), &r);
    EXPECT_EQ(r.right - r.left, 800);
    EXPECT_EQ(r.bottom - r.top, 600);
}
