// The preview on a real X server (an Xvfb display the test starts) under a window manager (openbox), read
// back with xprop: the player window that plays a sound or a video is owned by the preview and never takes
// the keyboard, so that Escape pressed on the keyboard closes the preview; a dialog the preview opens
// stacks above the player.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QTimer>
#include <QWindow>
#include <sstream>

#include "FakeNodeSource.h"
#include "PlayerXvfbEnvironment.h"
#include "app/preview/CScanPreviewDialog.h"
#include "app/preview/CScanRealWndHandler.h"
#include "app/preview/SDlgPlayer.h"
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/dialogs/CtrlPart.h"
#include "app/ui/dialogs/DialogTestSupport.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "app/ui/dialogs/ThemeStyle.h"
#include "platform/player/MediaMaker.h"
#include "platform/qt/Pump.h"
#include "soui/SApplication.h"
#include "soui/controls/StockControls.h"
#include "support/ProgramUiResources.h"
#include "support/WindowManager.h"
#include "win/Window.h"

using namespace SOUI;
using preview::CScanPreviewDialog;

namespace {

[[maybe_unused]] testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new PlayerXvfbEnvironment);

unsigned long XidOf(win::HWND hwnd) {
    QWindow* window = win::QtWindowOf(hwnd);
    return window ? static_cast<unsigned long>(window->winId()) : 0;
}

// The windows the window manager manages, from the bottom of its stack to the top.
std::vector<unsigned long> Stacking() {
    const std::string out = x11::Output("xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null");
    std::vector<unsigned long> windows;
    const size_t hash = out.find("window id # ");
    if (hash == std::string::npos) return windows;
    std::istringstream list(out.substr(hash + 12));
    for (std::string id; std::getline(list, id, ',');) windows.push_back(std::stoul(id, nullptr, 16));
    return windows;
}

// The shown control of that name (the failure pane has a "btn_recover" of its own).
SWindow* FindShown(SWindow* w, const wchar_t* name) {
    if (!w->IsVisible(true)) return nullptr;
    if (w->GetName() == name) return w;
    for (int i = 0; i < w->GetChildrenCount(); ++i)
        if (SWindow* found = FindShown(w->GetChild(i), name)) return found;
    return nullptr;
}

int StackPlace(unsigned long window) {
    const std::vector<unsigned long> stack = Stacking();
    const auto it = std::find(stack.begin(), stack.end(), window);
    return it == stack.end() ? -1 : static_cast<int>(it - stack.begin());
}

class PreviewX11Test : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"openbox", "xprop", "xdotool"})
            if (!x11::Installed(tool)) GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(wm_.Start());
        app_ = std::make_unique<SApplication>(L"PreviewX11Test");
        __SetThemeNameV2(L"web", L"ovrane");
        RegisterStockControls(*app_);
        RegisterProgramControls(*app_);
        RegisterPartControls(*app_);
        ASSERT_TRUE(LoadProgramUiResources(*app_));
        // As the program does: the player window goes into the preview's real-window control.
        auto* realWnds = new preview::CScanRealWndHandler();
        app_->SetRealWndHandler(realWnds);
        realWnds->Release();
        owner_ = win::CreateWindowExW(0, L"T", L"", win::WS_POPUP, 50, 50, 1100, 800, nullptr, nullptr);
        win::ShowWindow(owner_, win::SW_SHOW);
        CDlgModalRegistry::Instance().RegisterOwner(owner_);
        source_.Add(1, 54, MakeMedia({.container = "mp3", .seconds = 8, .audioCodec = AV_CODEC_ID_MP3}));
        source_.Add(2, 72, MakeMedia({.container = "mp4", .frames = 200}));
    }
    void TearDown() override {
        if (owner_) win::DestroyWindow(owner_);
        app_.reset();
    }

    // Opens the preview on `node` and runs `act` once the player window plays and X shows it; the end
    // code, -99 when the preview was still open after 30 s.
    int Run(uint32_t node, const std::function<void(CScanPreviewDialog&, win::HWND player)>& act) {
        CScanPreviewDialog dlg;
        dlg.SetNodeList(&source_, {{0, 1}, {0, 2}}, int(node) - 1);
        const FakeNodeSource::File& file = source_.files[node];
        dlg.SetCurrentFile(GetPreviewKind(int32_t(file.info.type), file.info.size), int32_t(file.info.type),
                           file.bytes.data(), file.bytes.size(), L"media", file.info.size);
        dlg.SetRecoverCallback(
            [this](win::HWND dialog, const std::vector<PreviewNodeRef>&) { recover_(dialog); });
        dlg.AddMessageHandler(win::WM_INITDIALOG, [&](SDlgBase*, win::WPARAM, win::LPARAM) {
            QTimer::singleShot(0, [&] {
                preview::SDlgPlayer* player = nullptr;
                const bool playing = PumpUntil(
                    [&] {
                        player = preview::CurrentPlayerHostWindow();
                        return player && win::IsWindowVisible(player->GetHwnd()) &&
                               x11::Viewable(XidOf(player->GetHwnd()));
                    },
                    10000);
                EXPECT_TRUE(playing);
                if (playing) act(dlg, player->GetHwnd());
            });
            EndDialogAfter(dlg, 30000);
        });
        return dlg.DoModal(owner_);
    }

    x11::WindowManager wm_;
    std::unique_ptr<SApplication> app_;
    win::HWND owner_ = nullptr;
    FakeNodeSource source_;
    std::function<void(win::HWND)> recover_;
};

// With a sound or a video playing, the preview keeps the keyboard and Escape pressed on it closes the
// preview and its player; the player names the preview as its owner.
TEST_F(PreviewX11Test, EscapeOnTheKeyboardClosesThePreviewWhileAMediumPlays) {
    for (uint32_t node : {1u, 2u}) {
        SCOPED_TRACE(node == 1 ? "sound" : "video");
        const int code = Run(node, [&](CScanPreviewDialog& d, win::HWND player) {
            EXPECT_EQ(x11::WindowProperty(std::to_string(XidOf(player)), "WM_TRANSIENT_FOR"),
                      XidOf(d.GetHwnd()));
            // The window manager gives the preview the keyboard once it has taken it; never the player.
            EXPECT_TRUE(PumpUntil([&] { return x11::ActiveWindow() == XidOf(d.GetHwnd()); }, 10000))
                << x11::ActiveWindow();
            x11::Output("xdotool key Escape");
            PumpFor(1000);
        });
        EXPECT_EQ(code, kDlgClose);
        EXPECT_EQ(preview::CurrentPlayerHostWindow(), nullptr);
    }
}

// A dialog the preview opens while a video plays (recovery's dialogs are such) stacks above the player,
// as it does above the preview; the player shows again once that dialog has ended.
TEST_F(PreviewX11Test, ADialogThePreviewOpensStacksAboveThePlayer) {
    int playerPlace = -1, previewPlace = -1, boxPlace = -1;
    bool shownAgain = false;
    recover_ = [&](win::HWND preview) {
        SDlgTipChina box(L"提示", L"确定", L"");
        box.AddTextLine(L"A dialog of the preview");
        box.AddMessageHandler(win::WM_INITDIALOG, [&](SDlgBase* b, win::WPARAM, win::LPARAM) {
            QTimer::singleShot(0, [&, b] {
                // Read once the window manager has stacked the box above the others, or after 10 s.
                PumpUntil(
                    [&] {
                        boxPlace = StackPlace(XidOf(b->GetHwnd()));
                        previewPlace = StackPlace(XidOf(preview));
                        preview::SDlgPlayer* player = preview::CurrentPlayerHostWindow();
                        playerPlace = player ? StackPlace(XidOf(player->GetHwnd())) : -1;
                        return boxPlace > previewPlace && boxPlace > playerPlace;
                    },
                    10000);
                b->EndDialog(kDlgOk);
            });
        });
        box.DoModal(preview);
        preview::SDlgPlayer* player = preview::CurrentPlayerHostWindow();
        shownAgain = player && win::IsWindowVisible(player->GetHwnd());
    };
    const int code = Run(2, [&](CScanPreviewDialog& d, win::HWND) {
        SWindow* recover = FindShown(d.GetRoot(), L"btn_recover");
        ASSERT_NE(recover, nullptr);
        Click(&d, recover);
        d.EndDialog(kDlgClose);
    });
    EXPECT_EQ(code, kDlgClose);
    ASSERT_GE(boxPlace, 0);
    EXPECT_GT(boxPlace, previewPlace);
    EXPECT_LT(playerPlace, boxPlace);  // below it, or not shown while it is up (-1)
    EXPECT_TRUE(shownAgain);           // and back once it has ended
}

}  // namespace
