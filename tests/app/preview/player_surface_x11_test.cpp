// The player window's video surface on a real X server (an Xvfb display the test starts), where SDL draws
// into the native child window: the child keeps the player window's size from the moment WM_SIZE says so,
// comes back to it when X holds it at another size, and the paused first picture is drawn at that size.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <memory>

#include "PlayerXvfbEnvironment.h"
#include "app/preview/SDlgPlayer.h"
#include "platform/player/MediaMaker.h"
#include "platform/qt/Pump.h"
#include "soui/SApplication.h"
#include "soui/controls/StockControls.h"
#include "support/ProgramUiResources.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

[[maybe_unused]] testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new PlayerXvfbEnvironment);

constexpr uint32_t kGrey = 0x333333;

class PlayerSurface : public testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<SApplication>(L"PlayerSurfaceTest");
        RegisterStockControls(*app_);
        ASSERT_TRUE(LoadProgramUiResources(*app_));
        // A connection of the test's own: what X holds, whatever the program's connections believe.
        x_ = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(x_), 0);
    }
    void TearDown() override {
        if (preview::SDlgPlayer* player = preview::CurrentPlayerHostWindow())
            win::DestroyWindow(player->GetHwnd());
        if (x_) xcb_disconnect(x_);
        app_.reset();
    }

    // The player window's one native child: the video surface.
    xcb_window_t Surface(win::HWND player) {
        QWindow* window = win::QtWindowOf(player);
        if (!window) return 0;
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(x_, xcb_query_tree(x_, xcb_window_t(window->winId())), nullptr);
        xcb_window_t child =
            tree && xcb_query_tree_children_length(tree) == 1 ? *xcb_query_tree_children(tree) : 0;
        free(tree);
        return child;
    }
    QSize Size(xcb_window_t w) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x_, xcb_get_geometry(x_, w), nullptr);
        const QSize size = g ? QSize(g->width, g->height) : QSize();
        free(g);
        return size;
    }
    int MapState(xcb_window_t w) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, w), nullptr);
        const int state = a ? a->map_state : -1;
        free(a);
        return state;
    }
    bool Viewable(xcb_window_t w) { return MapState(w) == XCB_MAP_STATE_VIEWABLE; }
    // The pixel's RGB as X shows it; ~0 when it cannot be read.
    uint32_t Pixel(xcb_window_t w, int x, int y) {
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            x_, xcb_get_image(x_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, int16_t(x), int16_t(y), 1, 1, ~0u), nullptr);
        uint32_t rgb = ~0u;
        if (image && xcb_get_image_data_length(image) >= 4)
            rgb = *reinterpret_cast<const uint32_t*>(xcb_get_image_data(image)) & 0xFFFFFF;
        free(image);
        return rgb;
    }
    // The grey margin at both ends of the surface's diagonal, the picture in its middle.
    bool PictureDrawnAt(xcb_window_t w, QSize size) {
        return Size(w) == size && Pixel(w, 2, 2) == kGrey &&
               Pixel(w, size.width() - 3, size.height() - 3) == kGrey &&
               Pixel(w, size.width() / 2, size.height() / 2) != kGrey;
    }

    std::unique_ptr<SApplication> app_;
    xcb_connection_t* x_ = nullptr;
};

TEST_F(PlayerSurface, KeepsThePlayerWindowsSizeAndDrawsThePausedPictureAtIt) {
    preview::SDlgPlayer* player = preview::GetPlayerHostWindow(nullptr);
    ASSERT_NE(player, nullptr);
    const win::HWND hwnd = player->GetHwnd();
    win::SendMessageW(hwnd, win::WM_INITDIALOG, 0, 0);
    ASSERT_TRUE(player->HasVideoSurface());
    player->SetBackground(kGrey << 8 | 0xFF);
    win::ShowWindow(hwnd, win::SW_SHOW);
    const xcb_window_t surface = Surface(hwnd);
    ASSERT_NE(surface, 0u);

    // A square picture in the wide window: grey beside it.
    const std::vector<uint8_t> media =
        MakeMedia({.container = "mp4", .width = 64, .height = 64, .frames = 25});
    ASSERT_FALSE(media.empty());
    ASSERT_TRUE(player->PlayMemory(media.data(), media.size()));
    ASSERT_TRUE(PumpUntil([&] { return Viewable(surface); }, 10000))
        << "the first picture never showed; map states of the surface and the player: " << MapState(surface)
        << ", " << MapState(xcb_window_t(win::QtWindowOf(hwnd)->winId()));

    // The surface takes the new size when WM_SIZE tells it, before X confirms the player's own resize.
    const QSize resized(600, 300);
    win::SetWindowPos(hwnd, nullptr, 0, 0, resized.width(), resized.height(),
                      win::SWP_NOMOVE | win::SWP_NOZORDER);
    QGuiApplication::sync();
    EXPECT_EQ(Size(surface), resized);
    EXPECT_TRUE(PumpUntil([&] { return PictureDrawnAt(surface, resized); }, 5000))
        << "no picture at the new size";

    // X held at another size (a resize confirmed late, made by another client): the surface returns to the
    // player's size and the paused picture is drawn there again.
    const uint32_t wrong[] = {200, 100};
    xcb_configure_window(x_, surface, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, wrong);
    xcb_flush(x_);
    EXPECT_TRUE(PumpUntil([&] { return PictureDrawnAt(surface, resized); }, 5000))
        << "size " << Size(surface).width() << "x" << Size(surface).height();
}

}  // namespace
