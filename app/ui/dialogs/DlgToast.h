// Toasts: a small borderless tool window with one or more lines of text, and optionally an icon,
// shown over the window the user works in for a fixed time, fading out during its last fifth, and
// never taking the focus. SDlgToastBase owns the countdown and the fade; SDlgToast is the toast of the
// layout "LAYOUTGLOBAL:dlg_toast" with its queue of lines.
//
// The countdown counts ticks of timer 1 (10 ms each): every tick takes 10 ms off whatever time really
// passed, so a toast stays at least its duration.
#pragma once

#include <memory>
#include <vector>

#include "DlgBase.h"

namespace SOUI {

class SDlgToastBase : public SDlgBaseWnd {
public:
    static constexpr win::UINT_PTR kTimerId = 1;
    static constexpr UINT kTickMs = 10;

    explicit SDlgToastBase(const SStringW& layoutId);

    // Milliseconds from ShowToast to hiding; the next ShowToast uses it.
    void SetDuration(float ms) { duration_ = ms; }
    float GetDuration() const { return duration_; }
    float GetRemaining() const { return remaining_; }
    // The constant alpha last pushed to the window (255 while the toast is not fading).
    int GetFadeAlpha() const { return fadeAlpha_; }

    // Starts (or restarts) the countdown at the full duration, rebuilds the content and shows the window
    // without activating it, in the topmost band. The native window is made first when it is missing.
    void ShowToast();
    // Rebuilds the window's content before it is shown.
    virtual void RefreshContent() = 0;

    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

protected:
    // One tick of timer 1: counts down, hides at the end, fades during the last fifth.
    void OnTimer(win::UINT_PTR id);
    // Creates the hidden native window (no parent, sized by its layout) and initialises it.
    void CreateToastWindow();

private:
    float duration_ = 1000;
    float remaining_ = 0;
    float step_ = 0;
    int fadeAlpha_ = 255;
};

class SDlgToast : public SDlgToastBase {
public:
    SDlgToast();

    // Makes the native window when it does not exist yet (hidden); returns the toast.
    SDlgToast& EnsureCreated();
    // With `clearFirst` the queue is emptied first; an empty text is not queued.
    SDlgToast& AddText(const SStringW& text, bool clearFirst);
    SDlgToast& SetIconSkin(const SStringW& skin);
    SDlgToast& ShowText(const SStringW& text, const SStringW& iconSkin);
    SDlgToast& ShowText(const SStringW& text1, const SStringW& text2, const SStringW& iconSkin);
    // Creates one line window in "wnd_tip" as RefreshContent does; null before the window exists.
    SWindow* CreateLine(const SStringW& text);

    void RefreshContent() override;
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    const std::vector<SStringW>& GetLines() const { return lines_; }
    const std::vector<SWindow*>& GetLineWindows() const { return lineWindows_; }

private:
    void OnInitDialog();

    SStringW iconSkin_;
    std::vector<SStringW> lines_;
    std::vector<SWindow*> lineWindows_;
    SWindow* wndTip_ = nullptr;
    SWindow* imgTip_ = nullptr;
};

// The toast that the program's windows share, made on first use; its window is made by EnsureCreated.
SDlgToast& GetToastInstance();
// Destroys the shared toast and its window (with the main window, before the application goes).
void ReleaseToastInstance();

}  // namespace SOUI
