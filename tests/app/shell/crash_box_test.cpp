// Pictures of the box that tells the user what became of a crash report, in the program's resources
// and language: the server's answer and a failure, in Chinese and English at 100 and 150 %.
#include "BoxPicture.h"
#include "ProgramStart.h"
#include "UiResources.h"
#include "app/online/CrashAnswerBox.h"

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
                for (int scale : {100, 150})
                    SaveBoxPicture(*MakeCrashAnswerBox(k.caption, k.text), std::string("crash_box_") + k.name,
                                   lang, scale);
            }
        }
        app_.reset();
    }
}

}  // namespace
