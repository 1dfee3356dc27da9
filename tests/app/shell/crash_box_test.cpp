// Pictures of the box that tells the user what became of a crash report, in the program's resources
// and language: the server's answer and a failure, in Chinese and English at 100 and 150 %.
#include <QImage>
#include <QTimer>

#include "ProgramStart.h"
#include "UiResources.h"
#include "app/online/CrashAnswerBox.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

class CrashBoxPictureTest : public ProgramStartTest {};

TEST_F(CrashBoxPictureTest, AnswerAndFailure) {
    const struct {
        const char* name;
        const char* caption;
        const char* text;
    } kinds[] = {{"answer", "提示", "感谢您的反馈，我们会尽快处理。\n<b>plain & text</b>"},
                 {"failure", "错误", "Failed to connect to 127.0.0.1 port 9: Connection refused"}};
    for (const char* lang : {"Simplified", "English"}) {
        StartLikeTheProgram(lang);
        {
            GlobalUiResources globals;
            LoadGlobalUiResources(globals, L"default");
            for (const auto& k : kinds) {
                for (int scale : {100, 150}) {
                    auto box = MakeCrashAnswerBox(k.caption, k.text);
                    box->SetScale(scale);
                    QImage shot;
                    box->AddMessageHandler(win::WM_INITDIALOG, [&](SDlgBase* d, win::WPARAM, win::LPARAM) {
                        QTimer::singleShot(0, [&shot, d] {
                            shot = d->RenderToImage();
                            d->EndDialog(1);
                        });
                    });
                    EXPECT_EQ(box->DoModal(nullptr), 1);
                    ASSERT_FALSE(shot.isNull()) << k.name;
                    EXPECT_TRUE(shot.save(QString::fromStdString(
                        std::string(CORVANE_TEST_OUT_DIR) + "/crash_box_" + k.name + "_" +
                        (lang[0] == 'S' ? "zh" : "en") + "_" + std::to_string(scale) + ".png")));
                }
            }
        }
        app_.reset();
    }
}

}  // namespace
