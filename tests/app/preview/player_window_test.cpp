// The player window over the program's resources on the offscreen platform, SDL on its dummy drivers:
// one window at a time, closing and maximising passed to the notify window, a video played from memory
// with the library's events arriving on the UI thread, the window's picture while no video shows, and the
// volume where the locale writes numbers with a decimal comma.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/preview/SDlgPlayer.h"
#include "platform/player/MediaMaker.h"
#include "platform/qt/Pump.h"
#include "soui/SApplication.h"
#include "soui/controls/StockControls.h"
#include "support/TempFolder.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

struct Received {
    win::UINT msg = 0;
    win::WPARAM wp = 0;
    win::LPARAM lp = 0;
    int64_t duration = 0;  // read from the medium's record while the message is handled
    bool onUiThread = false;
};

class PlayerWindow : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        app_ = std::make_unique<SApplication>(L"PlayerWindowTest");
        RegisterStockControls(*app_);
        app_->LoadSystemResources(std::make_shared<SResProviderFiles>(Utf8ToW(CORVANE_SOUI_SYSRES_DIR)));
        app_->AddResProvider(std::make_shared<SResProviderFiles>(Utf8ToW(CORVANE_MAIN_IMAGES_DIR)));
        app_->AddResProvider(std::make_shared<SResProviderFiles>(L"resources/main"), L"UIDEF:XML_INIT");
        pugi::xml_document skins;
        ASSERT_TRUE(app_->LoadXmlDocByName(skins, L"values:skin"));
        app_->GetSkinPool().LoadSkins(skins.child("skin"));
        uiThread_ = std::this_thread::get_id();
        notify_ = win::CreateWindowExW(0, L"notify", L"", win::WS_POPUP, 0, 0, 10, 10, nullptr,
                                       [this](win::HWND h, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
                                           Record(m, wp, lp);
                                           if (m == win::WM_CLOSE)
                                               return win::LRESULT(0);  // stays for the test
                                           return win::DefWindowProcW(h, m, wp, lp);
                                       });
        ASSERT_NE(notify_, nullptr);
    }
    void TearDown() override {
        if (preview::SDlgPlayer* player = preview::CurrentPlayerHostWindow())
            win::DestroyWindow(player->GetHwnd());
        win::DestroyWindow(notify_);
        app_.reset();
    }
    void Record(win::UINT m, win::WPARAM wp, win::LPARAM lp) {
        if (m != preview::kPlayerEventMessage && m != win::WM_CLOSE && m != win::WM_SYSCOMMAND) return;
        Received r{m, wp, lp, 0, std::this_thread::get_id() == uiThread_};
        if (m == preview::kPlayerEventMessage && lp == kPlayerOpened && wp)
            r.duration = reinterpret_cast<const FFMediaInfo*>(wp)->duration;
        received_.push_back(r);
    }
    const Received* Find(win::UINT m, win::LPARAM lp) const {
        for (const Received& r : received_)
            if (r.msg == m && r.lp == lp) return &r;
        return nullptr;
    }
    preview::SDlgPlayer* MakePlayer() {
        preview::SDlgPlayer* player = preview::GetPlayerHostWindow(nullptr);
        if (player)
            win::SendMessageW(player->GetHwnd(), win::WM_INITDIALOG, reinterpret_cast<win::WPARAM>(notify_),
                              0);
        return player;
    }

    std::unique_ptr<SApplication> app_;
    std::thread::id uiThread_;
    win::HWND notify_ = nullptr;
    std::vector<Received> received_;
};

// LC_NUMERIC set to a locale that writes a decimal comma, for the object's life: de_DE where the machine
// has it, else one made for the test in a folder of its own (found through LOCPATH) with de_DE's number
// format.
class CommaDecimalNumbers {
public:
    CommaDecimalNumbers() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
            if (setlocale(LC_NUMERIC, name)) return;
        std::ofstream(folder_.Path() + "/numbers.def")
            << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
        // localedef warns of the categories the definition leaves out, and says so in its exit code.
        const std::string make = "localedef -c -i '" + folder_.Path() + "/numbers.def' -f ANSI_X3.4-1968 '" +
                                 folder_.Path() + "/comma_NUMBERS' >/dev/null 2>&1";
        (void)std::system(make.c_str());
        setenv("LOCPATH", folder_.Path().c_str(), 1);
        setlocale(LC_NUMERIC, "comma_NUMBERS");
    }
    ~CommaDecimalNumbers() {
        setlocale(LC_NUMERIC, "C");
        unsetenv("LOCPATH");
    }

private:
    TempFolder folder_;
};

TEST_F(PlayerWindow, OneWindowWhateverTheOwnerUntilItsNativeWindowGoes) {
    const int before = win::LiveWindowCount();
    preview::SDlgPlayer* player = preview::GetPlayerHostWindow(nullptr);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(preview::GetPlayerHostWindow(notify_), player);
    EXPECT_EQ(preview::CurrentPlayerHostWindow(), player);
    win::DestroyWindow(player->GetHwnd());  // the window deletes itself
    EXPECT_EQ(preview::CurrentPlayerHostWindow(), nullptr);
    EXPECT_EQ(win::LiveWindowCount(), before);
}

TEST_F(PlayerWindow, ClosingAndMaximisingAreTheNotifyWindowsAndMinimisingWaitsWhileItIsDisabled) {
    preview::SDlgPlayer* player = MakePlayer();
    ASSERT_NE(player, nullptr);
    const win::HWND hwnd = player->GetHwnd();
    win::SendMessageW(hwnd, win::WM_CLOSE, 0, 0);
    win::SendMessageW(hwnd, win::WM_SIZE, win::SIZE_MAXIMIZED, 0);
    PumpFor(50);
    EXPECT_TRUE(win::IsWindow(hwnd));  // the player stays; the notify window decides
    EXPECT_NE(Find(win::WM_CLOSE, 0), nullptr);
    ASSERT_NE(Find(win::WM_SYSCOMMAND, 0), nullptr);
    EXPECT_EQ(Find(win::WM_SYSCOMMAND, 0)->wp, win::WPARAM(win::SC_MAXIMIZE));

    win::ShowWindow(hwnd, win::SW_SHOW);
    win::EnableWindow(notify_, win::FALSE);
    win::SendMessageW(hwnd, win::WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
    EXPECT_FALSE(win::IsIconic(hwnd));
    win::EnableWindow(notify_, win::TRUE);
}

TEST_F(PlayerWindow, PlaysAVideoFromMemoryAndTellsTheNotifyWindowOnTheUiThread) {
    preview::SDlgPlayer* player = MakePlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->HasVideoSurface());
    player->SetBackground(0x333333FF);
    const std::vector<uint8_t> media = MakeMedia({.container = "mp4", .frames = 25});
    ASSERT_FALSE(media.empty());
    ASSERT_TRUE(player->PlayMemory(media.data(), media.size()));
    ASSERT_TRUE(PumpUntil([&] { return Find(preview::kPlayerEventMessage, kPlayerFrame) != nullptr; }, 5000));
    const Received* opened = Find(preview::kPlayerEventMessage, kPlayerOpened);
    ASSERT_NE(opened, nullptr);
    EXPECT_NEAR(opened->duration, 1'000'000, 100'000);
    EXPECT_EQ(player->Duration(), opened->duration);
    for (const Received& r : received_) EXPECT_TRUE(r.onUiThread);

    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(PumpUntil([&] { return player->Position() > 200'000; }, 5000));
    ASSERT_TRUE(player->Seek(0));
    // Unknown until the library reports where the seek landed; never the old position again.
    const int64_t after = player->Position();
    EXPECT_TRUE(after == kUnknownPlayTime || after < 200'000) << after;
    ASSERT_TRUE(PumpUntil([&] { return player->Position() != kUnknownPlayTime; }, 5000));

    // Destroyed while it plays: the library stops before the surface goes.
    win::DestroyWindow(player->GetHwnd());
    EXPECT_EQ(preview::CurrentPlayerHostWindow(), nullptr);
}

// The volume reaches the player also where the locale writes numbers with a decimal comma.
TEST_F(PlayerWindow, TheVolumeReachesThePlayerUnderACommaDecimalLocale) {
    preview::SDlgPlayer* player = MakePlayer();
    ASSERT_NE(player, nullptr);
    CommaDecimalNumbers comma;
    ASSERT_STREQ(localeconv()->decimal_point, ",") << "no comma-decimal locale could be had";
    for (double volume : {0.0, 0.25, 0.5, 1.0}) EXPECT_TRUE(player->SetVolume(volume)) << volume;
}

// The sound picture (drawn by the window itself, under the video surface) is for media without
// video: a video shows bare grey until its first picture, never the sound picture in between.
TEST_F(PlayerWindow, ShowsTheSoundPictureOnGreyOnlyForMediaWithoutVideo) {
    auto pictureDrawn = [](const QImage& image) {
        int drawn = 0;  // the middle of the window
        for (int y = 147; y < 247; ++y)
            for (int x = 353; x < 453; ++x) drawn += image.pixel(x, y) != qRgb(0x33, 0x33, 0x33);
        return drawn > 500;
    };
    const struct {
        const char* name;
        MediaSpec spec;
        bool picture;
    } media[] = {
        {"song", {.container = "mp3", .seconds = 1, .audioCodec = AV_CODEC_ID_MP3}, true},
        {"song with a cover", {.container = "mp3", .seconds = 1, .audioCodec = AV_CODEC_ID_MP3, .coverArt = true},
         true},
        {"video", {.container = "mp4", .frames = 25}, false},
    };
    preview::SDlgPlayer* player = MakePlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_FALSE(pictureDrawn(player->RenderToImage())) << "before any medium";
    for (const auto& m : media) {
        const std::vector<uint8_t> bytes = MakeMedia(m.spec);
        ASSERT_FALSE(bytes.empty()) << m.name;
        received_.clear();
        ASSERT_TRUE(player->PlayMemory(bytes.data(), bytes.size())) << m.name;
        EXPECT_FALSE(pictureDrawn(player->RenderToImage())) << m.name << ": still opening";
        ASSERT_TRUE(PumpUntil([&] { return Find(preview::kPlayerEventMessage, kPlayerOpened) != nullptr; }, 5000))
            << m.name;
        const QImage image = player->RenderToImage();
        ASSERT_EQ(image.size(), QSize(806, 394));
        EXPECT_EQ(image.pixel(2, 2), qRgb(0x33, 0x33, 0x33)) << m.name;
        EXPECT_EQ(pictureDrawn(image), m.picture) << m.name;
        if (m.picture) image.save(QStringLiteral(CORVANE_TEST_OUT_DIR "/player_window.png"));
        player->ClearControl();
    }
}

}  // namespace
