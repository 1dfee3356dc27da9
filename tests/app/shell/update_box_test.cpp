// Pictures of the updater's boxes, in the program's resources and language: no service set, a system
// install, the question for a new version, a failed download and a rolled-back start, in Chinese and
// English at 100 and 150 %.
#include <QPainter>

#include "BoxPicture.h"
#include "ProgramStart.h"
#include "UiResources.h"
#include "app/online/UpdateBox.h"
#include "text/TextBuf.h"
#include "win/Compositor.h"

using namespace SOUI;

namespace {

class UpdateBoxPictureTest : public ProgramStartTest {};

TEST_F(UpdateBoxPictureTest, States) {
    const struct {
        const char* name;
        const wchar_t* text;
        UpdateBoxKind kind;
    } states[] = {
        {"no_service", L"未设置更新服务，无法检查更新。", UpdateBoxKind::kNotice},
        {"system_install", L"本程序由系统安装，请通过系统的软件包管理器更新。", UpdateBoxKind::kNotice},
        {"new_version", L"发现新版本 %ls，是否现在更新？", UpdateBoxKind::kQuestion},
        {"download_failed", L"更新下载失败，程序没有改变。", UpdateBoxKind::kFailure},
        {"rolled_back", L"新版本未能启动，已恢复原来的版本。", UpdateBoxKind::kFailure},
    };
    for (const char* lang : {"Simplified", "English"}) {
        StartLikeTheProgram(lang);
        {
            GlobalUiResources globals;
            LoadGlobalUiResources(globals, L"default");
            for (const auto& s : states) {
                const std::wstring text =
                    FormatWString(SApplication::getSingleton().tr(s.text, L"text").c_str(), L"9.5.10");
                for (int scale : {100, 150})
                    SaveBoxPicture(*MakeUpdateBox(text, s.kind), std::string("update_box_") + s.name, lang,
                                   scale);
            }
        }
        app_.reset();
    }
}

// The updater is a program of its own: no dimming veil of the program lies under its box, which must
// stand out by a frame of its own. Without a compositor the X server keeps only the window's shape (its
// nearly opaque pixels) and the soft shadow goes; over a white page the box's outermost pixels, halfway
// along each side, are still darker than the page.
TEST_F(UpdateBoxPictureTest, TheBoxKeepsAFrameOverAWhitePageWithoutACompositor) {
    StartLikeTheProgram("English");
    GlobalUiResources globals;
    LoadGlobalUiResources(globals, L"default");
    for (int scale : {100, 150}) {
        SCOPED_TRACE(scale);
        QImage page;
        QRegion shape;
        SaveBoxPicture(*MakeUpdateBox(L"No update service is set.", UpdateBoxKind::kNotice),
                       "update_box_on_page", "English", scale, [&](SDlgBase& box) {
                           const QImage drawn = box.RenderToImage();
                           shape = win::ShapeWithoutCompositor(drawn);
                           page = QImage(drawn.size(), QImage::Format_RGB32);
                           page.fill(Qt::white);
                           QPainter p(&page);
                           p.setClipRegion(shape);
                           p.drawImage(0, 0, drawn);
                       });
        ASSERT_FALSE(page.isNull());
        ASSERT_FALSE(shape.isEmpty());
        page.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR) + "/update_box_on_page_en_" +
                                         std::to_string(scale) + ".png"));
        // The grey of the first pixel of the shape from a side of the picture inwards.
        auto edge = [&](QPoint at, QPoint step) {
            while (page.rect().contains(at) && !shape.contains(at)) at += step;
            return page.rect().contains(at) ? qGray(page.pixel(at)) : 255;
        };
        const int midX = page.width() / 2, midY = page.height() / 2;
        EXPECT_LT(edge({0, midY}, {1, 0}), 0xE8) << "left";
        EXPECT_LT(edge({page.width() - 1, midY}, {-1, 0}), 0xE8) << "right";
        EXPECT_LT(edge({midX, 0}, {0, 1}), 0xE8) << "top";
        EXPECT_LT(edge({midX, page.height() - 1}, {0, -1}), 0xE8) << "bottom";
    }
    app_.reset();
}

}  // namespace
