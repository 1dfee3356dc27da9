/*
 * Builds the updater's message dialog without showing it; the caller owns the result. A question
 * gets its own pair of button texts, a failure gets the failure icon, and a notice or question
 * gets the warning icon.
 */
#include "app/online/UpdateBox.h"

#include "soui/SApplication.h"

std::unique_ptr<SOUI::SDlgTipChina> MakeUpdateBox(const std::wstring& text, UpdateBoxKind kind) {
    using namespace SOUI;
    SApplication& app = SApplication::getSingleton();
    const bool question = kind == UpdateBoxKind::kQuestion;
    auto box = std::make_unique<SDlgTipChina>(app.tr(L"软件更新", L"text"),
                                              question ? app.tr(L"更新", L"text") : app.tr(L"确定", L"text"),
                                              question ? app.tr(L"取消", L"text") : SStringW());
    box->SetIconSkin(kind == UpdateBoxKind::kFailure ? SDlgTipChina::kIconFailure
                                                     : SDlgTipChina::kIconWarning);
    box->AddTextLine(text.c_str());
    box->SetTopmost(true);
    return box;
}
