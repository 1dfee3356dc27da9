// Escape and Enter in the program's lists close or confirm whatever holds the list (a dialog, a
// page): they go to the list's owner, unless the current item takes keys ("wantTab") and keeps them.
#pragma once

#include "soui/SWindow.h"

namespace SOUI {

// True when `key` is Escape or Enter and was dealt with here.
inline bool SendEscapeEnterToOwner(SWindow* list, SWindow* currentItem, bool wantTab, UINT key) {
    if (key != win::VK_ESCAPE && key != win::VK_RETURN) return false;
    if (wantTab && currentItem) {
        bool handled = false;
        currentItem->SSendMessage(win::WM_KEYDOWN, key, 0, &handled);
        if (handled) return true;
    }
    if (SWindow* owner = list->GetOwner()) owner->SSendMessage(win::WM_KEYDOWN, key, 0);
    return true;
}

}  // namespace SOUI
