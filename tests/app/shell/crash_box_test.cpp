// Pictures of the box that tells the user what became of a crash report, in the program's resources
// and language: the server's answer and a failure, in Chinese and English at 100 and 150 %, each shown as
// the plain text it is.
#include "BoxPicture.h"
#include "ProgramStart.h"
#include "UiResources.h"
#include "app/online/CrashAnswerBox.h"

#include <vector>

using namespace SOUI;

namespace {

class CrashBoxPictureTest : public ProgramStartTest {};

// The texts of the lines that a box shows.
std::vector<SStringW> ShownLines(SDlgBase& box) {
    std::vector<SStringW> lines;
    SWindow* view = box.FindChildByName(L"wnd_tip");
    for (int i = 0; view && i < view->GetChildrenCount(); ++i)
        lines.push_back(view->GetChild(i)->GetWindowText());
    return lines;
}

// The server's answer is shown line by line as plain text: markup and "&" in it stand as they are.
TEST_F(CrashBoxPictureTest, TheAnswerIsShownAsPlainTextLineByLine) {
    const struct {
        const char* name;
        const char* caption;
        const char* text;
        std::vector<SStringW> lines;
    } kinds[] = {{"answer",
                  "提示",
                  "感谢您的反馈，我们会尽快处理。\n<b>plain & text</b>",
                  {L"感谢您的反馈，我们会尽快处理。", L"<b>plain & text</b>"}},
                 {"failure",
                  "错误",
                  "Failed to connect to 127.0.0.1 port 9: Connection refused",
                  {L"Failed to connect to 127.0.0.1 port 9: Connection refused"}}};
    for (const char* lang : {"Simplified", "English"}) {
        StartLikeTheProgram(lang);
        {
            GlobalUiResources globals;
            LoadGlobalUiResources(globals, L"default");
            for (const auto& k : kinds) {
                for (int scale : {100, 150})
                    SaveBoxPicture(*MakeCrashAnswerBox(k.caption, k.text), std::string("crash_box_") + k.name,
                                   lang, scale,
                                   [&](SDlgBase& box) { EXPECT_EQ(ShownLines(box), k.lines) << k.name; });
            }
        }
        app_.reset();
    }
}

}  // namespace
