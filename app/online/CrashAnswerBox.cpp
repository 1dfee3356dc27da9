/*
 * Builds the crash answer box without running it; the caller owns it and shows it. The caption is
 * compared with the untranslated failure text, so it must arrive untranslated; any other caption
 * gives the notice title and the warning icon.
 */
#include "app/online/CrashAnswerBox.h"

#include <sstream>

#include "soui/SApplication.h"
#include "text/TextConvert.h"

std::unique_ptr<SOUI::SDlgTipChina> MakeCrashAnswerBox(const std::string& caption, const std::string& text) {
    using namespace SOUI;
    SApplication& app = SApplication::getSingleton();
    const bool failed = caption == "错误";
    auto box = std::make_unique<SDlgTipChina>(failed ? app.tr(L"错误", L"text") : app.tr(L"提示", L"text"),
                                              app.tr(L"确定", L"text"), L"");
    box->SetIconSkin(failed ? SDlgTipChina::kIconFailure : SDlgTipChina::kIconWarning);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) box->AddTextLine(Utf8ToWideString(line).c_str());
    box->SetSelectableText(true);
    box->SetTopmost(true);
    return box;
}
