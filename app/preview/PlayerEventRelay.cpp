/*
 * Keeps the latest position, duration and end flag for readers on other threads, and forwards
 * events through the post callback.
 */
#include "app/preview/PlayerEventRelay.h"

void PlayerEventRelay::Restart() {
    std::lock_guard lock(lock_);
    position_ = 0;
    duration_ = kUnknownPlayTime;
    ended_ = false;
}

bool PlayerEventRelay::Seek(const std::function<bool()>& seek) {
    // The lock is not recursive and stays held during the callback, so `seek` must not report a
    // position on this thread.
    std::lock_guard lock(lock_);
    position_ = kUnknownPlayTime;
    ended_ = false;
    return seek();
}

void PlayerEventRelay::OnPlayPosition(int64_t position) {
    std::lock_guard lock(lock_);
    if (position == kUnknownPlayTime || (busy_ && *busy_ != 0)) return;
    position_ = position;
}

void PlayerEventRelay::OnMediaOpened(const FFMediaInfo* info) {
    PlayerEvent event{kPlayerOpened, 0, info ? *info : FFMediaInfo{}};
    duration_ = event.media.duration;
    post_(event);
}

void PlayerEventRelay::OnPlayError(int error) {
    post_({kPlayerError, error, {}});
}

void PlayerEventRelay::OnPlayNotify(int notify) {
    // Set before posting, so whoever handles the event already sees Ended() as true.
    if (notify == kPlayNotifyEnded) ended_ = true;
    post_({kPlayerNotify, notify, {}});
}
