// The box that tells the user, after a crash, what became of the report: the server's answer under
// "提示", or the failure under "错误" (both translated), as plain text, one line per line of the text;
// one OK button.
#pragma once

#include <memory>
#include <string>

#include "app/ui/dialogs/DlgTipChina.h"

std::unique_ptr<SOUI::SDlgTipChina> MakeCrashAnswerBox(const std::string& caption, const std::string& text);
