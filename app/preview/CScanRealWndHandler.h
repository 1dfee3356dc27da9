// The application's real-window handler: gives the preview's player window to the real-window control
// of class "realwnd_play" and nothing to any other class. The player window is looked up when a control
// asks, so a player made later is found; the handler never destroys it (the preview owns it).
#pragma once

#include <functional>

#include "soui/SRealWndHandler.h"

namespace preview {

class CScanRealWndHandler : public SOUI::IRealWndHandler {
public:
    static constexpr const wchar_t* kPlayerClass = L"realwnd_play";
    // Without a lookup the handler gives the preview's current player window.
    using PlayerLookup = std::function<win::HWND()>;

    explicit CScanRealWndHandler(PlayerLookup player = {}) : player_(std::move(player)) {}
    void SetPlayerLookup(PlayerLookup player) { player_ = std::move(player); }

    long AddRef() override { return ++refs_; }
    long Release() override;
    void OnFinalRelease() override { delete this; }
    // For "realwnd_play": the player window when it exists (recorded in the control's user data).
    win::HWND OnRealWndCreate(SOUI::SRealWnd* wnd) override;
    // For "realwnd_play": forgets the recorded player window; the window itself stays.
    void OnRealWndDestroy(SOUI::SRealWnd* wnd) override;
    bool OnRealWndInit(SOUI::SRealWnd*) override { return false; }
    bool OnRealWndSize(SOUI::SRealWnd*) override { return false; }
    bool OnRealWndPosition(SOUI::SRealWnd*, const SOUI::CRect&) override { return false; }

private:
    ~CScanRealWndHandler() override = default;
    PlayerLookup player_;
    long refs_ = 1;
};

}  // namespace preview
