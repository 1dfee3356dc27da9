// Escape and Enter in the program's lists close or confirm whatever holds the list (a dialog, a
// page): they go to the list's owner, unless the current item takes keys ("wantTab") and keeps them.
// An owner that does not take them leaves them to the window's accelerators (a dialog's Escape button).
#pragma once

#include "soui/SWindow.h"

namespace SOUI {

// True when `key` is Escape or Enter and the current item or the owner took it.
inline bool SendEscapeEnterToOwner(SWindow* list, SWindow* currentItem, bool wantTab, UINT key) {
    if (key != win::VK_ESCAPE && key != win::VK_RETURN) return false;
    bool handled = false;
    if (wantTab && currentItem) {
        currentItem->SSendMessage(win::WM_KEYDOWN, key, 0, &handled);
        if (handled) return true;
    }
    if (SWindow* owner = list->GetOwner()) owner->SSendMessage(win::WM_KEYDOWN, key, 0, &handled);
    return handled;
}

// Key messages other than key presses (releases, characters) and input-method messages: a list hands
// them to the panel of its current item, whose answer becomes the list's. False when it has none or
// the message is not one of these.
inline bool ForwardKeyToItem(SWindow* currentItem, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    using namespace win;
    const bool keyOrIme = (msg >= WM_KEYFIRST && msg <= WM_KEYLAST && msg != WM_KEYDOWN) ||
                          (msg >= WM_IME_STARTCOMPOSITION && msg <= WM_IME_KEYLAST) || msg == WM_IME_CHAR ||
                          msg == WM_IME_REQUEST;
    if (!keyOrIme || !currentItem) return false;
    bool handled = false;
    result = currentItem->SSendMessage(msg, wp, lp, &handled);
    return handled;
}

}  // namespace SOUI
