/*
 * Hands a player window that already exists to the real-window control that asks for it, under a
 * reference count that starts at one.
 */
#include "app/preview/CScanRealWndHandler.h"

#include "app/preview/SDlgPlayer.h"
#include "soui/controls/SRealWnd.h"
#include "win/Window.h"

namespace preview {

long CScanRealWndHandler::Release() {
    long left = --refs_;
    // The count is copied first because the final release deletes this object.
    if (left == 0) OnFinalRelease();
    return left;
}

win::HWND CScanRealWndHandler::OnRealWndCreate(SOUI::SRealWnd* wnd) {
    if (!wnd || wnd->GetRealWndParam().wndClass != kPlayerClass) return nullptr;
    SDlgPlayer* current = player_ ? nullptr : CurrentPlayerHostWindow();
    // A lookup that is set decides alone: its null is not replaced by the current player.
    win::HWND player = player_ ? player_() : current ? current->GetHwnd() : nullptr;
    if (!player || !win::IsWindow(player)) return nullptr;
    wnd->SetUserData(reinterpret_cast<std::uintptr_t>(player));
    return player;
}

void CScanRealWndHandler::OnRealWndDestroy(SOUI::SRealWnd* wnd) {
    if (wnd && wnd->GetRealWndParam().wndClass == kPlayerClass) wnd->SetUserData(0);
}

}  // namespace preview
