// Without its player and PDF modules (the program folder of this test holds none) the preview draws no
// PDF page or video picture and the player window plays nothing, each reported as a failure the preview
// shows, never a crash.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

#include "app/preview/SDlgPlayer.h"
#include "app/preview/UiEnginePreviewRenderer.h"
#include "platform/player/MediaMaker.h"
#include "soui/SApplication.h"
#include "soui/controls/StockControls.h"
#include "win/Window.h"

namespace {

// Hands the same kinds of input, a one-page PDF and a five-frame MP4 built in memory, to the
// picture renderer and to the player window, and expects each to refuse them cleanly. The renderer
// test calls Render directly and checks that no valid image comes back. The player test needs an
// order: system resources, program resources and skins are loaded first, then the window is
// created, WM_INITDIALOG is sent, and after that the play calls follow.
std::vector<uint8_t> MakePdf() {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    {
        // Leaving this block ends the painter and then the writer, which completes the PDF in the
        // buffer. Bytes copied from inside the block would be a cut-off document.
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, 100, 100), Qt::black);
    }
    return std::vector<uint8_t>(data.begin(), data.end());
}

std::vector<uint8_t> MakeVideo() {
    MediaSpec video;
    video.container = "mp4";
    video.frames = 5;
    return MakeMedia(video);
}

TEST(MissingModules, PdfPagesAndVideoPicturesAreNotDrawn) {
    const int32_t box[2] = {104, 104};
    const struct {
        uint32_t type;
        const wchar_t* name;
        std::vector<uint8_t> bytes;
    } cases[] = {{40, L"a.pdf", MakePdf()}, {67, L"a.mov", MakeVideo()}};
    preview::CUiEnginePreviewRenderer renderer("");
    for (const auto& c : cases) {
        // A refusal of empty input would prove nothing about the modules, so the media must really
        // have been made.
        ASSERT_FALSE(c.bytes.empty());
        PreviewImage out;
        EXPECT_FALSE(renderer.Render({c.type, 0, 0, c.name}, c.bytes, box, out)) << c.type;
        EXPECT_FALSE(out.IsValid()) << c.type;
    }
}

TEST(MissingModules, ThePlayerWindowOpensAndPlaysNothing) {
    // SDL reads this when its video part starts, so it has to be set before the window exists.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SOUI::SApplication app(L"MissingModulesTest");
    SOUI::RegisterStockControls(app);
    app.LoadSystemResources(
        std::make_shared<SOUI::SResProviderFiles>(SOUI::Utf8ToW(CORVANE_SOUI_SYSRES_DIR)));
    app.AddResProvider(std::make_shared<SOUI::SResProviderFiles>(SOUI::Utf8ToW(CORVANE_MAIN_IMAGES_DIR)));
    app.AddResProvider(std::make_shared<SOUI::SResProviderFiles>(L"resources/main"), L"UIDEF:XML_INIT");
    pugi::xml_document skins;
    ASSERT_TRUE(app.LoadXmlDocByName(skins, L"values:skin"));
    app.GetSkinPool().LoadSkins(skins.child("skin"));
    preview::SDlgPlayer* player = preview::GetPlayerHostWindow(nullptr);
    ASSERT_NE(player, nullptr);
    win::SendMessageW(player->GetHwnd(), win::WM_INITDIALOG, 0, 0);
    const std::vector<uint8_t> video = MakeVideo();
    EXPECT_FALSE(player->PlayMemory(video.data(), video.size()));  // the dialog shows its failure pane
    EXPECT_FALSE(player->Play());
    EXPECT_FALSE(player->Seek(0));
    EXPECT_FALSE(player->SetVolume(0.5));
    EXPECT_FALSE(player->HasVideoSurface());
    win::DestroyWindow(player->GetHwnd());
    // Destroying the window must also clear the current player; the pointer held in player is not
    // used past this point.
    EXPECT_EQ(preview::CurrentPlayerHostWindow(), nullptr);
}

}  // namespace
