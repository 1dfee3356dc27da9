// The updater's box: one message of the updater under "软件更新" (translated), with OK, or with the
// answer buttons of a question ("更新" and "取消").
#pragma once

#include <memory>
#include <string>

#include "app/ui/dialogs/DlgTipChina.h"

enum class UpdateBoxKind { kNotice, kFailure, kQuestion };

// `text` is the message as shown, already translated.
std::unique_ptr<SOUI::SDlgTipChina> MakeUpdateBox(const std::wstring& text, UpdateBoxKind kind);
