// The program's real-window control with the preview's handler: the player window sits over the
// control in screen coordinates and follows the host as it moves, minimises, restores, hides and closes,
// without ever being top-most or activated; the control clears its area almost transparent.
#include "app/preview/CScanRealWndHandler.h"
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SCtrlRealWnd.h"
#include "platform/soui/controls/InputFixture.h"
#include "window/WndHookBridge.h"

using namespace SOUI;
using namespace win;

namespace {

class ProgramRealWndTest : public InputControlsTest {
protected:
    void SetUp() override {
        InputControlsTest::SetUp();
        RegisterProgramControls(*app_);
        // The player is a top-most window of its own, as a player library might make it.
        player_ = CreateWindowExW(
            WS_EX_TOPMOST, L"Player", L"player", WS_POPUP, 0, 0, 10, 10, nullptr,
            [](HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, m, wp, lp); });
        handler_ = new preview::CScanRealWndHandler([this] { return player_; });
        app_->SetRealWndHandler(handler_);
    }
    void TearDown() override {
        InputControlsTest::TearDown();
        if (IsWindow(player_)) DestroyWindow(player_);
        handler_->Release();
    }
    static RECT Rect(HWND h) {
        RECT r{};
        GetWindowRect(h, &r);
        return r;
    }
    static bool TopMost(HWND h) { return GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST; }
    HWND player_ = nullptr;
    preview::CScanRealWndHandler* handler_ = nullptr;
};

TEST_F(ProgramRealWndTest, PlayerFollowsTheHostThroughMovesMinimiseRestoreHideAndClose) {
    SHostWnd* host =
        Host(R"(<realwnd2 name="wnd_player" pos="20,30,@100,@60" wndclass="realwnd_play" setparent="1"/>
                             <realwnd2 name="other" pos="200,30,@50,@50" wndclass="something_else"/>)");
    auto* ctrl = static_cast<SCtrlRealWnd*>(host->FindChildByName(L"wnd_player"));
    auto* other = static_cast<SCtrlRealWnd*>(host->FindChildByName(L"other"));
    ASSERT_NE(ctrl, nullptr);
    SetWindowPos(host->GetHwnd(), nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(host->GetHwnd(), SW_SHOW);
    host->UpdateLayout();
    ASSERT_EQ(ctrl->GetRealHwnd(), player_);
    EXPECT_EQ(ctrl->GetUserData(), reinterpret_cast<std::uintptr_t>(player_));  // recorded by the handler
    EXPECT_EQ(other->GetRealHwnd(), nullptr);  // only the player class gets a window
    EXPECT_TRUE(ctrl->GetSetParent());
    EXPECT_EQ(Rect(player_), (RECT{70, 90, 170, 150}));
    EXPECT_TRUE(IsWindowVisible(player_));
    EXPECT_FALSE(TopMost(player_)) << "the player must not float over other programs";
    EXPECT_NE(GetForegroundWindow(), player_);
    EXPECT_TRUE(HookRegistry::IsHooked(host->GetHwnd()));

    // Moving: the player follows.
    SetWindowPos(host->GetHwnd(), nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(Rect(player_), (RECT{320, 230, 420, 290}));
    // Minimised: the player goes with the host; restored: it comes back, still not activated.
    ShowWindow(host->GetHwnd(), SW_MINIMIZE);
    EXPECT_FALSE(IsWindowVisible(player_));
    ShowWindow(host->GetHwnd(), SW_RESTORE);
    EXPECT_TRUE(IsWindowVisible(player_));
    EXPECT_NE(GetForegroundWindow(), player_);
    // Activated again: still just above the host, never top-most.
    SendMessageW(host->GetHwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_FALSE(TopMost(player_));
    // The control hidden and shown again.
    ctrl->SetVisible(false);
    EXPECT_FALSE(IsWindowVisible(player_));
    ctrl->SetVisible(true);
    EXPECT_TRUE(IsWindowVisible(player_));
    // The host hidden.
    ShowWindow(host->GetHwnd(), SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(player_));
    ShowWindow(host->GetHwnd(), SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(player_));
    // The host closes: the player is hidden but not destroyed (the preview owns it) and forgotten.
    DestroyWindow(host->GetHwnd());
    EXPECT_TRUE(IsWindow(player_));
    EXPECT_FALSE(IsWindowVisible(player_));
    hosts_.clear();
    EXPECT_TRUE(IsWindow(player_));
}

TEST_F(ProgramRealWndTest, HiddenControlWaitsAndPaintsAlmostTransparentInsideItsCorners) {
    SHostWnd* host = Host(R"(<realwnd2 name="r" pos="10,10,@80,@60" wndclass="realwnd_play" visible="0"/>
                             <realwnd2 name="round" pos="100,10,@80,@60" round="12,12"/>)");
    auto* r = static_cast<SCtrlRealWnd*>(host->FindChildByName(L"r"));
    ShowWindow(host->GetHwnd(), SW_SHOW);
    host->UpdateLayout();
    EXPECT_EQ(r->GetRealHwnd(false), nullptr);
    EXPECT_FALSE(IsWindowVisible(player_));
    r->SetVisible(true);
    EXPECT_EQ(r->GetRealHwnd(false), player_);
    EXPECT_TRUE(IsWindowVisible(player_));

    QImage img = host->RenderToImage();
    QColor inside = img.pixelColor(50, 40);
    EXPECT_EQ(inside.alpha(), 1);
    // The rounded control leaves its corner alone and clears its middle.
    QColor middle = img.pixelColor(140, 40), corner = img.pixelColor(100, 10);
    EXPECT_EQ(middle.alpha(), 1);
    EXPECT_NE(corner.alpha(), 1);
}

TEST_F(ProgramRealWndTest, MadeAtLoadWithInitThenPlacedAndFollowingFromTheFirstLayout) {
    SHostWnd* host = Host(R"(<realwnd2 name="r" pos="5,6,@40,@30" wndclass="realwnd_play" init="1"/>)");
    auto* r = static_cast<SCtrlRealWnd*>(host->FindChildByName(L"r"));
    EXPECT_EQ(r->GetRealHwnd(false), player_);  // made while the layout loaded
    SetWindowPos(host->GetHwnd(), nullptr, 200, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(host->GetHwnd(), SW_SHOW);
    host->UpdateLayout();
    EXPECT_EQ(Rect(player_), (RECT{205, 106, 245, 136}));
    SetWindowPos(host->GetHwnd(), nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(Rect(player_), (RECT{15, 26, 55, 56}));
    ShowWindow(host->GetHwnd(), SW_MINIMIZE);
    EXPECT_FALSE(IsWindowVisible(player_));
}

}  // namespace
