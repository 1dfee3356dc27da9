// The player window's side of the player library's events: keeps the position and the duration that
// the video pane reads, and hands every event to the UI thread as a copy, posted, so that the library's
// threads never wait for the UI thread (which may itself be waiting for them to stop).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "player/PlayerInterfaces.h"

// The codes of the player's event message (its lParam).
enum PlayerEventCode : int32_t { kPlayerOpened = 0, kPlayerError = 1, kPlayerNotify = 2, kPlayerFrame = 3 };

struct PlayerEvent {
    PlayerEventCode code = kPlayerOpened;
    int32_t argument = 0;  // the error or notification
    FFMediaInfo media;     // a copy, for kPlayerOpened
};

class PlayerEventRelay : public IFFPControlEvent {
public:
    // `post` queues the event for the UI thread and returns at once.
    using Post = std::function<void(const PlayerEvent&)>;

    explicit PlayerEventRelay(Post post) : post_(std::move(post)) {}

    // The control's busy state (FFPlayControl::busy), which makes position reports stale (during a seek).
    void SetBusy(const std::atomic<int32_t>* busy) { busy_ = busy; }
    // A new medium: the position is 0, the duration unknown until it is open.
    void Restart();
    // Makes the position unknown and runs `seek` (the control's Seek) under the same lock, so that no
    // report of the old position lands in between; returns its result.
    bool Seek(const std::function<bool()>& seek);
    // A picture arrived (the video output tells the UI thread to redraw).
    void FramePosted() { post_({kPlayerFrame, 0, {}}); }

    int64_t Position() const { return position_; }
    int64_t Duration() const { return duration_; }
    bool Ended() const { return ended_; }

    void OnPlayStateChanged(FFPlayState) override {}
    void OnSeekDone(int64_t) override {}
    void OnPlayPosition(int64_t position) override;
    void OnMediaOpened(const FFMediaInfo* info) override;
    void OnPlayError(int error) override;
    void OnPlayNotify(int notify) override;

private:
    const Post post_;
    const std::atomic<int32_t>* busy_ = nullptr;
    std::mutex lock_;
    std::atomic<int64_t> position_{0};
    std::atomic<int64_t> duration_{kUnknownPlayTime};
    std::atomic<bool> ended_{false};
};
