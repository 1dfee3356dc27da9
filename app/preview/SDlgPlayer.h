// The player window: a host window with a native child window of its own, shown while a video
// picture is, that the video output draws on through SDL. It drives the player library, owns the sound and
// video outputs (all of them the player module's, loaded with the first player window: without it the
// window plays nothing), and tells a notify window (the preview dialog) what the player does with
// kPlayerEventMessage: lParam the event's code (see PlayerEventCode), wParam the FFMediaInfo* of an opened
// medium, the argument of an error or notification, or 0 for a new picture. The library's threads never wait
// for the UI thread: their events are queued and sent to the notify window from the UI thread. One player
// window exists at a time (GetPlayerHostWindow); it deletes itself after its native window is gone.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <QPointer>
#include <QWindow>

#include "app/preview/PlayerEventRelay.h"
#include "app/preview/playermodule/PlayerModuleApi.h"
#include "soui/SHostWnd.h"

namespace preview {

inline constexpr win::UINT kPlayerEventMessage = 0x564;

class SDlgPlayer : public SOUI::SHostWnd {
public:
    SDlgPlayer();
    ~SDlgPlayer() override;

    // Sets up playing on the first WM_INITDIALOG (its wParam, when set, is the notify window).
    // Plays a medium held in memory (the library copies it); the first picture shows, paused, or for a
    // medium without video the audio picture once it is open.
    bool PlayMemory(const uint8_t* data, uint64_t size);
    bool Play() { return control_ && control_->Play(); }
    bool Pause() { return control_ && control_->Pause(); }
    // Moves to `micros`; the position is unknown until the library reports the new one.
    bool Seek(int64_t micros);
    // The volume, a decimal from 0 to 1.
    bool SetVolume(double volume);
    // Ends playback and joins the library's threads; no event follows. Any thread may call it.
    void ClearControl() {
        if (control_) control_->ClearControl();
    }

    // Microseconds; kUnknownPlayTime when not known.
    int64_t Position() const { return relay_.Position(); }
    int64_t Duration() const { return relay_.Duration(); }
    bool Ended() const { return relay_.Ended(); }
    // Parts of the window (client coordinates) where what its owner draws below it shows through; none
    // for the whole window. The owner's pop-ups over the video (the volume panel) are cut out so.
    void SetUncovered(const std::vector<win::RECT>& holes);
    // The colour around the picture: red in bits 24-31, green 16-23, blue 8-15, alpha 0-7.
    void SetBackground(uint32_t rgba);
    // Whether an SDL surface was made for the window (false before WM_INITDIALOG or when SDL failed).
    bool HasVideoSurface() const { return sdlWindow_ != nullptr; }

    bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                              win::LRESULT& result) override;
    void OnFinalMessage(win::HWND hwnd) override;

private:
    void InitPlayer();
    void MakeSdlSurface();
    QSize ClientSize() const;
    // The video child window covers the player window; shown only while a video picture is.
    void FitSurface();
    void ShowSurface(bool shown);
    void ShowAudioPicture(bool shown);
    void ReleaseVideo();
    void QueueEvent(const PlayerEvent& event);
    void DeliverEvents();

    const playermodule::Api* const player_;
    std::unique_ptr<IFFPAudioRender> audio_;
    PlayerEventRelay relay_;
    std::unique_ptr<playermodule::PlayControl> control_;
    // A child of the player's Qt window, which deletes it if it goes first.
    QPointer<QWindow> surface_;
    SDL_Window* sdlWindow_ = nullptr;
    std::unique_ptr<playermodule::VideoOutput> video_;
    uint32_t background_ = 0;
    bool sdlVideo_ = false;
    win::HWND notify_ = nullptr;

    std::mutex eventLock_;
    std::vector<PlayerEvent> events_;
    bool wakePosted_ = false;
};

// The player window, created on the first call with `owner` as its owner (later calls return it
// whatever the owner).
SDlgPlayer* GetPlayerHostWindow(win::HWND owner);
// The player window when one exists.
SDlgPlayer* CurrentPlayerHostWindow();

}  // namespace preview
