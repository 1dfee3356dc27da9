// The preview dialog's player pane: starts playback once the medium is open, runs the play/pause
// button, the time text, the seek slider (a seek waits for the end of a drag) and the volume panel,
// and pauses at the end of the medium. The dialog hands it its window messages and control events.
#pragma once

#include "soui/SHostWnd.h"

namespace SOUI {
class SSliderBar;
}

namespace preview {

class SDlgPlayer;

class CScanVideoFrame {
public:
    static constexpr win::UINT_PTR kTimerId = 1001;

    // `root` is the pane ("wnd_showvideo") of `dialog`; `player` plays for it and stays the dialog's.
    CScanVideoFrame(SOUI::SHostWnd* dialog, SOUI::SWindow* root, SDlgPlayer* player);
    ~CScanVideoFrame();
    CScanVideoFrame(const CScanVideoFrame&) = delete;
    CScanVideoFrame& operator=(const CScanVideoFrame&) = delete;

    // The player's event message (kPlayerEventMessage) and the pane's timer; true when taken. A loss of
    // focus, and a click outside the volume button and slider, hide the volume panel (not taken).
    bool ProcessWindowMessage(win::UINT msg, win::WPARAM wp, win::LPARAM lp);
    // Events of the pane's controls; true when taken.
    bool OnEvent(SOUI::EventArgs* e);
    // Plays when paused (from the start when at the end), pauses when playing.
    void TogglePlay();
    bool Paused() const { return paused_; }
    // Brings the time text and the seek slider up to date, and pauses at the end.
    void OnTimer();

private:
    void OnPlayerEvent(win::LPARAM code);
    void OnSeekSlider(int value);
    void OnVolumeSlider(int value, bool apply);
    // The volume tip left of the panel, centred on the slider's thumb.
    void PlaceVolumeTip();
    void HideVolumePanelUnlessAt(win::LPARAM point);
    bool Inside(SOUI::SWindow* w) const;
    void SetTimeText();

    SOUI::SHostWnd* const dialog_;
    SOUI::SWindow* const root_;
    SDlgPlayer* const player_;
    bool paused_ = true;
    std::wstring current_ = L"00:00";
    SOUI::SWindow* playButton_ = nullptr;
    SOUI::SWindow* timeText_ = nullptr;
    SOUI::SSliderBar* seek_ = nullptr;
    SOUI::SSliderBar* volume_ = nullptr;
    SOUI::SWindow* volumePanel_ = nullptr;
    SOUI::SWindow* volumeTip_ = nullptr;
    SOUI::SWindow* volumeButton_ = nullptr;
};

}  // namespace preview
