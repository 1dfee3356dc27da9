// Pictures of the updater's boxes, in the program's resources and language: no service set, a system
// install, the question for a new version, a failed download and a rolled-back start, in Chinese and
// English at 100 and 150 %.
#include "BoxPicture.h"
#include "ProgramStart.h"
#include "UiResources.h"
#include "app/online/UpdateBox.h"
#include "text/TextBuf.h"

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

}  // namespace
