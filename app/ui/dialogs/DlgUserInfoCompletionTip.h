// A small tip beside an owner window advising the user to complete the account's personal information,
// with a check box to stop reminders for a while, an OK button and a close button. It follows the owner
// through the window-hook bridge (the owner may live in another process): it moves when the owner moves,
// hides while the owner is minimised or hidden and comes back when the owner is restored or shown, and
// closes when the owner closes. The user's choices are recorded through the account component's settings
// service; the tip never reads them back.
//
// Whoever shows the tip creates its window with the owner as parent, sends it WM_INITDIALOG, shows it
// without activation, then calls PositionNearOwner and FollowOwner with the owner. The object deletes
// itself when its window is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "DpiScaling.h"
#include "soui/SHostWnd.h"
#include "window/WndHookBridge.h"

class SDlgUserInfoCompletionTip : public SOUI::SHostWnd {
public:
    // The owner's message that sets the tip's offsets: wParam x, lParam y (both 0: ignored).
    static constexpr win::UINT UM_SET_OFFSETS = 1325;
    static constexpr const wchar_t* kDoNotShowRecently = L"DoNotShowUserInfoCompletionTipRecently";
    static constexpr const wchar_t* kLastShowTimeStamp = L"LastShowUserInfoCompletionTipTimeStamp";

    // Writes one integer setting (the account component's settings service). Without a writer nothing
    // is recorded; closing still works.
    using SettingWriter = std::function<void(const std::wstring& key, int64_t value)>;
    static void SetSettingWriter(SettingWriter writer);

    // Null once the tip was closed in this process; otherwise the instance, made on first use.
    static SDlgUserInfoCompletionTip* GetInstance();

    // Follows `owner` (null: lets go of it).
    void FollowOwner(win::HWND owner);
    // The tip's place relative to the owner's top-left corner (its centre at x); (0, 0) is ignored.
    void SetOffsets(int32_t x, int32_t y);
    int32_t GetOffsetX() const { return offsetX_; }
    int32_t GetOffsetY() const { return offsetY_; }
    // Takes the tip out of the topmost band (it stays out of it until the owner moves it).
    void SetNotTopmost();
    void PositionNearOwner(win::HWND owner);
    void ShowNearOwner(win::HWND owner);
    void HideByOwner();
    bool IsHiddenByOwner() const { return hiddenByOwner_; }
    bool IsCursorOver() const;
    // Records the time, lets go of the owner and destroys the window; GetInstance answers null from now.
    void CloseTip();

    bool OnEvent(SOUI::EventArgs* e) override;
    bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                              win::LRESULT& result) override;
    void OnFinalMessage(win::HWND hwnd) override;

private:
    SDlgUserInfoCompletionTip();
    ~SDlgUserInfoCompletionTip() override;
    win::LRESULT OnOwnerMessage(win::HWND owner, win::UINT msg, win::WPARAM wp, win::LPARAM lp);
    void OnOk();
    void OnDoNotRemindChanged(bool ticked);
    // CloseTip from inside one of the window's own events: the window goes once the event returns.
    void CloseTipLater();

    CWndHookBridge bridge_;
    int32_t offsetX_ = 0, offsetY_ = 0;
    bool topmost_ = true;
    bool hiddenByOwner_ = false;
    SDpiHandler dpi_{*this};

    static SDlgUserInfoCompletionTip* instance_;
    static bool closedOnce_;
};
